// Hostile and unusual Group 4 streams: each malformation gives its status,
// cut streams report the rows decoded before the cut, and no stream makes
// the decoder write outside the bitmap's rows.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bench/t6/imagegen.h"
#include "hostlibs/t6/t6.h"

namespace {

using t6::Status;

// A bit string built from code words written as '0'/'1' text.
struct Bits {
    std::vector<uint8_t> bytes;
    size_t count = 0;

    Bits &operator()(const char *code) {
        for (const char *p = code; *p != '\0'; ++p) {
            if (*p == ' ')
                continue;
            if (count % 8 == 0)
                bytes.push_back(0);
            if (*p == '1')
                bytes.back() |= uint8_t(0x80 >> (count % 8));
            ++count;
        }
        return *this;
    }
    Bits &repeat(int n, const char *code) {
        for (int i = 0; i < n; ++i)
            (*this)(code);
        return *this;
    }
    Bits &raw(std::initializer_list<uint8_t> tail) {  // whole bytes after padding
        bytes.insert(bytes.end(), tail);
        count = bytes.size() * 8;
        return *this;
    }
};

// One line of width 16: white 5, black 6, white to the end.
//   001     horizontal
//   1100    white 5
//   0010    black 6
//   1       V0: a1 = b1 = 16, the end of the line
// 12 bits; the same whatever the line above.
constexpr const char *kLine16 = "001 1100 0010 1";
constexpr int kLine16Bits = 12;
constexpr const char *kEofb = "000000000001 000000000001";

struct Malformed {
    const char *name;
    int32_t width, height;
    Bits stream;
    Status status;
    int32_t rowsDecoded;
};

std::vector<Malformed> malformedCases() {
    std::vector<Malformed> v;
    v.push_back({"WhiteRunPastRowEnd", 8, 1,
                 Bits()("001")   // horizontal
                 ("00111")       // white 10: past the row of 8
                 ("0000110111")  // black 0
                     .raw({0xFF, 0xFF}),
                 Status::kBadCode, 0});
    v.push_back({"SecondRunOnePastRowEnd", 8, 1,
                 Bits()("001")  // horizontal
                 ("1100")       // white 5
                 ("011")        // black 4: ends at 9, one past the row of 8
                     .raw({0xFF, 0xFF}),
                 Status::kBadCode, 0});
    v.push_back({"SecondRunToRowEnd", 8, 1,
                 Bits()("001")  // horizontal
                 ("1100")       // white 5
                 ("10")         // black 3: ends exactly at the row's end
                 (kEofb),
                 Status::kOk, 1});
    v.push_back({"MakeUpPastRowEnd", 8, 1,
                 Bits()("001")                    // horizontal
                     .repeat(40, "000000011111")  // white make-up 2560, again and again
                     .raw({0xFF, 0xFF}),
                 Status::kBadCode, 0});
    v.push_back({"VerticalPastRowEnd", 8, 1,
                 Bits()("011")  // VR1 with b1 = 8 (white line above): a1 = 9
                     .raw({0xFF, 0xFF}),
                 Status::kBadCode, 0});
    v.push_back({"VerticalBeforeRowStart", 8, 2,
                 Bits()("001 00110101 000101")  // row 0: horizontal, white 0, black 8
                 ("010")                        // row 1: VL1 with b1 = 0: a1 = -1
                     .raw({0xFF, 0xFF}),
                 Status::kBadCode, 1});
    v.push_back({"VerticalAtOrBeforeA0", 16, 2,
                 Bits()(kLine16)  // row 0: changes at 5 and 11
                 ("0000011")      // row 1: VR3, a1 = 5 + 3 = 8
                 ("000010")       // VL2 from b1 = 11: a1 = 9 ... fine
                 ("000010")       // VL2 from b1 = 16: a1 = 14 ... fine
                 ("0000010")      // VL3: b1 = 16 again, a1 = 13, before a0 = 14
                     .raw({0xFF, 0xFF}),
                 Status::kBadCode, 1});
    v.push_back({"EolInsideStream", 16, 2,
                 Bits()(kLine16)("000000000001")  // an EOL where row 1 starts
                 ("1")
                     .raw({0xFF, 0xFF, 0xFF}),
                 Status::kBadCode, 1});
    v.push_back({"NoWhiteCode", 16, 1,
                 Bits()("001")     // horizontal
                 ("000000000000")  // twelve zeros start no white code
                     .raw({0xFF, 0xFF}),
                 Status::kBadCode, 0});
    v.push_back({"NoBlackCode", 16, 1,
                 Bits()("001 1100")  // horizontal, white 5
                 ("0000000000000")   // thirteen zeros start no black code
                     .raw({0xFF, 0xFF}),
                 Status::kBadCode, 0});
    v.push_back({"UncompressedMode", 16, 2,
                 Bits()(kLine16)("0000001 111")  // extension 111: uncompressed
                     .raw({0xFF, 0xFF}),
                 Status::kUncompressed, 1});
    v.push_back({"OtherExtension", 16, 1,
                 Bits()("0000001 001")  // extension 001: not defined here
                     .raw({0xFF, 0xFF}),
                 Status::kBadCode, 0});
    v.push_back({"EmptyRunsWithoutEnd", 8, 1,
                 Bits()
                     .repeat(40, "001 00110101 0000110111")  // horizontal, white 0, black 0
                     .raw({0xFF}),
                 Status::kBadCode, 0});
    v.push_back({"EmptyRunsThenManyV0", 200, 3,
                 Bits()
                     .repeat(100, "001 000111 010")           // rows 0 and 1: white 1, black 1,
                     .repeat(100, "001 000111 010")           // ... 200 changing elements
                     .repeat(101, "001 00110101 0000110111")  // row 2: empty runs up to the limit
                     .repeat(64, "1")                         // then V0 codes
                     .raw({0xFF}),
                 Status::kBadCode, 2});
    v.push_back(
        {"EofbBeforeLastRow", 16, 5, Bits()(kLine16)(kLine16)(kEofb), Status::kTruncated, 2});
    v.push_back({"NoData", 16, 3, Bits(), Status::kTruncated, 0});
    v.push_back({"AllZeros", 16, 3, Bits().raw({0, 0, 0, 0, 0, 0, 0, 0}), Status::kBadCode, 0});
    v.push_back({"MissingEofbAccepted", 16, 3, Bits()(kLine16)(kLine16)(kLine16), Status::kOk, 3});
    v.push_back({"TrailingGarbageIgnored", 16, 2,
                 Bits()(kLine16)(kLine16)  // two rows, then bytes that are no code
                     .raw({0x00, 0x00, 0x00, 0x5A}),
                 Status::kOk, 2});
    v.push_back({"PassModeToEnd", 16, 2,
                 Bits()(kLine16)  // row 0: changes at 5 and 11
                 ("0001")         // row 1: pass to b2 = 11
                 ("1")            // V0 at b1 = 16: the end, white all along
                     .raw({0xFF}),
                 Status::kOk, 2});
    v.push_back({"PassesToTheEndThenAPass", 16, 3,
                 Bits()(kLine16)  // row 0: changes at 5 and 11
                 ("0001")         // row 1: pass to b2 = 11
                 ("0001")         // pass to b2 = 16: the line ends there
                 ("0001")         // row 2: pass to b2 = 16, the end at once
                 (kEofb),
                 Status::kOk, 3});
    return v;
}

class MalformedStreams : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedStreams, Status) {
    const Malformed &m = GetParam();
    imagegen::Bitmap out(m.width, m.height);
    std::memset(out.bits.data(), 0xA5, out.bits.size());
    const t6::DecodeResult r = t6::decode(m.stream.bytes.data(), m.stream.bytes.size(),
                                          out.bits.data(), out.stride, m.width, m.height);
    EXPECT_EQ(r.status, m.status);
    EXPECT_EQ(r.rowsDecoded, m.rowsDecoded);
    EXPECT_LE(r.bytesUsed, m.stream.bytes.size());
    // Rows not decoded are white.
    for (int32_t y = r.rowsDecoded; y < m.height; ++y)
        for (ptrdiff_t b = 0; b < out.stride; ++b)
            EXPECT_EQ(out.row(y)[b], 0) << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedStreams, ::testing::ValuesIn(malformedCases()),
                         [](const ::testing::TestParamInfo<Malformed> &p) { return p.param.name; });

