// Scale to grey against a plain reference: each output pixel the exact
// white share of its box, computed pixel by pixel in exact fractions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "calsg4/calsg4.hpp"
#include "cli/test_images.h"

namespace calsg4 {
namespace {

using testing::noiseBitmap;

// The grey level of output pixel (i, j): boxes with edges at multiples of
// w/outW, each source pixel weighed by the length of its overlap.
uint8_t reference(const Image &b, const Region &r, int32_t ow, int32_t oh, int32_t i, int32_t j) {
    const double x0 = static_cast<double>(r.width) * i / ow;
    const double x1 = static_cast<double>(r.width) * (i + 1) / ow;
    const double y0 = static_cast<double>(r.height) * j / oh;
    const double y1 = static_cast<double>(r.height) * (j + 1) / oh;
    double black = 0;
    for (auto y = static_cast<int64_t>(std::floor(y0)); y < y1; ++y) {
        const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (auto x = static_cast<int64_t>(std::floor(x0)); x < x1; ++x) {
            const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
            if (b.pixel(static_cast<int32_t>(r.x + x), static_cast<int32_t>(r.y + y))) {
                black += wx * wy;
            }
        }
    }
    return static_cast<uint8_t>(std::lround(255.0 * (1.0 - black / ((x1 - x0) * (y1 - y0)))));
}

TEST(RenderGrey, MatchesTheReferenceFilter) {
    struct Case {
        int32_t w, h;    // source
        Region region;   // empty: the whole image
        int32_t ow, oh;  // output
    };
    const Case cases[] = {
        {1, 1, {}, 1, 1},
        {1, 1, {}, 3, 2},
        {64, 3, {}, 8, 3},
        {63, 5, {}, 7, 2},
        {65, 9, {}, 13, 4},
        {129, 17, {}, 10, 3},
        {200, 100, {}, 33, 17},
        {200, 100, {}, 200, 100},
        {127, 64, {}, 300, 11},
        {300, 200, {37, 11, 129, 65}, 20, 9},
        {300, 200, {63, 1, 66, 3}, 65, 3},
        {513, 7, {}, 1, 1},
        {1000, 40, {}, 999, 13},
        // Rows of one 32-bit unit, whose last 64-bit word is cut short.
        {20, 6, {}, 7, 3},
        {32, 9, {}, 32, 4},
        // Widths and region edges around the 64-bit words the rows are read in.
        {63, 16, {}, 8, 2},
        {64, 16, {}, 8, 2},
        {65, 16, {}, 64, 5},
        {127, 10, {}, 16, 10},
        {128, 10, {}, 127, 3},
        {129, 10, {}, 43, 7},
        {191, 9, {}, 24, 9},
        {192, 9, {}, 5, 2},
        {193, 9, {}, 192, 8},
        {300, 30, {1, 0, 63, 30}, 9, 5},
        {300, 30, {63, 2, 65, 27}, 64, 4},
        {300, 30, {64, 0, 64, 30}, 3, 29},
        {300, 30, {127, 5, 130, 25}, 17, 6},
        {300, 30, {236, 0, 64, 30}, 8, 8},  // up to the right edge
        {300, 30, {0, 0, 300, 30}, 1, 1},
        {4096, 3, {}, 13, 1},
        // Boxes of whole bytes, and boxes a little under or over 8 pixels
        // whose edges drift across the bytes and words of a row.
        {128, 64, {}, 16, 8},
        {1000, 50, {}, 125, 6},
        {997, 33, {}, 125, 4},
        {1030, 41, {}, 128, 5},
        {300, 40, {7, 3, 250, 37}, 31, 5},
        {300, 40, {57, 0, 200, 40}, 25, 1},
        {300, 40, {8, 1, 128, 39}, 16, 13},
        // Bands of 31, 32 and 33 whole rows and more: counted in parts.
        {90, 62, {}, 9, 2},
        {90, 64, {}, 9, 2},
        {90, 66, {}, 9, 2},
        {90, 67, {}, 9, 2},
        {70, 300, {}, 3, 2},
        {40, 1000, {}, 7, 1},
        {600, 600, {}, 5, 7},
        {600, 600, {3, 5, 590, 589}, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " +
                     std::to_string(c.ow) + "x" + std::to_string(c.oh));
        Image b = noiseBitmap(c.w, c.h, static_cast<uint32_t>(c.w * 31 + c.h), 40);
        Region r = c.region.width > 0 ? c.region : Region{0, 0, c.w, c.h};
        GreyImage g = renderGrey(b, r, c.ow, c.oh);
        ASSERT_EQ(g.width, c.ow);
        ASSERT_EQ(g.height, c.oh);
        int worst = 0;
        for (int32_t j = 0; j < c.oh; ++j) {
            for (int32_t i = 0; i < c.ow; ++i) {
                int d = std::abs(int{g.pixels[static_cast<size_t>(j) * c.ow + i]} -
                                 int{reference(b, r, c.ow, c.oh, i, j)});
                worst = std::max(worst, d);
            }
        }
        // Box edges are rounded to 1/65536 of a pixel: at most one level off.
        EXPECT_LE(worst, 1);
    }
}

// A region of the page, drawn from the image as stored, is the region of
// the image turned upright (within a level: box edges are rounded on the
// stored axes).
TEST(RenderGrey, UprightRegionsOfEveryPerspective) {
    struct Case {
        Region region;  // of the upright page, 70 x 45 or 45 x 70
        int32_t ow, oh;
    };
    const Case cases[] = {{{0, 0, 0, 0}, 13, 9},
                          {{3, 5, 29, 17}, 7, 4},
                          {{0, 1, 44, 40}, 44, 40},
                          {{10, 2, 20, 30}, 60, 61}};
    for (int p = 1; p <= 8; ++p) {
        Image stored = noiseBitmap(70, 45, static_cast<uint32_t>(p), 35);
        stored.perspective = p;
        Image copy = noiseBitmap(70, 45, static_cast<uint32_t>(p), 35);
        copy.perspective = p;
        const Image up = upright(std::move(copy));
        EXPECT_EQ(pageRegion(stored).width, up.width);
        EXPECT_EQ(pageRegion(stored).height, up.height);
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << "perspective " << p << ", region at " << c.region.x
                                              << "," << c.region.y);
            const Region r = c.region.width > 0 ? c.region : Region{0, 0, up.width, up.height};
            GreyImage ours = renderGreyUpright(stored, r, c.ow, c.oh);
            GreyImage expected = renderGrey(up, r, c.ow, c.oh);
            ASSERT_EQ(ours.width, c.ow);
            ASSERT_EQ(ours.height, c.oh);
            int worst = 0;
            for (size_t k = 0; k < ours.pixels.size(); ++k) {
                worst = std::max(worst, std::abs(int{ours.pixels[k]} - int{expected.pixels[k]}));
            }
            EXPECT_LE(worst, 1);
        }
        EXPECT_THROW(renderGreyUpright(stored, {0, 0, up.width + 1, up.height}, 2, 2), Error);
    }
}

