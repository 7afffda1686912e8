// The tiled save against the recording codec: where the placeholder, the
// tile headers and the lengths land, what the codec is handed, and the
// failures.
#include <gtest/gtest.h>

#include "oda/oda.h"
#include "tests/oda/oda_fixture.h"

namespace odatest {
namespace {

using TiledSaveTest = OdaTest;

// With one tile every offset is fixed, so this pins the whole layout: the sequence header at 2412,
// the tile header at 2418 and the coded data at 2424. The codec starts at 2418 and is given a gap
// of 6, which leaves exactly the room the tile header needs once the size is known.
TEST_F(TiledSaveTest, OneTileWorkedExample) {
    const int32_t s = 1000;
    Bytes file = saveWith({s});
    ASSERT_EQ(file.size(), 2424u + s);
    const testhost::CodecCall &call = onlyCall();
    EXPECT_EQ(call.op, testhost::Op::SaveTiles);
    EXPECT_EQ(call.filePosition, 2418);
    EXPECT_EQ(call.tileGap, 6);
    EXPECT_EQ(call.tileCount, 1);
    EXPECT_EQ(call.tileWidth, 512);
    EXPECT_EQ(call.tileHeight, 512);
    EXPECT_FALSE(call.tileOffsetsNull);
    EXPECT_FALSE(call.tileSizesNull);
    EXPECT_TRUE(call.tileFlagsNull);
    EXPECT_EQ(call.request, &save);
    EXPECT_EQ(call.bitmap, &bitmap);
    EXPECT_EQ(call.bitsPerPixel, 1);
    EXPECT_EQ(call.formatId, FMT_CALS_TILED);
    EXPECT_EQ(call.paramA, 0xA0A0A0A0u);
    EXPECT_EQ(call.paramB, 0xB0B0B0B0u);
    EXPECT_EQ(call.paramC, 0xC0C0C0C0u);
    EXPECT_EQ(call.trailing, (std::vector<int32_t>{0, 0}));

    // The sequence length counts the tile header as well as the data, so 1000 coded bytes give
    // 1006 here and 1000 in the tile's own header.
    EXPECT_EQ(Bytes(file.begin() + 2412, file.begin() + 2418),
              cat({bytes({0x30, 0x84}), be32Bytes(6 + s)}));
    EXPECT_EQ(Bytes(file.begin() + 2418, file.begin() + 2424),
              cat({bytes({0x04, 0x84}), be32Bytes(s)}));
    // The length field ends at 2347 and counts all that follows it: 2424 - 2347 = 77 bytes ahead
    // of the data, plus the data.
    EXPECT_EQ(be32(file, 2343), 77u + s);
    EXPECT_EQ(Bytes(file.begin() + 2409, file.begin() + 2412), directory(1));
    EXPECT_EQ(file[2424], testhost::placeholderByte(0, 0));
    // The text header says "rtype: 2".
    EXPECT_EQ(std::string(file.begin() + 768, file.begin() + 776), "rtype: 2");
}

TEST_F(TiledSaveTest, ManyTilesGetAHeaderInFrontOfEach) {
    // 2550 by 3300 in tiles of 512 needs 5 columns and 7 rows, the last of each only partly
    // filled, hence 35 tiles.
    bitmap.width = 2550;
    bitmap.height = 3300;
    bitmap.resolution = 300;
    std::vector<int32_t> sizes;
    for (int i = 0; i < 35; ++i) {
        // Each tile gets a different size, so a header carrying a neighbour's length is noticed.
        sizes.push_back(10 + 7 * i);
    }
    Bytes file = saveWith(sizes);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(onlyCall().tileCount, 35);
    // The sequence header sits 102 bytes later than with one tile, which is 34 further directory
    // entries of 3 bytes.
    EXPECT_EQ(Bytes(file.begin() + 2514, file.begin() + 2516), bytes({0x30, 0x84}));
    EXPECT_EQ(be32(file, 2343), file.size() - 2347);
    // Walks the tiles by the sizes the codec reported and sums header plus data: 4515 coded bytes
    // and 35 headers of 6 make 4725, the value expected at 2516.
    uint32_t tileBytes = 0;
    size_t at = 2520;
    for (int i = 0; i < 35; ++i) {
        SCOPED_TRACE(i);
        ASSERT_LE(at + 6, file.size());
        EXPECT_EQ(file[at], 0x04);
        EXPECT_EQ(file[at + 1], 0x84);
        EXPECT_EQ(be32(file, at + 2), static_cast<uint32_t>(sizes[static_cast<size_t>(i)]));
        EXPECT_EQ(file[at + 6], testhost::placeholderByte(i, 0));
        at += 6 + static_cast<size_t>(sizes[static_cast<size_t>(i)]);
        tileBytes += 6 + static_cast<uint32_t>(sizes[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(at, file.size());
    EXPECT_EQ(be32(file, 2516), tileBytes);
}

TEST_F(TiledSaveTest, CodecSeesPerspectiveOneAndTheHeaderTheBitmapsOwn) {
    // The header text must describe the bitmap's real perspective, while the codec must see 1. The
    // save therefore changes the field only for the coding and puts it back.
    bitmap.viewPerspective = 6;
    Bytes file = saveWith({50});
    EXPECT_EQ(onlyCall().viewPerspectiveDuring, 1);
    EXPECT_EQ(bitmap.viewPerspective, 6);
    EXPECT_EQ(std::string(file.begin() + 896, file.begin() + 912), "rorient: 270,270");
}

TEST_F(TiledSaveTest, CodecResultsBelowOneArePassedOnAndPerspectiveRestored) {
    for (int codecResult : {0, -5, -100}) {
        // Resetting clears the scripted result and the recorded calls, so it has to come before
        // the result is set, and it lets onlyCall() hold in each round.
        testhost::reset();
        bitmap.viewPerspective = 3;
        testhost::setCodecResult(testhost::Op::SaveTiles, codecResult);
        HostFile file = createOutput();
        EXPECT_EQ(saveTiledCals(&save, file), codecResult);
        closeAll();
        EXPECT_EQ(bitmap.viewPerspective, 3);
        EXPECT_EQ(onlyCall().viewPerspectiveDuring, 1);
        // Lengths after coding stay zero.
        Bytes out = testhost::fileBytes(kOutName);
        // The codec double writes its tiles whatever it returns, so zeros here show that the
        // lengths are filled in only after a good result.
        EXPECT_EQ(be32(out, 2343), 0u);
        EXPECT_EQ(be32(out, 2414), 0u);
        EXPECT_EQ(testhost::liveAllocations(), 0);
    }
}

TEST_F(TiledSaveTest, SuccessAboveOneBecomesOk) {
    testhost::setCodecResult(testhost::Op::SaveTiles, 2);
    HostFile file = createOutput();
    EXPECT_EQ(saveTiledCals(&save, file), FLT_OK);
}

TEST_F(TiledSaveTest, RefusesBitmapsItCannotDescribeBeforeWriting) {
    // The last pair is one row of pixels too many: 87041 needs 171 tile rows of 4194304 tiles, and
    // at 3 directory bytes each that is 2151677952, above INT32_MAX.
    const std::pair<int32_t, int32_t> cases[] = {
        {0, 1}, {1, 0}, {-512, 512}, {512, -1}, {INT32_MAX, INT32_MAX}, {INT32_MAX, 87041},
    };
    for (auto [width, height] : cases) {
        testhost::reset();
        bitmap.width = width;
        bitmap.height = height;
        HostFile file = createOutput();
        EXPECT_EQ(saveTiledCals(&save, file), FLT_E_BADARG) << width << " x " << height;
        closeAll();
        EXPECT_EQ(testhost::writeCount(), 0);
        EXPECT_EQ(testhost::allocCount(), 0);
        EXPECT_TRUE(testhost::codecCalls().empty());
    }
    // The largest grid that fits is let through to the first write.
    testhost::reset();
    // 87040 is exactly 170 tile rows, giving 2139095040 directory bytes, which still fits. The
    // failing first write ends the save early, and its error code shows that the size check was
    // passed.
    bitmap.width = INT32_MAX;
    bitmap.height = 87040;
    testhost::failWrite(1);
    HostFile file = createOutput();
    EXPECT_EQ(saveTiledCals(&save, file), FLT_E_WRITE);
}

TEST_F(TiledSaveTest, EveryShortWriteAndFailedAllocationIsReported) {
    // Two tiles: 16 records, head, tiling, directory, placeholder, two tile
    // headers, the [3] length and the sequence header: 24 writes.
    bitmap.width = 1024;
    // This clean run only measures how many writes and allocations there are; both counts are
    // copied before the first reset clears them.
    saveWith({30, 40});
    const int writes = testhost::writeCount();
    const int allocs = testhost::allocCount();
    ASSERT_EQ(writes, 24);
    ASSERT_EQ(allocs, 3);
    for (int nth = 1; nth <= writes; ++nth) {
        SCOPED_TRACE("write " + std::to_string(nth));
        testhost::reset();
        bitmap.viewPerspective = 5;
        // Three bytes are let through, so the write is short rather than empty. With a single tile
        // the 3-byte directory would fit whole and nothing would fail.
        testhost::failWrite(nth, 3);
        HostFile file = createOutput();
        EXPECT_EQ(saveTiledCals(&save, file), FLT_E_WRITE);
        closeAll();
        EXPECT_EQ(testhost::writeCount(), nth);
        EXPECT_EQ(bitmap.viewPerspective, 5);
        EXPECT_EQ(testhost::liveAllocations(), 0);
        // Twenty writes precede the codec, so only failures from the 21st on find a recorded call.
        // The codec's own output does not pass through hostFileWrite and is not counted.
        EXPECT_EQ(testhost::codecCalls().size(), nth > 20 ? 1u : 0u);
    }
    for (int nth = 1; nth <= allocs; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        testhost::reset();
        testhost::failAlloc(nth);
        HostFile file = createOutput();
        EXPECT_EQ(saveTiledCals(&save, file), FLT_E_NOMEM);
        closeAll();
        EXPECT_EQ(testhost::liveAllocations(), 0);
        EXPECT_TRUE(testhost::codecCalls().empty());
    }
}

TEST_F(TiledSaveTest, HeaderFailuresArePassedOnBeforeAnyAllocation) {
    // A perspective of 9 is refused while the header is made, and the field must keep that value.
    bitmap.viewPerspective = 9;
    HostFile file = createOutput();
    EXPECT_EQ(saveTiledCals(&save, file), FLT_E_BADARG);
    EXPECT_EQ(testhost::allocCount(), 0);
    EXPECT_EQ(bitmap.viewPerspective, 9);
}

}  // namespace
}  // namespace odatest
