// calsg4 against tools no one here wrote: ImageMagick, GraphicsMagick and
// GDAL for CALS type 1, libtiff's tiffcp for Group 4 TIFF. A test whose tool
// is missing is skipped; CI installs them all.
#include <tiffio.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/run_program.h"
#include "tests/cli/test_images.h"

namespace calsg4::testing {
namespace {

// The first of the names that is on PATH, or "".
std::string findTool(std::initializer_list<const char *> names) {
    for (const char *n : names) {
        std::string probe = std::string("command -v ") + n + " >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) {
            return n;
        }
    }
    return "";
}

// ImageMagick is called by its versioned name where it has one: a plain
// `convert` earlier on PATH may be something else.
const std::string &imageMagick() {
    static const std::string tool = findTool({"convert-im6.q16", "magick"});
    return tool;
}
const std::string &graphicsMagick() {
    static const std::string tool = findTool({"gm"});
    return tool;
}
const std::string &gdal() {
    static const std::string tool = findTool({"gdal_translate"});
    return tool;
}
const std::string &tiffcp() {
    static const std::string tool = findTool({"tiffcp"});
    return tool;
}

struct Size {
    int width, height;
};
// Widths that are and are not multiples of 8, the smallest image, and a
// letter page at 300 dpi.
constexpr Size kSizes[] = {{1, 1}, {7, 5}, {8, 8}, {13, 9}, {64, 3}, {1001, 77}, {2550, 3300}};

// An uncompressed, min-is-white TIFF at 300 dpi written with libtiff
// directly: the source the GDAL and tiffcp tests hand to those tools.
void writePlainTiff(const std::string &file, const Image &b) {
    TIFF *t = TIFFOpen(file.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(b.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(b.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64u);
    std::vector<uint8_t> row(static_cast<size_t>((b.width + 7) / 8));
    for (int y = 0; y < b.height; ++y) {
        std::copy(b.row(y), b.row(y) + row.size(), row.begin());
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0), 1);
    }
    TIFFClose(t);
}

// Reads an uncompressed bilevel TIFF with libtiff directly (no calsg4 code),
// and the tags that matter.
struct PlainTiff {
    Image bitmap;
    uint16_t orientation = 0;
    float xres = 0;
};
PlainTiff readPlainTiff(const std::string &file) {
    PlainTiff p;
    TIFF *t = TIFFOpen(file.c_str(), "r");
    if (t == nullptr) {
        ADD_FAILURE() << "libtiff cannot open " << file;
        return p;
    }
    uint32_t w = 0, h = 0;
    uint16_t photometric = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &p.orientation);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &p.xres);
    p.bitmap = allocateBitmap(w, h, kDefaultMaxPixels);
    for (uint32_t y = 0; y < h; ++y) {
        TIFFReadScanline(t, p.bitmap.row(static_cast<int32_t>(y)), y, 0);
        if (photometric == PHOTOMETRIC_MINISBLACK) {
            for (int64_t i = 0; i < rowBytes(w); ++i) {
                p.bitmap.row(static_cast<int32_t>(y))[i] ^= 0xFF;
            }
        }
    }
    TIFFClose(t);
    clearPadding(p.bitmap);
    return p;
}

uint16_t readPlainTiffOrientation(const std::string &file) {
    TIFF *t = TIFFOpen(file.c_str(), "r");
    uint16_t o = 0;
    if (t != nullptr) {
        TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &o);
        TIFFClose(t);
    }
    return o <= 8 ? o : 0;
}

class PeerTest : public ProgramTest {
  protected:
    // The source image of one size, as PBM (calsg4's canonical form, so
    // that calsg4's output can be compared byte for byte), PNG and plain TIFF.
    Image makeSource(const Size &s) {
        Image b = drawingBitmap(s.width, s.height, static_cast<uint32_t>(s.width * 31 + s.height));
        writePbm(b, path("src.pbm"));
        writePlainTiff(path("src.tif"), b);
        return b;
    }

    void expectCalsg4ReadsTheSource(const std::string &cal, int dpi) {
        RunResult r = calsg4("convert " + quote(cal) + " " + quote(path("back.pbm")));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(slurp(path("back.pbm")), slurp(path("src.pbm")));
        r = calsg4("info --json " + quote(cal));
        EXPECT_NE(r.out.find("\"format_id\":50,"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"dpi\":" + std::to_string(dpi) + ","), std::string::npos) << r.out;
    }

