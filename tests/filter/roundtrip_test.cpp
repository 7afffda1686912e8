// Each kind end to end on the test host: saved through fltSave, identified
// through fltInfo and loaded through fltLoad, with the codec's placeholder
// bytes standing in for coded data. Also the results the host gets for each
// codec answer, saves over longer files, and every injected fault on the way.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "filter/bytes.h"
#include "filter/filter.h"
#include "filter/image.h"
#include "host/kernel.h"
#include "tests/testhost/host_fixture.h"
#include "tests/testhost/testhost.h"

namespace {

using testhost::Bytes;
using testhost::Op;

constexpr const char *kFile = testhost::kFixtureFile;

struct Kind {
    int32_t formatId;
    const char *name;
    bool tiled;
};

const Kind kKinds[] = {
    {FMT_CALS, "CALS Raster", false},
    {FMT_G4_TILED_IMAGE, "CCITT G4", true},
    {FMT_CALS_TILED, "CCITT G4,Tiled", true},
};

void PrintTo(const Kind &kind, std::ostream *out) {
    *out << "format " << kind.formatId;
}

std::string kindName(const ::testing::TestParamInfo<Kind> &info) {
    return "Format" + std::to_string(info.param.formatId);
}

using testhost::expectClean;
using testhost::lastCall;

class RoundTrip : public testhost::HostFixture<::testing::TestWithParam<Kind>> {
  protected:
    void SetUp() override {
        HostFixture::SetUp();
        save.formatId = GetParam().formatId;
    }

