/*
 * fax.h - the Group 4 fax codec library as a host sees it: the four codec
 * operations (declared in host/codec.h), the codec's result codes, and the
 * load information record a host passes as FilterLoadRequest.loadInfo.
 */
#ifndef CALSG4_HOSTLIBS_FAX_H
#define CALSG4_HOSTLIBS_FAX_H

#include <stdint.h>

#include "filter/filter.h"
#include "host/codec.h"

#ifdef __cplusplus
extern "C" {
#endif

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

/* The default pixel limit: 2^32 pixels, 512 MiB of bitmap. */
#define FAX_DEFAULT_MAX_PIXELS (UINT64_C(1) << 32)

/* Bits of FaxLoadInfo.notes. */
enum {
    FAX_NOTE_NO_DATA = 0x1 /* no coded data at all: the image was read as white */
};

/* The host's record behind FilterLoadRequest.loadInfo, as the codec reads
 * and fills it. The filter writes viewPerspective before an untiled decode;
 * the codec reads the settings and reports how far it got. A host may pass
 * no record at all: the codec then uses the defaults.
 *
 * Pixels after a failed load: the codec decodes every tile it can, leaves
 * what it could not decode white, and still hands the storage to the host,
 * which releases bitmap->pixels with hostMemFree whatever the result. */
typedef struct FaxLoadInfo {
    int32_t reserved0[16];
    int32_t viewPerspective; /* 0x40 written by the filter */
    int32_t rowsDecoded;     /* 0x44 out: image rows complete when decoding stopped */
    int32_t failedTile;      /* 0x48 out: the first tile that failed, or -1 */
    int32_t threads;         /* 0x4C in: tile decode threads; 0 chooses, 1 is one */
    uint64_t maxPixels;      /* 0x50 in: pixel limit; 0 means FAX_DEFAULT_MAX_PIXELS */
    int32_t notes;           /* 0x58 out: FAX_NOTE_ bits */
    int32_t reserved1;
} FaxLoadInfo;

FLT_STATIC_ASSERT(offsetof(FaxLoadInfo, viewPerspective) == FLT_LOAD_INFO_VIEW_PERSPECTIVE,
                  "the filter writes viewPerspective at 0x40");
FLT_STATIC_ASSERT(offsetof(FaxLoadInfo, maxPixels) == 0x50, "maxPixels");

#ifdef __cplusplus
}
#endif

#endif /* CALSG4_HOSTLIBS_FAX_H */
