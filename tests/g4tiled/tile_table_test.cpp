// tile_table_test.cpp - the tile table of the tiled G4 file: the loader's
// walk of the table and what it hands the codec, and the save with its table
// filled in from what the codec reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "filter/bytes.h"
#include "g4tiled/g4tiled.h"
#include "tests/g4tiled/g4file.h"
#include "tests/testhost/testhost.h"

namespace {

using g4test::Entry;
using g4test::G4File;
using g4test::kWorkedExample;
using testhost::Bytes;
using testhost::CodecCall;
using testhost::Op;

// Returns the first call of that kind, or null when there was none, which is how the tests assert
// that the codec was not reached. The pointer leads into the host's list of calls, so take a copy
// before making further codec calls, as SameTilesComeBack does.
const CodecCall *findCall(Op op) {
    for (const CodecCall &call : testhost::codecCalls()) {
        if (call.op == op) {
            return &call;
        }
    }
    return nullptr;
}

// Calls the loader and the writer directly, without fltLoad and fltSave in front of them, so the
// results seen here have not been translated by the entry points. Its TearDown applies the leak
// and handle checks to the parameterised suites as well.
class G4TiledTest : public testing::Test {
  protected:
    void SetUp() override {
        // Comes first so that no fault, file or count from an earlier test reaches this one.
        testhost::reset();
        // The parameter values all differ, so an argument passed in the wrong position shows up in
        // the recorded call.
        bitmap_.bitmapParam = 0x77777777u;
        loadRequest_.bitmap = &bitmap_;
        loadRequest_.loadParamA = 0xAAAA0001u;
        loadRequest_.loadParamB = 0xBBBB0002u;
        loadRequest_.loadInfo = loadInfo_.data();
    }
    void TearDown() override {
        // These checks are why a failure test need not look for leaks itself: a table kept after
        // an error, a double free or a handle closed by the loader fails the test here.
        EXPECT_EQ(testhost::liveAllocations(), 0);
        EXPECT_EQ(testhost::openHandleCount(), 0);
        EXPECT_EQ(testhost::invalidFrees(), 0);
        EXPECT_EQ(testhost::invalidHandleUses(), 0);
    }

    // Identifies and loads the file as fltLoad does.
    int load(const Bytes &bytes) {
        testhost::putFile("in.g4", bytes);
        uint8_t header[kG4HeaderRecordSize];
        // Copies without a length check, so each file given to load() must be at least as long as
        // the header record, even one meant to be cut short.
        std::memcpy(header, bytes.data(), sizeof header);
        // The loader takes a header that has already passed this check and is not asked to
        // validate it again. A refusal here means that the test built a bad file, so it is
        // reported as a test failure and not as a result.
        if (checkG4Header(header) != FLT_OK) {
            ADD_FAILURE() << "the check refuses the test file";
            return 0;
        }
        HostFile file = testhost::openHandle("in.g4");
        // The handle belongs to the caller: the loader reads through it but must not close it, or
        // the close below would be an invalid use.
        int result = loadG4TiledImage(&loadRequest_, header, file);
        testhost::closeHandle(file);
        return result;
    }
    int load(const G4File &file) { return load(file.bytes()); }

    // Saves a bitmap of the given size into "out.g4".
    int save(int32_t width, int32_t height, int32_t resolution = 300) {
        saveBitmap_.width = width;
        saveBitmap_.height = height;
        saveBitmap_.resolution = resolution;
        // A value other than 1 makes any change of the perspective by the writer visible.
        saveBitmap_.viewPerspective = 3;
        saveRequest_.fileName = "out.g4";
        saveRequest_.bitmap = &saveBitmap_;
        saveRequest_.bitsPerPixel = 1;
        saveRequest_.formatId = FMT_G4_TILED_IMAGE;
        saveRequest_.saveParamA = 0x0A0A0A0Au;
        saveRequest_.saveParamB = 0x0B0B0B0Bu;
        saveRequest_.saveParamC = 0x0C0C0C0Cu;
        // Creates the file, or empties the one left by an earlier save, before it is opened, so
        // its final size is due to this save alone.
        testhost::putFile("out.g4", {});
        HostFile file = testhost::openHandle("out.g4");
        int result = saveG4TiledImage(&saveRequest_, file);
        // Has to be read while the handle is still open.
        savePosition_ = testhost::position(file);
        testhost::closeHandle(file);
        return result;
    }

