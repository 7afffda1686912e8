// iiif.h - the IIIF Image API 3.0 request grammar: a request's region, size,
// rotation, quality and format parsed and checked against the image, giving
// what to render or the status and words to answer with.
#ifndef CALSG4_SERVE_IIIF_H
#define CALSG4_SERVE_IIIF_H

#include <cstdint>
#include <string>
#include <string_view>

namespace calsg4::serve {

enum class Quality { kDefault, kGray, kBitonal };
enum class Format { kPng, kJpg };

// What one image request asks for, in pixels of the upright image.
struct Plan {
    int64_t x = 0;  // the region, clipped to the image
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
    int32_t outWidth = 0;  // the region scaled, before rotation
    int32_t outHeight = 0;
    int rotation = 0;     // 0, 90, 180 or 270, clockwise
    bool mirror = false;  // mirrored about the vertical axis before rotating
    Quality quality = Quality::kDefault;
    Format format = Format::kPng;
};

// A request that cannot be answered with an image: the HTTP status (400
// malformed, 501 not offered) and why, in words.
struct Refusal {
    int status = 0;
    std::string message;
};

// The limits of a response, announced in info.json as maxArea.
struct Limits {
    int64_t maxArea = 100'000'000;  // output pixels of one response
};

// Parses "{region}/{size}/{rotation}/{quality}.{format}" for an upright image
// of width x height. Returns true and fills plan, or false and fills refusal.
bool planRequest(std::string_view region, std::string_view size, std::string_view rotation,
                 std::string_view qualityFormat, int64_t width, int64_t height,
                 const Limits &limits, Plan &plan, Refusal &refusal);

// "png", "jpg".
std::string_view formatExtension(Format format);

}  // namespace calsg4::serve

#endif  // CALSG4_SERVE_IIIF_H
