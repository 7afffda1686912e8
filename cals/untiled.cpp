// untiled.cpp - CALS type 1 files: the 2048-byte text header followed by
// one Group 4 stream of the whole image, coded and decoded by the codec.
#include <string.h>

#include "cals/cals.h"
#include "host/codec.h"

int loadUntiledCals(FilterLoadRequest *request, ImageDescriptor *descriptor, HostFile file) {
    HostBitmap *bitmap = request->bitmap;
    if (bitmap == nullptr) {
        return FLT_E_BADARG;
    }
    // The stream always begins right after the header, whatever it says.
    descriptor->format = FMT_RAW_G4;
    descriptor->dataOffset = kCalsHeaderSize;

    // The host's record learns the target bitmap's own perspective; the
    // file's orientation travels in the descriptor.
    if (request->loadInfo != nullptr) {
        int32_t perspective = bitmap->viewPerspective;
        memcpy(static_cast<uint8_t *>(request->loadInfo) + FLT_LOAD_INFO_VIEW_PERSPECTIVE,
               &perspective, sizeof perspective);
    }

    // The file stays where the header reader left it; the codec seeks to
    // dataOffset itself.
    int result = faxLoadImage(request, file, descriptor, request->loadInfo, bitmap,
                              request->loadParamA, bitmap->bitmapParam, request->loadParamB);
    return result >= 1 ? FLT_OK : result;
}

int saveUntiledCals(FilterSaveRequest *request, HostFile file) {
    HostBitmap *bitmap = request->bitmap;
    if (bitmap == nullptr) {
        return FLT_E_BADARG;
    }
    ViewPerspective saved = bitmap->viewPerspective;
    int result = writeCalsHeader(file, request, nullptr, CALS_LAYOUT_UNTILED);
    if (result != FLT_OK) {
        return result;
    }

    // The codec encodes the rows as they are stored: perspective 1 for the
    // length of the encode, the caller's own value again afterwards.
    bitmap->viewPerspective = 1;
    result =
        faxSaveImage(request, file, bitmap, request->bitsPerPixel, request->formatId,
                     request->saveParamA, request->saveParamB, request->saveParamC, 0, 0, 0, 0);
    bitmap->viewPerspective = saved;
    return result;
}