    HostBitmap bitmap_{};
    FilterLoadRequest loadRequest_{};
    std::array<uint8_t, 128> loadInfo_{};
    HostBitmap saveBitmap_{};
    FilterSaveRequest saveRequest_{};
    // Stays -1 until save() has run, a value that no file position can have.
    int32_t savePosition_ = -1;
};

// ---- Load: the table walk --------------------------------------------------------

struct WalkCase {
    std::string name;
    int across, down;  // tile grid
    // The number of entries must equal across x down, because the loader works out the tile count
    // from the image size and reads that many.
    std::vector<Entry> entries;
    // A number at or past the tile count gives FLT_E_READ in these cases, while a second claim on
    // a taken slot with no free one 256 further gives FLT_E_BADFILE.
    int expected;
    // The slot each entry lands in, in table order; every slot is named
    // once (an entry for a slot already taken refuses the table).
    std::vector<int> slotOfEntry;
};

void PrintTo(const WalkCase &c, std::ostream *os) {
    *os << c.name;
}

std::vector<Entry> numbered(int count, const std::function<uint8_t(int)> &index) {
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i) {
        // The sizes run from 1 to 97 and start again. Since 97 does not divide 256, two entries
        // 256 apart differ in size (entry 0 has 1 byte, entry 256 has 63), so a tile put in the
        // wrong one of the two slots is noticed.
        entries.push_back({index(i), 0, static_cast<uint16_t>(i % 97 + 1)});
    }
    return entries;
}

// The slots for a table in which entry i describes tile i.
std::vector<int> identity(int count) {
    std::vector<int> slots(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        slots[static_cast<size_t>(i)] = i;
    }
    return slots;
}

// The cases fix the walk's rules. While all numbers so far are 0, an entry takes the slot of its
// position. After a nonzero number, an entry takes the slot it names or, if that is taken, the
// next free one in steps of 256; a step past the table refuses the file.
std::vector<WalkCase> walkCases() {
    std::vector<WalkCase> cases = {
        {"AsSavedThreeTiles", 3, 1, {{0, 0, 10}, {1, 0, 20}, {2, 0, 30}}, FLT_OK, {0, 1, 2}},
        {"ByNumberOutOfOrder", 3, 1, {{0, 0, 10}, {2, 0, 20}, {1, 0, 30}}, FLT_OK, {0, 2, 1}},
        // Once an entry has a nonzero number, a later 0 is tile 0 again, a
        // second entry for it: slot 0 + 256 is beyond the table.
        {"ZeroAfterNumbersIsASecondEntry",
         4,
         1,
         {{0, 0, 10}, {0, 0, 20}, {2, 0, 30}, {0, 0, 40}},
         FLT_E_BADFILE,
         {}},
        {"DuplicateIsRefused", 3, 1, {{0, 0, 10}, {1, 0, 20}, {1, 0x80, 30}}, FLT_E_BADFILE, {}},
        // 1600 x 1200: entry 2 numbered like entry 1 would give tile 1 the
        // data of tile 2 and leave tile 2 white.
        {"TwelveTilesOneNumberTwice",
         4,
         3,
         numbered(12, [](int i) { return static_cast<uint8_t>(i == 2 ? 1 : i); }),
         FLT_E_BADFILE,
         {}},
        {"IndexEqualToTileCount", 3, 1, {{0, 0, 10}, {3, 0, 20}, {1, 0, 30}}, FLT_E_READ, {}},
        {"IndexFarBeyond", 3, 1, {{255, 0, 10}, {1, 0, 20}, {2, 0, 30}}, FLT_E_READ, {}},
        // 300 tiles as the writer stores them: every entry 0, read by position.
        {"ThreeHundredAllZero", 20, 15, numbered(300, [](int) { return 0; }), FLT_OK,
         identity(300)},
        // Numbers that wrap modulo 256 go on to the slot 256 further.
        {"ThreeHundredWrapped", 20, 15,
         numbered(300, [](int i) { return static_cast<uint8_t>(i % 256); }), FLT_OK, identity(300)},
        // Entry 512 finds slots 0 and 256 taken and goes on to 512.
        {"SixHundredWrapped", 20, 30,
         numbered(600, [](int i) { return static_cast<uint8_t>(i % 256); }), FLT_OK, identity(600)},
    };
    // Entry 298 names 43 (slot 43 taken, goes to 299); entry 299 names 43
    // again and finds 43 and 299 taken with 555 beyond the table.
    {
        WalkCase c{"WrappedDuplicateIsRefused",
                   20,
                   15,
                   numbered(300, [](int i) { return static_cast<uint8_t>(i % 256); }),
                   FLT_E_BADFILE,
                   {}};
        // Entry 298 would normally carry 42. Naming 43 instead leaves slot 42 + 256 = 298 empty,
        // which shows that a free slot elsewhere in the table does not rescue a duplicate.
        c.entries[298].index = 43;
        // This is the number the entry has anyway, 299 - 256; it is set again to make the clash
        // plain.
        c.entries[299].index = 43;
        cases.push_back(c);
    }
    // The last entry names 44 a second time: slot 44 is taken and 44 + 256
    // is exactly the tile count, one past the tables.
    {
        WalkCase c{"WrappedDuplicateOnePastTheTables",
                   20,
                   15,
                   numbered(300, [](int i) { return static_cast<uint8_t>(i % 256); }),
                   FLT_E_BADFILE,
                   {}};
        // With 300 tiles, the numbers 0 to 43 have two possible slots and 44 to 255 have one. Slot
        // 44 + 256 = 300 is the first index outside the tables, so a limit test that let the tile
        // count itself through would write past their end.
        c.entries[299].index = 44;
        cases.push_back(c);
    }
    return cases;
}

