// header.cpp - the 128-byte binary header of the tiled G4 file: the 41-byte
// record that identifies the file and describes the image, then 87 zero
// bytes.
//
// The record mixes byte orders: most fields are little-endian, dataOffset
// and headerLevel are big-endian, and the resolution is little-endian with
// header tag 0x80 but big-endian with tag 0x01. checkG4Header rewrites the
// record in place so that every field a caller uses reads little-endian.
#include <string.h>

#include "filter/bytes.h"
#include "g4tiled/g4tiled.h"
#include "host/kernel.h"

namespace {

constexpr uint32_t kTagLittleEndianResolution = 0x80;
constexpr uint32_t kTagBigEndianResolution = 0x01;
constexpr uint32_t kDefaultResolution = 200;
constexpr int32_t kHeaderPadding = kG4HeaderSize - kG4HeaderRecordSize;  // 87

// Reserved bytes of the record that the check requires to be zero. Bytes
// 22..25 are reserved too, but files in the wild carry values there.
constexpr int kCheckedReservedBytes[] = {13, 27, 34, 35, 37, 40};

constexpr uint8_t kIndexModeNumbered = 4;  // entries carry tile numbers
constexpr uint8_t kIndexModeZero = 6;      // every entry carries 0
constexpr uint8_t kMaxExtentTiles = 6;     // three tile rows by two columns
constexpr int32_t kMaxNumberedTiles = 252;

constexpr uint8_t kZeroBlock[kHeaderPadding] = {};

}  // namespace

int checkG4Header(uint8_t header[kG4HeaderRecordSize]) {
    // The width is kept in bytes; it becomes pixels, kept to 16 bits.
    uint32_t width = (loadLe16(header + kG4RowBytes) * 8u) & 0xFFFFu;
    storeLe16(header + kG4RowBytes, width);
    storeLe32(header + kG4DataOffset, loadBe32(header + kG4DataOffset));
    uint32_t headerLevel = loadBe16(header + kG4HeaderLevel);
    storeLe16(header + kG4HeaderLevel, headerLevel);

    uint32_t tag = loadLe32(header + kG4HeaderTag);
    if (tag != kTagLittleEndianResolution && tag != kTagBigEndianResolution) {
        return FLT_E_BADFILE;
    }
    if (loadLe16(header + kG4Height) == 0 || width == 0) {
        return FLT_E_BADFILE;
    }
    if (header[kG4ExtentTiles] > kMaxExtentTiles) {
        return FLT_E_BADFILE;
    }
    if (headerLevel != 0 && headerLevel != 1) {
        return FLT_E_BADFILE;
    }
    if (header[kG4IndexMode] != kIndexModeNumbered && header[kG4IndexMode] != kIndexModeZero) {
        return FLT_E_BADFILE;
    }
    for (int offset : kCheckedReservedBytes) {
        if (header[offset] != 0) {
            return FLT_E_BADFILE;
        }
    }

    uint8_t *resolution = header + kG4Resolution;
    if (resolution[0] == 0 && resolution[1] == 0) {
        storeLe16(resolution, kDefaultResolution);
    } else if (tag == kTagBigEndianResolution) {
        storeLe16(resolution, loadBe16(resolution));
    }
    return FLT_OK;
}

int writeG4Header(HostFile file, FilterSaveRequest *request, uint8_t header[kG4HeaderRecordSize]) {
    const HostBitmap *bitmap = request->bitmap;
    const int64_t width = bitmap->width;
    const int64_t height = bitmap->height;
    const int32_t resolution = bitmap->resolution;

    // Every field is 16 bits or less, so every count is kept to 16 bits.
    // The format 129 save refuses the bitmaps whose size would be cut.
    const uint32_t tileCount =
        static_cast<uint32_t>(((height + 511) / 512) * ((width + 511) / 512)) & 0xFFFFu;

    memset(header, 0, kG4HeaderRecordSize);
    storeLe32(header + kG4HeaderTag, kTagLittleEndianResolution);
    storeLe16(header + kG4Height, static_cast<uint32_t>(height) & 0xFFFFu);
    // Whole bytes, rounded up, so that the reader counts the same tiles.
    storeLe16(header + kG4RowBytes, static_cast<uint32_t>((width + 7) / 8) & 0xFFFFu);

    if (tileCount <= kMaxNumberedTiles) {
        header[kG4ShortTileCount] = static_cast<uint8_t>(tileCount);
        header[kG4IndexMode] = kIndexModeNumbered;
    } else {
        header[kG4ShortTileCount] = 0;
        header[kG4IndexMode] = kIndexModeZero;
    }

    // The extent: up to three tile rows and two tile columns.
    const uint32_t heightClass = height <= 512 ? 1 : (height <= 1024 ? 2 : 3);
    const uint32_t widthClass = width <= 512 ? 1 : 2;
    const uint32_t extentTiles = heightClass * widthClass;
    header[kG4ExtentTiles] = static_cast<uint8_t>(extentTiles);
    storeLe16(header + kG4ExtentHeight, 64 * heightClass);
    storeLe16(header + kG4ExtentWidth, 64 * widthClass);

    storeBe32(header + kG4DataOffset, kG4HeaderSize + 4 * (tileCount + extentTiles));
    storeLe32(header + kG4ExtentTableOffset, kG4HeaderSize + 4 * tileCount);
    storeBe16(header + kG4HeaderLevel, 1);
    storeLe32(header + kG4OrientationMarker, kG4MarkerUpright);

    // 0 stands for 200 dots per inch.
    if (resolution != static_cast<int32_t>(kDefaultResolution)) {
        storeLe16(header + kG4Resolution, static_cast<uint32_t>(resolution) & 0xFFFFu);
    }

    if (hostFileWrite(file, header, kG4HeaderRecordSize) != kG4HeaderRecordSize) {
        return FLT_E_WRITE;
    }
    if (hostFileWrite(file, kZeroBlock, kHeaderPadding) != kHeaderPadding) {
        return FLT_E_WRITE;
    }
    return FLT_OK;
}
