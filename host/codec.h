/*
 * codec.h - the host's fax codec as the filter sees it: Group 4 (ITU-T T.6)
 * decoding into and encoding from the host bitmap, as one stream or as
 * 512 x 512 tiles.
 *
 * Import ordinals on the host's own platform: faxLoadImage 200,
 * faxSaveImage 201, faxLoadTiles 202, faxSaveTiles 203.
 *
 * Results: faxLoadImage and faxSaveTiles succeed with 1 or more; the tile
 * loads count only 1 as success; faxSaveImage's result is the caller's to
 * pass on. Negative results are the codec's own failure codes.
 */
#ifndef CALSG4_HOST_CODEC_H
#define CALSG4_HOST_CODEC_H

#include <stdint.h>

#include "filter/filter.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(CALSG4_BUILDING_FAX)
#define HOST_FAX_API __declspec(dllexport)
#else
#define HOST_FAX_API __declspec(dllimport)
#endif
#else
#define HOST_FAX_API __attribute__((visibility("default")))
#endif

/* Decodes the one stream at descriptor->dataOffset into bitmap. The file's
 * position on entry does not matter: the codec seeks itself. */
HOST_FAX_API int faxLoadImage(FilterLoadRequest *request, HostFile file,
                              ImageDescriptor *descriptor, void *loadInfo, HostBitmap *bitmap,
                              uint32_t loadParamA, uint32_t bitmapParam, uint32_t loadParamB);

/* Encodes the whole bitmap as one stream from the current file position. */
HOST_FAX_API int faxSaveImage(FilterSaveRequest *request, HostFile file, HostBitmap *bitmap,
                              int32_t bitsPerPixel, int32_t formatId, uint32_t saveParamA,
                              uint32_t saveParamB, uint32_t saveParamC, int32_t reserved0,
                              int32_t reserved1, int32_t reserved2, int32_t reserved3);

/* Decodes layout->tileCount tiles into bitmap; tileOffsets[i] counts from
 * descriptor->dataOffset. tileFlags, when given, holds one byte per tile,
 * nonzero where the file marks the tile. */
HOST_FAX_API int faxLoadTiles(FilterLoadRequest *request, HostFile file,
                              ImageDescriptor *descriptor, TileLayout *layout, void *loadInfo,
                              HostBitmap *bitmap, uint32_t loadParamA, uint32_t bitmapParam,
                              uint32_t loadParamB, uint8_t *tileFlags);

/* Encodes the bitmap as tiles from the current file position, leaving
 * tileGap zero bytes in front of each tile. Reports each tile's coded byte
 * count in tileSizes and, when tileOffsets is not null, the absolute file
 * offset of its coded data; sets tileFlags[i] (when given) for tiles stored
 * in the codec's flagged form. Leaves the file after the last tile. */
HOST_FAX_API int faxSaveTiles(FilterSaveRequest *request, HostFile file, HostBitmap *bitmap,
                              TileLayout *layout, uint8_t *tileFlags, int32_t tileGap,
                              int32_t bitsPerPixel, int32_t formatId, uint32_t saveParamA,
                              uint32_t saveParamB, uint32_t saveParamC, int32_t reserved0,
                              int32_t reserved1);

#ifdef __cplusplus
}
#endif

#endif /* CALSG4_HOST_CODEC_H */
