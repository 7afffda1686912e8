// block.cpp - the ODA descriptor block of a tiled CALS file as this system
// writes it: the 299-byte head, the 62-byte tiling description and the tile
// directory, written right after the 2048-byte text header.
#include <string.h>

#include "filter/bytes.h"
#include "filter/image.h"
#include "host/kernel.h"
#include "oda/ber.h"
#include "oda/oda.h"

// Block offsets 0..298. Width at 21 and 273, height at 27 and 279, the
// resolution code at 46 and the length of [3] at 295 are filled in per image.
const uint8_t ODA_HEAD_TEMPLATE[kOdaHeadSize] = {
    0xA0, 0x81, 0xEA,                                              // 0   [0], 234 bytes
    0x81, 0x01, 0x31,                                              // 3   [1] "1"
    0xA2, 0x67,                                                    // 6   [2], 103 bytes
    0x81, 0x01, 0x00,                                              // 8   [1] 00
    0xA2, 0x25,                                                    // 11  [2], 37 bytes
    0xA8, 0x13,                                                    // 13  [8], 19 bytes
    0x30, 0x11,                                                    // 15  SEQUENCE, 17 bytes
    0x30, 0x0C,                                                    // 17  SEQUENCE, 12 bytes
    0x80, 0x04, 0x00, 0x00, 0x00, 0x00,                            // 19  [0] width
    0x80, 0x04, 0x00, 0x00, 0x00, 0x00,                            // 25  [0] height
    0x02, 0x01, 0x00,                                              // 31  INTEGER 0
    0x80, 0x01, 0x00,                                              // 34  [0] 00
    0x81, 0x01, 0x03,                                              // 37  [1] 03
    0xA5, 0x08,                                                    // 40  [5], 8 bytes
    0xA0, 0x06,                                                    // 42  [0], 6 bytes
    0x02, 0x01, 0x06,                                              // 44  INTEGER resolution code
    0x02, 0x01, 0x01,                                              // 47  INTEGER 1
    0x84, 0x06, 0x2B, 0x0E, 0x0B, 0x00, 0x01, 0x01,                // 50  [4] 1.3.14.11.0.1.1
    0xA5, 0x06,                                                    // 58  [5], 6 bytes
    0x06, 0x04, 0x58, 0x02, 0x07, 0x02,                            // 60  OID 2.8.2.7.2
    0x86, 0x01, 0x01,                                              // 66  [6] 01
    0xA8, 0x16,                                                    // 69  [8], 22 bytes
    0x43, 0x08, 'I', 'S', 'O', ' ', '8', '6', '1', '3',            // 71 [APPLICATION 3]
    0x44, 0x0A, '1', '9', '8', '9', '-', '0', '7', '-', '0', '4',  // 81
                                                                   // [APPLICATION
                                                                   // 4]
    0xAA, 0x10,                                                    // 93  [10], 16 bytes
    0xA0, 0x0E,                                                    // 95  [0], 14 bytes
    0x80, 0x04, 0x58, 0x02, 0x07, 0x02,                            // 97  [0] 2.8.2.7.2
    0xAA, 0x06,                                                    // 103 [10], 6 bytes
    0x86, 0x04, 0x58, 0x03, 0x07, 0x05,                            // 105 [6] 2.8.3.7.5
    0xA3, 0x7C,                                                    // 111 [3], 124 bytes
    0xA7, 0x7A,                                                    // 113 [7], 122 bytes
    0xA5, 0x78,                                                    // 115 [5], 120 bytes
    0x43, 0x76,  // 117 [APPLICATION 3], 118 zero bytes
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 119
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 139
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 159
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 179
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 199
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,        // 219..236
    0xA2, 0x0D,                                                  // 237 [2], 13 bytes
    0x02, 0x01, 0x00,                                            // 239 INTEGER 0
    0x31, 0x08,                                                  // 242 SET, 8 bytes
    0x41, 0x01, 0x31,                                            // 244 [APPLICATION 1] "1"
    0xA0, 0x03,                                                  // 247 [0], 3 bytes
    0x12, 0x01, 0x30,                                            // 249 NumericString "0"
    0xA2, 0x27,                                                  // 252 [2], 39 bytes
    0x02, 0x01, 0x02,                                            // 254 INTEGER 2
    0x31, 0x22,                                                  // 257 SET, 34 bytes
    0x41, 0x03, 0x31, 0x20, 0x30,                                // 259 [APPLICATION 1] "1 0"
    0xA1, 0x03,                                                  // 264 [1], 3 bytes
    0x12, 0x01, 0x30,                                            // 266 NumericString "0"
    0xA4, 0x0C,                                                  // 269 [4], 12 bytes
    0x80, 0x04, 0x00, 0x00, 0x00, 0x00,                          // 271 [0] width
    0x81, 0x04, 0x00, 0x00, 0x00, 0x00,                          // 277 [1] height
    0xA6, 0x08,                                                  // 283 [6], 8 bytes
    0xA1, 0x06,                                                  // 285 [1], 6 bytes
    0x80, 0x01, 0x00,                                            // 287 [0] 00: pel path 0
    0x81, 0x01, 0x03,                                            // 290 [1] 03: line progression 270
    0xA3, 0x84, 0x00, 0x00, 0x00, 0x00,  // 293 [3], length filled in after coding
};

