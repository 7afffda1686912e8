// bitmap.h - the CLI's in-memory image: 1 bit per pixel, 1 = black, the most
// significant bit of each byte is the leftmost pixel, rows padded to a
// multiple of 4 bytes (the layout the filter's HostBitmap uses), with the
// resolution and the perspective (how the stored rows are oriented).
#ifndef CALSG4_CLI_BITMAP_H
#define CALSG4_CLI_BITMAP_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace calsg4 {

// Every failure the CLI reports is one of these, with the message in words.
class CliError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The default pixel limit: 2^32 pixels (512 MiB of bitmap).
inline constexpr uint64_t kDefaultMaxPixels = uint64_t{1} << 32;

// The resolution used when nothing says otherwise.
inline constexpr int32_t kDefaultDpi = 200;

// Releases pixel storage: std::free for storage the CLI allocated, the
// kernel's hostMemFree for storage the codec handed over.
struct PixelRelease {
    void (*release)(void *) = nullptr;
    void operator()(uint8_t *p) const {
        if (p != nullptr && release != nullptr) {
            release(p);
        }
    }
};
using PixelStorage = std::unique_ptr<uint8_t, PixelRelease>;

struct Bitmap {
    int32_t width = 0;
    int32_t height = 0;
    int64_t stride = 0;       // bytes from one row to the next
    int32_t dpi = 0;          // dots per inch; 0 when the source did not say
    int32_t perspective = 1;  // 1..8, how the stored rows are oriented
    PixelStorage pixels;

    uint8_t *row(int32_t y) { return pixels.get() + static_cast<ptrdiff_t>(y) * stride; }
    const uint8_t *row(int32_t y) const {
        return pixels.get() + static_cast<ptrdiff_t>(y) * stride;
    }
    bool pixel(int32_t x, int32_t y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    void setPixel(int32_t x, int32_t y) {
        row(y)[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
    }
};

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

// Refuses (CliError) a width or height below 1, one beyond INT32_MAX, or a
// pixel count over maxPixels; all arithmetic in 64 bits.
void checkDimensions(int64_t width, int64_t height, uint64_t maxPixels);

// A zero-filled (white) bitmap of the given size, after checkDimensions.
Bitmap allocateBitmap(int64_t width, int64_t height, uint64_t maxPixels);

// True when both hold the same pixels (padding bits ignored).
bool samePixels(const Bitmap &a, const Bitmap &b);

}  // namespace calsg4

#endif  // CALSG4_CLI_BITMAP_H
