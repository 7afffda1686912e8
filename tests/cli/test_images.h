// test_images.h - deterministic bitmaps for the CLI tests.
#ifndef CALSG4_TESTS_CLI_TEST_IMAGES_H
#define CALSG4_TESTS_CLI_TEST_IMAGES_H

#include <cstdint>

#include "cli/bitmap.h"

namespace calsg4::testing {

// Noise of about `percent` black pixels, the same for the same seed.
inline Bitmap noiseBitmap(int32_t width, int32_t height, uint32_t seed, int percent = 30) {
    Bitmap b = allocateBitmap(width, height, kDefaultMaxPixels);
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

}  // namespace calsg4::testing

#endif  // CALSG4_TESTS_CLI_TEST_IMAGES_H
