// PDF and the Group 4 pass-through, checked with tools no one here wrote:
// qpdf --check, pdfimages (poppler), the renderers pdftoppm (poppler),
// mutool draw (MuPDF) and Ghostscript, tiff2pdf and img2pdf as writers of
// the PDFs calsg4 reads, and libtiff for the strips. A test whose tool is
// missing is skipped; CI installs them all.
#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include <algorithm>
#include <nlohmann/json.hpp>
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

std::string base64(const std::string &in) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : in) {
        const char *digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char *at = c == '\0' ? nullptr : std::strchr(digits, c);
        if (at == nullptr) {
            continue;  // '=' and line ends
        }
        bits = bits << 6 | static_cast<uint32_t>(at - digits);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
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

// PDF/A-2b, part by part (no validator runs on these machines).
TEST_F(PdfTest, PdfaHasEveryRequiredPart) {
    writePbm(drawingBitmap(120, 90, 4), path("a.pbm"));
    run("convert " + quote(path("a.pbm")) + " --dpi 300 " + quote(path("a.cal")));
    RunResult r = shell("SOURCE_DATE_EPOCH=1798831825 " + quote(programPath()) +
                        " convert --pdfa " + quote(path("a.cal")) + " " + quote(path("a.pdf")));
    ASSERT_EQ(r.status, 0) << r.err;
    expectQpdfCheckPasses(path("a.pdf"));

    // Header: version 1.7 and a comment of four bytes above 127.
    const std::string bytes = slurp(path("a.pdf"));
    ASSERT_GT(bytes.size(), 20u);
    EXPECT_EQ(bytes.substr(0, 10), "%PDF-1.7\n%");
    for (size_t i = 10; i < 14; ++i) {
        EXPECT_GT(static_cast<unsigned char>(bytes[i]), 127) << i;
    }

    // The objects as qpdf describes them (stream data inline, as stored).
    ASSERT_TRUE(haveTool("qpdf"));
    RunResult json = shell(
        "qpdf --json=2 --json-key=qpdf --json-stream-data=inline "
        "--decode-level=none " +
        quote(path("a.pdf")));
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json objects = nlohmann::json::parse(json.out)["qpdf"][1];
    auto object = [&](const nlohmann::json &ref) -> nlohmann::json {
        const std::string key = ref.is_string() ? "obj:" + ref.get<std::string>() : "";
        return objects.contains(key) ? objects[key] : nlohmann::json();
    };
    auto text = [](const nlohmann::json &v) {  // "u:..." is a text string
        return v.is_string() ? v.get<std::string>().substr(2) : std::string("(none)");
    };
    const nlohmann::json trailer = objects["trailer"]["value"];
    EXPECT_TRUE(trailer["/ID"].is_array() && trailer["/ID"].size() == 2);
    EXPECT_FALSE(trailer.contains("/Encrypt"));

    // XMP: the identification schema, unfiltered, in an xpacket.
    const nlohmann::json root = object(trailer["/Root"])["value"];
    const nlohmann::json meta = object(root["/Metadata"])["stream"];
    EXPECT_EQ(meta["dict"]["/Type"], "/Metadata");
    EXPECT_EQ(meta["dict"]["/Subtype"], "/XML");
    EXPECT_FALSE(meta["dict"].contains("/Filter"));
    const std::string xmp = base64(meta["data"].get<std::string>());
    EXPECT_EQ(xmp.rfind("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>", 0),
              0u);
    EXPECT_NE(xmp.find("<?xpacket end=\"w\"?>"), std::string::npos);
    EXPECT_NE(xmp.find("<pdfaid:part>2</pdfaid:part>"), std::string::npos) << xmp;
    EXPECT_NE(xmp.find("<pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos) << xmp;

    // Document information and XMP agree (2027-01-01T19:30:25 UTC).
    const nlohmann::json info = object(trailer["/Info"])["value"];
    auto xmpValue = [&](const std::string &tag) {
        size_t a = xmp.find("<" + tag + ">"), b = xmp.find("</" + tag + ">");
        return a == std::string::npos || b == std::string::npos
                   ? std::string("(none)")
                   : xmp.substr(a + tag.size() + 2, b - a - tag.size() - 2);
    };
    EXPECT_EQ(text(info["/CreationDate"]), "D:20270101193025+00'00'");
    EXPECT_EQ(xmpValue("xmp:CreateDate"), "2027-01-01T19:30:25+00:00");
    EXPECT_EQ(text(info["/ModDate"]), "D:20270101193025+00'00'");
    EXPECT_EQ(xmpValue("xmp:ModifyDate"), "2027-01-01T19:30:25+00:00");
    EXPECT_EQ(xmpValue("pdf:Producer"), text(info["/Producer"]));
    EXPECT_EQ(xmpValue("xmp:CreatorTool"), text(info["/Creator"]));
    for (const char *key : {"/Title", "/Author", "/Subject", "/Keywords"}) {
        EXPECT_FALSE(info.contains(key)) << key << " would need its XMP twin";
    }

    // The output intent: GTS_PDFA1 with an embedded RGB monitor profile.
    ASSERT_TRUE(root["/OutputIntents"].is_array());
    ASSERT_EQ(root["/OutputIntents"].size(), 1u);
    const nlohmann::json intent = object(root["/OutputIntents"][0])["value"];
    EXPECT_EQ(intent["/S"], "/GTS_PDFA1");
    EXPECT_TRUE(intent["/OutputConditionIdentifier"].is_string());
    const nlohmann::json profile = object(intent["/DestOutputProfile"])["stream"];
    EXPECT_EQ(profile["dict"]["/N"], 3);
    RunResult icc = shell("qpdf --show-object=" +
                          intent["/DestOutputProfile"].get<std::string>().substr(
                              0, intent["/DestOutputProfile"].get<std::string>().find(' ')) +
                          " --filtered-stream-data " + quote(path("a.pdf")));
    ASSERT_GT(icc.out.size(), 128u);
    const std::string head = icc.out.substr(0, 128);
    EXPECT_EQ(head.substr(12, 4), "mntr");
    EXPECT_EQ(head.substr(16, 4), "RGB ");
    EXPECT_EQ(head.substr(36, 4), "acsp");
    const auto *p = reinterpret_cast<const unsigned char *>(head.data());
    EXPECT_EQ(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3],
              icc.out.size());

    // No transparency, nothing interpolated, nothing that runs, no page
    // side under 3 units.
    for (const auto &[name, o] : objects.items()) {
        const nlohmann::json d = o.contains("stream") ? o["stream"]["dict"] : o["value"];
        if (!d.is_object()) {
            continue;
        }
        for (const char *key : {"/SMask", "/Group", "/CA", "/ca", "/BM", "/JavaScript", "/AA",
                                "/Alternates", "/OPI", "/Encrypt"}) {
            EXPECT_FALSE(d.contains(key)) << name << " " << key;
        }
        EXPECT_NE(d.value("/Interpolate", nlohmann::json()), nlohmann::json(true)) << name;
        if (d.value("/Type", "") == "/Page") {
            EXPECT_GE(d["/MediaBox"][2].get<double>(), 3);
            EXPECT_GE(d["/MediaBox"][3].get<double>(), 3);
        }
    }

    // A page PDF/A cannot hold is refused in words.
    writePbm(drawingBitmap(5, 5, 1), path("tiny.pbm"));
    r = calsg4("convert --pdfa --dpi 300 " + quote(path("tiny.pbm")) + " " +
               quote(path("tiny.pdf")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("smaller than PDF/A allows"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("tiny.pdf")));
}

// PDFs that tiff2pdf and img2pdf make of Group 4 TIFFs read back: the strip
// comes out as the CALS stream, the perspective and resolution from where
// the image lies on the page.
TEST_F(PdfTest, Tiff2pdfAndImg2pdfPagesConvertToCals) {
    REQUIRE_TOOL("tiff2pdf");
    const Image upright = drawingBitmap(53, 41, 8);
    writePbm(upright, path("upright.pbm"));
    for (int perspective = 1; perspective <= 8; ++perspective) {
        SCOPED_TRACE(perspective);
        writePbm(fromUpright(upright, perspective, kDefaultMaxPixels), path("s.pbm"));
        run("convert --dpi 300 --perspective " + std::to_string(perspective) + " " +
            quote(path("s.pbm")) + " " + quote(path("s.tif")));
        ASSERT_EQ(shell("tiff2pdf -o " + quote(path("t.pdf")) + " " + quote(path("s.tif"))).status,
                  0);
        run("convert " + quote(path("t.pdf")) + " " + quote(path("t.cal")));
        EXPECT_EQ(calsStream(path("t.cal")), rawStrip(path("s.tif")));
        RunResult info = calsg4("info --json " + quote(path("t.cal")));
        EXPECT_NE(info.out.find("\"view_perspective\":" + std::to_string(perspective) + ","),
                  std::string::npos)
            << info.out;
        EXPECT_NE(info.out.find("\"dpi\":300,"), std::string::npos) << info.out;
        run("convert " + quote(path("t.cal")) + " " + quote(path("back.pbm")));
        EXPECT_EQ(slurp(path("back.pbm")), slurp(path("upright.pbm")));
    }
    if (haveTool("img2pdf")) {
        run("convert --dpi 300 " + quote(path("upright.pbm")) + " " + quote(path("u.tif")));
        ASSERT_EQ(shell("img2pdf -o " + quote(path("i.pdf")) + " " + quote(path("u.tif"))).status,
                  0);
        run("convert " + quote(path("i.pdf")) + " " + quote(path("i.cal")));
        EXPECT_EQ(calsStream(path("i.cal")), rawStrip(path("u.tif")));
        run("convert " + quote(path("i.pdf")) + " " + quote(path("i.pbm")));
        EXPECT_EQ(slurp(path("i.pbm")), slurp(path("upright.pbm")));

        // A page of another image, and a PDF of several pages, are refused.
        run("convert " + quote(path("upright.pbm")) + " " + quote(path("u.png")));
        ASSERT_EQ(shell("img2pdf -o " + quote(path("png.pdf")) + " " + quote(path("u.png"))).status,
                  0);
        RunResult r = calsg4("convert " + quote(path("png.pdf")) + " " + quote(path("x.cal")));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("page 1 holds no single Group 4 image"), std::string::npos) << r.err;
        run("convert " + quote(path("t.cal")) + " " + quote(path("i.cal")) + " " +
            quote(path("two.pdf")));
        r = calsg4("convert " + quote(path("two.pdf")) + " " + quote(path("x.cal")));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("2 pages, and a cals file holds one"), std::string::npos) << r.err;

        // --page picks a page, passed through; a page of another image is
        // refused by its number.
        ASSERT_EQ(shell("qpdf --empty --pages " + quote(path("two.pdf")) + " " +
                        quote(path("png.pdf")) + " -- " + quote(path("three.pdf")))
                      .status,
                  0);
        run("convert --page 2 " + quote(path("three.pdf")) + " " + quote(path("p2.cal")));
        EXPECT_EQ(calsStream(path("p2.cal")), rawStrip(path("u.tif")));
        r = calsg4("convert --page 3 " + quote(path("three.pdf")) + " " + quote(path("x.cal")));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("page 3 holds no single Group 4 image"), std::string::npos) << r.err;
        r = calsg4("info --json " + quote(path("two.pdf")));
        EXPECT_NE(r.out.find("\"pages\":2"), std::string::npos) << r.out;
    }
}

