// fuzz_entry.cpp - libFuzzer's entry point for every harness; the replay
// main calls it as libFuzzer does.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::runInput(data, size);
    return 0;
}