class TableWalk : public G4TiledTest, public testing::WithParamInterface<WalkCase> {};

TEST_P(TableWalk, Slots) {
    const WalkCase &c = GetParam();
    G4File file;
    // The product must fit 16 bits, which allows at most 127 tiles across; the widest case here
    // has 20.
    file.width = static_cast<uint16_t>(c.across * 512);
    file.height = static_cast<uint16_t>(c.down * 512);
    file.entries = c.entries;
    ASSERT_EQ(load(file), c.expected);
    const CodecCall *call = findCall(Op::LoadTiles);
    if (c.expected != FLT_OK) {
        // A refused table must not be handed on in part, so the codec has to see nothing at all.
        EXPECT_EQ(call, nullptr) << "the codec is not called";
        return;
    }
    ASSERT_NE(call, nullptr);
    const size_t tiles = static_cast<size_t>(c.across * c.down);
    // The expected tables are built separately from the loader, from the slots that the case
    // names.
    std::vector<int32_t> offsets(tiles, 0), sizes(tiles, 0);
    std::vector<uint8_t> flags(tiles, 0);
    int32_t sum = 0;
    for (size_t i = 0; i < c.entries.size(); ++i) {
        const size_t slot = static_cast<size_t>(c.slotOfEntry[i]);
        // Offsets add up in table order and are stored by slot. In ByNumberOutOfOrder the sizes
        // 10, 20, 30 go to slots 0, 2, 1, so slot 2 starts at 10 and slot 1 at 30.
        offsets[slot] = sum;
        sizes[slot] = c.entries[i].byteCount;
        flags[slot] = c.entries[i].flag == 0x80 ? 1 : 0;
        sum += c.entries[i].byteCount;
    }
    EXPECT_EQ(call->tileCount, static_cast<int32_t>(tiles));
    EXPECT_EQ(call->tileOffsets, offsets);
    EXPECT_EQ(call->tileSizes, sizes);
    EXPECT_EQ(call->tileFlags, flags);
}

// The case's name becomes part of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, TableWalk, testing::ValuesIn(walkCases()), g4test::ByName());

TEST_F(G4TiledTest, OutOfOrderTableGivesOffsetsAndSizesBySlot) {
    G4File file;
    file.entries = {{0, 0, 10}, {2, 0, 20}, {1, 0, 30}};
    ASSERT_EQ(load(file), FLT_OK);
    const CodecCall *call = findCall(Op::LoadTiles);
    ASSERT_NE(call, nullptr);
    // The data lie in the order of the entries: tile 2 comes second at offset 10, and tile 1
    // follows it at 10 + 20 = 30.
    EXPECT_EQ(call->tileOffsets, (std::vector<int32_t>{0, 30, 10}));
    EXPECT_EQ(call->tileSizes, (std::vector<int32_t>{10, 30, 20}));
}

TEST_F(G4TiledTest, EntryBytesFlagAndCount) {
    G4File file;
    // A width of 2048 makes four tiles of 512, one for each entry below.
    file.width = 2048;
    // Byte counts are little-endian (34 12 is 4660); only 0x80 flags a tile.
    file.entries = {{0, 0x80, 0x1234}, {1, 0x81, 1}, {2, 0x01, 0}, {3, 0xFF, 0xFFFF}};
    ASSERT_EQ(load(file), FLT_OK);
    const CodecCall *call = findCall(Op::LoadTiles);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->tileSizes, (std::vector<int32_t>{4660, 1, 0, 65535}));
    // The empty tile 2 takes no room, so tile 3 starts at the same offset, 4661.
    EXPECT_EQ(call->tileOffsets, (std::vector<int32_t>{0, 4660, 4661, 4661}));
    // 0x81 and 0xFF contain the bit 0x80 too but give 0: the whole byte is compared, not the bit.
    EXPECT_EQ(call->tileFlags, (std::vector<uint8_t>{1, 0, 0, 0}));
}

// ---- Load: what the codec receives -------------------------------------------