// CALS type 1 to Group 4 TIFF and back passes the stream through: the
// strip is the CALS stream, the Orientation tag the perspective, and the
// CALS file made from the TIFF is the very file the filter writes.
TEST_F(PdfTest, CalsAndTiffPassTheStreamThrough) {
    const Image stored = drawingBitmap(77, 45, 6);
    writePbm(stored, path("s.pbm"));
    for (int perspective = 1; perspective <= 8; ++perspective) {
        SCOPED_TRACE(perspective);
        run("convert --dpi 300 --perspective " + std::to_string(perspective) + " " +
            quote(path("s.pbm")) + " " + quote(path("direct.cal")));
        run("convert " + quote(path("direct.cal")) + " " + quote(path("x.tif")));
        uint16_t orientation = 0;
        EXPECT_EQ(rawStrip(path("x.tif"), &orientation), calsStream(path("direct.cal")));
        EXPECT_EQ(orientation, tiffOrientationFromAngles(anglesOfPerspective(perspective)));
        run("convert " + quote(path("x.tif")) + " " + quote(path("back.cal")));
        EXPECT_EQ(slurp(path("back.cal")), slurp(path("direct.cal")));
    }
    // Several CALS files make a multi-page TIFF of their streams.
    run("convert --dpi 300 --perspective 2 " + quote(path("s.pbm")) + " " + quote(path("a.cal")));
    run("convert --dpi 200 " + quote(path("s.pbm")) + " " + quote(path("b.cal")));
    run("convert " + quote(path("a.cal")) + " " + quote(path("b.cal")) + " " +
        quote(path("set.tif")));
    TIFF *t = TIFFOpen(path("set.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(t), 2);
    for (tdir_t page = 0; page < 2; ++page) {
        ASSERT_EQ(TIFFSetDirectory(t, page), 1);
        std::string strip(static_cast<size_t>(TIFFRawStripSize(t, 0)), '\0');
        strip.resize(static_cast<size_t>(
            TIFFReadRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()))));
        EXPECT_EQ(strip, calsStream(path(page == 0 ? "a.cal" : "b.cal"))) << page;
    }
    TIFFClose(t);
    run("convert --page 2 " + quote(path("set.tif")) + " " + quote(path("b2.cal")));
    EXPECT_EQ(slurp(path("b2.cal")), slurp(path("b.cal")));

    // A strip that is not one stream as CALS holds it (bits least
    // significant first; several strips) is decoded and coded again.
    if (haveTool("tiffcp")) {
        run("convert --dpi 300 " + quote(path("s.pbm")) + " " + quote(path("x.tif")));
        for (const char *options : {"-f lsb2msb -c g4", "-r 8 -c g4"}) {
            SCOPED_TRACE(options);
            ASSERT_EQ(shell(std::string("tiffcp ") + options + " " + quote(path("x.tif")) + " " +
                            quote(path("y.tif")))
                          .status,
                      0);
            run("convert " + quote(path("y.tif")) + " " + quote(path("y.cal")));
            run("convert " + quote(path("y.cal")) + " " + quote(path("y.pbm")));
            EXPECT_TRUE(slurp(path("y.pbm")) == slurp(path("s.pbm")));
        }
    }
}

