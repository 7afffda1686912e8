// Documents through the built calsg4: the CALS header's fields kept across
// kinds, multi-page TIFF in and out (checked with libtiff's tools and
// ImageMagick where they are installed), unequal resolutions, and headers
// that give no orientation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/run_program.h"
#include "tests/cli/test_images.h"

namespace calsg4::testing {
namespace {

// Fixture for tests that run calsg4 as a command line. Files are named through path() and quoted
// for the shell, and each step sees only what earlier steps left on disk.
class DocumentsTest : public ProgramTest {
  protected:
    // A CALS file with the classification and three other fields set.
    void writeSecretCals(const std::string &name, const char *kind = "cals") {
        // The drawing goes through a PBM file because calsg4 takes its input from disk; the fields
        // are then added by --set during the conversion.
        writePbm(drawingBitmap(300, 220, 9), path("src.pbm"));
        RunResult r = calsg4(std::string("convert --to ") + kind +
                             " --set doccls=SECRET --set srcdocid=D123 --set figid=F-7"
                             " --set 'notes=Rev B, approved' " +
                             quote(path("src.pbm")) + " " + quote(path(name)));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Returns standard output only. The status is not checked, so a failed run shows as text in
    // which the expected piece is not found.
    std::string jsonOf(const std::string &name) const {
        return calsg4("info --json " + quote(path(name))).out;
    }
};

// The shell's "command -v" exits with 0 only when it finds the name. The name goes into the
// command unquoted, so pass plain tool names.
bool haveTool(const char *name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// One unbroken piece of the JSON, so the order of the fields is checked as well. The four values
// match the --set options in writeSecretCals and must change with them; the three fields not set
// there read "NONE".
constexpr const char *kSecretFields =
    "\"fields\":{\"srcdocid\":\"D123\",\"dstdocid\":\"NONE\",\"txtfilid\":\"NONE\","
    "\"figid\":\"F-7\",\"srcgph\":\"NONE\",\"doccls\":\"SECRET\",\"notes\":\"Rev B, approved\"}";

TEST_F(DocumentsTest, FieldsSurviveCalsToCalsAndEveryRoundTripThroughTheOtherKinds) {
    for (const char *kind : {"cals", "cals-tiled"}) {
        SCOPED_TRACE(kind);
        // Written again for each kind. The last pass leaves the cals-tiled file, and that is the
        // one the --set step after the loop converts.
        writeSecretCals("s.cal", kind);
        EXPECT_NE(jsonOf("s.cal").find(kSecretFields), std::string::npos) << jsonOf("s.cal");
        // Together with the outer loop this covers all four pairs of source and target kind.
        for (const char *to : {"cals", "cals-tiled"}) {
            RunResult r = calsg4(std::string("convert --to ") + to + " " + quote(path("s.cal")) +
                                 " " + quote(path("s2.cal")));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(jsonOf("s2.cal").find(kSecretFields), std::string::npos) << jsonOf("s2.cal");
        }
        // No --to is given, so the output name decides the kind. The two runs share nothing but
        // what the first one leaves on disk, so the fields must survive there, for PNG and PBM as
        // well as TIFF.
        for (const char *mid : {"m.tif", "m.png", "m.pbm"}) {
            SCOPED_TRACE(mid);
            ASSERT_EQ(calsg4("convert " + quote(path("s.cal")) + " " + quote(path(mid))).status, 0);
            ASSERT_EQ(calsg4("convert " + quote(path(mid)) + " " + quote(path("b.cal"))).status, 0);
            EXPECT_NE(jsonOf("b.cal").find(kSecretFields), std::string::npos) << jsonOf("b.cal");
        }
    }
    // --set changes a field on the way, the rest stays.
    RunResult r = calsg4("convert --set 'doccls=TOP SECRET' " + quote(path("s.cal")) + " " +
                         quote(path("t.cal")));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = calsg4("info " + quote(path("t.cal"))).out;
    // The line breaks on both sides pin the whole line, so nothing may follow the value.
    EXPECT_NE(text.find("\n  doccls:       TOP SECRET\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  srcdocid:     D123\n"), std::string::npos) << text;
}

TEST_F(DocumentsTest, FieldsThatCannotBeCarriedAreRefusedAndWriteNothing) {
    writeSecretCals("s.cal");
    // Status 2 goes with a --set that cannot be understood: "secret" is not a field, and "doccls"
    // has no "=". Status 1 goes with a well-formed request whose values the output cannot hold.
    struct Case {
        std::string args, out, message;
        int status;
    };
    // 123 characters is one more than the limit of 122 in the message. The tab is put in by the
    // C++ string and reaches calsg4 inside the shell quotes as byte 0x09. The last row needs no
    // option: the classification already in s.cal is enough to refuse x.g4.
    const Case cases[] = {
        {"--set secret=1", "x.cal", "--set needs KEY=VALUE", 2},
        {"--set doccls", "x.cal", "--set needs KEY=VALUE", 2},
        {"--set notes=" + std::string(123, 'n'), "x.cal",
         "the notes field has 123 characters; its CALS header record holds at most 122", 1},
        {"--set 'figid=a\tb'", "x.cal", "the figid field holds the byte 0x09", 1},
        {"", "x.g4", "the g4-tiled kind has no place for the classification \"SECRET\"", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args + " " + c.out);
        RunResult r =
            calsg4("convert " + c.args + " " + quote(path("s.cal")) + " " + quote(path(c.out)));
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A refusal must come before the output is created, or an empty or partial file would be
        // left behind.
        EXPECT_FALSE(fs::exists(path(c.out)));
    }
    // Set back to the default, the classification no longer needs a place.
    RunResult r =
        calsg4("convert --set doccls=UNCLASS " + quote(path("s.cal")) + " " + quote(path("x.g4")));
    // Only the classification blocks the conversion. The other fields are lost with a warning and
    // status 0, and the warning names just those that were set, so dstdocid is not in the list.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("no place for the fields srcdocid, figid, notes"), std::string::npos)
        << r.err;
}

TEST_F(DocumentsTest, AHeaderWithoutAValidRorientIsReadUprightWithAWarning) {
    Image page = drawingBitmap(120, 80, 2);
    writePbm(page, path("a.pbm"));
    ASSERT_EQ(calsg4("convert " + quote(path("a.pbm")) + " " + quote(path("a.cal"))).status, 0);
    std::string bytes = slurp(path("a.cal"));
    // An angle that is not valid, two such angles, and a record 8 that is not a rorient at all
    // must all be treated alike.
    for (const char *record : {"rorient: 000,278", "rorient: 999,999", "moduleid: M1"}) {
        SCOPED_TRACE(record);
        std::string r8(record);
        // Padded to the full 128 bytes, so that replacing the record moves neither the later
        // records nor the image data.
        r8.resize(128, ' ');
        // Record 8 starts at byte 7 * 128 = 896. The replacement changes bytes itself, but each
        // pass overwrites the same record, so the edits do not pile up. The temporary stream
        // closes at the end of the statement, before calsg4 opens the file.
        std::ofstream(path("b.cal"), std::ios::binary) << bytes.replace(7 * 128, 128, r8);
        RunResult r = calsg4("convert " + quote(path("b.cal")) + " " + quote(path("b.pbm")));
        ASSERT_EQ(r.status, 0) << r.err;
        // The whole error text is compared, so any second warning fails the test too.
        EXPECT_EQ(r.err, "calsg4: " + path("b.cal") +
                             ": warning: no valid rorient: read as upright; give --perspective N "
                             "if it is not\n");
        // The image data was not touched, so reading it as upright must give back the very PBM it
        // was made from.
        EXPECT_TRUE(slurp(path("b.pbm")) == slurp(path("a.pbm")));
        EXPECT_NE(jsonOf("b.cal").find("\"view_perspective\":1,"), std::string::npos);
    }
    // A true "000,090" is perspective 4, without a word.
    std::string r8("rorient: 000,090");
    // The last pass left "moduleid: M1" in record 8; this valid record takes its place.
    r8.resize(128, ' ');
    std::ofstream(path("four.cal"), std::ios::binary) << bytes.replace(7 * 128, 128, r8);
    RunResult r = calsg4("info --json " + quote(path("four.cal")));
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\"view_perspective\":4,"), std::string::npos);
}

TEST_F(DocumentsTest, MultiPageTiffIsReadByPageSplitOrRefusedInWords) {
    std::vector<Image> pages;
    for (int i = 0; i < 3; ++i) {
        // The widths are 160, 176 and 192, so a page can be told by its size in the info output as
        // well as by its pixels.
        pages.push_back(drawingBitmap(160 + 16 * i, 100, static_cast<uint32_t>(i)));
        writePbm(pages.back(), path("p" + std::to_string(i + 1) + ".pbm"));
        // Each page exists as a PBM, the reference for the comparisons below, and as a TIFF, the
        // input tiffcp needs.
        ASSERT_EQ(calsg4("convert " + quote(path("p" + std::to_string(i + 1) + ".pbm")) + " " +
                         quote(path("p" + std::to_string(i + 1) + ".tif")))
                      .status,
                  0);
    }
    // Made by libtiff's own tool where it is there, else by calsg4.
    RunResult r = haveTool("tiffcp")
                      ? shell("tiffcp " + quote(path("p1.tif")) + " " + quote(path("p2.tif")) +
                              " " + quote(path("p3.tif")) + " " + quote(path("m.tif")))
                      : calsg4("convert " + quote(path("p1.pbm")) + " " + quote(path("p2.pbm")) +
                               " " + quote(path("p3.pbm")) + " " + quote(path("m.tif")));
    ASSERT_EQ(r.status, 0) << r.err;

    // Each of these kinds holds one image, so the command must refuse instead of quietly taking
    // the first page.
    for (const char *out : {"m.cal", "m.png", "m.g4"}) {
        r = calsg4("convert " + quote(path("m.tif")) + " " + quote(path(out)));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(path("m.tif") + ": 3 pages, and a "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("give --page N (1 to 3) for one of them, --out-dir DIR"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(path(out)));
    }
    // Pages are counted from 1, so --page 2 must give p2, and --page 4 is the first number out of
    // range.
    r = calsg4("convert --page 2 " + quote(path("m.tif")) + " " + quote(path("two.pbm")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(slurp(path("two.pbm")) == slurp(path("p2.pbm")));
    r = calsg4("convert --page 4 " + quote(path("m.tif")) + " " + quote(path("four.pbm")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("there is no page 4: the TIFF holds 3 pages"), std::string::npos) << r.err;

    fs::create_directories(path("out"));
    // A TIFF of several pages and a one-page file in the same run: the pages of m.tif get a number
    // added to the name, while p1.pbm becomes plain p1.cal.
    r = calsg4("convert --to cals --out-dir " + quote(path("out")) + " " + quote(path("m.tif")) +
               " " + quote(path("p1.pbm")));
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 1; i <= 3; ++i) {
        const std::string split = path("out/m-00" + std::to_string(i) + ".cal");
        // Converted back to PBM first, since the CALS file cannot be compared with the reference
        // byte for byte.
        ASSERT_EQ(calsg4("convert " + quote(split) + " " + quote(path("s.pbm"))).status, 0);
        EXPECT_TRUE(slurp(path("s.pbm")) == slurp(path("p" + std::to_string(i) + ".pbm")));
    }
    EXPECT_TRUE(fs::exists(path("out/p1.cal")));

    r = calsg4("info " + quote(path("m.tif")));
    ASSERT_EQ(r.status, 0) << r.err;
    // Page 3 has the width 160 + 16 * 2 = 192. The path, page number, kind and size must stand
    // together, so a size printed under another page does not pass.
    EXPECT_NE(
        r.out.find(path("m.tif") + " (page 3 of 3)\n  kind:         TIFF\n  size:         192 x "
                                   "100 pixels"),
        std::string::npos)
        << r.out;
    r = calsg4("info --json " + quote(path("m.tif")));
    EXPECT_NE(
        r.out.find("\"page\":2,\"pages\":3,\"format_id\":0,\"format\":\"TIFF\",\"width\":176"),
        std::string::npos)
        << r.out;
}

TEST_F(DocumentsTest, SeveralInputsMakeOneGroup4TiffPageForPage) {
    // Page 1: a SECRET CALS at 300 dpi; page 2: a fax page at 204 x 98 dpi;
    // page 3: a tiled G4 file, stored rotated.
    writePbm(drawingBitmap(300, 200, 1), path("a.pbm"));
    ASSERT_EQ(calsg4("convert --dpi 300 --set doccls=SECRET --set srcdocid=D1 " +
                     quote(path("a.pbm")) + " " + quote(path("a.cal")))
                  .status,
              0);
    Image fax = drawingBitmap(1728, 300, 2);
    // The two axes differ on purpose: a page that lost one of them, or swapped them, would show.
    fax.xDpi = 204;
    fax.yDpi = 98;
    writeTiff(fax, path("fax.tif"));
    writePbm(drawingBitmap(128, 64, 3), path("c.pbm"));
    ASSERT_EQ(calsg4("convert " + quote(path("c.pbm")) + " " + quote(path("c.g4"))).status, 0);
    // The last name is the output and the ones before it are the pages in order. The option
    // between them applies to all pages, so the three rows below expect the same orientation.
    RunResult r = calsg4("convert " + quote(path("a.cal")) + " " + quote(path("fax.tif")) + " " +
                         quote(path("c.g4")) + " --perspective 3 " + quote(path("all.tif")));
    ASSERT_EQ(r.status, 0) << r.err;

    struct Page {
        int width, height, xDpi, yDpi;
        const char *orientation;  // as tiffinfo names it
    };
    // Page 3 expects 200 dpi although no resolution was asked for when c.g4 was made.
    const Page expected[] = {{300, 200, 300, 300, "row 0 bottom, col 0 rhs"},
                             {1728, 300, 204, 98, "row 0 bottom, col 0 rhs"},
                             {128, 64, 200, 200, "row 0 bottom, col 0 rhs"}};
    // The outside tools are optional. Where one is not installed its block is skipped and the test
    // can still pass.
    if (haveTool("tiffinfo")) {
        r = shell("tiffinfo " + quote(path("all.tif")));
        ASSERT_EQ(r.status, 0) << r.err;
        // Each search starts where the page before was found, so the pages must appear in the
        // order of the inputs.
        size_t at = 0;
        for (const Page &p : expected) {
            at = r.out.find("Image Width: " + std::to_string(p.width) +
                                " Image Length: " + std::to_string(p.height),
                            at);
            ASSERT_NE(at, std::string::npos) << r.out;
            // Cuts out the text of one page, so that a match on a later page does not count. After
            // the last page find gives npos, and substr then simply takes the rest.
            const size_t next = r.out.find("TIFF Directory", at);
            const std::string page = r.out.substr(at, next - at);
            EXPECT_NE(page.find("Resolution: " + std::to_string(p.xDpi) + ", " +
                                std::to_string(p.yDpi) + " pixels/inch"),
                      std::string::npos)
                << page;
            EXPECT_NE(page.find("Compression Scheme: CCITT Group 4"), std::string::npos);
            EXPECT_NE(page.find(std::string("Orientation: ") + p.orientation), std::string::npos)
                << page;
        }
        EXPECT_NE(r.out.find("ImageDescription: srcdocid: D1\ndoccls: SECRET\n"), std::string::npos)
            << r.out;
    }
    if (haveTool("tiffsplit")) {
        // tiffsplit puts its parts in the current directory under the given prefix, so the command
        // first changes to the test's own.
        r = shell("cd " + quote(dir_.string()) + " && tiffsplit all.tif part-");
        ASSERT_EQ(r.status, 0) << r.err;
        const char *parts[] = {"part-aaa.tif", "part-aab.tif", "part-aac.tif"};
        const char *sources[] = {"a.cal", "fax.tif", "c.g4"};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(parts[i]);
            // Each page, read alone, holds its source's pixels, stored as
            // perspective 3.
            ASSERT_EQ(calsg4(std::string("convert --keep-orientation ") + quote(path(parts[i])) +
                             " " + quote(path("part.pbm")))
                          .status,
                      0);
            ASSERT_EQ(calsg4(std::string("convert ") + quote(path(sources[i])) + " " +
                             quote(path("source.pbm")))
                          .status,
                      0);
            EXPECT_TRUE(slurp(path("part.pbm")) == slurp(path("source.pbm")));
        }
        // The fields belong to the page itself, so they are still there once tiffsplit has taken
        // it out of the file.
        EXPECT_NE(jsonOf("part-aaa.tif").find("\"doccls\":\"SECRET\""), std::string::npos);
    }
    if (haveTool("identify")) {
        // Prints one line for each page. BottomRight is ImageMagick's name for what tiffinfo calls
        // "row 0 bottom, col 0 rhs".
        r = shell("identify -format '%w %h %x %y %[orientation]\\n' " + quote(path("all.tif")));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out,
                  "300 200 300 300 BottomRight\n1728 300 204 98 BottomRight\n"
                  "128 64 200 200 BottomRight\n");
    }
    // A kind of one image takes several inputs only through --out-dir.
    r = calsg4("convert " + quote(path("a.cal")) + " " + quote(path("c.g4")) + " " +
               quote(path("all.png")));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("to convert several, give --out-dir DIR and --to KIND"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(path("all.png")));
}

TEST_F(DocumentsTest, FaxResolutionStaysApartInTiffAndIsNamedWhereOneDensityIsKept) {
    Image fax = drawingBitmap(1728, 400, 5);
    fax.xDpi = 204;
    fax.yDpi = 98;
    writeTiff(fax, path("fax.tif"));
    RunResult r = calsg4("convert " + quote(path("fax.tif")) + " " + quote(path("copy.tif")));
    ASSERT_EQ(r.status, 0) << r.err;
    // TIFF stores the two resolutions separately, so nothing is lost and nothing may be said.
    EXPECT_EQ(r.err, "");
    Image copy = readTiff(path("copy.tif"), {});
    EXPECT_EQ(copy.xDpi, 204);
    EXPECT_EQ(copy.yDpi, 98);
    EXPECT_NE(calsg4("info " + quote(path("copy.tif"))).out.find("resolution:   204 x 98 dpi"),
              std::string::npos);
    // CALS has room for one density. The conversion still succeeds, but the warning must give both
    // old values and the 204 that is kept.
    r = calsg4("convert " + quote(path("fax.tif")) + " " + quote(path("fax.cal")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: the cals kind holds one density: 204 x 98 dpi is written as "
                         "204 dpi"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace calsg4::testing
