// The built calsg4 program, run as a user runs it, with the filter library
// the build made.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lib/orientation.h"
#include "tests/cli/run_program.h"
#include "tests/cli/test_images.h"

namespace calsg4::testing {
namespace {

// Runs the calsg4 program through a shell and checks what a user would see: exit status, the text
// on both output streams, and the files left behind. A test draws a bitmap in process, writes it
// as PBM into the fixture's folder, converts it, and reads the result back as raw bytes or through
// the library's own readers. Later commands use files made by earlier ones, so a setup step that
// fails usually stops the test through ASSERT. Status 0 covers success with warnings, 1 a file
// that failed, and 2 a wrong command line. Messages are often compared in full, so a change of
// wording in the program has to be made here too.
class Calsg4Test : public ProgramTest {};

// The kind goes to --to, while the extension only names the intermediate file. Both CALS kinds use
// .cal, so the name alone could not tell them apart.
struct RoundTrip {
    const char *kind;
    const char *extension;
    bool wholeBytes;  // the kind holds whole bytes per row
};
constexpr RoundTrip kKinds[] = {
    {"cals", ".cal", false}, {"cals-tiled", ".cal", false}, {"g4-tiled", ".g4", true},
    {"tiff", ".tif", false}, {"png", ".png", false},        {"pbm", ".pbm", false},
};

TEST_F(Calsg4Test, EveryKindRoundTripsPixelsAndDensity) {
    // The sizes mix widths below, at and off a byte boundary. 513 x 515 is just past 512 both
    // ways, and 1700 x 2200 is a full page.
    const int sizes[][2] = {{1, 1}, {7, 3}, {8, 1}, {513, 515}, {1024, 40}, {1700, 2200}};
    for (const RoundTrip &k : kKinds) {
        for (const auto &s : sizes) {
            // Leaves 8 x 1 and 1024 x 40 for g4-tiled. A width such as 1700 is 212.5 bytes, so it
            // would come back wider than the source and the byte comparison would fail.
            if (k.wholeBytes && s[0] % 8 != 0) {
                continue;  // see WholeByteKindWidensWithAWarning
            }
            SCOPED_TRACE(::testing::Message() << k.kind << " " << s[0] << "x" << s[1]);
            Image source = drawingBitmap(s[0], s[1], static_cast<uint32_t>(s[0] + s[1]));
            writePbm(source, path("src.pbm"));
            std::string mid = path(std::string("mid") + k.extension);
            RunResult r = calsg4("convert --to " + std::string(k.kind) + " --dpi 300 " +
                                 quote(path("src.pbm")) + " " + quote(mid));
            ASSERT_EQ(r.status, 0) << r.err;
            // 300 dpi is a density these kinds take without a substitute, so even a warning counts
            // as a failure here.
            EXPECT_EQ(r.err, "");
            r = calsg4("convert " + quote(mid) + " " + quote(path("back.pbm")));
            ASSERT_EQ(r.status, 0) << r.err;
            // Compares whole files, header included, so writePbm and the program must write PBM in
            // exactly the same form.
            EXPECT_EQ(slurp(path("back.pbm")), slurp(path("src.pbm")));
            // rfind with position 0 is a starts-with test, which takes in both cals and
            // cals-tiled. The info command reads only CALS and tiled G4, so TIFF and PNG have
            // their density read in process, and for PBM no density is checked.
            if (std::string(k.kind).rfind("cals", 0) == 0 || std::string(k.kind) == "g4-tiled") {
                r = calsg4("info --json " + quote(mid));
                EXPECT_NE(r.out.find("\"dpi\":300"), std::string::npos) << r.out;
            } else if (std::string(k.kind) != "pbm") {
                EXPECT_EQ(readAny(mid).xDpi, 300);
            }
        }
    }
}

TEST_F(Calsg4Test, WholeByteKindWidensWithAWarning) {
    // 13 pixels need two bytes, and a kind of whole bytes then holds 2 x 8 = 16 pixels per row.
    Image source = drawingBitmap(13, 6, 1);
    writePbm(source, path("src.pbm"));
    RunResult r =
        calsg4("convert --to g4-tiled " + quote(path("src.pbm")) + " " + quote(path("x.g4")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the width 13 is stored as 16"), std::string::npos) << r.err;
    ASSERT_EQ(calsg4("convert " + quote(path("x.g4")) + " " + quote(path("b.pbm"))).status, 0);
    Image back = readPbm(path("b.pbm"), {});
    ASSERT_EQ(back.width, 16);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Columns 13 to 15 are the added ones and must be unset. The test of x comes first, so
            // the source is not asked for a pixel beyond its width.
            EXPECT_EQ(back.pixel(x, y), x < 13 && source.pixel(x, y));
        }
    }
}

TEST_F(Calsg4Test, DensityTheKindCannotHoldIsWarnedOf) {
    writePbm(drawingBitmap(24, 10, 1), path("a.pbm"));
    // The density asked for on the command line, and the one the file is expected to carry. Where
    // they are equal, no warning may appear.
    struct Case {
        const char *kind;
        int asked, recorded;
    };
    // Covers a substitute below the request (250 becomes 240), one above it (1000 becomes 1200),
    // and a kind that records 250 as given.
    const Case cases[] = {{"cals", 250, 240}, {"cals-tiled", 1000, 1200}, {"g4-tiled", 250, 250}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        RunResult r =
            calsg4(std::string("convert --to ") + c.kind + " --dpi " + std::to_string(c.asked) +
                   " " + quote(path("a.pbm")) + " " + quote(path("a.x")));
        ASSERT_EQ(r.status, 0) << r.err;
        // The closing comma makes the number match whole: 240 is not found in 2400. The quote
        // before dpi keeps header_dpi from matching.
        EXPECT_NE(calsg4("info --json " + quote(path("a.x")))
                      .out.find("\"dpi\":" + std::to_string(c.recorded) + ","),
                  std::string::npos);
        // The comparison is exact, so a second warning would fail as well. The message names the
        // input file, not the output.
        EXPECT_EQ(r.err, c.asked == c.recorded
                             ? std::string()
                             : "calsg4: " + path("a.pbm") + ": warning: the " + c.kind +
                                   " kind records " + std::to_string(c.recorded) +
                                   " dpi in place of " + std::to_string(c.asked) + "\n");
    }
}

TEST_F(Calsg4Test, PerspectiveIsRecordedTurnedUprightOrKept) {
    // 40 and 24 differ, so a picture turned on its side changes shape. Both are multiples of 8, so
    // the tiled G4 kind at the end need not widen the picture, even when it is turned.
    Image stored = drawingBitmap(40, 24, 5);
    writePbm(stored, path("stored.pbm"));
    for (int p = 1; p <= 8; ++p) {
        SCOPED_TRACE(p);
        const std::string ps = std::to_string(p);
        // toUpright takes its image by move, so each round draws a new one. This relies on
        // drawingBitmap giving the same pixels for the same arguments.
        Image copy = drawingBitmap(40, 24, 5);
        copy.perspective = p;
        Image upright = toUpright(std::move(copy), kDefaultMaxPixels);
        for (const char *kind : {"cals", "cals-tiled"}) {
            SCOPED_TRACE(kind);
            // The option says how the stored pixels lie and does not move them. The conversion to
            // PBM below turns them upright, and --keep-orientation gets them back as they were.
            ASSERT_EQ(calsg4(std::string("convert --to ") + kind + " --perspective " + ps + " " +
                             quote(path("stored.pbm")) + " " + quote(path("x.cal")))
                          .status,
                      0);
            RunResult info = calsg4("info --json " + quote(path("x.cal")));
            EXPECT_NE(info.out.find("\"view_perspective\":" + ps), std::string::npos) << info.out;
            ASSERT_EQ(
                calsg4("convert " + quote(path("x.cal")) + " " + quote(path("up.pbm"))).status, 0);
            EXPECT_TRUE(samePixels(readPbm(path("up.pbm"), {}), upright));
            ASSERT_EQ(calsg4("convert --keep-orientation " + quote(path("x.cal")) + " " +
                             quote(path("kept.png")))
                          .status,
                      0);
            EXPECT_TRUE(samePixels(readPng(path("kept.png"), {}), stored));
            // TIFF keeps the stored pixels and says how they lie.
            ASSERT_EQ(calsg4("convert " + quote(path("x.cal")) + " " + quote(path("x.tif"))).status,
                      0);
            Image tiff = readTiff(path("x.tif"), {});
            EXPECT_EQ(tiff.perspective, p);
            EXPECT_TRUE(samePixels(tiff, stored));
        }
        // The tiled G4 kind records no orientation: it is written upright.
        ASSERT_EQ(calsg4("convert --to g4-tiled --perspective " + ps + " " +
                         quote(path("stored.pbm")) + " " + quote(path("x.g4")))
                      .status,
                  0);
        // The turning was done when x.g4 was written, so this conversion has none left to do and
        // must still give the upright picture.
        ASSERT_EQ(calsg4("convert " + quote(path("x.g4")) + " " + quote(path("g.pbm"))).status, 0);
        EXPECT_TRUE(samePixels(readPbm(path("g.pbm"), {}), upright));
    }
}

TEST_F(Calsg4Test, InfoReportsEveryFileAndNamesTheOnesItCannotRead) {
    writePbm(drawingBitmap(100, 10, 1), path("a.pbm"));
    ASSERT_EQ(
        calsg4("convert --dpi 300 " + quote(path("a.pbm")) + " " + quote(path("a.cal"))).status, 0);
    // 3000 bytes are more than the 2048 of a header, so this file is refused for its content,
    // while the five bytes of short.cal are refused for their length. The unnamed stream closes at
    // the end of the statement, so the data is on disk before the program runs.
    std::ofstream(path("t.cal")) << std::string(3000, 'x');
    std::ofstream(path("short.cal")) << "hello";
    RunResult r = calsg4("info " + quote(path("t.cal")) + " " + quote(path("a.cal")) + " " +
                         quote(path("a.pbm")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(path("t.cal") + ": not a CALS or tiled G4 file"), std::string::npos)
        << r.err;
    r = calsg4("info " + quote(path("short.cal")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(path("short.cal") + ": not a CALS or tiled G4 file (no complete header)"),
              std::string::npos)
        << r.err;
    fs::create_directories(path("folder.cal"));
    r = calsg4("info " + quote(path("folder.cal")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "calsg4: " + path("folder.cal") + ": cannot open: Is a directory\n");
    r = calsg4("info " + quote(path("t.cal")) + " " + quote(path("a.cal")) + " " +
               quote(path("a.pbm")));
    EXPECT_NE(r.err.find(path("a.pbm") + ": not a CALS or tiled G4 file (it is a PBM image)"),
              std::string::npos);
    // t.cal comes before a.cal on the command line, so finding this report shows that info goes on
    // after a file it cannot read.
    EXPECT_NE(r.out.find("CALS Raster (format 50)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("100 x 10 pixels"), std::string::npos);
    EXPECT_NE(r.out.find("300 dpi"), std::string::npos);
    EXPECT_NE(r.out.find("1 (upright: first row is the top row, left to right)"),
              std::string::npos);
    // 100 pixels need 13 bytes, but the size counts padded rows of 16 bytes: 10 x 16 = 160.
    EXPECT_NE(r.out.find("uncompressed: 160 bytes"), std::string::npos);

    r = calsg4("info --json " + quote(path("a.cal")) + " " + quote(path("t.cal")));
    EXPECT_EQ(r.status, 1);
    // One object per line, in the order of the arguments. A file that fails still gets its line on
    // standard output, with an error in place of the fields, so a script can match results to
    // files.
    EXPECT_EQ(r.out, "{\"file\":" + jsonQuote(path("a.cal")) +
                         ",\"format_id\":50,\"format\":\"CALS Raster\",\"width\":100,"
                         "\"height\":10,\"dpi\":300,\"header_dpi\":300,\"header_density\":\"0300\","
                         "\"view_perspective\":1,\"image_size\":160,"
                         "\"fields\":{\"srcdocid\":\"NONE\",\"dstdocid\":\"NONE\","
                         "\"txtfilid\":\"NONE\",\"figid\":\"NONE\",\"srcgph\":\"NONE\","
                         "\"doccls\":\"UNCLASS\",\"notes\":\"NONE\"}}\n"
                         "{\"file\":" +
                         jsonQuote(path("t.cal")) +
                         ",\"error\":\"not a CALS or tiled G4 file\"}\n");
}

TEST_F(Calsg4Test, DamagedInputsFailInWordsAndWriteNothing) {
    writePbm(drawingBitmap(1700, 2200, 3), path("page.pbm"));
    ASSERT_EQ(calsg4("convert " + quote(path("page.pbm")) + " " + quote(path("page.cal"))).status,
              0);
    const std::string full = slurp(path("page.cal"));
    // Cut the coded data in half.
    {
        // Keeps the whole 2048-byte header and half of what follows, so the fault lies in the
        // coded data alone. With 10048 bytes, 2048 + 4000 = 6048 would remain.
        std::ofstream(path("cut.cal"), std::ios::binary)
            << full.substr(0, 2048 + (full.size() - 2048) / 2);
    }
    // An output that already exists shows whether a failed conversion touches it: the text must
    // survive the failures below.
    std::ofstream(path("out.pbm")) << "keep me";
    RunResult r = calsg4("convert " + quote(path("cut.cal")) + " " + quote(path("out.pbm")));
    EXPECT_EQ(r.status, 1);
    // The row where the data ends depends on how the drawing was coded, so only the words around
    // that number are checked.
    EXPECT_NE(r.err.find(path("cut.cal") + ": truncated: the Group 4 data ends at row "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" of 2200"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(path("out.pbm")), "keep me");

    // page.cal is undamaged, so only the limit can refuse it: 1700 x 2200 is 3740000 pixels.
    r = calsg4("convert --max-pixels 1000000 " + quote(path("page.cal")) + " " +
               quote(path("out.pbm")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("image too large: 1700 x 2200 is over the pixel limit of 1000000"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(slurp(path("out.pbm")), "keep me");

    // A header whose size no bitmap of these kinds can take: the filter
    // refuses it, and the host says why.
    std::string header = full.substr(0, 2048);
    size_t at = header.find("rpelcnt: 001700,002200");
    ASSERT_NE(at, std::string::npos);
    // The new text has the same 22 characters as the old, so the header stays 2048 bytes long and
    // the coded data still starts where it did. The assertion above matters because replace throws
    // when given npos.
    header.replace(at, 22, "rpelcnt: 999999,999999");
    std::ofstream(path("huge.cal"), std::ios::binary) << header << full.substr(2048);
    r = calsg4("convert " + quote(path("huge.cal")) + " " + quote(path("out.pbm")));
    EXPECT_EQ(r.status, 1);
    // No --max-pixels is given, so the default limit of 2 to the power 32 applies. 999999 x 999999
    // is nearly 10 to the power 12, a product that would not fit in 32 bits.
    EXPECT_EQ(r.err, "calsg4: " + path("huge.cal") +
                         ": image too large: 999999 x 999999 is over the pixel limit of "
                         "4294967296 pixels\n");

    r = calsg4("convert " + quote(path("page.pbm")) + " " + quote(path("out.jpg")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cals, cals-tiled, g4-tiled, pbm, png, tiff"), std::string::npos);

    // Nothing but the files named here is left in the folder.
    for (const auto &e : fs::directory_iterator(dir_)) {
        // No file made by this test has a name starting with a dot, so such an entry could only be
        // something the program left behind.
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
}

TEST_F(Calsg4Test, FailedSaveLeavesTheOldOutputAndNoTemporary) {
    // Written by the test itself, outside the limited shell. At one bit per pixel the picture is
    // 150 x 1200 = 180000 bytes, and noise gives the coders little to shorten.
    writePbm(noiseBitmap(1200, 1200, 9, 50), path("noise.pbm"));
    std::ofstream(path("out.cal")) << "keep me";
    // Files may grow to 8 KiB only: every writer runs out of room part way,
    // and SIGXFSZ (not ignored here) must not end the program: the write
    // fails as on a full disk, and the message names the output.
    for (const char *kind : {"cals", "cals-tiled", "g4-tiled", "tiff", "png", "pbm"}) {
        SCOPED_TRACE(kind);
        RunResult r = shell("ulimit -f 8; " + quote(programPath()) + " convert --to " + kind + " " +
                            quote(path("noise.pbm")) + " " + quote(path("out.cal")));
        EXPECT_EQ(r.status, 1) << r.err;
        // A failed write is the output's, in the system's words.
        EXPECT_EQ(r.err.rfind("calsg4: " + path("out.cal") + ": cannot write", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(std::strerror(EFBIG)), std::string::npos) << r.err;
        // The input was read without trouble, so naming it would send the user to the wrong file.
        EXPECT_EQ(r.err.find(path("noise.pbm")), std::string::npos) << r.err;
        EXPECT_EQ(slurp(path("out.cal")), "keep me");
        size_t entries = static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
        // The two entries are noise.pbm and out.cal. A temporary file left in the folder would
        // make a third.
        EXPECT_EQ(entries, 2u);
    }
}

TEST_F(Calsg4Test, InterruptedSaveLeavesNoTemporary) {
    // Noise codes slowly enough to be caught while the temporary file is
    // being written.
    writePbm(noiseBitmap(6000, 6000, 3, 50), path("noise.pbm"));
    // The program runs in the background while the loop looks for a name containing calsg4- in the
    // folder; ls needs -a to show names that start with a dot. kill -0 sends no signal and only
    // asks whether the process is there, so the loop also ends when the program does. The last
    // line printed is whether the file was seen, then the status from wait.
    RunResult r = shell(quote(programPath()) + " convert " + quote(path("noise.pbm")) + " " +
                        quote(path("out.cal")) +
                        " & pid=$!; seen=0; "
                        "while kill -0 $pid 2>/dev/null; do "
                        "  if ls -a " +
                        quote(dir_.string()) +
                        " | grep -q calsg4-; then "
                        "    seen=1; kill -TERM $pid; break; fi; sleep 0.002; done; "
                        "wait $pid; echo \"$seen $?\"");
    // Seen, but finished (renamed) before the signal came: nothing to check.
    if (r.out.rfind("1 ", 0) != 0 || r.out == "1 0\n") {
        GTEST_SKIP() << "the conversion ended before it could be interrupted: " << r.out;
    }
    // A shell reports death by signal as 128 plus its number, and SIGTERM is 15.
    EXPECT_EQ(r.out, "1 143\n");  // ended by SIGTERM
    EXPECT_FALSE(fs::exists(path("out.cal")));
    for (const auto &e : fs::directory_iterator(dir_)) {
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
}

TEST_F(Calsg4Test, HeaderWithoutCodedDataReadsBlankWithAWarning) {
    writePbm(drawingBitmap(300, 200, 4), path("a.pbm"));
    ASSERT_EQ(calsg4("convert " + quote(path("a.pbm")) + " " + quote(path("a.cal"))).status, 0);
    // Exactly the header, with no byte after it. The size of the blank page can then only come
    // from the header.
    std::ofstream(path("empty.cal"), std::ios::binary) << slurp(path("a.cal")).substr(0, 2048);
    RunResult r = calsg4("convert " + quote(path("empty.cal")) + " " + quote(path("e.pbm")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "calsg4: " + path("empty.cal") +
                         ": warning: the file holds no coded data and was read as a blank "
                         "(white) page\n");
    // A newly allocated bitmap has no pixel set, which serves as the white page. Its 60000 pixels
    // are well under the cap of 1048576 passed here.
    EXPECT_TRUE(samePixels(readPbm(path("e.pbm"), {}), allocateBitmap(300, 200, 1 << 20)));
}

TEST_F(Calsg4Test, BatchConvertsTheGoodFilesAndNamesTheBadOne) {
    fs::create_directories(path("in"));
    fs::create_directories(path("out"));
    for (int i = 0; i < 6; ++i) {
        // Widths 64 to 69, so one batch holds both whole-byte and odd widths, and a result stored
        // under another file's name would not match its source.
        writePbm(drawingBitmap(64 + i, 50, static_cast<uint32_t>(i)),
                 path("in/p" + std::to_string(i) + ".pbm"));
    }
    std::ofstream(path("in/bad.cal")) << std::string(3000, 'x');
    std::string files;
    for (int i = 0; i < 3; ++i) {
        files += " " + quote(path("in/p" + std::to_string(i) + ".pbm"));
    }
    // The bad file goes in the middle, so there are good files to convert both before and after
    // the failure.
    files += " " + quote(path("in/bad.cal"));
    for (int i = 3; i < 6; ++i) {
        files += " " + quote(path("in/p" + std::to_string(i) + ".pbm"));
    }
    RunResult r = calsg4("convert --to cals-tiled --out-dir " + quote(path("out")) + files);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "calsg4: " + path("in/bad.cal") + ": not a CALS or tiled G4 file\n");
    for (int i = 0; i < 6; ++i) {
        // The output takes the input's name with the extension of the kind: in/p0.pbm becomes
        // out/p0.cal.
        std::string out = path("out/p" + std::to_string(i) + ".cal");
        ASSERT_TRUE(fs::exists(out)) << out;
        ASSERT_EQ(calsg4("convert " + quote(out) + " " + quote(path("b.pbm"))).status, 0);
        EXPECT_EQ(slurp(path("b.pbm")), slurp(path("in/p" + std::to_string(i) + ".pbm")));
    }
    EXPECT_FALSE(fs::exists(path("out/bad.cal")));
    EXPECT_EQ(std::distance(fs::directory_iterator(path("out")), {}), 6);

    // An input may lie in the output folder itself, and one batch may mix kinds of input. Here
    // p0.cal is read from the folder that receives the results.
    r = calsg4("convert --to pbm --out-dir " + quote(path("out")) + " " +
               quote(path("out/p0.cal")) + " " + quote(path("in/p1.pbm")));
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Calsg4Test, UsageHelpVersionAndAMissingFilter) {
    RunResult r = calsg4("--help");
    EXPECT_EQ(r.status, 0);
    for (const char *option :
         {"--json", "--to", "--dpi", "--perspective", "--keep-orientation", "--threshold",
          "--max-pixels", "--out-dir", "--jobs", "--help", "--version", "CALSG4_FILTER"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    r = calsg4("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("calsg4 ", 0), 0u);
    // Perspectives run from 1 to 8, so 9 is a usage error, with status 2 rather than the 1 of a
    // file that failed.
    EXPECT_EQ(calsg4("convert --perspective 9 a.pbm b.cal").status, 2);
    EXPECT_EQ(calsg4("frobnicate").status, 2);
    EXPECT_EQ(calsg4("convert only-one.pbm").status, 2);

    writePbm(drawingBitmap(10, 10, 1), path("a.pbm"));
    // An assignment in front of a command sets the variable for that one run, here to a library
    // that does not exist.
    r = runShell("CALSG4_FILTER=" + quote(path("nothing.so")) + " " + quote(programPath()) +
                     " convert " + quote(path("a.pbm")) + " " + quote(path("a.cal")),
                 dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot load the filter library " + path("nothing.so")), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(path("a.cal")));
    // PBM, PNG and TIFF alone need no filter.
    r = runShell("CALSG4_FILTER=" + quote(path("nothing.so")) + " " + quote(programPath()) +
                     " convert " + quote(path("a.pbm")) + " " + quote(path("a.tif")),
                 dir_);
    EXPECT_EQ(r.status, 0) << r.err;
}

// Without CALSG4_FILTER (unset, or set to nothing) the program takes the
// filter from its own folder, here under the library's versioned name.
TEST_F(Calsg4Test, FilterIsFoundNextToTheProgram) {
    fs::create_directories(path("bin"));
    fs::copy_file(programPath(), path("bin/calsg4"));
    fs::permissions(path("bin/calsg4"), fs::perms::owner_all);
    fs::copy_file(filterPath(), path(std::string("bin/") + CALSG4_FILTER_SONAME_FILE));
    writePbm(drawingBitmap(20, 10, 1), path("a.pbm"));
    for (const char *env : {"env -u CALSG4_FILTER", "CALSG4_FILTER="}) {
        SCOPED_TRACE(env);
        // Without this, the file from the first round would satisfy the check in the second.
        // Removing a file that is not there is no error, so the first round passes too.
        fs::remove(path("a.cal"));
        // The output has to be CALS: a conversion between PBM and TIFF would succeed without
        // loading the filter and prove nothing.
        RunResult r = shell(std::string(env) + " " + quote(path("bin/calsg4")) + " convert " +
                            quote(path("a.pbm")) + " " + quote(path("a.cal")));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(path("a.cal")));
    }
}

}  // namespace
}  // namespace calsg4::testing
