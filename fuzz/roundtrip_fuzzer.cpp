// roundtrip_fuzzer.cpp - a bitmap made from the input, saved by fltSave in
// one of the three kinds (the input chooses; every kind gets its share),
// identified by fltInfo and loaded back by fltLoad through the real host
// libraries: the pixels must come back identical.
//
// Input: a control byte, width - 1 and height - 1 (LE16 each, modulo 512,
// or modulo 1100 when the control byte asks for several tiles), the
// perspective byte (modulo 8, plus 1), the resolution (LE16), then the
// content. Control bits: 0x03 the content (0 rectangles read from the rest
// as x, y (LE16 each) and width, height (a byte each, in units of 4
// pixels), 1 the rest of the input repeated as raw rows, 2 all white, 3 all
// black), 0x04 a width just past the binary header's limit (65529 to 65784
// pixels), 0x08 two decode threads, 0x10 several tiles, 0x60 the kind (0
// and 3 format 50, 1 format 129, 2 format 130). The image is capped at
// kPixels. The codec codes every tile as 512 x 512 pixels, so an input costs
// its kind's coding of its tiles: one kind and one tile is the common case,
// which keeps the harness at several hundred runs a second.
//
// Properties: every save answers FLT_OK, except a format 129 save of an
// image wider than 65528 pixels, which answers FLT_E_BADARG; the save leaves
// the bitmap's pixels and perspective as they were; fltInfo reports the kind
// and size saved; the load gives the same size (format 129: the width
// rounded up to a whole byte, the added columns white), the same pixels, and
// the saved perspective (format 129 always carries perspective 1).
#include <algorithm>
#include <cstring>
#include <vector>

#include "filter/filter.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/load_common.h"
#include "host/kernel.h"

