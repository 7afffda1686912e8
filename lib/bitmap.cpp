/*
 * Refuses image sizes that are out of range or over the pixel limit, and builds the blank 1-bit
 * bitmaps other code decodes into. A request runs through the dimension check, then the stride and
 * byte count in 64 bits, then the allocation, and failure at each step is thrown as an Error.
 * Nothing is shared between calls.
 */
#include "lib/bitmap.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hostlibs/fax/pages.h"

namespace calsg4 {

std::string writeErrorText(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EIO:
        case EROFS:
            return std::strerror(err);
        default:
            return "";
    }
}

std::string tooLargeMessage(uint64_t width, uint64_t height, uint64_t maxPixels) {
    return "image too large: " + std::to_string(width) + " x " + std::to_string(height) +
           " is over the pixel limit of " + std::to_string(maxPixels) + " pixels";
}

// The test for values below 1 has to come first: the later casts to uint64_t would turn -1 into a
// huge number. A pixel count equal to maxPixels passes.
void checkDimensions(int64_t width, int64_t height, uint64_t maxPixels) {
    if (width < 1 || height < 1) {
        throw Error("bad size: " + std::to_string(width) + " x " + std::to_string(height) +
                    " (width and height must be at least 1)");
    }
    if (width > INT32_MAX || height > INT32_MAX) {
        throw Error(ErrorCode::kTooLarge,
                    tooLargeMessage(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                                    maxPixels));
    }
    // Both factors are below 2^31, so the product fits in 64 bits.
    uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (pixels > maxPixels) {
        throw Error(ErrorCode::kTooLarge,
                    tooLargeMessage(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                                    maxPixels));
    }
}

Image allocateBitmap(int64_t width, int64_t height, uint64_t maxPixels) {
    checkDimensions(width, height, maxPixels);
    Image b;
    b.width = static_cast<int32_t>(width);
    b.height = static_cast<int32_t>(height);
    // Width 33 gives a stride of 8 bytes, and the stride is at most 2^28, so stride times height
    // cannot overflow 64 bits.
    b.stride = paddedStride(width);
    uint64_t bytes = static_cast<uint64_t>(b.stride) * static_cast<uint64_t>(height);
    // Matters where size_t is 32 bits: without it the cast for calloc would cut the count short
    // and rows would run past the block.
    if (bytes > SIZE_MAX) {
        throw Error(ErrorCode::kTooLarge,
                    tooLargeMessage(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                                    maxPixels));
    }
    void *p = std::calloc(static_cast<size_t>(bytes), 1);
    if (p == nullptr) {
        throw Error(ErrorCode::kTooLarge, "out of memory: a " + std::to_string(width) + " x " +
                                              std::to_string(height) + " bitmap needs " +
                                              std::to_string(bytes) + " bytes");
    }
    // Large pages where the system offers them, before anything touches the
    // memory: the A0 drawing's bitmap then costs 15 page faults, not 7,500.
    fax::adviseLargePages(p, static_cast<size_t>(bytes));
    // The release function must match the allocator: calloc here, so free.
    b.pixels = PixelStorage(static_cast<uint8_t *>(p), PixelRelease{std::free});
    return b;
}

Image makeImage(int64_t width, int64_t height, uint64_t maxPixels) {
    return allocateBitmap(width, height, maxPixels);
}

bool samePixels(const Image &a, const Image &b) {
    if (a.width != b.width || a.height != b.height) {
        return false;
    }
    const int64_t full = a.width / 8;
    const int rest = a.width % 8;
    // Keeps the leftmost rest bits of the last byte: width 10 gives full 1, rest 2 and mask 0xC0,
    // so padding bits may differ.
    const uint8_t mask = static_cast<uint8_t>(0xFF00u >> rest);
    for (int32_t y = 0; y < a.height; ++y) {
        const uint8_t *ra = a.row(y);
        const uint8_t *rb = b.row(y);
        if (std::memcmp(ra, rb, static_cast<size_t>(full)) != 0) {
            return false;
        }
        // With rest 0 the row's pixels end at byte full, which can lie past the buffer in the last
        // row, so rest is tested before that byte is read.
        if (rest != 0 && ((ra[full] ^ rb[full]) & mask) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace calsg4
