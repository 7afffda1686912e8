// entry.cpp - the filter's exported entry points: identification of an open
// file, load of a named file into a host bitmap, save of a host bitmap into a
// named file, and the library's attach entry.
//
// Identification reads the first 41 bytes: the binary-header check of the
// tiled G4 file gets them first and only its answer FLT_OK counts; otherwise
// the CALS header reader decides (it also handles files without the text
// header). No state outlives a call.
#include <string.h>

#include "cals/cals.h"
#include "filter/bytes.h"
#include "filter/filter.h"
#include "filter/image.h"
#include "g4tiled/g4tiled.h"
#include "host/kernel.h"
#include "oda/oda.h"

namespace {

constexpr int32_t kLoadOpenFlags = HOST_OPEN_READ_ONLY;
constexpr int32_t kLoadPermission = HOST_PERMISSION_READ;
// A save replaces whatever the file held; a refused save must not empty an
// existing file: what the writers refuse is checked before the open, and an
// unknown format id opens without the truncate bit.
constexpr int32_t kSaveOpenFlags = HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE | HOST_OPEN_READ_WRITE;
constexpr int32_t kRefusedSaveOpenFlags = HOST_OPEN_CREATE | HOST_OPEN_READ_WRITE;
constexpr int32_t kSavePermission = HOST_PERMISSION_WRITE;

// What identification found, in the terms FileInfoRecord reports.
struct Identified {
    int32_t formatId;
    const char *formatName;
    int32_t width;
    int32_t height;
    ViewPerspective viewPerspective;
    int32_t resolution;
};

// The format 129 facts from a header that checkG4Header has accepted.
Identified identifyG4Header(const uint8_t header[kG4HeaderRecordSize]) {
    Identified found;
    found.formatId = FMT_G4_TILED_IMAGE;
    found.formatName = FLT_NAME_G4_TILED_IMAGE;
    found.width = static_cast<int32_t>(loadLe16(header + kG4RowBytes));
    found.height = static_cast<int32_t>(loadLe16(header + kG4Height));
    found.viewPerspective = loadLe32(header + kG4OrientationMarker) == kG4MarkerUpright ? 1 : 6;
    found.resolution = static_cast<int32_t>(loadLe16(header + kG4Resolution));
    return found;
}

// The facts a CALS header reader left in the descriptor and the layout.
Identified identifyCals(const ImageDescriptor &descriptor, CalsLayout layout) {
    Identified found;
    if (layout == CALS_LAYOUT_UNTILED) {
        found.formatId = FMT_CALS;
        found.formatName = FLT_NAME_CALS;
    } else {
        found.formatId = FMT_CALS_TILED;
        found.formatName = FLT_NAME_CALS_TILED;
    }
    found.width = descriptor.width;
    found.height = descriptor.height;
    found.viewPerspective = perspectiveFromOrientation(descriptor.orientationFlags);
    found.resolution = descriptor.xResolution;
    return found;
}

// Fills the host's record; only the named fields are written. The size was
// accepted by checkImageSize, so it fits an int32.
void fillFileInfo(FileInfoRecord *info, const Identified &found) {
    int64_t imageSize = (int64_t{found.width} + 31) / 32 * 4 * found.height;
    info->formatId = found.formatId;
    info->width = found.width;
    info->height = found.height;
    info->bitsPerPixel = 1;
    info->imageSize = static_cast<int32_t>(imageSize);
    // The name and its NUL; the bytes after them keep the host's content.
    memcpy(info->formatName, found.formatName, strlen(found.formatName) + 1);
    info->viewPerspective = found.viewPerspective;
    info->cleared44 = 0;
    info->xResolution = found.resolution;
    info->yResolution = found.resolution;
}

// Everything identification learns about a file.
struct Identification {
    Identified found;
    bool g4Header;                        // a format 129 file
    uint8_t header[kG4HeaderRecordSize];  // its header, as checkG4Header left it
    ImageDescriptor descriptor;           // a CALS file's descriptor
    CalsLayout layout;                    // and layout
};

// Identifies the file from the 41 bytes at its current position: a format
// 129 header, or else whatever the CALS header reader finds. Refuses an image
// the host could not describe (checkImageSize), so that nothing is reported
// or loaded for it.
int identifyFile(HostFile file, Identification *id) {
    if (hostFileRead(file, id->header, kG4HeaderRecordSize) != kG4HeaderRecordSize) {
        return FLT_E_READ;
    }
    id->g4Header = checkG4Header(id->header) == FLT_OK;
    if (id->g4Header) {
        id->found = identifyG4Header(id->header);
    } else {
        clearDescriptor(&id->descriptor);
        id->layout = CALS_LAYOUT_UNTILED;
        int result = readCalsHeader(file, &id->descriptor, &id->layout);
        if (result != FLT_OK) {
            return result;
        }
        id->found = identifyCals(id->descriptor, id->layout);
    }
    return checkImageSize(id->found.width, id->found.height);
}

// Identifies the open file and runs the loader of its kind.
int loadOpenFile(FilterLoadRequest *request, HostFile file) {
    Identification id;
    int result = identifyFile(file, &id);
    if (result != FLT_OK) {
        return result;
    }
    if (id.g4Header) {
        return loadG4TiledImage(request, id.header, file);
    }
    if (id.layout == CALS_LAYOUT_UNTILED) {
        // The single-stream decode succeeds with any result of 1 or more.
        result = loadUntiledCals(request, &id.descriptor, file);
        return result >= FLT_OK ? FLT_OK : result;
    }
    // The tiled loads count only 1 as success and pass every other result on.
    return loadTiledCals(request, &id.descriptor, file, id.layout);
}

// What the writer of the format id would refuse before its first write,
// checked before the file is opened, so that a refused save never touches
// an existing file. FLT_OK for an unknown id, which opens without the
// truncate bit and is refused after the open.
int checkSave(const FilterSaveRequest *request) {
    switch (request->formatId) {
        case FMT_CALS:
            return checkCalsSave(request->bitmap, CALS_LAYOUT_UNTILED);
        case FMT_CALS_TILED:
            return checkCalsSave(request->bitmap, CALS_LAYOUT_TILED);
        case FMT_G4_TILED_IMAGE:
            return checkG4Save(request->bitmap);
        default:
            return FLT_OK;
    }
}

}  // namespace

