// make_drawing: writes a deterministic engineering-drawing-like bilevel
// image (or, with --halftone, a halftoned picture) as binary PBM, for the
// whole-process benchmark of calsg4.
//   make_drawing [--halftone] WIDTH HEIGHT OUT.pbm
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "bench/t6/imagegen.h"
#include "lib/bitmap.h"
#include "lib/formats.h"

namespace {

using calsg4::Image;

// Capitals, digits and a few signs, 5 x 7 cells, one row of bits a byte
// (bit 4 the left column): drawn at a given height to judge whether text
// stays readable once reduced.
struct Glyph5x7 {
    char c;
    // Rows run from the top down. For 'A', 14 is 01110, the rounded top, and 31 is 11111, the
    // crossbar.
    uint8_t rows[7];
};
constexpr Glyph5x7 kFont[] = {
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}},
    {'C', {14, 17, 16, 16, 16, 17, 14}}, {'D', {30, 17, 17, 17, 17, 17, 30}},
    {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}},
    {'I', {14, 4, 4, 4, 4, 4, 14}},      {'J', {7, 2, 2, 2, 2, 18, 12}},
    {'K', {17, 18, 20, 24, 20, 18, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}},
    {'O', {14, 17, 17, 17, 17, 17, 14}}, {'P', {30, 17, 17, 30, 16, 16, 16}},
    {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},
    {'U', {17, 17, 17, 17, 17, 17, 14}}, {'V', {17, 17, 17, 17, 17, 10, 4}},
    {'W', {17, 17, 17, 21, 21, 21, 10}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'Y', {17, 17, 10, 4, 4, 4, 4}},     {'Z', {31, 1, 2, 4, 8, 16, 31}},
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
    {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},
    {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'-', {0, 0, 0, 31, 0, 0, 0}},       {'.', {0, 0, 0, 0, 0, 12, 12}},
    {':', {0, 12, 12, 0, 12, 12, 0}},    {'/', {1, 1, 2, 4, 8, 16, 16}},
};