TEST_F(G4TiledTest, DescriptorAndArguments) {
    G4File file;
    file.width = 2544;
    file.height = 3300;
    file.extentTiles = 6;
    // 2544 x 3300 pixels need 5 tiles across and 7 down. All 35 entries are numbered 0, so they
    // are placed by position.
    file.entries = std::vector<Entry>(35, Entry{0, 0, 10});
    ASSERT_EQ(load(file), FLT_OK);
    ASSERT_EQ(testhost::codecCalls().size(), 1u);
    const CodecCall &call = testhost::codecCalls()[0];
    ASSERT_EQ(call.op, Op::LoadTiles);
    ASSERT_TRUE(call.hasDescriptor);

    ImageDescriptor expected;
    // The comparison below is made byte by byte, so unused fields and any padding must be zero
    // here, and the loader must leave them zero as well.
    std::memset(&expected, 0, sizeof expected);
    expected.format = FMT_RAW_G4;
    expected.width = 2544;
    expected.height = 3300;
    expected.bitsPerPixel = 1;
    expected.xResolution = 300;
    expected.yResolution = 300;
    // The header record of 128 bytes, 35 entries and 6 extent entries of 4 bytes each: 128 + 4 x
    // 41 = 292.
    expected.dataOffset = 292;
    expected.orientationFlags = ORIENT_PEL0_LINE270;
    EXPECT_EQ(std::memcmp(&call.descriptor, &expected, sizeof expected), 0)
        << "format " << call.descriptor.format << " width " << call.descriptor.width
        << " dataOffset " << call.descriptor.dataOffset << " flags "
        << call.descriptor.orientationFlags;

    EXPECT_EQ(call.tileWidth, 512);
    EXPECT_EQ(call.tileHeight, 512);
    EXPECT_EQ(call.tileCount, 35);
    EXPECT_FALSE(call.tileOffsetsNull);
    EXPECT_FALSE(call.tileFlagsNull);
    EXPECT_EQ(call.request, &loadRequest_);
    EXPECT_EQ(call.loadInfo, loadInfo_.data());
    EXPECT_EQ(call.bitmap, &bitmap_);
    EXPECT_EQ(call.paramA, 0xAAAA0001u);
    EXPECT_EQ(call.paramB, 0xBBBB0002u);
    EXPECT_EQ(call.bitmapParam, 0x77777777u);
    // The test's loadInfo starts as zero bytes, so 0 means that nothing was stored in it before
    // the codec ran.
    EXPECT_EQ(call.loadInfoViewPerspective, 0) << "the tiled load leaves loadInfo alone";
}

TEST_F(G4TiledTest, MarkerAbsentGivesTheFlagOfPerspective8) {
    G4File file;
    // The expected marker 0x4568 with its two bytes exchanged: the right bytes in the wrong order
    // count as no marker.
    file.marker = 0x6845;
    file.entries = {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}};
    ASSERT_EQ(load(file), FLT_OK);
    ASSERT_NE(findCall(Op::LoadTiles), nullptr);
    EXPECT_EQ(findCall(Op::LoadTiles)->descriptor.orientationFlags, ORIENT_PEL90_LINE270);
}

TEST_F(G4TiledTest, ResolutionZeroIs200InBothDirections) {
    G4File file;
    // A stored 0 can't serve as a resolution, so the loader puts 200 in its place.
    file.resolution = 0;
    file.entries = {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}};
    ASSERT_EQ(load(file), FLT_OK);
    ASSERT_NE(findCall(Op::LoadTiles), nullptr);
    EXPECT_EQ(findCall(Op::LoadTiles)->descriptor.xResolution, 200);
    EXPECT_EQ(findCall(Op::LoadTiles)->descriptor.yResolution, 200);
}

struct DataStartCase {
    std::string name;
    uint8_t extentTiles;
    // 64 bits wide because the cases go beyond the range of int32_t, and because G4File takes a
    // negative value as a request to compute the offset.
    int64_t dataOffset;  // as stored in the header
    // Decides where the last tile ends, and with it whether the data stay within 31 bits.
    uint16_t lastByteCount;
    int expected;
    int32_t descriptorOffset;  // when expected is FLT_OK
};

void PrintTo(const DataStartCase &c, std::ostream *os) {
    *os << c.name;
}

class DataStart : public G4TiledTest, public testing::WithParamInterface<DataStartCase> {};

TEST_P(DataStart, Offset) {
    const DataStartCase &c = GetParam();
    G4File file;
    file.extentTiles = c.extentTiles;
    file.dataOffset = c.dataOffset;
    // The first two tiles add up to 0xFF bytes. From 0x7FFFFE00, a last tile of 0x100 ends at
    // 0x7FFFFFFF, the largest int32_t, and one of 0x101 ends one byte beyond it.
    file.entries = {{0, 0, 0x80}, {1, 0, 0x7F}, {2, 0, c.lastByteCount}};
    file.withData = false;  // the walk does not read the tiles
    ASSERT_EQ(load(file), c.expected);
    const CodecCall *call = findCall(Op::LoadTiles);
    if (c.expected != FLT_OK) {
        EXPECT_EQ(call, nullptr);
        return;
    }
    ASSERT_NE(call, nullptr);
    // With no extent table the offset is 128 + 4 x 3 = 140, whatever the header says.
    EXPECT_EQ(call->descriptor.dataOffset, c.descriptorOffset);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DataStart,
    testing::Values(
        DataStartCase{"FromTheHeader", 1, 5000, 1, FLT_OK, 5000},
        // Without an extent table the data follow the tile table directly.
        DataStartCase{"ExtentTilesZeroDisregardsTheHeader", 0, 5000, 1, FLT_OK, 140},
        DataStartCase{"ExtentTilesZeroDisregardsAHugeOffset", 0, 0xFFFFFF00, 1, FLT_OK, 140},
        // The data offset and every tile's end must fit 31 bits.
        DataStartCase{"NegativeAsInt32", 1, 0xFFFFFF00, 1, FLT_E_BADFILE, 0},
        DataStartCase{"JustAboveInt32Max", 1, 0x80000000, 0, FLT_E_BADFILE, 0},
        DataStartCase{"LastTileEndsAtInt32Max", 1, 0x7FFFFE00, 0x100, FLT_OK, 0x7FFFFE00},
        DataStartCase{"LastTileEndsBeyondInt32Max", 1, 0x7FFFFE00, 0x101, FLT_E_BADFILE, 0}),
    g4test::ByName());

