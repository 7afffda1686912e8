// test_images.h - bitonal test images for the codec and round-trip tests:
// deterministic content in host bitmap form, comparison that looks only at
// the pixels inside the width, and a temporary directory.
#ifndef CALSG4_TESTS_HOSTLIBS_TEST_IMAGES_H
#define CALSG4_TESTS_HOSTLIBS_TEST_IMAGES_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "host/kernel.h"

namespace testimages {

// Selects what makeImage draws. contentName has a matching case for each value, so a new one needs
// a branch in both.
enum class Content { kBlank, kBlack, kText, kNoise, kChecker };

inline const char *contentName(Content content) {
    switch (content) {
        case Content::kBlank:
            return "blank";
        case Content::kBlack:
            return "black";
        case Content::kText:
            return "text";
        case Content::kNoise:
            return "noise";
        case Content::kChecker:
            return "checker";
    }
    // Reached only by a value outside the enumerators. With no default label above, compilers can
    // warn about an enumerator left out.
    return "?";
}

// Bytes per row, rounded up to whole 32-bit words: width 33 gives 64 / 32 = 2 words, so 8 bytes.
// The sum is done in 64 bits so that adding 31 cannot overflow for a width near the int32_t limit.
inline int32_t strideOf(int32_t width) {
    return static_cast<int32_t>(((int64_t{width} + 31) / 32) * 4);
}

// A bitmap whose pixels the test owns. The HostBitmap points into `pixels`.
struct Image {
    std::vector<uint8_t> pixels;
    // Its pixel pointer aims at the vector's buffer, so resizing `pixels` after construction would
    // leave it dangling.
    HostBitmap bitmap{};

    Image(int32_t width, int32_t height) {
        int32_t stride = strideOf(width);
        pixels.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
        bitmap.width = width;
        bitmap.height = height;
        bitmap.rowStride = stride;
        bitmap.resolution = 300;
        bitmap.viewPerspective = 1;
        bitmap.pixels = pixels.data();
    }
    // The copied vector has a buffer of its own, so the pointer taken over from `other` must be
    // redirected to it. Declaring this also suppresses the implicit move, so returning an Image by
    // value stays correct whether it is copied or elided.
    Image(const Image &other) : pixels(other.pixels), bitmap(other.bitmap) {
        bitmap.pixels = pixels.data();
    }
    // A default assignment would copy the other image's pixel pointer, hence none is offered.
    Image &operator=(const Image &) = delete;

    // The leftmost pixel is the top bit of its byte: x = 10 is mask 0x20 in byte 1. The caller
    // must keep x and y inside the bitmap.
    void set(int32_t x, int32_t y, bool black) {
        uint8_t &byte = pixels[static_cast<size_t>(y) * static_cast<size_t>(bitmap.rowStride) +
                               static_cast<size_t>(x / 8)];
        uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
        byte = black ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
    }
};

// Inverse of Image::set, on raw rows of any stride: x = 10 shifts byte 1 right by 5 and keeps the
// lowest bit.
inline bool pixelAt(const uint8_t *pixels, int32_t stride, int32_t x, int32_t y) {
    return (pixels[static_cast<size_t>(y) * static_cast<size_t>(stride) +
                   static_cast<size_t>(x / 8)] >>
            (7 - x % 8)) &
           1;
}

// Deterministic content. Text: short black strokes in lines of "glyphs" on
// white; noise: about `percent` black pixels from a fixed generator.
inline Image makeImage(int32_t width, int32_t height, Content content, int percent = 50,
                       uint32_t seed = 1) {
    Image image(width, height);
    // Unsigned arithmetic wraps, so equal arguments give the same image on every run.
    uint32_t state = seed * 2654435761u + 12345u;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The low bits of a power-of-two congruential generator repeat with short periods, so they
        // are dropped.
        return state >> 8;
    };
    // Bytes that hold pixels; the rest of the stride keeps the zeros from the constructor.
    size_t rowBytes = static_cast<size_t>(width + 7) / 8;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = image.pixels.data() + static_cast<size_t>(y) * image.bitmap.rowStride;
        switch (content) {
            case Content::kBlank:
                break;
            case Content::kBlack:
                std::memset(row, 0xFF, rowBytes);
                break;
            case Content::kChecker:
                // 0xAA blackens even columns and 0x55 odd ones, so a pixel is black when x + y is
                // even.
                std::memset(row, (y % 2) ? 0x55 : 0xAA, rowBytes);
                break;
            case Content::kNoise:
                for (int32_t x = 0; x < width; ++x) {
                    // 0 percent gives no black pixel and 100 gives all black. One number is drawn
                    // per pixel, so a different width changes the pattern of later rows too.
                    if (next() % 100 < static_cast<uint32_t>(percent)) {
                        row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                    }
                }
                break;
            case Content::kText: {
                // Lines of 24 rows; glyphs 10 pixels wide with strokes.
                int32_t line = y % 24;
                // Rows 4 to 19 of each line can carry ink, the others are spacing. The break
                // leaves only the switch.
                if (line < 4 || line > 19) {
                    break;
                }
                // Cells are 12 pixels apart, leaving a gap of 2. A width of 18 or less gets no
                // glyph and stays white.
                for (int32_t x = 8; x + 10 < width; x += 12) {
                    uint32_t glyph = static_cast<uint32_t>(x / 12 * 7 + y / 24 * 13) % 11;
                    for (int32_t dx = 0; dx < 10; ++dx) {
                        bool stroke = dx == static_cast<int32_t>(glyph % 4) ||
                                      dx == 9 - static_cast<int32_t>(glyph % 3) ||
                                      line == 4 + static_cast<int32_t>(glyph) ||
                                      (glyph > 7 && line == 12);
                        if (stroke) {
                            row[(x + dx) / 8] |= static_cast<uint8_t>(0x80 >> ((x + dx) % 8));
                        }
                    }
                }
                break;
            }
        }
        // Clear the bits past the width in the row's last used byte.
        if (width % 8 != 0) {
            // Keeps the top width % 8 bits: for width 10 the shift gives 0x3FC0, whose low byte
            // 0xC0 holds two pixels. The 0xFF and checker fills need this, as they write whole
            // bytes.
            row[rowBytes - 1] &= static_cast<uint8_t>(0xFF00 >> (width % 8));
        }
    }
    return image;
}