    void writeOurCals() {
        RunResult r =
            calsg4("convert --dpi 300 " + quote(path("src.pbm")) + " " + quote(path("ours.cal")));
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

TEST_F(PeerTest, ImageMagickCals) {
    if (imageMagick().empty()) {
        GTEST_SKIP() << "ImageMagick is not installed";
    }
    for (const Size &s : kSizes) {
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
        Image source = makeSource(s);
        RunResult r = shell(imageMagick() + " " + quote(path("src.pbm")) +
                            " -density 300 -units PixelsPerInch CALS:" + quote(path("im.cal")));
        ASSERT_EQ(r.status, 0) << r.err;
        expectCalsg4ReadsTheSource(path("im.cal"), 300);

        writeOurCals();
        r = shell(imageMagick() + " " + quote(path("ours.cal")) + " " + quote(path("im.pbm")));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(samePixels(readPbm(path("im.pbm"), {}), source));
    }
}

// ImageMagick reads "rorient" into its orientation setting (it leaves the
// pixels as stored, as GraphicsMagick and GDAL do, which ignore the record).
// Its table agrees with the standard reading of the angle pair (pel path
// counter-clockwise from east, line progression counter-clockwise from the
// pel path) only for 000,270 and 180,270; for the other six it names another
// orientation. This records what it says; calsg4 keeps the standard reading.
TEST_F(PeerTest, ImageMagickReadsRorientDifferently) {
    const std::string identify = findTool({"identify-im6.q16"});
    if (identify.empty()) {
        GTEST_SKIP() << "ImageMagick is not installed";
    }
    struct Case {
        int perspective;
        const char *ours;  // the TIFF orientation name the pair means
        const char *imageMagick;
    };
    const Case cases[] = {
        {1, "TopLeft", "TopLeft"},         {2, "TopRight", "BottomLeft"},
        {3, "BottomRight", "BottomRight"}, {4, "BottomLeft", "TopRight"},
        {5, "RightBottom", "RightTop"},    {6, "RightTop", "RightBottom"},
        {7, "LeftTop", "LeftBottom"},      {8, "LeftBottom", "LeftTop"},
    };
    const char *kTiffNames[] = {"",        "TopLeft",  "TopRight",    "BottomRight", "BottomLeft",
                                "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    writePbm(drawingBitmap(16, 8, 1), path("src.pbm"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.perspective);
        RunResult r = calsg4("convert --perspective " + std::to_string(c.perspective) + " " +
                             quote(path("src.pbm")) + " " + quote(path("p.cal")) + " && " +
                             quote(programPath()) + " convert " + quote(path("p.cal")) + " " +
                             quote(path("p.tif")));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_STREQ(kTiffNames[readPlainTiffOrientation(path("p.tif"))], c.ours);
        r = shell(identify + " -format '%[orientation]' " + quote(path("p.cal")));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.imageMagick);
    }
}

TEST_F(PeerTest, GraphicsMagickCals) {
    if (graphicsMagick().empty()) {
        GTEST_SKIP() << "GraphicsMagick is not installed";
    }
    for (const Size &s : kSizes) {
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
        Image source = makeSource(s);
        RunResult r = shell(graphicsMagick() + " convert -density 300 -units PixelsPerInch " +
                            quote(path("src.pbm")) + " CALS:" + quote(path("gm.cal")));
        ASSERT_EQ(r.status, 0) << r.err;
        expectCalsg4ReadsTheSource(path("gm.cal"), 300);

        writeOurCals();
        r = shell(graphicsMagick() + " convert " + quote(path("ours.cal")) + " " +
                  quote(path("gm.pbm")));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(samePixels(readPbm(path("gm.pbm"), {}), source));
    }
}

TEST_F(PeerTest, GdalCals) {
    if (gdal().empty()) {
        GTEST_SKIP() << "GDAL is not installed";
    }
    // GDAL reads no PBM; it takes the plain TIFF, whose resolution it
    // carries into the CALS density. (From a PNG it writes 200 whatever the
    // pHYs chunk says: its PNG reader does not pass the density on.)
    for (const Size &s : kSizes) {
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
        Image source = makeSource(s);
        RunResult r = shell(gdal() + " -q -of CALS " + quote(path("src.tif")) + " " +
                            quote(path("gdal.cal")));
        ASSERT_EQ(r.status, 0) << r.err;
        expectCalsg4ReadsTheSource(path("gdal.cal"), 300);

        // GDAL writes no PBM either: it reads our CALS into an uncompressed
        // TIFF, read back here with libtiff alone.
        writeOurCals();
        r = shell(gdal() + " -q -of GTiff " + quote(path("ours.cal")) + " " +
                  quote(path("gdal.tif")));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(samePixels(readPlainTiff(path("gdal.tif")).bitmap, source));
    }
}

TEST_F(PeerTest, TiffcpGroup4StripsAndTiles) {
    if (tiffcp().empty()) {
        GTEST_SKIP() << "tiffcp is not installed";
    }
    for (const Size &s : kSizes) {
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
        Image source = makeSource(s);
        for (const char *layout :
             {"-s -r 64", "-s -r 100000", "-t -w 256 -l 256", "-t -w 16 -l 32"}) {
            SCOPED_TRACE(layout);
            RunResult r = shell(tiffcp() + " -c g4 " + layout + " " + quote(path("src.tif")) + " " +
                                quote(path("g4.tif")));
            ASSERT_EQ(r.status, 0) << r.err;
            r = calsg4("convert " + quote(path("g4.tif")) + " " + quote(path("back.pbm")));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(slurp(path("back.pbm")), slurp(path("src.pbm")));
        }
        // Our Group 4 TIFF, through tiffcp to an uncompressed one.
        for (int p : {1, 8}) {
            RunResult r = calsg4("convert --dpi 300 --perspective " + std::to_string(p) + " " +
                                 quote(path("src.pbm")) + " " + quote(path("ours.tif")));
            ASSERT_EQ(r.status, 0) << r.err;
            r = shell(tiffcp() + " -c none " + quote(path("ours.tif")) + " " +
                      quote(path("plain.tif")));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            PlainTiff back = readPlainTiff(path("plain.tif"));
            EXPECT_TRUE(samePixels(back.bitmap, source));
            EXPECT_EQ(back.orientation, p == 8 ? ORIENTATION_LEFTBOT : ORIENTATION_TOPLEFT);
            EXPECT_FLOAT_EQ(back.xres, 300.0f);
        }
    }
}

}  // namespace
}  // namespace calsg4::testing
