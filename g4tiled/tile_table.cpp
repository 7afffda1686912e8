// tile_table.cpp - the tile table of the tiled G4 file, and its load and
// save through the codec's tile operations.
//
// After the 128-byte header come the tile table (4 bytes per tile), the
// extent table (4 bytes per extent tile, never read) and the tiles' coded
// data, one directly after another in table order. A table entry holds the
// tile's number (or 0), a flag byte (0x80 when the codec stored the tile in
// its flagged form) and the tile's byte count, 16-bit little-endian. The
// table holds no offsets: a tile's data start after the data of every entry
// before it.
#include <string.h>

#include "filter/bytes.h"
#include "filter/image.h"
#include "g4tiled/g4tiled.h"
#include "host/codec.h"
#include "host/kernel.h"

namespace {

constexpr int32_t kTableEntrySize = 4;
constexpr int kEntryIndex = 0;
constexpr int kEntryFlag = 1;
constexpr int kEntryByteCount = 2;
constexpr uint8_t kFlaggedTile = 0x80;
constexpr int32_t kMaxNumberedTiles = 252;
constexpr int32_t kMaxTileByteCount = 0xFFFF;

// The largest image the header describes: 8191 bytes (65528 pixels) per
// row and 65535 rows.
constexpr int32_t kMaxWidth = 65528;
constexpr int32_t kMaxHeight = 65535;

constexpr int32_t kMaxExtentTiles = 6;
constexpr uint8_t kZeroExtent[kTableEntrySize * kMaxExtentTiles] = {};

// Entries are spread over slots k, k + 256, k + 512, ... when tile numbers
// wrap around in a table of more than 256 tiles.
constexpr int32_t kIndexWrap = 256;

// While the table is walked, tileFlags marks the slots an entry has been
// stored in; the mark is dropped before the flags go to the codec.
constexpr uint8_t kSlotFlagged = 0x01;
constexpr uint8_t kSlotTaken = 0x02;

struct LoadTables {
    int32_t *offsets;
    int32_t *sizes;
    uint8_t *flags;
};

void releaseLoadTables(LoadTables *tables) {
    hostMemFree(tables->offsets);
    hostMemFree(tables->sizes);
    hostMemFree(tables->flags);
}

// Reads the tileCount entries from offset 128 into the tables; dataBytes
// receives the sum of every entry's byte count. FLT_OK, FLT_E_READ, or
// FLT_E_BADFILE for an entry that lands on a slot already taken.
int readTileTable(HostFile file, int32_t tileCount, LoadTables *tables, int64_t *dataBytes) {
    hostFileSeek(file, kG4HeaderSize, HOST_SEEK_SET);
    int64_t runningSum = 0;
    bool positional = true;
    for (int32_t i = 0; i < tileCount; ++i) {
        uint8_t entry[kTableEntrySize];
        if (hostFileRead(file, entry, kTableEntrySize) != kTableEntrySize) {
            return FLT_E_READ;
        }
        int32_t slot = entry[kEntryIndex];
        if (slot >= tileCount) {
            return FLT_E_READ;
        }
        // Until the first entry with a nonzero number, entries are read by
        // their position; from that entry on, by their number.
        if (positional) {
            if (slot == 0) {
                slot = i;
            } else {
                positional = false;
            }
        }
        while ((tables->flags[slot] & kSlotTaken) != 0 && slot + kIndexWrap < tileCount) {
            slot += kIndexWrap;
        }
        // A second entry for a tile would leave another tile without one
        // and give this one the wrong data: the table is damaged.
        if ((tables->flags[slot] & kSlotTaken) != 0) {
            return FLT_E_BADFILE;
        }
        const int32_t byteCount = static_cast<int32_t>(loadLe16(entry + kEntryByteCount));
        tables->offsets[slot] = static_cast<int32_t>(runningSum);
        tables->sizes[slot] = byteCount;
        tables->flags[slot] = static_cast<uint8_t>(
            kSlotTaken | (entry[kEntryFlag] == kFlaggedTile ? kSlotFlagged : 0));
        runningSum += byteCount;
    }
    for (int32_t k = 0; k < tileCount; ++k) {
        tables->flags[k] &= kSlotFlagged;
    }
    *dataBytes = runningSum;
    return FLT_OK;
}

}  // namespace

