/*
 * fax.h - the Group 4 fax codec library as a host sees it: the four codec
 * operations (declared in host/codec.h), the codec's result codes, and the
 * load information record a host passes as FilterLoadRequest.loadInfo.
 *
 * Coding: ITU-T T.6, most significant bit first, 1 = black, no EOLs; every
 * stream the codec writes ends with EOFB and is padded to a whole byte; the
 * decoder stops after the image's rows, with or without EOFB, and refuses
 * the uncompressed extension (FAX_E_UNCOMPRESSED).
 *
 * Tiles: 512 x 512, numbered row by row from the top-left tile (tile i is
 * row i / columns, column i % columns), the same for save and load. Tiles
 * at the right and bottom edges are coded as full tiles padded with white;
 * the padding is dropped on load. A tile of size 0 is white, and counted
 * as empty in the load record.
 *
 * The tile flag (tileFlags[i] nonzero): "this tile is stored uncompressed",
 * FAX_UNCOMPRESSED_TILE_BYTES bytes, 512 rows of 64 bytes in the bitmap's
 * bit order, the padding white. faxSaveTiles uses that form only when it is
 * given a tileFlags array and only for a tile whose Group 4 coding is longer
 * than 65535 bytes (a 16-bit byte count); it sets tileFlags[i] to 1 for such
 * a tile and to 0 for every other.
 *
 * Loads: the codec seeks to the data itself. It first sets bitmap->pixels
 * to null; once the size is accepted it allocates the pixels with the
 * kernel's allocator (rowStride ((width + 31) / 32) * 4, every byte white
 * to begin with) and sets the bitmap's width, height, rowStride, resolution
 * (xResolution, or 200 when that is 0 or negative) and viewPerspective
 * (from orientationFlags). Pixels are stored as the file holds them. A
 * single stream of no bytes at all (a writer may store an all-white page
 * as its header alone) reads as a white page and sets FAX_NOTE_NO_DATA.
 *
 * Saves: the bitmap is read, never modified; bits past the width in each
 * row are ignored.
 */
#ifndef CALSG4_HOSTLIBS_FAX_H
#define CALSG4_HOSTLIBS_FAX_H

#include <stdint.h>

#include "filter/filter.h"
#include "host/codec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The resolution a load gives the bitmap for the descriptor's (the
 * header's) xResolution: that value, or 200 when it is 0 or negative. A
 * host that shows what identification reported can show this beside it. */
#define FAX_DEFAULT_RESOLUTION 200
static inline int32_t faxResolutionUsed(int32_t xResolution) {
    return xResolution > 0 ? xResolution : FAX_DEFAULT_RESOLUTION;
}

/* The codec's own failure codes. They reach the host unchanged through the
 * filter, so they are chosen apart from the filter's codes. */
enum {
    FAX_E_NOMEM = -40,        /* the kernel's allocator returned null */
    FAX_E_READ = -41,         /* the coded data lie outside the file */
    FAX_E_WRITE = -42,        /* a write came up short */
    FAX_E_TRUNCATED = -43,    /* the coded data end before the last row */
    FAX_E_BADCODE = -44,      /* a code that cannot occur, or a run past the row */
    FAX_E_UNCOMPRESSED = -45, /* the stream uses the uncompressed extension */
    FAX_E_TOO_LARGE = -46,    /* the image is over the pixel limit */
    FAX_E_BADSIZE = -47,      /* a width or height below 1 */
    FAX_E_BADTILES = -48,     /* the tile table does not describe the image */
    FAX_E_BADBITMAP = -49     /* the bitmap to save has no usable pixels */
};

/* The bytes of a tile stored uncompressed (the flagged form). */
enum { FAX_UNCOMPRESSED_TILE_BYTES = 32768 };

/* The default pixel limit: 2^32 pixels, width times height. That is 512 MiB
 * of bitmap when rows need little padding; a very narrow image costs up to
 * 32 bits a pixel, since rows are padded to 4 bytes. */
#define FAX_DEFAULT_MAX_PIXELS (UINT64_C(1) << 32)

