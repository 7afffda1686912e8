// decode.cpp - the Group 4 decoder: changing-element lists, table-driven
// mode and run decoding, rows assembled in 64-bit words (span filling, or
// for dense rows one pass that writes each word once).
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hostlibs/t6/bitio.h"
#include "hostlibs/t6/codes.h"
#include "hostlibs/t6/t6.h"

namespace t6 {
namespace {

namespace c = codes;

// A row being assembled is kept as 64-bit words in the row's own byte
// order: word i holds bytes 8i..8i+7, so that storing it is a plain copy.
// Masks are built with pixel 0 in bit 63 and byte-swapped into place.
inline uint64_t rowOrder(uint64_t m) {
    return __builtin_bswap64(m);
}

// Sets pixels [x0, x1) (x0 < x1) of a row of words.
inline void setSpan(uint64_t *w, uint32_t x0, uint32_t x1) {
    const uint32_t i0 = x0 >> 6;
    const uint32_t i1 = (x1 - 1) >> 6;
    const uint64_t m0 = ~uint64_t(0) >> (x0 & 63);
    const uint64_t m1 = ~uint64_t(0) << (63 - ((x1 - 1) & 63));
    if (i0 == i1) {
        w[i0] |= rowOrder(m0 & m1);
        return;
    }
    w[i0] |= rowOrder(m0);
    for (uint32_t i = i0 + 1; i < i1; ++i)
        w[i] = ~uint64_t(0);
    w[i1] |= rowOrder(m1);
}

// Writes a row of `nwords` words from its changing elements e[0..n), which
// never decrease: pixel p is black when an odd number of them are <= p.
// The caller leaves out the elements from keepWidth on (cutting the list
// beforehand instead of testing each element saves 2-5% on the halftone);
// the pixels from keepWidth on are written white. The elements never
// decrease (each code puts its elements at or right of the line's last
// one), so those from keepWidth on are the last ones, and once they are
// cut every word index is below nwords. The word being built stays in a
// register: each element flips its pixels to the word's end, and the words
// it passes are filled with the colour in force, so every word is written
// once, whatever the density of the row.
inline void fillRow(uint64_t *w, size_t nwords, const int32_t *e, size_t n, int32_t keepWidth) {
    uint64_t word = 0;  // pixel 0 of the word in bit 63
    uint64_t fill = 0;  // the colour after the last element: 0 or all ones
    size_t at = 0;      // the index of `word`
    for (size_t k = 0; k < n; ++k) {
        const int32_t x = e[k];
        const size_t i = uint32_t(x) >> 6;
        if (i != at) {
            w[at] = rowOrder(word);
            for (size_t between = at + 1; between < i; ++between)
                w[between] = fill;
            at = i;
            word = fill;
        }
        word ^= ~uint64_t(0) >> (x & 63);
        fill = ~fill;
    }
    w[at] = rowOrder(word);
    for (size_t after = at + 1; after < nwords; ++after)
        w[after] = fill;
    if (const uint32_t tail = uint32_t(keepWidth) & 63; tail != 0)
        w[nwords - 1] &= rowOrder(~uint64_t(0) << (64 - tail));
}

// A bitmap this large does not stay in the caches while it is written: its
// rows are stored past them (non-temporal stores), which saves reading
// every line of it into the cache before writing it.
constexpr size_t kStreamBytes = size_t(8) << 20;

// Stores one row of `bytes` bytes from the words. With `stream`, the
// 64-byte lines that lie wholly inside the row go past the caches; the
// partial lines at its ends, shared with the rows beside it, are stored
// as usual. The caller fences once after the last row.
inline void storeRow(uint8_t *dst, const uint64_t *words, size_t bytes, bool stream) {
#if defined(__SSE2__)
    if (stream) {
        const auto *src = reinterpret_cast<const uint8_t *>(words);
        const size_t head = std::min(bytes, size_t(-reinterpret_cast<uintptr_t>(dst) & 63));
        const size_t body = (bytes - head) & ~size_t(63);
        std::memcpy(dst, src, head);
        for (size_t i = head; i < head + body; i += 16)
            _mm_stream_si128(reinterpret_cast<__m128i *>(dst + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
        std::memcpy(dst + head + body, src + head + body, bytes - head - body);
        return;
    }
#endif
    (void)stream;
    std::memcpy(dst, words, bytes);
}

// Reads one run: make-up codes and a terminating code. Returns the run, -1
// for bits that start no code word, -2 for a run longer than `limit`.
template <class Reader>
inline int64_t readRun(Reader &br, const uint16_t *table, int tableBits, int64_t limit) {
    uint32_t e = table[br.peek(tableBits)];
    if (e < (64 << 4)) {  // a terminating code alone: the common case
        br.skip(int(e & 15));
        return e >> 4;
    }
    uint32_t len = e & 15;
    uint32_t v = e >> 4;
    int64_t run = 0;
    for (;;) {
        if (len == 0)
            return -1;
        br.skip(int(len));
        run += v;
        if (v < 64)
            return run;
        if (run > limit)
            return -2;
        br.refill();
        e = table[br.peek(tableBits)];
        len = e & 15;
        v = e >> 4;
    }
}

// Elements at `width` after each line's own, so that every search of the
// line stops there: b1 is at most one past a line's last element, and a
// search looks up to 4 beyond b1.
constexpr int kSentinels = 6;

// Why a line stopped.
struct LineEnd {
    Status status;  // kOk: the line is complete
    int window;     // bits a failing code looked at beyond those consumed
    bool strict;    // its elements below `width` strictly increase
};

// Elements copied at once from the reference line by a run of V0 codes:
// a copy may read and write this many beyond the run. 16, not 8: a fifth
// of the drawing's runs are 8 to 15 codes long, and a second block for
// them was a mispredicted branch (drawing 3-4% faster).
constexpr size_t kCopyBlock = 16;

// Decodes one coding line into its changing elements cur[0..n) against the
// reference line ref (its elements followed by sentinels at `width`; the
// first refReal of them below `width`, strictly increasing when
// refStrict). At most capElems elements are accepted before the line
// counts as bad.
//
// Invariant between codes: ref[j] is b1, the first element of ref right of
// a0 whose colour is not a0's (elements at even indices start black runs,
// so j's parity is a0's colour), and ref[j - 2] <= a0.
template <class Reader>
LineEnd decodeLine(Reader &io, const int32_t *ref, size_t refReal, bool refStrict, int32_t *cur,
                   int32_t width, size_t capElems, size_t &n) {
    Reader br = io;  // a local copy, kept in registers
    int32_t *out = cur;
    int32_t *const limit = cur + capElems;
    int32_t a0 = -1;     // the imaginary white element before the line
    uint32_t color = 0;  // colour of a0: 0 white, 1 black
    size_t j = 0;
    LineEnd end{Status::kOk, 0, true};
    for (;;) {
        if (out > limit) {  // more changing elements than the line can hold
            end.status = Status::kBadCode;
            break;
        }
        br.ensure(c::kModeBits + c::kWhiteBits + c::kBlackBits + 1);  // a whole horizontal code
        if ((br.window() >> 62) == 3) {
            // Two or more V0 codes (1 bits): each copies b1 and moves to the
            // next element of ref, of the other parity.
            // At most 56, and never past the line's room (out <= limit here).
            const int t = std::min({std::countl_one(br.window()), br.count(),
                                    int(std::min<ptrdiff_t>(limit - out + 1, 56))});
            int k = 0;
            if (refStrict) {
                // Each V0 copies b1, and the next b1 is the element after
                // it: the run copies elements up to the first at `width`,
                // in blocks (the lines have room for a block beyond).
                const size_t avail = j < refReal ? refReal - j + 1 : 1;
                k = int(std::min<size_t>(size_t(t), avail));
                for (int done = 0; done < k; done += int(kCopyBlock))
                    std::memcpy(out + done, ref + j + size_t(done), kCopyBlock * sizeof(int32_t));
                out += k;
                j += size_t(k);
                a0 = out[-1];
            } else {
                while (k < t) {
                    const int32_t a1 = ref[j];
                    *out++ = a1;
                    a0 = a1;
                    ++k;
                    if (a0 >= width)
                        break;
                    ++j;
                    while (ref[j] <= a0)
                        j += 2;
                }
            }
            br.skip(k);
            color ^= uint32_t(k) & 1;
            if (a0 >= width)
                break;
            continue;
        }
        const uint32_t e = c::kModeDecode[br.peek(c::kModeBits)];
        const uint32_t mode = e >> 3;
        if (mode <= c::kVR3) {
            br.skip(int(e & 7));
            // In 64 bits: b1 may be `width` itself, up to INT32_MAX.
            const int64_t a1 = int64_t(ref[j]) + int64_t(mode) - int64_t(c::kV0);
            if (a1 <= a0 || a1 > width) {
                end.status = Status::kBadCode;
                break;
            }
            *out++ = int32_t(a1);
            a0 = int32_t(a1);
            color ^= 1;
            if (a0 >= width)
                break;
            // The new b1 has the other parity: j - 1 if a1 moved left of
            // it, else j + 1 onwards (without a branch: which one is
            // unpredictable).
            const size_t before = j - (j > 0);
            const int32_t left = ref[before];  // both candidates loaded at once
            const int32_t right = ref[j + 1];
            const bool back = (mode < c::kV0) & (j > 0) & (left > a0);
            j = back ? before : j + 1;
            if ((back ? left : right) <= a0) {  // rare: a short run on the line above
                do
                    j += 2;
                while (ref[j] <= a0);
            }
        } else if (mode == c::kHorizontal) {
            const int32_t start = a0 < 0 ? 0 : a0;
            int64_t r1, r2;
            // Both runs at once when they are short; the pair's bits follow
            // the mode code in the window.
            const uint32_t pair =
                c::kPairDecode[color]
                              [uint32_t(br.window() << c::kHorizontalBits >> (64 - c::kPairBits))];
            if ((pair & 15) != 0) {
                br.skip(c::kHorizontalBits + int(pair & 15));
                r1 = pair >> 10;
                r2 = (pair >> 4) & 63;
                if (r1 > width - start || r2 > width - start - r1) {
                    end.status = Status::kBadCode;
                    break;
                }
            } else {
                br.skip(c::kHorizontalBits);
                const uint16_t *first = color ? c::kBlackDecode.data() : c::kWhiteDecode.data();
                const uint16_t *second = color ? c::kWhiteDecode.data() : c::kBlackDecode.data();
                const int firstBits = color ? c::kBlackBits : c::kWhiteBits;
                const int secondBits = color ? c::kWhiteBits : c::kBlackBits;
                r1 = readRun(br, first, firstBits, width - start);
                if (r1 < 0 || r1 > width - start) {
                    end.status = Status::kBadCode;
                    end.window = r1 == -1 ? firstBits : 0;
                    break;
                }
                r2 = readRun(br, second, secondBits, width - start - r1);
                if (r2 < 0 || r2 > width - start - r1) {
                    end.status = Status::kBadCode;
                    end.window = r2 == -1 ? secondBits : 0;
                    break;
                }
            }
            const int32_t a1 = start + int32_t(r1);
            // Empty runs repeat an element (or a0, which may not be one).
            if ((r1 == 0 && out != cur) || (r2 == 0 && a1 < width))
                end.strict = false;
            out[0] = a1;
            out[1] = a1 + int32_t(r2);
            out += 2;
            a0 = a1 + int32_t(r2);
            if (a0 >= width)
                break;
            // The new b1 is b1 or one of the next two of its parity as a
            // rule (how many of them the runs passed cannot be guessed):
            // counted without a branch, searched on beyond them.
            const size_t passed =
                size_t(ref[j] <= a0) + size_t(ref[j + 2] <= a0) + size_t(ref[j + 4] <= a0);
            j += 2 * passed;
            if (passed == 3)
                while (ref[j] <= a0)
                    j += 2;
        } else if (mode == c::kPass) {
            if (refStrict && ref[j + 1] < width) {
                // On a strictly increasing line a pass moves a0 to b2 and b1
                // to the element after b2, with no search: up to three passes
                // in a row are taken at once, their count read from the
                // window without a branch (a pass follows a pass for 44% of
                // noise's passes, at random). A pass whose b2 is at `width`
                // ends the line and no pass after it is taken. Bounds: b2 is
                // below `width` here, so it is a real element and j + 2 <=
                // refReal; ref[j + 3] is real or a sentinel, and a third
                // pass is taken only when it is below `width` too, so its b2
                // is at most refReal + 1. Where a0 stays below `width`, the
                // new b1 is at most refReal, as after any code.
                const uint32_t bits = br.peek(3 * c::kPassBits);
                const uint32_t second = uint32_t((bits >> 4 & 15) == c::kPassCode);
                const uint32_t third =
                    second & uint32_t((bits & 15) == c::kPassCode) & uint32_t(ref[j + 3] < width);
                const size_t passes = 1 + second + third;
                br.skip(c::kPassBits * int(passes));
                a0 = ref[j + 2 * passes - 1];
                j += 2 * passes;
                if (a0 >= width)
                    break;
                continue;
            }
            br.skip(c::kPassBits);
            a0 = ref[j + 1];  // b2, beyond b1 and so beyond a0
            if (a0 >= width)
                break;
            j += 2;
            while (ref[j] <= a0)
                j += 2;
        } else if (mode == c::kExtension) {
            end.window = c::kModeBits + 3;
            end.status = (br.peek(end.window) & 7) == c::kUncompressedExtension
                             ? Status::kUncompressed
                             : Status::kBadCode;
            break;
        } else {
            // Seven zero bits: only EOFB may start so, and only at the start
            // of a line, where it ends the data early.
            end.window = c::kEofbBits;
            end.status = (out == cur && a0 < 0 && br.peek(c::kEofbBits) == c::kEofb)
                             ? Status::kTruncated
                             : Status::kBadCode;
            break;
        }
    }
    n = size_t(out - cur);
    io = br;
    return end;
}

// Decodes `height` rows from the stream of `size` bytes that `br` reads,
// with the decoder's working lines and row.
template <class Reader>
DecodeResult decodeRows(Reader &br, uint64_t size, std::vector<int32_t> &lines_,
                        std::vector<uint64_t> &words_, uint8_t *pixels, ptrdiff_t stride,
                        int32_t width, int32_t height, int32_t keepWidth, int32_t keepHeight,
                        Unreached unreached) {
    DecodeResult res;
    if (width < 1 || height < 1) {
        res.status = Status::kBadSize;
        return res;
    }
    keepWidth = std::clamp(keepWidth, 0, width);
    keepHeight = std::clamp(keepHeight, 0, height);
    if (pixels == nullptr)
        keepWidth = keepHeight = 0;
    const size_t keepBytes = (size_t(keepWidth) + 7) / 8;
    auto rowAt = [pixels, stride](int32_t y) { return pixels + ptrdiff_t(y) * stride; };

    // A coding line holds at most width + 2 changing elements (all distinct
    // positions in [0, width], one repeated by a horizontal run of 0 at the
    // end), and each costs at least one bit of the stream.
    const uint64_t totalBits = uint64_t(size) * 8;
    const uint64_t capElems = std::min<uint64_t>(uint64_t(width), totalBits) + 2;
    // Room for capElems, the 2 more a code may add past them, the sentinels.
    // (In a 32-bit address space the two lines of the widest rows do not fit:
    // that is a failed allocation, not a size to wrap around.)
    if (2 * (capElems + 8 + kCopyBlock) > lines_.max_size())
        throw std::bad_alloc();
    const size_t lineLen = size_t(capElems) + 8 + kCopyBlock;
    if (lines_.size() < 2 * lineLen)
        lines_.resize(2 * lineLen);
    int32_t *ref = lines_.data();
    int32_t *cur = ref + lineLen;
    const size_t nwords = (size_t(keepWidth) + 63) / 64;
    if (words_.size() < nwords + 1)
        words_.resize(nwords + 1);
    uint64_t *words = words_.data();
    std::memset(words, 0, nwords * 8);  // the white line above the first
    const bool stream = uint64_t(keepBytes) * uint64_t(keepHeight) >= kStreamBytes;

    // The line above the first is white: no changing element before the
    // sentinels, which stand at `width` so that every search stops there.
    for (int k = 0; k < kSentinels; ++k)
        ref[k] = width;
    size_t refReal = 0;     // changing elements of the reference line before `width`
    bool refStrict = true;  // and they strictly increase

    Status status = Status::kOk;
    int window = 0;  // bits a failing code looked at beyond those consumed
    int32_t y = 0;
    for (; y < height; ++y) {
        br.refill();
        // A line coded V0 once per changing element of the line above and
        // once more for its end is the same as that line (when no element
        // of that line repeats the one before).
        if (refStrict && refReal < 56) {
            const int k = int(refReal) + 1;
            const int ones = std::min({std::countl_one(br.window()), br.count(), 56});
            if (ones >= k) {
                // As many such lines as the 1 bits in hand code (one bits
                // never come from beyond the end).
                const int32_t lines = std::min<int32_t>(ones / k, height - y);
                br.skip(lines * k);
                for (int32_t r = y; r < y + lines && r < keepHeight && keepBytes != 0; ++r)
                    storeRow(rowAt(r), words, keepBytes, stream);  // words hold that line
                y += lines - 1;
                continue;
            }
        }

        size_t n = 0;
        const LineEnd end =
            decodeLine(br, ref, refReal, refStrict, cur, width, size_t(capElems), n);
        if (end.status != Status::kOk) {
            status = end.status;
            window = end.window;
            goto fail;
        }
        if (br.consumed() > totalBits) {  // the line ended on bits past the end
            status = Status::kTruncated;
            goto fail;
        }
        for (int k = 0; k < kSentinels; ++k)
            cur[n + size_t(k)] = width;
        if (y < keepHeight && keepBytes != 0) {
            if (n > 8 * nwords) {  // dense (halftones): no span touches its word twice
                // The elements from keepWidth on are the last ones: one or
                // two at `width` when the whole width is kept.
                size_t kept = n;
                while (kept > 0 && cur[kept - 1] >= keepWidth)
                    --kept;
                fillRow(words, nwords, cur, kept, keepWidth);
            } else if (end.strict && keepWidth == width) {
                // The whole width kept, the elements below it strictly
                // increasing: every run that starts before `width` is a
                // span to set, and ends after its start, at `width` at the
                // most (no code puts an element beyond it, and the
                // sentinels stand there), so no run needs clipping or a test
                // for being empty (the cost of those tests was a fifth of
                // the span filling). That the flag is right matters here
                // for safety, not only for the pixels: an empty span would
                // index far past the row. It is: every code puts its
                // elements right of the line's last one (a1 > a0), a V0 run
                // copies those of a line whose own flag is right, and the
                // one exception, a horizontal run of 0, clears it.
                size_t real = n;  // the elements below `width`
                while (real > 0 && cur[real - 1] >= width)
                    --real;
                std::memset(words, 0, nwords * 8);
                for (size_t k = 0; k < real; k += 2)
                    setSpan(words, uint32_t(cur[k]), uint32_t(cur[k + 1]));
            } else {
                std::memset(words, 0, nwords * 8);
                for (size_t k = 0; k < n; k += 2) {
                    const int32_t x0 = cur[k];
                    if (x0 >= keepWidth)
                        break;
                    const int32_t x1 = std::min(cur[k + 1], keepWidth);
                    if (x1 > x0)
                        setSpan(words, uint32_t(x0), uint32_t(x1));
                }
            }
            storeRow(rowAt(y), words, keepBytes, stream);
        }
        refReal = n;
        refStrict = end.strict;
        while (refReal > 0 && cur[refReal - 1] >= width)
            --refReal;
        std::swap(ref, cur);
    }

#if defined(__SSE2__)
    if (stream)
        _mm_sfence();  // the streamed rows are visible before the caller goes on
#endif
    // Done: take EOFB too when it follows.
    br.refill();
    if (br.peek(c::kEofbBits) == c::kEofb && br.consumed() + c::kEofbBits <= totalBits)
        br.skip(c::kEofbBits);
    res.rowsDecoded = height;
    res.bytesUsed = size_t((br.consumed() + 7) / 8);
    return res;

fail:
#if defined(__SSE2__)
    if (stream)
        _mm_sfence();
#endif
    // A code that reaches past the end might have been whole in a longer
    // stream: the data were cut short.
    if (br.consumed() + uint64_t(window) > totalBits)
        status = Status::kTruncated;
    res.status = status;
    res.rowsDecoded = y;
    res.bytesUsed = size_t(std::min<uint64_t>((br.consumed() + 7) / 8, size));
    if (unreached == Unreached::kWhiten && keepBytes != 0)
        for (int32_t r = y; r < keepHeight; ++r)
            std::memset(rowAt(r), 0, keepBytes);
    return res;
}

// A stream's window: read in pieces this large.
constexpr size_t kStreamWindow = size_t{64} << 10;

}  // namespace

DecodeResult Decoder::decodeClipped(const uint8_t *data, size_t size, uint8_t *pixels,
                                    ptrdiff_t stride, int32_t width, int32_t height,
                                    int32_t keepWidth, int32_t keepHeight, Unreached unreached) {
    if (data == nullptr)
        size = 0;
    bits::Reader br(data, size);
    return decodeRows(br, size, lines_, words_, pixels, stride, width, height, keepWidth,
                      keepHeight, unreached);
}

DecodeResult Decoder::decodeStream(ByteSource &source, uint64_t size, uint8_t *pixels,
                                   ptrdiff_t stride, int32_t width, int32_t height,
                                   int32_t keepWidth, int32_t keepHeight, Unreached unreached) {
    if (stream_.size() < kStreamWindow)
        stream_.resize(kStreamWindow);
    bits::StreamReader br(source, stream_.data(), stream_.size());
    return decodeRows(br, size, lines_, words_, pixels, stride, width, height, keepWidth,
                      keepHeight, unreached);
}

DecodeResult decodeClipped(const uint8_t *data, size_t size, uint8_t *pixels, ptrdiff_t stride,
                           int32_t width, int32_t height, int32_t keepWidth, int32_t keepHeight) {
    Decoder d;
    return d.decodeClipped(data, size, pixels, stride, width, height, keepWidth, keepHeight);
}

DecodeResult decode(const uint8_t *data, size_t size, uint8_t *pixels, ptrdiff_t stride,
                    int32_t width, int32_t height) {
    Decoder d;
    return d.decodeClipped(data, size, pixels, stride, width, height, width, height);
}

}  // namespace t6
