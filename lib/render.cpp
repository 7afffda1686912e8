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
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "calsg4/calsg4.hpp"
#include "lib/bitmap.h"
#include "lib/orientation.h"

namespace calsg4 {
namespace {

// Box edges and weights in 1/2^kShift of a pixel: one row's black coverage
// under a box is below 2^31 pixels * 2^kShift.
constexpr int kShift = 16;
constexpr int64_t kOne = int64_t{1} << kShift;

// Reductions of more source pixels than this per thread are shared among
// threads (up to kMaxRenderThreads): 8 Mpx take a few milliseconds, more
// than a thread costs to start; a 512 x 512 tile stays on one thread.
constexpr uint64_t kPixelsPerThread = uint64_t{8} << 20;
constexpr uint64_t kMaxRenderThreads = 8;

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

// The fast path, for reductions (every box at least one source pixel each
// way). A row is read as big-endian 64-bit words, so that bit 63 is the
// leftmost pixel of a word; words of white are skipped with one test. Each
// word has its plan: the whole pixels of each column it holds, as a mask,
// and the pixels a column edge cuts, with the part going to either side.
// A row may be shared by two output rows (a cut row edge), and is then read
// once for each.
struct ColumnMask {
    uint64_t mask;  // the column's whole pixels within the word
    int32_t column;
};
struct CutPixel {
    int32_t shift;       // the pixel's bit is (word >> shift) & 1
    int32_t column;      // the column left of the cut; the right one is column + 1
    int64_t leftWeight;  // 1/2^kShift of a pixel; the rest goes right
};
struct WordPlan {
    uint32_t masksBegin, masksEnd;
    uint32_t cutsBegin, cutsEnd;
};

// Masks are made with bit 63 the leftmost pixel of a word, as the bytes lie
// in a row read big-endian; the rows are read in the machine's order, so
// masks and bit positions are turned to that order once.
constexpr uint64_t native(uint64_t bigEndianMask) {
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap64(bigEndianMask);
    }
    return bigEndianMask;
}
constexpr int32_t nativeShift(int32_t bigEndianShift) {
    if constexpr (std::endian::native == std::endian::little) {
        return (63 - bigEndianShift) / 8 * 8 + bigEndianShift % 8;
    }
    return bigEndianShift;
}

// The source rows of one output row: a cut row above (weight 0 when
// none), whole rows, and a cut row below, all `stride` bytes apart. A row
// of weight 0 is not read.
struct Band {
    const uint8_t *top;
    int64_t topWeight;  // 1/2^kShift of a row
    const uint8_t *first;
    int rows;
    const uint8_t *bottom;
    int64_t bottomWeight;
    int64_t stride;
};

class RowPlan;
template <int P, bool Cut>
void bandBody(const RowPlan &plan, const Band &band, int64_t *acc);

class RowPlan {
  public:
    RowPlan(const Image &image, const Region &region, int32_t outWidth) {
        const int64_t x0 = region.x;
        const int64_t x1 = region.x + region.width;
        firstWord_ = x0 >> 6;
        const int64_t lastWord = (x1 - 1) >> 6;
        words_.resize(static_cast<size_t>(lastWord - firstWord_ + 1));
        fullWords_ = image.stride / 8;
        tailBytes_ = static_cast<int>(image.stride % 8);
        area_.resize(static_cast<size_t>(outWidth));
        // Column edges in fixed point from the region's left edge.
        std::vector<int64_t> edge(static_cast<size_t>(outWidth) + 1);
        for (int32_t i = 0; i <= outWidth; ++i) {
            edge[static_cast<size_t>(i)] =
                static_cast<int64_t>(std::llround(static_cast<long double>(region.width) * i /
                                                  outWidth * static_cast<long double>(kOne)));
        }
        // Walk the words in order, adding each column's whole pixels as
        // masks and each cut pixel where it lies.
        std::vector<std::vector<ColumnMask>> masks(words_.size());
        std::vector<std::vector<CutPixel>> cuts(words_.size());
        for (int32_t i = 0; i < outWidth; ++i) {
            const int64_t a = edge[static_cast<size_t>(i)];
            const int64_t b = edge[static_cast<size_t>(i) + 1];
            area_[static_cast<size_t>(i)] = b - a;
            int64_t whole = x0 + ((a + kOne - 1) >> kShift);  // first whole pixel
            const int64_t end = x0 + (b >> kShift);           // after the last whole pixel
            while (whole < end) {
                const int64_t w = whole >> 6;
                const int64_t stop = std::min(end, (w + 1) << 6);
                const int n = static_cast<int>(stop - whole);
                const int from = static_cast<int>(whole & 63);
                uint64_t m = (n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1)) << (64 - from - n);
                masks[static_cast<size_t>(w - firstWord_)].push_back({native(m), i});
                whole = stop;
            }
            if ((b & (kOne - 1)) != 0) {  // the pixel at the right edge is cut
                const int64_t x = x0 + (b >> kShift);
                const int64_t left = b & (kOne - 1);
                cuts[static_cast<size_t>((x >> 6) - firstWord_)].push_back(
                    {nativeShift(63 - static_cast<int32_t>(x & 63)), i, left});
            }
        }
        for (size_t k = 0; k < words_.size(); ++k) {
            WordPlan &p = words_[k];
            p.masksBegin = static_cast<uint32_t>(masks_.size());
            masks_.insert(masks_.end(), masks[k].begin(), masks[k].end());
            p.masksEnd = static_cast<uint32_t>(masks_.size());
            p.cutsBegin = static_cast<uint32_t>(cuts_.size());
            cuts_.insert(cuts_.end(), cuts[k].begin(), cuts[k].end());
            p.cutsEnd = static_cast<uint32_t>(cuts_.size());
        }
    }