/* Bits of FaxLoadInfo.notes. */
enum {
    FAX_NOTE_NO_DATA = 0x1,     /* the file ends where its coded data would begin (an
                                   empty stream, or only tiles of size 0 with nothing
                                   but zero bytes after them): the image was read as
                                   white */
    FAX_NOTE_EMPTY_TILES = 0x2, /* one tile or more has no coded data (byte count 0)
                                   and was read as white; emptyTiles and
                                   emptyTileList say which */
    FAX_NOTE_BYTES_AFTER = 0x4  /* bytes follow the end of the coded data that no
                                   tile (or the stream) accounts for: trailingBytes.
                                   Zero bytes alone (padding, end markers), up to
                                   64 KiB of them, do not count. Padding is
                                   harmless; with empty tiles it suggests a table
                                   that lost their data */
};

/* How many empty tiles FaxLoadInfo.emptyTileList names. */
enum { FAX_EMPTY_TILE_LIST = 8 };

/* The host's record behind FilterLoadRequest.loadInfo, as the codec reads
 * and fills it. The filter writes viewPerspective before an untiled decode;
 * the codec reads the settings and reports how far it got. A host may pass
 * no record at all: the codec then uses the defaults.
 *
 * The record has two sizes. A host that sets recordSize to
 * sizeof(FaxLoadInfo) gets the fields from 0x60 on filled in as well; with
 * recordSize 0 (a zero-filled record of a host that knows only the first
 * 0x60 bytes) the codec writes nothing at or after 0x60, and the notes
 * still tell that tiles were empty.
 *
 * Pixels after a failed load: the codec decodes every tile it can, leaves
 * what it could not decode white, and still hands the storage to the host,
 * which releases bitmap->pixels with hostMemFree whatever the result. */
typedef struct FaxLoadInfo {
    int32_t reserved0[16];
    int32_t viewPerspective; /* 0x40 written by the filter */
    int32_t rowsDecoded;     /* 0x44 out: image rows complete when decoding stopped
                                (tiled: the rows from the top whose tiles all decoded) */
    int32_t failedTile;      /* 0x48 out: the first tile that failed, or -1 */
    int32_t threads;         /* 0x4C in: tile decode threads at most; 0 chooses (the
                                pool's size, pool.h), 1 (or less) is one; at most 16.
                                Fewer are used for little work, and only idle
                                threads of the process's pool join in */
    uint64_t maxPixels;      /* 0x50 in: pixel limit; 0 means FAX_DEFAULT_MAX_PIXELS */
    int32_t notes;           /* 0x58 out: FAX_NOTE_ bits */
    int32_t recordSize;      /* 0x5C in: sizeof(FaxLoadInfo) for the fields below;
                                0 for a record that ends here */
    int32_t emptyTiles;      /* 0x60 out: tiles with no coded data (tiled loads) */
    int32_t trailingBytes;   /* 0x64 out: with FAX_NOTE_BYTES_AFTER, the bytes of
                                the file after the end of the coded data (tiled:
                                after the furthest tile; single stream: after the
                                last code, once decoded whole); else 0 */
    int32_t emptyTileList[FAX_EMPTY_TILE_LIST]; /* 0x68 out: the first empty tiles'
                                numbers, ascending; -1 past emptyTiles */
} FaxLoadInfo;

FLT_STATIC_ASSERT(offsetof(FaxLoadInfo, viewPerspective) == FLT_LOAD_INFO_VIEW_PERSPECTIVE,
                  "the filter writes viewPerspective at 0x40");
FLT_STATIC_ASSERT(offsetof(FaxLoadInfo, maxPixels) == 0x50, "maxPixels");
FLT_STATIC_ASSERT(offsetof(FaxLoadInfo, recordSize) == 0x5C, "recordSize");
FLT_STATIC_ASSERT(offsetof(FaxLoadInfo, emptyTiles) == 0x60,
                  "the record's first part ends at 0x60");
FLT_STATIC_ASSERT(offsetof(FaxLoadInfo, emptyTileList) == 0x68, "emptyTileList");
FLT_STATIC_ASSERT(sizeof(FaxLoadInfo) == 0x88, "the whole record");

#ifdef __cplusplus
}
#endif

#endif /* CALSG4_HOSTLIBS_FAX_H */