namespace {

// Up to three tiles in a row or a column (1100 x 14, 14 x 1100), small
// enough for many runs a second; grids of 2 x 2 tiles and more are in the
// load harnesses' seeds and in the round-trip tests.
constexpr int64_t kPixels = int64_t{1} << 14;

struct Source {
    int32_t width = 0, height = 0;
    int32_t stride = 0;
    std::vector<uint8_t> pixels;
};

// Sets pixels x0 .. x1 - 1 of row y black.
void fillRow(Source &s, int32_t y, int32_t x0, int32_t x1) {
    uint8_t *row = s.pixels.data() + static_cast<size_t>(y) * s.stride;
    while (x0 < x1 && x0 % 8 != 0) {
        row[x0 / 8] |= static_cast<uint8_t>(0x80u >> (x0 % 8));
        ++x0;
    }
    if (x1 - x0 >= 8) {
        std::memset(row + x0 / 8, 0xFF, static_cast<size_t>((x1 - x0) / 8));
        x0 += (x1 - x0) / 8 * 8;
    }
    for (; x0 < x1; ++x0)
        row[x0 / 8] |= static_cast<uint8_t>(0x80u >> (x0 % 8));
}

Source makeSource(fuzz::Reader &reader, uint8_t control) {
    Source s;
    const int32_t span = (control & 0x10) ? 1100 : FLT_TILE_SIZE;
    s.width = 1 + reader.u16() % span;
    s.height = 1 + reader.u16() % span;
    if (control & 0x04)
        s.width = 65529 + reader.u8();
    if (int64_t{s.width} * s.height > kPixels)
        s.height = std::max<int32_t>(1, static_cast<int32_t>(kPixels / s.width));
    s.stride = static_cast<int32_t>(fuzz::hostRowStride(s.width));
    s.pixels.assign(static_cast<size_t>(s.stride) * s.height, 0);
    return s;
}

void fillSource(Source &s, fuzz::Reader &reader, int mode) {
    if (mode == 0) {
        for (int n = 0; n < 64 && reader.restSize() >= 6; ++n) {
            int32_t x0 = reader.u16() % s.width, y0 = reader.u16() % s.height;
            int32_t x1 = std::min(s.width, x0 + 4 * reader.u8() + 1);
            int32_t y1 = std::min(s.height, y0 + 4 * reader.u8() + 1);
            for (int32_t y = y0; y < y1; ++y)
                fillRow(s, y, x0, x1);
        }
    } else if (mode == 1 && reader.restSize() > 0) {
        const uint8_t *bytes = reader.rest();
        size_t count = reader.restSize();
        for (size_t i = 0; i < s.pixels.size(); ++i)
            s.pixels[i] = bytes[i % count];
    } else if (mode == 3) {
        for (int32_t y = 0; y < s.height; ++y)
            fillRow(s, y, 0, s.width);
    }
    // Pad bits right of the width stay white, as a loaded bitmap has them.
    for (int32_t y = 0; y < s.height; ++y) {
        uint8_t *row = s.pixels.data() + static_cast<size_t>(y) * s.stride;
        for (int32_t x = s.width; x < s.stride * 8; ++x) {
            row[x / 8] &= static_cast<uint8_t>(~(0x80u >> (x % 8)));
        }
    }
}

bool pixelAt(const uint8_t *row, int32_t x) {
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

void checkInfo(fuzz::ScratchFile &scratch, int32_t formatId, int32_t width, int32_t height) {
    HostFile file = hostFileOpen(scratch.name(), HOST_OPEN_READ_ONLY, HOST_PERMISSION_READ);
    FUZZ_CHECK(file != -1);
    FileInfoRecord info;
    std::memset(&info, 0, sizeof info);
    FilterInfoRequest request;
    std::memset(&request, 0, sizeof request);
    request.file = file;
    request.fileInfo = &info;
    FUZZ_CHECK(fltInfo(&request) == FLT_OK);
    FUZZ_CHECK(info.formatId == formatId);
    FUZZ_CHECK(info.width == width && info.height == height);
    hostFileClose(file);
}

void roundTrip(Source &s, int32_t formatId, ViewPerspective perspective, int32_t resolution,
               int32_t threads) {
    fuzz::ScratchFile &scratch = fuzz::ScratchFile::instance();
    scratch.clear();
    const int freeBefore = fuzz::lowestFreeDescriptor();

    const std::vector<uint8_t> before = s.pixels;
    HostBitmap source;
    std::memset(&source, 0, sizeof source);
    source.width = s.width;
    source.height = s.height;
    source.viewPerspective = perspective;
    source.resolution = resolution;
    source.rowStride = s.stride;
    source.pixels = s.pixels.data();
    int saved = fuzz::saveBitmap(scratch.name(), formatId, &source);
    FUZZ_CHECK(fuzz::lowestFreeDescriptor() == freeBefore);
    FUZZ_CHECK(source.viewPerspective == perspective);
    FUZZ_CHECK(s.pixels == before);
    if (formatId == FMT_G4_TILED_IMAGE && s.width > 65528) {
        FUZZ_CHECK(saved == FLT_E_BADARG);
        return;
    }
    FUZZ_CHECK(saved == FLT_OK);

    const int32_t loadedWidth = formatId == FMT_G4_TILED_IMAGE ? (s.width + 7) / 8 * 8 : s.width;
    checkInfo(scratch, formatId, loadedWidth, s.height);

    fuzz::LoadCall load(scratch.name(), threads);
    HostBitmap &target = load.bitmap;
    int loaded = fltLoad(&load.request);
    FUZZ_CHECK(fuzz::lowestFreeDescriptor() == freeBefore);
    FUZZ_CHECK(loaded == FLT_OK);
    FUZZ_CHECK(target.width == loadedWidth && target.height == s.height);
    FUZZ_CHECK(target.viewPerspective == (formatId == FMT_G4_TILED_IMAGE ? 1 : perspective));
    for (int32_t y = 0; y < s.height; ++y) {
        const uint8_t *want = s.pixels.data() + static_cast<size_t>(y) * s.stride;
        const uint8_t *got = target.pixels + static_cast<int64_t>(y) * target.rowStride;
        FUZZ_CHECK(std::memcmp(want, got, static_cast<size_t>(s.width / 8)) == 0);
        for (int32_t x = s.width / 8 * 8; x < loadedWidth; ++x) {
            FUZZ_CHECK(pixelAt(got, x) == (x < s.width && pixelAt(want, x)));
        }
    }
    fuzz::checkAndReleaseBitmap(target, loaded);
}

}  // namespace

int fuzz::runInput(const uint8_t *data, size_t size) {
    fuzz::Reader reader(data, size);
    const uint8_t control = reader.u8();
    Source source = makeSource(reader, control);
    const ViewPerspective perspective = 1 + reader.u8() % 8;
    const int32_t resolution = reader.u16();
    fillSource(source, reader, control & 0x03);
    const int32_t threads = (control & 0x08) ? 2 : 1;
    const int32_t kinds[4] = {FMT_CALS, FMT_G4_TILED_IMAGE, FMT_CALS_TILED, FMT_CALS};
    roundTrip(source, kinds[(control >> 5) & 3], perspective, resolution, threads);
    return FLT_OK;
}
