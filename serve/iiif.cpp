// iiif.cpp - the IIIF Image API 3.0 request grammar, checked against the
// upright image and the response limit before anything is allocated.
#include "serve/iiif.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace calsg4::serve {
namespace {

// A whole number of at most nine digits (so that sums and products of two
// stay well inside 64 bits); false for anything else.
bool parseWhole(std::string_view text, int64_t &out) {
    // The length counts leading zeros too, so "0000000001" is refused although its value is 1. On
    // any failure out keeps its old value, which parseSize relies on only for parts it skips.
    if (text.empty() || text.size() > 9) {
        return false;
    }
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// A decimal as the API writes them: digits, optionally a point and digits.
bool parseDecimal(std::string_view text, double &out) {
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction =
        dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // "5." is refused here, while ".5" passes and reads as 0.5.
    if (dot != std::string_view::npos && fraction.empty()) {
        return false;
    }
    if (whole.empty() && fraction.empty()) {
        return false;
    }
    if (whole.size() > 9 || fraction.size() > 9) {
        return false;
    }
    int64_t w = 0;
    int64_t f = 0;
    if (!whole.empty() && !parseWhole(whole, w)) {
        return false;
    }
    if (!fraction.empty() && !parseWhole(fraction, f)) {
        return false;
    }
    // The number of fraction digits sets the divisor, which keeps leading zeros meaningful:
    // "12.05" gives w = 12, f = 5 and 12 + 5 / 100.
    out = static_cast<double>(w) +
          static_cast<double>(f) / std::pow(10.0, static_cast<double>(fraction.size()));
    return true;
}

// Splits "a,b,c,d" into exactly n parts.
bool splitCommas(std::string_view text, std::string_view *parts, size_t n) {
    // The parts are views into the caller's text and may be empty; callers decide whether that is
    // allowed. The last part must hold no comma, so "1,2,3,4,5" fails for n = 4.
    for (size_t i = 0; i < n; ++i) {
        size_t comma = text.find(',');
        if (i + 1 < n) {
            if (comma == std::string_view::npos) {
                return false;
            }
            parts[i] = text.substr(0, comma);
            text.remove_prefix(comma + 1);
        } else {
            if (comma != std::string_view::npos) {
                return false;
            }
            parts[i] = text;
        }
    }
    return true;
}

// Always returns false, so that a parser can record the reason and fail in one return statement.
bool refuse(Refusal &refusal, int status, std::string message) {
    refusal.status = status;
    refusal.message = std::move(message);
    return false;
}

// width and height must be at least 1: full and square copy them unchecked, and parseSize later
// divides by the region's sides.
bool parseRegion(std::string_view text, int64_t width, int64_t height, Plan &plan,
                 Refusal &refusal) {
    if (text == "full") {
        plan.x = plan.y = 0;
        plan.width = width;
        plan.height = height;
        return true;
    }
    if (text == "square") {
        // The square is centred, with an odd remainder rounded down: 1000 x 601 gives side 601 at
        // x = 399 / 2 = 199, y = 0.
        int64_t side = std::min(width, height);
        plan.x = (width - side) / 2;
        plan.y = (height - side) / 2;
        plan.width = plan.height = side;
        return true;
    }
    std::string_view parts[4];
    int64_t x = 0;
    int64_t y = 0;
    int64_t w = 0;
    int64_t h = 0;
    if (text.starts_with("pct:")) {
        double v[4];
        if (!splitCommas(text.substr(4), parts, 4) || !parseDecimal(parts[0], v[0]) ||
            !parseDecimal(parts[1], v[1]) || !parseDecimal(parts[2], v[2]) ||
            !parseDecimal(parts[3], v[3])) {
            return refuse(refusal, 400, "the region pct:x,y,w,h needs four decimal percentages");
        }
        // Only the upper bound needs a test, because parseDecimal accepts no sign.
        if (v[0] > 100.0 || v[1] > 100.0 || v[2] > 100.0 || v[3] > 100.0) {
            return refuse(refusal, 400, "a region percentage is above 100");
        }
        auto at = [](double pct, int64_t side) {
            return static_cast<int64_t>(std::llround(pct * static_cast<double>(side) / 100.0));
        };
        x = at(v[0], width);
        y = at(v[1], height);
        w = at(v[2], width);
        h = at(v[3], height);
        // A small but nonzero percentage still selects a pixel: 0.1 per cent of 200 is 0.2, which
        // rounds to 0 and becomes 1. A percentage of exactly 0 stays 0 and is refused below.
        if (v[2] > 0.0 && w == 0) {
            w = 1;
        }
        if (v[3] > 0.0 && h == 0) {
            h = 1;
        }
    } else if (!splitCommas(text, parts, 4) || !parseWhole(parts[0], x) ||
               !parseWhole(parts[1], y) || !parseWhole(parts[2], w) || !parseWhole(parts[3], h)) {
        return refuse(refusal, 400,
                      "the region must be full, square, x,y,w,h or pct:x,y,w,h, not \"" +
                          std::string(text) + "\"");
    }
    if (w <= 0 || h <= 0) {
        return refuse(refusal, 400, "the region has no width or no height");
    }
    // x equal to width is already outside, which is what pct:100 yields. Past this test at least
    // one column and one row remain, so the clipped sides below cannot reach 0.
    if (x >= width || y >= height) {
        return refuse(refusal, 400,
                      "the region lies outside the image (" + std::to_string(width) + " x " +
                          std::to_string(height) + ")");
    }
    plan.x = x;
    plan.y = y;
    // A region that runs over the edge is cut, not refused: x = 900, w = 300 in an image 1000 wide
    // leaves 100.
    plan.width = std::min(w, width - x);
    plan.height = std::min(h, height - y);
    return true;
}

// Rounds to the nearest pixel but never below 1, so a side of 3 at factor 0.1 gives 1 instead of
// an empty image.
int64_t scaled(int64_t side, double factor) {
    return std::max<int64_t>(1, std::llround(static_cast<double>(side) * factor));
}

// Reads the clipped region from plan, so it must run after parseRegion has succeeded. Sizes are
// relative to that region, not to the whole image.
bool parseSize(std::string_view text, const Limits &limits, Plan &plan, Refusal &refusal) {
    const bool up = text.starts_with('^');
    if (up) {
        text.remove_prefix(1);
    }
    const int64_t rw = plan.width;
    const int64_t rh = plan.height;
    int64_t w = 0;
    int64_t h = 0;
    const std::string_view forms =
        "; the size must be max, w,, ,h, pct:n, w,h or !w,h, each optionally after ^";
    if (text == "max") {
        w = rw;
        h = rh;
        // Both sides shrink by the square root of the area ratio. With a limit of 100,000,000, a
        // region of 20000 x 10000 gets f = 0.7071 and becomes 14142 x 7071.
        if (w * h > limits.maxArea) {
            // The largest size the limit allows, keeping the proportions.
            double f = std::sqrt(static_cast<double>(limits.maxArea) / static_cast<double>(w * h));
            w = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(rw) * f));
            h = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(rh) * f));
            // Truncation normally lands under the limit, but the minimum of 1 can lift a very thin
            // region above it again; the longer side then gives way.
            while (w * h > limits.maxArea) {
                (w >= h ? w : h) -= 1;
            }
        }
    } else if (text.starts_with("pct:")) {
        double n = 0;
        if (!parseDecimal(text.substr(4), n) || n <= 0.0) {
            return refuse(refusal, 400, "pct:n needs a percentage above 0" + std::string(forms));
        }
        if (n > 100.0 && !up) {
            return refuse(refusal, 400, "pct:n above 100 enlarges the region; ask with ^pct:n");
        }
        // Holds the factor to 10,000 before scaled multiplies by it. Smaller requests can still
        // exceed maxArea and are caught by the check at the end.
        if (n > 1e6) {
            return refuse(refusal, 400, "the size is larger than this server answers");
        }
        w = scaled(rw, n / 100.0);
        h = scaled(rh, n / 100.0);
    } else {
        const bool confined = text.starts_with('!');
        if (confined) {
            text.remove_prefix(1);
        }
        std::string_view parts[2];
        // One side may be left blank, as in "w," or ",h", but not both, and after ! neither. A
        // blank part skips parseWhole and leaves its number at 0.
        if (!splitCommas(text, parts, 2) || (parts[0].empty() && parts[1].empty()) ||
            (confined && (parts[0].empty() || parts[1].empty())) ||
            (!parts[0].empty() && !parseWhole(parts[0], w)) ||
            (!parts[1].empty() && !parseWhole(parts[1], h))) {
            std::string message = "\"";
            message.append(text).append("\" is no size").append(forms);
            return refuse(refusal, 400, std::move(message));
        }
        // Blank sides are 0 as well, so the text of the part tells a typed 0 from one still to be
        // computed.
        if ((!parts[0].empty() && w == 0) || (!parts[1].empty() && h == 0)) {
            return refuse(refusal, 400, "a size of 0 pixels");
        }
        if (confined) {
            // The tighter side decides the factor. A 2480 x 3508 region in !160,160 gets
            // min(0.0645, 0.0456) and becomes 113 x 160.
            double f = std::min(static_cast<double>(w) / static_cast<double>(rw),
                                static_cast<double>(h) / static_cast<double>(rh));
            // Without ^ a region smaller than the box keeps its size: 100 x 50 in !160,160 stays
            // 100 x 50.
            if (!up) {
                f = std::min(f, 1.0);
            }
            int64_t bw = w;
            int64_t bh = h;
            w = std::min(bw, scaled(rw, f));
            h = std::min(bh, scaled(rh, f));
        } else if (parts[0].empty()) {
            w = scaled(rw, static_cast<double>(h) / static_cast<double>(rh));
        } else if (parts[1].empty()) {
            h = scaled(rh, static_cast<double>(w) / static_cast<double>(rw));
        }
        // Each side is tested on its own, so "500,600" on a 1000 x 500 region needs ^ although it
        // has fewer pixels. A plain w,h may change the proportions.
        if (!up && (w > rw || h > rh)) {
            return refuse(refusal, 400,
                          "the size " + std::to_string(w) + " x " + std::to_string(h) +
                              " enlarges the region (" + std::to_string(rw) + " x " +
                              std::to_string(rh) + "); ask with ^ to enlarge");
        }
    }
    // The sides are compared first so that the product is only formed when both are within
    // maxArea; at the default limit it is then at most 10^16, well inside 64 bits. The default
    // also lets both sides fit the 32-bit fields below.
    if (w > limits.maxArea || h > limits.maxArea || w * h > limits.maxArea) {
        return refuse(refusal, 400,
                      "the response would be " + std::to_string(w) + " x " + std::to_string(h) +
                          " pixels, more than the " + std::to_string(limits.maxArea) +
                          " this server answers (maxArea in info.json)");
    }
    plan.outWidth = static_cast<int32_t>(w);
    plan.outHeight = static_cast<int32_t>(h);
    return true;
}

