// tiled_save.cpp - writes a tiled CALS (type 2) file: the text header and
// the ODA block up to the tile directory, a placeholder for the tile
// sequence header, the tiles through the codec with six free bytes in front
// of each, and then each tile's header and the lengths known only after
// coding.
#include "cals/cals.h"
#include "filter/bytes.h"
#include "host/codec.h"
#include "host/kernel.h"
#include "oda/ber.h"
#include "oda/oda.h"

namespace {

constexpr int32_t kTileGap = 6;
constexpr int32_t kElementHeaderSize = 6;  // tag, 0x84 and a 4-byte length

// Writes a tag, 0x84 and a 4-byte big-endian length at position.
int writeElementHeader(HostFile file, int64_t position, uint8_t tag, uint32_t length) {
    uint8_t header[kElementHeaderSize] = {tag, kBerFourByteLongForm};
    storeBe32(header + 2, length);
    hostFileSeek(file, static_cast<int32_t>(position), HOST_SEEK_SET);
    if (hostFileWrite(file, header, kElementHeaderSize) != kElementHeaderSize) {
        return FLT_E_WRITE;
    }
    return FLT_OK;
}

// Everything after the codec call: the tile headers in their gaps, the
// length of [3] and the tile sequence header. The codec's report is checked
// first, so no header lands outside the tile sequence.
int finishTiles(HostFile file, const TileLayout *tiles, int64_t headEnd, int64_t sequenceStart) {
    int64_t sequenceEnd = currentPosition(file);
    int64_t tileBytes = sequenceEnd - sequenceStart;
    int64_t outerLength = (sequenceStart - headEnd) + tileBytes;
    if (sequenceEnd < sequenceStart || outerLength > INT32_MAX) {
        // The coded image is larger than the format's lengths can describe.
        return FLT_E_BADARG;
    }
    for (int32_t i = 0; i < tiles->tileCount; ++i) {
        int64_t offset = tiles->tileOffsets[i];
        int64_t size = tiles->tileSizes[i];
        if (offset - kTileGap < sequenceStart || size < 0 || offset + size > sequenceEnd) {
            return FLT_E_WRITE;
        }
    }
    for (int32_t i = 0; i < tiles->tileCount; ++i) {
        int result =
            writeElementHeader(file, int64_t{tiles->tileOffsets[i]} - kTileGap, kOdaTagOctetString,
                               static_cast<uint32_t>(tiles->tileSizes[i]));
        if (result != FLT_OK) {
            return result;
        }
    }
    uint8_t length[4];
    storeBe32(length, static_cast<uint32_t>(outerLength));
    hostFileSeek(file, static_cast<int32_t>(headEnd - 4), HOST_SEEK_SET);
    if (hostFileWrite(file, length, 4) != 4) {
        return FLT_E_WRITE;
    }
    return writeElementHeader(file, sequenceStart - kElementHeaderSize, kOdaTagSequence,
                              static_cast<uint32_t>(tileBytes));
}

}  // namespace

int saveTiledCals(FilterSaveRequest *request, HostFile file) {
    if (request == nullptr) {
        return FLT_E_BADARG;
    }
    HostBitmap *bitmap = request->bitmap;
    int64_t tileCount = 0;
    int result = odaSaveTileCount(bitmap, &tileCount);
    if (result != FLT_OK) {
        return result;
    }
    ViewPerspective perspective = bitmap->viewPerspective;

    int32_t headEnd = 0;
    result = writeCalsHeader(file, request, &headEnd, CALS_LAYOUT_TILED);
    if (result < FLT_OK) {
        return result;
    }

    TileLayout tiles;
    result = allocateTileTables(tileCount, true, &tiles);
    if (result != FLT_OK) {
        return result;
    }

    const uint8_t placeholder[kElementHeaderSize] = {
        kOdaTagSequence, kBerFourByteLongForm, 0, 0, 0, 0};
    if (hostFileWrite(file, placeholder, kElementHeaderSize) != kElementHeaderSize) {
        result = FLT_E_WRITE;
    } else {
        int64_t sequenceStart = currentPosition(file);
        bitmap->viewPerspective = 1;
        result = faxSaveTiles(request, file, bitmap, &tiles, nullptr, kTileGap,
                              request->bitsPerPixel, request->formatId, request->saveParamA,
                              request->saveParamB, request->saveParamC, 0, 0);
        bitmap->viewPerspective = perspective;
        if (result >= FLT_OK) {
            result = finishTiles(file, &tiles, headEnd, sequenceStart);
        }
    }
    releaseTileTables(&tiles);
    return result;
}
