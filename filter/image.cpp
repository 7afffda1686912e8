// Placeholder until this piece is built.
#include "filter/image.h"
int32_t orientationBitFromAngles(int32_t, int32_t) { return 0; }
ViewPerspective perspectiveFromOrientation(OrientationFlags) { return 4; }
int anglesFromPerspective(ViewPerspective, int32_t *, int32_t *) { return FLT_E_BADARG; }
int resolutionBand(int32_t) { return 0; }
void clearDescriptor(ImageDescriptor *) {}
int checkImageSize(int32_t, int32_t) { return FLT_E_BADFILE; }