int loadG4TiledImage(FilterLoadRequest *request, const uint8_t header[kG4HeaderRecordSize],
                     HostFile file) {
    const int32_t width = static_cast<int32_t>(loadLe16(header + kG4RowBytes));
    const int32_t height = static_cast<int32_t>(loadLe16(header + kG4Height));
    if (width < 1 || height < 1) {
        return FLT_E_BADFILE;
    }
    // At most 128 x 128 tiles: both sizes are 16-bit.
    const int32_t tileCount = static_cast<int32_t>(tileGridCount(width, height));

    // With no extent table the data follow the tile table directly, and the
    // header's data offset is not consulted.
    int64_t dataStart = kG4HeaderSize + int64_t{kTableEntrySize} * tileCount;
    if (header[kG4ExtentTiles] != 0) {
        dataStart = loadLe32(header + kG4DataOffset);
    }
    if (dataStart > INT32_MAX) {
        return FLT_E_BADFILE;
    }

    LoadTables tables{};
    tables.offsets = static_cast<int32_t *>(hostMemAllocZeroed(tileCount, sizeof(int32_t)));
    if (tables.offsets == nullptr) {
        return FLT_E_NOMEM;
    }
    tables.sizes = static_cast<int32_t *>(hostMemAlloc(sizeof(int32_t) * tileCount));
    if (tables.sizes == nullptr) {
        releaseLoadTables(&tables);
        return FLT_E_NOMEM;
    }
    tables.flags = static_cast<uint8_t *>(hostMemAlloc(tileCount));
    if (tables.flags == nullptr) {
        releaseLoadTables(&tables);
        return FLT_E_NOMEM;
    }
    memset(tables.sizes, 0, sizeof(int32_t) * tileCount);
    memset(tables.flags, 0, tileCount);

    int64_t dataBytes = 0;
    int result = readTileTable(file, tileCount, &tables, &dataBytes);
    if (result != FLT_OK) {
        releaseLoadTables(&tables);
        return result;
    }
    // The codec adds tile offsets to the data offset in 32 bits.
    if (dataStart + dataBytes > INT32_MAX) {
        releaseLoadTables(&tables);
        return FLT_E_BADFILE;
    }

    ImageDescriptor descriptor;
    clearDescriptor(&descriptor);
    const int32_t resolution = static_cast<int32_t>(loadLe16(header + kG4Resolution));
    descriptor.format = FMT_RAW_G4;
    descriptor.width = width;
    descriptor.height = height;
    descriptor.bitsPerPixel = 1;
    descriptor.xResolution = resolution;
    descriptor.yResolution = resolution;
    descriptor.dataOffset = static_cast<int32_t>(dataStart);
    // A file without the marker is decoded with the bit of perspective 8,
    // although identification reports perspective 6 for it.
    descriptor.orientationFlags = loadLe32(header + kG4OrientationMarker) == kG4MarkerUpright
                                      ? ORIENT_PEL0_LINE270
                                      : ORIENT_PEL90_LINE270;

    TileLayout layout{};
    layout.tileWidth = FLT_TILE_SIZE;
    layout.tileHeight = FLT_TILE_SIZE;
    layout.tileOffsets = tables.offsets;
    layout.tileSizes = tables.sizes;
    layout.tileCount = tileCount;

    HostBitmap *bitmap = request->bitmap;
    const uint32_t bitmapParam = bitmap != nullptr ? bitmap->bitmapParam : 0;
    result = faxLoadTiles(request, file, &descriptor, &layout, request->loadInfo, bitmap,
                          request->loadParamA, bitmapParam, request->loadParamB, tables.flags);
    releaseLoadTables(&tables);
    return result;
}