    int64_t area(int32_t column) const { return area_[static_cast<size_t>(column)]; }

    // Adds the black of a band of rows under each column to `acc`, in
    // 1/2^(2 kShift) of a pixel.
    void add(Band band, int64_t *acc) const;

    // Word k of a row in the machine's byte order (the masks and shifts
    // are made for it), read so as not to pass the row's last byte.
    uint64_t load(const uint8_t *row, int64_t k) const {
        uint64_t w = 0;
        std::memcpy(&w, row + k * 8, k < fullWords_ ? 8 : static_cast<size_t>(tailBytes_));
        return w;
    }
    // How many of the plan's `words` words lie whole within a row.
    size_t fullWordsFromFirst(size_t words) const {
        return static_cast<size_t>(
            std::clamp<int64_t>(fullWords_ - firstWord_, 0, static_cast<int64_t>(words)));
    }

  private:
    template <int P, bool Cut>
    friend void bandBody(const RowPlan &plan, const Band &band, int64_t *acc);
    int64_t firstWord_ = 0;
    int64_t fullWords_ = 0;
    int tailBytes_ = 0;
    std::vector<WordPlan> words_;
    std::vector<ColumnMask> masks_;
    std::vector<CutPixel> cuts_;
    std::vector<int64_t> area_;
};

