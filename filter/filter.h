/*
 * filter.h - the interface between a host imaging program and the calsg4
 * filter, which identifies, reads and writes bitonal CCITT Group 4 images:
 *
 *   50  "CALS Raster"     CALS type 1: 2048-byte text header, one G4 stream
 *   130 "CCITT G4,Tiled"  CALS type 2: ODA descriptors and 512 x 512 tiles,
 *                          with or without the text header
 *   129 "CCITT G4"        tiled G4 file with a 128-byte binary header
 *
 * The host owns every record declared here. The filter reads and writes only
 * the named fields; every reserved field belongs to the host and is never
 * touched. The records were laid out for a 32-bit host: on an ILP32 build each
 * named field stands at the offset given in its comment. A 64-bit build keeps
 * the same declarations (field order, fixed-width integers, reserved gaps)
 * with the pointers widened; both layouts are pinned by the static assertions
 * at the end of this header.
 *
 * The opaque 32-bit values (loadParamA/B, saveParamA/B/C, bitmapParam) are
 * passed through to the codec unchanged and are uint32_t on every build.
 *
 * This header is valid C (C99 with C11 _Static_assert) and C++.
 */
#ifndef CALSG4_FILTER_H
#define CALSG4_FILTER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exports of the filter library. */
#if defined(_WIN32)
#if defined(CALSG4_BUILDING_FILTER)
#define FLT_API __declspec(dllexport)
#else
#define FLT_API __declspec(dllimport)
#endif
#else
#define FLT_API __attribute__((visibility("default")))
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define FLT_STDCALL __stdcall
#else
#define FLT_STDCALL
#endif

/* ---- Format ids ------------------------------------------------------- */

enum {
    FMT_CALS = 50,            /* "CALS Raster" */
    FMT_RAW_G4 = 70,          /* plain Group 4 data, as loaders hand it to the codec */
    FMT_G4_TILED_IMAGE = 129, /* "CCITT G4" */
    FMT_CALS_TILED = 130      /* "CCITT G4,Tiled" */
};

#define FLT_NAME_CALS "CALS Raster"
#define FLT_NAME_G4_TILED_IMAGE "CCITT G4"
#define FLT_NAME_CALS_TILED "CCITT G4,Tiled"

/* ---- Result codes ----------------------------------------------------- */

/* 1 is success, negative values are failures. A codec operation's own
 * results are passed on to the host as they are (see the codec's header). */
enum {
    FLT_OK = 1,
    FLT_E_NOMEM = -1,     /* an allocation returned null */
    FLT_E_WRITE = -5,     /* a write came up short */
    FLT_E_READ = -7,      /* a read came up short, or header text ended early */
    FLT_E_NONAME = -8,    /* fltLoad: fileName is null */
    FLT_E_BADFILE = -9,   /* the content does not follow the format */
    FLT_E_OPEN = -10,     /* fltLoad: the file cannot be opened */
    FLT_E_BADARG = -13,   /* a bitmap or selector the writer cannot describe */
    FLT_E_CREATE = -14,   /* fltSave: the file cannot be created */
    FLT_E_FORMATID = -16, /* fltSave: formatId is not 50, 129 or 130 */
    FLT_E_BPP = -27       /* fltSave: bitsPerPixel is not 1 */
};

/* ---- Basic types ------------------------------------------------------ */

/* The kernel services' file handle: a small integer, -1 on failure. */
typedef int32_t HostFile;

/* The host's orientation code, 1 to 8; see the table at OrientationFlags. */
typedef int32_t ViewPerspective;

enum { VIEW_PERSPECTIVE_MIN = 1, VIEW_PERSPECTIVE_MAX = 8 };

