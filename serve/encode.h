// encode.h - the pixels of a response: turned and mirrored as asked, then
// coded as 8-bit grey or 1-bit PNG, or as grey JPEG.
#ifndef CALSG4_SERVE_ENCODE_H
#define CALSG4_SERVE_ENCODE_H

#include <string>

#include "calsg4/calsg4.hpp"

namespace calsg4::serve {

// The region scaled to outWidth x outHeight by scale to grey; at full scale
// each pixel is 0 or 255, unpacked straight from the bits.
GreyImage renderRegion(const Image &image, const Region &region, int32_t outWidth,
                       int32_t outHeight);

// Mirrored about the vertical axis (when mirror), then turned clockwise by
// rotation (0, 90, 180 or 270) degrees.
GreyImage orient(GreyImage image, int rotation, bool mirror);

// Grey levels below 128 become black.
std::string encodePngGrey(const GreyImage &image);
std::string encodePngBitonal(const GreyImage &image);
// quality 1..100; bitonal thresholds first.
std::string encodeJpeg(const GreyImage &image, int quality, bool bitonal);

}  // namespace calsg4::serve

#endif  // CALSG4_SERVE_ENCODE_H