// The loop that takes the time. A band is read one word column at a time,
// down its rows: the whole rows, up to 2^P - 1 of them, are counted per
// pixel into P bit planes held in registers (plane p holds bit p of each
// pixel's count of black), the cut rows (when Cut) are kept as they are.
// Each column's whole pixels in the word are then counted with one popcount
// per plane and cut row, and each cut pixel's count is read from them; a
// word column that is white in every row is passed over. Reading down the
// rows defeats the hardware's prefetching, so each row's next lines are
// asked for ahead.
template <int P, bool Cut>
[[gnu::always_inline]] inline void bandBody(const RowPlan &plan, const Band &band, int64_t *acc) {
    const size_t words = plan.words_.size();
    const size_t full = plan.fullWordsFromFirst(words);
    const int64_t stride = band.stride;
    const int64_t wt = band.topWeight, wb = band.bottomWeight;
    auto load = [&](const uint8_t *row, size_t k) {
        uint64_t w;
        if (k < full) {
            const uint8_t *at = row + (plan.firstWord_ + static_cast<int64_t>(k)) * 8;
            std::memcpy(&w, at, 8);
#if defined(__GNUC__)
            if ((k & 7) == 0) {
                __builtin_prefetch(at + 128);
            }
#endif
        } else {
            w = plan.load(row, plan.firstWord_ + static_cast<int64_t>(k));
        }
        return w;
    };
    for (size_t k = 0; k < words; ++k) {
        uint64_t planes[P] = {};
        const uint8_t *row = band.first;
        for (int r = 0; r < band.rows; ++r, row += stride) {
            uint64_t carry = load(row, k);
            for (int p = 0; p < P; ++p) {
                const uint64_t t = planes[p] & carry;
                planes[p] ^= carry;
                carry = t;
            }
        }
        uint64_t top = 0, bottom = 0;
        if constexpr (Cut) {
            top = load(band.top, k);
            bottom = load(band.bottom, k);
        }
        uint64_t any = top | bottom;
        for (int p = 0; p < P; ++p) {
            any |= planes[p];
        }
        if (any == 0) {
            continue;
        }
        const WordPlan &wp = plan.words_[k];
        for (uint32_t m = wp.masksBegin; m < wp.masksEnd; ++m) {
            const ColumnMask &cm = plan.masks_[m];
            int64_t count = 0;
            for (int p = 0; p < P; ++p) {
                count += int64_t{std::popcount(planes[p] & cm.mask)} << p;
            }
            count <<= kShift;
            if constexpr (Cut) {
                count += std::popcount(top & cm.mask) * wt + std::popcount(bottom & cm.mask) * wb;
            }
            acc[cm.column] += count << kShift;
        }
        for (uint32_t c = wp.cutsBegin; c < wp.cutsEnd; ++c) {
            const CutPixel &cut = plan.cuts_[c];
            int64_t count = 0;
            for (int p = 0; p < P; ++p) {
                count += static_cast<int64_t>((planes[p] >> cut.shift) & 1) << p;
            }
            count <<= kShift;
            if constexpr (Cut) {  // no branches: the bits are unpredictable
                count += static_cast<int64_t>((top >> cut.shift) & 1) * wt +
                         static_cast<int64_t>((bottom >> cut.shift) & 1) * wb;
            }
            const int64_t left = cut.leftWeight * count;
            acc[cut.column] += left;
            acc[cut.column + 1] += (count << kShift) - left;
        }
    }
}

// Built twice on x86-64, with and without the POPCNT instruction, and chosen
// when the program loads (std::popcount is otherwise a library call there).
#if defined(__x86_64__) && defined(__ELF__) && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("popcnt", "default")))
#endif
void addBand(const RowPlan &plan, const Band &band, bool cut, int64_t *acc) {
    const int planes =
        std::clamp(static_cast<int>(std::bit_width(static_cast<unsigned>(band.rows))), 1, 5);
    switch (planes * 2 + (cut ? 1 : 0)) {
        case 2:
            bandBody<1, false>(plan, band, acc);
            break;
        case 3:
            bandBody<1, true>(plan, band, acc);
            break;
        case 4:
            bandBody<2, false>(plan, band, acc);
            break;
        case 5:
            bandBody<2, true>(plan, band, acc);
            break;
        case 6:
            bandBody<3, false>(plan, band, acc);
            break;
        case 7:
            bandBody<3, true>(plan, band, acc);
            break;
        case 8:
            bandBody<4, false>(plan, band, acc);
            break;
        case 9:
            bandBody<4, true>(plan, band, acc);
            break;
        case 10:
            bandBody<5, false>(plan, band, acc);
            break;
        default:  // 11
            bandBody<5, true>(plan, band, acc);
            break;
    }
}

void RowPlan::add(Band band, int64_t *acc) const {
    // Five planes count 31 rows: a taller band is read in parts, the cut
    // rows with the first.
    constexpr int kMostRows = 31;
    const int rows = band.rows;
    for (int done = 0; done == 0 || done < rows; done += kMostRows) {
        Band part = band;
        part.first = band.first + static_cast<int64_t>(done) * band.stride;
        part.rows = std::min(kMostRows, rows - done);
        const bool cut = done == 0 && (band.topWeight != 0 || band.bottomWeight != 0);
        if (cut) {
            // A missing cut row is read as one of the others, at weight 0.
            const uint8_t *some = band.topWeight != 0 ? band.top : band.bottom;
            part.top = band.topWeight != 0 ? band.top : some;
            part.bottom = band.bottomWeight != 0 ? band.bottom : some;
        }
        addBand(*this, part, cut, acc);
    }
}

