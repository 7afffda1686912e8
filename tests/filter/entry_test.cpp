// The entry points: identification, dispatch to the loaders and writers,
// the rule for which results reach the host, how files are opened and that
// every path closes what it opened and releases what it allocated.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "host/kernel.h"
#include "tests/testhost/host_fixture.h"
#include "tests/testhost/testhost.h"

namespace {

using testhost::Bytes;
using testhost::Op;

using testhost::kFixtureFile;
// The fixture's load and save requests already name this file, so bytes put here are what fltInfo
// and fltLoad see without further setup.
constexpr const char *kFile = kFixtureFile;

// A 2048-byte CALS header: the records given, padded to 128 bytes each, then
// blank records up to sixteen.
Bytes calsHeader(const std::vector<std::string> &records) {
    Bytes bytes;
    for (const std::string &text : records) {
        Bytes one(text.begin(), text.end());
        // resize pads a short text and would also cut one longer than 128 characters, so record n
        // starts at 128 x n whatever the texts are.
        one.resize(128, ' ');
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    // Sixteen records of 128 bytes make 2048; a seventeenth would be cut off here.
    bytes.resize(2048, ' ');
    return bytes;
}

// The records of a type 1 header with the given "rpelcnt" record; an empty
// text leaves that record out (an ignored record takes its place).
Bytes type1Header(const std::string &rpelcnt, const std::string &rorient = "rorient: 000,270") {
    // The records have fixed places: rorient is record 7 at offset 896, rpelcnt record 8 at 1024,
    // rdensty record 9 at 1152. Putting a second figid record in place of an omitted rpelcnt keeps
    // the density where it was, so a test changes one thing at a time.
    return calsHeader({"srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE",
                       "srcgph: NONE", "doccls: NONE", "rtype: 1", rorient,
                       rpelcnt.empty() ? std::string("figid: NONE") : rpelcnt, "rdensty: 0300",
                       "notes: NONE"});
}

Bytes withData(Bytes bytes, size_t count = 64) {
    // With the default count a 2048-byte header becomes a file of 2112 bytes.
    bytes.resize(bytes.size() + count, 0x55);
    return bytes;
}

// Every byte of the info record starts as this, so untouched bytes show.
constexpr uint8_t kInfoSentinel = 0xCC;

// Fixture for the calls a host makes. The base supplies the load, save and bitmap records; this
// class adds an info record whose bytes show whether fltInfo wrote to them.
class Entry : public testhost::HostTest {
  protected:
    void SetUp() override {
        testhost::HostTest::SetUp();
        // Filled once per test and not before each runInfo, so a loop that asks infoUntouched()
        // must not follow a successful identification.
        std::memset(&info, kInfoSentinel, sizeof info);
    }

    // Hides the base method to supply this fixture's record; at is where the file handle stands
    // when identification begins.
    int runInfo(int32_t at = 0) { return testhost::HostTest::runInfo(&info, at); }

    bool infoUntouched() const {
        // Comparing raw bytes instead of fields covers padding and unnamed fields too.
        const auto *bytes = reinterpret_cast<const uint8_t *>(&info);
        for (size_t i = 0; i < sizeof info; ++i) {
            if (bytes[i] != kInfoSentinel) {
                return false;
            }
        }
        return true;
    }

    FileInfoRecord info;
};

// ---- Identification ----------------------------------------------------------

TEST_F(Entry, Type1HeaderIsReportedInFull) {
    testhost::putFile(kFile, withData(type1Header("rpelcnt: 000100,000010")));
    // A row of 100 one-bit pixels is rounded up to four 32-bit words, 16 bytes, and ten rows give
    // the 160 expected below.
    ASSERT_EQ(runInfo(), FLT_OK);
    EXPECT_EQ(info.formatId, FMT_CALS);
    EXPECT_STREQ(info.formatName, "CALS Raster");
    EXPECT_EQ(info.width, 100);
    EXPECT_EQ(info.height, 10);
    EXPECT_EQ(info.bitsPerPixel, 1);
    EXPECT_EQ(info.imageSize, 160);  // rows of 16 bytes
    EXPECT_EQ(info.viewPerspective, 1);
    EXPECT_EQ(info.cleared44, 0);
    EXPECT_EQ(info.xResolution, 300);
    EXPECT_EQ(info.yResolution, 300);
    // The name's bytes after its NUL and every unnamed field keep the host's.
    const auto *bytes = reinterpret_cast<const uint8_t *>(&info);
    for (size_t at :
         {size_t{0x00}, size_t{0x08}, size_t{0x14}, size_t{0x24}, size_t{0x48}, size_t{0x4C}}) {
        EXPECT_EQ(bytes[at], kInfoSentinel) << at;
    }
    // sizeof counts the NUL, so the check starts at byte 12, the first one after the terminated
    // name.
    for (size_t at = sizeof "CALS Raster"; at < sizeof info.formatName; ++at) {
        EXPECT_EQ(static_cast<uint8_t>(info.formatName[at]), kInfoSentinel) << at;
    }
}

TEST_F(Entry, IdentificationStartsAtTheFirstByteWhereverTheHandleStands) {
    testhost::putFile(kFile, withData(type1Header("rpelcnt: 000100,000010")));
    // Offset 1000 lies inside record 7, so a reader that went on from the handle's position would
    // miss the first seven records.
    ASSERT_EQ(runInfo(1000), FLT_OK);
    EXPECT_EQ(info.width, 100);
}

TEST_F(Entry, OrientationIsDecodedFromTheHeader) {
    struct Case {
        const char *rorient;
        ViewPerspective perspective;
    } cases[] = {{"rorient: 090,270", 8},
                 {"rorient: 270,270", 6},
                 {"rorient: 000,090", 4},
                 {"rorient: 045,270", 4},
                 {"rorient: 090,090", 5},
                 // A malformed line progression is one other than 270.
                 {"rorient: 090,0x5A", 5},
                 {"rorient: 180,9O", 2},
                 {"rorient: 270,x", 7}};
    // Both numbers of the record matter: 090 gives 8 with a line progression of 270, but 5 with
    // 090 or with the malformed 0x5A.
    for (const Case &c : cases) {
        testhost::putFile(kFile, withData(type1Header("rpelcnt: 000100,000010", c.rorient)));
        ASSERT_EQ(runInfo(), FLT_OK) << c.rorient;
        EXPECT_EQ(info.viewPerspective, c.perspective) << c.rorient;
    }
}

// Sizes that a host could not allocate, or that do not fit imageSize, are
// refused before fileInfo is touched and before any loader runs.
TEST_F(Entry, ImageSizesOutsideTheLimitsAreRefused) {
    // The first case has rows of 25,000 bytes. Cut to 32 bits, its 5,000,000,000 bytes would be
    // 705,032,704, a positive and plausible size, so a test for a negative product would not catch
    // it.
    const char *cases[] = {
        "rpelcnt: 200000,200000",      // 5,000,000,000 bytes; wraps in 32 bits
        "rpelcnt: 17x8,2200",          // malformed width reads as -1
        "",                            // no size at all: 0 x 0
        "rpelcnt: 4294967295,1",       // wraps to -1
        "rpelcnt: 000000,002200",      // width 0
        "rpelcnt: 2147483647,000008",  // 2^31 bytes
    };
    for (const char *rpelcnt : cases) {
        testhost::putFile(kFile, withData(type1Header(rpelcnt)));
        EXPECT_EQ(runInfo(), FLT_E_BADFILE) << rpelcnt;
        EXPECT_TRUE(infoUntouched()) << rpelcnt;
        // The load applies the same limits as the identification, so a host that skips fltInfo
        // gets the same answer and the codec is not reached.
        EXPECT_EQ(fltLoad(&load), FLT_E_BADFILE) << rpelcnt;
        EXPECT_TRUE(testhost::codecCalls().empty()) << rpelcnt;
        EXPECT_EQ(testhost::openHandleCount(), 0);
    }
    // The largest size that fits is still described.
    testhost::putFile(kFile, withData(type1Header("rpelcnt: 2147483647,000007")));
    // A row of 2147483647 pixels takes 2^28 bytes. Seven rows fit a signed 32-bit size, while the
    // eight rows refused above make 2^31, one more than it can hold.
    ASSERT_EQ(runInfo(), FLT_OK);
    EXPECT_EQ(info.imageSize, 1879048192);
}

TEST_F(Entry, ShortFilesAreReadFailures) {
    // The fill gives the files the first byte of a format 129 header, whose record is 41 bytes
    // long; 40 is therefore the longest file that still cuts it short.
    for (size_t size : {size_t{0}, size_t{1}, size_t{40}}) {
        testhost::putFile(kFile, Bytes(size, 0x80));
        EXPECT_EQ(runInfo(), FLT_E_READ) << size;
        EXPECT_TRUE(infoUntouched());
        EXPECT_EQ(fltLoad(&load), FLT_E_READ) << size;
        EXPECT_EQ(testhost::openHandleCount(), 0);
    }
}

TEST_F(Entry, TheReadersVerdictIsPassedOn) {
    struct Case {
        Bytes bytes;
        int result;
    } cases[] = {
        {Bytes(4096, 'x'), FLT_E_BADFILE},  // neither kind
        {calsHeader({"srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE",
                     "srcgph: NONE", "doccls: NONE", "rtype: 7"}),
         FLT_E_BADFILE},
        {Bytes(100, ' '), FLT_E_READ},  // records cut short
    };
    // The first two files are long enough to be read, so their refusal comes from their content.
    // The last one ends inside its first 128-byte record, which makes it a read failure and not a
    // bad file.
    for (const Case &c : cases) {
        testhost::putFile(kFile, c.bytes);
        EXPECT_EQ(runInfo(), c.result);
        EXPECT_TRUE(infoUntouched());
        EXPECT_EQ(fltLoad(&load), c.result);
    }
}

// ---- Load ----------------------------------------------------------------------

TEST_F(Entry, LoadRefusesANullNameAndAMissingFile) {
    load.fileName = nullptr;
    EXPECT_EQ(fltLoad(&load), FLT_E_NONAME);
    // The null name is caught before any attempt to open, whereas the missing file below costs one
    // failed open.
    EXPECT_TRUE(testhost::opens().empty());

    load.fileName = "missing";
    EXPECT_EQ(fltLoad(&load), FLT_E_OPEN);
    // Stops the test here if nothing was opened, since the next lines index the list.
    ASSERT_EQ(testhost::opens().size(), 1u);
    EXPECT_EQ(testhost::opens()[0].flags, 0);
    EXPECT_EQ(testhost::opens()[0].permission, 0x100);
}

TEST_F(Entry, UntiledLoadTurnsAnyPositiveCodecResultIntoOk) {
    testhost::putFile(kFile, withData(type1Header("rpelcnt: 001728,002200")));
    // The results 1 and 2 both become FLT_OK, while 0 and -44 reach the host unchanged.
    for (int codec : {1, 2, 0, -44}) {
        testhost::setCodecResult(Op::LoadImage, codec);
        EXPECT_EQ(fltLoad(&load), codec >= 1 ? FLT_OK : codec) << codec;
    }
    // Nothing is reset inside the loop, so the list holds the calls of all four loads and index 0
    // is the first.
    const auto &calls = testhost::codecCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].op, Op::LoadImage);
    EXPECT_EQ(calls[0].request, &load);
    EXPECT_EQ(calls[0].bitmap, &target);
    EXPECT_EQ(calls[0].loadInfo, static_cast<void *>(loadInfo));
    EXPECT_EQ(calls[0].descriptor.format, FMT_RAW_G4);
    EXPECT_EQ(calls[0].descriptor.dataOffset, 2048);
    EXPECT_EQ(calls[0].descriptor.width, 1728);
    EXPECT_EQ(calls[0].paramA, 0x1111u);
    EXPECT_EQ(calls[0].paramB, 0x2222u);
    EXPECT_EQ(calls[0].bitmapParam, 0x3333u);
    ASSERT_EQ(testhost::opens().size(), 4u);
    EXPECT_EQ(testhost::opens()[0].flags, 0);
}

