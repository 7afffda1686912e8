// image.cpp - the orientation table, the resolution bands and the image size
// check shared by every kind.
#include "filter/image.h"

#include <string.h>

namespace {

// One row of the orientation table: a perspective, its CALS "rorient"
// angle pair and its OrientationFlags bit (0 for perspective 4).
struct OrientationEntry {
    ViewPerspective perspective;
    int32_t pelPath;
    int32_t lineProgression;
    OrientationFlags bit;
};

// Indexed by perspective - 1.
constexpr OrientationEntry kOrientationTable[8] = {
    {1, 0, 270, ORIENT_PEL0_LINE270},     {2, 180, 90, ORIENT_PEL180_LINE90},
    {3, 180, 270, ORIENT_PEL180_LINE270}, {4, 0, 90, 0},
    {5, 90, 90, ORIENT_PEL90_LINE90},     {6, 270, 270, ORIENT_PEL270_LINE270},
    {7, 270, 90, ORIENT_PEL270_LINE90},   {8, 90, 270, ORIENT_PEL90_LINE270},
};

// The order in which the bits are tested when decoding; the first set wins.
constexpr ViewPerspective kDecodeOrder[7] = {1, 6, 3, 8, 5, 2, 7};

}  // namespace

// The pair 0, 90 has no bit of its own, so it gives 0 just as an unknown pair does;
// perspectiveFromOrientation turns that 0 back into perspective 4, whose table row holds the same
// pair.
int32_t orientationBitFromAngles(int32_t pelPath, int32_t lineProgression) {
    if (lineProgression == 270) {
        switch (pelPath) {
            case 0:
                return ORIENT_PEL0_LINE270;
            case 90:
                return ORIENT_PEL90_LINE270;
            case 180:
                return ORIENT_PEL180_LINE270;
            case 270:
                return ORIENT_PEL270_LINE270;
            default:
                return 0;
        }
    }
    // Reached for any progression but 270, so 90, 0 gives the same bit as 90, 90.
    switch (pelPath) {
        case 90:
            return ORIENT_PEL90_LINE90;
        case 180:
            return ORIENT_PEL180_LINE90;
        case 270:
            return ORIENT_PEL270_LINE90;
        default:
            return 0;
    }
}

ViewPerspective perspectiveFromOrientation(OrientationFlags flags) {
    // Perspective 4 is absent from the order because its bit is 0 and could never match. With the
    // bits of 3 and 5 both set the answer is 3, which is tested earlier.
    for (ViewPerspective perspective : kDecodeOrder) {
        if ((flags & kOrientationTable[perspective - 1].bit) != 0) {
            return perspective;
        }
    }
    return 4;
}

int anglesFromPerspective(ViewPerspective perspective, int32_t *pelPath, int32_t *lineProgression) {
    // Guards the table index below; on failure neither output is written.
    if (perspective < VIEW_PERSPECTIVE_MIN || perspective > VIEW_PERSPECTIVE_MAX) {
        return FLT_E_BADARG;
    }
    const OrientationEntry &entry = kOrientationTable[perspective - 1];
    *pelPath = entry.pelPath;
    *lineProgression = entry.lineProgression;
    return FLT_OK;
}

int resolutionBand(int32_t resolution) {
    // The tests must stay in ascending order, as each relies on the earlier ones having failed:
    // 300 fails 220 and 270, then passes 350 and gives 2. Negative values land in band 0.
    if (resolution <= 220) {
        return 0;
    }
    if (resolution <= 270) {
        return 1;
    }
    if (resolution <= 350) {
        return 2;
    }
    if (resolution <= 500) {
        return 3;
    }
    if (resolution <= 900) {
        return 4;
    }
    return 5;
}

void clearDescriptor(ImageDescriptor *descriptor) {
    memset(descriptor, 0, sizeof *descriptor);
}

int checkImageSize(int32_t width, int32_t height) {
    if (width < 1 || height < 1) {
        return FLT_E_BADFILE;
    }
    // Widened before the addition, since width + 31 could overflow 32 bits. A width of 33 gives 64
    // / 32 * 4 = 8 bytes.
    int64_t rowBytes = (int64_t{width} + 31) / 32 * 4;
    // The product stays below 2^59, so it cannot overflow. At width 131072 a row takes 16384
    // bytes: height 131071 passes, 131072 reaches 2^31 and is refused.
    if (rowBytes * height > kMaxImageBytes) {
        return FLT_E_BADFILE;
    }
    return FLT_OK;
}