int checkG4Save(const HostBitmap *bitmap) {
    if (bitmap == nullptr || bitmap->width < 1 || bitmap->height < 1 || bitmap->width > kMaxWidth ||
        bitmap->height > kMaxHeight) {
        return FLT_E_BADARG;
    }
    return FLT_OK;
}

int saveG4TiledImage(FilterSaveRequest *request, HostFile file) {
    HostBitmap *bitmap = request->bitmap;
    // Refuse, before anything is written, what the header cannot describe.
    int result = checkG4Save(bitmap);
    if (result != FLT_OK) {
        return result;
    }
    const int32_t width = bitmap->width;
    const int32_t height = bitmap->height;

    uint8_t header[kG4HeaderRecordSize];
    result = writeG4Header(file, request, header);
    if (result < FLT_OK) {
        return result;
    }

    // At most 128 x 128 tiles within the limits above.
    const int32_t tileCount = static_cast<int32_t>(tileGridCount(width, height));
    const size_t tableBytes = sizeof(int32_t) * static_cast<size_t>(tileCount);
    int32_t *tileSizes = static_cast<int32_t *>(hostMemAlloc(tableBytes));
    if (tileSizes == nullptr) {
        return FLT_E_NOMEM;
    }
    uint8_t *tileFlags = static_cast<uint8_t *>(hostMemAlloc(tileCount));
    if (tileFlags == nullptr) {
        hostMemFree(tileSizes);
        return FLT_E_NOMEM;
    }
    memset(tileFlags, 0, tileCount);

    // The place of the tile table, zero bytes until the table is known, and
    // the extent table, zero bytes for good. The cleared size table serves
    // as the zero bytes of the first.
    memset(tileSizes, 0, tableBytes);
    int32_t extentBytes = kTableEntrySize * header[kG4ExtentTiles];
    if (extentBytes > static_cast<int32_t>(sizeof(kZeroExtent))) {
        extentBytes = static_cast<int32_t>(sizeof(kZeroExtent));
    }
    if (hostFileWrite(file, tileSizes, static_cast<int32_t>(tableBytes)) !=
            static_cast<int32_t>(tableBytes) ||
        hostFileWrite(file, kZeroExtent, extentBytes) != extentBytes) {
        hostMemFree(tileSizes);
        hostMemFree(tileFlags);
        return FLT_E_WRITE;
    }

    TileLayout layout{};
    layout.tileWidth = FLT_TILE_SIZE;
    layout.tileHeight = FLT_TILE_SIZE;
    layout.tileOffsets = nullptr;
    layout.tileSizes = tileSizes;
    layout.tileCount = tileCount;
    result = faxSaveTiles(request, file, bitmap, &layout, tileFlags, 0, request->bitsPerPixel,
                          request->formatId, request->saveParamA, request->saveParamB,
                          request->saveParamC, 0, 0);
    if (result < FLT_OK) {
        hostMemFree(tileSizes);
        hostMemFree(tileFlags);
        return result;
    }

    // A byte count that does not fit its 16 bits would misplace every later
    // tile: the bitmap cannot be stored in this format.
    for (int32_t i = 0; i < tileCount; ++i) {
        if (tileSizes[i] < 0 || tileSizes[i] > kMaxTileByteCount) {
            hostMemFree(tileSizes);
            hostMemFree(tileFlags);
            return FLT_E_BADARG;
        }
    }

    hostFileSeek(file, kG4HeaderSize, HOST_SEEK_SET);
    result = FLT_OK;
    for (int32_t i = 0; i < tileCount; ++i) {
        uint8_t entry[kTableEntrySize];
        entry[kEntryIndex] = static_cast<uint8_t>(tileCount <= kMaxNumberedTiles ? i : 0);
        entry[kEntryFlag] = tileFlags[i] != 0 ? kFlaggedTile : 0;
        storeLe16(entry + kEntryByteCount, static_cast<uint32_t>(tileSizes[i]));
        if (hostFileWrite(file, entry, kTableEntrySize) != kTableEntrySize) {
            result = FLT_E_WRITE;
            break;
        }
    }
    hostMemFree(tileSizes);
    hostMemFree(tileFlags);
    return result;
}
