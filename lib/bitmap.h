// bitmap.h - helpers for the library's Image: 1 bit per pixel, 1 = black, the most
// significant bit of each byte is the leftmost pixel, rows padded to a
// multiple of 4 bytes (the layout the filter's HostBitmap uses), with the
// resolution and the perspective (how the stored rows are oriented).
#ifndef CALSG4_LIB_BITMAP_H
#define CALSG4_LIB_BITMAP_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "calsg4/calsg4.hpp"

namespace calsg4 {

// Bytes per row with rows padded to 4 bytes, in 64 bits.
inline int64_t paddedStride(int64_t width) {
    return ((width + 31) / 32) * 4;
}

// Bytes that hold the pixels of one row (no padding).
inline int64_t rowBytes(int64_t width) {
    return (width + 7) / 8;
}

// "image too large: W x H is over the pixel limit of N pixels"
std::string tooLargeMessage(uint64_t width, uint64_t height, uint64_t maxPixels);

// Refuses (Error) a width or height below 1, one beyond INT32_MAX, or a
// pixel count over maxPixels; all arithmetic in 64 bits.
void checkDimensions(int64_t width, int64_t height, uint64_t maxPixels);

// What the system said of a failed write, in words ("No space left on
// device"), for the errors a write to a file meets: a full disk or quota,
// the file size limit, an I/O error, a read-only file system. Empty for any
// other errno, which a library may have left from something else.
std::string writeErrorText(int err);

// A zero-filled (white) bitmap of the given size, after checkDimensions.
Image allocateBitmap(int64_t width, int64_t height, uint64_t maxPixels);

}  // namespace calsg4

#endif  // CALSG4_LIB_BITMAP_H