// Ten lines of kLine16 cut after every byte count: the rows whose bits
// lie wholly before the cut are decoded, the cut is reported as
// truncation, and the decoded rows hold their pixels.
TEST(Truncation, RowsDecodedBeforeEveryCut) {
    constexpr int32_t kRows = 10;
    Bits full;
    full.repeat(kRows, kLine16);
    const size_t wholeBytes = full.bytes.size();  // 120 bits: 15 bytes
    ASSERT_EQ(full.count, size_t(kRows * kLine16Bits));
    for (size_t cut = 0; cut <= wholeBytes; ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        imagegen::Bitmap out(16, kRows);
        const t6::DecodeResult r =
            t6::decode(full.bytes.data(), cut, out.bits.data(), out.stride, 16, kRows);
        const int32_t whole = std::min<int32_t>(kRows, int32_t(cut * 8 / kLine16Bits));
        EXPECT_EQ(r.rowsDecoded, whole);
        EXPECT_EQ(r.status, whole == kRows ? Status::kOk : Status::kTruncated);
        for (int32_t y = 0; y < kRows; ++y) {
            const bool decoded = y < whole;
            EXPECT_EQ(out.row(y)[0], decoded ? 0x07 : 0) << "row " << y;  // black 5..10
            EXPECT_EQ(out.row(y)[1], decoded ? 0xE0 : 0) << "row " << y;
        }
    }
}

