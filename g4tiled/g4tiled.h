// g4tiled.h - the tiled G4 file with a binary header: the 128-byte header
// (a 41-byte record and 87 zero bytes), the tile table, load and save.
#ifndef CALSG4_G4TILED_G4TILED_H
#define CALSG4_G4TILED_G4TILED_H

#include <stdint.h>

#include "filter/filter.h"

inline constexpr int32_t kG4HeaderRecordSize = 41;
inline constexpr int32_t kG4HeaderSize = 128;

// Field offsets inside the 41-byte record, as they stand in the file.
inline constexpr int kG4HeaderTag = 0;           // LE32
inline constexpr int kG4Height = 4;              // LE16
inline constexpr int kG4RowBytes = 6;            // LE16 (width after the check)
inline constexpr int kG4DataOffset = 8;          // BE32 (LE32 after the check)
inline constexpr int kG4ShortTileCount = 12;     // byte
inline constexpr int kG4ExtentTableOffset = 14;  // LE32
inline constexpr int kG4ExtentHeight = 18;       // LE16
inline constexpr int kG4ExtentWidth = 20;        // LE16
inline constexpr int kG4ExtentTiles = 26;        // byte
inline constexpr int kG4HeaderLevel = 28;        // BE16 (LE16 after the check)
inline constexpr int kG4OrientationMarker = 30;  // LE32
inline constexpr int kG4IndexMode = 36;          // byte
inline constexpr int kG4Resolution = 38;         // LE16 or BE16 (LE16 after the check)
inline constexpr uint32_t kG4MarkerUpright = 0x4568;

// Recognises a format 129 header in the 41 bytes read from offset 0 and
// rewrites them in place so that the fields callers use read little-endian.
// FLT_OK or FLT_E_BADFILE. Must run exactly once on fresh bytes.
int checkG4Header(uint8_t header[kG4HeaderRecordSize]);

// Writes the 128-byte header at the current position; header receives the
// 41 bytes as written. FLT_OK or FLT_E_WRITE.
int writeG4Header(HostFile file, FilterSaveRequest *request, uint8_t header[kG4HeaderRecordSize]);

// Loads a format 129 file whose header checkG4Header has accepted: walks the
// tile table and hands the tiles to faxLoadTiles. FLT_OK, FLT_E_NOMEM,
// FLT_E_READ (an entry reads short or names a tile beyond the table),
// FLT_E_BADFILE (two entries for one tile, or the data start or the end of
// the last tile beyond INT32_MAX), or the codec's result when it is not 1.
int loadG4TiledImage(FilterLoadRequest *request, const uint8_t header[kG4HeaderRecordSize],
                     HostFile file);

// Whether the header can describe the bitmap: at least 1 pixel each way, at
// most 65528 wide and 65535 high. FLT_OK or FLT_E_BADARG (also for no
// bitmap). saveG4TiledImage checks it before its first write.
int checkG4Save(const HostBitmap *bitmap);

// Saves the request's bitmap as a format 129 file. FLT_OK (also when the
// codec answers more than 1), FLT_E_BADARG (a bitmap narrower or lower than
// 1 pixel, wider than 65528 or taller than 65535 pixels, refused before the
// first write; or a tile whose coded size does not fit 16 bits, after which
// no table is written), FLT_E_NOMEM, FLT_E_WRITE, or the codec's result when
// it is below 1.
int saveG4TiledImage(FilterSaveRequest *request, HostFile file);

#endif  // CALSG4_G4TILED_G4TILED_H
