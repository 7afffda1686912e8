// make_readers_corpus.cpp - writes the seed corpus of the readers harness:
// small PBM (P1, P4), PNG (1-bit grey, palette, 8-bit grey, colour,
// interlaced) and TIFF (Group 4, uncompressed, PackBits, tiled) files made
// with libpng and libtiff, and each cut short.
//
//   make_readers_corpus <corpus directory>
//
// Writes <corpus directory>/readers/<name>, replacing files of that name.
#include <png.h>
#include <tiffio.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Set once in main before the first seed is made; put, pngFile and tiffFile all build their paths
// from it.
fs::path gDir;

// The stream is tested once, after the write: a failed open leaves it failed too, so both end the
// program with status 1 and no later seed is written.
void put(const std::string &name, const Bytes &bytes) {
    std::ofstream out(gDir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", name.c_str());
        std::exit(1);
    }
}

Bytes contents(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators hand over raw bytes; formatted extraction would skip bytes that look
    // like white space.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file, and the same cut to half its length.
void putWithCut(const std::string &name, const Bytes &bytes) {
    put(name, bytes);
    // Integer division rounds down, so 7 bytes would leave 3.
    put("cut-" + name, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)));
}

// A pattern: black where (x + y) % 3 == 0 or on the frame.
bool black(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // w and h are those of the whole image, so a caller drawing one tile must pass image
    // coordinates, or each tile would get a frame of its own.
    return x == 0 || y == 0 || x + 1 == w || y + 1 == h || (x + y) % 3 == 0;
}

// A PNG of the pattern in a colour type and bit depth (1 or 8).
Bytes pngFile(uint32_t w, uint32_t h, int colourType, int depth, bool interlaced) {
    const fs::path tmp = gDir / ".png.tmp";
    std::FILE *f = std::fopen(tmp.c_str(), "wb");
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    // libpng reports errors by jumping back to this setjmp, so a failure in any later png call
    // also ends in the message and exit below.
    if (f == nullptr || p == nullptr || info == nullptr || setjmp(png_jmpbuf(p))) {
        std::fprintf(stderr, "cannot write a PNG\n");
        std::exit(1);
    }
    png_init_io(p, f);
    png_set_IHDR(p, info, w, h, depth, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[2] = {{0, 0, 0}, {255, 255, 255}};
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(p, info, palette, 2);
    }
    // 11811 pixels per metre is 300 per inch (11811 x 0.0254 = 299.9994), the resolution the TIFF
    // seeds carry as well.
    png_set_pHYs(p, info, 11811, 11811, PNG_RESOLUTION_METER);
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_zTXt;
    text.key = const_cast<char *>("srcdocid");
    text.text = const_cast<char *>("D123");
    // Text set before png_write_info is written ahead of the image data, here as a compressed zTXt
    // chunk.
    png_set_text(p, info, &text, 1);
    png_write_info(p, info);
    const int channels = colourType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    // One byte per sample is enough for both depths; at depth 1 libpng takes just the packed front
    // of a row, 3 of 21 bytes for a width of 21.
    std::vector<Bytes> rows(h, Bytes(static_cast<size_t>(w) * channels, 0));
    std::vector<png_bytep> pointers;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const bool b = black(x, y, w, h);
            if (depth == 1) {
                // 0 is black in grey and in this palette.
                rows[y][x / 8] |= static_cast<uint8_t>(b ? 0 : 0x80u >> (x % 8));
            } else {
                for (int c = 0; c < channels; ++c) {
                    // Black pixels become 0 in grey and (0, 40, 80) in colour, light ones 250 in
                    // each channel, so a threshold of 128 separates them.
                    rows[y][x * channels + c] = static_cast<uint8_t>(b ? 40 * c : 250);
                }
            }
        }
        // rows has its full size already and is not resized, so these pointers stay valid until
        // the write.
        pointers.push_back(rows[y].data());
    }
    // Takes the whole image at once because Adam7 goes over the rows in several passes, which
    // libpng runs itself here.
    png_write_image(p, pointers.data());
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    // Closing flushes the buffered end of the file, so it must come before contents reads it back.
    std::fclose(f);
    Bytes out = contents(tmp);
    fs::remove(tmp);
    return out;
}

