// tiled_load.cpp - loads a tiled CALS (type 2) file: walks the ODA block far
// enough to find the tile directory and the tile sequence, builds the table
// of tile offsets and sizes from the tile element headers, and hands it to
// the codec. The coded data itself is never read here.
#include <string.h>

#include "filter/image.h"
#include "host/codec.h"
#include "host/kernel.h"
#include "oda/ber.h"
#include "oda/oda.h"

namespace {

constexpr int64_t kBlockStart = 2048;  // just after the text header
constexpr int32_t kWindowSize = kOdaWindowSize;
constexpr int32_t kHeaderRead = kOdaHeaderRead;
constexpr int32_t kSequenceHeaderRead = 6;
constexpr int32_t kAfterDirectoryRead = 128;

constexpr uint8_t kTagSet = 0x31;
constexpr uint8_t kTagSequenceAlternative = 0x24;

// The file position where a walk stands, and how it got there.
struct Walk {
    HostFile file;
    int64_t position;
    bool firstElementShort;
};

// The element at walk->position has its header in bytes (count of them
// read); the walk moves to its end.
int skipElement(Walk *walk, const uint8_t *bytes, int32_t count) {
    BerLength length;
    int result = decodeBerLength(bytes + 1, count - 1, &length);
    if (result == FLT_OK) {
        result = berElementEnd(walk->position, &length, &walk->position);
    }
    return result;
}

// From the text header to the first byte of [3]: the first element, then
// at most five [2] elements.
int walkToLastElement(Walk *walk) {
    uint8_t header[kHeaderRead];
    walk->position = kBlockStart;
    if (readAt(walk->file, walk->position, header, kHeaderRead) != kHeaderRead) {
        return FLT_E_READ;
    }
    // The first element's tag is not tested; its length is short or 0x81.
    if (header[1] < 0x80) {
        walk->firstElementShort = true;
        walk->position += 2 + int64_t{header[1]};
    } else if (header[1] == kBerOneByteLongForm) {
        walk->firstElementShort = false;
        walk->position += 3 + int64_t{header[2]};
    } else {
        return FLT_E_BADFILE;
    }
    for (int32_t i = 0; i < kOdaMaxPageElements; ++i) {
        if (readAt(walk->file, walk->position, header, kHeaderRead) != kHeaderRead) {
            return FLT_E_READ;
        }
        if (header[0] == kOdaTagLast) {
            return FLT_OK;
        }
        if (header[0] != kOdaTagPage) {
            return FLT_E_BADFILE;
        }
        int result = skipElement(walk, header, kHeaderRead);
        if (result != FLT_OK) {
            return result;
        }
    }
    return FLT_OK;  // the window read next must then begin with [3]
}

// The short-first-element route: [3] begins with a SET, skipped whole, and
// the tile sequence follows it. window holds count bytes from [3]'s tag.
int walkPastSet(Walk *walk, const uint8_t *window, int32_t count) {
    BerLength outer;
    int result = decodeBerLength(window + 1, count - 1, &outer);
    if (result != FLT_OK) {
        return result;
    }
    int32_t setAt = 1 + outer.headerBytes;
    if (setAt >= count) {
        return FLT_E_READ;
    }
    if (window[setAt] != kTagSet) {
        return FLT_E_BADFILE;
    }
    BerLength set;
    result = decodeBerLength(window + setAt + 1, count - setAt - 1, &set);
    if (result == FLT_OK) {
        result = berElementEnd(walk->position + setAt, &set, &walk->position);
    }
    if (result != FLT_OK) {
        return result;
    }
    // No file this system writes takes this route, so no small file of ours
    // needs a shorter read here: all 6 bytes must be there.
    uint8_t header[kSequenceHeaderRead];
    if (readAt(walk->file, walk->position, header, kSequenceHeaderRead) != kSequenceHeaderRead) {
        return FLT_E_READ;
    }
    if (header[0] != kOdaTagSequence) {
        return FLT_E_BADFILE;
    }
    // The sequence's length is not used: only its header is passed over.
    int32_t lengthBytes = header[1] > 0x80 ? header[1] - 0x80 : 0;
    walk->position += 2 + lengthBytes;
    return FLT_OK;
}

// The full layout: the bytes in front of the tile directory are found in
// the window. window holds count bytes from [3]'s tag.
void findDirectory(Walk *walk, const uint8_t *window, int32_t count) {
    bool page = false;
    bool layout = false;
    for (int32_t p = 0; p < kOdaWindowScanPositions && p + 8 <= count; ++p) {
        if (window[p] == kOdaTagPage) {
            page = true;
        }
        if (window[p] == kOdaTagLayout) {
            layout = true;
        }
        if (page && layout &&
            memcmp(window + p, kOdaDirectoryMarker, sizeof kOdaDirectoryMarker) == 0) {
            bool zeros = window[p + 6] == 0 && window[p + 7] == 0;
            walk->position += p + (zeros ? 8 : 6);
            return;
        }
    }
    walk->position += count;
}

// The element that holds the tile directory, 3 bytes a tile, and the header
// of the tile sequence after it. Leaves the walk at the first tile element.
int walkDirectory(Walk *walk, int64_t tileCount) {
    uint8_t window[kWindowSize];
    if (readAt(walk->file, walk->position, window, 2) != 2) {
        return FLT_E_READ;
    }
    int64_t directoryBytes = kOdaDirectoryEntrySize * tileCount;
    uint8_t form = window[1];
    if (form == kBerIndefinite) {
        int64_t marker = walk->position + 2 + directoryBytes;
        if (readAt(walk->file, marker, window, 2) != 2) {
            return FLT_E_READ;
        }
        if (window[0] != 0 || window[1] != 0) {
            return FLT_E_BADFILE;
        }
        walk->position = marker + 2;
    } else if (form > kBerIndefinite) {
        // The length bytes are read but their value is not used.
        int32_t lengthBytes = form - kBerIndefinite;
        if (hostFileRead(walk->file, window, lengthBytes) != lengthBytes) {
            return FLT_E_READ;
        }
        walk->position += 2 + lengthBytes + directoryBytes;
    } else {
        if (form != directoryBytes) {
            return FLT_E_BADFILE;
        }
        walk->position += 2 + directoryBytes;
    }

    // Zero bytes (end markers of enclosing elements) are passed over; the
    // first other byte is the tile sequence's tag.
    // A short read is searched as far as it goes: bytes that show a wrong
    // tag refuse the file, bytes that only end too soon are a read failure.
    int32_t count = readAt(walk->file, walk->position, window, kAfterDirectoryRead);
    if (count < 0) {
        count = 0;
    }
    int32_t tagAt = 0;
    while (tagAt < count && window[tagAt] == 0) {
        ++tagAt;
    }
    if (tagAt >= count - 1) {
        // No tag, or no room for its length byte: where the file simply
        // ended, it ended too soon.
        bool fullRead = count == kAfterDirectoryRead;
        bool tagOk = tagAt < count &&
                     (window[tagAt] == kOdaTagSequence || window[tagAt] == kTagSequenceAlternative);
        return fullRead || (tagAt < count && !tagOk) ? FLT_E_BADFILE : FLT_E_READ;
    }
    if (window[tagAt] != kOdaTagSequence && window[tagAt] != kTagSequenceAlternative) {
        return FLT_E_BADFILE;
    }
    uint8_t lengthByte = window[tagAt + 1];
    int32_t lengthBytes = lengthByte > kBerIndefinite ? lengthByte - kBerIndefinite : 0;
    walk->position += tagAt + 2 + lengthBytes;
    return FLT_OK;
}

// Reads the header of every tile element and fills both arrays: offsets
// from dataOffset to each tile's coded data, and its coded size. Every entry
// is set or the file is refused.
int walkTiles(HostFile file, int64_t dataOffset, int64_t tileCount, int32_t *tileOffsets,
              int32_t *tileSizes) {
    int64_t headerAt = dataOffset;
    int64_t tileEnd = dataOffset;
    for (int64_t i = 0; i < tileCount; ++i) {
        uint8_t header[kHeaderRead];
        int32_t count = readAt(file, headerAt, header, kHeaderRead);
        if (count < 2) {
            return FLT_E_READ;
        }
        if (header[0] != kOdaTagOctetString) {
            return FLT_E_BADFILE;
        }
        BerLength length;
        int result = decodeBerLength(header + 1, count - 1, &length);
        if (result != FLT_OK) {
            return result;
        }
        if (length.value > INT32_MAX) {
            return FLT_E_BADFILE;
        }
        int64_t dataAt = headerAt + 1 + length.headerBytes;
        tileEnd = dataAt + length.value;
        if (tileEnd > INT32_MAX) {
            return FLT_E_BADFILE;
        }
        tileOffsets[i] = static_cast<int32_t>(dataAt - dataOffset);
        tileSizes[i] = static_cast<int32_t>(length.value);
        headerAt = tileEnd;
    }
    // Every tile but the last is proven whole by the header read after it;
    // the last one by its last byte.
    if (tileCount > 0 && tileSizes[tileCount - 1] > 0) {
        uint8_t last;
        if (readAt(file, tileEnd - 1, &last, 1) != 1) {
            return FLT_E_READ;
        }
    }
    return FLT_OK;
}

}  // namespace