TEST_F(G4TiledTest, HugeDataOffsetIsRefusedBeforeAnyAllocation) {
    G4File file;
    file.dataOffset = 0x80000000;
    file.entries = {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}};
    EXPECT_EQ(load(file), FLT_E_BADFILE);
    // The offset stands in the header, which the caller passes in memory, so it can be judged
    // before a table is allocated or an entry read.
    EXPECT_EQ(testhost::allocCount(), 0);
    EXPECT_EQ(testhost::readCount(), 0);
}

TEST_F(G4TiledTest, FileCutShortInsideTheTilesStillReachesTheCodec) {
    G4File file;
    file.entries = {{0, 0, 100}, {1, 0, 100}, {2, 0, 100}};
    // The file ends with its tables. The loader does not compare the tile sizes with the file's
    // length; missing data are left for the codec to find.
    file.withData = false;
    EXPECT_EQ(load(file), FLT_OK);
    EXPECT_NE(findCall(Op::LoadTiles), nullptr);
}

TEST_F(G4TiledTest, CodecResultIsPassedOnUnchanged) {
    for (int answer : {1, 2, 0, -5, -44}) {
        testhost::reset();
        testhost::setCodecResult(Op::LoadTiles, answer);
        G4File file;
        file.entries = {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}};
        // A 2 stays 2 here, unlike the untiled load, where fltLoad turns it into FLT_OK.
        EXPECT_EQ(load(file), answer);
        // Checked on each pass, so that a leak is tied to the answer that caused it.
        EXPECT_EQ(testhost::liveAllocations(), 0);
    }
}

// ---- Load: failures ----------------------------------------------------------

struct LoadFault {
    std::string name;
    // A function instead of a plain call, because the parameters are built when the tests are
    // registered, long before SetUp resets the host.
    std::function<void()> arm;
    int expected;
};

void PrintTo(const LoadFault &c, std::ostream *os) {
    *os << c.name;
}

class LoadFailure : public G4TiledTest, public testing::WithParamInterface<LoadFault> {};

TEST_P(LoadFailure, ReleasesEverythingAndSkipsTheCodec) {
    G4File file;
    // Four tiles, so that the fourth read is the one for the last entry.
    file.width = 2048;
    file.entries = {{0, 0, 5}, {1, 0, 6}, {2, 0, 7}, {3, 0, 8}};
    // Armed after SetUp's reset and before the load, so the counting of allocations and reads
    // starts with the loader's own.
    GetParam().arm();
    EXPECT_EQ(load(file), GetParam().expected);
    EXPECT_EQ(findCall(Op::LoadTiles), nullptr);
}

// The loader allocates the offset table, then the sizes, then the flags, and reads the entries one
// at a time. failRead(4, 3) delivers three of the last entry's four bytes, which must count as a
// failure and not as a short success.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadFailure,
    testing::Values(LoadFault{"OffsetTable", [] { testhost::failAlloc(1); }, FLT_E_NOMEM},
                    LoadFault{"SizeTable", [] { testhost::failAlloc(2); }, FLT_E_NOMEM},
                    LoadFault{"FlagTable", [] { testhost::failAlloc(3); }, FLT_E_NOMEM},
                    LoadFault{"FirstEntry", [] { testhost::failRead(1); }, FLT_E_READ},
                    LoadFault{"LastEntryShort", [] { testhost::failRead(4, 3); }, FLT_E_READ}),
    g4test::ByName());

TEST_F(G4TiledTest, TableCutShortIsAReadFailure) {
    G4File file;
    file.entries = {{0, 0, 5}, {1, 0, 6}, {2, 0, 7}};
    Bytes bytes = file.bytes();
    // Leaves two whole entries and half of the third.
    bytes.resize(128 + 4 * 2 + 2);
    EXPECT_EQ(load(bytes), FLT_E_READ);
    EXPECT_EQ(findCall(Op::LoadTiles), nullptr);
}

// ---- Save ----------------------------------------------------------------------

uint32_t entryAt(const Bytes &file, size_t i) {
    // Read as one little-endian number, an entry has its index in the lowest byte, the flag byte
    // above it and the byte count in the upper 16 bits: tile 2 with 100 bytes is 0x00640002.
    return loadLe32(file.data() + 128 + 4 * i);
}