// ---- Save ----------------------------------------------------------------------

TEST_F(Entry, SaveRefusesOtherDepthsWithoutCreatingAFile) {
    // The depth is checked before the file is opened, so no empty file is left behind for a bitmap
    // that can't be written.
    for (int32_t bpp : {0, 8, 24, -1}) {
        save.bitsPerPixel = bpp;
        EXPECT_EQ(fltSave(&save), FLT_E_BPP) << bpp;
    }
    EXPECT_TRUE(testhost::opens().empty());
    EXPECT_FALSE(testhost::hasFile(kFile));
}

TEST_F(Entry, SaveWithAnUnknownFormatCreatesButNeverEmptiesTheFile) {
    // An unknown id is found only after the open has created the file, so a missing file comes
    // into being empty.
    save.formatId = 51;
    EXPECT_EQ(fltSave(&save), FLT_E_FORMATID);
    EXPECT_TRUE(testhost::hasFile(kFile));
    EXPECT_TRUE(testhost::fileBytes(kFile).empty());

    // Existing content is needed to show that the open does not truncate; on an empty file the
    // loss could not be seen.
    testhost::putFile(kFile, Bytes(5000, 0xEE));
    for (int32_t id : {0, 49, 70, 128, 131, -50}) {
        save.formatId = id;
        EXPECT_EQ(fltSave(&save), FLT_E_FORMATID) << id;
    }
    EXPECT_EQ(testhost::fileBytes(kFile), Bytes(5000, 0xEE));
    // The list includes the first save with id 51. These opens carry flags 0x102, while a save in
    // a known format opens with 0x302.
    for (const auto &open : testhost::opens()) {
        EXPECT_EQ(open.flags, 0x102);
        EXPECT_EQ(open.permission, 0x80);
    }
    EXPECT_TRUE(testhost::codecCalls().empty());
}