// Block offsets 299..360 (template offset = block offset - 299). The SET
// length at 2, the inner [2] length at 21, width at 30, height at 36 and
// the [9] length at 58 are filled in per image.
const uint8_t ODA_TILING_TEMPLATE[kOdaTilingSize] = {
    0x31, 0x84, 0x00, 0x00, 0x00, 0x00,        // 0  SET, D + 56
    0x40, 0x05, 0x31, 0x20, 0x30, 0x20, 0x30,  // 6  [APPLICATION 0] "1 0 0"
    0x86, 0x04, 0x58, 0x03, 0x07, 0x05,        // 13 [6] 2.8.3.7.5
    0xA2, 0x84, 0x00, 0x00, 0x00, 0x00,        // 19 [2], D + 37
    0x82, 0x01, 0x01,                          // 25 [2] 01
    0x80, 0x04, 0x00, 0x00, 0x00, 0x00,        // 28 [0] width
    0x81, 0x04, 0x00, 0x00, 0x00, 0x00,        // 34 [1] height
    0x84, 0x02, 0x02, 0x00,                    // 40 [4] tile width 512
    0x85, 0x02, 0x02, 0x00,                    // 44 [5] tile height 512
    0xA8, 0x06,                                // 48 [8], 6 bytes
    0x80, 0x01, 0x00,                          // 50 [0] 00
    0x80, 0x01, 0x00,                          // 53 [0] 00
    0xA9, 0x84, 0x00, 0x00, 0x00, 0x00,        // 56 [9], D: the tile directory
};

namespace {

constexpr int32_t kHeadWidthAt[2] = {21, 273};
constexpr int32_t kHeadHeightAt[2] = {27, 279};
constexpr int32_t kHeadCodeAt = 46;
constexpr int32_t kTilingSetLengthAt = 2;
constexpr int32_t kTilingInnerLengthAt = 21;
constexpr int32_t kTilingWidthAt = 30;
constexpr int32_t kTilingHeightAt = 36;
constexpr int32_t kTilingDirectoryLengthAt = 58;
constexpr int64_t kSetLengthExtra = 56;
constexpr int64_t kInnerLengthExtra = 37;

// The directory is written from a buffer of at most this many bytes (a
// whole number of entries), so a large grid needs no buffer of its size.
constexpr int64_t kDirectoryChunk = 3 * 4096;

constexpr uint8_t kDirectoryEntry[kOdaDirectoryEntrySize] = {0x02, 0x01, 0x02};

// The ODA resolution code of a resolution: 6 (200 dpi) for the lowest band
// down to 1 (1200 dpi) for the highest.
uint8_t resolutionCode(int32_t resolution) {
    return static_cast<uint8_t>(6 - resolutionBand(resolution));
}

}  // namespace

int writeOdaBlock(HostFile file, FilterSaveRequest *request, int32_t *headEnd) {
    if (request == nullptr) {
        return FLT_E_BADARG;
    }
    const HostBitmap *bitmap = request->bitmap;
    int64_t tileCount = 0;
    int result = odaSaveTileCount(bitmap, &tileCount);
    if (result != FLT_OK) {
        return result;
    }
    uint32_t width = static_cast<uint32_t>(bitmap->width);
    uint32_t height = static_cast<uint32_t>(bitmap->height);

    uint8_t head[kOdaHeadSize];
    memcpy(head, ODA_HEAD_TEMPLATE, sizeof head);
    for (int i = 0; i < 2; ++i) {
        storeBe32(head + kHeadWidthAt[i], width);
        storeBe32(head + kHeadHeightAt[i], height);
    }
    head[kHeadCodeAt] = resolutionCode(bitmap->resolution);
    if (hostFileWrite(file, head, kOdaHeadSize) != kOdaHeadSize) {
        return FLT_E_WRITE;
    }
    if (headEnd != nullptr) {
        *headEnd = hostFileSeek(file, 0, HOST_SEEK_CUR);
    }

    int64_t directoryBytes = kOdaDirectoryEntrySize * tileCount;
    int64_t chunkBytes = directoryBytes < kDirectoryChunk ? directoryBytes : kDirectoryChunk;
    uint8_t *chunk = static_cast<uint8_t *>(hostMemAlloc(static_cast<size_t>(chunkBytes)));
    if (chunk == nullptr) {
        return FLT_E_NOMEM;
    }
    for (int64_t i = 0; i < chunkBytes; i += kOdaDirectoryEntrySize) {
        memcpy(chunk + i, kDirectoryEntry, kOdaDirectoryEntrySize);
    }

    uint8_t tiling[kOdaTilingSize];
    memcpy(tiling, ODA_TILING_TEMPLATE, sizeof tiling);
    storeBe32(tiling + kTilingSetLengthAt, static_cast<uint32_t>(directoryBytes + kSetLengthExtra));
    storeBe32(tiling + kTilingInnerLengthAt,
              static_cast<uint32_t>(directoryBytes + kInnerLengthExtra));
    storeBe32(tiling + kTilingWidthAt, width);
    storeBe32(tiling + kTilingHeightAt, height);
    storeBe32(tiling + kTilingDirectoryLengthAt, static_cast<uint32_t>(directoryBytes));
    result = FLT_OK;
    if (hostFileWrite(file, tiling, kOdaTilingSize) != kOdaTilingSize) {
        result = FLT_E_WRITE;
    }
    for (int64_t left = directoryBytes; result == FLT_OK && left > 0;) {
        int32_t piece = static_cast<int32_t>(left < chunkBytes ? left : chunkBytes);
        if (hostFileWrite(file, chunk, piece) != piece) {
            result = FLT_E_WRITE;
        }
        left -= piece;
    }
    hostMemFree(chunk);
    return result;
}