GreyImage reduceGrey(const Image &image, const Region &region, int32_t outWidth, int32_t outHeight,
                     int32_t maxThreads) {
    GreyImage out;
    out.width = outWidth;
    out.height = outHeight;
    out.pixels.resize(static_cast<size_t>(outWidth) * static_cast<size_t>(outHeight));
    const RowPlan plan(image, region, outWidth);
    const std::vector<Span> rows = spans(region.y, region.height, outHeight);
    std::vector<double> columnScale(static_cast<size_t>(outWidth));
    for (int32_t i = 0; i < outWidth; ++i) {
        columnScale[static_cast<size_t>(i)] = 1.0 / static_cast<double>(plan.area(i));
    }

    // Output rows [j0, j1), each from one band of source rows.
    auto render = [&](int32_t j0, int32_t j1) {
        std::vector<int64_t> acc(static_cast<size_t>(outWidth));
        for (int32_t j = j0; j < j1; ++j) {
            const Span &r = rows[static_cast<size_t>(j)];
            std::fill(acc.begin(), acc.end(), 0);
            Band band{};
            band.stride = image.stride;
            band.first = image.row(static_cast<int32_t>(r.wholeBegin));
            band.rows = static_cast<int>(r.wholeEnd - r.wholeBegin);
            if (r.firstWeight != 0) {
                band.top = image.row(static_cast<int32_t>(r.firstPixel));
                band.topWeight = r.firstWeight;
            }
            if (r.lastPixel >= 0) {
                band.bottom = image.row(static_cast<int32_t>(r.lastPixel));
                band.bottomWeight = r.lastWeight;
            }
            plan.add(band, acc.data());
            uint8_t *dst =
                out.pixels.data() + static_cast<size_t>(j) * static_cast<size_t>(outWidth);
            const double rowScale = 1.0 / static_cast<double>(r.area);
            for (int32_t i = 0; i < outWidth; ++i) {
                const double white = 1.0 - static_cast<double>(acc[static_cast<size_t>(i)]) *
                                               columnScale[static_cast<size_t>(i)] * rowScale;
                dst[i] = static_cast<uint8_t>(std::clamp(white, 0.0, 1.0) * 255.0 + 0.5);
            }
        }
    };
    // Large reductions (a whole drawing to a preview) share the output rows
    // out among threads; a tile-sized one stays on the caller's thread.
    const uint64_t work =
        static_cast<uint64_t>(region.width) * static_cast<uint64_t>(region.height);
    const unsigned threads = static_cast<unsigned>(std::min<uint64_t>(
        {std::max(1u, std::thread::hardware_concurrency()),
         maxThreads > 0 ? static_cast<uint64_t>(maxThreads) : kMaxRenderThreads,
         std::max<uint64_t>(1, work / kPixelsPerThread), static_cast<uint64_t>(outHeight)}));
    if (threads <= 1) {
        render(0, outHeight);
        return out;
    }
    std::vector<std::thread> pool;
    std::exception_ptr failure;
    std::mutex failureLock;
    for (unsigned t = 0; t < threads; ++t) {
        const auto j0 = static_cast<int32_t>(int64_t{outHeight} * t / threads);
        const auto j1 = static_cast<int32_t>(int64_t{outHeight} * (t + 1) / threads);
        auto run = [&, j0, j1] {
            try {
                render(j0, j1);
            } catch (...) {  // out of memory for a thread's buffers
                std::lock_guard<std::mutex> lock(failureLock);
                failure = std::current_exception();
            }
        };
        try {
            pool.emplace_back(run);
        } catch (const std::system_error &) {
            run();  // no thread to be had: this part on the caller's
        }
    }
    for (std::thread &t : pool) {
        t.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return out;
}

}  // namespace

