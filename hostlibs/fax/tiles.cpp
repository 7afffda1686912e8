// tiles.cpp - the tile driver: placing, decoding and encoding 512 x 512
// tiles in memory.
#include "hostlibs/fax/tiles.h"

#include <algorithm>
#include <cstring>

#include "hostlibs/fax/fax.h"

namespace fax {

namespace {

// The mask of the bits of a row's last byte that lie inside `width` pixels
// (0xFF when the width is a multiple of 8).
uint8_t lastByteMask(int32_t width) {
    int32_t used = width % 8;
    // The shift leaves the top `used` bits set in the low byte, which the cast keeps: for a width
    // of 13, used is 5 and 0xFF00 >> 5 is 0x07F8, giving 0xF8.
    return used == 0 ? uint8_t{0xFF} : static_cast<uint8_t>(0xFF00 >> used);
}

}  // namespace

TileGrid tileGrid(int32_t width, int32_t height) {
    TileGrid grid;
    // Rounds up, so a partly filled tile at the edge counts: 1000 pixels give 1511 / 512 = 2
    // columns. The sum is 64-bit because width + 511 can pass INT32_MAX.
    grid.columns = static_cast<int32_t>((int64_t{width} + kTileSide - 1) / kTileSide);
    grid.rows = static_cast<int32_t>((int64_t{height} + kTileSide - 1) / kTileSide);
    grid.count = int64_t{grid.columns} * grid.rows;
    return grid;
}

TilePlace tilePlace(const TileGrid &grid, int32_t width, int32_t height, int64_t index) {
    TilePlace place;
    // Needs a grid of at least one column and an index in [0, grid.count). For a 1000 x 700 image,
    // tile 3 is column 1, row 1: x and y are 512, keepWidth is 488 and keepHeight 188.
    int64_t column = index % grid.columns;
    int64_t row = index / grid.columns;
    place.x = static_cast<int32_t>(column * kTileSide);
    place.y = static_cast<int32_t>(row * kTileSide);
    place.keepWidth = std::min(kTileSide, width - place.x);
    place.keepHeight = std::min(kTileSide, height - place.y);
    return place;
}

int resultOfStatus(t6::Status status) {
    switch (status) {
        case t6::Status::kOk:
            return 1;
        case t6::Status::kTruncated:
            return FAX_E_TRUNCATED;
        case t6::Status::kBadCode:
            return FAX_E_BADCODE;
        case t6::Status::kUncompressed:
            return FAX_E_UNCOMPRESSED;
        case t6::Status::kBadSize:
            return FAX_E_BADSIZE;
    }
    // Reached only by a value outside the cases above; without a default label, compilers can warn
    // when a new status is not handled.
    return FAX_E_BADCODE;
}

TileOutcome decodeTile(t6::Decoder &decoder, const uint8_t *data, size_t size, bool uncompressed,
                       uint8_t *pixels, ptrdiff_t stride, const TilePlace &place) {
    // x is a multiple of 512, so x / 8 is exact and a tile's rows start on a byte boundary. y is
    // widened first so that the offset of a large bitmap does not overflow 32 bits.
    uint8_t *origin = pixels + static_cast<ptrdiff_t>(place.y) * stride + place.x / 8;
    if (!uncompressed) {
        t6::DecodeResult decoded =
            decoder.decodeClipped(data, size, origin, stride, kTileSide, kTileSide, place.keepWidth,
                                  place.keepHeight, t6::Unreached::kKeep);
        return {resultOfStatus(decoded.status), decoded.rowsDecoded};
    }
    // The uncompressed form: as many whole rows as the data hold.
    int32_t rowsHeld = static_cast<int32_t>(std::min(size, kUncompressedTileBytes) / kTileRowBytes);
    size_t keepBytes = static_cast<size_t>(place.keepWidth + 7) / 8;
    uint8_t mask = lastByteMask(place.keepWidth);
    for (int32_t row = 0; row < std::min(rowsHeld, place.keepHeight); ++row) {
        uint8_t *out = origin + static_cast<ptrdiff_t>(row) * stride;
        std::memcpy(out, data + static_cast<size_t>(row) * kTileRowBytes, keepBytes);
        out[keepBytes - 1] &= mask;
    }
    // Judged against the full tile, not keepHeight: with 200 rows held and keepHeight 188, every
    // visible row is written, yet the result is still FAX_E_TRUNCATED.
    if (rowsHeld < kTileSide) {
        return {FAX_E_TRUNCATED, rowsHeld};
    }
    return {1, kTileSide};
}

bool encodeTile(t6::Encoder &encoder, const uint8_t *pixels, ptrdiff_t stride,
                const TilePlace &place, bool allowUncompressed, std::vector<uint8_t> &out) {
    const uint8_t *origin = pixels + static_cast<ptrdiff_t>(place.y) * stride + place.x / 8;
    size_t start = out.size();
    encoder.encodePadded(origin, stride, place.keepWidth, place.keepHeight, kTileSide, kTileSide,
                         out);
    // `out` may already hold earlier tiles, so only the growth since `start` counts. A stream of
    // exactly 65535 bytes stays Group 4.
    if (!allowUncompressed || out.size() - start <= kMaxCountedTileBytes) {
        return false;
    }
    // Cut back to `start` first, so that the next resize fills the whole tile with zeros; a single
    // resize would leave Group 4 bytes in the padding.
    out.resize(start);
    out.resize(start + kUncompressedTileBytes, 0);
    size_t keepBytes = static_cast<size_t>(place.keepWidth + 7) / 8;
    uint8_t mask = lastByteMask(place.keepWidth);
    for (int32_t row = 0; row < place.keepHeight; ++row) {
        uint8_t *to = out.data() + start + static_cast<size_t>(row) * kTileRowBytes;
        std::memcpy(to, origin + static_cast<ptrdiff_t>(row) * stride, keepBytes);
        to[keepBytes - 1] &= mask;
    }
    return true;
}

ViewPerspective perspectiveOfFlags(OrientationFlags flags) {
    struct Entry {
        int32_t bit;
        ViewPerspective perspective;
    };
    static constexpr Entry kOrder[] = {
        {ORIENT_PEL0_LINE270, 1},  {ORIENT_PEL270_LINE270, 6}, {ORIENT_PEL180_LINE270, 3},
        {ORIENT_PEL90_LINE270, 8}, {ORIENT_PEL90_LINE90, 5},   {ORIENT_PEL180_LINE90, 2},
        {ORIENT_PEL270_LINE90, 7},
    };
    // Table order decides when several bits are set, not their numeric value: 0x0A0 gives 3, as
    // 0x080 comes before 0x020.
    for (const Entry &entry : kOrder) {
        if ((flags & entry.bit) != 0) {
            return entry.perspective;
        }
    }
    return 4;
}

}  // namespace fax
