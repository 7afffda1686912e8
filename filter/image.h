// image.h - what every kind shares: the orientation table that ties
// OrientationFlags, ViewPerspective and the CALS angle pairs together, the
// resolution bands, and the size checks applied to every image.
#ifndef CALSG4_FILTER_IMAGE_H
#define CALSG4_FILTER_IMAGE_H

#include <stdint.h>

#include "filter/filter.h"

// The OrientationFlags bit of a (pel path, line progression) pair in
// degrees. Line progression 270 with pel path 0, 90, 180 or 270 gives a bit;
// any other progression is taken as 90 and gives a bit for pel path 90, 180
// or 270. Every other pair gives 0.
int32_t orientationBitFromAngles(int32_t pelPath, int32_t lineProgression);

// The ViewPerspective that OrientationFlags decode to, by the fixed test
// order 0x001, 0x010, 0x080, 0x020, 0x100, 0x200, 0x400; none gives 4.
ViewPerspective perspectiveFromOrientation(OrientationFlags flags);

// The angle pair of a perspective. FLT_E_BADARG outside 1..8.
int anglesFromPerspective(ViewPerspective perspective, int32_t *pelPath, int32_t *lineProgression);

// Resolution band of a resolution in dots per inch, compared as a signed
// value: 0 for 220 or less, 1 for 221..270, 2 for 271..350, 3 for 351..500,
// 4 for 501..900, 5 above. The CALS density record and the ODA resolution
// code both use these bands.
int resolutionBand(int32_t resolution);

// Fills the 1084 bytes of a descriptor with zeros.
void clearDescriptor(ImageDescriptor *descriptor);

// The largest uncompressed image the filter describes: FileInfoRecord's
// imageSize is an int32, so a bitmap with rows padded to 4 bytes must fit
// in INT32_MAX bytes.
inline constexpr int64_t kMaxImageBytes = INT32_MAX;

// Refuses, with FLT_E_BADFILE, a width or height below 1 or an image whose
// padded size ((width + 31) / 32) * 4 * height, worked out in 64 bits,
// exceeds kMaxImageBytes. FLT_OK otherwise.
int checkImageSize(int32_t width, int32_t height);

// The exact number of 512 x 512 tiles of an image, in 64 bits. Width and
// height must be at least 1.
inline int64_t tileGridCount(int32_t width, int32_t height) {
    int64_t across = (int64_t{width} + FLT_TILE_SIZE - 1) / FLT_TILE_SIZE;
    int64_t down = (int64_t{height} + FLT_TILE_SIZE - 1) / FLT_TILE_SIZE;
    return across * down;
}

#endif  // CALSG4_FILTER_IMAGE_H