GreyImage renderGrey(const Image &image, const Region &region, int32_t outWidth, int32_t outHeight,
                     int32_t threads) {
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
    // Reductions take the fast path while a box's black, in 1/2^32 of a
    // pixel, stays far within 64 bits.
    const double boxPixels = (static_cast<double>(region.width) / outWidth + 2) *
                             (static_cast<double>(region.height) / outHeight + 2);
    if (outWidth <= region.width && outHeight <= region.height && boxPixels < double(1 << 30)) {
        return reduceGrey(image, region, outWidth, outHeight, threads);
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

Region pageRegion(const Image &image) {
    if (image.perspective >= 1 && image.perspective <= 8 && transposes(image.perspective)) {
        return {0, 0, image.height, image.width};
    }
    return {0, 0, image.width, image.height};
}

GreyImage renderGreyUpright(const Image &image, const Region &uprightRegion, int32_t outWidth,
                            int32_t outHeight, int32_t threads) {
    if (image.perspective == 1) {
        return renderGrey(image, uprightRegion, outWidth, outHeight, threads);
    }
    if (image.perspective < 1 || image.perspective > 8) {
        throw Error(ErrorCode::kArgument,
                    "perspective " + std::to_string(image.perspective) + " is not 1 to 8");
    }
    // Stored pixel (x, y) lies at page (ax + ux x + vx y, ay + uy x + vy y);
    // the steps form an orthogonal matrix, so its transpose maps back.
    const PageSteps st = pageStepsFromAngles(anglesOfPerspective(image.perspective));
    const int64_t w = image.width, h = image.height;
    const int64_t ax = (st.ux < 0 ? w - 1 : 0) + (st.vx < 0 ? h - 1 : 0);
    const int64_t ay = (st.uy < 0 ? w - 1 : 0) + (st.vy < 0 ? h - 1 : 0);
    const int64_t pageWidth = st.ux != 0 ? w : h, pageHeight = st.ux != 0 ? h : w;
    const Region &r = uprightRegion;
    if (r.width < 1 || r.height < 1 || r.x < 0 || r.y < 0 || r.x > pageWidth - r.width ||
        r.y > pageHeight - r.height) {
        throw Error(ErrorCode::kArgument, "the region lies outside the image");
    }
    auto storedX = [&](int64_t px, int64_t py) { return st.ux * (px - ax) + st.uy * (py - ay); };
    auto storedY = [&](int64_t px, int64_t py) { return st.vx * (px - ax) + st.vy * (py - ay); };
    const int64_t x0 = storedX(r.x, r.y), x1 = storedX(r.x + r.width - 1, r.y + r.height - 1);
    const int64_t y0 = storedY(r.x, r.y), y1 = storedY(r.x + r.width - 1, r.y + r.height - 1);
    const Region stored{std::min(x0, x1), std::min(y0, y1), std::llabs(x1 - x0) + 1,
                        std::llabs(y1 - y0) + 1};
    // The stored rows run along the page's x axis or down its y axis.
    const int32_t sw = st.ux != 0 ? outWidth : outHeight;
    const int32_t sh = st.ux != 0 ? outHeight : outWidth;
    const GreyImage g = renderGrey(image, stored, sw, sh, threads);
    GreyImage out;
    out.width = outWidth;
    out.height = outHeight;
    out.pixels.resize(g.pixels.size());
    const int64_t bi = (st.ux < 0 ? sw - 1 : 0) + (st.vx < 0 ? sh - 1 : 0);
    const int64_t bj = (st.uy < 0 ? sw - 1 : 0) + (st.vy < 0 ? sh - 1 : 0);
    for (int64_t j = 0; j < sh; ++j) {
        for (int64_t i = 0; i < sw; ++i) {
            const int64_t pi = bi + st.ux * i + st.vx * j;
            const int64_t pj = bj + st.uy * i + st.vy * j;
            out.pixels[static_cast<size_t>(pj * outWidth + pi)] =
                g.pixels[static_cast<size_t>(j * sw + i)];
        }
    }
    return out;
}

}  // namespace calsg4
