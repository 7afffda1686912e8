// inputs_test.cpp - files that once loaded wrongly, each built here from a
// few bytes or from a file our own writer makes and one patch, and the
// result code each must give now. Every one runs through the load harness
// (so every property it checks is checked again); where the fault was in
// what a successful load reports, that is checked as well.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/load_common.h"
#include "hostlibs/fax/fax.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 2048-byte CALS text header: the records given, each padded with spaces
// to 128 bytes, then blank records.
Bytes calsHeader(int rtype, const std::string &rorient, const std::string &rpelcnt) {
    const std::string records[] = {"srcdocid: NONE",
                                   "dstdocid: NONE",
                                   "txtfilid: NONE",
                                   "figid: NONE",
                                   "srcgph: NONE",
                                   "doccls: NONE",
                                   "rtype: " + std::to_string(rtype),
                                   "rorient: " + rorient,
                                   "rpelcnt: " + rpelcnt,
                                   "rdensty: 0200",
                                   "notes: NONE"};
    Bytes out;
    for (const std::string &text : records) {
        out.insert(out.end(), text.begin(), text.end());
        out.resize((out.size() + 127) / 128 * 128, ' ');
    }
    out.resize(2048, ' ');
    return out;
}

Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A file our writer makes of a white width x height bitmap in one kind.
Bytes written(int32_t formatId, int32_t width, int32_t height) {
    const std::string name = testing::TempDir() + "calsg4-regression-" + std::to_string(getpid());
    const int64_t stride = fuzz::hostRowStride(width);
    std::vector<uint8_t> pixels(static_cast<size_t>(stride * height), 0);
    HostBitmap bitmap{};
    bitmap.width = width;
    bitmap.height = height;
    bitmap.rowStride = static_cast<int32_t>(stride);
    bitmap.pixels = pixels.data();
    bitmap.viewPerspective = 1;
    bitmap.resolution = 200;
    EXPECT_EQ(fuzz::saveBitmap(name.c_str(), formatId, &bitmap), FLT_OK);
    std::ifstream in(name, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(name.c_str());
    return bytes;
}

// Format 129: entry i of the tile table.
uint8_t *entry(Bytes &file, size_t i) {
    return file.data() + 128 + 4 * i;
}

void putBe32(uint8_t *at, uint32_t value) {
    for (int k = 0; k < 4; ++k) {
        at[k] = static_cast<uint8_t>(value >> (24 - 8 * k));
    }
}

// fltLoad of the bytes with a whole load record, which the test reads.
struct Loaded {
    int result;
    FaxLoadInfo info;
    ViewPerspective perspective;
};

Loaded loadDirectly(const Bytes &bytes) {
    fuzz::ScratchFile &scratch = fuzz::ScratchFile::instance();
    scratch.set(bytes.data(), bytes.size());
    fuzz::LoadCall load(scratch.name());
    load.loadInfo.recordSize = sizeof(FaxLoadInfo);
    Loaded loaded{fltLoad(&load.request), load.loadInfo, load.bitmap.viewPerspective};
    fuzz::checkAndReleaseBitmap(load.bitmap, loaded.result);
    return loaded;
}

int throughHarness(const Bytes &bytes) {
    return fuzz::runInput(bytes.data(), bytes.size());
}

TEST(Inputs, TiledCalsWhoseSequenceHeaderIsCutShort) {
    // 1 x 1: an empty first element, [3] with an empty SET, then only 4 of
    // the tile sequence header's 6 bytes. Once loaded as a white page.
    const Bytes file = concat(calsHeader(2, "000,270", "000001,000001"),
                              {0xA0, 0x00, 0xA3, 0x81, 0x07, 0x31, 0x00, 0x30, 0x02, 0x04, 0x00});
    EXPECT_EQ(throughHarness(file), FLT_E_READ);
}

TEST(Inputs, TiledCalsTileEndingExactlyAt2To31) {
    // The writer's one-tile file with the tile's length made to end at 2^31
    // (its data start at 2424). Once walked past the 32-bit positions.
    Bytes file = written(FMT_CALS_TILED, 512, 512);
    ASSERT_GT(file.size(), 2424u);
    ASSERT_EQ(file[2418], 0x04);
    putBe32(file.data() + 2420, 0x80000000u - 2424);
    EXPECT_EQ(throughHarness(file), FLT_E_BADFILE);
}

TEST(Inputs, Format129WithTwoEntriesForOneTile) {
    // 1600 x 1200, 12 tiles numbered 0 to 11; entry 2 numbered 1 as well.
    // Once loaded with tile 1 holding tile 2's data and tile 2 white.
    Bytes file = written(FMT_G4_TILED_IMAGE, 1600, 1200);
    ASSERT_EQ(entry(file, 2)[0], 2);
    entry(file, 2)[0] = 1;
    EXPECT_EQ(throughHarness(file), FLT_E_BADFILE);
}

TEST(Inputs, Format129WrappedNumbersWithTile44Twice) {
    // 300 tiles numbered modulo 256, the last numbered 44 a second time:
    // slot 44 is taken and 44 + 256 is the tile count. Once stored one
    // entry past the tables.
    Bytes file = written(FMT_G4_TILED_IMAGE, 20 * 512, 15 * 512);
    for (size_t i = 0; i < 300; ++i) {
        entry(file, i)[0] = static_cast<uint8_t>(i % 256);
    }
    entry(file, 299)[0] = 44;
    EXPECT_EQ(throughHarness(file), FLT_E_BADFILE);
}

TEST(Inputs, Format129OneTileCountedZeroWhileItsDataFollow) {
    // Once read as a blank page with only "no coded data" to say so.
    Bytes file = written(FMT_G4_TILED_IMAGE, 100, 100);
    const uint32_t coded = entry(file, 0)[2] | uint32_t{entry(file, 0)[3]} << 8;
    ASSERT_GT(coded, 0u);
    entry(file, 0)[2] = 0;
    entry(file, 0)[3] = 0;
    EXPECT_EQ(throughHarness(file), FLT_OK);
    const Loaded loaded = loadDirectly(file);
    ASSERT_EQ(loaded.result, FLT_OK);
    EXPECT_EQ(loaded.info.notes, FAX_NOTE_EMPTY_TILES | FAX_NOTE_BYTES_AFTER);
    EXPECT_EQ(loaded.info.emptyTiles, 1);
    EXPECT_EQ(loaded.info.emptyTileList[0], 0);
    EXPECT_EQ(loaded.info.trailingBytes, static_cast<int32_t>(coded));
}

TEST(Inputs, UntiledCalsClaimingMoreRowsThanItsDataCode) {
    // 64 bytes code at most 512 rows; the header claims 4096. Once the
    // whole bitmap was allocated and written before the failure.
    const Bytes file = concat(calsHeader(1, "000,270", "004096,004096"), Bytes(64, 0xFF));
    EXPECT_EQ(throughHarness(file), FAX_E_TRUNCATED);
}

TEST(Inputs, RorientWithAMalformedLineProgression) {
    // Once read as perspective 4 (no bit) for all three.
    const struct {
        const char *rorient;
        ViewPerspective perspective;
    } cases[] = {{"090,0x5A", 5}, {"180,9O", 2}, {"270,x", 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rorient);
        const Bytes file = calsHeader(1, c.rorient, "000100,000010");
        EXPECT_EQ(throughHarness(file), FLT_OK);
        EXPECT_EQ(loadDirectly(file).perspective, c.perspective);
    }
}

}  // namespace