// A CALS stream that does not decode to the size is not passed through:
// an empty one (a white page) is coded again; a damaged one fails.
TEST_F(PdfTest, StreamsThatDoNotDecodeAreNotPassedThrough) {
    writePbm(drawingBitmap(40, 30, 2), path("s.pbm"));
    run("convert --dpi 200 " + quote(path("s.pbm")) + " " + quote(path("s.cal")));
    const std::string cal = slurp(path("s.cal"));
    std::ofstream(path("empty.cal"), std::ios::binary) << cal.substr(0, 2048);
    RunResult r = calsg4("convert " + quote(path("empty.cal")) + " " + quote(path("empty.pdf")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("blank (white) page"), std::string::npos) << r.err;
    expectQpdfCheckPasses(path("empty.pdf"));
    if (haveTool("pdfimages")) {
        EXPECT_EQ(imageList(path("empty.pdf")), std::vector<std::string>{"1 image 40x30 1 ccitt"});
        ASSERT_EQ(shell("pdfimages " + quote(path("empty.pdf")) + " " + quote(path("e"))).status,
                  0);
        EXPECT_EQ(differing(readPbm(path("e-000.pbm"), {}), allocateBitmap(40, 30, 1200)), 0);
    }
    std::ofstream(path("cut.cal"), std::ios::binary) << cal.substr(0, cal.size() - 6);
    r = calsg4("convert " + quote(path("cut.cal")) + " " + quote(path("cut.pdf")));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(path("cut.pdf")));
}

