// The pixel transforms and TIFF codes derived from the CALS angle pairs.
#include "lib/orientation.h"

#include <gtest/gtest.h>

#include "tests/cli/test_images.h"

namespace calsg4 {
namespace {

using testing::noiseBitmap;

// TIFF Orientation codes by their definitions (0th row, 0th column), for
// the stored layouts each perspective's angle pair describes. The host's
// codes and TIFF's differ for 5 and 7.
struct TiffCase {
    int perspective;
    int tiffCode;
};
constexpr TiffCase kTiffCases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 7}, {6, 6}, {7, 5}, {8, 8}};

TEST(Orientation, TiffCodeFromAnglePairAndBack) {
    for (const TiffCase &c : kTiffCases) {
        SCOPED_TRACE(c.perspective);
        EXPECT_EQ(tiffOrientationFromAngles(anglesOfPerspective(c.perspective)), c.tiffCode);
        EXPECT_EQ(perspectiveFromTiffOrientation(c.tiffCode), c.perspective);
    }
    EXPECT_THROW(perspectiveFromTiffOrientation(9), Error);
    EXPECT_THROW(anglesOfPerspective(0), Error);
}

TEST(Orientation, AnglesThatAreNotPerpendicularOrSquareAreRefused) {
    EXPECT_THROW(pageStepsFromAngles({45, 270}), Error);
    EXPECT_THROW(pageStepsFromAngles({0, 180}), Error);
}

// Where the stored pixels (0,0), (w-1,0) and (0,1) of a w x h image land on
// the upright page, worked out by hand from each pair: the pel path gives
// the direction of a stored row on the page, the line progression (turned
// on from the pel path) the direction of the next row.
struct CornerCase {
    int perspective;
    int firstX, firstY;  // stored (0, 0)
    int endX, endY;      // stored (w-1, 0)
    int nextX, nextY;    // stored (0, 1)
};

TEST(Orientation, StoredCornersLandWhereThePairSays) {
    const int w = 5, h = 3;  // stored size
    // Upright sizes: w x h, or h x w for the rotated ones.
    const CornerCase cases[] = {
        {1, 0, 0, 4, 0, 0, 1},  // 0,270: east, then down
        {2, 4, 0, 0, 0, 4, 1},  // 180,90: west, then down
        {3, 4, 2, 0, 2, 4, 1},  // 180,270: west, then up
        {4, 0, 2, 4, 2, 0, 1},  // 0,90: east, then up
        {5, 2, 4, 2, 0, 1, 4},  // 90,90: north, then west
        {6, 2, 0, 2, 4, 1, 0},  // 270,270: south, then west
        {7, 0, 0, 0, 4, 1, 0},  // 270,90: south, then east
        {8, 0, 4, 0, 0, 1, 4},  // 90,270: north, then east
    };
    for (const CornerCase &c : cases) {
        SCOPED_TRACE(c.perspective);
        auto marked = [&](int x, int y) {
            Image b = allocateBitmap(w, h, kDefaultMaxPixels);
            b.setPixel(x, y);
            b.perspective = c.perspective;
            return toUpright(std::move(b), kDefaultMaxPixels);
        };
        Image a = marked(0, 0);
        EXPECT_EQ(a.width, transposes(c.perspective) ? h : w);
        EXPECT_TRUE(a.pixel(c.firstX, c.firstY));
        EXPECT_TRUE(marked(w - 1, 0).pixel(c.endX, c.endY));
        EXPECT_TRUE(marked(0, 1).pixel(c.nextX, c.nextY));
    }
}

TEST(Orientation, UprightAndBackIsIdentityForEveryPerspective) {
    // Widths on both sides of byte and word boundaries exercise the row
    // mirror's bit shifts.
    const int sizes[][2] = {{1, 1}, {7, 3}, {8, 8}, {9, 17}, {31, 2}, {33, 5}, {70, 41}};
    for (int p = 1; p <= 8; ++p) {
        for (const auto &s : sizes) {
            SCOPED_TRACE(::testing::Message() << "perspective " << p << " " << s[0] << "x" << s[1]);
            const auto seed = static_cast<uint32_t>(p * 100 + s[0]);
            Image stored = noiseBitmap(s[0], s[1], seed);
            stored.perspective = p;
            stored.xDpi = 300;
            stored.yDpi = 150;
            Image work = noiseBitmap(s[0], s[1], seed);
            work.perspective = p;
            work.xDpi = 300;
            work.yDpi = 150;
            Image upright = toUpright(std::move(work), kDefaultMaxPixels);
            EXPECT_EQ(upright.perspective, 1);
            // Rows that run up or down the page swap the resolutions.
            EXPECT_EQ(upright.xDpi, transposes(p) ? 150 : 300);
            EXPECT_EQ(upright.yDpi, transposes(p) ? 300 : 150);
            Image back = fromUpright(upright, p, kDefaultMaxPixels);
            EXPECT_EQ(back.perspective, p);
            EXPECT_TRUE(samePixels(back, stored));
        }
    }
}

TEST(Orientation, DescriptionsSayWhereTheFirstRowIs) {
    EXPECT_EQ(describePerspective(1), "1 (upright: first row is the top row, left to right)");
    EXPECT_EQ(describePerspective(8), "8 (rotated: first row is the left column, bottom to top)");
    EXPECT_EQ(describePerspective(3), "3 (rotated: first row is the bottom row, right to left)");
    EXPECT_EQ(describePerspective(7), "7 (mirrored: first row is the left column, top to bottom)");
    EXPECT_EQ(describePerspective(4), "4 (mirrored: first row is the bottom row, left to right)");
}

}  // namespace
}  // namespace calsg4