TEST_F(G4TiledTest, SaveLayoutOfTheWorkedExample) {
    ASSERT_EQ(save(2544, 3300), FLT_OK);
    const Bytes file = testhost::fileBytes("out.g4");
    // The test codec writes 100 bytes for each of the 35 tiles unless told otherwise, behind 292
    // bytes of header and tables.
    ASSERT_EQ(file.size(), 292u + 35u * 100u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 41), kWorkedExample);
    EXPECT_EQ(Bytes(file.begin() + 41, file.begin() + 128), Bytes(87, 0));
    // The table: entry i numbers tile i and carries the codec's byte count.
    for (size_t i = 0; i < 35; ++i) {
        EXPECT_EQ(file[128 + 4 * i], i) << "entry " << i;
        EXPECT_EQ(file[129 + 4 * i], 0) << "entry " << i;
        EXPECT_EQ(loadLe16(file.data() + 130 + 4 * i), 100u) << "entry " << i;
    }
    // The extent table is zero bytes, and the tiles start at 292.
    EXPECT_EQ(Bytes(file.begin() + 268, file.begin() + 292), Bytes(24, 0));
    EXPECT_EQ(file[292], testhost::placeholderByte(0, 0));
    EXPECT_EQ(file[292 + 100], testhost::placeholderByte(1, 0));
    // The sizes are known only after the encode, so the writer goes back to offset 128 and fills
    // in the table last: 128 + 4 x 35 = 268.
    EXPECT_EQ(savePosition_, 268) << "the save ends just after the tile table";

    ASSERT_EQ(testhost::codecCalls().size(), 1u);
    const CodecCall &call = testhost::codecCalls()[0];
    ASSERT_EQ(call.op, Op::SaveTiles);
    // The codec writes from the current position, so the places of both tables must already have
    // been written when it is called.
    EXPECT_EQ(call.filePosition, 292);
    EXPECT_EQ(call.tileWidth, 512);
    EXPECT_EQ(call.tileHeight, 512);
    EXPECT_EQ(call.tileCount, 35);
    // The writer asks for no offsets: the tiles follow each other without a gap, and the sizes
    // alone let a loader find them.
    EXPECT_TRUE(call.tileOffsetsNull);
    EXPECT_FALSE(call.tileSizesNull);
    ASSERT_FALSE(call.tileFlagsNull);
    EXPECT_EQ(call.tileFlags, std::vector<uint8_t>(35, 0)) << "flags are cleared for the codec";
    EXPECT_EQ(call.tileGap, 0);
    EXPECT_EQ(call.bitsPerPixel, 1);
    EXPECT_EQ(call.formatId, FMT_G4_TILED_IMAGE);
    EXPECT_EQ(call.request, &saveRequest_);
    EXPECT_EQ(call.bitmap, &saveBitmap_);
    EXPECT_EQ(call.paramA, 0x0A0A0A0Au);
    EXPECT_EQ(call.paramB, 0x0B0B0B0Bu);
    EXPECT_EQ(call.paramC, 0x0C0C0C0Cu);
    EXPECT_EQ(call.trailing, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(call.viewPerspectiveDuring, 3) << "the save leaves viewPerspective alone";
    EXPECT_EQ(saveBitmap_.viewPerspective, 3);
}

TEST_F(G4TiledTest, SaveCarriesSizesAndFlagsIntoTheTable) {
    testhost::setTileBytes({0, 1, 65535, 0x1234, 7});
    testhost::setTileFlags({0, 1, 0x80, 0xFF, 0});
    // Five tiles in one row, one for each size and flag set above.
    ASSERT_EQ(save(512 * 5, 1), FLT_OK);
    const Bytes file = testhost::fileBytes("out.g4");
    // Each nonzero flag from the codec (1, 0x80 and 0xFF) is stored as 0x80, the one value that
    // the loader takes as set. The sizes include 65535, the largest count an entry can hold.
    const std::vector<uint32_t> expected = {0x00000000u, 0x00018001u, 0xFFFF8002u, 0x12348003u,
                                            0x00070004u};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entryAt(file, i), expected[i]) << "entry " << i;
    }
}

// Up to 252 tiles every entry carries its tile's number (index mode 4);
// from 253 on none does (mode 6).
TEST_F(G4TiledTest, SaveNumbersEntriesUpTo252Tiles) {
    struct Case {
        int across, down;
        bool numbered;
    } cases[] = {{21, 12, true}, {23, 11, false}, {20, 15, false}};
    // The grids make 252, 253 and 300 tiles, the first two on either side of the limit.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.across * c.down);
        testhost::reset();
        ASSERT_EQ(save(c.across * 512, c.down * 512), FLT_OK);
        const Bytes file = testhost::fileBytes("out.g4");
        EXPECT_EQ(file[kG4IndexMode], c.numbered ? 4 : 6);
        for (size_t i = 0; i < static_cast<size_t>(c.across * c.down); ++i) {
            // Unnumbered entries hold just the size, 100 << 16; the loader then goes by their
            // position.
            ASSERT_EQ(entryAt(file, i), (100u << 16) | static_cast<uint32_t>(c.numbered ? i : 0))
                << "entry " << i;
        }
    }
}

