// render.cpp - scale to grey by area averaging on the packed bits.
//
// An output pixel covers a box of the region, w/outWidth source pixels wide
// and h/outHeight high. Along a row, the box's columns are a left edge
// column weighed by the part covered, whole columns counted by popcount, and
// a right edge column; down the page, each source row the box touches is
// weighed likewise. Box edges are kept in 1/2^16 of a pixel; a box's sum is
// gathered in double, exact to well below one grey level.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "calsg4/calsg4.hpp"
#include "lib/bitmap.h"

namespace calsg4 {
namespace {

// Box edges and weights in 1/2^kShift of a pixel: one row's black coverage
// under a box is below 2^31 pixels * 2^kShift.
constexpr int kShift = 16;
constexpr int64_t kOne = int64_t{1} << kShift;

// Black pixels among bits [a, b) of a row, MSB first.
inline int64_t countBlack(const uint8_t *row, int64_t a, int64_t b) {
    if (a >= b) {
        return 0;
    }
    int64_t first = a >> 3;
    int64_t last = (b - 1) >> 3;
    const unsigned headMask = 0xFFu >> (a & 7);
    const unsigned tailMask = (0xFF00u >> (((b - 1) & 7) + 1)) & 0xFFu;
    if (first == last) {
        return std::popcount(static_cast<unsigned>(row[first] & headMask & tailMask));
    }
    int64_t n = std::popcount(static_cast<unsigned>(row[first] & headMask)) +
                std::popcount(static_cast<unsigned>(row[last] & tailMask));
    int64_t i = first + 1;
    for (; i + 8 <= last; i += 8) {
        uint64_t w;
        std::memcpy(&w, row + i, 8);
        n += std::popcount(w);
    }
    for (; i < last; ++i) {
        n += std::popcount(static_cast<unsigned>(row[i]));
    }
    return n;
}

inline int bitAt(const uint8_t *row, int64_t x) {
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// How one output column (or row) covers the source: [start, end) in source
// pixels, in fixed point, split into an edge pixel at each end and whole
// pixels between.
struct Span {
    int64_t firstPixel;   // the pixel holding the start
    int64_t firstWeight;  // how much of it is covered (1..kOne)
    int64_t wholeBegin;   // whole pixels [wholeBegin, wholeEnd)
    int64_t wholeEnd;
    int64_t lastPixel;  // the pixel holding the end, -1 when none apart from the first
    int64_t lastWeight;
    int64_t area;  // total coverage, fixed point
};

std::vector<Span> spans(int64_t origin, int64_t length, int32_t out) {
    std::vector<Span> s(static_cast<size_t>(out));
    for (int32_t i = 0; i < out; ++i) {
        // Box edges in fixed point, rounded to the nearest 1/2^kShift pixel.
        auto edge = [&](int64_t k) {
            return static_cast<int64_t>(std::llround(static_cast<long double>(length) * k / out *
                                                     static_cast<long double>(kOne)));
        };
        int64_t a = edge(i);
        int64_t b = std::max(edge(i + 1), a + 1);
        Span &sp = s[static_cast<size_t>(i)];
        sp.area = b - a;
        int64_t pa = a >> kShift;
        int64_t pb = (b - 1) >> kShift;  // pixel holding the last covered bit
        if (pa == pb) {
            sp.firstPixel = origin + pa;
            sp.firstWeight = b - a;
            sp.wholeBegin = sp.wholeEnd = 0;
            sp.lastPixel = -1;
            sp.lastWeight = 0;
            continue;
        }
        sp.firstPixel = origin + pa;
        sp.firstWeight = ((pa + 1) << kShift) - a;
        sp.wholeBegin = origin + pa + 1;
        sp.wholeEnd = origin + pb;
        sp.lastPixel = origin + pb;
        sp.lastWeight = b - (pb << kShift);
        // A last pixel that is covered fully joins the whole ones.
        if (sp.lastWeight == kOne) {
            sp.wholeEnd = sp.lastPixel + 1;
            sp.lastPixel = -1;
            sp.lastWeight = 0;
        }
        if (sp.firstWeight == kOne) {
            sp.wholeBegin = sp.firstPixel;
            sp.firstWeight = 0;
        }
    }
    return s;
}

// Black coverage of one source row under one column span, fixed point.
inline int64_t rowBlack(const uint8_t *row, const Span &c) {
    int64_t black = countBlack(row, c.wholeBegin, c.wholeEnd) << kShift;
    if (c.firstWeight != 0) {
        black += bitAt(row, c.firstPixel) * c.firstWeight;
    }
    if (c.lastPixel >= 0) {
        black += bitAt(row, c.lastPixel) * c.lastWeight;
    }
    return black;
}

}  // namespace

GreyImage renderGrey(const Image &image, const Region &region, int32_t outWidth,
                     int32_t outHeight) {
    if (image.pixels == nullptr || image.width < 1 || image.height < 1) {
        throw Error(ErrorCode::kArgument, "nothing to render: the image has no pixels");
    }
    if (region.width < 1 || region.height < 1 || region.x < 0 || region.y < 0 ||
        region.x > image.width - region.width || region.y > image.height - region.height) {
        throw Error(ErrorCode::kArgument, "the region lies outside the image");
    }
    if (outWidth < 1 || outHeight < 1) {
        throw Error(ErrorCode::kArgument, "the output size must be at least 1 x 1");
    }
    const uint64_t outPixels = static_cast<uint64_t>(outWidth) * static_cast<uint64_t>(outHeight);
    if (outPixels > kDefaultMaxPixels) {
        throw Error(ErrorCode::kTooLarge,
                    tooLargeMessage(static_cast<uint64_t>(outWidth),
                                    static_cast<uint64_t>(outHeight), kDefaultMaxPixels));
    }
    GreyImage out;
    out.width = outWidth;
    out.height = outHeight;
    out.pixels.resize(static_cast<size_t>(outPixels));

    const std::vector<Span> cols = spans(region.x, region.width, outWidth);
    const std::vector<Span> rows = spans(region.y, region.height, outHeight);
    std::vector<double> black(static_cast<size_t>(outWidth));
    for (int32_t j = 0; j < outHeight; ++j) {
        const Span &r = rows[static_cast<size_t>(j)];
        std::fill(black.begin(), black.end(), 0.0);
        auto addRow = [&](int64_t y, int64_t weight) {
            const uint8_t *row = image.row(static_cast<int32_t>(y));
            const double w = static_cast<double>(weight);
            for (int32_t i = 0; i < outWidth; ++i) {
                black[static_cast<size_t>(i)] +=
                    w * static_cast<double>(rowBlack(row, cols[static_cast<size_t>(i)]));
            }
        };
        if (r.firstWeight != 0) {
            addRow(r.firstPixel, r.firstWeight);
        }
        for (int64_t y = r.wholeBegin; y < r.wholeEnd; ++y) {
            addRow(y, kOne);
        }
        if (r.lastPixel >= 0) {
            addRow(r.lastPixel, r.lastWeight);
        }
        uint8_t *dst = out.pixels.data() + static_cast<size_t>(j) * static_cast<size_t>(outWidth);
        for (int32_t i = 0; i < outWidth; ++i) {
            const double area = static_cast<double>(cols[static_cast<size_t>(i)].area) *
                                static_cast<double>(r.area);
            const double white = 1.0 - black[static_cast<size_t>(i)] / area;
            dst[i] = static_cast<uint8_t>(std::clamp(std::lround(white * 255.0), 0L, 255L));
        }
    }
    return out;
}

}  // namespace calsg4
