// The PBM, PNG and TIFF readers and writers, on files written here byte by
// byte or with libpng and libtiff directly.
#include <png.h>
#include <tiffio.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "lib/formats.h"
#include "lib/orientation.h"
#include "tests/cli/test_images.h"

namespace calsg4 {
namespace {

namespace fs = std::filesystem;
using testing::noiseBitmap;

class FormatsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name keep the folders of parallel tests apart, so names such as
        // a.png can be reused from test to test.
        dir_ = fs::temp_directory_path() /
               ("calsg4-formats-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    // Returning the full path lets a test hand the new file straight to a reader. Binary mode
    // matters because many of these bytes are not text.
    std::string write(const std::string &name, const std::string &bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }
    // Only Error is caught, so an exception of another type still fails the test. When nothing is
    // thrown the result is "(no error)", in which a search for the expected words finds nothing.
    static std::string message(const std::function<void()> &f) {
        try {
            f();
        } catch (const Error &e) {
            return e.what();
        }
        return "(no error)";
    }

    fs::path dir_;
};

TEST_F(FormatsTest, PbmPlainAndRawReadTheSamePixels) {
    // 10 x 2: row 0 = 1000000001, row 1 = 0110000000; a comment in the header.
    std::string plain =
        write("a.pbm", "P1\n# made by hand\n10 2\n1 0 0 0 0 0 0 0 0 1\n0110000000\n");
    // Ten pixels take two bytes a row, the first pixel in the highest bit: 0x80 0x40 is 1000000001
    // and six bits of padding. The length 4 is given because the last byte is NUL, where a plain C
    // string would end. A space and a tab separate the header's numbers here, while the plain file
    // uses line breaks and runs its second row together.
    std::string raw =
        write("b.pbm", std::string("P4 10\t2\n") + std::string("\x80\x40\x60\x00", 4));
    Image a = readPbm(plain, {});
    Image b = readPbm(raw, {});
    ASSERT_EQ(a.width, 10);
    ASSERT_EQ(a.height, 2);
    EXPECT_TRUE(a.pixel(0, 0) && a.pixel(9, 0) && !a.pixel(1, 0));
    EXPECT_TRUE(a.pixel(1, 1) && a.pixel(2, 1) && !a.pixel(0, 1));
    EXPECT_TRUE(samePixels(a, b));
    // A PBM file states no density or orientation, so the reader reports 0 dpi and upright.
    EXPECT_EQ(a.xDpi, 0);
    EXPECT_EQ(a.perspective, 1);
}

TEST_F(FormatsTest, PbmWriterIsCanonicalAndReadsBack) {
    // These widths lie on both sides of a byte boundary: 7 and 8 pixels take one byte a row, 9
    // take two and 33 take five.
    for (int w : {1, 7, 8, 9, 33}) {
        SCOPED_TRACE(w);
        Image b = noiseBitmap(w, 5, static_cast<uint32_t>(w));
        writePbm(b, path("c.pbm"));
        std::string bytes(fs::file_size(path("c.pbm")), '\0');
        std::FILE *f = std::fopen(path("c.pbm").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
        std::string header = "P4\n" + std::to_string(w) + " 5\n";
        // Rows are rounded up to whole bytes and nothing follows the raster. At width 33 the
        // header has 8 bytes and the five rows have 25, so the file is 33 bytes long.
        ASSERT_EQ(bytes.size(), header.size() + static_cast<size_t>((w + 7) / 8 * 5));
        EXPECT_EQ(bytes.substr(0, header.size()), header);
        EXPECT_TRUE(samePixels(readPbm(path("c.pbm"), {}), b));
    }
}

// A raster of many blocks (the reader and the writer move rows in blocks of
// an eighth of the image) whose rows are no multiple of 4 bytes, whole and
// cut in a later block.
TEST_F(FormatsTest, PbmRastersOfManyBlocksReadBackAndNameTheRowTheyEndAt) {
    Image b = noiseBitmap(3001, 1500, 5);
    writePbm(b, path("big.pbm"));
    EXPECT_TRUE(samePixels(readPbm(path("big.pbm"), {}), b));
    const std::string header = "P4\n3001 1500\n";
    // A row of 3001 pixels takes 376 bytes. The cut leaves 1000 whole rows and 200 bytes of the
    // next, so the message must name the rows that are complete and not count the partial one.
    fs::resize_file(path("big.pbm"), header.size() + 376 * 1000 + 200);
    EXPECT_NE(message([&] {
                  readPbm(path("big.pbm"), {});
              }).find("truncated: the PBM data ends at row 1000 of 1500"),
              std::string::npos);
}

TEST_F(FormatsTest, PbmFaultsAreNamed) {
    struct Case {
        const char *bytes;
        size_t size;
        const char *expect;
    };
    // In the first case a row is two bytes, so four bytes give two whole rows of three. The width
    // of twenty nines is more than 64 bits can hold, and it must be reported as too large rather
    // than wrap round to a small number.
    const Case cases[] = {
        {"P4\n16 3\n\xff\xff\xff\xff", 12, "truncated: the PBM data ends at row 2 of 3"},
        {"P1\n3 2\n1 0 1\n1", 13, "truncated: the PBM data ends at row 1 of 2"},
        {"P1\n2 1\n1 2", 11, "neither 0 nor 1"},
        {"P4\n999999 999999\n", 17,
         "image too large: 999999 x 999999 is over the pixel limit of 4294967296 pixels"},
        {"P4\n99999999999999999999 1\n", 25, "image too large"},
        {"P4\n0 5\n", 7, "bad size: 0 x 5"},
        {"P4\n5\n", 5, "bad PBM header: no height"},
        {"P2\n1 1\n", 7, "not a PBM file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expect);
        // The size is passed along because a C string would stop at the first NUL byte.
        std::string f = write("bad.pbm", std::string(c.bytes, c.size));
        EXPECT_NE(message([&] { readPbm(f, {}); }).find(c.expect), std::string::npos)
            << message([&] { readPbm(f, {}); });
    }
    // The pixel limit is the caller's.
    FormatReadOptions small;
    small.maxPixels = 99;
    // Ten rows of two bytes make the raster complete, so only the limit can refuse it: 100 pixels
    // against 99.
    std::string f = write("ten.pbm", "P4\n10 10\n" + std::string(20, '\0'));
    EXPECT_NE(message([&] { readPbm(f, small); }).find("10 x 10 is over the pixel limit of 99"),
              std::string::npos);
}

TEST_F(FormatsTest, PngRoundTripKeepsPixelsAndDensity) {
    for (int w : {1, 8, 13, 64}) {
        SCOPED_TRACE(w);
        Image b = noiseBitmap(w, 9, static_cast<uint32_t>(w));
        b.xDpi = 300;
        b.yDpi = 150;
        writePng(b, path("a.png"));
        // PNG stores density as whole pixels per metre. 300 dpi becomes 11811, which is 299.9994
        // dpi on the way back, so the value has to be rounded to compare equal.
        Image r = readPng(path("a.png"), {});
        EXPECT_TRUE(samePixels(r, b));
        EXPECT_EQ(r.xDpi, 300);
        EXPECT_EQ(r.yDpi, 150);
    }
    EXPECT_EQ(sniffFile(path("a.png")), FileKind::kPng);
}

// An 8-bit grey PNG written with libpng's own simple interface: a ramp.
std::vector<uint8_t> writeGreyRamp(const std::string &file, int w, int h) {
    std::vector<uint8_t> grey(static_cast<size_t>(w * h));
    for (int i = 0; i < w * h; ++i) {
        // 37 has no factor in common with 256, so the 84 pixels of the 21 x 4 image all differ.
        // They begin 0, 37, 74, 111, 148 and so reach both sides of the threshold of 128 within
        // the first row.
        grey[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 37) % 256);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_GRAY;
    // The row stride of 0 tells libpng that the rows are packed. The function returns zero on
    // failure, hence the comparison with 0.
    EXPECT_NE(png_image_write_to_file(&image, file.c_str(), 0, grey.data(), 0, nullptr), 0);
    return grey;
}

TEST_F(FormatsTest, GreyPngNeedsAThreshold) {
    std::vector<uint8_t> grey = writeGreyRamp(path("g.png"), 21, 4);
    // Without a threshold a grey image is refused, and the message names the option that would let
    // it be read.
    EXPECT_NE(message([&] { readPng(path("g.png"), {}); }).find("give --threshold N"),
              std::string::npos);
    FormatReadOptions t;
    t.threshold = 128;
    Image b = readPng(path("g.png"), t);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 21; ++x) {
            // Values below the threshold become black: 111 is black at 128 and 148 is white.
            EXPECT_EQ(b.pixel(x, y), grey[static_cast<size_t>(y * 21 + x)] < 128);
        }
    }
}

TEST_F(FormatsTest, TwoColourPalettePngIsReadAsItsColoursSay) {
    // Index 0 white and index 1 black (as some writers store bilevel
    // images), written with libpng's own simple interface.
    const int w = 19, h = 3;
    std::vector<uint8_t> index(static_cast<size_t>(w * h));
    for (size_t i = 0; i < index.size(); ++i) {
        // Every third pixel gets index 1. The width of 19 is not a multiple of 3, so the pattern
        // shifts from row to row, and a row read from the wrong place would not match.
        index[i] = static_cast<uint8_t>((i * 7) % 3 == 0);
    }
    const uint8_t colours[] = {255, 255, 255, 0, 0, 0};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 2;
    ASSERT_NE(png_image_write_to_file(&image, path("p.png").c_str(), 0, index.data(), 0, colours),
              0);
    Image b = readPng(path("p.png"), {});
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Black is index 1 only because the palette says so. In a 1-bit grey PNG a 1 would be
            // white, so a reader that ignored the palette would return the negative.
            EXPECT_EQ(b.pixel(x, y), index[static_cast<size_t>(y * w + x)] == 1);
        }
    }
}