TEST_F(G4TiledTest, SaveOfTheLargestImage) {
    // Both sides need 128 tiles, so there are 16384; one byte each keeps the file small.
    testhost::setTileBytes(std::vector<int32_t>(16384, 1));
    ASSERT_EQ(save(65528, 65535), FLT_OK);
    const Bytes file = testhost::fileBytes("out.g4");
    // The tile table ends at 128 + 4 x 16384 = 65664 and is followed by 24 bytes of extent table,
    // which makes 65688.
    EXPECT_EQ(file.size(), 65688u + 16384u);
    // The last entry has no number, since there are more than 252 tiles, and a byte count of 1.
    EXPECT_EQ(entryAt(file, 16383), 1u << 16);
}

struct CodecAnswer {
    // What the codec returns: 1 or more is a success whatever the value, and 0 or less goes back
    // to the caller unchanged.
    int codec;
    int expected;
};

void PrintTo(const CodecAnswer &c, std::ostream *os) {
    *os << "codec " << c.codec;
}

class SaveCodecAnswer : public G4TiledTest, public testing::WithParamInterface<CodecAnswer> {};

TEST_P(SaveCodecAnswer, Result) {
    testhost::setCodecResult(Op::SaveTiles, GetParam().codec);
    EXPECT_EQ(save(1536, 512), GetParam().expected);
    const Bytes file = testhost::fileBytes("out.g4");
    // Guards the reads below, which would otherwise run past the end of a shorter file.
    ASSERT_GE(file.size(), 148u);
    if (GetParam().expected == FLT_OK) {
        // The last of the three entries is looked at, so the whole table must have been written.
        EXPECT_EQ(entryAt(file, 2), (100u << 16) | 2u);
    } else {
        // The table's place keeps its zero bytes.
        EXPECT_EQ(Bytes(file.begin() + 128, file.begin() + 148), Bytes(20, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SaveCodecAnswer,
                         testing::Values(CodecAnswer{1, FLT_OK}, CodecAnswer{2, FLT_OK},
                                         CodecAnswer{9, FLT_OK}, CodecAnswer{0, 0},
                                         CodecAnswer{-5, -5}, CodecAnswer{-42, -42}));

TEST_F(G4TiledTest, SaveRefusesATileWhoseCountDoesNotFit16Bits) {
    // Cut to 16 bits, 65536 would be stored as 0 and 70000 as 4464, and a loader would then look
    // for the following tiles in the wrong place.
    for (int32_t size : {65536, 70000}) {
        testhost::reset();
        // The bad tile is the second one. Entry 0 must stay zero too, so the sizes have to be
        // checked together before the first entry is written.
        testhost::setTileBytes({100, size, 100});
        EXPECT_EQ(save(1536, 512), FLT_E_BADARG) << size;
        const Bytes file = testhost::fileBytes("out.g4");
        ASSERT_GE(file.size(), 148u);
        EXPECT_EQ(Bytes(file.begin() + 128, file.begin() + 148), Bytes(20, 0))
            << "no table entry is written";
        // A fifth write would be the first table entry. The codec has run by now, but its output
        // is not part of this count.
        EXPECT_EQ(testhost::writeCount(), 4) << "header, padding, table place, extent";
        EXPECT_EQ(testhost::liveAllocations(), 0);
    }
}

struct SizeCase {
    int32_t width, height;
};

void PrintTo(const SizeCase &c, std::ostream *os) {
    *os << c.width << " x " << c.height;
}

class SaveRefusesSize : public G4TiledTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(SaveRefusesSize, BeforeTheFirstWrite) {
    // The sizes lie just outside the limits as well as far from them. 65529 is refused because it
    // rounds up to 65536 pixels, beyond the 16-bit range; for INT32_MAX, rounding up in 32 bits
    // would overflow, so the limit has to be tested first.
    EXPECT_EQ(save(GetParam().width, GetParam().height), FLT_E_BADARG);
    EXPECT_EQ(testhost::writeCount(), 0);
    // No allocation either: the size is judged before any table is made for it.
    EXPECT_EQ(testhost::allocCount(), 0);
    EXPECT_TRUE(testhost::codecCalls().empty());
    EXPECT_TRUE(testhost::fileBytes("out.g4").empty());
}

INSTANTIATE_TEST_SUITE_P(Table, SaveRefusesSize,
                         testing::Values(SizeCase{0, 100}, SizeCase{100, 0}, SizeCase{-1, 100},
                                         SizeCase{100, -512}, SizeCase{INT32_MIN, 1},
                                         SizeCase{65529, 1}, SizeCase{65536, 1}, SizeCase{1, 65536},
                                         SizeCase{70000, 3300}, SizeCase{INT32_MAX, INT32_MAX}));

struct SaveFault {
    std::string name;
    std::function<void()> arm;
    int expected;
    // Tells on which side of the encode the fault lies: errors in the header, the tables' memory
    // or their places must stop the save before the codec runs.
    bool codecCalled;
};

void PrintTo(const SaveFault &c, std::ostream *os) {
    *os << c.name;
}

class SaveFailure : public G4TiledTest, public testing::WithParamInterface<SaveFault> {};

TEST_P(SaveFailure, Result) {
    GetParam().arm();
    // The image has three tiles, so the table entries are writes 5, 6 and 7, and a fault on write
    // 7 hits the last one.
    EXPECT_EQ(save(1536, 512), GetParam().expected);
    EXPECT_EQ(findCall(Op::SaveTiles) != nullptr, GetParam().codecCalled);
}

// Writes: 1 the 41-byte record, 2 the padding, 3 the table place, 4 the
// extent table, 5 onwards the table entries. Allocations: 1 sizes, 2 flags.
INSTANTIATE_TEST_SUITE_P(
    Table, SaveFailure,
    testing::Values(SaveFault{"HeaderRecord", [] { testhost::failWrite(1, 40); }, FLT_E_WRITE,
                              false},
                    SaveFault{"HeaderPadding", [] { testhost::failWrite(2); }, FLT_E_WRITE, false},
                    SaveFault{"SizeTable", [] { testhost::failAlloc(1); }, FLT_E_NOMEM, false},
                    SaveFault{"FlagTable", [] { testhost::failAlloc(2); }, FLT_E_NOMEM, false},
                    SaveFault{"TablePlace", [] { testhost::failWrite(3, 11); }, FLT_E_WRITE, false},
                    SaveFault{"ExtentTable", [] { testhost::failWrite(4); }, FLT_E_WRITE, false},
                    SaveFault{"FirstEntry", [] { testhost::failWrite(5); }, FLT_E_WRITE, true},
                    SaveFault{"LastEntry", [] { testhost::failWrite(7, 3); }, FLT_E_WRITE, true}),
    g4test::ByName());

TEST_F(G4TiledTest, SaveFailingOnAnEntryLeavesTheEntriesBeforeIt) {
    // Write 6 is the second table entry, so the first has already reached the file.
    testhost::failWrite(6);
    EXPECT_EQ(save(1536, 512), FLT_E_WRITE);
    const Bytes file = testhost::fileBytes("out.g4");
    EXPECT_EQ(entryAt(file, 0), 100u << 16);
    // This entry and the next still show the zero bytes that reserved their place before the
    // encode.
    EXPECT_EQ(entryAt(file, 1), 0u);
    EXPECT_EQ(entryAt(file, 2), 0u);
}

// ---- Save, then load ---------------------------------------------------------

class RoundTrip : public G4TiledTest, public testing::WithParamInterface<SizeCase> {};

// The sizes from 65521 x 513 on need 128 x 2 = 256 tiles. Their entries are saved without numbers,
// so the round trip covers placing by position as well as by number.
TEST_P(RoundTrip, SameTilesComeBack) {
    const int32_t width = GetParam().width;
    const int32_t height = GetParam().height;
    ASSERT_EQ(save(width, height), FLT_OK);
    // Copied, because the load below adds its own call to the list that findCall points into.
    const CodecCall saved = *findCall(Op::SaveTiles);
    ASSERT_EQ(load(testhost::fileBytes("out.g4")), FLT_OK);
    const CodecCall *loaded = findCall(Op::LoadTiles);
    ASSERT_NE(loaded, nullptr);
    // The width comes back rounded up to whole bytes, with the same tiles.
    EXPECT_EQ(loaded->descriptor.width, (width + 7) / 8 * 8);
    EXPECT_EQ(loaded->descriptor.height, height);
    EXPECT_EQ(loaded->tileCount, saved.tileCount);
    const Bytes file = testhost::fileBytes("out.g4");
    for (int32_t i = 0; i < loaded->tileCount; ++i) {
        // Tile offsets count from the start of the data, not of the file, so the two are added.
        const size_t at = static_cast<size_t>(loaded->descriptor.dataOffset) +
                          static_cast<size_t>(loaded->tileOffsets[static_cast<size_t>(i)]);
        EXPECT_EQ(loaded->tileSizes[static_cast<size_t>(i)], 100) << "tile " << i;
        ASSERT_LT(at, file.size());
        // The first byte identifies the tile, so this fails if the table leads to another tile's
        // data.
        EXPECT_EQ(file[at], testhost::placeholderByte(i, 0)) << "tile " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, RoundTrip,
                         testing::Values(SizeCase{1, 1}, SizeCase{7, 700}, SizeCase{513, 700},
                                         SizeCase{1025, 1025}, SizeCase{1031, 3},
                                         SizeCase{2544, 3300}, SizeCase{65521, 513},
                                         SizeCase{65528, 600}));

}  // namespace
