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

struct Canvas {
    Image &b;
    void dot(int64_t x, int64_t y) {
        if (x >= 0 && y >= 0 && x < b.width && y < b.height) {
            b.setPixel(static_cast<int32_t>(x), static_cast<int32_t>(y));
        }
    }
    void fill(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y) {
            for (int64_t x = x0; x < x1; ++x) {
                dot(x, y);
            }
        }
    }
    void line(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int t) {
        int64_t n = std::max(std::llabs(x1 - x0), std::llabs(y1 - y0));
        for (int64_t i = 0; i <= n; ++i) {
            int64_t x = x0 + (n ? (x1 - x0) * i / n : 0);
            int64_t y = y0 + (n ? (y1 - y0) * i / n : 0);
            fill(x, y, x + t, y + t);
        }
    }
    void circle(int64_t cx, int64_t cy, int64_t r, int t) {
        int64_t steps = static_cast<int64_t>(2 * M_PI * r) * 2 + 8;
        for (int64_t i = 0; i < steps; ++i) {
            double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(steps);
            fill(cx + std::llround(r * std::cos(a)), cy + std::llround(r * std::sin(a)),
                 cx + std::llround(r * std::cos(a)) + t, cy + std::llround(r * std::sin(a)) + t);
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
    argv += halftone ? 1 : 0;
    try {
        const int64_t w = std::atoll(argv[1]), h = std::atoll(argv[2]);
        Image b = calsg4::allocateBitmap(w, h, calsg4::kDefaultMaxPixels);
        if (halftone) {
            const imagegen::Bitmap picture =
                imagegen::halftone(static_cast<int32_t>(w), static_cast<int32_t>(h));
            for (int32_t y = 0; y < picture.height; ++y) {
                std::memcpy(b.row(y), picture.row(y), static_cast<size_t>(picture.stride));
            }
            calsg4::writePbm(b, argv[3]);
            return 0;
        }
        Canvas c{b};
        uint32_t s = 12345;
        auto next = [&s](int64_t n) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            return n <= 0 ? int64_t{0} : static_cast<int64_t>(s % static_cast<uint64_t>(n));
        };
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
            for (int64_t k = 0; k < 2 * size; k += unit) {
                c.line(x + std::max<int64_t>(0, k - size), y + std::min(k, size),
                       x + std::min(k, size), y + std::max<int64_t>(0, k - size), 1);
            }
        }
        for (int64_t i = 0; i < area / 150000 + 20; ++i) {  // lettering
            int64_t x = next(w), y = next(h), len = 20 * unit + next(60 * unit);
            for (int64_t k = 0; k < len; k += unit) {
                if (next(5) != 0) {
                    c.fill(x + k, y, x + k + 1 + next(unit), y + 2 * unit);
                }
            }
        }
        calsg4::writePbm(b, argv[3]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_drawing: %s\n", e.what());
        return 1;
    }
    return 0;
}