TEST_F(FormatsTest, DamagedPngIsNamed) {
    Image b = noiseBitmap(40, 40, 1);
    writePng(b, path("a.png"));
    // The closing IEND chunk takes 12 bytes, so removing 30 also damages the chunk in front of it.
    fs::resize_file(path("a.png"), fs::file_size(path("a.png")) - 30);
    EXPECT_NE(message([&] { readPng(path("a.png"), {}); }).find("damaged PNG"), std::string::npos);
}

// A chunk that claims more bytes than the file holds is refused before
// libpng allocates what it claims (2 GiB for a file of 45 bytes), wherever
// it stands; chunks that fit are read as before.
TEST_F(FormatsTest, PngChunkClaimingMoreThanTheFileIsRefusedByName) {
    Image b = noiseBitmap(16, 8, 2);
    writePng(b, path("good.png"));
    std::string good;
    {
        std::ifstream in(path("good.png"), std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The claimed length is separate from the data, so a chunk can announce more than it carries.
    // It is written high byte first, as PNG requires: 0x10000000 gives the bytes 10 00 00 00.
    auto chunk = [](const std::string &type, uint32_t claimed, const std::string &data) {
        std::string c;
        for (int i = 3; i >= 0; --i) {
            c += static_cast<char>(claimed >> (8 * i));
        }
        return c + type + data + std::string(4, '\0');  // the CRC is never reached
    };
    // IHDR takes 25 bytes: 4 of length, 4 of type, 13 of data and 4 of CRC. Inserting after it
    // keeps IHDR the first chunk, which PNG demands.
    const size_t afterHeader = 8 + 25;  // the signature and IHDR
    struct Case {
        const char *type;
        uint32_t claimed;
    };
    // The types cover text, compressed text, a colour profile, a type that libpng does not know
    // and the image data itself, so the check cannot hang on one kind of chunk.
    for (const Case &c :
         {Case{"tEXt", 0x7FFFFFF0u}, Case{"zTXt", 0x7FFFFFF0u}, Case{"iCCP", 0x40000000u},
          Case{"abCd", 0x7FFFFFFFu}, Case{"IDAT", 0x10000000u}}) {
        SCOPED_TRACE(c.type);
        std::string file =
            good.substr(0, afterHeader) + chunk(c.type, c.claimed, "") + good.substr(afterHeader);
        std::string said = message([&] { readPng(write("claim.png", file), {}); });
        EXPECT_NE(said.find("damaged PNG: the chunk " + std::string(c.type) + " claims " +
                            std::to_string(c.claimed) + " bytes"),
                  std::string::npos)
            << said;
    }
    // A text chunk the file does hold is no reason to refuse.
    std::string text = "Comment";
    // The NUL that separates a tEXt keyword from its text is added by itself, because a literal
    // with a NUL inside would be cut there on conversion to a string.
    text += '\0';
    text += "drawn by hand";
    // Here the claim equals the 21 bytes that follow, so the length check has to let the chunk
    // through.
    std::string withText = good.substr(0, afterHeader) +
                           chunk("tEXt", static_cast<uint32_t>(text.size()), text) +
                           good.substr(afterHeader);
    // (its CRC is wrong: libpng drops an ancillary chunk with a bad CRC)
    EXPECT_TRUE(samePixels(readPng(write("text.png", withText), {}), b));
}

TEST_F(FormatsTest, TiffRoundTripKeepsPixelsDensityAndOrientation) {
    for (int p = 1; p <= 8; ++p) {
        SCOPED_TRACE(p);
        Image b = noiseBitmap(37, 11, static_cast<uint32_t>(p));
        b.xDpi = 400;
        b.yDpi = 100;
        b.perspective = p;
        writeTiff(b, path("a.tif"));
        // The tags are read with libtiff itself. If only readTiff looked at them, a wrong
        // orientation written and read back by the same mistake would go unnoticed.
        TIFF *t = TIFFOpen(path("a.tif").c_str(), "r");
        ASSERT_NE(t, nullptr);
        // TIFFGetField takes untyped arguments and stores 16 bits for these two tags, so the
        // variables must have exactly that width.
        uint16_t orientation = 0, compression = 0;
        TIFFGetField(t, TIFFTAG_ORIENTATION, &orientation);
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        TIFFClose(t);
        EXPECT_EQ(orientation, tiffOrientationFromAngles(anglesOfPerspective(p)));
        EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
        Image r = readTiff(path("a.tif"), {});
        EXPECT_TRUE(samePixels(r, b));
        EXPECT_EQ(r.xDpi, 400);
        EXPECT_EQ(r.yDpi, 100);
        EXPECT_EQ(r.perspective, p);
    }
}

// A TIFF written here with libtiff: tiled or stripped, min-is-black,
// uncompressed or PackBits, resolution in centimetres.
void writeTestTiff(const std::string &file, const Image &b, bool tiled, uint16_t compression) {
    TIFF *t = TIFFOpen(file.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(b.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(b.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // 118.11 pixels per centimetre times 2.54 is 299.9994, which the reader must convert and round
    // to 300 dpi.
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 118.11f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 118.11f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    const size_t bytes = static_cast<size_t>((b.width + 7) / 8);
    if (tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        // A tile row of 16 pixels at one bit each is two bytes, so a tile has 32.
        std::vector<uint8_t> tile(2 * 16);
        for (int ty = 0; ty < b.height; ty += 16) {
            for (int tx = 0; tx < b.width; tx += 16) {
                // All ones is white when the minimum is black. Refilling for every tile clears the
                // last tile's pixels, and it leaves white the part of an edge tile that lies
                // outside the image.
                std::fill(tile.begin(), tile.end(), 0xFF);
                // The second condition stops at the image's edge. At 45 x 37 the last tile column
                // holds 13 columns of the image and the last tile row 5 rows.
                for (int r = 0; r < 16 && ty + r < b.height; ++r) {
                    for (int x = 0; x < 16 && tx + x < b.width; ++x) {
                        if (b.pixel(tx + x, ty + r)) {
                            // A black pixel clears its bit. For x = 10 that is byte 1 of the row
                            // with the mask 0x80 >> 2 = 0x20.
                            tile[static_cast<size_t>(r * 2 + x / 8)] &=
                                static_cast<uint8_t>(~(0x80 >> (x % 8)));
                        }
                    }
                }
                TIFFWriteTile(t, tile.data(), static_cast<uint32_t>(tx), static_cast<uint32_t>(ty),
                              0, 0);
            }
        }
    } else {
        // With 37 rows this makes ten strips, the last of a single row, so the reader also meets a
        // short strip.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
        std::vector<uint8_t> row(bytes);
        for (int y = 0; y < b.height; ++y) {
            for (size_t i = 0; i < bytes; ++i) {
                // The bitmap stores black as 1 and this file stores it as 0, so every byte is
                // inverted.
                row[i] = static_cast<uint8_t>(~b.row(y)[i]);
            }
            TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
        }
    }
    TIFFClose(t);
}

TEST_F(FormatsTest, TiffReaderTakesTilesStripsAndMinIsBlack) {
    // Neither 45 nor 37 is a multiple of 8 or 16, so rows end inside a byte and the image ends
    // inside a tile.
    Image b = noiseBitmap(45, 37, 7);
    for (bool tiled : {false, true}) {
        for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_PACKBITS}) {
            SCOPED_TRACE(::testing::Message()
                         << "tiled " << tiled << " compression " << compression);
            writeTestTiff(path("t.tif"), b, tiled, compression);
            Image r = readTiff(path("t.tif"), {});
            EXPECT_TRUE(samePixels(r, b));
            EXPECT_EQ(r.xDpi, 300);
            // The test file sets no orientation tag, and a missing one has to be read as upright.
            EXPECT_EQ(r.perspective, 1);
        }
    }
}

TEST_F(FormatsTest, TiffTilesOverThePixelLimitAreRefused) {
    writeTestTiff(path("t.tif"), noiseBitmap(45, 37, 7), true, COMPRESSION_NONE);
    // Tiles of 2^20 x 2^20 pixels for a 45 x 37 image (128 GiB of buffer).
    TIFF *t = TIFFOpen(path("t.tif").c_str(), "r+");
    ASSERT_NE(t, nullptr);
    // Only the tile size in the directory changes; the image stays 45 x 37. A limit applied to the
    // image's size alone would pass, so the tile's 2^40 pixels must be checked against the limit
    // of 2^32 as well.
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 1u << 20);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 1u << 20);
    // The changed tags reach the file through this call, which writes the directory anew, so that
    // the reader finds the huge tiles when it opens it.
    TIFFRewriteDirectory(t);
    TIFFClose(t);
    EXPECT_NE(message([&] {
                  readTiff(path("t.tif"), {});
              }).find("tiles of 1048576 x 1048576 are over the pixel limit"),
              std::string::npos)
        << message([&] { readTiff(path("t.tif"), {}); });
}

TEST_F(FormatsTest, TiffThatIsNotBilevelIsRefused) {
    TIFF *t = TIFFOpen(path("g.tif").c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
    // One sample of eight bits is a sound grey TIFF, so the refusal must come from the reader's
    // own check and not from libtiff failing to open the file.
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    uint8_t row[4] = {0, 1, 2, 3};
    TIFFWriteScanline(t, row, 0, 0);
    TIFFClose(t);
    EXPECT_NE(message([&] { readTiff(path("g.tif"), {}); }).find("not a bilevel TIFF"),
              std::string::npos);
    // The first four bytes are a valid little-endian TIFF signature, and the next four place the
    // directory at offset 2147483647 in a file of eight bytes. Opening it fails in libtiff, and
    // the error must still mention TIFF.
    std::string junk = write("j.tif", std::string("II*\0\xff\xff\xff\x7f", 8));
    EXPECT_NE(message([&] { readTiff(junk, {}); }).find("TIFF"), std::string::npos);
}

}  // namespace
}  // namespace calsg4
