// The test host's own rules: what the filter's tests rely on when they read
// results off it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/codec.h"
#include "host/kernel.h"
#include "tests/testhost/testhost.h"

namespace {

using testhost::Bytes;

// Fixture shared by all the tests below. Host state is process-wide, so each test starts from
// empty files, zero counters and no fault plans, and leaves nothing behind for whatever runs next
// in the same process. The Nth-call plans depend on this, since their counts begin at the reset in
// SetUp.
class TestHost : public ::testing::Test {
  protected:
    void SetUp() override { testhost::reset(); }
    void TearDown() override { testhost::reset(); }
};

// Each row gives a name, the flags, whether the open succeeds and the file's size afterwards.
// 0x0102 combines create with read/write, and 0x0302 adds truncate, which is why only that row
// expects size 0 for "a". 0x0004 and 0x8000 are unknown bits, so those opens are refused and the
// three bytes survive.
TEST_F(TestHost, OpenHonoursFlags) {
    testhost::putFile("a", Bytes{1, 2, 3});
    struct Case {
        const char *name;
        int32_t flags;
        bool opens;
        size_t sizeAfter;
    } cases[] = {
        {"a", 0, true, 3},        {"a", 0x0002, true, 3},        {"a", 0x0102, true, 3},
        {"a", 0x0302, true, 0},   {"a", 0x0004, false, 3},       {"a", 0x8000, false, 3},
        {"missing", 0, false, 0}, {"missing", 0x0002, false, 0}, {"", 0x0102, false, 0},
    };
    for (const Case &c : cases) {
        // Restored for every row, because the truncating row empties "a" and would spoil the sizes
        // expected after it.
        testhost::putFile("a", Bytes{1, 2, 3});
        HostFile f = hostFileOpen(c.name, c.flags, 0x80);
        EXPECT_EQ(f >= 0, c.opens) << c.name << " " << c.flags;
        EXPECT_EQ(testhost::fileBytes(c.name).size(), c.sizeAfter) << c.name << " " << c.flags;
        if (f >= 0) {
            hostFileClose(f);
        }
    }
    // Null stays out of the table because the loop turns each name into a std::string, which is
    // undefined for a null pointer.
    EXPECT_EQ(hostFileOpen(nullptr, 0x0102, 0x80), -1);
    // The table's size 0 cannot tell an absent file from an empty one, so absence is checked
    // separately.
    EXPECT_FALSE(testhost::hasFile("missing"));

    HostFile created = hostFileOpen("new", 0x0102, 0x80);
    ASSERT_GE(created, 0);
    EXPECT_TRUE(testhost::hasFile("new"));
    hostFileClose(created);

    ASSERT_FALSE(testhost::opens().empty());
    EXPECT_EQ(testhost::opens().back().name, "new");
    EXPECT_EQ(testhost::opens().back().flags, 0x0102);
    EXPECT_EQ(testhost::opens().back().permission, 0x80);
    EXPECT_EQ(testhost::openHandleCount(), 0);
    EXPECT_EQ(testhost::invalidHandleUses(), 0);
}

TEST_F(TestHost, FailOpenCountsOpenCalls) {
    testhost::putFile("a", Bytes{1});
    testhost::failOpen(2);
    HostFile first = hostFileOpen("a", 0, 0x100);
    EXPECT_GE(first, 0);
    // The same open that succeeded a moment ago now fails purely by its count, so there is no
    // second handle to close.
    EXPECT_EQ(hostFileOpen("a", 0, 0x100), -1);
    hostFileClose(first);
}

TEST_F(TestHost, ReadsWritesAndSeeks) {
    testhost::putFile("f", Bytes{10, 11, 12, 13});
    HostFile f = hostFileOpen("f", 0x0002, 0x80);
    ASSERT_GE(f, 0);
    uint8_t buf[8] = {};
    EXPECT_EQ(hostFileSeek(f, 2, 0), 2);
    EXPECT_EQ(hostFileRead(f, buf, 8), 2);  // past the end: fewer bytes
    EXPECT_EQ(buf[0], 12);
    EXPECT_EQ(testhost::position(f), 4);

    // From position 4, moving by -5 would land on -1.
    EXPECT_EQ(hostFileSeek(f, -5, 1), -1);  // below 0: refused, position kept
    EXPECT_EQ(testhost::position(f), 4);
    // Origin 2 counts from the end: 4 - 1 = 3.
    EXPECT_EQ(hostFileSeek(f, -1, 2), 3);
    EXPECT_EQ(hostFileSeek(f, 0, 7), -1);
    EXPECT_EQ(hostFileSeek(f, INT32_MAX, 0), INT32_MAX);
    EXPECT_EQ(hostFileSeek(f, 1, 1), -1);    // beyond INT32_MAX
    // A writable handle at the limit transfers 0 bytes, while a read-only handle returns -1.
    EXPECT_EQ(hostFileWrite(f, buf, 1), 0);  // nothing beyond INT32_MAX

    // Two bytes past the four-byte end. The next write must fill positions 4 and 5 with zeros,
    // giving eight bytes in all; that size also shows that the seek to INT32_MAX did not grow the
    // file.
    EXPECT_EQ(hostFileSeek(f, 6, 0), 6);
    const uint8_t two[2] = {0xEE, 0xFF};
    EXPECT_EQ(hostFileWrite(f, two, 2), 2);
    EXPECT_EQ(testhost::fileBytes("f"), (Bytes{10, 11, 12, 13, 0, 0, 0xEE, 0xFF}));
    hostFileClose(f);

    HostFile ro = hostFileOpen("f", 0, 0x100);
    EXPECT_EQ(hostFileWrite(ro, two, 2), -1);
    hostFileClose(ro);
    // Closed twice on purpose: the second close is the single invalid use counted below, so the
    // refused write is not counted as one.
    hostFileClose(ro);
    EXPECT_EQ(testhost::invalidHandleUses(), 1);
}

// Several plans can be pending at once, and reads and writes are counted separately. A call cut
// short still counts, and the position moves only by the bytes transferred: 20 + 10 = 30.
TEST_F(TestHost, InjectedShortTransfers) {
    testhost::putFile("f", Bytes(100, 7));
    HostFile f = hostFileOpen("f", 0x0002, 0x80);
    uint8_t buf[50];
    testhost::failRead(2, 10);
    testhost::failWrite(1, 99);  // clamped to the count asked
    testhost::failWrite(2);
    EXPECT_EQ(hostFileRead(f, buf, 20), 20);
    EXPECT_EQ(hostFileRead(f, buf, 20), 10);
    EXPECT_EQ(testhost::position(f), 30);
    EXPECT_EQ(hostFileWrite(f, buf, 5), 5);
    EXPECT_EQ(hostFileWrite(f, buf, 5), 0);
    EXPECT_EQ(hostFileWrite(f, buf, 5), 5);
    EXPECT_EQ(testhost::readCount(), 2);
    EXPECT_EQ(testhost::writeCount(), 3);
    hostFileClose(f);
}

// Six allocation calls are made and three succeed: 16 bytes, 4 * 8 = 32 bytes and the empty block.
// The third call fails by plan, the fourth overflows and the sixth exceeds the lowered limit.
TEST_F(TestHost, AllocationsAreTracked) {
    testhost::failAlloc(3);
    void *a = hostMemAlloc(16);
    void *z = hostMemAllocZeroed(4, 8);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(static_cast<uint8_t *>(a)[15], testhost::kUninitialisedByte);
    EXPECT_EQ(static_cast<uint8_t *>(z)[31], 0);
    EXPECT_EQ(hostMemAlloc(8), nullptr);
    EXPECT_EQ(hostMemAllocZeroed(SIZE_MAX / 2, 4), nullptr);
    void *empty = hostMemAlloc(0);
    EXPECT_NE(empty, nullptr);
    testhost::setAllocLimit(1000);
    EXPECT_EQ(hostMemAlloc(1001), nullptr);
    EXPECT_EQ(testhost::liveAllocations(), 3);
    EXPECT_EQ(testhost::allocCount(), 6);
    // The overflowing request is recorded as SIZE_MAX, not as its wrapped product, which would be
    // SIZE_MAX - 3.
    EXPECT_EQ(testhost::largestAllocation(), SIZE_MAX);
    EXPECT_EQ(testhost::allocationSizes()[0], 16u);
    hostMemFree(a);
    hostMemFree(z);
    hostMemFree(empty);
    hostMemFree(nullptr);
    // A deliberate second release. The count of 1 below also shows that freeing null is not a
    // fault.
    hostMemFree(a);
    EXPECT_EQ(testhost::liveAllocations(), 0);
    EXPECT_EQ(testhost::invalidFrees(), 1);
}

// Offsets follow from the four header bytes and a gap of 6: 4 + 6 = 10, then 10 + 3 + 6 = 19, then
// 19 + 0 + 6 = 25, ending at 25 + 5 = 30. An empty tile still gets its gap.
TEST_F(TestHost, SaveTilesKeepsTheCodecContract) {
    HostFile f = hostFileOpen("t", 0x0302, 0x80);
    hostFileWrite(f, "HEAD", 4);
    testhost::setTileBytes({3, 0, 5});
    testhost::setTileFlags({0, 1});
    testhost::setCodecResult(testhost::Op::SaveTiles, 2);

    // The -1 and 9 fillers cannot be mistaken for results, so an entry the codec left unwritten
    // would show.
    int32_t offsets[3] = {-1, -1, -1};
    int32_t sizes[3] = {-1, -1, -1};
    uint8_t flags[3] = {9, 9, 9};
    TileLayout layout{512, 512, offsets, sizes, 3};
    HostBitmap bitmap{};
    bitmap.viewPerspective = 5;
    FilterSaveRequest request{};
    EXPECT_EQ(faxSaveTiles(&request, f, &bitmap, &layout, flags, 6, 1, 130, 11, 12, 13, 0, 0), 2);

    EXPECT_EQ(offsets[0], 10);
    EXPECT_EQ(offsets[1], 19);
    EXPECT_EQ(offsets[2], 25);
    EXPECT_EQ(sizes[0], 3);
    EXPECT_EQ(sizes[1], 0);
    EXPECT_EQ(sizes[2], 5);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], 1);
    EXPECT_EQ(flags[2], 0);  // beyond the programmed flags
    EXPECT_EQ(testhost::position(f), 30);

    Bytes bytes = testhost::fileBytes("t");
    ASSERT_EQ(bytes.size(), 30u);
    for (int i = 4; i < 10; ++i) {
        EXPECT_EQ(bytes[static_cast<size_t>(i)], 0);
    }
    EXPECT_EQ(bytes[10], testhost::placeholderByte(0, 0));
    // The last byte of the file: tile 2 starts at 25, so its byte 4 sits at 29.
    EXPECT_EQ(bytes[29], testhost::placeholderByte(2, 4));

    ASSERT_EQ(testhost::codecCalls().size(), 1u);
    const testhost::CodecCall &call = testhost::codecCalls()[0];
    EXPECT_EQ(call.op, testhost::Op::SaveTiles);
    EXPECT_EQ(call.filePosition, 4);
    EXPECT_EQ(call.tileGap, 6);
    EXPECT_EQ(call.tileCount, 3);
    EXPECT_FALSE(call.tileFlagsNull);
    EXPECT_EQ(call.tileFlags, (std::vector<uint8_t>{9, 9, 9}));  // as handed in
    EXPECT_EQ(call.viewPerspectiveDuring, 5);
    EXPECT_EQ(call.paramC, 13u);
    EXPECT_EQ(call.formatId, 130);
    hostFileClose(f);
}

