// header_test.cpp - the 128-byte binary header of the tiled G4 file: the
// check that recognises it and the writer.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "filter/bytes.h"
#include "g4tiled/g4tiled.h"
#include "tests/g4tiled/g4file.h"
#include "tests/testhost/testhost.h"

namespace {

using g4test::kWorkedExample;
using testhost::Bytes;

using Record = std::array<uint8_t, kG4HeaderRecordSize>;

// Tests both directions of the header: the check, which validates a record and rewrites some
// fields in place, and the writer, which fills a record and puts it in the file. The check tests
// patch single bytes of a known good record, so a changed answer can be traced to the patch. The
// writer tests use a file on the test host, compare the stored fields, and in several cases pass
// the record on to the check. Since the check changes its input, stored values have to be compared
// before it runs.
Record workedExample() {
    Record r{};
    std::memcpy(r.data(), kWorkedExample.data(), r.size());
    return r;
}

// ---- Check -------------------------------------------------------------------

TEST(CheckG4Header, AcceptsTheWorkedExampleAndNormalisesIt) {
    Record r = workedExample();
    ASSERT_EQ(checkG4Header(r.data()), FLT_OK);
    // The field held 0x013e, or 318 bytes per row, and now holds the width in pixels: 318 x 8 =
    // 2544.
    EXPECT_EQ(loadLe16(r.data() + kG4RowBytes), 2544u);
    EXPECT_EQ(loadLe16(r.data() + kG4Height), 3300u);
    // Stored high byte first as 00 00 01 24, which is 292: 128 header bytes plus 4 for each of the
    // 35 tiles and 6 extent entries.
    EXPECT_EQ(loadLe32(r.data() + kG4DataOffset), 292u);
    EXPECT_EQ(loadLe16(r.data() + kG4HeaderLevel), 1u);
    EXPECT_EQ(loadLe16(r.data() + kG4Resolution), 300u);
    EXPECT_EQ(r[kG4ExtentTiles], 6);
    EXPECT_EQ(loadLe32(r.data() + kG4OrientationMarker), kG4MarkerUpright);
}

struct CheckCase {
    std::string name;
    std::vector<std::pair<int, uint8_t>> patch;  // (offset, byte) over the worked example
    int expected;
    int width = -1;       // expected width after the check, when >= 0
    int resolution = -1;  // expected resolution after the check, when >= 0
};

// GoogleTest finds this overload by argument lookup and shows the case name in failure messages.
void PrintTo(const CheckCase &c, std::ostream *os) {
    *os << c.name;
}

class CheckConditions : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckConditions, Answer) {
    const CheckCase &c = GetParam();
    // Each case needs its own copy, because the check rewrites the record it is given.
    Record r = workedExample();
    for (auto [offset, value] : c.patch) {
        r[static_cast<size_t>(offset)] = value;
    }
    ASSERT_EQ(checkG4Header(r.data()), c.expected);
    if (c.width >= 0) {
        EXPECT_EQ(loadLe16(r.data() + kG4RowBytes), static_cast<uint32_t>(c.width));
    }
    if (c.resolution >= 0) {
        EXPECT_EQ(loadLe16(r.data() + kG4Resolution), static_cast<uint32_t>(c.resolution));
    }
}

