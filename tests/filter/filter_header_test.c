/* The chief header as a C host sees it: it compiles as C11, the records sit
 * at their offsets, and the entry points are callable from C. */
#include <stddef.h>
#include <stdio.h>

#include "filter/filter.h"

/* Pins the binary layout at compile time, so a moved field stops the build, then calls the entry
   points from C and compares their answers. Each check yields 0 or 1, main adds these up, and any
   nonzero sum becomes exit status 1. */
_Static_assert(sizeof(ImageDescriptor) == 1084, "descriptor size");
_Static_assert(offsetof(HostBitmap, viewPerspective) == 0x30, "bitmap viewPerspective");
_Static_assert(offsetof(HostBitmap, resolution) == 0x48, "bitmap resolution");
_Static_assert(offsetof(FileInfoRecord, imageSize) == 0x28, "imageSize");
_Static_assert(offsetof(FileInfoRecord, formatName) == 0x2C, "formatName");
_Static_assert(offsetof(FileInfoRecord, viewPerspective) == 0x40, "info viewPerspective");
_Static_assert(offsetof(FileInfoRecord, yResolution) == 0x54, "yResolution");
_Static_assert(offsetof(FilterInfoRequest, fileInfo) == 0x08, "fileInfo");
_Static_assert(offsetof(ImageDescriptor, orientationFlags) == 0x20, "orientationFlags");

static int check(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "failed: %s\n", what);
    }
    return condition ? 0 : 1;
}

int main(void) {
    int failures = 0;
    HostBitmap bitmap = {0};
    FilterSaveRequest save = {0};
    save.fileName = "never-created";
    save.bitmap = &bitmap;
    save.bitsPerPixel = 8;
    save.formatId = FMT_CALS;
    /* The bitmap's width and height are zero too, a size fltSave answers with FLT_E_BADARG at 1
       bit per pixel, so this result also shows that the depth is judged first. */
    failures += check(fltSave(&save) == FLT_E_BPP, "fltSave refuses 8 bits per pixel");

    FilterLoadRequest load = {0};
    failures += check(fltLoad(&load) == FLT_E_NONAME, "fltLoad refuses a null name");
    failures += check(DllMain(NULL, 1, NULL) == 1, "DllMain answers 1");
    failures +=
        check(FMT_CALS == 50 && FMT_G4_TILED_IMAGE == 129 && FMT_CALS_TILED == 130, "format ids");
    /* The name's terminating zero counts towards its size. The null pointer is not followed, since
       sizeof does not evaluate its operand. */
    failures += check(sizeof(FLT_NAME_CALS_TILED) <= sizeof(((FileInfoRecord *)0)->formatName),
                      "names fit formatName");
    return failures == 0 ? 0 : 1;
}