TEST_F(TestHost, SaveImageAndLoadsRecord) {
    HostFile f = hostFileOpen("i", 0x0302, 0x80);
    testhost::setImageBytes(7);
    testhost::setCodecResult(testhost::Op::SaveImage, 0);
    HostBitmap bitmap{};
    FilterSaveRequest save{};
    EXPECT_EQ(faxSaveImage(&save, f, &bitmap, 1, 50, 1, 2, 3, 0, 0, 0, 0), 0);
    // The programmed result of 0 does not stop the placeholder bytes from being written.
    EXPECT_EQ(testhost::fileBytes("i").size(), 7u);
    EXPECT_EQ(testhost::fileBytes("i")[6], testhost::placeholderByte(0, 6));

    ImageDescriptor descriptor{};
    descriptor.dataOffset = 2048;
    uint8_t loadInfo[0x60] = {};
    int32_t vp = 3;
    // Copied with memcpy because a byte array has no guaranteed int32 alignment.
    std::memcpy(loadInfo + 0x40, &vp, 4);
    FilterLoadRequest load{};
    testhost::setCodecResult(testhost::Op::LoadImage, -44);
    EXPECT_EQ(faxLoadImage(&load, f, &descriptor, loadInfo, &bitmap, 4, 5, 6), -44);

    int32_t offsets[2] = {0, 40};
    int32_t sizes[2] = {40, 50};
    TileLayout layout{512, 512, offsets, sizes, 2};
    // Results are kept per operation, so this call still answers the default 1 after LoadImage was
    // set to -44.
    EXPECT_EQ(faxLoadTiles(&load, f, &descriptor, &layout, nullptr, &bitmap, 4, 5, 6, nullptr), 1);

    const auto &calls = testhost::codecCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].trailing, (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(calls[1].descriptor.dataOffset, 2048);
    EXPECT_EQ(calls[1].loadInfoViewPerspective, 3);
    EXPECT_EQ(calls[1].bitmapParam, 5u);
    // The save left the file after its seven bytes, and the load starts from there.
    EXPECT_EQ(calls[1].filePosition, 7);
    EXPECT_EQ(calls[2].tileSizes, (std::vector<int32_t>{40, 50}));
    EXPECT_TRUE(calls[2].tileFlagsNull);
    EXPECT_EQ(testhost::fileBytes("i").size(), 7u);  // loads touch nothing
    hostFileClose(f);
}

TEST_F(TestHost, NameOnDiskIsReadOnOpen) {
    std::string path = ::testing::TempDir() + "testhost_disk_file";
    {
        std::ofstream out(path, std::ios::binary);
        out << "disk";
    }
    HostFile f = hostFileOpen(path.c_str(), 0, 0x100);
    ASSERT_GE(f, 0);
    char buf[4];
    EXPECT_EQ(hostFileRead(f, buf, 4), 4);
    // The length is passed because the buffer has no terminating zero.
    EXPECT_EQ(std::string(buf, 4), "disk");
    hostFileClose(f);
    std::remove(path.c_str());
}

}  // namespace