/* How the stored rows of an image are oriented, as bits in
 * ImageDescriptor.orientationFlags. Each bit stands for a CALS "rorient"
 * pair (pel path, line progression) in degrees and for a ViewPerspective:
 *
 *   perspective  rorient    bit
 *   1            0,270      0x001
 *   2            180,90     0x200
 *   3            180,270    0x080
 *   4            0,90       none
 *   5            90,90      0x100
 *   6            270,270    0x010
 *   7            270,90     0x400
 *   8            90,270     0x020
 *
 * Decoding tests the bits in the order 0x001, 0x010, 0x080, 0x020, 0x100,
 * 0x200, 0x400 and stops at the first one set; no bit gives perspective 4.
 * All other bits are ignored. */
typedef int32_t OrientationFlags;

enum {
    ORIENT_PEL0_LINE270 = 0x001,
    ORIENT_PEL270_LINE270 = 0x010,
    ORIENT_PEL90_LINE270 = 0x020,
    ORIENT_PEL180_LINE270 = 0x080,
    ORIENT_PEL90_LINE90 = 0x100,
    ORIENT_PEL180_LINE90 = 0x200,
    ORIENT_PEL270_LINE90 = 0x400
};

/* What a CALS header says about the layout of what follows it. */
typedef int32_t CalsLayout;

enum {
    CALS_LAYOUT_TILED = 0,    /* "rtype: 2": ODA descriptors and tiles */
    CALS_LAYOUT_ODA_ONLY = 1, /* no text header: the file begins with ODA */
    CALS_LAYOUT_UNTILED = 2   /* "rtype: 1": one G4 stream at offset 2048 */
};

/* ---- Records ---------------------------------------------------------- */

/* The host's bitmap. Pixels: 1 bit per pixel, 1 = black, the most
 * significant bit of each byte is the leftmost pixel; rows are rowStride
 * bytes apart and padded to a multiple of 4 bytes, so rowStride is
 * ((width + 31) / 32) * 4. The filter itself never touches the pixels; the
 * codec reads them on save, and on load allocates them with hostMemAlloc,
 * after which the host owns them and releases them with hostMemFree. The
 * pixel fields sit at offsets that the filter does not use. */
typedef struct HostBitmap {
    int32_t reserved0[3];
    int32_t width;                   /* 0x0C pixels per row */
    int32_t height;                  /* 0x10 rows */
    uint32_t bitmapParam;            /* 0x14 passed to the codec loads */
    int32_t reserved1[6];            /* 0x18 */
    ViewPerspective viewPerspective; /* 0x30 1..8 */
    int32_t reserved2[5];            /* 0x34 */
    int32_t resolution;              /* 0x48 dots per inch */
    int32_t rowStride;               /* 0x4C bytes from one row to the next */
    uint8_t *pixels;                 /* 0x50 row 0 first */
} HostBitmap;

/* What fltInfo reports. Every byte that is not named keeps what the host
 * put there. */
typedef struct FileInfoRecord {
    int32_t reserved0;
    int32_t formatId; /* 0x04 50, 129 or 130 */
    int32_t reserved1[4];
    int32_t width;        /* 0x18 */
    int32_t height;       /* 0x1C */
    int32_t bitsPerPixel; /* 0x20 always 1 */
    int32_t reserved2;
    int32_t imageSize;               /* 0x28 bytes, rows padded to 4 bytes */
    char formatName[20];             /* 0x2C NUL-terminated */
    ViewPerspective viewPerspective; /* 0x40 */
    int32_t cleared44;               /* 0x44 always set to 0 */
    int32_t reserved3[2];
    int32_t xResolution; /* 0x50 dots per inch */
    int32_t yResolution; /* 0x54 always equal to xResolution */
} FileInfoRecord;

/* Argument of fltInfo: a file the host has opened. The filter seeks and
 * reads it and never closes it. */
typedef struct FilterInfoRequest {
    int32_t reserved0;
    HostFile file;            /* 0x04 */
    FileInfoRecord *fileInfo; /* 0x08 filled on success */
} FilterInfoRequest;

/* Byte offset, inside the host's record behind FilterLoadRequest.loadInfo,
 * of the 32-bit field into which an untiled CALS load copies the target
 * bitmap's viewPerspective before decoding. */
