// The document fields: read from CALS headers with the header tokeniser,
// written into the CALS output, carried by TIFF, PNG and PBM; multi-page TIFF
// through the API; resolutions and orientations the header does not give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cals/tokens.h"
#include "calsg4/calsg4.hpp"
#include "cli/test_images.h"
#include "lib/fields.h"

namespace calsg4 {

// Fields as gtest shows them in a failure.
void PrintTo(const DocumentFields &fields, std::ostream *os);
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DocumentFields and outside the unnamed one. The result of find is dereferenced unchecked, which
// needs every entry of keys to be a name that find knows.
void PrintTo(const DocumentFields &fields, std::ostream *os) {
    for (std::string_view key : DocumentFields::keys) {
        *os << key << "=\"" << *fields.find(key) << "\" ";
    }
}

namespace {

namespace fs = std::filesystem;
using testing::drawingBitmap;

class FieldsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name together give each test its own folder, even when tests run in
        // parallel processes.
        dir_ = fs::temp_directory_path() /
               ("calsg4-fields-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

std::string fileText(const std::string &p) {
    // Binary mode keeps the bytes as they are, which the checks at fixed header offsets below rely
    // on.
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void putFile(const std::string &p, const std::string &bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// No field keeps its default, so one that is dropped on the way shows in a comparison. The notes
// hold a comma and a semicolon, which the tokeniser trims at the ends of a value but must leave
// alone inside it.
DocumentFields everyField() {
    DocumentFields f;
    f.srcdocid = "D123";
    f.dstdocid = "ARCHIVE-7";
    f.txtfilid = "T 0042";
    f.figid = "FIG-3A";
    f.srcgph = "G9";
    f.doccls = "SECRET";
    f.notes = "Rev. B, approved; sheet 2 of 5";
    return f;
}

// A CALS file our writer made, its header records replaced as given
// (record number from 1).
std::string calsWithRecords(const std::string &file,
                            std::initializer_list<std::pair<int, const char *>> records) {
    std::string bytes = fileText(file);
    for (const auto &[number, text] : records) {
        std::string record(text);
        // Padding or cutting to exactly 128 bytes keeps the file's length, so the records after it
        // and the image data stay at their offsets. Record 8, for example, covers bytes 896 to
        // 1023.
        record.resize(128, ' ');
        bytes.replace(static_cast<size_t>(number - 1) * 128, 128, record);
    }
    return bytes;
}

TEST(CalsTokens, RecordSplitsIntoKeywordAndValueAsTheHeaderReaderSplitsIt) {
    struct Case {
        std::string record;
        int parts;
        const char *keyword, *value;
    };
    const Case cases[] = {
        {"srcdocid: D123", 2, "srcdocid", "D123"},
        {"  notes:  Rev A, approved ;  ", 2, "notes", "Rev A, approved"},
        {"doccls:SECRET", 2, "doccls", "SECRET"},
        {"figid:", 1, "figid", ""},
        {" ,;:\t\n", 0, "", ""},
        {std::string("figid: A\0B", 10), 2, "figid", "A"},  // a NUL ends the record's text
        {"rtype: 1\r", 2, "rtype", "1\r"},                  // a carriage return is no delimiter
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        std::string record = c.record;
        // Padding with spaces gives the tokeniser a full record, as in a real header. The case
        // with a NUL keeps its "B" behind it, so stopping at the NUL is really put to the test.
        record.resize(128, ' ');
        CalsToken keyword{}, value{};
        ASSERT_EQ(calsSplitRecord(record.data(), 128, &keyword, &value), c.parts);
        // With no parts there is no keyword or value to look at, so the tokens are compared only
        // when the count is above zero.
        if (c.parts > 0) {
            EXPECT_EQ(std::string(keyword.start, static_cast<size_t>(keyword.length)), c.keyword);
            EXPECT_EQ(std::string(value.start, static_cast<size_t>(value.length)), c.value);
        }
    }
    // The tokeniser never looks past the record's size.
    const char full[] = "notes: abcdefgh";
    CalsToken keyword{}, value{};
    // Ten bytes cover just "notes: abc". The letters "defgh" follow in memory, so a read past the
    // given size would lengthen the value.
    ASSERT_EQ(calsSplitRecord(full, 10, &keyword, &value), 2);
    EXPECT_EQ(std::string(value.start, static_cast<size_t>(value.length)), "abc");
}

TEST_F(FieldsTest, HeaderFieldsAreReadInEitherSpellingAndOnlyFromTheElevenRecords) {
    write(Destination::path(path("plain.cal")), drawingBitmap(64, 40, 1));
    // "docls" in record 6 is the second spelling, and it has to land in the same field as
    // "doccls". Record 12 holds a well-formed srcgph line, so only its position can keep it from
    // being read.
    putFile(path("a.cal"), calsWithRecords(path("plain.cal"), {{1, "srcdocid: D123"},
                                                               {4, "figid: [F-7]"},
                                                               {6, "docls: CONFIDENTIAL"},
                                                               {11, "notes: first, second"},
                                                               {12, "srcgph: LATE"}}));
    Info fi = info(Source::path(path("a.cal")));
    EXPECT_EQ(fi.fields.srcdocid, "D123");
    // No replaced record names dstdocid, so this is the default that the writer put into the plain
    // file.
    EXPECT_EQ(fi.fields.dstdocid, "NONE");
    EXPECT_EQ(fi.fields.figid, "[F-7]");
    EXPECT_EQ(fi.fields.doccls, "CONFIDENTIAL");
    EXPECT_EQ(fi.fields.notes, "first, second");
    EXPECT_EQ(fi.fields.srcgph, "NONE");  // record 12 is never read
    // info and read must agree on the fields for the same file.
    EXPECT_EQ(read(Source::path(path("a.cal"))).fields, fi.fields);
}

TEST_F(FieldsTest, CalsToCalsCarriesEveryFieldInEitherKind) {
    Image src = drawingBitmap(600, 530, 2);
    src.fields = everyField();
    // Each pass writes the source in one kind, reads it and writes the result in the other, so all
    // four pairings run. Both file names are reused, and each write therefore also replaces the
    // output of the pass before.
    for (Kind from : {Kind::kCals, Kind::kCalsTiled}) {
        for (Kind to : {Kind::kCals, Kind::kCalsTiled}) {
            SCOPED_TRACE(std::string(kindName(from)) + " to " + kindName(to));
            WriteOptions wo;
            wo.kind = from;
            write(Destination::path(path("in.cal")), src, wo);
            Image mid = read(Source::path(path("in.cal")));
            EXPECT_EQ(mid.fields, src.fields);
            wo.kind = to;
            write(Destination::path(path("out.cal")), mid, wo);
            Image back = read(Source::path(path("out.cal")));
            EXPECT_EQ(back.fields, src.fields);
            EXPECT_TRUE(samePixels(back, src));
            // The header stays sixteen records of printable ASCII, the
            // fields in records 1 to 6 and 11.
            const std::string header = fileText(path("out.cal")).substr(0, 2048);
            // The loop variable is unsigned because a byte of 0x80 or more could be negative as
            // plain char. Printable ASCII here means 0x20 to 0x7E, so line breaks and NUL bytes
            // fail as well.
            for (unsigned char c : header) {
                ASSERT_TRUE(c >= 0x20 && c < 0x7F);
            }
            // Record n starts at byte (n - 1) * 128, so record 6 is at 640. "doccls: SECRET" has
            // 14 characters, and the two spaces after it show that the record is padded with
            // blanks.
            EXPECT_EQ(header.substr(5 * 128, 16), "doccls: SECRET  ");
            EXPECT_EQ(header.substr(10 * 128, 39), "notes: Rev. B, approved; sheet 2 of 5  ");
            // Record 7 tells the two kinds apart: type 1 for kCals, type 2 for kCalsTiled. It must
            // follow the kind asked for and not that of the file the image came from.
            EXPECT_EQ(header.substr(6 * 128, 8), to == Kind::kCals ? "rtype: 1" : "rtype: 2");
        }
    }
}

TEST_F(FieldsTest, AValueACalsRecordCannotHoldIsRefusedAndNothingIsWritten) {
    Image src = drawingBitmap(64, 40, 3);
    // This file stands at the target before any refused write. Its text is compared after each
    // refusal, so a writer that opened or emptied the target before checking the fields would be
    // caught.
    putFile(path("out.cal"), "keep me");
    struct Case {
        const char *key;
        std::string value;
        bool fits;
    };
    // A record holds 128 bytes including its keyword. "srcdocid:" takes 9, so 119 bytes of value
    // fit once the space is given up, and 120 would need 129. The last three values are short and
    // are refused for their characters: a line break, a tab and bytes outside ASCII.
    const Case cases[] = {
        {"notes", std::string(121, 'n'), true},  // "notes: " and 121 bytes fill the record
        {"notes", std::string(122, 'n'), true},  // "notes:" and 122 bytes
        {"notes", std::string(123, 'n'), false},
        {"srcdocid", std::string(119, 'x'), true},
        {"srcdocid", std::string(120, 'x'), false},
        {"doccls", "SEC\nRET", false},
        {"figid", "A\tB", false},
        {"figid", "caf\xC3\xA9", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " of " + std::to_string(c.value.size()));
        Image image = drawingBitmap(64, 40, 3);
        *image.fields.find(c.key) = c.value;
        for (Kind kind : {Kind::kCals, Kind::kCalsTiled}) {
            WriteOptions wo;
            wo.kind = kind;
            if (c.fits) {
                // Values that fit go to a file of their own, so that out.cal is touched by nothing
                // but the refused writes.
                write(Destination::path(path("fits.cal")), image, wo);
                EXPECT_EQ(*read(Source::path(path("fits.cal"))).fields.find(c.key), c.value);
                continue;
            }
            try {
                write(Destination::path(path("out.cal")), image, wo);
                ADD_FAILURE() << "written";
            } catch (const Error &e) {
                EXPECT_EQ(e.code(), ErrorCode::kArgument);
                // The message must contain the field's key, so that the user learns which value to
                // change.
                EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
            }
            EXPECT_EQ(fileText(path("out.cal")), "keep me");
        }
    }
    EXPECT_EQ(fs::directory_iterator(dir_) == fs::directory_iterator(), false);
}

TEST_F(FieldsTest, FieldsTravelThroughTiffPngAndPbmBackToCals) {
    Image src = drawingBitmap(300, 200, 4);
    src.fields = everyField();
    src.perspective = 6;
    write(Destination::path(path("src.cal")), src);
    for (const char *mid : {"mid.tif", "mid.png", "mid.pbm"}) {
        SCOPED_TRACE(mid);
        // The middle file is made from what was read back out of the CALS file, not from the image
        // in memory, so the fields pass through both a reader and a writer at each step.
        write(Destination::path(path(mid)), read(Source::path(path("src.cal"))));
        Image carried = read(Source::path(path(mid)));
        EXPECT_EQ(carried.fields, src.fields);
        write(Destination::path(path("back.cal")), carried);
        EXPECT_EQ(info(Source::path(path("back.cal"))).fields, src.fields);
    }
    // Fields left at their defaults are not written into the other kinds.
    write(Destination::path(path("plain.pbm")), drawingBitmap(16, 4, 1));
    // These eight characters are the whole PBM header. A comment line carrying default fields
    // would stand in it and change them.
    EXPECT_EQ(fileText(path("plain.pbm")).substr(0, 8), "P4\n16 4\n");
}

TEST_F(FieldsTest, OtherTextIsNotTakenForFields) {
    DocumentFields f;
    EXPECT_FALSE(readFieldLines("Scanned by a flatbed\nat 300 dpi", f));
    // The first line alone would be a valid field, but the second is not, so the whole text is
    // refused. The comparison that follows shows that doccls was not filled in before the refusal.
    EXPECT_FALSE(readFieldLines("doccls: SECRET\nProduced by a scanner", f));
    EXPECT_EQ(f, DocumentFields{});
    // A blank line between fields and a line break at the end do not count as other text.
    EXPECT_TRUE(readFieldLines("doccls: SECRET\n\nfigid: 7\n", f));
    EXPECT_EQ(f.doccls, "SECRET");
    EXPECT_EQ(f.figid, "7");
}

TEST_F(FieldsTest, AKindWithoutAPlaceForTheClassificationRefusesIt) {
    Image src = drawingBitmap(64, 40, 5);
    src.fields.doccls = "SECRET";
    WriteOptions wo;
    wo.kind = Kind::kG4Tiled;
    std::vector<std::string> warnings;
    // The callback holds a reference to the vector, which is declared before it and so outlives
    // every write that uses these options.
    wo.warn = [&](const std::string &w) { warnings.push_back(w); };
    EXPECT_THROW(write(Destination::path(path("a.g4")), src, wo), Error);
    EXPECT_FALSE(fs::exists(path("a.g4")));
    // The default classification and the other fields may be left behind, in words.
    src.fields.doccls = "UNCLASS";
    src.fields.srcdocid = "D1";
    write(Destination::path(path("a.g4")), src, wo);
    // The list is not cleared between the two writes, so a count of one also shows that the
    // refused write gave no warning.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("no place for the fields srcdocid"), std::string::npos);
}

TEST_F(FieldsTest, AHeaderWithoutAValidRorientIsReadUprightWithAWarning) {
    Image src = drawingBitmap(96, 40, 6);
    write(Destination::path(path("plain.cal")), src);
    struct Case {
        const char *record8;
        int perspective;
        bool warned;
    };
    // The first record 8 holds a figid line, which leaves the header with no rorient at all; the
    // next two have angles that are not accepted. Brackets around the angles change nothing:
    // [000],[090] gives perspective 4 just as 000,090 does.
    const Case cases[] = {
        {"figid: instead", 1, true},        {"rorient: 000,278", 1, true},
        {"rorient: 999,999", 1, true},      {"rorient: 000,090", 4, false},
        {"rorient: [000],[090]", 4, false}, {"rorient: 090,270", 8, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record8);
        // Every case starts again from plain.cal and changes record 8 alone, so no case inherits
        // the record of the one before.
        putFile(path("a.cal"), calsWithRecords(path("plain.cal"), {{8, c.record8}}));
        std::vector<std::string> warnings;
        ReadOptions ro;
        ro.warn = [&](const std::string &w) { warnings.push_back(w); };
        Image image = read(Source::path(path("a.cal")), ro);
        EXPECT_EQ(image.perspective, c.perspective);
        EXPECT_EQ(info(Source::path(path("a.cal"))).perspective, c.perspective);
        if (c.warned) {
            // Exactly one warning is demanded before element 0 is read, since indexing an empty
            // vector would be undefined behaviour.
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0],
                      "warning: no valid rorient: read as upright; give "
                      "--perspective N if it is not");
            EXPECT_TRUE(samePixels(image, src));
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }
}

TEST_F(FieldsTest, PagesAreWrittenAndReadEachWithItsOwnResolutionOrientationAndFields) {
    std::vector<Image> pages;
    for (int i = 0; i < 3; ++i) {
        // The pages differ on purpose: 200 x 120, 240 x 128 and 280 x 136 pixels, with
        // perspectives 1, 4 and 7 and figid F1 to F3. A value taken from the wrong page therefore
        // fails a comparison.
        Image page = drawingBitmap(200 + 40 * i, 120 + 8 * i, static_cast<uint32_t>(i));
        page.xDpi = 204;
        page.yDpi = i == 1 ? 196 : 98;
        page.perspective = 1 + 3 * i;
        page.fields.figid = "F" + std::to_string(i + 1);
        pages.push_back(std::move(page));
    }
    pages[2].fields.doccls = "SECRET";
    writePages(Destination::path(path("m.tif")), pages);

    std::vector<Image> back = readPages(Source::path(path("m.tif")));
    ASSERT_EQ(back.size(), 3u);
    std::vector<Info> infos = infoPages(Source::path(path("m.tif")));
    ASSERT_EQ(infos.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(samePixels(back[i], pages[i]));
        EXPECT_EQ(back[i].xDpi, 204);
        EXPECT_EQ(back[i].yDpi, pages[i].yDpi);
        EXPECT_EQ(back[i].perspective, pages[i].perspective);
        EXPECT_EQ(back[i].fields, pages[i].fields);
        // Each page's Info carries the number of pages in the whole file, not its own position.
        EXPECT_EQ(infos[i].pages, 3);
        EXPECT_EQ(infos[i].width, pages[i].width);
        EXPECT_EQ(infos[i].fields, pages[i].fields);
        ReadOptions ro;
        // Pages are counted from 1 in the options, while the vectors count from 0.
        ro.page = static_cast<int32_t>(i + 1);
        EXPECT_TRUE(samePixels(read(Source::path(path("m.tif")), ro), pages[i]));
    }
    // Without a page, reading one image of three is refused in words.
    try {
        read(Source::path(path("m.tif")));
        ADD_FAILURE() << "read";
    } catch (const Error &e) {
        EXPECT_NE(std::string(e.what()).find("holds 3 pages"), std::string::npos) << e.what();
    }
    ReadOptions beyond;
    // Page 4 of 3 is refused rather than replaced by the last page, and so is page 2 of a PNG,
    // which holds a single image.
    beyond.page = 4;
    EXPECT_THROW(read(Source::path(path("m.tif")), beyond), Error);
    beyond.page = 2;
    write(Destination::path(path("one.png")), pages[0]);
    EXPECT_THROW(read(Source::path(path("one.png")), beyond), Error);
    // The pixel limit bounds the pages together.
    ReadOptions small;
    // The limit is 24000 + 30720 = 54720 pixels. The third page has 38080 and would pass alone, as
    // would each of the others, but the three together have 92800. Only a limit on the sum refuses
    // this file.
    small.maxPixels = uint64_t{200} * 120 + 240 * 128;
    EXPECT_THROW(readPages(Source::path(path("m.tif")), small), Error);
    // A kind of one image takes one.
    EXPECT_FALSE(holdsPages(Kind::kCals));
    EXPECT_TRUE(holdsPages(Kind::kTiff));
    // Three pages for a PNG are refused before a file is created, as the next check shows.
    EXPECT_THROW(writePages(Destination::path(path("m.png")), pages), Error);
    EXPECT_FALSE(fs::exists(path("m.png")));
    // The span covers just the first element, so a kind that holds one image accepts it through
    // the same call.
    writePages(Destination::path(path("single.cal")), std::span<const Image>(pages.data(), 1));
    EXPECT_TRUE(samePixels(read(Source::path(path("single.cal"))), pages[0]));
}

TEST_F(FieldsTest, UnequalResolutionsStayApartInTiffAndAreNamedWhereOneDensityIsKept) {
    Image fax = drawingBitmap(1728, 400, 7);
    // 204 x 98 dpi is a fax resolution with unequal axes, so swapping them or copying one over the
    // other would show.
    fax.xDpi = 204;
    fax.yDpi = 98;
    write(Destination::path(path("fax.tif")), fax);
    write(Destination::path(path("copy.tif")), read(Source::path(path("fax.tif"))));
    Image copy = read(Source::path(path("copy.tif")));
    EXPECT_EQ(copy.xDpi, 204);
    EXPECT_EQ(copy.yDpi, 98);
    for (Kind kind : {Kind::kCals, Kind::kCalsTiled, Kind::kG4Tiled}) {
        SCOPED_TRACE(kindName(kind));
        std::vector<std::string> warnings;
        WriteOptions wo;
        // The kind is set in the options because the name fax.x is the same for all three.
        wo.kind = kind;
        wo.warn = [&](const std::string &w) { warnings.push_back(w); };
        write(Destination::path(path("fax.x")), copy, wo);
        ASSERT_FALSE(warnings.empty());
        // The horizontal density is the one that is kept, and the warning gives both the old pair
        // and the value written. Only the first warning is compared, so others may follow it.
        EXPECT_EQ(warnings[0], "warning: the " + std::string(kindName(kind)) +
                                   " kind holds one density: 204 x 98 dpi is written as 204 dpi");
    }
}

}  // namespace
}  // namespace calsg4
