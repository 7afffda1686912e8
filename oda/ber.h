// ber.h - what every walk over the ODA block shares: BER definite lengths,
// element ends and file positions worked out in 64 bits, positioned reads,
// and the tile count of an image being saved.
#ifndef CALSG4_ODA_BER_H
#define CALSG4_ODA_BER_H

#include <stdint.h>

#include "filter/filter.h"

// The BER length that follows a tag. headerBytes counts the length byte
// itself and its k length bytes (1 for the short form, 1 + k for 0x80 + k);
// the element's header is the tag plus headerBytes.
struct BerLength {
    int32_t headerBytes;
    uint32_t value;
};

inline constexpr uint8_t kBerIndefinite = 0x80;
inline constexpr int32_t kBerMaxLengthBytes = 4;

// Decodes the definite length whose first byte is p[0]; available bytes can
// be read from p. The short form and the long forms with 1 to 4 length bytes
// are decoded. FLT_E_BADFILE for the indefinite form and for more than 4
// length bytes; FLT_E_READ when the length bytes lie beyond available.
int decodeBerLength(const uint8_t *p, int32_t available, BerLength *length);

// The file position just after an element whose tag stands at tagPosition:
// tag, length bytes and content, in 64 bits. FLT_E_BADFILE when it lies
// beyond INT32_MAX, the largest position a file of the host can have.
int berElementEnd(int64_t tagPosition, const BerLength *length, int64_t *end);

// Seeks to position (origin 0) and reads up to count bytes. Returns the
// number of bytes read, or -1 when the position is outside 0..INT32_MAX or
// the seek does not land there.
int32_t readAt(HostFile file, int64_t position, uint8_t *buffer, int32_t count);

// The current file position, or -1.
int64_t currentPosition(HostFile file);

// The tile count of a bitmap that the tiled writer can describe: width and
// height at least 1, and a tile directory (3 bytes a tile) small enough that
// every length and position of the block, up to the start of the tile
// sequence's content in a file written from offset 0, fits in a positive
// int32. FLT_E_BADARG otherwise.
int odaSaveTileCount(const HostBitmap *bitmap, int64_t *tileCount);

// 2048-byte text header, 299-byte head, 62-byte tiling description and the
// 6-byte tile sequence header: the bytes of a tiled file apart from the
// directory and the tile elements.
inline constexpr int64_t kOdaFixedBytes = 2048 + 299 + 62 + 6;
inline constexpr int32_t kOdaDirectoryEntrySize = 3;

// Tags the walks look for.
inline constexpr uint8_t kOdaTagFirst = 0xA0;         // [0], the block's first element
inline constexpr uint8_t kOdaTagPage = 0xA2;          // [2]
inline constexpr uint8_t kOdaTagLast = 0xA3;          // [3], holds the tiles
inline constexpr uint8_t kOdaTagPresentation = 0xA6;  // [6]
inline constexpr uint8_t kOdaTagLayout = 0xA8;        // [8]
inline constexpr uint8_t kOdaTagSequence = 0x30;      // SEQUENCE: the tile sequence
inline constexpr uint8_t kOdaTagOctetString = 0x04;   // a tile element
inline constexpr uint8_t kBerOneByteLongForm = 0x81;
inline constexpr uint8_t kBerFourByteLongForm = 0x84;

// The six bytes in front of the tile directory (two [0] elements holding 00
// inside [8]), and how far into the block the window scans look for them.
inline constexpr uint8_t kOdaDirectoryMarker[6] = {0x80, 0x01, 0x00, 0x80, 0x01, 0x00};
inline constexpr int32_t kOdaWindowSize = 256;
inline constexpr int32_t kOdaWindowScanPositions = 184;
inline constexpr int32_t kOdaHeaderRead = 8;
inline constexpr int32_t kOdaMaxPageElements = 5;

// Allocates the two tables of tileCount int32 entries (sizes first when
// sizesFirst, else offsets first) and fills the TileLayout with 512 x 512
// tiles. FLT_E_NOMEM when either allocation fails or the size overflows;
// nothing stays allocated then.
int allocateTileTables(int64_t tileCount, bool sizesFirst, TileLayout *tiles);

// Releases both tables of a TileLayout filled by allocateTileTables.
void releaseTileTables(TileLayout *tiles);

#endif  // CALSG4_ODA_BER_H
