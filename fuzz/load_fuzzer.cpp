// load_fuzzer.cpp - fltLoad on arbitrary bytes, with the real kernel
// services and the real fax codec behind it. The input is the whole file.
//
// Properties: no crash, no leak, no sanitizer report; the file is closed on
// every path; a successful load hands over a bitmap of the size it states;
// fltInfo and fltLoad identify the file alike: a file that fltInfo refuses
// fails to load with the same code, and a file that loads is one that
// fltInfo reports, with the same size.
#include <cstring>

#include "filter/filter.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/load_common.h"
#include "host/kernel.h"

namespace {

// fltInfo on the file, as a host calls it on a handle it opened.
int identify(const char *name, FileInfoRecord *info) {
    HostFile file = hostFileOpen(name, HOST_OPEN_READ_ONLY, HOST_PERMISSION_READ);
    FUZZ_CHECK(file != -1);
    std::memset(info, 0, sizeof *info);
    FilterInfoRequest request;
    std::memset(&request, 0, sizeof request);
    request.file = file;
    request.fileInfo = info;
    int result = fltInfo(&request);
    hostFileClose(file);
    return result;
}

}  // namespace

int fuzz::runInput(const uint8_t *data, size_t size) {
    fuzz::ScratchFile &scratch = fuzz::ScratchFile::instance();
    scratch.set(data, size);
    const int freeBefore = fuzz::lowestFreeDescriptor();

    fuzz::LoadCall load(scratch.name());
    FileInfoRecord info;
    const int identified = identify(scratch.name(), &info);
    int result = fltLoad(&load.request);
    if (identified != FLT_OK)
        FUZZ_CHECK(result == identified);
    if (result == FLT_OK) {
        FUZZ_CHECK(identified == FLT_OK);
        FUZZ_CHECK(load.bitmap.width == info.width && load.bitmap.height == info.height);
    }
    FUZZ_CHECK(result == FLT_OK || result < 0);
    if (size < 41)
        FUZZ_CHECK(result == FLT_E_READ);
    FUZZ_CHECK(fuzz::lowestFreeDescriptor() == freeBefore);
    fuzz::checkAndReleaseBitmap(load.bitmap, result);
    return result;
}
