// test_images.h - deterministic bitmaps for the CLI tests.
#ifndef CALSG4_TESTS_CLI_TEST_IMAGES_H
#define CALSG4_TESTS_CLI_TEST_IMAGES_H

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "calsg4/calsg4.hpp"
#include "lib/bitmap.h"

namespace calsg4::testing {

// Noise of about `percent` black pixels, the same for the same seed.
inline Image noiseBitmap(int32_t width, int32_t height, uint32_t seed, int percent = 30) {
    Image b = allocateBitmap(width, height, kDefaultMaxPixels);
    uint32_t s = seed * 2654435761u + 1;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            if (s % 100 < static_cast<uint32_t>(percent)) {
                b.setPixel(x, y);
            }
        }
    }
    return b;
}

// Line art: a frame, horizontal and vertical strokes and blocks of
// "lettering", the kind of content Group 4 files usually hold.
inline Image drawingBitmap(int32_t width, int32_t height, uint32_t seed) {
    Image b = allocateBitmap(width, height, kDefaultMaxPixels);
    uint32_t s = seed * 2654435761u + 7;
    auto next = [&s](uint32_t n) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return n == 0 ? 0 : s % n;
    };
    auto fill = [&b](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        for (int32_t y = std::max(0, y0); y < std::min(b.height, y1); ++y) {
            for (int32_t x = std::max(0, x0); x < std::min(b.width, x1); ++x) {
                b.setPixel(x, y);
            }
        }
    };
    fill(0, 0, width, 2);
    fill(0, height - 2, width, height);
    fill(0, 0, 2, height);
    fill(width - 2, 0, width, height);
    const int strokes = 20 + static_cast<int>(int64_t{width} * height / 40000);
    for (int i = 0; i < strokes; ++i) {
        auto x = static_cast<int32_t>(next(static_cast<uint32_t>(width)));
        auto y = static_cast<int32_t>(next(static_cast<uint32_t>(height)));
        auto len =
            static_cast<int32_t>(next(static_cast<uint32_t>(std::max(width, height) / 3 + 1)));
        auto t = static_cast<int32_t>(1 + next(4));
        switch (next(3)) {
            case 0:
                fill(x, y, x + len, y + t);
                break;
            case 1:
                fill(x, y, x + t, y + len);
                break;
            default:
                for (int32_t k = 0; k < len; k += 9) {  // lettering
                    fill(x + k, y, x + k + 2 + static_cast<int32_t>(next(5)), y + 12);
                }
        }
    }
    // A single marked corner so that a turned image never matches.
    fill(3, 3, std::min(width, 9), std::min(height, 5));
    return b;
}

// A PNG decoded by libpng as 8-bit grey, with its bit depth as stored.
struct DecodedGreyPng {
    GreyImage image;
    int bitDepth = 0;
    int colourType = 0;
};
inline DecodedGreyPng decodeGreyPng(const std::vector<uint8_t> &bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0) {
        throw std::runtime_error(std::string("not a PNG: ") + png.message);
    }
    DecodedGreyPng d;
    // The IHDR's bit depth and colour type, bytes 24 and 25 of the file.
    d.bitDepth = bytes.size() > 25 ? bytes[24] : 0;
    d.colourType = bytes.size() > 25 ? bytes[25] : 0;
    png.format = PNG_FORMAT_GRAY;
    d.image.width = static_cast<int32_t>(png.width);
    d.image.height = static_cast<int32_t>(png.height);
    d.image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, d.image.pixels.data(), 0, nullptr) == 0) {
        throw std::runtime_error(std::string("damaged PNG: ") + png.message);
    }
    return d;
}

}  // namespace calsg4::testing

#endif  // CALSG4_TESTS_CLI_TEST_IMAGES_H
