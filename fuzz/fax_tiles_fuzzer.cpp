// fax_tiles_fuzzer.cpp - the codec's tile decode, faxLoadTiles, with
// arbitrary tile tables over an arbitrary file.
//
// Input: width - 1 (LE16 modulo 8192), height - 1 (LE16 modulo 8192), a
// control byte, the tile count (LE16), dataOffset (LE32), the
// orientationFlags (LE16), then per tile an offset and a size (LE32 each)
// and, when the control byte asks for them, one flag byte per tile; the rest
// is the file. Control bits: 0x01 the tile count is the image's grid count
// (else the raw value, which may be 0 or not match), 0x02 tile flags are
// passed, 0x04 offsets and sizes are made consecutive from the sizes read
// (offset of tile i = sum of the sizes before it) so that tables that fit
// the file are common, 0x08 two decode threads.
//
// Properties: any answer but a crash, leak or sanitizer report; the load
// record's progress fields stay in range; the empty-tile report is
// consistent (a count within the grid, the first numbers ascending, then
// -1; "no coded data" only when every tile is empty; bytes after the data
// counted only with their note); a successful load hands over a bitmap of
// the size it states; a decode on two threads answers, reports and decodes
// exactly as the decode on one thread.
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "fuzz/load_common.h"
#include "host/codec.h"
#include "host/kernel.h"

namespace {

constexpr int32_t kMaxTableTiles = 4096;

}  // namespace