    Op saveOp() const { return GetParam().tiled ? Op::SaveTiles : Op::SaveImage; }
    Op loadOp() const { return GetParam().tiled ? Op::LoadTiles : Op::LoadImage; }
};

TEST_P(RoundTrip, SavedFileIsIdentifiedAndLoaded) {
    const Kind &kind = GetParam();
    bitmap.viewPerspective = 3;
    ASSERT_EQ(fltSave(&save), FLT_OK);
    ASSERT_EQ(testhost::opens().size(), 1u);
    EXPECT_EQ(testhost::opens()[0].flags, 0x302);
    EXPECT_EQ(testhost::opens()[0].permission, 0x80);
    EXPECT_EQ(bitmap.viewPerspective, 3);  // restored after the encode

    const testhost::CodecCall *encode = lastCall(saveOp());
    ASSERT_NE(encode, nullptr);
    EXPECT_EQ(encode->request, &save);
    EXPECT_EQ(encode->bitmap, &bitmap);
    EXPECT_EQ(encode->formatId, kind.formatId);
    EXPECT_EQ(encode->bitsPerPixel, 1);
    EXPECT_EQ(encode->paramA, 0xA0A0A0A0u);
    EXPECT_EQ(encode->paramB, 0xB0B0B0B0u);
    EXPECT_EQ(encode->paramC, 0xC0C0C0C0u);
    // The CALS writers encode the rows as stored; format 129 leaves the
    // perspective alone and always records its upright marker.
    bool cals = kind.formatId != FMT_G4_TILED_IMAGE;
    EXPECT_EQ(encode->viewPerspectiveDuring, cals ? 1 : 3);
    if (kind.tiled) {
        EXPECT_EQ(encode->tileCount, tileGridCount(1728, 2200));
    }

    FileInfoRecord info;
    std::memset(&info, 0xCC, sizeof info);
    ASSERT_EQ(runInfo(&info), FLT_OK);
    EXPECT_EQ(info.formatId, kind.formatId);
    EXPECT_STREQ(info.formatName, kind.name);
    EXPECT_EQ(info.width, 1728);
    EXPECT_EQ(info.height, 2200);
    EXPECT_EQ(info.bitsPerPixel, 1);
    EXPECT_EQ(info.imageSize, 216 * 2200);
    EXPECT_EQ(info.viewPerspective, cals ? 3 : 1);
    EXPECT_EQ(info.cleared44, 0);
    EXPECT_EQ(info.xResolution, 300);
    EXPECT_EQ(info.yResolution, 300);

    ASSERT_EQ(fltLoad(&load), FLT_OK);
    ASSERT_EQ(testhost::opens().size(), 2u);
    EXPECT_EQ(testhost::opens()[1].flags, 0);
    EXPECT_EQ(testhost::opens()[1].permission, 0x100);
    const testhost::CodecCall *decode = lastCall(loadOp());
    ASSERT_NE(decode, nullptr);
    EXPECT_EQ(decode->request, &load);
    EXPECT_EQ(decode->bitmap, &target);
    EXPECT_EQ(decode->loadInfo, static_cast<void *>(loadInfo));
    EXPECT_EQ(decode->paramA, 0x1111u);
    EXPECT_EQ(decode->paramB, 0x2222u);
    EXPECT_EQ(decode->bitmapParam, 0x3333u);
    ASSERT_TRUE(decode->hasDescriptor);
    EXPECT_EQ(decode->descriptor.format, FMT_RAW_G4);
    EXPECT_EQ(decode->descriptor.width, 1728);
    EXPECT_EQ(decode->descriptor.height, 2200);
    EXPECT_EQ(decode->descriptor.bitsPerPixel, 1);
    EXPECT_EQ(decode->descriptor.xResolution, 300);

    // The coded data the loader points the codec at are the bytes the codec
    // wrote: the placeholder of each tile, in order.
    Bytes bytes = testhost::fileBytes(kFile);
    int32_t dataOffset = decode->descriptor.dataOffset;
    if (!kind.tiled) {
        EXPECT_EQ(dataOffset, 2048);
        ASSERT_GT(bytes.size(), 2048u);
        EXPECT_EQ(bytes[2048], testhost::placeholderByte(0, 0));
        return;
    }
    const int32_t tiles = static_cast<int32_t>(tileGridCount(1728, 2200));  // 4 x 5
    ASSERT_EQ(decode->tileCount, tiles);
    EXPECT_EQ(decode->tileWidth, 512);
    EXPECT_EQ(decode->tileHeight, 512);
    ASSERT_EQ(decode->tileSizes.size(), static_cast<size_t>(tiles));
    ASSERT_EQ(decode->tileOffsets.size(), static_cast<size_t>(tiles));
    for (int32_t i = 0; i < tiles; ++i) {
        size_t at = static_cast<size_t>(dataOffset) + static_cast<size_t>(decode->tileOffsets[i]);
        EXPECT_EQ(decode->tileSizes[i], 100) << "tile " << i;
        ASSERT_LT(at + 99, bytes.size()) << "tile " << i;
        EXPECT_EQ(bytes[at], testhost::placeholderByte(i, 0)) << "tile " << i;
        EXPECT_EQ(bytes[at + 99], testhost::placeholderByte(i, 99)) << "tile " << i;
    }
    EXPECT_EQ(decode->tileFlagsNull, kind.formatId == FMT_CALS_TILED);
}

TEST_P(RoundTrip, SaveOverALongerFileLeavesNothingOfIt) {
    ASSERT_EQ(fltSave(&save), FLT_OK);
    Bytes fresh = testhost::fileBytes(kFile);
    testhost::reset();
    testhost::putFile(kFile, Bytes(fresh.size() + 100000, 0xEE));
    ASSERT_EQ(fltSave(&save), FLT_OK);
    EXPECT_EQ(testhost::fileBytes(kFile), fresh);
}

TEST_P(RoundTrip, LoadResultsFollowTheTable) {
    ASSERT_EQ(fltSave(&save), FLT_OK);
    // The single-stream decode succeeds with any result of 1 or more; the
    // tiled loads count only 1 as success and pass everything else on.
    for (int codec : {1, 2, 3, 0, -1, -44}) {
        testhost::setCodecResult(loadOp(), codec);
        int expected = GetParam().tiled ? codec : (codec >= 1 ? FLT_OK : codec);
        EXPECT_EQ(fltLoad(&load), expected) << "codec answered " << codec;
        expectClean();
    }
}

TEST_P(RoundTrip, SaveResultsFollowTheTable) {
    // The untiled save passes faxSaveImage's result on unchanged; the tiled
    // saves turn a successful encode into FLT_OK.
    for (int codec : {1, 2, 0, -42}) {
        testhost::setCodecResult(saveOp(), codec);
        int expected = codec;
        if (GetParam().tiled && codec >= 1) {
            expected = FLT_OK;
        }
        if (GetParam().tiled && codec == 0) {
            continue;  // not a result a tile encode gives
        }
        EXPECT_EQ(fltSave(&save), expected) << "codec answered " << codec;
        expectClean();
    }
}

// Every write of a save, every read and allocation of an identification and
// a load, made to fail in turn: the right code, nothing left open or
// allocated, fileInfo untouched.
TEST_P(RoundTrip, EveryInjectedFaultIsReportedAndCleanedUp) {
    ASSERT_EQ(fltSave(&save), FLT_OK);
    const int writes = testhost::writeCount();
    const int saveAllocs = testhost::allocCount();
    const Bytes good = testhost::fileBytes(kFile);
    ASSERT_GT(writes, 0);

    for (int n = 1; n <= writes; ++n) {
        for (int32_t transferred : {0, 1}) {
            testhost::reset();
            testhost::failWrite(n, transferred);
            EXPECT_EQ(fltSave(&save), FLT_E_WRITE) << "write " << n;
            expectClean();
        }
    }
    for (int n = 1; n <= saveAllocs; ++n) {
        testhost::reset();
        testhost::failAlloc(n);
        EXPECT_EQ(fltSave(&save), FLT_E_NOMEM) << "save allocation " << n;
        expectClean();
    }

    testhost::reset();
    testhost::putFile(kFile, good);
    ASSERT_EQ(fltLoad(&load), FLT_OK);
    const int reads = testhost::readCount();
    const int loadAllocs = testhost::allocCount();
    for (int n = 1; n <= reads; ++n) {
        testhost::reset();
        testhost::putFile(kFile, good);
        testhost::failRead(n);
        EXPECT_LT(fltLoad(&load), 0) << "read " << n;
        EXPECT_TRUE(testhost::codecCalls().empty()) << "read " << n;
        expectClean();

        testhost::reset();
        testhost::putFile(kFile, good);
        testhost::failRead(n);
        FileInfoRecord info;
        std::memset(&info, 0xCC, sizeof info);
        int result = runInfo(&info);
        if (result != FLT_OK) {
            FileInfoRecord untouched;
            std::memset(&untouched, 0xCC, sizeof untouched);
            EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0) << "read " << n;
        }
        expectClean();
    }
    for (int n = 1; n <= loadAllocs; ++n) {
        testhost::reset();
        testhost::putFile(kFile, good);
        testhost::failAlloc(n);
        EXPECT_EQ(fltLoad(&load), FLT_E_NOMEM) << "load allocation " << n;
        expectClean();
    }
}

