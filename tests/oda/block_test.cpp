// The ODA block as the writer lays it down: the two templates byte for
// byte, their nesting, the fields filled in per image, and the failures of
// the block step.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "oda/oda.h"
#include "tests/oda/oda_fixture.h"

namespace odatest {
namespace {

// Hex text to bytes; spaces are ignored.
Bytes hex(const std::string &text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    // Extraction splits at whitespace, so each byte must stand apart from the next: "81 EA" gives
    // two bytes, while "81EA" would be parsed as one number and cut down to 0xEA by the cast.
    while (in >> byte) {
        out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    return out;
}

// The head, row by row from the element table (block offsets 0..298).
Bytes expectedHead() {
    // The zero runs after 80 04 and 81 04 stand where the image size goes, and the final A3 84
    // keeps a four-byte zero length. Offsets used by the tests below come from adding up these
    // rows: the 06 of the first "02 01 06" is byte 46, for example.
    return cat({hex("A0 81 EA"),
                hex("81 01 31"),
                hex("A2 67"),
                hex("81 01 00"),
                hex("A2 25"),
                hex("A8 13"),
                hex("30 11"),
                hex("30 0C"),
                hex("80 04 00 00 00 00"),
                hex("80 04 00 00 00 00"),
                hex("02 01 00"),
                hex("80 01 00"),
                hex("81 01 03"),
                hex("A5 08"),
                hex("A0 06"),
                hex("02 01 06"),
                hex("02 01 01"),
                hex("84 06 2B 0E 0B 00 01 01"),
                hex("A5 06"),
                hex("06 04 58 02 07 02"),
                hex("86 01 01"),
                hex("A8 16"),
                hex("43 08 49 53 4F 20 38 36 31 33"),
                hex("44 0A 31 39 38 39 2D 30 37 2D 30 34"),
                hex("AA 10"),
                hex("A0 0E"),
                hex("80 04 58 02 07 02"),
                hex("AA 06"),
                hex("86 04 58 03 07 05"),
                hex("A3 7C"),
                hex("A7 7A"),
                hex("A5 78"),
                hex("43 76"),
                zeros(118),
                hex("A2 0D"),
                hex("02 01 00"),
                hex("31 08"),
                hex("41 01 31"),
                hex("A0 03"),
                hex("12 01 30"),
                hex("A2 27"),
                hex("02 01 02"),
                hex("31 22"),
                hex("41 03 31 20 30"),
                hex("A1 03"),
                hex("12 01 30"),
                hex("A4 0C"),
                hex("80 04 00 00 00 00"),
                hex("81 04 00 00 00 00"),
                hex("A6 08"),
                hex("A1 06"),
                hex("80 01 00"),
                hex("81 01 03"),
                hex("A3 84 00 00 00 00")});
}

// The tiling description (block offsets 299..360).
Bytes expectedTiling() {
    // Relative to the start of the tiling description, the lengths to be filled in lie at 2, 21
    // and 58, and the width and height at 30 and 36. Adding 299 gives their offsets in the block.
    return cat({hex("31 84 00 00 00 00"), hex("40 05 31 20 30 20 30"), hex("86 04 58 03 07 05"),
                hex("A2 84 00 00 00 00"), hex("82 01 01"), hex("80 04 00 00 00 00"),
                hex("81 04 00 00 00 00"), hex("84 02 02 00"), hex("85 02 02 00"), hex("A8 06"),
                hex("80 01 00"), hex("80 01 00"), hex("A9 84 00 00 00 00")});
}

// Walks the elements in bytes[from, to) and checks that every constructed
// element's content is exactly filled by the elements inside it. Returns
// the tag offsets of the top level.
std::vector<size_t> checkNesting(const Bytes &b, size_t from, size_t to) {
    std::vector<size_t> starts;
    size_t p = from;
    while (p < to) {
        starts.push_back(p);
        uint8_t tag = b.at(p);
        uint8_t first = b.at(p + 1);
        size_t header = 2;
        size_t length = first;
        // Up to 0x80 the byte is taken as the length itself. Above it, the low bits count the
        // big-endian length bytes that follow: 81 EA gives a header of 3 bytes and a length of
        // 234, and 84 gives a header of 6.
        if (first > 0x80) {
            size_t k = first - 0x80u;
            length = 0;
            for (size_t i = 0; i < k; ++i) {
                length = (length << 8) | b.at(p + 2 + i);
            }
            header += k;
        }
        size_t end = p + header + length;
        EXPECT_LE(end, to) << "element at " << p << " runs past its parent";
        // Bit 0x20 of the tag marks a constructed element. One that runs past its parent is
        // reported but not entered, since its bounds are already wrong. The starts found inside
        // are dropped, so the caller sees its own level only.
        if ((tag & 0x20) != 0 && end <= to) {
            checkNesting(b, p + header, end);
        }
        p = end;
    }
    // Fails when the last element overshoots the range. A range that ends inside a header can
    // instead make b.at() throw at the end of the bytes.
    EXPECT_EQ(p, to);
    return starts;
}

TEST(OdaTemplates, AreTheElementTablesByteForByte) {
    EXPECT_EQ(Bytes(ODA_HEAD_TEMPLATE, ODA_HEAD_TEMPLATE + kOdaHeadSize), expectedHead());
    EXPECT_EQ(Bytes(ODA_TILING_TEMPLATE, ODA_TILING_TEMPLATE + kOdaTilingSize), expectedTiling());
}

TEST(OdaTemplates, EveryConstructedElementHoldsExactlyItsContent) {
    Bytes head(ODA_HEAD_TEMPLATE, ODA_HEAD_TEMPLATE + kOdaHeadSize);
    // The [3] header at 293 is a header only: its content follows the head.
    EXPECT_EQ(checkNesting(head, 0, 293), (std::vector<size_t>{0, 237, 252}));
    // With D = 3 (one tile): the SET holds the rest of the description and
    // the directory.
    Bytes tiling(ODA_TILING_TEMPLATE, ODA_TILING_TEMPLATE + kOdaTilingSize);
    Bytes withLengths = cat({tiling, directory(1)});
    // Each length counts what follows its own header in the 62 + 3 = 65 bytes: 65 - 6 = 59 for the
    // SET, 65 - 25 = 40 for the A2 element and 65 - 62 = 3 for the directory.
    for (auto [at, value] : {std::pair<size_t, uint32_t>{2, 59}, {21, 40}, {58, 3}}) {
        Bytes v = be32Bytes(value);
        std::copy(v.begin(), v.end(), withLengths.begin() + static_cast<std::ptrdiff_t>(at));
    }
    EXPECT_EQ(checkNesting(withLengths, 0, withLengths.size()), (std::vector<size_t>{0}));
}

// Runs the block step alone, without the rest of the writer. Tests change the bitmap first and
// then call writeBlock().
class OdaBlockTest : public OdaTest {
  protected:
    // Writes the block for the bitmap into a fresh file; the bytes written.
    Bytes writeBlock(int32_t *headEnd = nullptr, int expected = FLT_OK) {
        HostFile file = createOutput();
        // A null headEnd is allowed. The file is read back after a failure too, which lets the
        // fault tests measure how much had been written.
        EXPECT_EQ(writeOdaBlock(file, &save, headEnd), expected);
        closeAll();
        return testhost::fileBytes(kOutName);
    }
};

// The tile count is columns times rows of 512-pixel tiles, each rounded up: 2550 x 3300 gives 5 x
// 7 = 35. The code is the byte expected at block offset 46 for the resolution.
struct BlockCase {
    int32_t width, height, resolution;
    int64_t tiles;
    uint8_t code;
};

TEST_F(OdaBlockTest, FilledInFieldsFollowTheImage) {
    const BlockCase cases[] = {
        {512, 512, 200, 1, 0x06},
        {2550, 3300, 300, 35, 0x04},
        {513, 1, 1200, 2, 0x01},
        {100000, 70000, 600, 196 * 137, 0x02},
    };
    for (const BlockCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        testhost::reset();
        bitmap.width = c.width;
        bitmap.height = c.height;
        bitmap.resolution = c.resolution;
        // Starts at a value no block can give, so a call that leaves it unset fails the check for
        // 299.
        int32_t headEnd = -1;
        Bytes block = writeBlock(&headEnd);
        // A directory entry takes three bytes, so 35 tiles need 105.
        size_t d = static_cast<size_t>(3 * c.tiles);
        ASSERT_EQ(block.size(), 361 + d);
        EXPECT_EQ(headEnd, 299);

        Bytes head = expectedHead();
        // The head holds the width twice, and the height twice in the loop below; both copies must
        // agree with the image.
        for (size_t at : {21u, 273u}) {
            Bytes w = be32Bytes(static_cast<uint32_t>(c.width));
            std::copy(w.begin(), w.end(), head.begin() + static_cast<std::ptrdiff_t>(at));
        }
        for (size_t at : {27u, 279u}) {
            Bytes h = be32Bytes(static_cast<uint32_t>(c.height));
            std::copy(h.begin(), h.end(), head.begin() + static_cast<std::ptrdiff_t>(at));
        }
        head[46] = c.code;
        // The length of the [3] element, bytes 295 to 298, is still zero in the expected head: the
        // block step must leave it so.
        EXPECT_EQ(Bytes(block.begin(), block.begin() + 299), head);

        EXPECT_EQ(be32(block, 301), d + 56);
        EXPECT_EQ(be32(block, 320), d + 37);
        EXPECT_EQ(be32(block, 329), static_cast<uint32_t>(c.width));
        EXPECT_EQ(be32(block, 335), static_cast<uint32_t>(c.height));
        EXPECT_EQ(be32(block, 357), d);
        Bytes tiling = expectedTiling();
        // The five fields were checked above with their real values. They are cleared only now, so
        // that the remaining bytes can be compared with the template in one go.
        for (size_t at : {2u, 21u, 30u, 36u, 58u}) {
            std::fill(block.begin() + 299 + static_cast<std::ptrdiff_t>(at),
                      block.begin() + 299 + static_cast<std::ptrdiff_t>(at) + 4, 0);
        }
        EXPECT_EQ(Bytes(block.begin() + 299, block.begin() + 361), tiling);
        EXPECT_EQ(Bytes(block.begin() + 361, block.end()), directory(c.tiles));
        EXPECT_EQ(testhost::liveAllocations(), 0);
    }
}

TEST_F(OdaBlockTest, WorkedExamplesGiveTheirLengthBytes) {
    // The fixture's own bitmap has one tile, so D = 3: 3 + 56 = 0x3B and 3 + 37 = 0x28.
    Bytes small = writeBlock();
    EXPECT_EQ(Bytes(small.begin() + 301, small.begin() + 305), hex("00 00 00 3B"));
    EXPECT_EQ(Bytes(small.begin() + 320, small.begin() + 324), hex("00 00 00 28"));
    EXPECT_EQ(Bytes(small.begin() + 357, small.end()), hex("00 00 00 03 02 01 02"));

    testhost::reset();
    bitmap.width = 2550;
    bitmap.height = 3300;
    bitmap.resolution = 300;
    Bytes large = writeBlock();
    EXPECT_EQ(Bytes(large.begin() + 21, large.begin() + 25), hex("00 00 09 F6"));
    EXPECT_EQ(Bytes(large.begin() + 27, large.begin() + 31), hex("00 00 0C E4"));
    // 35 tiles make D = 105: 105 + 56 = 0xA1, 105 + 37 = 0x8E and D itself is 0x69. The whole
    // block is 361 + 105 = 466 bytes.
    EXPECT_EQ(Bytes(large.begin() + 301, large.begin() + 305), hex("00 00 00 A1"));
    EXPECT_EQ(Bytes(large.begin() + 320, large.begin() + 324), hex("00 00 00 8E"));
    EXPECT_EQ(Bytes(large.begin() + 357, large.begin() + 361), hex("00 00 00 69"));
    EXPECT_EQ(large[46], 0x04);
    EXPECT_EQ(large.size(), 2514u - 2048u);
}

TEST_F(OdaBlockTest, ResolutionBandsGiveTheirCodes) {
    // Both sides of each band limit are tried, since a limit belongs to the band below it: 220
    // still gives 6 and 221 gives 5. Zero and negative resolutions fall into the lowest band.
    const std::pair<int32_t, uint8_t> cases[] = {
        {INT32_MIN, 6}, {-1, 6},  {0, 6},   {220, 6}, {221, 5}, {270, 5}, {271, 4},
        {350, 4},       {351, 3}, {500, 3}, {501, 2}, {900, 2}, {901, 1}, {INT32_MAX, 1},
    };
    for (auto [resolution, code] : cases) {
        testhost::reset();
        bitmap.resolution = resolution;
        Bytes block = writeBlock();
        ASSERT_GT(block.size(), 46u);
        EXPECT_EQ(block[46], code) << "resolution " << resolution;
    }
}

TEST_F(OdaBlockTest, LargeDirectoryIsWrittenWithoutABufferOfItsSize) {
    bitmap.width = 512 * 300;
    bitmap.height = 512 * 100;  // 30000 tiles, 90000 directory bytes
    Bytes block = writeBlock();
    // Comparing the whole directory also catches entries lost or repeated where one written piece
    // meets the next.
    EXPECT_EQ(Bytes(block.begin() + 361, block.end()), directory(30000));
    EXPECT_LT(testhost::largestAllocation(), 90000u);
}

TEST_F(OdaBlockTest, RefusesBitmapsItCannotDescribe) {
    // INT32_MAX must survive rounding up to whole tiles without overflow. In the last case 87041
    // is 170 x 512 + 1, and that one extra line starts the 171st row: the directory grows from
    // 2139095040 bytes, below INT32_MAX, to 2151677952, above it.
    const std::pair<int32_t, int32_t> cases[] = {
        {0, 512},           {512, 0}, {-1, 512}, {512, INT32_MIN}, {INT32_MAX, INT32_MAX},
        {INT32_MAX, 87041},  // 4194304 x 171 tiles: the directory would end past INT32_MAX
    };
    for (auto [width, height] : cases) {
        testhost::reset();
        bitmap.width = width;
        bitmap.height = height;
        Bytes block = writeBlock(nullptr, FLT_E_BADARG);
        EXPECT_TRUE(block.empty()) << width << " x " << height;
        // The size is checked before anything else happens, so a refused bitmap leaves the file
        // empty and no memory requested.
        EXPECT_EQ(testhost::writeCount(), 0);
        EXPECT_EQ(testhost::allocCount(), 0);
    }
}

TEST_F(OdaBlockTest, FailuresStopTheBlockAndReleaseTheDirectory) {
    // The write and alloc members number the call that is to fail, counted from 1; 0 means none.
    // bytesLeft is the sum of the pieces written before it.
    struct Fault {
        const char *what;
        int write, alloc;
        int expected;
        size_t bytesLeft;
    };
    const Fault faults[] = {
        {"head", 1, 0, FLT_E_WRITE, 0},
        {"tiling description", 2, 0, FLT_E_WRITE, 299},
        {"directory", 3, 0, FLT_E_WRITE, 361},
        {"directory buffer", 0, 1, FLT_E_NOMEM, 299},
    };
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.what);
        testhost::reset();
        if (f.write > 0) {
            testhost::failWrite(f.write);
        }
        if (f.alloc > 0) {
            testhost::failAlloc(f.alloc);
        }
        Bytes block = writeBlock(nullptr, f.expected);
        EXPECT_EQ(block.size(), f.bytesLeft);
        // Matters most when the third write fails, because the directory buffer is then already
        // held and must be released on the error path.
        EXPECT_EQ(testhost::liveAllocations(), 0);
    }
}

}  // namespace
}  // namespace odatest
