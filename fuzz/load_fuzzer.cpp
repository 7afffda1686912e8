// load_fuzzer.cpp - fltLoad on arbitrary bytes, with the real kernel
// services and the real fax codec behind it. The input is the whole file.
//
// Properties: no crash, no leak, no sanitizer report; the file is closed on
// every path; a successful load hands over a bitmap of the size it states.
#include <cstring>

#include "filter/filter.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/load_common.h"

int fuzz::runInput(const uint8_t *data, size_t size) {
    fuzz::ScratchFile &scratch = fuzz::ScratchFile::instance();
    scratch.set(data, size);
    const int freeBefore = fuzz::lowestFreeDescriptor();

    fuzz::LoadCall load(scratch.name());
    int result = fltLoad(&load.request);
    FUZZ_CHECK(result == FLT_OK || result < 0);
    if (size < 41)
        FUZZ_CHECK(result == FLT_E_READ);
    FUZZ_CHECK(fuzz::lowestFreeDescriptor() == freeBefore);
    fuzz::checkAndReleaseBitmap(load.bitmap, result);
    return result;
}
