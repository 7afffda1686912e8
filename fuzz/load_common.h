// load_common.h - the filter calls the harnesses make with the real host
// libraries, and what they check after a load: the bitmap the codec handed
// over is exactly as large as it says, and its storage is released.
#ifndef CALSG4_FUZZ_LOAD_COMMON_H
#define CALSG4_FUZZ_LOAD_COMMON_H

#include <cstdint>
#include <cstring>

#include "filter/filter.h"
#include "fuzz/fuzz_support.h"
#include "host/kernel.h"
#include "hostlibs/fax/fax.h"

namespace fuzz {

// A load record for one input: one decode thread unless asked otherwise,
// and the harnesses' pixel limit.
inline FaxLoadInfo makeLoadInfo(int32_t threads = 1) {
    FaxLoadInfo info;
    std::memset(&info, 0, sizeof info);
    info.threads = threads;
    info.maxPixels = kMaxPixels;
    info.failedTile = -1;
    info.recordSize = sizeof info;  // the whole record: the empty-tile report too
    return info;
}

// The records of one load of a named file into an empty bitmap.
struct LoadCall {
    HostBitmap bitmap;
    FaxLoadInfo loadInfo;
    FilterLoadRequest request;

    explicit LoadCall(const char *fileName, int32_t threads = 1) {
        std::memset(&bitmap, 0, sizeof bitmap);
        bitmap.viewPerspective = 1;
        loadInfo = makeLoadInfo(threads);
        std::memset(&request, 0, sizeof request);
        request.fileName = fileName;
        request.bitmap = &bitmap;
        request.loadInfo = &loadInfo;
    }
    LoadCall(const LoadCall &) = delete;
    LoadCall &operator=(const LoadCall &) = delete;
};

// fltSave of a bitmap into a named file in one kind.
inline int saveBitmap(const char *fileName, int32_t formatId, HostBitmap *bitmap) {
    FilterSaveRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileName = fileName;
    request.bitmap = bitmap;
    request.bitsPerPixel = 1;
    request.formatId = formatId;
    return fltSave(&request);
}

// Checks the bitmap after a load that answered `result` and releases its
// pixels. On success the bitmap describes an image within the pixel limit
// and its storage holds all its rows; the pad bits right of the width are
// white.
inline void checkAndReleaseBitmap(HostBitmap &bitmap, int result) {
    if (result == FLT_OK) {
        FUZZ_CHECK(bitmap.pixels != nullptr);
        FUZZ_CHECK(bitmap.width >= 1 && bitmap.height >= 1);
        FUZZ_CHECK(static_cast<uint64_t>(bitmap.width) * static_cast<uint64_t>(bitmap.height) <=
                   kMaxPixels);
        FUZZ_CHECK(bitmap.rowStride == hostRowStride(bitmap.width));
        FUZZ_CHECK(bitmap.viewPerspective >= VIEW_PERSPECTIVE_MIN &&
                   bitmap.viewPerspective <= VIEW_PERSPECTIVE_MAX);
        uint8_t any = 0;
        const int32_t fullBytes = bitmap.width / 8;
        const int32_t tailBits = bitmap.width % 8;
        for (int32_t y = 0; y < bitmap.height; ++y) {
            const uint8_t *row = bitmap.pixels + static_cast<int64_t>(y) * bitmap.rowStride;
            for (int32_t x = 0; x < bitmap.rowStride; ++x)
                any = static_cast<uint8_t>(any ^ row[x]);
            if (tailBits != 0) {
                FUZZ_CHECK((row[fullBytes] & (0xFFu >> tailBits)) == 0);
            }
        }
        // Keep the reads.
        volatile uint8_t sink = any;
        (void)sink;
    }
    hostMemFree(bitmap.pixels);
    bitmap.pixels = nullptr;
}

}  // namespace fuzz

#endif  // CALSG4_FUZZ_LOAD_COMMON_H
