// iiif_fuzzer.cpp - the IIIF request grammar of calsg4 serve on arbitrary
// text. The first four bytes give the image's width and height (1 to 65536
// each); the rest is "{region}/{size}/{rotation}/{quality}.{format}".
//
// Properties: a request is either planned or refused with 400 or 501 and
// words; a planned region lies inside the image and is not empty, the
// output is at least 1 x 1 and within the area limit, and the rotation is a
// right angle.
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "serve/iiif.h"

namespace fuzz {

int runInput(const uint8_t *data, size_t size) {
    if (size < 4) {
        return 0;
    }
    const int64_t width = (data[0] | data[1] << 8) + 1;
    const int64_t height = (data[2] | data[3] << 8) + 1;
    std::string_view text(reinterpret_cast<const char *>(data + 4), size - 4);
    std::string_view parts[4];
    for (int i = 0; i < 3; ++i) {
        size_t slash = text.find('/');
        if (slash == std::string_view::npos) {
            return 0;
        }
        parts[i] = text.substr(0, slash);
        text.remove_prefix(slash + 1);
    }
    parts[3] = text;
    calsg4::serve::Limits limits;
    limits.maxArea = 1'000'000;
    calsg4::serve::Plan plan;
    calsg4::serve::Refusal refusal;
    if (!calsg4::serve::planRequest(parts[0], parts[1], parts[2], parts[3], width, height, limits,
                                    plan, refusal)) {
        FUZZ_CHECK(refusal.status == 400 || refusal.status == 501);
        FUZZ_CHECK(!refusal.message.empty());
        return 0;
    }
    FUZZ_CHECK(plan.x >= 0 && plan.y >= 0 && plan.width >= 1 && plan.height >= 1);
    FUZZ_CHECK(plan.x + plan.width <= width && plan.y + plan.height <= height);
    FUZZ_CHECK(plan.outWidth >= 1 && plan.outHeight >= 1);
    FUZZ_CHECK(int64_t{plan.outWidth} * plan.outHeight <= limits.maxArea);
    FUZZ_CHECK(plan.rotation == 0 || plan.rotation == 90 || plan.rotation == 180 ||
               plan.rotation == 270);
    return 0;
}

}  // namespace fuzz
