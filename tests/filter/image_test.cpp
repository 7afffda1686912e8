// The orientation table, resolution bands and image size check.
#include <gtest/gtest.h>

#include <cstring>

#include "filter/image.h"

namespace {

// Exercises the image helpers on plain values, without files or a codec. Perspectives are turned
// into angles, angles into an orientation bit and bits back into a perspective, so the first test
// closes the circle and the next ones pin each step. The remaining tests walk the limits of the
// resolution bands, the descriptor clearing and the size arithmetic.
TEST(Orientation, EveryPerspectiveRoundTripsThroughItsAngles) {
    for (ViewPerspective p = 1; p <= 8; ++p) {
        int32_t pel = -1, line = -1;
        ASSERT_EQ(anglesFromPerspective(p, &pel, &line), FLT_OK);
        EXPECT_EQ(perspectiveFromOrientation(orientationBitFromAngles(pel, line)), p)
            << "perspective " << p << " angles " << pel << "," << line;
    }
}

// A line angle of 270 selects one set of bits; the other values tried, 90, 0 and -1, share a
// second set. Combinations without a bit give 0.
TEST(Orientation, AnglesToBit) {
    struct Case {
        int32_t pel, line, bit;
    } cases[] = {
        {0, 270, 0x001}, {90, 270, 0x020}, {180, 270, 0x080}, {270, 270, 0x010},
        {90, 90, 0x100}, {180, 90, 0x200}, {270, 90, 0x400},  {0, 90, 0},
        {45, 270, 0},    {45, 90, 0},      {90, 0, 0x100},    {180, -1, 0x200},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(orientationBitFromAngles(c.pel, c.line), c.bit) << c.pel << "," << c.line;
    }
}

// When several bits are set, the order of the tests decides: 0x021 holds 0x001 and 0x020, and
// 0x001 wins. Flags with no known bit, such as 0x04E, fall back to 4.
TEST(Orientation, BitsDecodeInTheFixedOrder) {
    struct Case {
        OrientationFlags flags;
        ViewPerspective perspective;
    } cases[] = {
        {0x021, 1}, {0x030, 6},
        {0x120, 8}, {0x600, 2},
        {0x0A0, 3}, {0x500, 5},
        {0x400, 7}, {0, 4},
        {0x04E, 4}, {static_cast<OrientationFlags>(0xFFFFF800), 4},
        {-1, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(perspectiveFromOrientation(c.flags), c.perspective) << std::hex << c.flags;
    }
}

TEST(Orientation, PerspectiveOutsideOneToEightIsRefused) {
    for (ViewPerspective p : {0, 9, -1, INT32_MIN}) {
        // Recognisable values show that a refusal leaves both outputs untouched.
        int32_t pel = 123, line = 456;
        EXPECT_EQ(anglesFromPerspective(p, &pel, &line), FLT_E_BADARG);
        EXPECT_EQ(pel, 123);
        EXPECT_EQ(line, 456);
    }
}

// The upper limits 220, 270, 350, 500 and 900 belong to the lower band.
TEST(ResolutionBand, Edges) {
    struct Case {
        int32_t dpi;
        int band;
    } cases[] = {
        {INT32_MIN, 0}, {-1, 0},  {0, 0},   {220, 0}, {221, 1}, {270, 1}, {271, 2},
        {350, 2},       {351, 3}, {500, 3}, {501, 4}, {900, 4}, {901, 5}, {INT32_MAX, 5},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(resolutionBand(c.dpi), c.band) << c.dpi;
    }
}

TEST(ClearDescriptor, ZeroesAllBytes) {
    ImageDescriptor d;
    // A nonzero fill exposes any byte the clearing skips, padding included.
    std::memset(&d, 0x5C, sizeof d);
    clearDescriptor(&d);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&d);
    for (size_t i = 0; i < sizeof d; ++i) {
        ASSERT_EQ(bytes[i], 0) << i;
    }
}

// Rows fill whole 32-bit words: a width of 130561 needs 4081 words, or 16324 bytes. The total may
// not exceed INT32_MAX.
TEST(CheckImageSize, RefusesDegenerateAndOversizeImages) {
    struct Case {
        int32_t width, height;
        int result;
    } cases[] = {
        {1, 1, FLT_OK},
        {100, 10, FLT_OK},
        {0, 10, FLT_E_BADFILE},
        {10, 0, FLT_E_BADFILE},
        {-1, 10, FLT_E_BADFILE},
        {10, -1, FLT_E_BADFILE},
        {INT32_MIN, INT32_MIN, FLT_E_BADFILE},
        {200000, 200000, FLT_E_BADFILE},  // 5,000,000,000 bytes; wraps in 32 bits
        {INT32_MAX, 1, FLT_OK},           // 268,435,456 bytes
        {INT32_MAX, 7, FLT_OK},           // 1,879,048,192 bytes
        {INT32_MAX, 8, FLT_E_BADFILE},    // exactly 2^31
        {1, INT32_MAX / 4, FLT_OK},       // 4 bytes per row
        {1, INT32_MAX / 4 + 1, FLT_E_BADFILE},
        {130561, 130561, FLT_OK},        // 65536 tiles, 2,131,277,764 bytes
        {65528, 65535, FLT_OK},          // the largest format 129 image
        {32, 536870911, FLT_OK},         // 4 * 536870911 = INT32_MAX - 3
        {32, 536870912, FLT_E_BADFILE},  // exactly 2^31
    };
    for (const Case &c : cases) {
        EXPECT_EQ(checkImageSize(c.width, c.height), c.result) << c.width << " x " << c.height;
    }
}

// Partial tiles count as whole ones: 2550 x 3300 takes 5 columns by 7 rows, hence 35. Rounding
// INT32_MAX up by adding 511 would overflow 32 bits.
TEST(TileGridCount, ExactInSixtyFourBits) {
    EXPECT_EQ(tileGridCount(1, 1), 1);
    EXPECT_EQ(tileGridCount(512, 512), 1);
    EXPECT_EQ(tileGridCount(513, 1), 2);
    EXPECT_EQ(tileGridCount(2550, 3300), 35);
    EXPECT_EQ(tileGridCount(130561, 130561), 65536);
    EXPECT_EQ(tileGridCount(INT32_MAX, INT32_MAX), int64_t{4194304} * 4194304);
}

}  // namespace
