// encode.cpp - the Group 4 encoder: changing elements found a 64-bit word
// at a time, then the pass, vertical and horizontal modes chosen as the
// two-dimensional coding scheme prescribes.
#include <algorithm>
#include <bit>
#include <cstring>

#include "hostlibs/t6/bitio.h"
#include "hostlibs/t6/codes.h"
#include "hostlibs/t6/t6.h"

namespace t6 {
namespace {

using bits::Writer;
namespace c = codes;

// Lists the changing elements of a row whose first validWidth pixels come
// from `row` and whose other pixels (up to width) are white: the positions
// x < width where pixel x differs from pixel x - 1, pixel -1 being white.
// `out` grows as needed (a row has at most validWidth + 1 of them) and
// keeps room for 4 sentinels after them.
size_t scanRow(const uint8_t *row, int32_t validWidth, int32_t width, std::vector<int32_t> &list) {
    size_t n = 0;
    int32_t *out = list.data();
    const size_t bytes = (size_t(validWidth) + 7) / 8;
    uint64_t carry = 0;  // the pixel before the word, in bit 63
    for (size_t byte = 0; byte < bytes; byte += 8) {
        if (byte % 128 == 0 && n + 1024 + 1 + 4 > list.size()) {
            // Room for the next 16 words' changes, the end and the sentinels.
            list.resize(std::max(list.size() * 2, n + 1024 + 1 + 4));
            out = list.data();
        }
        uint64_t w;
        if (byte + 8 <= bytes) {
            w = bits::loadBe64(row + byte);
        } else {
            uint8_t tail[8] = {};
            std::memcpy(tail, row + byte, bytes - byte);
            w = bits::loadBe64(tail);
        }
        const int64_t here = int64_t(validWidth) - int64_t(byte) * 8;
        if (here < 64)
            w &= ~uint64_t(0) << (64 - here);  // white past validWidth
        uint64_t t = w ^ (w >> 1 | carry);
        carry = w << 63;
        // The changes of the word, lowest bit (last pixel) first, each put
        // in its place from the end: clearing the lowest bit is one short
        // step, so the iterations overlap.
        if (t == 0)
            continue;
        const int32_t last = int32_t(byte * 8) + 63;
        const size_t count = size_t(std::popcount(t));
        for (size_t k = n + count; t != 0; t &= t - 1)
            out[--k] = last - std::countr_zero(t);
        n += count;
    }
    // A black run reaching a word boundary at validWidth ends there.
    if (carry != 0 && validWidth % 64 == 0)
        out[n++] = validWidth;
    // The element at `width` (the end of a black last pixel) is no change.
    if (n > 0 && out[n - 1] >= width)
        --n;
    return n;
}

inline void putRun(Writer &bw, const c::RunCode *table, int32_t run) {
    for (; run >= c::kMaxMakeUp; run -= c::kMaxMakeUp) {
        const c::RunCode &m = table[63 + c::kMaxMakeUp / 64];
        bw.put(m.bits, m.length);
    }
    if (run >= 64) {
        const c::RunCode &m = table[63 + run / 64];
        bw.put(m.bits, m.length);
        run &= 63;
    }
    bw.put(table[run].bits, table[run].length);
}

// Codes one line from its changing elements and those of the line above,
// each list followed by sentinels at `width`.
void codeLine(Writer &bw, const int32_t *ref, const int32_t *cur, int32_t width) {
    int32_t a0 = -1;
    uint32_t color = 0;
    size_t i = 0;  // cur[i] is a1
    size_t j = 0;  // search start for b1
    for (;;) {
        const int32_t a1 = cur[i];
        j -= (j > 0);
        j += (j ^ color) & 1;
        while (ref[j] <= a0)
            j += 2;
        const int32_t b1 = ref[j];
        const int32_t b2 = ref[j + 1];
        if (b2 < a1) {
            bw.put(c::kPassCode, c::kPassBits);
            a0 = b2;
        } else if (const int32_t d = a1 - b1; d >= -3 && d <= 3) {
            const c::RunCode &v = c::kVerticalEncode[size_t(d + 3)];
            bw.put(v.bits, v.length);
            a0 = a1;
            color ^= 1;
            ++i;
        } else {
            const int32_t a2 = cur[i + 1];
            const int32_t r1 = a1 - (a0 < 0 ? 0 : a0);
            const int32_t r2 = a2 - a1;
            const c::RunCode *first = color ? c::kBlackEncode.data() : c::kWhiteEncode.data();
            const c::RunCode *second = color ? c::kWhiteEncode.data() : c::kBlackEncode.data();
            if (r1 < 64 && r2 < 64) {  // 3 + 13 + 13 bits at most: one put
                const c::RunCode &t1 = first[r1];
                const c::RunCode &t2 = second[r2];
                bw.put((c::kHorizontalCode << t1.length | t1.bits) << t2.length | t2.bits,
                       c::kHorizontalBits + t1.length + t2.length);
            } else {
                bw.put(c::kHorizontalCode, c::kHorizontalBits);
                putRun(bw, first, r1);
                putRun(bw, second, r2);
            }
            a0 = a2;
            i += 2;
        }
        if (a0 >= width)
            break;
    }
}

}  // namespace

// Coded bytes an encodeStream hands on at once (at least: it hands them on
// between rows).
constexpr size_t kStreamBlock = size_t{64} << 10;

void Encoder::encodePadded(const uint8_t *pixels, ptrdiff_t stride, int32_t validWidth,
                           int32_t validHeight, int32_t width, int32_t height,
                           std::vector<uint8_t> &out) {
    encodeRows(pixels, stride, validWidth, validHeight, width, height, out, nullptr);
}

bool Encoder::encodeStream(const uint8_t *pixels, ptrdiff_t stride, int32_t width, int32_t height,
                           const std::function<bool(const uint8_t *, size_t)> &take) {
    std::vector<uint8_t> block;
    return encodeRows(pixels, stride, width, height, width, height, block, &take) &&
           (block.empty() || take(block.data(), block.size()));
}

bool Encoder::encodeRows(const uint8_t *pixels, ptrdiff_t stride, int32_t validWidth,
                         int32_t validHeight, int32_t width, int32_t height,
                         std::vector<uint8_t> &out,
                         const std::function<bool(const uint8_t *, size_t)> *take) {
    if (width < 1 || height < 1)
        return true;
    validWidth = std::clamp(validWidth, 0, width);
    validHeight = std::clamp(validHeight, 0, height);
    if (pixels == nullptr || validWidth == 0)
        validWidth = validHeight = 0;
    const size_t bytes = (size_t(validWidth) + 7) / 8;
    const uint8_t lastMask = uint8_t(0xFF << ((8 - validWidth % 8) % 8));

    // The lists grow with the rows' changes; 4 sentinels follow each.
    std::vector<int32_t> *refList = &ref_;
    std::vector<int32_t> *curList = &cur_;
    for (std::vector<int32_t> *l : {refList, curList})
        if (l->size() < 2048)
            l->resize(2048);
    for (int k = 0; k < 4; ++k)
        (*refList)[size_t(k)] = width;  // the white line above the first
    size_t refReal = 0;

    Writer bw(out);
    const uint8_t *prev = nullptr;  // the line above, when it came from the bitmap
    for (int32_t y = 0; y < height; ++y) {
        if (take != nullptr && bw.pending() >= kStreamBlock && !bw.drain(*take))
            return false;
        const uint8_t *row = y < validHeight ? pixels + ptrdiff_t(y) * stride : nullptr;
        // The same line as the one above: V0 for each changing element and
        // for the end.
        const bool same = row == nullptr
                              ? refReal == 0
                              : prev != nullptr && std::memcmp(row, prev, bytes - 1) == 0 &&
                                    ((row[bytes - 1] ^ prev[bytes - 1]) & lastMask) == 0;
        prev = row;
        if (same) {
            bw.putOnes(int64_t(refReal) + 1);
            continue;
        }
        const size_t n = row == nullptr ? 0 : scanRow(row, validWidth, width, *curList);
        int32_t *cur = curList->data();
        for (int k = 0; k < 4; ++k)
            cur[n + size_t(k)] = width;
        codeLine(bw, refList->data(), cur, width);
        std::swap(refList, curList);
        refReal = n;
    }
    bw.put(c::kEofb, c::kEofbBits);
    bw.finish();
    return true;
}

void encodePadded(const uint8_t *pixels, ptrdiff_t stride, int32_t validWidth, int32_t validHeight,
                  int32_t width, int32_t height, std::vector<uint8_t> &out) {
    Encoder e;
    e.encodePadded(pixels, stride, validWidth, validHeight, width, height, out);
}

void encode(const uint8_t *pixels, ptrdiff_t stride, int32_t width, int32_t height,
            std::vector<uint8_t> &out) {
    Encoder e;
    e.encodePadded(pixels, stride, width, height, width, height, out);
}

}  // namespace t6