// Whatever a writer refuses is refused before the file is opened: an
// existing file keeps every byte, and a missing one is not created.
TEST_F(Entry, RefusedSavesLeaveAnExistingFileAlone) {
    struct Case {
        const char *what;
        int32_t formatId;
        int32_t width, height;
        ViewPerspective perspective;
        bool noBitmap;
    } cases[] = {
        {"129 too tall", FMT_G4_TILED_IMAGE, 100, 70000, 1, false},
        {"129 too wide", FMT_G4_TILED_IMAGE, 65529, 10, 1, false},
        {"129 no width", FMT_G4_TILED_IMAGE, 0, 10, 1, false},
        {"129 no height", FMT_G4_TILED_IMAGE, 10, -1, 1, false},
        {"129 no bitmap", FMT_G4_TILED_IMAGE, 100, 100, 1, true},
        {"50 no width", FMT_CALS, 0, 10, 1, false},
        {"50 no height", FMT_CALS, 10, 0, 1, false},
        {"50 perspective 0", FMT_CALS, 100, 100, 0, false},
        {"50 perspective 9", FMT_CALS, 100, 100, 9, false},
        {"50 no bitmap", FMT_CALS, 100, 100, 1, true},
        {"130 no width", FMT_CALS_TILED, -5, 10, 1, false},
        {"130 no height", FMT_CALS_TILED, 10, 0, 1, false},
        {"130 perspective 9", FMT_CALS_TILED, 100, 100, 9, false},
        {"130 directory too large", FMT_CALS_TILED, INT32_MAX, INT32_MAX, 1, false},
        {"130 no bitmap", FMT_CALS_TILED, 100, 100, 1, true},
    };
    const Bytes existing(1000, 0xEE);
    for (const Case &c : cases) {
        // Clears the list of opens, the codec calls and the files, so the checks below concern
        // this case alone.
        testhost::reset();
        bitmap.width = c.width;
        bitmap.height = c.height;
        bitmap.viewPerspective = c.perspective;
        save.bitmap = c.noBitmap ? nullptr : &bitmap;
        save.formatId = c.formatId;
        testhost::putFile(kFile, existing);
        EXPECT_EQ(fltSave(&save), FLT_E_BADARG) << c.what;
        EXPECT_EQ(testhost::fileBytes(kFile), existing) << c.what;
        EXPECT_TRUE(testhost::opens().empty()) << c.what;
        EXPECT_TRUE(testhost::codecCalls().empty()) << c.what;
        // The CALS writers set the perspective to 1 for the encode and restore it afterwards; a
        // refused save must not leave it changed either.
        EXPECT_EQ(bitmap.viewPerspective, c.perspective) << c.what;

        // The second run starts without the file: reset() has removed it, and the refusal must
        // come before anything could create it.
        testhost::reset();
        EXPECT_EQ(fltSave(&save), FLT_E_BADARG) << c.what;
        EXPECT_FALSE(testhost::hasFile(kFile)) << c.what;
    }
}

TEST_F(Entry, SaveWithoutANameIsACreateFailure) {
    // A null name is refused without an open, and an open that fails gives the same code, so the
    // host can't tell the two apart by the result.
    save.fileName = nullptr;
    EXPECT_EQ(fltSave(&save), FLT_E_CREATE);
    EXPECT_TRUE(testhost::opens().empty());

    save.fileName = kFile;
    testhost::failOpen(1);
    EXPECT_EQ(fltSave(&save), FLT_E_CREATE);
    EXPECT_TRUE(testhost::codecCalls().empty());
}

TEST_F(Entry, DllMainDoesNothingButAnswerOne) {
    // The second argument is the reason for the call: 0 is process detach and 1 process attach. On
    // attach, Windows treats an answer of 0 as a failed load of the DLL.
    EXPECT_EQ(DllMain(nullptr, 0, nullptr), 1);
    EXPECT_EQ(DllMain(nullptr, 1, nullptr), 1);
}

}  // namespace