// The document fields travel with the stream: through the document
// information, the page's private data and the XMP of a PDF, and through a
// TIFF's ImageDescription, back into the CALS header.
TEST_F(PdfTest, DocumentFieldsSurviveThePassThrough) {
    writePbm(drawingBitmap(48, 40, 3), path("s.pbm"));
    run("convert --set doccls=SECRET --set srcdocid=D123 " + quote(path("s.pbm")) + " " +
        quote(path("secret.cal")));
    run("convert --set doccls=CONFIDENTIAL " + quote(path("s.pbm")) + " " +
        quote(path("conf.cal")));
    for (const char *via : {"x.pdf", "x.tif"}) {
        SCOPED_TRACE(via);
        run("convert --pdfa " + quote(path("secret.cal")) + " " + quote(path(via)));
        run("convert " + quote(path(via)) + " " + quote(path("back.cal")));
        EXPECT_EQ(slurp(path("back.cal")), slurp(path("secret.cal")));
    }
    const std::string xmp = slurp(path("x.pdf"));
    EXPECT_NE(xmp.find("<cals:doccls>SECRET</cals:doccls>"), std::string::npos);
    EXPECT_NE(xmp.find("<pdfaSchema:prefix>cals</pdfaSchema:prefix>"), std::string::npos);

    // Pages with fields of their own keep them page by page.
    run("convert " + quote(path("secret.cal")) + " " + quote(path("conf.cal")) + " " +
        quote(path("set.pdf")));
    run("convert --page 2 " + quote(path("set.pdf")) + " " + quote(path("p2.cal")));
    RunResult r = calsg4("info --json " + quote(path("p2.cal")));
    EXPECT_NE(r.out.find("\"doccls\":\"CONFIDENTIAL\""), std::string::npos) << r.out;
    EXPECT_EQ(calsStream(path("p2.cal")), calsStream(path("conf.cal")));
}