// A reference line with an empty run repeats an element: V0 codes then
// do not copy it, and the shortcut for a line equal to the one above must
// not be taken.
TEST(EmptyRuns, RepeatedElementInTheReferenceLine) {
    Bits s;
    s("001 1100 0000110111")  // row 0: horizontal, white 5, black 0: elements 5, 5
        ("1")                 // V0 at b1 = 16: the end; row 0 is white
        ("1")                 // row 1: V0 at 5 (the black run starts)
        ("1")                 // V0 at 16, past the repeated 5: black 5..15
        ("1")("1");           // row 2: the same as row 1
    imagegen::Bitmap out(16, 3);
    const t6::DecodeResult r =
        t6::decode(s.bytes.data(), s.bytes.size(), out.bits.data(), out.stride, 16, 3);
    EXPECT_EQ(r.status, Status::kOk);
    EXPECT_EQ(r.rowsDecoded, 3);
    const uint8_t expected[3][2] = {{0x00, 0x00}, {0x07, 0xFF}, {0x07, 0xFF}};
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(out.row(y)[0], expected[y][0]) << "row " << y;
        EXPECT_EQ(out.row(y)[1], expected[y][1]) << "row " << y;
    }
}

// Runs of V0 codes are copied from the line above in blocks: a line of
// stripes (64 elements), then lines equal to it but for one edge moved by
// a pixel, so that the V0 runs before and after the move take every length
// from 0 to 64 and end at every place in a block, at the row's end too.
TEST(VerticalRuns, EveryLengthAndEnd) {
    constexpr int32_t kWidth = 259, kEdges = 64;
    imagegen::Bitmap img(kWidth, 1 + 2 * kEdges);
    auto stripes = [&](int32_t y, int32_t moved, int32_t by) {
        for (int32_t e = 0; e < kEdges; e += 2) {
            const int32_t x0 = 4 * e + 1 + (e == moved ? by : 0);
            const int32_t x1 = 4 * e + 5 + (e + 1 == moved ? by : 0);
            img.span(x0, x1, y);
        }
    };
    stripes(0, -1, 0);
    for (int32_t k = 0; k < kEdges; ++k) {
        stripes(1 + 2 * k, k, 1);   // VR1 at edge k, between V0 runs
        stripes(2 + 2 * k, k, -1);  // VL1 at edge k, from the moved line
    }
    std::vector<uint8_t> coded;
    t6::encode(img.bits.data(), img.stride, img.width, img.height, coded);
    imagegen::Bitmap out(img.width, img.height);
    t6::Decoder decoder;
    const t6::DecodeResult r = decoder.decode(coded.data(), coded.size(), out.bits.data(),
                                              out.stride, img.width, img.height);
    EXPECT_EQ(r.status, Status::kOk);
    for (int32_t y = 0; y < img.height; ++y)
        EXPECT_EQ(std::memcmp(out.row(y), img.row(y), size_t(img.stride)), 0) << "row " << y;
}