#define FLT_LOAD_INFO_VIEW_PERSPECTIVE 0x40

/* Argument of fltLoad, and handed whole to the codec's load operations. */
typedef struct FilterLoadRequest {
    const char *fileName; /* 0x00 */
    HostBitmap *bitmap;   /* 0x04 */
    int32_t reserved0;
    uint32_t loadParamA; /* 0x0C passed to the codec loads */
    uint32_t loadParamB; /* 0x10 passed to the codec loads */
    int32_t reserved1[17];
    void *loadInfo; /* 0x58 the host's record, passed to the codec loads */
} FilterLoadRequest;

/* Argument of fltSave, and handed whole to the codec's save operations. */
typedef struct FilterSaveRequest {
    const char *fileName; /* 0x00 */
    HostBitmap *bitmap;   /* 0x04 */
    int32_t bitsPerPixel; /* 0x08 must be 1 */
    int32_t formatId;     /* 0x0C 50, 129 or 130 */
    uint32_t saveParamA;  /* 0x10 passed to the codec saves */
    uint32_t saveParamB;  /* 0x14 */
    uint32_t saveParamC;  /* 0x18 */
} FilterSaveRequest;

/* What a header reader found, handed to the codec's decode operations.
 * Exactly 1084 bytes; zero-filled before any field is set, and every byte
 * that is not named stays zero. */
typedef struct ImageDescriptor {
    int32_t reserved0;
    int32_t format;                    /* 0x04 50 while read, 70 when handed to the codec */
    int32_t width;                     /* 0x08 */
    int32_t height;                    /* 0x0C */
    int32_t bitsPerPixel;              /* 0x10 always 1 */
    int32_t xResolution;               /* 0x14 */
    int32_t yResolution;               /* 0x18 */
    int32_t dataOffset;                /* 0x1C where the coded data (or the tile offsets) start */
    OrientationFlags orientationFlags; /* 0x20 */
    uint8_t reserved1[1048];
} ImageDescriptor;

/* Tiles exchanged with the codec's tile operations. Tiles are 512 x 512
 * pixels, numbered row by row from the top-left tile. tileOffsets[i] is, on
 * load, the distance from ImageDescriptor.dataOffset to tile i's coded data,
 * and on save the absolute file offset the codec reports; tileSizes[i] is
 * tile i's coded byte count. The caller owns both arrays. */
typedef struct TileLayout {
    int32_t tileWidth;    /* 0x00 512 */
    int32_t tileHeight;   /* 0x04 512 */
    int32_t *tileOffsets; /* 0x08 one entry per tile, or null */
    int32_t *tileSizes;   /* 0x0C one entry per tile */
    int32_t tileCount;    /* 0x10 */
} TileLayout;

enum { FLT_TILE_SIZE = 512 };

/* ---- Entry points ----------------------------------------------------- */

/* Identifies the open file request->file and fills *request->fileInfo.
 * Returns FLT_OK or a failure code; on failure fileInfo is untouched. */
FLT_API int fltInfo(FilterInfoRequest *request);

/* Opens request->fileName, identifies it and has the codec decode it into
 * request->bitmap. Returns FLT_OK, a failure code or a codec result. */
FLT_API int fltLoad(FilterLoadRequest *request);

/* Creates request->fileName and writes request->bitmap into it in the kind
 * request->formatId names. Returns FLT_OK, a failure code or a codec
 * result. What the kind's writer refuses (FLT_E_BADARG: no bitmap, a size
 * or perspective it cannot describe) is refused before the file is opened,
 * so an existing file keeps its content and a missing one is not created;
 * a save that fails after that leaves a partial file behind. */
FLT_API int fltSave(FilterSaveRequest *request);

/* The library's attach and detach entry; does nothing and returns 1. */
FLT_API int FLT_STDCALL DllMain(void *module, uint32_t reason, void *reserved);