// The Group 4 data are written in place of a placeholder in the file qpdf
// lays out; a document field that reads like that placeholder makes it
// ambiguous, and the file is still whole, its streams the CALS streams.
TEST_F(PdfTest, AFieldLikeThePlaceholderStillGetsTheStreams) {
    writePbm(drawingBitmap(48, 40, 3), path("a.pbm"));
    writePbm(drawingBitmap(40, 48, 4), path("b.pbm"));
    run("convert " + quote(path("a.pbm")) + " " + quote(path("a.cal")));
    run("convert " + quote(path("b.pbm")) + " " + quote(path("b.cal")));
    for (const char *options : {"", "--pdfa"}) {
        SCOPED_TRACE(options);
        run(std::string("convert ") + options +
            " --set \"notes=calsg4 Group 4 data of page 1 stand here\" " + quote(path("a.cal")) +
            " " + quote(path("b.cal")) + " " + quote(path("x.pdf")));
        expectQpdfCheckPasses(path("x.pdf"));
        for (const char *page : {"1", "2"}) {
            run(std::string("convert --page ") + page + " " + quote(path("x.pdf")) + " " +
                quote(path("back.cal")));
            EXPECT_EQ(calsStream(path("back.cal")),
                      calsStream(path(page == std::string("1") ? "a.cal" : "b.cal")))
                << page;
        }
    }
}

// A page over 14400 units a side (3000 pixels at 10 dpi: 300 inches)
// counts in units of 2/72 inch, so that readers take it; the renderers that
// honour /UserUnit draw it at its size, and it reads back.
TEST_F(PdfTest, LargePagesCountInLargerUnits) {
    const Image wide = drawingBitmap(3000, 40, 7);
    writePbm(wide, path("wide.pbm"));
    run("convert --dpi 10 " + quote(path("wide.pbm")) + " " + quote(path("wide.pdf")));
    expectQpdfCheckPasses(path("wide.pdf"));
    const std::string bytes = slurp(path("wide.pdf"));
    EXPECT_EQ(bytes.substr(0, 8), "%PDF-1.6");
    EXPECT_NE(bytes.find("/UserUnit 2"), std::string::npos);
    EXPECT_NE(bytes.find("/MediaBox [ 0 0 10800 144 ]"), std::string::npos);
    for (const char *tool : {"mutool", "gs"}) {
        if (haveTool(tool)) {
            EXPECT_EQ(differing(render(tool, path("wide.pdf"), 10, 10), wide), 0) << tool;
        }
    }
    run("convert " + quote(path("wide.pdf")) + " " + quote(path("back.pbm")));
    EXPECT_EQ(slurp(path("back.pbm")), slurp(path("wide.pbm")));
}

}  // namespace
}  // namespace calsg4::testing
