// PDF and the Group 4 pass-through, checked with tools no one here wrote:
// qpdf --check, pdfimages (poppler), the renderers pdftoppm (poppler),
// mutool draw (MuPDF) and Ghostscript, tiff2pdf and img2pdf as writers of
// the PDFs calsg4 reads, and libtiff for the strips. A test whose tool is
// missing is skipped; CI installs them all.
#include <tiffio.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "lib/orientation.h"
#include "tests/cli/run_program.h"
#include "tests/cli/test_images.h"

namespace calsg4::testing {
namespace {

bool haveTool(const char *name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

#define REQUIRE_TOOL(name)                               \
    do {                                                 \
        if (!haveTool(name)) {                           \
            GTEST_SKIP() << name << " is not installed"; \
        }                                                \
    } while (0)

// A binary PGM (what pdftoppm -gray writes) as a bitmap: grey below 128 is
// black.
Image readPgm(const std::string &file) {
    std::string s = slurp(file);
    size_t at = 0;
    auto token = [&]() {
        while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) {
            ++at;
        }
        size_t start = at;
        while (at < s.size() && !std::isspace(static_cast<unsigned char>(s[at]))) {
            ++at;
        }
        return s.substr(start, at - start);
    };
    if (token() != "P5") {
        throw Error(file + " is not a binary PGM");
    }
    int w = std::stoi(token()), h = std::stoi(token());
    token();  // maxval
    ++at;
    Image b = allocateBitmap(w, h, kDefaultMaxPixels);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (static_cast<unsigned char>(s.at(at + static_cast<size_t>(y) * w + x)) < 128) {
                b.setPixel(x, y);
            }
        }
    }
    return b;
}

// Pixels that differ (-1 when the sizes do).
int64_t differing(const Image &a, const Image &b) {
    if (a.width != b.width || a.height != b.height) {
        return -1;
    }
    int64_t n = 0;
    for (int32_t y = 0; y < a.height; ++y) {
        for (int32_t x = 0; x < a.width; ++x) {
            n += a.pixel(x, y) != b.pixel(x, y);
        }
    }
    return n;
}

// The bytes of an untiled CALS file's stream.
std::string calsStream(const std::string &cal) {
    return slurp(cal).substr(2048);
}

// The one strip of a TIFF as libtiff reads it raw, and its Orientation.
std::string rawStrip(const std::string &tif, uint16_t *orientation = nullptr) {
    TIFF *t = TIFFOpen(tif.c_str(), "r");
    if (t == nullptr) {
        return "";
    }
    std::string out;
    if (TIFFNumberOfStrips(t) == 1) {
        uint64_t *counts = nullptr;
        TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
        out.resize(static_cast<size_t>(counts[0]));
        out.resize(static_cast<size_t>(TIFFReadRawStrip(t, 0, out.data(), tmsize_t(out.size()))));
    }
    if (orientation != nullptr) {
        TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, orientation);
    }
    TIFFClose(t);
    return out;
}

class PdfTest : public ProgramTest {
  protected:
    // calsg4 with arguments; fails the test unless it succeeds.
    void run(const std::string &args) {
        RunResult r = calsg4(args);
        ASSERT_EQ(r.status, 0) << args << "\n" << r.err;
    }
    void expectQpdfCheckPasses(const std::string &pdf) {
        if (!haveTool("qpdf")) {
            return;
        }
        RunResult r = shell("qpdf --check " + quote(pdf));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("No syntax or stream encoding errors"), std::string::npos) << r.out;
    }
    // pdfimages -list: the type and encoding columns, one line per image.
    std::vector<std::string> imageList(const std::string &pdf) {
        RunResult r = shell("pdfimages -list " + quote(pdf));
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        std::string line;
        std::regex row(
            R"(^\s*(\d+)\s+\d+\s+(\w+)\s+(\d+)\s+(\d+)\s+\w+\s+\d+\s+(\d+)\s+(\w+)\s+.*)");
        std::smatch m;
        while (std::getline(in, line)) {
            if (std::regex_match(line, m, row)) {
                lines.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str() + "x" +
                                m[4].str() + " " + m[5].str() + " " + m[6].str());
            }
        }
        return lines;
    }
    // Renders page `page` at the resolution with one of the renderers into a bitmap.
    Image render(const std::string &tool, const std::string &pdf, int xDpi, int yDpi,
                 int page = 1) {
        const std::string out = path("render-" + tool);
        const std::string p = std::to_string(page);
        std::string cmd;
        if (tool == "pdftoppm") {
            cmd = "pdftoppm -gray -rx " + std::to_string(xDpi) + " -ry " + std::to_string(yDpi) +
                  " -f " + p + " -l " + p + " -singlefile " + quote(pdf) + " " + quote(out);
        } else if (tool == "mutool") {
            cmd = "mutool draw -q -A 0 -c mono -r " + std::to_string(xDpi) + " -o " +
                  quote(out + ".pbm") + " " + quote(pdf) + " " + p;
        } else {
            cmd = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r" + std::to_string(xDpi) +
                  "x" + std::to_string(yDpi) + " -dFirstPage=" + p + " -dLastPage=" + p +
                  " -sOutputFile=" + quote(out + ".pbm") + " " + quote(pdf);
        }
        RunResult r = shell(cmd);
        EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
        return tool == "pdftoppm" ? readPgm(out + ".pgm") : readPbm(out + ".pbm", {});
    }
};