/* ---- Layout checks ---------------------------------------------------- */

#ifdef __cplusplus
#define FLT_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define FLT_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

FLT_STATIC_ASSERT(sizeof(ImageDescriptor) == 1084, "ImageDescriptor is 1084 bytes");
FLT_STATIC_ASSERT(offsetof(ImageDescriptor, format) == 0x04, "format");
FLT_STATIC_ASSERT(offsetof(ImageDescriptor, width) == 0x08, "width");
FLT_STATIC_ASSERT(offsetof(ImageDescriptor, height) == 0x0C, "height");
FLT_STATIC_ASSERT(offsetof(ImageDescriptor, bitsPerPixel) == 0x10, "bitsPerPixel");
FLT_STATIC_ASSERT(offsetof(ImageDescriptor, xResolution) == 0x14, "xResolution");
FLT_STATIC_ASSERT(offsetof(ImageDescriptor, yResolution) == 0x18, "yResolution");
FLT_STATIC_ASSERT(offsetof(ImageDescriptor, dataOffset) == 0x1C, "dataOffset");
FLT_STATIC_ASSERT(offsetof(ImageDescriptor, orientationFlags) == 0x20, "orientationFlags");

FLT_STATIC_ASSERT(offsetof(HostBitmap, width) == 0x0C, "bitmap width");
FLT_STATIC_ASSERT(offsetof(HostBitmap, height) == 0x10, "bitmap height");
FLT_STATIC_ASSERT(offsetof(HostBitmap, bitmapParam) == 0x14, "bitmapParam");
FLT_STATIC_ASSERT(offsetof(HostBitmap, viewPerspective) == 0x30, "bitmap viewPerspective");
FLT_STATIC_ASSERT(offsetof(HostBitmap, resolution) == 0x48, "bitmap resolution");
FLT_STATIC_ASSERT(offsetof(HostBitmap, rowStride) == 0x4C, "bitmap rowStride");
FLT_STATIC_ASSERT(offsetof(HostBitmap, pixels) == 0x50, "bitmap pixels");

FLT_STATIC_ASSERT(offsetof(FileInfoRecord, formatId) == 0x04, "info formatId");
FLT_STATIC_ASSERT(offsetof(FileInfoRecord, width) == 0x18, "info width");
FLT_STATIC_ASSERT(offsetof(FileInfoRecord, height) == 0x1C, "info height");
FLT_STATIC_ASSERT(offsetof(FileInfoRecord, bitsPerPixel) == 0x20, "info bitsPerPixel");
FLT_STATIC_ASSERT(offsetof(FileInfoRecord, imageSize) == 0x28, "info imageSize");
FLT_STATIC_ASSERT(offsetof(FileInfoRecord, formatName) == 0x2C, "info formatName");
FLT_STATIC_ASSERT(offsetof(FileInfoRecord, viewPerspective) == 0x40, "info viewPerspective");
FLT_STATIC_ASSERT(offsetof(FileInfoRecord, cleared44) == 0x44, "info field 0x44");
FLT_STATIC_ASSERT(offsetof(FileInfoRecord, xResolution) == 0x50, "info xResolution");
FLT_STATIC_ASSERT(offsetof(FileInfoRecord, yResolution) == 0x54, "info yResolution");

FLT_STATIC_ASSERT(offsetof(FilterInfoRequest, file) == 0x04, "info request file");
FLT_STATIC_ASSERT(offsetof(FilterInfoRequest, fileInfo) == 0x08, "info request fileInfo");

FLT_STATIC_ASSERT(offsetof(TileLayout, tileWidth) == 0x00, "tileWidth");
FLT_STATIC_ASSERT(offsetof(TileLayout, tileHeight) == 0x04, "tileHeight");
FLT_STATIC_ASSERT(offsetof(TileLayout, tileOffsets) == 0x08, "tileOffsets");