// The widest rows: positions near INT32_MAX never overflow, and nothing
// is allocated in proportion to the width.
TEST(Sizes, WidestRows) {
    constexpr int32_t kWidest = INT32_MAX;
    struct Case {
        const char *name;
        Bits stream;
        Status status;
    };
    const Case cases[] = {
        {"VR3 past the end", Bits()("0000011").raw({0xFF}), Status::kBadCode},
        {"V0 at the end", Bits()("1"), Status::kOk},
        {"long runs, then V0 to the end", Bits()("001").repeat(40, "000000011111")("1111 11")("1"),
         Status::kOk},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const t6::DecodeResult r = t6::decodeClipped(k.stream.bytes.data(), k.stream.bytes.size(),
                                                     nullptr, 0, kWidest, 1, 0, 0);
        EXPECT_EQ(r.status, k.status);
    }
}

// The widest rows of a long stream: the working lines (two of up to
// min(width, 8 x size) + 18 elements) of width INT32_MAX - 9 and 2^31 bits
// of data need 2^32 elements, more than a 32-bit address space holds. The
// decoder reports that as any failed allocation, never works in lines too
// short for the row. (On 64 bits they would fit, in 16 GiB.)
TEST(Sizes, WorkingLinesBeyondTheAddressSpaceThrow) {
    if (sizeof(size_t) > 4) {
        GTEST_SKIP() << "only a 32-bit address space is too small for these lines";
    }
    const std::vector<uint8_t> data(size_t{1} << 28, 0xFF);
    t6::Decoder decoder;
    EXPECT_THROW(decoder.decode(data.data(), data.size(), nullptr, 0, INT32_MAX - 9, 1),
                 std::bad_alloc);
}

TEST(Sizes, BelowOneRefused) {
    uint8_t px[4] = {};
    const uint8_t data[2] = {0x80, 0};
    EXPECT_EQ(t6::decode(data, 2, px, 1, 0, 1).status, Status::kBadSize);
    EXPECT_EQ(t6::decode(data, 2, px, 1, 8, 0).status, Status::kBadSize);
    EXPECT_EQ(t6::decode(data, 2, px, 1, -5, 1).status, Status::kBadSize);
    std::vector<uint8_t> out;
    t6::encode(px, 1, 0, 1, out);
    EXPECT_TRUE(out.empty());
}

