// The 2048-byte CALS text header as writeCalsHeader puts it down: record
// texts and padding, the variable records, and what is refused or cut short.
#include <gtest/gtest.h>

#include <string>

#include "cals/cals.h"
#include "oda/oda.h"
#include "tests/cals/cals_fixture.h"

namespace {

using calstest::CalsTest;
using calstest::recordText;

// Runs writeCalsHeader against an in-memory file and checks the bytes, the number of writes and
// the result. The writer puts down one 128-byte record per write, so a failure at record n leaves
// the records before it in the file. The tests use that to show where the writer stopped. The save
// request points at the fixture's bitmap, so a test varies the header by changing the bitmap and
// writing again.
class HeaderWriterTest : public CalsTest {
  protected:
    int write(CalsLayout layout = CALS_LAYOUT_UNTILED, int32_t *headEnd = nullptr) {
        return writeCalsHeader(createOutput(), &saveRequest, headEnd, layout);
    }

    // The text of record 8, 9 or 10 after writing the bitmap as it stands.
    std::string writtenRecord(int n) {
        // Starts from a fresh host each time, so that a test can call this in a loop. The reset
        // does not touch the bitmap, which keeps the values the test has set.
        testhost::reset();
        handles.clear();
        // An ASSERT cannot be used in a function that returns a value. If the write fails early,
        // recordText answers "<missing>" for a record the file does not hold, and the caller's
        // comparison fails as well.
        EXPECT_EQ(write(), FLT_OK);
        return recordText(output(), n);
    }
};

TEST_F(HeaderWriterTest, WorkedExampleMatchesTheRecordTable) {
    // An arbitrary value that no file position could equal, so that any store to it would be
    // noticed.
    int32_t headEnd = -12345;
    HostFile file = createOutput();
    ASSERT_EQ(writeCalsHeader(file, &saveRequest, &headEnd, CALS_LAYOUT_UNTILED), FLT_OK);
    EXPECT_EQ(headEnd, -12345) << "the untiled path never touches headEnd";
    // Sixteen records of 128 bytes make 2048, and the file is left standing right behind them for
    // the image data.
    EXPECT_EQ(testhost::position(file), kCalsHeaderSize);
    EXPECT_EQ(testhost::writeCount(), 16) << "one write per record";

    testhost::Bytes bytes = output();
    ASSERT_EQ(bytes.size(), 2048u);
    const std::vector<std::string> expected = calstest::standardTexts();
    for (int n = 1; n <= 11; ++n) {
        EXPECT_EQ(recordText(bytes, n), expected[static_cast<size_t>(n - 1)]) << "record " << n;
        // The text starts at the record's first byte and spaces fill the rest.
        size_t start = static_cast<size_t>(n - 1) * kCalsRecordSize;
        const std::string &text = expected[static_cast<size_t>(n - 1)];
        for (size_t k = text.size(); k < static_cast<size_t>(kCalsRecordSize); ++k) {
            ASSERT_EQ(bytes[start + k], ' ') << "record " << n << " byte " << k;
        }
    }
    // Records 12 to 16 carry no text: 11 x 128 = 1408, and the 640 bytes from there on are all
    // spaces.
    for (size_t k = 1408; k < 2048; ++k) {
        ASSERT_EQ(bytes[k], ' ') << "byte " << k;
    }
    // Only printable ASCII may appear, so there are no line ends or NULs between records. The
    // length of 128 is the only thing that separates them.
    for (uint8_t b : bytes) {
        ASSERT_TRUE(b >= 0x20 && b < 0x7F) << "byte " << int{b};
    }
}

TEST_F(HeaderWriterTest, TiledLayoutGoesOnWithTheOdaBlock) {
    int32_t headEnd = -1;
    HostFile file = createOutput();
    EXPECT_EQ(writeCalsHeader(file, &saveRequest, &headEnd, CALS_LAYOUT_TILED), FLT_OK);
    testhost::Bytes bytes = output();
    // Stops the test if the block is missing, since byte 2048 is read below.
    ASSERT_GT(bytes.size(), 2048u + kOdaHeadSize);
    EXPECT_EQ(recordText(bytes, 7), "rtype: 2");
    EXPECT_EQ(recordText(bytes, 9), "rpelcnt: 001728,002200");
    // The block begins right after the sixteenth record; headEnd is the
    // position after its head.
    EXPECT_EQ(bytes[2048], ODA_HEAD_TEMPLATE[0]);
    EXPECT_EQ(headEnd, 2048 + kOdaHeadSize);

    // A failure inside the block is the header's result.
    testhost::reset();
    handles.clear();
    // The sixteen text records take writes 1 to 16, so the seventeenth is the first one of the ODA
    // block. The text header stays in the file complete.
    testhost::failWrite(17);
    EXPECT_EQ(write(CALS_LAYOUT_TILED), FLT_E_WRITE);
    EXPECT_EQ(output().size(), 2048u);
}

TEST_F(HeaderWriterTest, PerspectivesGiveTheirAnglePairs) {
    // Indexed by perspective minus one. All eight pairs differ, which is what lets a reader
    // recover the perspective from them.
    const char *expected[] = {"rorient: 000,270", "rorient: 180,090", "rorient: 180,270",
                              "rorient: 000,090", "rorient: 090,090", "rorient: 270,270",
                              "rorient: 270,090", "rorient: 090,270"};
    for (int perspective = 1; perspective <= 8; ++perspective) {
        bitmap.viewPerspective = perspective;
        EXPECT_EQ(writtenRecord(8), expected[perspective - 1]) << "perspective " << perspective;
    }
}

TEST_F(HeaderWriterTest, ResolutionsFallIntoDensityBands) {
    struct Case {
        int32_t resolution;
        const char *text;
    };
    // Each band is tested on both sides of its upper limit, which belongs to the lower band: 220
    // still gives 0200 and 221 gives 0240. Zero and negative resolutions fall into the lowest
    // band, and the highest has no upper limit.
    const Case cases[] = {
        {INT32_MIN, "rdensty: 0200"}, {-300, "rdensty: 0200"}, {0, "rdensty: 0200"},
        {220, "rdensty: 0200"},       {221, "rdensty: 0240"},  {270, "rdensty: 0240"},
        {271, "rdensty: 0300"},       {300, "rdensty: 0300"},  {350, "rdensty: 0300"},
        {351, "rdensty: 0400"},       {500, "rdensty: 0400"},  {501, "rdensty: 0600"},
        {900, "rdensty: 0600"},       {901, "rdensty: 1200"},  {INT32_MAX, "rdensty: 1200"},
    };
    for (const Case &c : cases) {
        bitmap.resolution = c.resolution;
        EXPECT_EQ(writtenRecord(10), c.text) << "resolution " << c.resolution;
    }
}

TEST_F(HeaderWriterTest, PixelCountsKeepAtLeastSixDigitsAndNeverLoseOne) {
    struct Case {
        int32_t width, height;
        const char *text;
    };
    // Six is a minimum width, filled with leading zeros, and not a limit. 99999 becomes 099999,
    // while 1000000 keeps its seven digits and INT32_MAX its ten. Cutting digits off would
    // describe a different image.
    const Case cases[] = {
        {1, 99999, "rpelcnt: 000001,099999"},
        {99999, 1, "rpelcnt: 099999,000001"},
        {100000, 123456, "rpelcnt: 100000,123456"},
        {999999, 1000000, "rpelcnt: 999999,1000000"},
        {INT32_MAX, INT32_MAX, "rpelcnt: 2147483647,2147483647"},
    };
    for (const Case &c : cases) {
        bitmap.width = c.width;
        bitmap.height = c.height;
        EXPECT_EQ(writtenRecord(9), c.text) << c.width << " x " << c.height;
    }
}

TEST_F(HeaderWriterTest, RefusalsBeforeTheFirstRecordWriteNothing) {
    struct Case {
        CalsLayout layout;
        int32_t width, height;
    };
    // The first three rows have a valid size and a bad layout, and the next four a valid layout
    // and a bad size. Either one must be enough for a refusal.
    const Case cases[] = {
        {CALS_LAYOUT_ODA_ONLY, 1728, 2200},
        {3, 1728, 2200},
        {-1, 1728, 2200},
        {CALS_LAYOUT_UNTILED, 0, 2200},
        {CALS_LAYOUT_UNTILED, 1728, 0},
        {CALS_LAYOUT_TILED, -1, 2200},
        {CALS_LAYOUT_UNTILED, 1728, INT32_MIN},
        // A bad layout is refused even when the size is bad too.
        {CALS_LAYOUT_ODA_ONLY, 0, 0},
    };
    for (const Case &c : cases) {
        testhost::reset();
        handles.clear();
        bitmap.width = c.width;
        bitmap.height = c.height;
        int32_t headEnd = 77;
        EXPECT_EQ(write(c.layout, &headEnd), FLT_E_BADARG)
            << "layout " << c.layout << ", " << c.width << " x " << c.height;
        // The checks must come before the first write, so that a refused save leaves the file
        // empty and headEnd as it was.
        EXPECT_EQ(testhost::writeCount(), 0);
        EXPECT_TRUE(output().empty());
        EXPECT_EQ(headEnd, 77);
    }
}

TEST_F(HeaderWriterTest, PerspectiveOutsideOneToEightStopsAfterSevenRecords) {
    // The neighbours of the valid range on both sides, and a negative value. Unlike a bad size, a
    // bad perspective is noticed only when record 8 is due, so 7 x 128 = 896 bytes are already
    // written.
    for (int32_t perspective : {0, 9, -1}) {
        testhost::reset();
        handles.clear();
        bitmap.viewPerspective = perspective;
        EXPECT_EQ(write(), FLT_E_BADARG) << "perspective " << perspective;
        testhost::Bytes bytes = output();
        EXPECT_EQ(bytes.size(), 896u);
        EXPECT_EQ(recordText(bytes, 7), "rtype: 1");
        EXPECT_EQ(bitmap.viewPerspective, perspective);
    }
}

TEST_F(HeaderWriterTest, ShortWriteStopsAtThatRecord) {
    // The tenth write (record 10, "rdensty") comes up short, in full or in part.
    for (int32_t transferred : {0, 127}) {
        testhost::reset();
        handles.clear();
        testhost::failWrite(10, transferred);
        EXPECT_EQ(write(), FLT_E_WRITE) << transferred << " bytes transferred";
        EXPECT_EQ(testhost::writeCount(), 10) << "records 11 to 16 are not attempted";
        testhost::Bytes bytes = output();
        // Nine complete records make 1152 bytes. The size may be larger, because the part of
        // record 10 that was transferred can be in the file too.
        ASSERT_GE(bytes.size(), 1152u);
        EXPECT_EQ(recordText(bytes, 9), "rpelcnt: 001728,002200");
    }
}

TEST_F(HeaderWriterTest, ShortWriteOfTheLastBlankRecordFails) {
    testhost::failWrite(16);
    EXPECT_EQ(write(), FLT_E_WRITE);
    // Fifteen records make 1920 bytes. The last record is only padding, but image data is expected
    // at 2048, so its failure must not be ignored.
    EXPECT_EQ(output().size(), 1920u);
}

}  // namespace