int fltInfo(FilterInfoRequest *request) {
    if (request == nullptr || request->fileInfo == nullptr) {
        return FLT_E_BADARG;
    }
    // Identification always starts at the first byte, wherever the host
    // left the file.
    hostFileSeek(request->file, 0, HOST_SEEK_SET);
    Identification id;
    int result = identifyFile(request->file, &id);
    if (result != FLT_OK) {
        return result;  // fileInfo untouched
    }
    fillFileInfo(request->fileInfo, id.found);
    return FLT_OK;
}

int fltLoad(FilterLoadRequest *request) {
    if (request == nullptr || request->fileName == nullptr) {
        return FLT_E_NONAME;
    }
    HostFile file = hostFileOpen(request->fileName, kLoadOpenFlags, kLoadPermission);
    if (file < 0) {
        return FLT_E_OPEN;
    }
    int result = loadOpenFile(request, file);
    hostFileClose(file);
    return result;
}

int fltSave(FilterSaveRequest *request) {
    if (request == nullptr) {
        return FLT_E_BADARG;
    }
    if (request->bitsPerPixel != 1) {
        return FLT_E_BPP;
    }
    int32_t formatId = request->formatId;
    bool known =
        formatId == FMT_CALS || formatId == FMT_G4_TILED_IMAGE || formatId == FMT_CALS_TILED;
    // A null name is a file that cannot be created; it never reaches open.
    if (request->fileName == nullptr) {
        return FLT_E_CREATE;
    }
    int result = checkSave(request);
    if (result != FLT_OK) {
        return result;
    }
    HostFile file = hostFileOpen(request->fileName, known ? kSaveOpenFlags : kRefusedSaveOpenFlags,
                                 kSavePermission);
    if (file < 0) {
        return FLT_E_CREATE;
    }

    result = FLT_E_FORMATID;
    switch (formatId) {
        case FMT_CALS:
            result = saveUntiledCals(request, file);
            break;
        case FMT_G4_TILED_IMAGE:
            result = saveG4TiledImage(request, file);
            break;
        case FMT_CALS_TILED:
            result = saveTiledCals(request, file);
            break;
        default:
            break;
    }
    hostFileClose(file);
    return result;
}

int FLT_STDCALL DllMain(void *module, uint32_t reason, void *reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;
}