// The pixel width is the row byte count times 8, held in 16 bits. 8191 gives 65528; 8192 gives
// 65536, which leaves 0 and is refused; 8193 gives 65544, which leaves 8.
std::vector<CheckCase> checkCases() {
    // The tag in byte 0 sets how the resolution is read: bytes 01 2c are 0x2c01, or 11265, under
    // tag 0x80 and 0x012c, or 300, under tag 0x01.
    std::vector<CheckCase> cases = {
        {"Tag01", {{0, 0x01}}, FLT_OK},
        {"Tag00", {{0, 0x00}}, FLT_E_BADFILE},
        {"Tag81", {{0, 0x81}}, FLT_E_BADFILE},
        {"TagByte1", {{1, 0x01}}, FLT_E_BADFILE},
        {"TagByte3", {{3, 0x01}}, FLT_E_BADFILE},
        {"HeightZero", {{4, 0}, {5, 0}}, FLT_E_BADFILE},
        {"RowBytes8191", {{6, 0xff}, {7, 0x1f}}, FLT_OK, 65528},
        {"RowBytes8192", {{6, 0x00}, {7, 0x20}}, FLT_E_BADFILE},
        {"RowBytes8193", {{6, 0x01}, {7, 0x20}}, FLT_OK, 8},
        {"RowBytesZero", {{6, 0}, {7, 0}}, FLT_E_BADFILE},
        {"ExtentTiles0", {{26, 0}}, FLT_OK},
        {"ExtentTiles6", {{26, 6}}, FLT_OK},
        {"ExtentTiles7", {{26, 7}}, FLT_E_BADFILE},
        {"ExtentTiles255", {{26, 255}}, FLT_E_BADFILE},
        {"HeaderLevel0000", {{28, 0}, {29, 0}}, FLT_OK},
        {"HeaderLevel0100", {{28, 1}, {29, 0}}, FLT_E_BADFILE},
        {"HeaderLevel0002", {{28, 0}, {29, 2}}, FLT_E_BADFILE},
        {"IndexMode6", {{36, 6}}, FLT_OK},
        {"IndexMode5", {{36, 5}}, FLT_E_BADFILE},
        {"IndexMode0", {{36, 0}}, FLT_E_BADFILE},
        {"MarkerMissing", {{30, 0}, {31, 0}}, FLT_OK},
        // Resolution: little-endian with tag 0x80, big-endian with 0x01,
        // 00 00 standing for 200 with either.
        {"ResolutionTag80", {{38, 0x01}, {39, 0x2c}}, FLT_OK, -1, 11265},
        {"ResolutionTag01", {{0, 0x01}, {38, 0x01}, {39, 0x2c}}, FLT_OK, -1, 300},
        {"ResolutionZeroTag80", {{38, 0}, {39, 0}}, FLT_OK, -1, 200},
        {"ResolutionZeroTag01", {{0, 0x01}, {38, 0}, {39, 0}}, FLT_OK, -1, 200},
    };
    // Refusals need one case per byte; patched together, a single tested byte would hide the
    // others.
    for (int offset : {13, 27, 34, 35, 37, 40}) {
        cases.push_back({"Reserved" + std::to_string(offset), {{offset, 0x01}}, FLT_E_BADFILE});
    }
    // Bytes the check does not test.
    cases.push_back({"Untested12", {{12, 0xff}}, FLT_OK});
    // Acceptance can be shown for the whole range at once, since one refused byte would fail the
    // case.
    cases.push_back({"Untested14To25",
                     {{14, 0xff},
                      {15, 0xff},
                      {16, 0xff},
                      {17, 0xff},
                      {18, 0xff},
                      {19, 0xff},
                      {20, 0xff},
                      {21, 0xff},
                      {22, 0xff},
                      {23, 0xff},
                      {24, 0xff},
                      {25, 0xff}},
                     FLT_OK});
    cases.push_back({"Untested30To33", {{30, 0xff}, {31, 0xff}, {32, 0xff}, {33, 0xff}}, FLT_OK});
    return cases;
}

// The case names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, CheckConditions, testing::ValuesIn(checkCases()), g4test::ByName());

TEST(CheckG4Header, DataOffsetAndHeaderLevelAreReadBigEndian) {
    Record r = workedExample();
    // Four different bytes make a wrong order visible. The value points far beyond the header, and
    // the check accepts it without comparing it to a file size.
    r[8] = 0x12;
    r[9] = 0x34;
    r[10] = 0x56;
    r[11] = 0x78;
    ASSERT_EQ(checkG4Header(r.data()), FLT_OK);
    EXPECT_EQ(loadLe32(r.data() + kG4DataOffset), 0x12345678u);
    EXPECT_EQ(r[28], 0x01);
    EXPECT_EQ(r[29], 0x00);
}

// ---- Writer ------------------------------------------------------------------

class WriteG4Header : public testing::Test {
  protected:
    void SetUp() override { reopen(); }
    // Gives the test an empty file, a fresh handle and a restarted write count. A handle that is
    // already open must be closed first.
    void reopen() {
        testhost::reset();
        testhost::putFile("out.g4", {});
        file_ = testhost::openHandle("out.g4");
        ASSERT_NE(file_, -1);
    }
    void TearDown() override {
        // Closing comes before the counts, otherwise the fixture's own handle would show up as a
        // leak.
        testhost::closeHandle(file_);
        EXPECT_EQ(testhost::liveAllocations(), 0);
        EXPECT_EQ(testhost::openHandleCount(), 0);
        EXPECT_EQ(testhost::invalidHandleUses(), 0);
    }
    // Varies only size and resolution; depth and format stay at values the format supports. The
    // caller's record receives what was written.
    int write(int32_t width, int32_t height, int32_t resolution, Record *header) {
        bitmap_.width = width;
        bitmap_.height = height;
        bitmap_.resolution = resolution;
        request_.bitmap = &bitmap_;
        request_.bitsPerPixel = 1;
        request_.formatId = FMT_G4_TILED_IMAGE;
        return writeG4Header(file_, &request_, header->data());
    }

    HostFile file_ = -1;
    HostBitmap bitmap_{};
    FilterSaveRequest request_{};
};

TEST_F(WriteG4Header, WorkedExampleExactly) {
    Record header;
    // The fill shows up any record byte the writer fails to set.
    header.fill(0xEE);
    ASSERT_EQ(write(2544, 3300, 300, &header), FLT_OK);
    Bytes file = testhost::fileBytes("out.g4");
    ASSERT_EQ(file.size(), 128u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 41), kWorkedExample);
    EXPECT_EQ(Bytes(file.begin() + 41, file.end()), Bytes(87, 0));
    EXPECT_EQ(Bytes(header.begin(), header.end()), kWorkedExample);
    // The file is left just past the header, where the tile entries follow.
    EXPECT_EQ(testhost::position(file_), 128);
}