int fuzz::runInput(const uint8_t *data, size_t size) {
    fuzz::Reader reader(data, size);
    const int32_t width = 1 + reader.u16() % 8192;
    const int32_t height = 1 + reader.u16() % 8192;
    const uint8_t control = reader.u8();
    const int32_t rawCount = reader.u16() % (kMaxTableTiles + 1);
    const int32_t dataOffset = static_cast<int32_t>(reader.u32());
    const int32_t orientation = reader.u16();
    const int64_t grid = ((int64_t{width} + 511) / 512) * ((int64_t{height} + 511) / 512);
    const int32_t tileCount = (control & 0x01) ? static_cast<int32_t>(grid) : rawCount;

    std::unique_ptr<int32_t[]> offsets(new int32_t[tileCount]);
    std::unique_ptr<int32_t[]> sizes(new int32_t[tileCount]);
    int64_t running = 0;
    for (int32_t i = 0; i < tileCount; ++i) {
        uint32_t offset = reader.u32();
        uint32_t bytes = reader.u32();
        if (control & 0x04) {
            bytes %= 65536;
            offset = static_cast<uint32_t>(running);
            running += bytes;
        }
        offsets[i] = static_cast<int32_t>(offset);
        sizes[i] = static_cast<int32_t>(bytes);
    }
    std::unique_ptr<uint8_t[]> flags;
    if (control & 0x02) {
        flags.reset(new uint8_t[tileCount]);
        for (int32_t i = 0; i < tileCount; ++i)
            flags[i] = reader.u8();
    }

    fuzz::ScratchFile &scratch = fuzz::ScratchFile::instance();
    scratch.set(reader.rest(), reader.restSize());
    HostFile file = hostFileOpen(scratch.name(), HOST_OPEN_READ_ONLY, HOST_PERMISSION_READ);
    FUZZ_CHECK(file != -1);

    ImageDescriptor descriptor;
    std::memset(&descriptor, 0, sizeof descriptor);
    descriptor.format = FMT_RAW_G4;
    descriptor.width = width;
    descriptor.height = height;
    descriptor.bitsPerPixel = 1;
    descriptor.xResolution = 200;
    descriptor.yResolution = 200;
    descriptor.dataOffset = dataOffset;
    descriptor.orientationFlags = orientation;

    TileLayout layout;
    std::memset(&layout, 0, sizeof layout);
    layout.tileWidth = FLT_TILE_SIZE;
    layout.tileHeight = FLT_TILE_SIZE;
    layout.tileOffsets = offsets.get();
    layout.tileSizes = sizes.get();
    layout.tileCount = tileCount;

    const int32_t threads = (control & 0x08) ? 2 : 1;
    fuzz::LoadCall load(scratch.name(), threads);
    HostBitmap &bitmap = load.bitmap;
    FaxLoadInfo &loadInfo = load.loadInfo;
    ImageDescriptor used = descriptor;
    int result =
        faxLoadTiles(&load.request, file, &used, &layout, &loadInfo, &bitmap, 0, 0, 0, flags.get());

    if (threads > 1) {
        fuzz::LoadCall alone(scratch.name(), 1);
        used = descriptor;
        int again = faxLoadTiles(&alone.request, file, &used, &layout, &alone.loadInfo,
                                 &alone.bitmap, 0, 0, 0, flags.get());
        FUZZ_CHECK(again == result);
        FUZZ_CHECK(alone.loadInfo.rowsDecoded == loadInfo.rowsDecoded);
        FUZZ_CHECK(alone.loadInfo.failedTile == loadInfo.failedTile);
        FUZZ_CHECK(alone.loadInfo.notes == loadInfo.notes);
        FUZZ_CHECK(alone.loadInfo.emptyTiles == loadInfo.emptyTiles);
        FUZZ_CHECK(std::memcmp(alone.loadInfo.emptyTileList, loadInfo.emptyTileList,
                               sizeof loadInfo.emptyTileList) == 0);
        FUZZ_CHECK((alone.bitmap.pixels == nullptr) == (bitmap.pixels == nullptr));
        if (bitmap.pixels != nullptr) {
            FUZZ_CHECK(alone.bitmap.rowStride == bitmap.rowStride &&
                       alone.bitmap.height == bitmap.height);
            FUZZ_CHECK(std::memcmp(alone.bitmap.pixels, bitmap.pixels,
                                   static_cast<size_t>(bitmap.rowStride) *
                                       static_cast<size_t>(bitmap.height)) == 0);
        }
        hostMemFree(alone.bitmap.pixels);
    }
    FUZZ_CHECK(result == FLT_OK || result < 0);
    FUZZ_CHECK(loadInfo.rowsDecoded >= 0 && loadInfo.rowsDecoded <= height);
    FUZZ_CHECK(loadInfo.failedTile >= -1 && loadInfo.failedTile < tileCount);
    if (tileCount < grid)
        FUZZ_CHECK(result != FLT_OK);
    FUZZ_CHECK(loadInfo.emptyTiles >= 0 && loadInfo.emptyTiles <= grid);
    FUZZ_CHECK(((loadInfo.notes & FAX_NOTE_EMPTY_TILES) != 0) == (loadInfo.emptyTiles > 0));
    if (loadInfo.notes & FAX_NOTE_NO_DATA)
        FUZZ_CHECK(loadInfo.emptyTiles == grid);
    FUZZ_CHECK(loadInfo.trailingBytes >= 0);
    if ((loadInfo.notes & FAX_NOTE_BYTES_AFTER) == 0)
        FUZZ_CHECK(loadInfo.trailingBytes == 0);
    for (int32_t k = 0; k < FAX_EMPTY_TILE_LIST; ++k) {
        const int32_t named = loadInfo.emptyTileList[k];
        if (k >= loadInfo.emptyTiles) {
            FUZZ_CHECK(named == -1);
        } else {
            FUZZ_CHECK(named >= 0 && named < grid && sizes[named] == 0);
            FUZZ_CHECK(k == 0 || named > loadInfo.emptyTileList[k - 1]);
        }
    }
    if (result == FLT_OK) {
        FUZZ_CHECK(bitmap.width == width && bitmap.height == height);
        FUZZ_CHECK(loadInfo.failedTile == -1);
    }
    fuzz::checkAndReleaseBitmap(bitmap, result);
    hostFileClose(file);
    return result;
}
