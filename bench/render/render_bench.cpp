// render_bench: the reduction to grey of renderGrey beside a plain
// byte-per-pixel box filter, in one process and on one thread.
//   render_bench [--min-seconds S] [--only fit-1024|eighth] DRAWING.pbm
// Two reductions of the whole drawing: to fit 1024 x 1024 and to 1/8 of
// each side. The box filter works on the image unpacked to one byte per
// pixel beforehand (outside the timing), with the same boxes: per source
// row, each output column's sum of bytes with the cut pixels at its edges
// weighed by the part covered, then the rows of an output row weighed
// likewise. renderGrey is timed on one thread and with the threads it takes
// by itself (up to 8). Both results are compared before anything is timed;
// each figure is the best of runs lasting at least --min-seconds (default 1).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "calsg4/calsg4.hpp"
#include "lib/formats.h"

namespace {

using namespace calsg4;

double minSeconds = 1.0;

double bestTime(const std::function<void()> &f) {
    using Clock = std::chrono::steady_clock;
    double best = 1e30, total = 0;
    int runs = 0;
    while (total < minSeconds || runs < 3) {
        const auto t0 = Clock::now();
        f();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        best = std::min(best, s);
        total += s;
        ++runs;
    }
    return best;
}

// How one output pixel's box covers a side: a cut pixel at each end and
// whole pixels between.
struct Cover {
    int64_t first;  // the first pixel touched
    double firstWeight;
    int64_t wholeEnd;   // whole pixels (first + 1 or first) up to here
    double lastWeight;  // of pixel wholeEnd, 0 when none
    double length;
};

std::vector<Cover> covers(int64_t length, int32_t out) {
    std::vector<Cover> c(static_cast<size_t>(out));
    for (int32_t i = 0; i < out; ++i) {
        const double a = static_cast<double>(length) * i / out;
        const double b = static_cast<double>(length) * (i + 1) / out;
        Cover &k = c[static_cast<size_t>(i)];
        k.first = static_cast<int64_t>(std::floor(a));
        k.firstWeight = std::min(b, static_cast<double>(k.first + 1)) - a;
        k.wholeEnd = static_cast<int64_t>(std::floor(b));
        k.lastWeight = b - static_cast<double>(k.wholeEnd);
        k.length = b - a;
    }
    return c;
}

GreyImage boxFilter(const std::vector<uint8_t> &bytes, int32_t width, int32_t height, int32_t ow,
                    int32_t oh) {
    const std::vector<Cover> cols = covers(width, ow), rows = covers(height, oh);
    GreyImage g;
    g.width = ow;
    g.height = oh;
    g.pixels.resize(static_cast<size_t>(ow) * static_cast<size_t>(oh));
    std::vector<double> acc(static_cast<size_t>(ow));
    auto addRow = [&](int64_t y, double wy) {
        const uint8_t *row = bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t i = 0; i < ow; ++i) {
            const Cover &c = cols[static_cast<size_t>(i)];
            double sum = row[c.first] * c.firstWeight;
            unsigned whole = 0;
            for (int64_t x = c.first + 1; x < c.wholeEnd; ++x) {
                whole += row[x];
            }
            sum += whole;
            if (c.lastWeight > 0 && c.wholeEnd > c.first) {
                sum += row[c.wholeEnd] * c.lastWeight;
            }
            acc[static_cast<size_t>(i)] += wy * sum;
        }
    };
    for (int32_t j = 0; j < oh; ++j) {
        const Cover &r = rows[static_cast<size_t>(j)];
        std::fill(acc.begin(), acc.end(), 0.0);
        addRow(r.first, r.firstWeight);
        for (int64_t y = r.first + 1; y < r.wholeEnd; ++y) {
            addRow(y, 1.0);
        }
        if (r.lastWeight > 0 && r.wholeEnd > r.first) {
            addRow(r.wholeEnd, r.lastWeight);
        }
        for (int32_t i = 0; i < ow; ++i) {
            const double area = cols[static_cast<size_t>(i)].length * r.length;
            g.pixels[static_cast<size_t>(j) * static_cast<size_t>(ow) + static_cast<size_t>(i)] =
                static_cast<uint8_t>(
                    std::lround(255.0 * (1.0 - acc[static_cast<size_t>(i)] / area)));
        }
    }
    return g;
}

}  // namespace

int main(int argc, char **argv) {
    std::string file, only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--min-seconds") == 0 && i + 1 < argc) {
            minSeconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            file = argv[i];
        }
    }
    if (file.empty()) {
        std::fprintf(stderr, "usage: render_bench [--min-seconds S] [--only NAME] DRAWING.pbm\n");
        return 2;
    }
    try {
        const Image image = read(Source::path(file));
        std::vector<uint8_t> bytes(static_cast<size_t>(image.width) *
                                   static_cast<size_t>(image.height));
        for (int32_t y = 0; y < image.height; ++y) {
            for (int32_t x = 0; x < image.width; ++x) {
                bytes[static_cast<size_t>(y) * static_cast<size_t>(image.width) +
                      static_cast<size_t>(x)] = image.pixel(x, y) ? 1 : 0;
            }
        }
        const double fit = std::min(1024.0 / image.width, 1024.0 / image.height);
        struct Target {
            const char *name;
            int32_t w, h;
        };
        const Target targets[] = {
            {"fit-1024", static_cast<int32_t>(std::lround(image.width * fit)),
             static_cast<int32_t>(std::lround(image.height * fit))},
            {"eighth", static_cast<int32_t>(std::lround(image.width / 8.0)),
             static_cast<int32_t>(std::lround(image.height / 8.0))},
        };
        std::printf("%s: %d x %d; the box filter on one thread\n\n", file.c_str(), image.width,
                    image.height);
        std::printf(
            "| reduction | output | box filter ms | renderGrey 1 thread ms | speed-up | "
            "renderGrey threads ms | speed-up |\n");
        std::printf("|---|---|---:|---:|---:|---:|---:|\n");
        for (const Target &t : targets) {
            if (!only.empty() && only != t.name) {
                continue;
            }
            const Region all{0, 0, image.width, image.height};
            GreyImage ours = renderGrey(image, all, t.w, t.h);
            GreyImage plain = boxFilter(bytes, image.width, image.height, t.w, t.h);
            int worst = 0;
            for (size_t k = 0; k < ours.pixels.size(); ++k) {
                worst = std::max(worst, std::abs(int{ours.pixels[k]} - int{plain.pixels[k]}));
            }
            if (worst > 1) {
                std::fprintf(stderr, "render_bench: %s differs by %d levels\n", t.name, worst);
                return 1;
            }
            const double b =
                bestTime([&] { plain = boxFilter(bytes, image.width, image.height, t.w, t.h); });
            const double one = bestTime([&] { ours = renderGrey(image, all, t.w, t.h, 1); });
            const double many = bestTime([&] { ours = renderGrey(image, all, t.w, t.h); });
            std::printf("| %s | %d x %d | %.1f | %.1f | %.1f x | %.1f | %.1f x |\n", t.name, t.w,
                        t.h, b * 1e3, one * 1e3, b / one, many * 1e3, b / many);
            std::printf("RESULT %s box=%.3f one=%.3f many=%.3f\n", t.name, b * 1e3, one * 1e3,
                        many * 1e3);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "render_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
