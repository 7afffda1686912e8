// orientation.h - what a perspective means for the pixels. Each perspective
// 1..8 stands for a CALS "rorient" angle pair: the pel path (the direction
// in which the pixels of a stored row advance) in degrees counter-clockwise
// from east, and the line progression (the direction in which the stored
// rows follow one another) in degrees counter-clockwise from the pel path.
// The pixel transform and the TIFF Orientation code are both derived from
// that pair.
#ifndef CALSG4_LIB_ORIENTATION_H
#define CALSG4_LIB_ORIENTATION_H

#include <cstdint>
#include <string>

#include "lib/bitmap.h"

namespace calsg4 {

struct AnglePair {
    int pelPath;          // degrees counter-clockwise from east
    int lineProgression;  // degrees counter-clockwise from the pel path
};

// The pair of a perspective 1..8 (Error outside that range).
AnglePair anglesOfPerspective(int perspective);

// Where one step along a stored row (u) and one stored row further (v) move
// a pixel on the upright page, in page coordinates: x to the right, y down.
// Every component is -1, 0 or 1.
struct PageSteps {
    int ux, uy;
    int vx, vy;
};
PageSteps pageStepsFromAngles(AnglePair angles);

// True when the stored rows run up or down the page (width and height swap).
bool transposes(int perspective);

// The TIFF Orientation code (1..8) that describes stored pixels laid out as
// the pair says; and back, the perspective whose pair gives a TIFF code.
int tiffOrientationFromAngles(AnglePair angles);
int perspectiveFromTiffOrientation(int tiffCode);

// "8 (rotated: first row is the left column, bottom to top)"
std::string describePerspective(int perspective);

// The bitmap turned upright (perspective 1); the stored bitmap is consumed.
// Perspective 1 hands the storage back untouched.
Image toUpright(Image stored, uint64_t maxPixels);

// A new bitmap: the stored one turned upright (the stored one is kept).
Image turnUpright(const Image &stored, uint64_t maxPixels);

// An upright bitmap stored as the perspective says (the inverse of
// toUpright).
Image fromUpright(const Image &upright, int perspective, uint64_t maxPixels);

}  // namespace calsg4

#endif  // CALSG4_LIB_ORIENTATION_H
