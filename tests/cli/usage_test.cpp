// What a new user of calsg4 tries first: pipes, odd file names, mistaken
// options, folders of drawings, and how much the program says.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tests/cli/run_program.h"
#include "tests/cli/test_images.h"

namespace calsg4::testing {
namespace {

// Runs the built program as a shell user would, then checks its exit status, its messages and the
// files it leaves. Each test starts from a.pbm, a 120 x 40 drawing, and a.cal, which the program
// itself makes from it. The cases of a table run in order in the test's one folder, so a file
// written by one case is still there for the next. The statuses expected are 0 for success, 1 when
// a file fails and 2 when the command line is refused. Expected pixels come from the library's own
// readers and renderer, not from stored pictures.
class UsageTest : public ProgramTest {
  protected:
    void SetUp() override {
        // Must come first: it makes the empty folder that path() points into and sets
        // CALSG4_FILTER for the programs started later.
        ProgramTest::SetUp();
        writePbm(drawingBitmap(120, 40, 7), path("a.pbm"));
        // A fatal failure here makes GoogleTest skip the test body, so no test goes on without
        // a.cal.
        ASSERT_EQ(calsg4("convert " + quote(path("a.pbm")) + " " + quote(path("a.cal"))).status, 0);
    }
    // For command lines that need a pipe, a redirection or a cd, which go through shell();
    // calsg4() quotes the program by itself.
    std::string program() const { return quote(programPath()); }
};

TEST_F(UsageTest, DashIsStdinAndStdoutAndPipesAreRead) {
    struct Case {
        std::string command;  // run in the test's folder; `P` is the program
        std::string output;   // the file that must hold a.pbm's pixels
    };
    const Case cases[] = {
        {"cat a.cal | P convert - in.png", "in.png"},
        {"P convert --to pbm a.cal - > out.pbm", "out.pbm"},
        {"cat a.cal | P convert --to tiff - - > both.tif", "both.tif"},
        {"cat a.cal | P convert /dev/stdin dev.pbm", "dev.pbm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        std::string command = c.command;
        // Replaces only the first capital P, so a command must hold no other one before the
        // program's place.
        command.replace(command.find('P'), 1, program());
        // The cd lets the commands use bare names such as a.cal. runShell wraps the line in
        // parentheses, so a redirection inside it, such as > out.pbm, takes the image before the
        // outer capture of stdout sees it.
        RunResult r = shell("cd " + quote(dir_.string()) + " && " + command);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(samePixels(readAny(path(c.output)), readPbm(path("a.pbm"), {})));
    }
    // Checked once after all the cases: a dash taken as a file name would have left a file called
    // "-" here.
    EXPECT_FALSE(fs::exists(path("-")));

    RunResult r =
        shell("cd " + quote(dir_.string()) + " && cat a.cal | " + program() + " info --json -");
    EXPECT_EQ(r.status, 0) << r.err;
    // Compares raw text, so the order of the keys and the lack of spaces count too, and standard
    // input must be reported under the name "-".
    EXPECT_NE(r.out.find("{\"file\":\"-\",\"format_id\":50,"), std::string::npos) << r.out;

    // Standard output has no extension to name the kind.
    r = shell("cd " + quote(dir_.string()) + " && " + program() + " convert a.cal - > out.x");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("writing to standard output (-) needs --to KIND"), std::string::npos)
        << r.err;
    // The shell creates out.x before the program starts, so the file exists in any case; what
    // matters is that nothing was written to it.
    EXPECT_EQ(slurp(path("out.x")), "");
}

TEST_F(UsageTest, EveryJsonLineIsValidWhateverTheFileName) {
    // A Latin-1 name (0xE9 alone is not UTF-8), a UTF-8 one, and one with
    // characters JSON escapes.
    const std::string names[] = {"caf\xE9.cal", "caf\xC3\xA9.cal", "q\"uo\\te\tnew\nline.cal"};
    std::string args;
    for (const std::string &n : names) {
        fs::copy_file(path("a.cal"), path(n));
        args += " " + quote(path(n));
    }
    // This file is never created. It must still get a JSON line of its own, in its place after the
    // three good ones, while the exit status becomes 1.
    args += " " + quote(path("missing-\xFF.cal"));
    RunResult r = calsg4("info --json" + args);
    EXPECT_EQ(r.status, 1);
    std::istringstream lines(r.out);
    std::vector<nlohmann::json> parsed;
    // Reads one JSON value per line. The third name holds a newline, which has to arrive escaped:
    // a raw one would split its line in two, and neither half would parse.
    for (std::string line; std::getline(lines, line);) {
        ASSERT_NO_THROW(parsed.push_back(nlohmann::json::parse(line))) << line;
    }
    ASSERT_EQ(parsed.size(), 4u);
    // Bytes that are not UTF-8 become U+FFFD; the rest is kept.
    EXPECT_EQ(parsed[0]["file"], path("caf\xEF\xBF\xBD.cal"));
    EXPECT_EQ(parsed[1]["file"], path(names[1]));
    EXPECT_EQ(parsed[2]["file"], path(names[2]));
    EXPECT_EQ(parsed[2]["width"], 120);
    EXPECT_EQ(parsed[3]["file"], path("missing-\xEF\xBF\xBD.cal"));
    EXPECT_TRUE(parsed[3].contains("error"));
}

TEST_F(UsageTest, OptionsThatDoNotApplyAreRefusedOrWarnedOfNamingTheRightFile) {
    // A folder with an image's extension, so that the name alone does not show that it cannot be
    // written as a file.
    fs::create_directories(path("folder.png"));
    const std::string a = quote(path("a.cal")), pbm = quote(path("a.pbm"));
    struct Case {
        std::string args;
        int status;
        std::string err;  // all of stderr, or with a trailing '*' its start
    };
    const Case cases[] = {
        {"convert " + a + " " + pbm + " " + a + " " + quote(path("set.png")), 2,
         "calsg4: convert takes one IN and one OUT, not 4 files; to convert several, give "
         "--out-dir DIR and --to KIND\n*"},
        {"convert " + a + " " + quote(path("folder.png")), 1,
         "calsg4: " + path("folder.png") + ": the output is a folder\n"},
        {"convert --jobs 2 " + a + " " + quote(path("x.png")), 2,
         "calsg4: --jobs applies to --out-dir only\n*"},
        {"convert --recursive " + a + " " + quote(path("x.png")), 2,
         "calsg4: --recursive applies to --out-dir only\n*"},
        {"convert --threshold 100 " + a + " " + quote(path("x.png")), 0,
         "calsg4: " + path("a.cal") +
             ": warning: the threshold applies to grey or colour PNG only; this file is "
             "bitonal already\n"},
        {"convert --keep-orientation " + a + " " + quote(path("x.tif")), 0,
         "calsg4: " + path("x.tif") +
             ": warning: --keep-orientation applies to PBM and PNG output only; tiff output "
             "records the orientation and keeps the rows\n"},
        {"convert --keep-orientation --to g4-tiled --out-dir " + quote(dir_.string()) + " " + pbm,
         0,
         "calsg4: " + dir_.string() +
             ": warning: --keep-orientation applies to PBM and PNG output only; g4-tiled "
             "output is always upright\n"},
        // -q keeps errors only; -v adds a line per file; both go before or
        // after the command.
        {"-q convert --threshold 100 --keep-orientation " + a + " " + quote(path("x.tif")), 0, ""},
        {"convert " + a + " " + quote(path("x.tif")) + " --quiet", 0, ""},
        {"-q convert " + a + " " + quote(path("folder.png")), 1,
         "calsg4: " + path("folder.png") + ": the output is a folder\n"},
        {"convert -v " + a + " " + quote(path("x.tif")), 0,
         "calsg4: " + path("a.cal") + " -> " + path("x.tif") + " (tiff, 120 x 40)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = calsg4(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // The empty check guards back(), which must not be called on an empty string. In the
        // prefix case substr cuts stderr to the same length without the '*'; a shorter stderr is
        // kept whole and so compares unequal.
        if (!c.err.empty() && c.err.back() == '*') {
            EXPECT_EQ(r.err.substr(0, c.err.size() - 1), c.err.substr(0, c.err.size() - 1));
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

TEST_F(UsageTest, RecursiveMirrorsTheTreeIntoANewFolder) {
    const char *inputs[] = {"in/top.pbm", "in/sub/b.pbm", "in/sub/deeper/c.tif"};
    // Makes the parents first, because neither writePbm's stream nor the program is relied on to
    // create folders for these inputs.
    for (const char *f : inputs) {
        fs::create_directories(fs::path(path(f)).parent_path());
    }
    writePbm(drawingBitmap(64, 30, 1), path(inputs[0]));
    writePbm(drawingBitmap(65, 31, 2), path(inputs[1]));
    ASSERT_EQ(calsg4("convert " + quote(path("a.pbm")) + " " + quote(path(inputs[2]))).status, 0);
    std::ofstream(path("in/sub/notes.txt")) << "not an image";
    fs::create_directories(path("in/empty"));

    const std::string out = path("made/out");  // neither folder exists yet
    RunResult r = calsg4("convert --recursive --to cals --out-dir " + quote(out) + " " +
                         quote(path("in")) + " " + quote(path("a.pbm")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Paired by index with sources below. The name of the input folder itself is not repeated:
    // in/sub/b.pbm becomes made/out/sub/b.cal, and a.pbm, given directly, lands at the top.
    const char *outputs[] = {"made/out/top.cal", "made/out/sub/b.cal", "made/out/sub/deeper/c.cal",
                             "made/out/a.cal"};
    const char *sources[] = {"in/top.pbm", "in/sub/b.pbm", "in/sub/deeper/c.tif", "a.pbm"};
    for (size_t i = 0; i < std::size(outputs); ++i) {
        SCOPED_TRACE(outputs[i]);
        ASSERT_EQ(
            calsg4("convert " + quote(path(outputs[i])) + " " + quote(path("back.pbm"))).status, 0);
        EXPECT_TRUE(samePixels(readPbm(path("back.pbm"), {}), readAny(path(sources[i]))));
    }
    // Counts regular files only, so the result does not depend on whether in/empty gets a folder
    // in the output.
    size_t made = 0;
    for (const auto &e : fs::recursive_directory_iterator(out)) {
        made += e.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(made, 4u);  // notes.txt is not an image calsg4 reads

    // Two inputs with one output name: the later is refused, the earlier
    // converted; the out folder inside the input tree is not walked.
    writePbm(drawingBitmap(20, 20, 3), path("in/sub/b.png"));
    // Puts b.png beside b.pbm, so with --to pbm both map to in/out/sub/b.pbm. The message expected
    // below names b.png as the refused one, which relies on b.pbm being taken first.
    ASSERT_EQ(
        calsg4("convert " + quote(path("in/sub/b.pbm")) + " " + quote(path("in/sub/b.png"))).status,
        0);
    r = calsg4("convert -r --to pbm --out-dir " + quote(path("in/out")) + " " + quote(path("in")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "calsg4: " + path("in/sub/b.png") + ": its output " +
                         path("in/out/sub/b.pbm") + " is already the output of " +
                         path("in/sub/b.pbm") + "\n");
    // Runs again now that in/out holds the first run's PBM files, which are themselves readable
    // input.
    r = calsg4("convert -r --to pbm --out-dir " + quote(path("in/out")) + " " + quote(path("in")));
    EXPECT_EQ(r.status, 1);
    // The first and the last match are at the same place only if the text occurs no more than
    // once.
    EXPECT_EQ(r.err.find("in/out/"), r.err.rfind("in/out/")) << r.err;  // the same one refusal

    // Without --recursive a folder is named as one, and the out folder must exist.
    r = calsg4("convert --to pbm --out-dir " + quote(path("made")) + " " + quote(path("in")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "calsg4: " + path("in") +
                         ": a folder (give --recursive to convert the files in it)\n");
    r = calsg4("convert --to pbm --out-dir " + quote(path("nowhere")) + " " + quote(path("a.pbm")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(path("nowhere") + ": not a folder"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace calsg4::testing

namespace calsg4::testing {
namespace {

// A missing file gives an empty vector, which decodeGreyPng then rejects by throwing.
std::vector<uint8_t> bytesOf(const std::string &file) {
    std::string s = slurp(file);
    return {s.begin(), s.end()};
}

TEST_F(UsageTest, PreviewsAreUprightGreyPngReducedToFitOrByAFactor) {
    // A 400 x 300 drawing stored turned (perspective 6: rows are columns),
    // so that upright it is 300 wide and 400 high.
    Image stored = drawingBitmap(400, 300, 9);
    writePbm(stored, path("stored.pbm"));
    ASSERT_EQ(calsg4("convert --dpi 400 --perspective 6 " + quote(path("stored.pbm")) + " " +
                     quote(path("d.cal")))
                  .status,
              0);
    // The same size and seed give the same pixels as stored. The perspective is set by hand to
    // match the option given to the program, so upright() yields the picture the previews must
    // show.
    Image copy = drawingBitmap(400, 300, 9);
    copy.perspective = 6;
    const Image up = upright(std::move(copy));
    ASSERT_EQ(up.width, 300);

    struct Case {
        std::string options;
        int32_t w, h;
        int bitDepth;
        int dpi;  // the pHYs chunk's, 0 for none checked
    };
    // The smaller of the two ratios decides a fit, and the resolution shrinks with it. For 100x100
    // the ratios are 100/300 and 100/400, so 0.25 gives 75 x 100 at 400 * 0.25 = 100 dpi. For 1x1
    // the factor is 1/400, and the width of 0.75 rounds to 1.
    const Case cases[] = {
        {"--fit 100x100", 75, 100, 8, 100},    // the height fills the box
        {"--fit 150x1000", 150, 200, 8, 200},  // the width does
        {"--scale 0.125", 38, 50, 8, 50},      // 37.5 rounds up
        {"--scale 0.5", 150, 200, 8, 200},
        {"--scale 1", 300, 400, 1, 400},        // the 1-bit PNG
        {"--fit 1000x1000", 300, 400, 1, 400},  // fits already: not enlarged
        {"--fit 1x1", 1, 1, 8, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        // Without this, a run that wrote nothing would be judged by the previous case's picture.
        fs::remove(path("p.png"));
        RunResult r = calsg4("convert " + c.options + " " + quote(path("d.cal")) + " " +
                             quote(path("p.png")));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        DecodedGreyPng d = decodeGreyPng(bytesOf(path("p.png")));
        EXPECT_EQ(d.bitDepth, c.bitDepth);
        ASSERT_EQ(d.image.width, c.w);
        ASSERT_EQ(d.image.height, c.h);
        GreyImage expected = renderGrey(up, {0, 0, up.width, up.height}, c.w, c.h);
        EXPECT_EQ(d.image.pixels, expected.pixels);
        // PNG stores pixels per metre and an inch is 0.0254 m: 100 dpi gives 3937, and 50 dpi
        // gives 1968.5, rounded to 1969.
        const uint32_t ppm = static_cast<uint32_t>(std::lround(c.dpi / 0.0254));
        // The chunk's name is followed by the horizontal value, high byte first: 3937 is 00 00 0F
        // 61. Adding one char at a time keeps the zero bytes, which a C string would end at.
        const std::string phys =
            std::string("pHYs") + char(ppm >> 24) + char(ppm >> 16) + char(ppm >> 8) + char(ppm);
        EXPECT_NE(slurp(path("p.png")).find(phys), std::string::npos);
    }

    // Through a pipe, and for a folder of drawings.
    RunResult r = shell("cd " + quote(dir_.string()) + " && cat d.cal | " + program() +
                        " convert --to png --fit 30x30 - - > piped.png");
    ASSERT_EQ(r.status, 0) << r.err;
    // Also shows that the drawing was turned: upright, the 400 side fills the box, while unturned
    // the height would be only about 22.
    EXPECT_EQ(decodeGreyPng(bytesOf(path("piped.png"))).image.height, 30);
    // Made beforehand because a run without --recursive refuses an --out-dir that does not exist.
    fs::create_directories(path("thumbs"));
    r = calsg4("convert --to png --scale 0.25 --out-dir " + quote(path("thumbs")) + " " +
               quote(path("d.cal")) + " " + quote(path("a.cal")));
    ASSERT_EQ(r.status, 0) << r.err;
    // 300 * 0.25 is 75; the unturned width of 400 would give 100. Below, 120 * 0.25 is 30.
    EXPECT_EQ(decodeGreyPng(bytesOf(path("thumbs/d.png"))).image.width, 75);
    EXPECT_EQ(decodeGreyPng(bytesOf(path("thumbs/a.png"))).image.width, 30);

    const std::string a = quote(path("d.cal"));
    // Each of these must be refused as a usage error: previews to TIFF or CALS, both options at
    // once, a box with one number or a zero side, and scales above 1 or of 0.
    for (const std::string &args :
         {"--fit 100x100 " + a + " " + quote(path("p.tif")), "--scale 0.5 --to cals " + a + " x",
          "--fit 100x100 --scale 0.5 " + a + " " + quote(path("p.png")),
          "--fit 100 " + a + " " + quote(path("p.png")),
          "--fit 0x100 " + a + " " + quote(path("p.png")),
          "--scale 2 " + a + " " + quote(path("p.png")),
          "--scale 0 " + a + " " + quote(path("p.png"))}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(calsg4("convert " + args).status, 2);
    }
}

}  // namespace
}  // namespace calsg4::testing