// An upright page of line art and the same pixels stored in each
// perspective: the PDF shows them upright, and as large as the pixels at
// their resolution.
class PerspectiveTest : public PdfTest, public ::testing::WithParamInterface<int> {};

TEST_P(PerspectiveTest, RenderersDrawTheStoredRowsUpright) {
    REQUIRE_TOOL("qpdf");
    const int perspective = GetParam();
    const Image upright = drawingBitmap(61, 37, 5);
    writePbm(fromUpright(upright, perspective, kDefaultMaxPixels), path("stored.pbm"));
    const std::string args = " --perspective " + std::to_string(perspective) + " --dpi 200 ";
    run("convert " + quote(path("stored.pbm")) + args + quote(path("stored.cal")));
    run("convert " + quote(path("stored.cal")) + " " + quote(path("page.pdf")));
    expectQpdfCheckPasses(path("page.pdf"));

    RunResult info = shell("pdfinfo " + quote(path("page.pdf")));
    EXPECT_NE(info.out.find("Page size:       21.96 x 13.32 pts"), std::string::npos) << info.out;
    if (haveTool("pdfimages")) {
        EXPECT_EQ(imageList(path("page.pdf")),
                  std::vector<std::string>{transposes(perspective) ? "1 image 37x61 1 ccitt"
                                                                   : "1 image 61x37 1 ccitt"});
        // The stream is the CALS file's, as it is.
        ASSERT_EQ(
            shell("pdfimages -ccitt " + quote(path("page.pdf")) + " " + quote(path("x"))).status,
            0);
        EXPECT_EQ(slurp(path("x-000.ccitt")), calsStream(path("stored.cal")));
    }
    for (const char *tool : {"mutool", "gs"}) {
        if (haveTool(tool)) {
            EXPECT_EQ(differing(render(tool, path("page.pdf"), 200, 200), upright), 0) << tool;
        }
    }
    // pdftoppm smooths images drawn at their own size, and moves edge
    // pixels: the same as for the PDF tiff2pdf makes of the same pixels,
    // and within a bound.
    if (haveTool("pdftoppm") && haveTool("tiff2pdf")) {
        run("convert " + quote(path("stored.pbm")) + args + quote(path("stored.tif")));
        ASSERT_EQ(
            shell("tiff2pdf -o " + quote(path("t2p.pdf")) + " " + quote(path("stored.tif"))).status,
            0);
        const Image ours = render("pdftoppm", path("page.pdf"), 200, 200);
        const Image theirs = render("pdftoppm", path("t2p.pdf"), 200, 200);
        const int64_t moved = differing(ours, upright);
        EXPECT_GE(moved, 0);
        EXPECT_LE(moved, differing(theirs, upright));
        EXPECT_LE(moved, 100) << "of " << 61 * 37;  // 80 and 96 for perspectives 1 and 4, the most
    }
}

INSTANTIATE_TEST_SUITE_P(Pdf, PerspectiveTest, ::testing::Range(1, 9));