bool parseRotation(std::string_view text, Plan &plan, Refusal &refusal) {
    plan.mirror = text.starts_with('!');
    if (plan.mirror) {
        text.remove_prefix(1);
    }
    double degrees = 0;
    if (!parseDecimal(text, degrees) || degrees > 360.0) {
        return refuse(refusal, 400,
                      "the rotation must be a number of degrees from 0 to 360, "
                      "optionally after ! to mirror");
    }
    // Whole numbers this small are exact in a double, so == is reliable and "90.0" matches too.
    // 360 folds to 0, while a valid angle such as 22.5 falls through to 501.
    for (int right : {0, 90, 180, 270, 360}) {
        if (degrees == right) {
            plan.rotation = right % 360;
            return true;
        }
    }
    return refuse(
        refusal, 501,
        "rotation by " + std::string(text) + " degrees is not offered; 0, 90, 180 and 270 are");
}

bool parseQualityFormat(std::string_view text, Plan &plan, Refusal &refusal) {
    // Splits at the last point, so "a.b.png" has the quality "a.b", which is then refused as
    // unknown.
    size_t dot = text.rfind('.');
    if (dot == std::string_view::npos) {
        return refuse(refusal, 400, "the last part must be quality.format, e.g. default.png");
    }
    std::string_view quality = text.substr(0, dot);
    std::string_view format = text.substr(dot + 1);
    if (quality == "default") {
        plan.quality = Quality::kDefault;
    } else if (quality == "gray") {
        plan.quality = Quality::kGray;
    } else if (quality == "bitonal") {
        plan.quality = Quality::kBitonal;
    } else if (quality == "color") {
        return refuse(refusal, 501,
                      "these images have no colour: the qualities offered are "
                      "default, gray and bitonal");
    } else {
        return refuse(refusal, 400,
                      "unknown quality \"" + std::string(quality) +
                          "\": default, gray and bitonal are offered");
    }
    if (format == "png") {
        plan.format = Format::kPng;
    } else if (format == "jpg") {
        plan.format = Format::kJpg;
    } else if (format == "tif" || format == "gif" || format == "jp2" || format == "pdf" ||
               format == "webp") {
        return refuse(refusal, 501,
                      "the format " + std::string(format) + " is not offered: png and jpg are");
    } else {
        return refuse(refusal, 400,
                      "unknown format \"" + std::string(format) + "\": png and jpg are offered");
    }
    return true;
}

}  // namespace