TEST_F(WriteG4Header, TwoHundredDpiIsStoredAsZeroAndReadBackAs200) {
    Record header;
    ASSERT_EQ(write(2544, 3300, 200, &header), FLT_OK);
    EXPECT_EQ(header[38], 0);
    EXPECT_EQ(header[39], 0);
    // Turns the stored zero back into 200 in the record itself, so the two zero bytes are compared
    // first.
    ASSERT_EQ(checkG4Header(header.data()), FLT_OK);
    EXPECT_EQ(loadLe16(header.data() + kG4Resolution), 200u);
}

// Expected fields for one size. For 520 x 520 the grid is 2 x 2 tiles; the extent table starts at
// 128 + 4 x 4 = 144 and the data at 144 + 4 x 4 = 160. An extent spans at most 2 columns and 3
// rows, counted as 64 per tile, so larger grids stay at 128 wide, 192 high and 6 tiles.
struct WriterCase {
    int32_t width, height;
    uint32_t rowBytes;
    uint8_t shortTileCount, indexMode, extentTiles;
    uint32_t extentHeight, extentWidth, extentTableOffset, dataOffset;
};

void PrintTo(const WriterCase &c, std::ostream *os) {
    *os << c.width << " x " << c.height;
}

// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// base beside the fixture's.
class WriterLayout : public WriteG4Header, public testing::WithParamInterface<WriterCase> {};

TEST_P(WriterLayout, Fields) {
    const WriterCase &c = GetParam();
    Record header;
    ASSERT_EQ(write(c.width, c.height, 300, &header), FLT_OK);
    EXPECT_EQ(loadLe16(header.data() + kG4RowBytes), c.rowBytes);
    EXPECT_EQ(loadLe16(header.data() + kG4Height), static_cast<uint32_t>(c.height));
    EXPECT_EQ(header[kG4ShortTileCount], c.shortTileCount);
    // Mode 4 goes with up to 252 tiles. Beyond that the mode is 6 and the short tile count is 0.
    EXPECT_EQ(header[kG4IndexMode], c.indexMode);
    EXPECT_EQ(header[kG4ExtentTiles], c.extentTiles);
    EXPECT_EQ(loadLe16(header.data() + kG4ExtentHeight), c.extentHeight);
    EXPECT_EQ(loadLe16(header.data() + kG4ExtentWidth), c.extentWidth);
    EXPECT_EQ(loadLe32(header.data() + kG4ExtentTableOffset), c.extentTableOffset);
    // This field alone is stored big-endian among those compared here, and it must be read before
    // the check swaps it.
    EXPECT_EQ(loadBe32(header.data() + kG4DataOffset), c.dataOffset);
    // What the writer writes, the check accepts.
    EXPECT_EQ(checkG4Header(header.data()), FLT_OK);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WriterLayout,
                         testing::Values(
                             // One tile.
                             WriterCase{512, 512, 64, 1, 4, 1, 64, 64, 132, 136},
                             // Two by two tiles.
                             WriterCase{520, 520, 65, 4, 4, 4, 128, 128, 144, 160},
                             // 252 tiles still carry numbers, 253 do not.
                             WriterCase{6144, 10752, 768, 252, 4, 6, 192, 128, 1136, 1160},
                             WriterCase{5632, 11776, 704, 0, 6, 6, 192, 128, 1140, 1164},
                             // Widths that are not a multiple of 8 are rounded up.
                             WriterCase{513, 1, 65, 2, 4, 2, 64, 128, 136, 144},
                             WriterCase{1, 1025, 1, 3, 4, 3, 192, 64, 140, 152},
                             // The largest image the header describes: 128 x 128 tiles.
                             WriterCase{65528, 65535, 8191, 0, 6, 6, 192, 128, 65664, 65688}));

TEST_F(WriteG4Header, ShortWritesAnswerWriteFailure) {
    // Write 1 is the 41-byte record, write 2 the 87 zero bytes.
    for (int nth : {1, 2}) {
        // 40 is one byte short of the 41-byte record, the narrowest miss for the first write; 0 is
        // a write that transfers nothing.
        for (int32_t transferred : {0, 40}) {
            // SetUp or the previous round left a handle open, and reopen would overwrite it.
            testhost::closeHandle(file_);
            reopen();
            // Armed after reopen, whose reset restarts the write count, so that nth refers to this
            // attempt.
            testhost::failWrite(nth, transferred);
            Record header;
            EXPECT_EQ(write(2544, 3300, 300, &header), FLT_E_WRITE)
                << "write " << nth << " cut to " << transferred;
            EXPECT_EQ(testhost::writeCount(), nth) << "nothing is written after a short write";
        }
    }
}

}  // namespace