TEST_F(PdfTest, ACalsSetBecomesOnePdfAPageEach) {
    REQUIRE_TOOL("pdfimages");
    const Image a = drawingBitmap(90, 50, 1), b = drawingBitmap(64, 80, 2),
                c = noiseBitmap(72, 40, 3);
    writePbm(a, path("a.pbm"));
    writePbm(b, path("b.pbm"));
    writePbm(c, path("c.pbm"));
    run("convert " + quote(path("a.pbm")) + " --dpi 300 " + quote(path("a.cal")));
    run("convert " + quote(path("b.pbm")) + " --dpi 200 --perspective 6 " + quote(path("b.cal")));
    run("convert " + quote(path("c.pbm")) + " --dpi 400 " + quote(path("c.g4")));
    run("convert " + quote(path("a.cal")) + " " + quote(path("b.cal")) + " " + quote(path("c.g4")) +
        " --to pdf " + quote(path("set.pdf")));
    expectQpdfCheckPasses(path("set.pdf"));
    EXPECT_EQ(imageList(path("set.pdf")),
              (std::vector<std::string>{"1 image 90x50 1 ccitt", "2 image 64x80 1 ccitt",
                                        "3 image 72x40 1 ccitt"}));
    // What pdfimages decodes is the stored pixels of each page.
    ASSERT_EQ(shell("pdfimages " + quote(path("set.pdf")) + " " + quote(path("img"))).status, 0);
    EXPECT_EQ(differing(readPbm(path("img-000.pbm"), {}), a), 0);
    EXPECT_EQ(differing(readPbm(path("img-001.pbm"), {}), b), 0);
    EXPECT_EQ(differing(readPbm(path("img-002.pbm"), {}), c), 0);
    // Page sizes: 90 x 50 at 300 dpi; 64 x 80 at 200 turned (perspective 6).
    RunResult info = shell("pdfinfo -f 1 -l 3 " + quote(path("set.pdf")));
    EXPECT_NE(info.out.find("Page    1 size:  21.6 x 12 pts"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Page    2 size:  28.8 x 23.04 pts"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Page    3 size:  12.96 x 7.2 pts"), std::string::npos) << info.out;
    // The untiled CALS stream went in as it is.
    ASSERT_EQ(shell("pdfimages -ccitt " + quote(path("set.pdf")) + " " + quote(path("x"))).status,
              0);
    EXPECT_EQ(slurp(path("x-000.ccitt")), calsStream(path("a.cal")));
    EXPECT_EQ(slurp(path("x-001.ccitt")), calsStream(path("b.cal")));
}

// Fax resolution: 204 x 98 dpi makes a page twice as wide as tall for a
// square of pixels, upright in every renderer that takes two resolutions.
TEST_F(PdfTest, UnequalResolutionsAreHonoured) {
    const Image upright = drawingBitmap(51, 49, 9);
    for (int perspective : {1, 6}) {
        SCOPED_TRACE(perspective);
        writePbm(fromUpright(upright, perspective, kDefaultMaxPixels), path("s.pbm"));
        run("convert " + quote(path("s.pbm")) + " --perspective " + std::to_string(perspective) +
            " " + quote(path("s.tif")));
        // The TIFF's resolution is set apart for x and y with libtiff.
        TIFF *t = TIFFOpen(path("s.tif").c_str(), "r+");
        ASSERT_NE(t, nullptr);
        const bool turned = transposes(perspective);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, turned ? 98.0f : 204.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, turned ? 204.0f : 98.0f);
        TIFFRewriteDirectory(t);
        TIFFClose(t);
        run("convert " + quote(path("s.tif")) + " " + quote(path("s.pdf")));
        expectQpdfCheckPasses(path("s.pdf"));
        RunResult info = shell("pdfinfo " + quote(path("s.pdf")));
        EXPECT_NE(info.out.find("Page size:       18 x 36 pts"), std::string::npos) << info.out;
        if (haveTool("gs")) {
            EXPECT_EQ(differing(render("gs", path("s.pdf"), 204, 98), upright), 0);
        }
        // And back: the strip passes through, both resolutions kept.
        run("convert " + quote(path("s.pdf")) + " " + quote(path("back.tif")));
        EXPECT_EQ(rawStrip(path("back.tif")), rawStrip(path("s.tif")));
        const Image back = readTiff(path("back.tif"), {});
        EXPECT_EQ(back.xDpi, turned ? 98 : 204);
        EXPECT_EQ(back.yDpi, turned ? 204 : 98);
        EXPECT_EQ(back.perspective, perspective);
    }
}

}  // namespace
}  // namespace calsg4::testing