int loadTiledCals(FilterLoadRequest *request, ImageDescriptor *descriptor, HostFile file,
                  CalsLayout layout) {
    if (layout != CALS_LAYOUT_TILED && layout != CALS_LAYOUT_ODA_ONLY) {
        return FLT_E_BADARG;
    }
    if (request == nullptr || request->bitmap == nullptr || descriptor == nullptr) {
        return FLT_E_BADARG;
    }
    int result = checkImageSize(descriptor->width, descriptor->height);
    if (result != FLT_OK) {
        return result;
    }
    int64_t tileCount = tileGridCount(descriptor->width, descriptor->height);

    Walk walk = {file, 0, false};
    if (layout == CALS_LAYOUT_ODA_ONLY) {
        walk.position = currentPosition(file);
        if (walk.position < 0) {
            return FLT_E_READ;
        }
    } else {
        result = walkToLastElement(&walk);
        if (result != FLT_OK) {
            return result;
        }
        uint8_t window[kWindowSize];
        int32_t count = readAt(file, walk.position, window, kWindowSize);
        if (count < kHeaderRead) {
            return FLT_E_READ;
        }
        if (window[0] != kOdaTagLast) {
            return FLT_E_BADFILE;
        }
        if (walk.firstElementShort) {
            result = walkPastSet(&walk, window, count);
            if (result != FLT_OK) {
                return result;
            }
            // No directory has shown how long the file is: every tile
            // element has a header of at least 2 bytes, so the file must
            // reach that far before the tables are allocated.
            uint8_t probe;
            if (readAt(file, walk.position + 2 * tileCount - 1, &probe, 1) != 1) {
                return FLT_E_READ;
            }
        } else {
            findDirectory(&walk, window, count);
        }
    }
    if (layout == CALS_LAYOUT_ODA_ONLY || !walk.firstElementShort) {
        result = walkDirectory(&walk, tileCount);
        if (result != FLT_OK) {
            return result;
        }
    }
    if (walk.position > INT32_MAX) {
        return FLT_E_BADFILE;
    }
    int64_t dataOffset = walk.position;

    // The file has shown that it holds the directory of tileCount entries,
    // so the tables can now be allocated.
    TileLayout tiles;
    result = allocateTileTables(tileCount, false, &tiles);
    if (result != FLT_OK) {
        return result;
    }
    result = walkTiles(file, dataOffset, tileCount, tiles.tileOffsets, tiles.tileSizes);
    if (result == FLT_OK) {
        descriptor->format = FMT_RAW_G4;
        descriptor->dataOffset = static_cast<int32_t>(dataOffset);
        HostBitmap *bitmap = request->bitmap;
        result =
            faxLoadTiles(request, file, descriptor, &tiles, request->loadInfo, bitmap,
                         request->loadParamA, bitmap->bitmapParam, request->loadParamB, nullptr);
    }
    releaseTileTables(&tiles);
    return result;
}