// A bilevel TIFF of the pattern, in strips or tiles of 16 x 16.
Bytes tiffFile(uint32_t w, uint32_t h, uint16_t compression, bool tiled, uint16_t orientation) {
    const fs::path tmp = gDir / ".tif.tmp";
    TIFF *t = TIFFOpen(tmp.c_str(), "w");
    if (t == nullptr) {
        std::fprintf(stderr, "cannot write a TIFF\n");
        std::exit(1);
    }
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // 0 is white here, the reverse of the PNG seeds, so fill sets bits for black pixels.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // Only the tag changes; the stored pixels are the same for every orientation.
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Packs the block at (x0, y0) into buf, clearing what the previous block left. Pixels beyond
    // the image stay white: at 40 x 20 the tile at (32, 16) holds 8 x 4 image pixels, the rest is
    // 0.
    auto fill = [&](Bytes &buf, uint32_t x0, uint32_t y0, uint32_t bw, uint32_t bh) {
        const uint32_t stride = (bw + 7) / 8;
        buf.assign(static_cast<size_t>(stride) * bh, 0);
        for (uint32_t y = 0; y < bh; ++y) {
            for (uint32_t x = 0; x < bw; ++x) {
                if (x0 + x < w && y0 + y < h && black(x0 + x, y0 + y, w, h)) {
                    buf[y * stride + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
                }
            }
        }
    };
    Bytes buf;
    if (tiled) {
        // TIFF wants tile sides in multiples of 16, so this is the smallest tile; 40 x 20 takes 3
        // x 2 of them.
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        for (uint32_t y = 0; y < h; y += 16) {
            for (uint32_t x = 0; x < w; x += 16) {
                fill(buf, x, y, 16, 16);
                TIFFWriteTile(t, buf.data(), x, y, 0, 0);
            }
        }
    } else {
        // A height of 20 gives strips of 8, 8 and 4 rows.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
        for (uint32_t y = 0; y < h; ++y) {
            fill(buf, 0, y, w, 1);
            TIFFWriteScanline(t, buf.data(), y, 0);
        }
    }
    // The directory is written on closing, so the file can be read back only after this.
    TIFFClose(t);
    Bytes out = contents(tmp);
    fs::remove(tmp);
    return out;
}

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS-DIRECTORY\n", argv[0]);
        return 2;
    }
    gDir = fs::path(argv[1]) / "readers";
    fs::create_directories(gDir);

    // Mixes digits set apart by spaces with a row that has none; plain PBM allows both.
    put("p1-5x3.pbm", text("P1\n# a comment\n5 3\n1 0 1 0 1\n0 1 0 1 0\n11111\n"));
    Bytes p4 = text("P4\n20 6\n");
    // In P4 a 1 is black and each row fills whole bytes: 20 pixels take 3 bytes, the last 4 bits
    // staying 0.
    for (uint32_t y = 0; y < 6; ++y) {
        uint8_t row[3] = {};
        for (uint32_t x = 0; x < 20; ++x) {
            row[x / 8] |= static_cast<uint8_t>(black(x, y, 20, 6) ? 0x80u >> (x % 8) : 0);
        }
        p4.insert(p4.end(), row, row + 3);
    }
    putWithCut("p4-20x6.pbm", p4);

    // A width of 21 leaves 5 pixels in the last byte, so the reader has pad bits to deal with.
    putWithCut("grey1-21x9.png", pngFile(21, 9, PNG_COLOR_TYPE_GRAY, 1, false));
    putWithCut("palette1-21x9.png", pngFile(21, 9, PNG_COLOR_TYPE_PALETTE, 1, false));
    put("grey1-interlaced-21x9.png", pngFile(21, 9, PNG_COLOR_TYPE_GRAY, 1, true));
    put("grey8-13x5.png", pngFile(13, 5, PNG_COLOR_TYPE_GRAY, 8, false));
    put("rgb8-interlaced-13x5.png", pngFile(13, 5, PNG_COLOR_TYPE_RGB, 8, true));

    // CALS text headers as other writers make them (the host normalises
    // these), with a few bytes after them.
    auto header = [](const std::vector<std::string> &records, const std::string &end) {
        std::string h;
        for (const std::string &r : records) {
            // Each record fills exactly 128 bytes, line end included: "rtype: 1" with CR LF is 10
            // characters and gets 118 spaces.
            h += (r + end + std::string(128, ' ')).substr(0, 128);
        }
        // Eleven records take 1408 bytes; spaces fill the rest of the 2048-byte header.
        h.resize(2048, ' ');
        return text(h + "\x26\xA0\x00");
    };
    const std::vector<std::string> full = {
        "srcdocid: D1",           "dstdocid: NONE",  "txtfilid: NONE", "figid: NONE",
        "srcgph: NONE",           "doccls: UNCLASS", "rtype: 1",       "rorient: 090,270",
        "rpelcnt: 000040,000020", "rdensty: 0300",   "notes: NONE"};
    put("cals-crlf.cal", header(full, "\r\n"));
    std::vector<std::string> upper = full;
    for (std::string &r : upper) {
        for (char &c : r) {
            // toupper is undefined for negative values, hence the cast through unsigned char.
            // Values are raised along with the keywords.
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    put("cals-upper.cal", header(upper, ""));
    // Most records are absent and the pixel counts have no leading zeros, unlike the full set.
    put("cals-three-records.cal", header({"rtype: 1", "rpelcnt: 40,20", "rdensty: 200"}, ""));

    putWithCut("g4-40x20.tif", tiffFile(40, 20, COMPRESSION_CCITTFAX4, false, ORIENTATION_TOPLEFT));
    // With this orientation the stored rows are the picture's columns, so a reader that honours
    // the tag shows it 20 wide and 40 high.
    put("none-40x20-left-bottom.tif",
        tiffFile(40, 20, COMPRESSION_NONE, false, ORIENTATION_LEFTBOT));
    put("packbits-40x20.tif", tiffFile(40, 20, COMPRESSION_PACKBITS, false, ORIENTATION_TOPLEFT));
    putWithCut("g4-tiled-40x20.tif",
               tiffFile(40, 20, COMPRESSION_CCITTFAX4, true, ORIENTATION_TOPLEFT));
    return 0;
}
