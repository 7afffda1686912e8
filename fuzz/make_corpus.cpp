// make_corpus.cpp - writes the seed corpus of every harness: files of each
// kind made by our own writer (fltSave over the real host libraries), the
// same files cut short and bent in the ways the readers must refuse, and
// the inputs of the codec-level harnesses derived from them.
//
//   make_corpus <corpus directory>
//
// Writes <corpus directory>/<harness>/<name> and replaces files of the same
// name. The images are small, so the corpus stays small.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/load_common.h"
#include "hostlibs/t6/t6.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Set by main before the first put, which builds each output path from it.
fs::path gRoot;

// Creates the harness directory on demand, so a new harness name needs no other setup. A stream
// that failed to open ignores the write and stays failed, so the single test afterwards covers
// both steps; a failure ends the program.
void put(const std::string &harness, const std::string &name, const Bytes &bytes) {
    fs::create_directories(gRoot / harness);
    std::ofstream out(gRoot / harness / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s/%s\n", harness.c_str(), name.c_str());
        std::exit(1);
    }
}

// One bit per pixel, the leftmost pixel in the top bit of its byte. drawing fills the members by
// position, so their order matters.
struct Image {
    std::string name;
    int32_t width, height;
    ViewPerspective perspective;
    int32_t resolution;
    std::vector<uint8_t> pixels;  // rows padded to 4 bytes
};

// The same row stride that the load check demands of a bitmap, so drawing, save and t6Input agree
// on where a row starts.
int32_t strideOf(int32_t width) {
    return static_cast<int32_t>(fuzz::hostRowStride(width));
}

// A drawing: a frame, a few boxes and a diagonal, so that rows differ and
// tiles hold something.
Image drawing(std::string name, int32_t width, int32_t height, ViewPerspective perspective,
              int32_t resolution) {
    Image image{std::move(name), width, height, perspective, resolution, {}};
    const int32_t stride = strideOf(width);
    image.pixels.assign(static_cast<size_t>(stride) * height, 0);
    // Ignores points outside the image, which lets the loops below run over the edges. For x = 10
    // it sets bit 0x20 of byte 1 in the row.
    auto set = [&](int32_t x, int32_t y) {
        if (x >= 0 && x < width && y >= 0 && y < height) {
            image.pixels[static_cast<size_t>(y) * stride + x / 8] |=
                static_cast<uint8_t>(0x80u >> (x % 8));
        }
    };
    for (int32_t x = 0; x < width; ++x) {
        set(x, 0);
        set(x, height - 1);
    }
    // The diagonal stays inside because y < height: in the 100 x 10 image, y = 9 gives x = 90.
    for (int32_t y = 0; y < height; ++y) {
        set(0, y);
        set(width - 1, y);
        set(y * width / height, y);
    }
    for (int32_t box = 0; box < 6; ++box) {
        // The modulo keeps each box's corner inside small images too. In the 100 x 10 image box 1
        // starts at (97, 1) and loses all but its first three columns to the clipping in set.
        int32_t x0 = (box * 97) % width, y0 = (box * 61) % height;
        for (int32_t y = y0; y < y0 + 9; ++y) {
            for (int32_t x = x0; x < x0 + 13; ++x)
                set(x, y);
        }
    }
    return image;
}

// The bitmap record borrows the image's pixels for the call, hence the non-const reference. The
// result is a copy of the scratch file, so the next save can't change it.
Bytes save(Image &image, int32_t formatId) {
    fuzz::ScratchFile &scratch = fuzz::ScratchFile::instance();
    // The scratch file is shared by all saves; emptying it keeps bytes of an earlier, longer file
    // out of this one.
    scratch.clear();
    HostBitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.width = image.width;
    bitmap.height = image.height;
    bitmap.viewPerspective = image.perspective;
    bitmap.resolution = image.resolution;
    bitmap.rowStride = strideOf(image.width);
    bitmap.pixels = image.pixels.data();
    int result = fuzz::saveBitmap(scratch.name(), formatId, &bitmap);
    if (result != FLT_OK) {
        std::fprintf(stderr, "saving %s as %d answered %d\n", image.name.c_str(), formatId, result);
        std::exit(1);
    }
    return scratch.contents();
}

// A size beyond the end gives the whole file.
Bytes cut(const Bytes &bytes, size_t size) {
    return Bytes(bytes.begin(),
                 bytes.begin() + static_cast<ptrdiff_t>(std::min(size, bytes.size())));
}

// Overwrites bytes from position at in its own copy; the caller's file stays intact. Positions
// past the end are skipped, so the length never changes.
Bytes with(Bytes bytes, size_t at, std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) {
        if (at < bytes.size())
            bytes[at] = v;
        ++at;
    }
    return bytes;
}