// A file cut anywhere never loads as a success and never leaks; the cut
// points include every boundary the readers care about.
TEST_P(RoundTrip, TruncatedFilesFailCleanly) {
    ASSERT_EQ(fltSave(&save), FLT_OK);
    const Bytes good = testhost::fileBytes(kFile);
    std::vector<size_t> cuts = {0, 1, 40, 41, 127, 128, 1000, 2047, 2048, 2300, 2341, 2400};
    for (size_t cut : cuts) {
        if (cut >= good.size()) {
            continue;
        }
        testhost::reset();
        testhost::putFile(kFile, Bytes(good.begin(), good.begin() + static_cast<long>(cut)));
        int result = fltLoad(&load);
        // A cut inside the coded data is the codec's to find; before it,
        // the filter refuses the file itself.
        if (result == FLT_OK) {
            EXPECT_FALSE(testhost::codecCalls().empty()) << "cut at " << cut;
        }
        expectClean();
    }
}

// Small, odd and large sizes: whatever a writer accepts reads back with the
// same size (format 129 stores whole bytes, so its width comes back rounded
// up to a multiple of 8); what it cannot describe is refused before the
// first write.
TEST_P(RoundTrip, SizesReadBackOrAreRefusedBeforeWriting) {
    const int32_t formatId = GetParam().formatId;
    const bool g4 = formatId == FMT_G4_TILED_IMAGE;
    struct Case {
        int32_t width, height;
        int32_t tileBytes;  // coded bytes per tile (or of the stream)
        bool refused;       // by this kind's writer
    } cases[] = {
        {1, 1, 10, false},
        {512, 512, 10, false},  // one small tile: the reads after it come up
                                // short
        {513, 1, 3, false},
        {1731, 7, 100, false},
        {100001, 3, 100, g4},  // counts of six
                               // digits; too wide for
                               // format 129
        {65528, 2, 20, false},
        {65529, 2, 20, g4},
        {8, 65536, 20, g4},
        {0, 10, 100, true},
        {10, 0, 100, true},
        {-5, 10, 100, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        testhost::reset();
        bitmap.width = c.width;
        bitmap.height = c.height;
        testhost::setTileBytes(std::vector<int32_t>(4096, c.tileBytes));
        testhost::setImageBytes(c.tileBytes);
        if (c.refused) {
            EXPECT_EQ(fltSave(&save), FLT_E_BADARG);
            EXPECT_EQ(testhost::writeCount(), 0);
            EXPECT_TRUE(testhost::codecCalls().empty());
            expectClean();
            continue;
        }
        ASSERT_EQ(fltSave(&save), FLT_OK);
        FileInfoRecord info{};
        ASSERT_EQ(runInfo(&info), FLT_OK);
        int32_t width = g4 ? (c.width + 7) / 8 * 8 : c.width;
        EXPECT_EQ(info.formatId, formatId);
        EXPECT_EQ(info.width, width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.imageSize, (width + 31) / 32 * 4 * c.height);
        ASSERT_EQ(fltLoad(&load), FLT_OK);
        const testhost::CodecCall *decode = lastCall(loadOp());
        ASSERT_NE(decode, nullptr);
        if (GetParam().tiled) {
            EXPECT_EQ(decode->tileCount, tileGridCount(c.width, c.height));
        }
        expectClean();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RoundTrip, ::testing::ValuesIn(kKinds), kindName);

// Format 129 without its upright marker: fltInfo reports 6, while the
// loader hands the codec the bit of perspective 8.
class RoundTripFile : public testhost::HostTest {};

TEST_F(RoundTripFile, FileWithoutTheMarkerReportsSix) {
    bitmap.width = 600;
    bitmap.height = 600;
    bitmap.resolution = 200;
    save.formatId = FMT_G4_TILED_IMAGE;
    ASSERT_EQ(fltSave(&save), FLT_OK);
    Bytes bytes = testhost::fileBytes(kFile);
    ASSERT_GT(bytes.size(), 41u);
    ASSERT_EQ(bytes[30], 0x68);
    ASSERT_EQ(bytes[31], 0x45);
    bytes[30] = 0;
    bytes[31] = 0;
    testhost::putFile(kFile, bytes);

    FileInfoRecord info{};
    ASSERT_EQ(runInfo(&info), FLT_OK);
    EXPECT_EQ(info.viewPerspective, 6);
    EXPECT_EQ(info.xResolution, 200);

    ASSERT_EQ(fltLoad(&load), FLT_OK);
    const testhost::CodecCall *decode = lastCall(Op::LoadTiles);
    ASSERT_NE(decode, nullptr);
    EXPECT_EQ(decode->descriptor.orientationFlags, 0x020);
}

// A tiled CALS file without its text header is the same kind: identified and
// loaded from the ODA block alone. Its width and height then come from the
// tiling description (the 4-byte width at block offset 329, the height at
// 335), so the size check applies to them as well.
TEST_F(RoundTripFile, HeaderlessTiledCalsIsFormat130) {
    save.formatId = FMT_CALS_TILED;
    ASSERT_EQ(fltSave(&save), FLT_OK);
    Bytes full = testhost::fileBytes(kFile);
    ASSERT_GT(full.size(), 2048u + 400u);
    const Bytes block(full.begin() + 2048, full.end());
    ASSERT_EQ(block[0], 0xA0);
    ASSERT_EQ(block[327], 0x80);
    ASSERT_EQ(block[328], 0x04);
    testhost::putFile(kFile, block);

    FileInfoRecord info{};
    ASSERT_EQ(runInfo(&info), FLT_OK);
    EXPECT_EQ(info.formatId, FMT_CALS_TILED);
    EXPECT_STREQ(info.formatName, "CCITT G4,Tiled");
    EXPECT_EQ(info.width, 1728);
    EXPECT_EQ(info.height, 2200);
    EXPECT_EQ(info.viewPerspective, 8);  // no attribute element: 0x020
    EXPECT_EQ(info.xResolution, 200);
    EXPECT_EQ(info.yResolution, 200);

    ASSERT_EQ(fltLoad(&load), FLT_OK);
    const testhost::CodecCall *decode = lastCall(Op::LoadTiles);
    ASSERT_NE(decode, nullptr);
    EXPECT_EQ(decode->tileCount, tileGridCount(1728, 2200));
    for (int32_t tile : {0, decode->tileCount - 1}) {
        size_t at = static_cast<size_t>(decode->descriptor.dataOffset) +
                    static_cast<size_t>(decode->tileOffsets[static_cast<size_t>(tile)]);
        ASSERT_LT(at, block.size());
        EXPECT_EQ(block[at], testhost::placeholderByte(tile, 0)) << "tile " << tile;
    }

    struct Case {
        uint32_t width, height;
    } refused[] = {{0xFFFFFFFFu, 2200}, {200000, 200000}, {1728, 0x80000000u}};
    for (const Case &c : refused) {
        Bytes patched = block;
        storeBe32(&patched[329], c.width);
        storeBe32(&patched[335], c.height);
        testhost::putFile(kFile, patched);
        std::memset(&info, 0xCC, sizeof info);
        EXPECT_EQ(runInfo(&info), FLT_E_BADFILE) << c.width << " x " << c.height;
        EXPECT_EQ(info.formatId, static_cast<int32_t>(0xCCCCCCCCu));
        EXPECT_EQ(fltLoad(&load), FLT_E_BADFILE) << c.width << " x " << c.height;
    }
}

}  // namespace