// Draws by setting pixels in an Image it only refers to, so the Image must outlive it. The shapes
// all end in dot, which does the clipping; callers may therefore pass coordinates off the sheet.
struct Canvas {
    Image &b;
    void dot(int64_t x, int64_t y) {
        // The test runs on the 64-bit values, before the casts, so a far-off coordinate cannot
        // wrap round into the image.
        if (x >= 0 && y >= 0 && x < b.width && y < b.height) {
            b.setPixel(static_cast<int32_t>(x), static_cast<int32_t>(y));
        }
    }
    // Half-open on both axes: x1 and y1 are not drawn, and an empty or reversed range draws
    // nothing.
    void fill(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y) {
            for (int64_t x = x0; x < x1; ++x) {
                dot(x, y);
            }
        }
    }
    // Stamps a t x t square at each step, growing right and down from the path. The longer axis
    // sets the number of steps, so neither axis jumps more than a pixel and no gaps appear: (0,0)
    // to (4,2) takes n = 4 and y runs 0, 0, 1, 1, 2. Both ends are drawn.
    void line(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int t) {
        int64_t n = std::max(std::llabs(x1 - x0), std::llabs(y1 - y0));
        for (int64_t i = 0; i <= n; ++i) {
            // With both ends on the same point n is 0; the test avoids dividing by it and one
            // stamp is left.
            int64_t x = x0 + (n ? (x1 - x0) * i / n : 0);
            int64_t y = y0 + (n ? (y1 - y0) * i / n : 0);
            fill(x, y, x + t, y + t);
        }
    }
    void circle(int64_t cx, int64_t cy, int64_t r, int t) {
        // About two steps per pixel of circumference keep the outline closed: r = 10 gives 62 * 2
        // + 8 = 132. The 8 leaves some steps for a radius of 0.
        int64_t steps = static_cast<int64_t>(2 * M_PI * r) * 2 + 8;
        for (int64_t i = 0; i < steps; ++i) {
            double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(steps);
            fill(cx + std::llround(r * std::cos(a)), cy + std::llround(r * std::sin(a)),
                 cx + std::llround(r * std::cos(a)) + t, cy + std::llround(r * std::sin(a)) + t);
        }
    }

    // TEXT with capitals `height` pixels high (cells of height/7, so the
    // strokes fall between pixels as real lettering does).
    void text(int64_t x, int64_t y, double height, const char *text) {
        const double cell = height / 7;
        for (int64_t k = 0; text[k] != '\0'; ++k) {
            for (const Glyph5x7 &g : kFont) {
                // A character that is not in kFont, such as the space, draws nothing but still
                // takes up its place, since the position comes from k.
                if (g.c != text[k]) {
                    continue;
                }
                // Six cells a character: five columns and one blank between letters.
                const double left = static_cast<double>(x) + static_cast<double>(k) * 6 * cell;
                for (int r = 0; r < 7; ++r) {
                    for (int col = 0; col < 5; ++col) {
                        if ((g.rows[r] >> (4 - col)) & 1) {
                            // Both edges are rounded from the same formula, so one column ends
                            // exactly where the next begins. At height 30 a cell is 4.29 pixels
                            // and the edges fall at 0, 4, 9, 13, 17 and 21.
                            fill(std::llround(left + col * cell),
                                 std::llround(static_cast<double>(y) + r * cell),
                                 std::llround(left + (col + 1) * cell),
                                 std::llround(static_cast<double>(y) + (r + 1) * cell));
                        }
                    }
                }
            }
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    const bool halftone = argc == 5 && std::string(argv[1]) == "--halftone";
    if (argc != 4 && !halftone) {
        std::fprintf(stderr, "usage: make_drawing [--halftone] WIDTH HEIGHT OUT.pbm\n");
        return 2;
    }
    // After the shift, argv[1] to argv[3] are width, height and output path in both forms of the
    // command.
    argv += halftone ? 1 : 0;
    try {
        const int64_t w = std::atoll(argv[1]), h = std::atoll(argv[2]);
        Image b = calsg4::allocateBitmap(w, h, calsg4::kDefaultMaxPixels);
        if (halftone) {
            // The default margin of 150 pixels applies, so a picture no more than 300 pixels wide
            // or high stays white.
            const imagegen::Bitmap picture =
                imagegen::halftone(static_cast<int32_t>(w), static_cast<int32_t>(h));
            // Copied row by row because the picture's rows are packed to whole bytes while the
            // Image has a stride of its own.
            for (int32_t y = 0; y < picture.height; ++y) {
                std::memcpy(b.row(y), picture.row(y), static_cast<size_t>(picture.stride));
            }
            calsg4::writePbm(b, argv[3]);
            return 0;
        }
        Canvas c{b};
        // The state must not be 0, or the shifts and xors below would return 0 for ever.
        uint32_t s = 12345;
        // Gives 0 to n - 1, or 0 when n is not positive, as a quarter of a tiny side may be. The
        // state runs on through all the loops, so adding or dropping a call changes the random
        // shapes after it.
        auto next = [&s](int64_t n) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            return n <= 0 ? int64_t{0} : static_cast<int64_t>(s % static_cast<uint64_t>(n));
        };
        // The scale of the shapes: 3000 x 2000 gives 8. It must be at least 1, because loops below
        // step by it and would not end with 0.
        const int64_t unit = std::max<int64_t>(1, std::min(w, h) / 250);  // ~10 px on A4
        c.fill(0, 0, w, 3 * unit / 2 + 1);
        c.fill(0, h - 3 * unit / 2 - 1, w, h);
        c.fill(0, 0, 3 * unit / 2 + 1, h);
        c.fill(w - 3 * unit / 2 - 1, 0, w, h);
        const int64_t area = w * h;
        // Outlines and centre lines.
        for (int64_t i = 0; i < area / 400000 + 10; ++i) {
            int64_t x = next(w), y = next(h), len = next(std::max(w, h) / 4);
            int t = static_cast<int>(1 + next(3));
            if (next(2)) {
                c.line(x, y, std::min(w - 1, x + len), y, t);
            } else {
                c.line(x, y, x, std::min(h - 1, y + len), t);
            }
        }
        for (int64_t i = 0; i < area / 2000000 + 3; ++i) {
            c.circle(next(w), next(h), 5 * unit + next(30 * unit), static_cast<int>(1 + next(3)));
        }
        for (int64_t i = 0; i < area / 3000000 + 2; ++i) {  // hatched sections
            int64_t x = next(w), y = next(h), size = 10 * unit + next(20 * unit);
            // Diagonals across a square, k being the distance along its sides. Up to size they run
            // from the left edge to the top, then from the bottom edge to the right. With size 80,
            // k = 40 joins (0,40) to (40,0) and k = 120 joins (40,80) to (80,40).
            for (int64_t k = 0; k < 2 * size; k += unit) {
                c.line(x + std::max<int64_t>(0, k - size), y + std::min(k, size),
                       x + std::min(k, size), y + std::max<int64_t>(0, k - size), 1);
            }
        }
        for (int64_t i = 0; i < area / 150000 + 20; ++i) {  // lettering
            int64_t x = next(w), y = next(h), len = 20 * unit + next(60 * unit);
            for (int64_t k = 0; k < len; k += unit) {
                // About one stroke in five is left out, which breaks the row into word-like
                // groups.
                if (next(5) != 0) {
                    c.fill(x + k, y, x + k + 1 + next(unit), y + 2 * unit);
                }
            }
        }
        // A notes block of real lettering, 120, 60 and 30 pixels high.
        const char *notes[] = {"GENERAL NOTES:", "1. ALL DIMENSIONS IN MM UNLESS STATED",
                               "2. BREAK SHARP EDGES 0.5 X 45", "3. SURFACE FINISH RA 3.2",
                               "4. MATERIAL: STEEL S355 / EN 10025-2"};
        // The box ends 4 units above the bottom edge, clear of the frame there.
        const int64_t left = 12 * unit, top = h - 40 * unit;
        const int64_t right = std::min(w, left + 110 * unit), bottom = top + 36 * unit;
        // Clearing writes to the rows directly, since Canvas can only blacken, so these bounds
        // must do the clipping themselves. It has to come after the random shapes and before the
        // text.
        for (int64_t y = std::max<int64_t>(0, top); y < std::min(h, bottom); ++y) {
            for (int64_t x = left; x < right; ++x) {  // a white box, framed
                // For x = 10 this clears bit 0x20 of byte 1 and keeps its other seven pixels.
                b.row(static_cast<int32_t>(y))[x >> 3] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
            }
        }
        // The 4-pixel stamps grow right and down, so the far sides start 4 pixels in to stay
        // within the box.
        c.line(left, top, right - 4, top, 4);
        c.line(left, bottom - 4, right - 4, bottom - 4, 4);
        c.line(left, top, left, bottom - 4, 4);
        c.line(right - 4, top, right - 4, bottom - 4, 4);
        int64_t y = top + unit;
        // These heights are in pixels, not units, so the lettering keeps its size whatever the
        // sheet.
        for (double height : {120.0, 60.0, 30.0}) {
            for (const char *line : notes) {
                c.text(left + unit, y, height, line);
                y += std::llround(height * 1.6);
            }
        }
        calsg4::writePbm(b, argv[3]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_drawing: %s\n", e.what());
        return 1;
    }
    return 0;
}
