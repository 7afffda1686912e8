// tiles.h - the fax codec's tile driver on memory: how an image is cut into
// 512 x 512 tiles, how one tile is coded into bytes and decoded from them,
// and the bounds that keep every read and allocation of the codec finite.
// The file-level operations of host/codec.h are built on it; tests,
// benchmarks and fuzzers may use it on its own.
#ifndef CALSG4_HOSTLIBS_FAX_TILES_H
#define CALSG4_HOSTLIBS_FAX_TILES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filter/filter.h"
#include "hostlibs/fax/fax.h"
#include "hostlibs/t6/t6.h"

namespace fax {

inline constexpr int32_t kTileSide = FLT_TILE_SIZE;
inline constexpr size_t kTileRowBytes = kTileSide / 8;

// A tile stored uncompressed (the flagged form): 512 rows of 64 bytes, 1 =
// black, most significant bit first, the padding beyond the image white.
inline constexpr size_t kUncompressedTileBytes = kTileRowBytes * kTileSide;
static_assert(kUncompressedTileBytes == FAX_UNCOMPRESSED_TILE_BYTES);

// The largest coded tile a 16-bit byte count describes. A tile whose Group 4
// coding is longer is stored uncompressed where the caller allows it.
inline constexpr size_t kMaxCountedTileBytes = 65535;

// The most coded bytes that can belong to a width x height image.
//
// Every code word the decoder accepts moves the coding position forward:
// a vertical code to a1 > a0, a horizontal code over two runs of which at
// least one is not empty, a pass code to b2 > a0. The costliest ways to
// move one pixel are horizontal codes with one empty run: 3 bits of mode,
// at most 6 bits for a one-pixel run and 10 bits for an empty black run, 19
// bits in all; long runs cost less per pixel (a make-up code covers 64
// pixels or more). So 24 bits per pixel, plus 64 bits per row for the codes
// that open a row, plus the end-of-block, cover every stream the decoder
// can finish. Bytes past this bound can never be part of the image, so the
// codec never reads or holds more than this, whatever length the file
// claims.
// (Saturates for images of more than 2^60 pixels, which no allocator
// provides.)
inline constexpr uint64_t codedBound(uint64_t width, uint64_t height) {
    if (width > (uint64_t{1} << 31) || height > (uint64_t{1} << 31) ||
        width * height > (uint64_t{1} << 60)) {
        return UINT64_MAX;
    }
    return 3 * width * height + 8 * height + 16;
}

inline constexpr size_t kMaxCodedTileBytes = static_cast<size_t>(codedBound(kTileSide, kTileSide));

// The tile grid of an image: tile i covers column i % columns and row
// i / columns, counted from the top-left tile.
struct TileGrid {
    int32_t columns;
    int32_t rows;
    int64_t count;
};

TileGrid tileGrid(int32_t width, int32_t height);

// Where tile `index` lies in a width x height bitmap, and how much of it is
// inside the image (keepWidth x keepHeight, 1 to 512 each).
struct TilePlace {
    int32_t x;
    int32_t y;
    int32_t keepWidth;
    int32_t keepHeight;
};

TilePlace tilePlace(const TileGrid &grid, int32_t width, int32_t height, int64_t index);

// The codec result (1 or a FAX_E_ code) of a decoder status.
int resultOfStatus(t6::Status status);

// What became of one tile: the codec result and the tile's rows (0 to 512)
// that were complete when its decoding stopped.
struct TileOutcome {
    int result;
    int32_t rowsDecoded;
};

// Decodes one tile from data[0..size) into its place in the bitmap (rows
// `stride` bytes apart), writing only the part inside the image: the rows
// it covers get ceil(keepWidth / 8) bytes each, with bits past the image's
// width written as 0. Rows the data cannot complete are not written at all
// (the codec's bitmaps are white from their allocation), so a tile that
// fails early touches no more of the bitmap than it reached. `uncompressed`
// selects the flagged form. Never reads data past `size`.
TileOutcome decodeTile(t6::Decoder &decoder, const uint8_t *data, size_t size, bool uncompressed,
                       uint8_t *pixels, ptrdiff_t stride, const TilePlace &place);

// Appends the coding of one tile to `out`: the tile's pixels of the bitmap
// (bits past the image's width ignored) and white padding, as a Group 4
// stream, or, when `allowUncompressed` is set and that stream would be
// longer than kMaxCountedTileBytes, in the uncompressed form. Returns true
// when the uncompressed form was used. Never modifies the bitmap.
bool encodeTile(t6::Encoder &encoder, const uint8_t *pixels, ptrdiff_t stride,
                const TilePlace &place, bool allowUncompressed, std::vector<uint8_t> &out);

// The ViewPerspective that OrientationFlags decode to: the first bit set in
// the order 0x001 (1), 0x010 (6), 0x080 (3), 0x020 (8), 0x100 (5), 0x200
// (2), 0x400 (7); no bit gives 4.
ViewPerspective perspectiveOfFlags(OrientationFlags flags);

}  // namespace fax

#endif  // CALSG4_HOSTLIBS_FAX_TILES_H
