// readCalsHeader over the text header: the tolerance rules as a table of
// header variants, the record boundaries, and the round trip from the
// writer for every perspective and density class.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cals/cals.h"
#include "filter/image.h"
#include "host/kernel.h"
#include "tests/cals/cals_fixture.h"

namespace {

using calstest::CalsTest;
using testhost::Bytes;

// Stored in the layout before each call in this file, so a layout the reader never set shows up as
// 77 instead of passing for one of the real values.
constexpr CalsLayout kUnset = 77;

// All that one call hands back, held by value. The file handle is not part of it, so tests that
// need the file's position or an injected read failure call readCalsHeader themselves.
struct ReadOutcome {
    int result;
    CalsLayout layout;
    ImageDescriptor descriptor;
};

class HeaderReaderTest : public CalsTest {
  protected:
    // Opens the bytes as a new host file and runs the reader on a descriptor filled with 0xEE. A
    // field the reader forgets to clear or set therefore comes back as 0xEE bytes and fails a
    // comparison, where a zeroed record would hide it.
    ReadOutcome read(Bytes bytes) {
        HostFile file = openWith("in.cal", std::move(bytes));
        ReadOutcome outcome{};
        // Whatever the caller's record held before does not matter.
        std::memset(&outcome.descriptor, 0xEE, sizeof outcome.descriptor);
        outcome.layout = kUnset;
        outcome.result = readCalsHeader(file, &outcome.descriptor, &outcome.layout);
        return outcome;
    }
};

// Every byte outside the fields the reader sets is zero.
void expectOnlyNamedFieldsSet(const ImageDescriptor &descriptor) {
    // The named fields are cleared in a copy, so that one memcmp covers all the rest, dataOffset
    // and any padding included. If the reader starts to set another field, that field must be
    // cleared here too.
    ImageDescriptor copy = descriptor;
    copy.format = 0;
    copy.width = 0;
    copy.height = 0;
    copy.bitsPerPixel = 0;
    copy.xResolution = 0;
    copy.yResolution = 0;
    copy.orientationFlags = 0;
    ImageDescriptor zero{};
    EXPECT_EQ(std::memcmp(&copy, &zero, sizeof zero), 0);
}

// One row of the table: edits to the standard header and what the reader must answer. The members
// after result have defaults, so a failing row can stop there. A passing row that left out its
// layout would expect 77.
struct Variant {
    const char *name;
    std::vector<std::pair<int, std::string>> replaced;  // record number (1-based), text
    // The rows separate two failures. A token that is absent (blank record, keyword without value,
    // one angle of two) gives FLT_E_READ; a token that is there but not accepted, such as type 3
    // or "1a", gives FLT_E_BADFILE.
    int result;
    // Checked only when result is FLT_OK.
    CalsLayout layout = kUnset;
    // A malformed number is read as -1 and does not fail the read. Numbers wrap in 32 bits:
    // 4294967297 is 2^32 + 1 and becomes 1, and 4294967295 becomes -1. A field whose record was
    // replaced by another keyword stays 0.
    int32_t width = 0, height = 0, resolution = 0;
    // Several rorient records combine. In "angles add up", record 8 still gives 0x001 and the
    // added 270,270 in record 10 gives 0x010, so 0x011 is expected. The density is 0 in that row
    // because record 10 used to hold it.
    OrientationFlags flags = 0;
};

// The standard header with some records replaced. U and T are the two
// layouts; the expected fields count only where the result is FLT_OK.
constexpr CalsLayout U = CALS_LAYOUT_UNTILED;
constexpr CalsLayout T = CALS_LAYOUT_TILED;
// clang-format off
const Variant kVariants[] = {
    {"as written", {}, FLT_OK, U, 1728, 2200, 200, 0x001},
    {"bracketed type", {{7, "rtype: [1]"}}, FLT_OK, U, 1728, 2200, 200, 0x001},
    {"dtype 2", {{7, "dtype: 2"}}, FLT_OK, T, 1728, 2200, 200, 0x001},
    {"type 0", {{7, "rtype: 0"}}, FLT_E_BADFILE},
    {"type 3", {{7, "rtype: 3"}}, FLT_E_BADFILE},
    {"type 1a", {{7, "rtype: 1a"}}, FLT_E_BADFILE},
    {"type wraps to 1", {{7, "rtype: 4294967297"}}, FLT_OK, U, 1728, 2200, 200, 0x001},
    {"type without value", {{7, "rtype:"}}, FLT_E_READ},
    {"type followed by CR", {{7, "rtype: 1\r"}}, FLT_E_BADFILE},
    {"no type at all", {{7, "srcgrph: x"}}, FLT_OK, U, 1728, 2200, 200, 0x001},
    {"later type wins", {{10, "rtype: 2"}}, FLT_OK, T, 1728, 2200, 0, 0x001},
    {"angles without zeros", {{8, "rorient: 90,270"}}, FLT_OK, U, 1728, 2200, 200, 0x020},
    {"progression 180 taken as 90", {{8, "rorient: 090,180"}}, FLT_OK, U, 1728, 2200, 200, 0x100},
    {"pel path 45", {{8, "rorient: 045,270"}}, FLT_OK, U, 1728, 2200, 200, 0},
    {"malformed pel path", {{8, "rorient: 0x5A,270"}}, FLT_OK, U, 1728, 2200, 200, 0},
    // A malformed line progression is one other than 270: the pel path decides.
    {"malformed progression, path 90", {{8, "rorient: 090,9O"}}, FLT_OK, U, 1728, 2200, 200, 0x100},
    {"hex progression, path 90", {{8, "rorient: 090,0x5A"}}, FLT_OK, U, 1728, 2200, 200, 0x100},
    {"malformed progression, path 180", {{8, "rorient: 180,9O"}}, FLT_OK, U, 1728, 2200, 200, 0x200},
    {"malformed progression, path 270", {{8, "rorient: 270,x"}}, FLT_OK, U, 1728, 2200, 200, 0x400},
    {"malformed progression, path 0", {{8, "rorient: 000,x"}}, FLT_OK, U, 1728, 2200, 200, 0},
    {"both malformed", {{8, "rorient: x,x"}}, FLT_OK, U, 1728, 2200, 200, 0},
    {"one angle only", {{8, "rorient: 000"}}, FLT_E_READ},
    {"angles add up", {{10, "rorient: 270,270"}}, FLT_OK, U, 1728, 2200, 0, 0x011},
    {"no orientation", {{8, "figid: x"}}, FLT_OK, U, 1728, 2200, 200, 0},
    {"malformed width", {{9, "rpelcnt: 17x8,2200"}}, FLT_OK, U, -1, 2200, 200, 0x001},
    {"height then CR LF", {{9, "rpelcnt: 001728,002200\r\n"}}, FLT_OK, U, 1728, -1, 200, 0x001},
    {"width only", {{9, "rpelcnt: 1728"}}, FLT_E_READ},
    {"no count", {{9, "rpelcnt"}}, FLT_E_READ},
    {"counts wrap in 32 bits", {{9, "rpelcnt: 4294967297,4294967295"}}, FLT_OK, U, 1, -1, 200, 0x001},
    {"brackets anywhere", {{9, "rpelcnt: [17]28,[]"}}, FLT_OK, U, 1728, 0, 200, 0x001},
    {"seven-digit counts", {{9, "rpelcnt: 1234567,100000"}}, FLT_OK, U, 1234567, 100000, 200, 0x001},
    {"no size", {{9, "txtdocid: x"}}, FLT_OK, U, 0, 0, 200, 0x001},
    {"other delimiters", {{9, "\trpelcnt;;100\n\n200;"}}, FLT_OK, U, 100, 200, 200, 0x001},
    {"density spelled out", {{10, "rdensity: 300"}}, FLT_OK, U, 1728, 2200, 300, 0x001},
    {"malformed density", {{10, "rdensty: 03OO"}}, FLT_OK, U, 1728, 2200, -1, 0x001},
    {"density without value", {{10, "rdensty: ;"}}, FLT_E_READ},
    {"upper-case keyword in record 3", {{3, "RTYPE: 1"}}, FLT_E_BADFILE},
    {"unlisted keyword in record 9", {{9, "comment: anything"}}, FLT_E_BADFILE},
    {"unlisted keyword in record 10", {{10, "comment: anything"}}, FLT_OK, U, 1728, 2200, 0, 0x001},
    {"unlisted keyword in record 11", {{11, "comment: anything"}}, FLT_OK, U, 1728, 2200, 200, 0x001},
    {"keyword prefix is not the keyword", {{1, "srcdocidx: NONE"}}, FLT_E_BADFILE},
    {"docls", {{6, "docls: NONE"}}, FLT_OK, U, 1728, 2200, 200, 0x001},
    {"every ignored spelling", {{1, "srcgrph"}, {2, "specversion: 2"}, {3, "moduleid"},
                                {4, "txtdocid"}, {5, "didid"}, {6, "dstdocis: x"},
                                {8, "txtfileid"}, {9, "scrgph"}}, FLT_OK, U, 0, 0, 200, 0},
    {"ignored record's value is not read", {{4, "figid: rtype: 9"}}, FLT_OK, U, 1728, 2200, 200, 0x001},
    {"blank record 5", {{5, ""}}, FLT_E_READ},
    {"blank record 5 after notes", {{4, "notes: x"}, {5, ""}}, FLT_OK, U, 1728, 2200, 200, 0x001},
    {"delimiters only", {{5, " ,:;\t\n"}}, FLT_E_READ},
    {"record begins with NUL", {{5, std::string("\0srcgph", 7)}}, FLT_E_READ},
    {"NUL ends the text", {{10, std::string("rdensty: \0 300", 14)}}, FLT_E_READ},
    {"notes do not end the loop", {{4, "notes"}, {10, "rtype: 9"}}, FLT_E_BADFILE},
};
// clang-format on

TEST_F(HeaderReaderTest, ToleranceRules) {
    // Built once and copied for each row, so the edits of one row never reach the next.
    const Bytes standard = calstest::records(calstest::standardTexts());
    for (const Variant &v : kVariants) {
        SCOPED_TRACE(v.name);
        // The fixture is set up once per test, not once per row, so the loop itself clears the
        // host's state and the handles of the row before.
        testhost::reset();
        handles.clear();
        Bytes bytes = standard;
        // Record n starts at byte (n - 1) * 128: a new record 8 goes to byte 896. The number must
        // lie between 1 and 11, because the standard header has eleven records and the copy does
        // not grow the buffer.
        for (const auto &[n, text] : v.replaced) {
            Bytes one = calstest::record(text);
            std::copy(one.begin(), one.end(), bytes.begin() + (n - 1) * kCalsRecordSize);
        }
        ReadOutcome got = read(bytes);
        // This check is fatal: a wrong result ends the whole table, and the rows after it are not
        // run.
        ASSERT_EQ(got.result, v.result);
        // Checked before failing rows are skipped, because the reader sets these two fields even
        // when it then refuses the header.
        EXPECT_EQ(got.descriptor.format, FMT_CALS);
        EXPECT_EQ(got.descriptor.bitsPerPixel, 1);
        if (v.result != FLT_OK) {
            continue;
        }
        EXPECT_EQ(got.layout, v.layout);
        EXPECT_EQ(got.descriptor.width, v.width);
        EXPECT_EQ(got.descriptor.height, v.height);
        // The header has a single density, so both axes must hold the same number, even the -1 of
        // a malformed one.
        EXPECT_EQ(got.descriptor.xResolution, v.resolution);
        EXPECT_EQ(got.descriptor.yResolution, v.resolution);
        EXPECT_EQ(got.descriptor.orientationFlags, v.flags);
        // Also covered by the call below, but checked by name here so that a failure says which
        // field is wrong.
        EXPECT_EQ(got.descriptor.dataOffset, 0);
        expectOnlyNamedFieldsSet(got.descriptor);
    }
}

TEST_F(HeaderReaderTest, ReadsExactlyElevenRecords) {
    Bytes eleven = calstest::records(calstest::standardTexts());
    struct Case {
        const char *name;
        Bytes bytes;
        int result;
    };
    // Three more records follow, among them an upper-case keyword and a blank one, which make the
    // read fail when they stand early in the header. After record 11 they must not even be read.
    Bytes withGarbage = eleven;
    Bytes garbage = calstest::records({"RTYPE: x", "", "\x01\x02"});
    withGarbage.insert(withGarbage.end(), garbage.begin(), garbage.end());
    Case cases[] = {
        {"eleven records only", eleven, FLT_OK},
        {"anything after record 11", withGarbage, FLT_OK},
        {"ends inside record 11", Bytes(eleven.begin(), eleven.end() - 1), FLT_E_READ},
        {"ends after record 10", Bytes(eleven.begin(), eleven.end() - 128), FLT_E_READ},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Needed for the count below: reads are counted from the last reset, and each case must
        // start at zero to end at 12.
        testhost::reset();
        handles.clear();
        HostFile file = openWith("in.cal", c.bytes);
        ImageDescriptor descriptor{};
        CalsLayout layout = kUnset;
        EXPECT_EQ(readCalsHeader(file, &descriptor, &layout), c.result);
        if (c.result == FLT_OK) {
            // One 8-byte probe and eleven records; the file is left after them.
            EXPECT_EQ(testhost::readCount(), 12);
            // 1408 is 11 * 128. The 8 probe bytes do not add to it, so the reader must go back to
            // the start after the probe; otherwise the position would be 1416.
            EXPECT_EQ(testhost::position(file), 1408);
        }
    }
}

TEST_F(HeaderReaderTest, TokensNeverCrossARecordBoundary) {
    std::vector<std::string> texts = calstest::standardTexts();
    // Record 10 names "rdensty" in its last eight bytes; its value stands at
    // the start of record 11 and must not be taken.
    texts[9] = std::string(120, ' ') + "rdensty:";
    // An unlisted keyword such as "300" is accepted in record 11, so the failure can come only
    // from the missing value in record 10. A search that ran on into this record would find 300
    // and succeed.
    texts[10] = "300 notes";
    EXPECT_EQ(read(calstest::records(texts)).result, FLT_E_READ);

    // A record of 128 non-delimiter bytes is one token that ends with the record.
    testhost::reset();
    handles.clear();
    texts = calstest::standardTexts();
    // An unlisted keyword is accepted in record 10, so reading goes on. If the token ran past its
    // record it would swallow "rdensty:" and the density would stay 0 instead of 300.
    texts[9] = std::string(128, 'x');
    texts[10] = "rdensty: 300";
    ReadOutcome got = read(calstest::records(texts));
    EXPECT_EQ(got.result, FLT_OK);
    EXPECT_EQ(got.descriptor.xResolution, 300);

    testhost::reset();
    handles.clear();
    // The same long token in record 1, where an unlisted keyword is refused. FLT_E_BADFILE, not
    // FLT_E_READ, shows that a token was found there.
    texts[0] = std::string(128, 'x');
    EXPECT_EQ(read(calstest::records(texts)).result, FLT_E_BADFILE);
}

TEST_F(HeaderReaderTest, ShortFileLeavesTheStartingDescriptor) {
    // Both sizes are too short for the 8-byte probe, 7 by a single byte, so no record is reached.
    for (size_t size : {size_t{0}, size_t{7}}) {
        testhost::reset();
        handles.clear();
        ReadOutcome got = read(Bytes(size, 's'));
        EXPECT_EQ(got.result, FLT_E_READ) << size << " bytes";
        // Since read() filled the record with 0xEE, a full match shows that the reader wrote the
        // complete starting descriptor before it touched the file's contents.
        ImageDescriptor start{};
        start.format = FMT_CALS;
        start.bitsPerPixel = 1;
        EXPECT_EQ(std::memcmp(&got.descriptor, &start, sizeof start), 0);
    }
}

TEST_F(HeaderReaderTest, ReadRecordFailureStopsTheRead) {
    HostFile file = openWith("in.cal", calstest::records(calstest::standardTexts()));
    // Read 1 is the probe; read 5 is record 4.
    testhost::failRead(5, 100);
    ImageDescriptor descriptor{};
    CalsLayout layout = kUnset;
    EXPECT_EQ(readCalsHeader(file, &descriptor, &layout), FLT_E_READ);
    // One probe and four records: the failed read is neither repeated nor followed by another.
    EXPECT_EQ(testhost::readCount(), 5);
}

TEST_F(HeaderReaderTest, StartsFromTheFirstByteWhereverTheFileStands) {
    HostFile file = openWith("in.cal", calstest::records(calstest::standardTexts()));
    // 1000 bytes end inside record 8 and leave only 408 of the 1408, so reading on from there
    // could not succeed.
    Bytes skip(1000);
    ASSERT_EQ(hostFileRead(file, skip.data(), 1000), 1000);
    ImageDescriptor descriptor{};
    CalsLayout layout = kUnset;
    EXPECT_EQ(readCalsHeader(file, &descriptor, &layout), FLT_OK);
    EXPECT_EQ(descriptor.width, 1728);
}

TEST_F(HeaderReaderTest, FirstByteA0IsNeverReadAsText) {
    Bytes bytes = calstest::records(calstest::standardTexts());
    bytes[0] = 0xA0;
    ReadOutcome got = read(bytes);
    // The header-less scan decides; a text reading would answer untiled.
    EXPECT_FALSE(got.result == FLT_OK && got.layout != CALS_LAYOUT_ODA_ONLY);
    // This holds for a failed read too: the layout must not be set to untiled on the way to an
    // error.
    EXPECT_NE(got.layout, CALS_LAYOUT_UNTILED);

    // The ODA block of a tiled file without its text header goes to the
    // header-less scan, which describes it.
    testhost::reset();
    handles.clear();
    ASSERT_EQ(writeCalsHeader(createOutput(), &saveRequest, nullptr, CALS_LAYOUT_TILED), FLT_OK);
    Bytes tiled = output();
    // With the text header cut off, the size checked below can come only from the ODA block.
    got = read(Bytes(tiled.begin() + kCalsHeaderSize, tiled.end()));
    ASSERT_EQ(got.result, FLT_OK);
    EXPECT_EQ(got.layout, CALS_LAYOUT_ODA_ONLY);
    EXPECT_EQ(got.descriptor.width, 1728);
    EXPECT_EQ(got.descriptor.height, 2200);
    EXPECT_EQ(got.descriptor.format, FMT_CALS);
}

// Whatever the writer produces reads back: layout, size, the density class
// and the perspective.
TEST_F(HeaderReaderTest, RoundTripFromTheWriter) {
    // The resolution is what the bitmap asks for; the density is the class the writer chooses for
    // it and the reader must return.
    struct Case {
        int32_t perspective, resolution, width, height, density;
    };
    std::vector<Case> cases;
    // Pairs of requested resolution and expected density, one for each perspective, at index
    // perspective - 1. Perspective 3 gets 250, which is written as 240, and perspective 8 gets
    // 901, which goes up to 1200. The list must keep eight pairs.
    const int32_t resolutions[][2] = {{-5, 200},  {200, 200}, {250, 240},   {300, 300},
                                      {400, 400}, {600, 600}, {1200, 1200}, {901, 1200}};
    for (int32_t perspective = 1; perspective <= 8; ++perspective) {
        const auto &r = resolutions[perspective - 1];
        cases.push_back({perspective, r[0], 1728, 2200, r[1]});
    }
    // Sizes at the edges of the digit counts: a width of 1, the largest five-digit height, then
    // six and seven digits.
    cases.push_back({3, 300, 1, 99999, 300});
    cases.push_back({6, 400, 123456, 1000000, 400});
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "perspective " << c.perspective << ", resolution "
                                          << c.resolution << ", " << c.width << " x " << c.height);
        testhost::reset();
        handles.clear();
        // All four values are set in each pass, so no case depends on what the one before left in
        // the bitmap.
        bitmap.viewPerspective = c.perspective;
        bitmap.resolution = c.resolution;
        bitmap.width = c.width;
        bitmap.height = c.height;
        ASSERT_EQ(writeCalsHeader(createOutput(), &saveRequest, nullptr, CALS_LAYOUT_UNTILED),
                  FLT_OK);
        ReadOutcome got = read(output());
        ASSERT_EQ(got.result, FLT_OK);
        EXPECT_EQ(got.layout, CALS_LAYOUT_UNTILED);
        EXPECT_EQ(got.descriptor.width, c.width);
        EXPECT_EQ(got.descriptor.height, c.height);
        EXPECT_EQ(got.descriptor.xResolution, c.density);
        EXPECT_EQ(got.descriptor.yResolution, c.density);
        // Mapping the flags back checks that the eight perspectives stay distinct in the header
        // without spelling out their bits here.
        EXPECT_EQ(perspectiveFromOrientation(got.descriptor.orientationFlags), c.perspective);
        expectOnlyNamedFieldsSet(got.descriptor);
    }
}

}  // namespace
