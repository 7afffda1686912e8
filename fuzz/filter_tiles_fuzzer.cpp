// filter_tiles_fuzzer.cpp - the filter's two tile loaders, loadTiledCals
// and loadG4TiledImage, on crafted files: the harness builds a header that
// the identification accepts, so that the input's bytes go to the tile
// directories and tables, not to the header checks.
//
// Input: a kind byte, then
//   kind % 3 == 0, format 129: the file; its 41-byte header is patched so
//     that checkG4Header accepts it (tag, reserved bytes, extentTiles,
//     headerLevel, indexMode, a nonzero height and width);
//   kind % 3 == 1, tiled CALS with the text header: width - 1 and height - 1
//     (LE16 each, modulo 16384); the harness writes a 2048-byte header of
//     eleven records reading "rtype: 2" and those counts, and the rest of
//     the input follows it as the ODA block;
//   kind % 3 == 2, tiled CALS without the text header: the file, with its
//     first two bytes forced to A0 81.
// The real codec decodes what the loaders hand it.
//
// Properties: the identification accepts the crafted header; the loader
// answers FLT_OK or a negative code; nothing leaks, no handle stays open.
#include <cstdio>
#include <cstring>
#include <vector>

#include "cals/cals.h"
#include "filter/filter.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/load_common.h"
#include "g4tiled/g4tiled.h"
#include "host/kernel.h"
#include "oda/oda.h"

namespace {

std::vector<uint8_t> g4File(fuzz::Reader &reader) {
    std::vector<uint8_t> file(reader.rest(), reader.rest() + reader.restSize());
    if (file.size() < kG4HeaderRecordSize)
        file.resize(kG4HeaderRecordSize, 0);
    uint8_t *h = file.data();
    h[0] = (h[0] & 1) ? 0x01 : 0x80;
    h[1] = h[2] = h[3] = 0;
    if (h[4] == 0 && h[5] == 0)
        h[4] = 1;
    h[7] &= 0x1F;  // rowBytes at most 8191: width up to 65528
    if (h[6] == 0 && h[7] == 0)
        h[6] = 1;
    h[13] = h[27] = h[34] = h[35] = h[37] = h[40] = 0;
    h[26] %= 7;
    h[28] = 0;
    h[29] &= 1;
    h[36] = (h[36] & 1) ? 6 : 4;
    return file;
}

std::vector<uint8_t> calsFile(fuzz::Reader &reader) {
    const int width = 1 + reader.u16() % 16384;
    const int height = 1 + reader.u16() % 16384;
    std::vector<uint8_t> file(kCalsHeaderSize, ' ');
    char record[kCalsRecordSize + 1];
    const char *texts[11] = {"srcdocid: NONE", "dstdocid: NONE",   "txtfilid: NONE",
                             "figid: NONE",    "srcgph: NONE",     "doccls: NONE",
                             "rtype: 2",       "rorient: 000,270", nullptr,
                             "rdensty: 0200",  "notes: NONE"};
    for (int i = 0; i < 11; ++i) {
        if (texts[i]) {
            std::snprintf(record, sizeof record, "%s", texts[i]);
        } else {
            std::snprintf(record, sizeof record, "rpelcnt: %06d,%06d", width, height);
        }
        std::memcpy(file.data() + i * kCalsRecordSize, record, std::strlen(record));
    }
    file.insert(file.end(), reader.rest(), reader.rest() + reader.restSize());
    return file;
}

std::vector<uint8_t> headerlessFile(fuzz::Reader &reader) {
    std::vector<uint8_t> file(reader.rest(), reader.rest() + reader.restSize());
    if (file.size() < 2)
        file.resize(2, 0);
    file[0] = 0xA0;
    file[1] = 0x81;
    return file;
}

}  // namespace

int fuzz::runInput(const uint8_t *data, size_t size) {
    fuzz::Reader reader(data, size);
    const int kind = reader.u8() % 3;
    std::vector<uint8_t> bytes = kind == 0   ? g4File(reader)
                                 : kind == 1 ? calsFile(reader)
                                             : headerlessFile(reader);
    // An exact-size copy, so that the scratch file's content is all there is.
    fuzz::ScratchFile &scratch = fuzz::ScratchFile::instance();
    scratch.set(bytes.data(), bytes.size());
    const int freeBefore = fuzz::lowestFreeDescriptor();
    HostFile file = hostFileOpen(scratch.name(), HOST_OPEN_READ_ONLY, HOST_PERMISSION_READ);
    FUZZ_CHECK(file != -1);

    fuzz::LoadCall load(scratch.name());
    FilterLoadRequest &request = load.request;

    int result = FLT_OK;
    if (kind == 0) {
        uint8_t header[kG4HeaderRecordSize];
        FUZZ_CHECK(hostFileRead(file, header, kG4HeaderRecordSize) == kG4HeaderRecordSize);
        FUZZ_CHECK(checkG4Header(header) == FLT_OK);
        result = loadG4TiledImage(&request, header, file);
    } else {
        ImageDescriptor descriptor;
        CalsLayout layout = -1;
        result = readCalsHeader(file, &descriptor, &layout);
        if (kind == 1) {
            FUZZ_CHECK(result == FLT_OK);
            FUZZ_CHECK(layout == CALS_LAYOUT_TILED);
        } else {
            FUZZ_CHECK(result == FLT_OK || result == FLT_E_READ || result == FLT_E_BADFILE);
        }
        if (result == FLT_OK) {
            FUZZ_CHECK(layout == CALS_LAYOUT_TILED || layout == CALS_LAYOUT_ODA_ONLY);
            result = loadTiledCals(&request, &descriptor, file, layout);
        }
    }
    FUZZ_CHECK(result == FLT_OK || result < 0);
    hostFileClose(file);
    FUZZ_CHECK(fuzz::lowestFreeDescriptor() == freeBefore);
    fuzz::checkAndReleaseBitmap(load.bitmap, result);
    return result;
}