#if UINTPTR_MAX == 0xFFFFFFFFu
/* ILP32: the host's own offsets. */
FLT_STATIC_ASSERT(offsetof(FilterLoadRequest, fileName) == 0x00, "load fileName");
FLT_STATIC_ASSERT(offsetof(FilterLoadRequest, bitmap) == 0x04, "load bitmap");
FLT_STATIC_ASSERT(offsetof(FilterLoadRequest, loadParamA) == 0x0C, "loadParamA");
FLT_STATIC_ASSERT(offsetof(FilterLoadRequest, loadParamB) == 0x10, "loadParamB");
FLT_STATIC_ASSERT(offsetof(FilterLoadRequest, loadInfo) == 0x58, "loadInfo");
FLT_STATIC_ASSERT(offsetof(FilterSaveRequest, fileName) == 0x00, "save fileName");
FLT_STATIC_ASSERT(offsetof(FilterSaveRequest, bitmap) == 0x04, "save bitmap");
FLT_STATIC_ASSERT(offsetof(FilterSaveRequest, bitsPerPixel) == 0x08, "save bitsPerPixel");
FLT_STATIC_ASSERT(offsetof(FilterSaveRequest, formatId) == 0x0C, "save formatId");
FLT_STATIC_ASSERT(offsetof(FilterSaveRequest, saveParamA) == 0x10, "saveParamA");
FLT_STATIC_ASSERT(offsetof(FilterSaveRequest, saveParamB) == 0x14, "saveParamB");
FLT_STATIC_ASSERT(offsetof(FilterSaveRequest, saveParamC) == 0x18, "saveParamC");
FLT_STATIC_ASSERT(offsetof(TileLayout, tileSizes) == 0x0C, "tileSizes");
FLT_STATIC_ASSERT(offsetof(TileLayout, tileCount) == 0x10, "tileCount");
FLT_STATIC_ASSERT(sizeof(TileLayout) == 20, "TileLayout is five 32-bit fields");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
/* LP64 and LLP64: the same declarations with 8-byte pointers. */
FLT_STATIC_ASSERT(offsetof(FilterLoadRequest, fileName) == 0x00, "load fileName");
FLT_STATIC_ASSERT(offsetof(FilterLoadRequest, bitmap) == 0x08, "load bitmap");
FLT_STATIC_ASSERT(offsetof(FilterLoadRequest, loadParamA) == 0x14, "loadParamA");
FLT_STATIC_ASSERT(offsetof(FilterLoadRequest, loadParamB) == 0x18, "loadParamB");
FLT_STATIC_ASSERT(offsetof(FilterLoadRequest, loadInfo) == 0x60, "loadInfo");
FLT_STATIC_ASSERT(offsetof(FilterSaveRequest, fileName) == 0x00, "save fileName");
FLT_STATIC_ASSERT(offsetof(FilterSaveRequest, bitmap) == 0x08, "save bitmap");
FLT_STATIC_ASSERT(offsetof(FilterSaveRequest, bitsPerPixel) == 0x10, "save bitsPerPixel");
FLT_STATIC_ASSERT(offsetof(FilterSaveRequest, formatId) == 0x14, "save formatId");
FLT_STATIC_ASSERT(offsetof(FilterSaveRequest, saveParamA) == 0x18, "saveParamA");
FLT_STATIC_ASSERT(offsetof(FilterSaveRequest, saveParamB) == 0x1C, "saveParamB");
FLT_STATIC_ASSERT(offsetof(FilterSaveRequest, saveParamC) == 0x20, "saveParamC");
FLT_STATIC_ASSERT(offsetof(TileLayout, tileSizes) == 0x10, "tileSizes");
FLT_STATIC_ASSERT(offsetof(TileLayout, tileCount) == 0x18, "tileCount");
FLT_STATIC_ASSERT(sizeof(TileLayout) == 32, "TileLayout with 8-byte pointers");
#endif

#ifdef __cplusplus
}
#endif

#endif /* CALSG4_FILTER_H */
