// ber.cpp - BER lengths, element ends and positioned reads for the walks
// over the ODA block.
#include "oda/ber.h"

#include "filter/image.h"
#include "host/kernel.h"

// `length` is written only on success. For example, 82 01 2C gives headerBytes 3 and value 300,
// while a single 25 gives 1 and 37.
int decodeBerLength(const uint8_t *p, int32_t available, BerLength *length) {
    if (available < 1) {
        return FLT_E_READ;
    }
    uint8_t first = p[0];
    if (first < kBerIndefinite) {
        length->headerBytes = 1;
        length->value = first;
        return FLT_OK;
    }
    int32_t k = first - kBerIndefinite;
    if (k == 0 || k > kBerMaxLengthBytes) {
        return FLT_E_BADFILE;
    }
    // Checked before the loop, which reads p[1] to p[k].
    if (available < 1 + k) {
        return FLT_E_READ;
    }
    uint32_t value = 0;
    // Big-endian accumulation; with k at most 4, no bits are shifted out of the 32-bit value.
    for (int32_t i = 1; i <= k; ++i) {
        value = (value << 8) | p[i];
    }
    length->headerBytes = 1 + k;
    length->value = value;
    return FLT_OK;
}

int berElementEnd(int64_t tagPosition, const BerLength *length, int64_t *end) {
    // The value can be close to 2^32, so the sum needs 64 bits. A tag at 2048 with headerBytes 2
    // and value 234 ends at 2285.
    int64_t e = tagPosition + 1 + length->headerBytes + int64_t{length->value};
    if (tagPosition < 0 || e > INT32_MAX) {
        return FLT_E_BADFILE;
    }
    *end = e;
    return FLT_OK;
}

int32_t readAt(HostFile file, int64_t position, uint8_t *buffer, int32_t count) {
    if (position < 0 || position > INT32_MAX) {
        return -1;
    }
    int32_t target = static_cast<int32_t>(position);
    if (hostFileSeek(file, target, HOST_SEEK_SET) != target) {
        return -1;
    }
    // A short read is returned as it is, so callers must compare the result with count.
    return hostFileRead(file, buffer, count);
}

int64_t currentPosition(HostFile file) {
    return hostFileSeek(file, 0, HOST_SEEK_CUR);
}

int odaSaveTileCount(const HostBitmap *bitmap, int64_t *tileCount) {
    if (bitmap == nullptr || bitmap->width < 1 || bitmap->height < 1) {
        return FLT_E_BADARG;
    }
    int64_t n = tileGridCount(bitmap->width, bitmap->height);
    // The largest count that passes is 715827077, since 2415 + 3 * 715827077 is 2147483646.
    if (kOdaFixedBytes + kOdaDirectoryEntrySize * n > INT32_MAX) {
        return FLT_E_BADARG;
    }
    *tileCount = n;
    return FLT_OK;
}

int allocateTileTables(int64_t tileCount, bool sizesFirst, TileLayout *tiles) {
    tiles->tileWidth = FLT_TILE_SIZE;
    tiles->tileHeight = FLT_TILE_SIZE;
    tiles->tileOffsets = nullptr;
    tiles->tileSizes = nullptr;
    tiles->tileCount = 0;
    // The SIZE_MAX test matters where size_t has 32 bits: 1073741824 entries of 4 bytes would wrap
    // to 0.
    if (tileCount < 0 || tileCount > INT32_MAX ||
        static_cast<uint64_t>(tileCount) > SIZE_MAX / sizeof(int32_t)) {
        return FLT_E_NOMEM;
    }
    size_t bytes = static_cast<size_t>(tileCount) * sizeof(int32_t);
    int32_t **first = sizesFirst ? &tiles->tileSizes : &tiles->tileOffsets;
    int32_t **second = sizesFirst ? &tiles->tileOffsets : &tiles->tileSizes;
    *first = static_cast<int32_t *>(hostMemAlloc(bytes));
    if (*first == nullptr) {
        return FLT_E_NOMEM;
    }
    *second = static_cast<int32_t *>(hostMemAlloc(bytes));
    if (*second == nullptr) {
        releaseTileTables(tiles);
        return FLT_E_NOMEM;
    }
    // Set only once both tables exist, so a failed call leaves null tables and a count of 0.
    tiles->tileCount = static_cast<int32_t>(tileCount);
    return FLT_OK;
}

// tileCount keeps its value here, so a nonzero count doesn't prove that the tables still exist.
void releaseTileTables(TileLayout *tiles) {
    hostMemFree(tiles->tileSizes);
    hostMemFree(tiles->tileOffsets);
    tiles->tileSizes = nullptr;
    tiles->tileOffsets = nullptr;
}