// Bits after a row's last pixel are not pixels, whatever they hold.
TEST(RenderGrey, PaddingIsNotDrawn) {
    for (int32_t w : {1, 20, 63, 64, 65, 100}) {
        SCOPED_TRACE(w);
        Image b = makeImage(w, 4);
        for (int32_t y = 0; y < 4; ++y) {
            for (int64_t x = w; x < b.stride * 8; ++x) {
                b.row(y)[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
            }
        }
        GreyImage g = renderGrey(b, {0, 0, w, 4}, std::max(1, w / 3), 2);
        for (uint8_t v : g.pixels) {
            EXPECT_EQ(v, 255);
        }
    }
}

// A reduction large enough to be shared among threads gives the levels one
// thread gives.
TEST(RenderGrey, ThreadsChangeNothing) {
    Image b = noiseBitmap(4100, 4100, 5, 10);
    for (auto [w, h] : {std::pair{1000, 999}, std::pair{512, 513}, std::pair{7, 4100}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        GreyImage one = renderGrey(b, {0, 0, 4100, 4100}, w, h, 1);
        EXPECT_EQ(renderGrey(b, {0, 0, 4100, 4100}, w, h).pixels, one.pixels);
        EXPECT_EQ(renderGrey(b, {0, 0, 4100, 4100}, w, h, 3).pixels, one.pixels);
    }
}

TEST(RenderGrey, ScaleOneIsThePixels) {
    Image b = noiseBitmap(77, 5, 9);
    GreyImage g = renderGrey(b, {0, 0, 77, 5}, 77, 5);
    for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 0; x < 77; ++x) {
            EXPECT_EQ(g.pixels[static_cast<size_t>(y) * 77 + x], b.pixel(x, y) ? 0 : 255);
        }
    }
}

TEST(RenderGrey, RefusesWhatItCannotDraw) {
    Image b = noiseBitmap(10, 10, 1);
    EXPECT_THROW(renderGrey(b, {5, 0, 6, 10}, 2, 2), Error);   // past the right edge
    EXPECT_THROW(renderGrey(b, {0, 0, 0, 10}, 2, 2), Error);   // empty region
    EXPECT_THROW(renderGrey(b, {0, 0, 10, 10}, 0, 2), Error);  // empty output
    EXPECT_THROW(renderGrey(b, {-1, 0, 10, 10}, 2, 2), Error);
}

}  // namespace
}  // namespace calsg4

namespace calsg4 {
namespace {

TEST(GreyPng, WritesTheLevelsToEveryDestination) {
    GreyImage g;
    g.width = 37;
    g.height = 5;
    for (int i = 0; i < g.width * g.height; ++i) {
        g.pixels.push_back(static_cast<uint8_t>(i * 7));
    }
    std::vector<uint8_t> bytes;
    writeGreyPng(g, Destination::memory(bytes), 50);
    testing::DecodedGreyPng d = testing::decodeGreyPng(bytes);
    EXPECT_EQ(d.bitDepth, 8);
    EXPECT_EQ(d.colourType, 0);  // grey
    EXPECT_EQ(d.image.width, 37);
    EXPECT_EQ(d.image.height, 5);
    EXPECT_EQ(d.image.pixels, g.pixels);
    // pHYs: 50 dpi is 1969 pixels per metre.
    const std::string text(bytes.begin(), bytes.end());
    const size_t phys = text.find("pHYs");
    ASSERT_NE(phys, std::string::npos);
    EXPECT_EQ(text.substr(phys + 4, 4), std::string("\0\0\x07\xb1", 4));

    const std::string path = ::testing::TempDir() + "calsg4-grey.png";
    writeGreyPng(g, Destination::path(path), 0);
    std::vector<uint8_t> back;
    {
        std::FILE *f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        for (int c; (c = std::fgetc(f)) != EOF;) {
            back.push_back(static_cast<uint8_t>(c));
        }
        std::fclose(f);
    }
    std::remove(path.c_str());
    EXPECT_EQ(testing::decodeGreyPng(back).image.pixels, g.pixels);
    EXPECT_EQ(std::string(back.begin(), back.end()).find("pHYs"), std::string::npos);

    g.pixels.pop_back();
    EXPECT_THROW(writeGreyPng(g, Destination::memory(bytes)), Error);
}

}  // namespace
}  // namespace calsg4