// Streams made from valid ones by flipping, dropping and appending bytes,
// and random bytes: whatever the status, the decoder writes only the
// ceil(width / 8) bytes of each row (the rest of the stride and the
// guards around the bitmap keep their values), and a reused decoder
// keeping a window of the rows gives the same result in that window.
TEST(Hostile, WritesStayInsideTheRows) {
    const imagegen::Bitmap page = imagegen::textPage(2480, 3508);
    struct Source {
        int32_t w, h;
        imagegen::Bitmap img;
    };
    std::vector<Source> sources;
    sources.push_back({77, 41, imagegen::tiledCrop(page, 77, 41, 300, 300)});
    sources.push_back({300, 64, imagegen::tiledCrop(page, 300, 64, 250, 400)});
    sources.push_back({129, 33, imagegen::noise(129, 33, 200)});
    imagegen::Rng rng(99);
    t6::Decoder reused;
    constexpr ptrdiff_t kGuard = 64;
    for (const Source &s : sources) {
        std::vector<uint8_t> valid;
        t6::encode(s.img.bits.data(), s.img.stride, s.w, s.h, valid);
        const ptrdiff_t rowBytes = (s.w + 7) / 8;
        const ptrdiff_t stride = rowBytes + 3;
        for (int trial = 0; trial < 400; ++trial) {
            std::vector<uint8_t> data = valid;
            switch (trial % 4) {
                case 0:  // flip a few bytes
                    for (int k = rng.between(1, 4); k > 0; --k)
                        data[size_t(rng.below(int32_t(data.size())))] ^=
                            uint8_t(rng.between(1, 255));
                    break;
                case 1:  // cut
                    data.resize(size_t(rng.below(int32_t(data.size()))));
                    break;
                case 2:  // drop a stretch
                {
                    const size_t at = size_t(rng.below(int32_t(data.size())));
                    data.erase(data.begin() + ptrdiff_t(at),
                               data.begin() + ptrdiff_t(std::min(data.size(), at + 5)));
                    break;
                }
                default:  // random bytes
                    data.resize(size_t(rng.between(0, 200)));
                    for (uint8_t &b : data)
                        b = uint8_t(rng.next());
                    break;
            }
            std::vector<uint8_t> mem(size_t(kGuard * 2 + stride * s.h), 0xA5);
            uint8_t *pixels = mem.data() + kGuard;
            const t6::DecodeResult r =
                t6::decode(data.data(), data.size(), pixels, stride, s.w, s.h);
            EXPECT_LE(r.bytesUsed, data.size());
            EXPECT_GE(r.rowsDecoded, 0);
            EXPECT_LE(r.rowsDecoded, s.h);
            bool guardsKept = true;
            for (ptrdiff_t k = 0; k < kGuard; ++k)
                guardsKept &= mem[size_t(k)] == 0xA5 && mem[mem.size() - 1 - size_t(k)] == 0xA5;
            for (int32_t y = 0; y < s.h; ++y)
                for (ptrdiff_t b = rowBytes; b < stride; ++b)
                    guardsKept &= pixels[y * stride + b] == 0xA5;
            EXPECT_TRUE(guardsKept) << "trial " << trial;

            // The same stream through a reused decoder, keeping a window of
            // the rows only (as for an edge tile): same status, same pixels
            // in the window, nothing written outside it.
            const int32_t keepW = s.w - 5, keepH = s.h - 3;
            const ptrdiff_t keepBytes = (keepW + 7) / 8;
            std::vector<uint8_t> again(size_t(stride * s.h), 0x5A);
            const t6::DecodeResult r2 = reused.decodeClipped(data.data(), data.size(), again.data(),
                                                             stride, s.w, s.h, keepW, keepH);
            EXPECT_EQ(r2.status, r.status);
            EXPECT_EQ(r2.rowsDecoded, r.rowsDecoded);
            const uint8_t lastMask = uint8_t(0xFF << ((8 - keepW % 8) % 8));
            bool sameInside = true, untouchedOutside = true;
            for (int32_t y = 0; y < s.h; ++y) {
                const uint8_t *a = again.data() + y * stride;
                const uint8_t *p = pixels + y * stride;
                for (ptrdiff_t b = 0; b < stride; ++b) {
                    if (y >= keepH || b >= keepBytes) {
                        untouchedOutside &= a[b] == 0x5A;
                    } else if (b == keepBytes - 1) {
                        sameInside &= a[b] == (p[b] & lastMask);
                    } else {
                        sameInside &= a[b] == p[b];
                    }
                }
            }
            EXPECT_TRUE(sameInside) << "trial " << trial;
            EXPECT_TRUE(untouchedOutside) << "trial " << trial;

            // Keeping the unreached rows: the rows decoded are the same, and
            // from the failing row on nothing is written.
            std::vector<uint8_t> kept(size_t(stride * s.h), 0x3C);
            const t6::DecodeResult r3 =
                reused.decodeClipped(data.data(), data.size(), kept.data(), stride, s.w, s.h, s.w,
                                     s.h, t6::Unreached::kKeep);
            EXPECT_EQ(r3.status, r.status);
            EXPECT_EQ(r3.rowsDecoded, r.rowsDecoded);
            bool sameDecoded = true, unreachedKept = true;
            for (int32_t y = 0; y < s.h; ++y) {
                for (ptrdiff_t b = 0; b < rowBytes; ++b) {
                    if (y < r3.rowsDecoded) {
                        sameDecoded &= kept[size_t(y * stride + b)] == pixels[y * stride + b];
                    } else {
                        unreachedKept &= kept[size_t(y * stride + b)] == 0x3C;
                    }
                }
            }
            EXPECT_TRUE(sameDecoded) << "trial " << trial;
            EXPECT_TRUE(unreachedKept) << "trial " << trial;
            // The pad bits of each row's last byte are written as 0.
            if (s.w % 8 != 0) {
                for (int32_t y = 0; y < s.h; ++y) {
                    EXPECT_EQ(pixels[y * stride + rowBytes - 1] & (0xFF >> (s.w % 8)), 0);
                }
            }
        }
    }
}

}  // namespace