bool planRequest(std::string_view region, std::string_view size, std::string_view rotation,
                 std::string_view qualityFormat, int64_t width, int64_t height,
                 const Limits &limits, Plan &plan, Refusal &refusal) {
    // Clears what an earlier request left. After a refusal plan may be partly filled and must not
    // be used.
    plan = Plan{};
    // A malformed part answers 400 even when another part asks for what is
    // not offered (501).
    Refusal parts[3];
    // Rotation and quality are parsed even when the region has failed, so that their refusals can
    // be weighed too. Region and size share one slot, since size is only tried after a good
    // region.
    bool ok[3] = {parseRegion(region, width, height, plan, parts[0]) &&
                      parseSize(size, limits, plan, parts[0]),
                  parseRotation(rotation, plan, parts[1]),
                  parseQualityFormat(qualityFormat, plan, parts[2])};
    // Rotation 45 with size "0,0" answers 400 for the size, not 501 for the rotation. Among equals
    // the earlier part wins. The parsers refuse with these two statuses only, so a failed part is
    // always found here.
    for (int status : {400, 501}) {
        for (int i = 0; i < 3; ++i) {
            if (!ok[i] && parts[i].status == status) {
                refusal = parts[i];
                return false;
            }
        }
    }
    return true;
}

std::string_view formatExtension(Format format) {
    return format == Format::kPng ? "png" : "jpg";
}

}  // namespace calsg4::serve