// Replaces the text of one 128-byte record of a CALS header.
Bytes withRecord(Bytes bytes, int record, const char *text) {
    size_t at = static_cast<size_t>(record) * 128;
    // Record 8 covers bytes 1024 to 1151; a file that ends earlier is first extended with blanks.
    if (bytes.size() < at + 128)
        bytes.resize(at + 128, ' ');
    // Blanking first removes the rest of a longer old text. The new text goes in without its
    // terminating zero and must not exceed 128 characters.
    std::memset(bytes.data() + at, ' ', 128);
    std::memcpy(bytes.data() + at, text, std::strlen(text));
    return bytes;
}

// Needs four bytes from at onwards. The top byte is widened to unsigned before its shift, so a
// value of 0x80 or more can't reach the sign bit of an int.
uint32_t le32(const Bytes &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Keeps only the low 16 bits. Sizes are therefore stored less 1, which lets 65536 fit as FF FF.
void append16(Bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void append32(Bytes &b, uint32_t v) {
    append16(b, v & 0xFFFF);
    append16(b, v >> 16);
}

// The faxLoadTiles input of fax_tiles_fuzzer.cpp for a format 129 file: its
// table as offsets and sizes, its flags, and the whole file as the data.
Bytes faxTilesInput(const Bytes &g4, int32_t width, int32_t height) {
    // Partial tiles count as whole ones: 640 x 600 gives 2 across and 2 down, 1032 x 70 gives 3
    // and 1.
    const int32_t across = (width + 511) / 512, down = (height + 511) / 512;
    const int32_t tiles = across * down;
    // The data offset is big-endian in the file, unlike the table entries read with le32.
    const uint32_t dataOffset =
        (static_cast<uint32_t>(g4[8]) << 24) | (g4[9] << 16) | (g4[10] << 8) | g4[11];
    Bytes in;
    append16(in, static_cast<uint32_t>(width - 1));
    append16(in, static_cast<uint32_t>(height - 1));
    in.push_back(0x03);  // the grid count, flags given
    append16(in, static_cast<uint32_t>(tiles));
    append32(in, dataOffset);
    append16(in, 0x001);
    // The table holds sizes but no offsets, so each offset is the sum of the sizes before it:
    // sizes 300, 200 and 50 give 0, 300 and 500.
    uint32_t running = 0;
    for (int32_t i = 0; i < tiles; ++i) {
        // The table starts right after the 128-byte header. Bytes 00 80 2C 01 read as 0x012C8000:
        // the upper half is the size, 300, and the second byte, 0x80, becomes flag 1 in the loop
        // below.
        uint32_t entry = le32(g4, 128 + 4 * static_cast<size_t>(i));
        uint32_t size = entry >> 16;
        append32(in, running);
        append32(in, size);
        running += size;
    }
    // The flags form a block of their own after all offset and size pairs, one byte per tile.
    for (int32_t i = 0; i < tiles; ++i) {
        in.push_back(g4[128 + 4 * static_cast<size_t>(i) + 1] == 0x80 ? 1 : 0);
    }
    in.insert(in.end(), g4.begin(), g4.end());
    return in;
}

// Must match how the t6 harness reads its header. A width word below 0x8000 is taken modulo 4096,
// so this form carries widths up to 4096 only: 1030 is stored as 1029 and read back as 1030.
Bytes t6Input(const Image &image) {
    Bytes in;
    append16(in, static_cast<uint32_t>(image.width - 1));
    append16(in, static_cast<uint32_t>(image.height - 1));
    std::vector<uint8_t> coded;
    t6::encode(image.pixels.data(), strideOf(image.width), image.width, image.height, coded);
    in.insert(in.end(), coded.begin(), coded.end());
    return in;
}

// The order of the fields must follow the reads in the roundtrip harness, since one byte too many
// or too few shifts everything behind it.
Bytes roundtripInput(uint8_t control, int32_t width, int32_t height, uint8_t perspective,
                     uint16_t resolution, const Bytes &content) {
    Bytes in;
    in.push_back(control);
    append16(in, static_cast<uint32_t>(width - 1));
    append16(in, static_cast<uint32_t>(height - 1));
    // With this bit the harness reads one more byte and adds it to 65529; zero picks the narrowest
    // of the wide images.
    if (control & 0x04)
        in.push_back(0);
    in.push_back(static_cast<uint8_t>(perspective - 1));
    append16(in, resolution);
    in.insert(in.end(), content.begin(), content.end());
    return in;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS-DIRECTORY\n", argv[0]);
        return 2;
    }
    gRoot = argv[1];

    // The sizes cover a single pixel, a partial last byte, a 2 x 2 grid, three tiles in a row and
    // one pixel past a tile edge. The 640 x 600 image must stay third, because the malformed files
    // are made from images[2].
    std::vector<Image> images;
    images.push_back(drawing("1x1", 1, 1, 1, 200));
    images.push_back(drawing("100x10", 100, 10, 4, 300));
    images.push_back(drawing("640x600", 640, 600, 3, 400));
    images.push_back(drawing("1030x70", 1030, 70, 8, 1200));
    images.push_back(drawing("513x1", 513, 1, 6, 240));

    for (Image &image : images) {
        Bytes cals = save(image, FMT_CALS);
        Bytes g4 = save(image, FMT_G4_TILED_IMAGE);
        Bytes tiled = save(image, FMT_CALS_TILED);
        // Drops the text header, 16 records of 128 bytes.
        Bytes headerless(tiled.begin() + 2048, tiled.end());
        for (const char *harness : {"info", "load"}) {
            put(harness, "cals-" + image.name, cals);
            put(harness, "g4-" + image.name, g4);
            put(harness, "tiled-" + image.name, tiled);
            put(harness, "headerless-" + image.name, headerless);
        }
        // filter_tiles inputs begin with a selector byte. The braces make a vector of one byte
        // with value 0, not an empty one. Of the three selectors, only 1 is followed by a width
        // and height.
        Bytes kind0{0};
        kind0.insert(kind0.end(), g4.begin(), g4.end());
        put("filter_tiles", "g4-" + image.name, kind0);
        Bytes kind1{1};
        append16(kind1, static_cast<uint32_t>(image.width - 1));
        append16(kind1, static_cast<uint32_t>(image.height - 1));
        kind1.insert(kind1.end(), headerless.begin(), headerless.end());
        put("filter_tiles", "tiled-" + image.name, kind1);
        Bytes kind2{2};
        kind2.insert(kind2.end(), headerless.begin(), headerless.end());
        put("filter_tiles", "headerless-" + image.name, kind2);
        // A format 129 file stores its width in whole bytes, so the size given here is rounded up
        // as well: 513 becomes 520.
        put("fax_tiles", "g4-" + image.name,
            faxTilesInput(g4, (image.width + 7) / 8 * 8, image.height));
        put("t6", image.name, t6Input(image));
    }

    // Malformed files, from the 640 x 600 image (2 x 2 tiles).
    Image &big = images[2];
    Bytes cals = save(big, FMT_CALS), g4 = save(big, FMT_G4_TILED_IMAGE),
          tiled = save(big, FMT_CALS_TILED);
    Bytes headerless(tiled.begin() + 2048, tiled.end());
    struct Bad {
        const char *name;
        Bytes bytes;
    };
    // Records count from 0, so record 11 starts at byte 1408 and a cut at 1407 ends one byte
    // before it. The g4 edits hit the header's data offset at 8 and tile count at 26, then the
    // first table entry at 128; with four tiles, index 4 is the first one past the table.
    std::vector<Bad> bad = {
        {"short-40", cut(cals, 40)},
        {"short-41", cut(cals, 41)},
        {"cals-ends-in-record-11", cut(cals, 1407)},
        {"cals-eleven-records", cut(cals, 1408)},
        {"cals-header-only", cut(cals, 2048)},
        {"cals-stream-cut", cut(cals, 2048 + (cals.size() - 2048) / 2)},
        {"cals-rtype-3", withRecord(cals, 6, "rtype: 3")},
        {"cals-rtype-cr", withRecord(cals, 6, "rtype: 1\r\n")},
        {"cals-no-rtype", withRecord(cals, 6, "srcgph: NONE")},
        {"cals-rpelcnt-alone", withRecord(cals, 8, "rpelcnt: 1728")},
        {"cals-rpelcnt-bad", withRecord(cals, 8, "rpelcnt: 17x8,2200")},
        {"cals-huge", withRecord(cut(cals, 3000), 8, "rpelcnt: 2147483647,2147483647")},
        {"cals-blank-record", withRecord(cals, 4, "")},
        {"cals-unlisted", withRecord(cals, 2, "RTYPE: 1")},
        {"tiled-huge", withRecord(cut(tiled, 3000), 8, "rpelcnt: 2147483647,1")},
        {"tiled-131072", withRecord(tiled, 8, "rpelcnt: 131072,131072")},
        {"tiled-cut-directory", cut(tiled, 2405)},
        {"tiled-cut-tiles", cut(tiled, tiled.size() - 10)},
        {"tiled-bad-tile-tag", with(tiled, 2415 + 12, {0x05})},
        {"tiled-huge-tile", with(tiled, 2415 + 12, {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xF0})},
        {"tiled-directory-long", with(tiled, 2403, {0xA9, 0xFF})},
        {"headerless-82", with(headerless, 1, {0x82})},
        {"headerless-big-attributes", with(headerless, 237, {0xA2, 0x82, 0xFF, 0xFF})},
        {"headerless-negative", with(headerless, 237, {0xA2, 0x03})},
        {"g4-header-only", cut(g4, 128)},
        {"g4-extent-7", with(g4, 26, {7})},
        {"g4-extent-0", with(g4, 26, {0})},
        {"g4-index-past", with(g4, 128, {4})},
        {"g4-cut-tiles", cut(g4, g4.size() - 5)},
        {"g4-data-offset-huge", with(g4, 8, {0x7F, 0xFF, 0xFF, 0xF0})},
        {"g4-flagged", with(g4, 129, {0x80})},
    };
    // Both harnesses take a whole file as input, so each malformed file serves both.
    for (const Bad &b : bad) {
        put("info", b.name, b.bytes);
        put("load", b.name, b.bytes);
    }
    Bytes flagged{0};
    Bytes g4flag = with(g4, 129, {0x80});
    flagged.insert(flagged.end(), g4flag.begin(), g4flag.end());
    put("filter_tiles", "g4-flagged", flagged);

    // The decoder on streams cut short and on bytes that are no coding.
    Bytes stream = t6Input(big);
    // Half the stream still has its four size bytes. The harness caps images at 262144 pixels, so
    // it decodes this one as 640 x 409.
    put("t6", "cut", cut(stream, stream.size() / 2));
    put("t6", "uncompressed-mode", Bytes{0x0F, 0x00, 0x0F, 0x00, 0x02, 0x0F, 0xFF, 0xFF});
    // Parentheses here mean 64 bytes of 0xFF. The harness reads them as width 65535 and height
    // 2048, then caps the height at 4 rows.
    put("t6", "ones", Bytes(64, 0xFF));
    // The width word 0xFFFF gives 65535 pixels and the height word 1 gives two rows, which stays
    // under the cap.
    put("t6", "wide", Bytes{0xFF, 0xFF, 0x01, 0x00, 0x80, 0x00, 0x80, 0x00});

    // Round trips: each content mode, tile edges, the wide binary-header limit.
    Bytes rects;
    // Six bytes per rectangle, as the harness reads them: x, y, then width and height in units of
    // 4 pixels. The last has x = 581, y = 497 and bytes 27 and 10, so it is up to 109 x 41 pixels
    // before clipping.
    for (int i = 0; i < 8; ++i) {
        append16(rects, static_cast<uint32_t>(i * 83));
        append16(rects, static_cast<uint32_t>(i * 71));
        rects.push_back(static_cast<uint8_t>(20 + i));
        rects.push_back(static_cast<uint8_t>(3 + i));
    }
    Bytes noise;
    // The period of 97 bytes doesn't divide evenly into the row stride, so successive rows differ.
    for (int i = 0; i < 97; ++i)
        noise.push_back(static_cast<uint8_t>(i * 37 + 11));
    struct Trip {
        const char *name;
        uint8_t control;
        int32_t width, height;
        uint8_t perspective;
        uint16_t resolution;
        const Bytes *content;
    };
    const Bytes none;
    // Widths above 512 need control bit 0x10; without it the harness would turn 600 into 88. It
    // also caps images at 16384 pixels, so 600 x 700 runs as 600 x 27, and the wide image as 65529
    // x 1.
    const Trip trips[] = {
        {"rects-600x700", 0x10, 600, 700, 3, 300, &rects},
        {"noise-513x100", 0x11, 513, 100, 2, 200, &noise},
        {"rects-300x50", 0x00, 300, 50, 6, 400, &rects},
        {"white-1x1", 0x02, 1, 1, 1, 200, &none},
        {"black-512x512", 0x03, 512, 512, 5, 600, &none},
        {"black-7x3", 0x0B, 7, 3, 7, 1200, &none},
        {"wide-rects", 0x04, 1, 8, 4, 240, &rects},
    };
    const char *kinds[3] = {"cals", "g4", "tiled"};
    for (const Trip &t : trips) {
        // The kind goes into control bits 0x60, and the names in kinds follow the harness's own
        // order: control 0x0B with kind 1 becomes 0x2B, a g4 save.
        for (uint8_t kind = 0; kind < 3; ++kind) {
            put("roundtrip", std::string(kinds[kind]) + "-" + t.name,
                roundtripInput(static_cast<uint8_t>(t.control | kind << 5), t.width, t.height,
                               t.perspective, t.resolution, *t.content));
        }
    }
    std::printf("corpus written to %s\n", gRoot.c_str());
    return 0;
}
