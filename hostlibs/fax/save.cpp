// save.cpp - faxSaveImage and faxSaveTiles: a bitmap into Group 4 data at
// the file's current position. The bitmap is only read.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "host/codec.h"
#include "host/kernel.h"
#include "hostlibs/fax/fax.h"
#include "hostlibs/fax/tiles.h"

namespace {

// Coded bytes collected before they are written: a few dozen tiles, and
// little beside a bitmap (a dense page's tiles code to about its size).
constexpr size_t kWriteBlock = size_t{64} << 10;

// The largest gap left in front of a tile. Gaps hold the caller's element
// headers (6 bytes for tiled CALS, none for format 129); this bound keeps
// the write block small.
constexpr int32_t kMaxTileGap = 1 << 16;

int checkBitmap(const HostBitmap *bitmap, int32_t bitsPerPixel) {
    if (bitmap == nullptr || bitmap->pixels == nullptr || bitmap->width < 1 || bitmap->height < 1 ||
        bitsPerPixel != 1 || int64_t{bitmap->rowStride} < (int64_t{bitmap->width} + 7) / 8) {
        return FAX_E_BADBITMAP;
    }
    return 1;
}

// Writes all of data[0..count); false on a short write.
bool writeAll(HostFile file, const uint8_t *data, size_t count) {
    while (count > 0) {
        int32_t piece = static_cast<int32_t>(std::min<size_t>(count, size_t{1} << 30));
        if (hostFileWrite(file, data, piece) != piece) {
            return false;
        }
        data += piece;
        count -= static_cast<size_t>(piece);
    }
    return true;
}

int saveImage(HostFile file, const HostBitmap *bitmap, int32_t bitsPerPixel) {
    int result = checkBitmap(bitmap, bitsPerPixel);
    if (result != 1) {
        return result;
    }
    // Written as it is coded, a block at a time: the stream is never held
    // whole (for dense pages it is about as large as the bitmap).
    t6::Encoder encoder;
    bool written = encoder.encodeStream(
        bitmap->pixels, bitmap->rowStride, bitmap->width, bitmap->height,
        [file](const uint8_t *data, size_t count) { return writeAll(file, data, count); });
    return written ? 1 : FAX_E_WRITE;
}

int saveTiles(HostFile file, const HostBitmap *bitmap, TileLayout *layout, uint8_t *tileFlags,
              int32_t tileGap, int32_t bitsPerPixel) {
    int result = checkBitmap(bitmap, bitsPerPixel);
    if (result != 1) {
        return result;
    }
    fax::TileGrid grid = fax::tileGrid(bitmap->width, bitmap->height);
    // The caller's arrays hold tileCount entries: the codec writes exactly
    // that many, so the count must be the grid's.
    if (layout == nullptr || layout->tileWidth != fax::kTileSide ||
        layout->tileHeight != fax::kTileSide || layout->tileSizes == nullptr ||
        layout->tileCount != grid.count || tileGap < 0 || tileGap > kMaxTileGap) {
        return FAX_E_BADTILES;
    }
    int32_t start = hostFileSeek(file, 0, HOST_SEEK_CUR);
    if (start < 0) {
        return FAX_E_WRITE;
    }
    t6::Encoder encoder;
    std::vector<uint8_t> block;
    block.reserve(kWriteBlock + fax::kMaxCodedTileBytes);
    int64_t blockPosition = start;  // the file position of block[0]
    for (int64_t index = 0; index < grid.count; ++index) {
        block.resize(block.size() + static_cast<size_t>(tileGap), 0);
        size_t tileStart = block.size();
        fax::TilePlace place = fax::tilePlace(grid, bitmap->width, bitmap->height, index);
        bool uncompressed = fax::encodeTile(encoder, bitmap->pixels, bitmap->rowStride, place,
                                            tileFlags != nullptr, block);
        int64_t offset = blockPosition + static_cast<int64_t>(tileStart);
        int64_t size = static_cast<int64_t>(block.size() - tileStart);
        if (offset + size > INT32_MAX) {
            return FAX_E_WRITE;  // past the formats' 32-bit positions
        }
        layout->tileSizes[index] = static_cast<int32_t>(size);
        if (layout->tileOffsets != nullptr) {
            layout->tileOffsets[index] = static_cast<int32_t>(offset);
        }
        if (tileFlags != nullptr) {
            tileFlags[index] = uncompressed ? 1 : 0;
        }
        if (block.size() >= kWriteBlock) {
            if (!writeAll(file, block.data(), block.size())) {
                return FAX_E_WRITE;
            }
            blockPosition += static_cast<int64_t>(block.size());
            block.clear();
        }
    }
    return writeAll(file, block.data(), block.size()) ? 1 : FAX_E_WRITE;
}

}  // namespace

extern "C" {

// The request, the format id and the opaque values are the host's; the
// codec needs none of them. No exception crosses into the host: the only
// ones the codec can meet are allocation failures.

HOST_FAX_API int faxSaveImage(FilterSaveRequest * /*request*/, HostFile file, HostBitmap *bitmap,
                              int32_t bitsPerPixel, int32_t /*formatId*/, uint32_t /*saveParamA*/,
                              uint32_t /*saveParamB*/, uint32_t /*saveParamC*/,
                              int32_t /*reserved0*/, int32_t /*reserved1*/, int32_t /*reserved2*/,
                              int32_t /*reserved3*/) {
    try {
        return saveImage(file, bitmap, bitsPerPixel);
    } catch (...) {
        return FAX_E_NOMEM;
    }
}

HOST_FAX_API int faxSaveTiles(FilterSaveRequest * /*request*/, HostFile file, HostBitmap *bitmap,
                              TileLayout *layout, uint8_t *tileFlags, int32_t tileGap,
                              int32_t bitsPerPixel, int32_t /*formatId*/, uint32_t /*saveParamA*/,
                              uint32_t /*saveParamB*/, uint32_t /*saveParamC*/,
                              int32_t /*reserved0*/, int32_t /*reserved1*/) {
    try {
        return saveTiles(file, bitmap, layout, tileFlags, tileGap, bitsPerPixel);
    } catch (...) {
        return FAX_E_NOMEM;
    }
}

}  // extern "C"
