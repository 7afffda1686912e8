// info_fuzzer.cpp - fltInfo on arbitrary bytes. The input is the whole file;
// the harness opens it as a host does and hands the handle over.
//
// Properties: the answer is FLT_OK, FLT_E_READ or FLT_E_BADFILE; after a
// failure the FileInfoRecord is untouched; after success only the named
// fields change and they agree with each other; the handle stays open.
#include <cstring>

#include "filter/filter.h"
#include "fuzz/fuzz_support.h"
#include "host/kernel.h"

namespace {

constexpr uint8_t kFill = 0xA5;

bool untouchedOutside(const FileInfoRecord &info) {
    FileInfoRecord expect;
    std::memset(&expect, kFill, sizeof expect);
    expect.formatId = info.formatId;
    expect.width = info.width;
    expect.height = info.height;
    expect.bitsPerPixel = info.bitsPerPixel;
    expect.imageSize = info.imageSize;
    std::memcpy(expect.formatName, info.formatName, sizeof expect.formatName);
    expect.viewPerspective = info.viewPerspective;
    expect.cleared44 = info.cleared44;
    expect.xResolution = info.xResolution;
    expect.yResolution = info.yResolution;
    return std::memcmp(&expect, &info, sizeof info) == 0;
}

const char *nameOf(int32_t formatId) {
    switch (formatId) {
        case FMT_CALS:
            return FLT_NAME_CALS;
        case FMT_G4_TILED_IMAGE:
            return FLT_NAME_G4_TILED_IMAGE;
        case FMT_CALS_TILED:
            return FLT_NAME_CALS_TILED;
        default:
            return nullptr;
    }
}

}  // namespace

int fuzz::runInput(const uint8_t *data, size_t size) {
    fuzz::ScratchFile &scratch = fuzz::ScratchFile::instance();
    scratch.set(data, size);
    HostFile file = hostFileOpen(scratch.name(), HOST_OPEN_READ_ONLY, HOST_PERMISSION_READ);
    FUZZ_CHECK(file != -1);
    // Identification must start from the first byte wherever the file stands.
    hostFileSeek(file, static_cast<int32_t>(size / 2), HOST_SEEK_SET);

    FileInfoRecord info;
    std::memset(&info, kFill, sizeof info);
    FilterInfoRequest request;
    std::memset(&request, 0, sizeof request);
    request.file = file;
    request.fileInfo = &info;
    int result = fltInfo(&request);

    if (result == FLT_OK) {
        const char *name = nameOf(info.formatId);
        FUZZ_CHECK(name != nullptr);
        FUZZ_CHECK(std::memcmp(info.formatName, name, std::strlen(name) + 1) == 0);
        FUZZ_CHECK(info.bitsPerPixel == 1);
        // Sizes the host can allocate: at least one pixel, and the padded
        // image within INT32_MAX bytes.
        FUZZ_CHECK(info.width >= 1 && info.height >= 1);
        FUZZ_CHECK(fuzz::hostRowStride(info.width) * info.height <= INT32_MAX);
        FUZZ_CHECK(info.cleared44 == 0);
        FUZZ_CHECK(info.xResolution == info.yResolution);
        FUZZ_CHECK(info.viewPerspective >= VIEW_PERSPECTIVE_MIN &&
                   info.viewPerspective <= VIEW_PERSPECTIVE_MAX);
        uint32_t rowBytes = (static_cast<uint32_t>(info.width) + 31u) / 32u * 4u;
        FUZZ_CHECK(static_cast<uint32_t>(info.imageSize) ==
                   rowBytes * static_cast<uint32_t>(info.height));
        FUZZ_CHECK(untouchedOutside(info));
        FUZZ_CHECK(size >= 41);
    } else {
        FUZZ_CHECK(result == FLT_E_READ || result == FLT_E_BADFILE);
        FileInfoRecord pristine;
        std::memset(&pristine, kFill, sizeof pristine);
        FUZZ_CHECK(std::memcmp(&pristine, &info, sizeof info) == 0);
    }
    // The filter never closes the host's handle: it still reads.
    uint8_t probe = 0;
    hostFileSeek(file, 0, HOST_SEEK_SET);
    FUZZ_CHECK(hostFileRead(file, &probe, 1) == (size > 0 ? 1 : 0));
    hostFileClose(file);
    return result;
}