// Compares the pixels of two bitmaps inside `width` x `height`; reports the
// first difference.
inline ::testing::AssertionResult samePixels(const uint8_t *expected, int32_t expectedStride,
                                             const uint8_t *actual, int32_t actualStride,
                                             int32_t width, int32_t height) {
    // Full bytes are compared with memcmp and the remaining 0 to 7 pixels one by one, so padding
    // never counts and the strides may differ. For width 10 that is one byte, then pixels 8 and 9.
    size_t whole = static_cast<size_t>(width / 8);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *a = expected + static_cast<size_t>(y) * static_cast<size_t>(expectedStride);
        const uint8_t *b = actual + static_cast<size_t>(y) * static_cast<size_t>(actualStride);
        if (std::memcmp(a, b, whole) != 0) {
            return ::testing::AssertionFailure() << "row " << y << " differs";
        }
        for (int32_t x = static_cast<int32_t>(whole * 8); x < width; ++x) {
            if (pixelAt(expected, expectedStride, x, y) != pixelAt(actual, actualStride, x, y)) {
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " differs";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// True when every bit of the rows, padding included, is 0.
inline ::testing::AssertionResult allWhite(const uint8_t *pixels, int32_t stride, int32_t x0,
                                           int32_t y0, int32_t width, int32_t height) {
    // Checks just the rectangle starting at x0, y0, with the far edges excluded; an empty one
    // succeeds. The reported coordinates are those of the whole bitmap.
    for (int32_t y = y0; y < y0 + height; ++y) {
        for (int32_t x = x0; x < x0 + width; ++x) {
            if (pixelAt(pixels, stride, x, y)) {
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is black";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// A file's bytes, read through the kernel services.
inline std::vector<uint8_t> fileBytes(const std::string &name) {
    HostFile file = hostFileOpen(name.c_str(), 0, 0x100);
    // The position returned by seeking to the end serves as the length, so the file must be
    // rewound before reading.
    int32_t length = file < 0 ? 0 : hostFileSeek(file, 0, HOST_SEEK_END);
    std::vector<uint8_t> bytes(static_cast<size_t>(length > 0 ? length : 0));
    hostFileSeek(file, 0, HOST_SEEK_SET);
    // A short read marks the test as failed but does not stop it; the vector is still returned at
    // full length.
    EXPECT_EQ(hostFileRead(file, bytes.data(), static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
    hostFileClose(file);
    return bytes;
}

// A temporary directory, removed with its content.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "calsg4-test-XXXXXX").string();
        // mkdtemp replaces the trailing X characters in place, so it needs a writable,
        // null-terminated buffer.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr) {
            path_ = name.data();
        }
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing a filesystem error out
        // of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same directory a second time, possibly while the other object still
    // uses it.
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // Only builds the path and creates nothing. An absolute `leaf` would replace the directory, so
    // pass a relative name.
    std::string file(const std::string &leaf) const { return (path_ / leaf).string(); }

  private:
    std::filesystem::path path_;
};

}  // namespace testimages

#endif  // CALSG4_TESTS_HOSTLIBS_TEST_IMAGES_H
