#include "lib/orientation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace calsg4 {
namespace {

// The host's perspectives and the CALS "rorient" pairs they stand for.
constexpr std::array<AnglePair, 8> kPerspectiveAngles = {{
    {0, 270},    // 1
    {180, 90},   // 2
    {180, 270},  // 3
    {0, 90},     // 4
    {90, 90},    // 5
    {270, 270},  // 6
    {270, 90},   // 7
    {90, 270},   // 8
}};

enum class Side { kTop, kBottom, kLeft, kRight };

// The TIFF Orientation tag's own definition: where the 0th row and the 0th
// column of the stored image lie on the visual page.
struct TiffOrientation {
    int code;
    Side row0;
    Side column0;
};
constexpr std::array<TiffOrientation, 8> kTiffOrientations = {{
    {1, Side::kTop, Side::kLeft},
    {2, Side::kTop, Side::kRight},
    {3, Side::kBottom, Side::kRight},
    {4, Side::kBottom, Side::kLeft},
    {5, Side::kLeft, Side::kTop},
    {6, Side::kRight, Side::kTop},
    {7, Side::kRight, Side::kBottom},
    {8, Side::kLeft, Side::kBottom},
}};

// A unit step on the page (y down) for a direction counter-clockwise from
// east; the angle must be a multiple of 90 degrees.
void unitStep(int degrees, int &dx, int &dy) {
    int a = ((degrees % 360) + 360) % 360;
    switch (a) {
        case 0:
            dx = 1, dy = 0;
            return;
        case 90:
            dx = 0, dy = -1;
            return;
        case 180:
            dx = -1, dy = 0;
            return;
        case 270:
            dx = 0, dy = 1;
            return;
        default:
            throw Error("orientation angle " + std::to_string(degrees) +
                        " is not a multiple of 90 degrees");
    }
}

// The side a line of pixels starts from when the next line is a step
// (dx, dy) further: rows marching down start at the top, and so on.
Side startSide(int dx, int dy) {
    if (dy > 0) {
        return Side::kTop;
    }
    if (dy < 0) {
        return Side::kBottom;
    }
    return dx > 0 ? Side::kLeft : Side::kRight;
}

const char *sideName(Side s, bool isRow) {
    switch (s) {
        case Side::kTop:
            return isRow ? "the top row" : "top";
        case Side::kBottom:
            return isRow ? "the bottom row" : "bottom";
        case Side::kLeft:
            return isRow ? "the left column" : "left";
        case Side::kRight:
            return isRow ? "the right column" : "right";
    }
    return "";
}

const char *oppositeName(Side s) {
    switch (s) {
        case Side::kTop:
            return "bottom";
        case Side::kBottom:
            return "top";
        case Side::kLeft:
            return "right";
        case Side::kRight:
            return "left";
    }
    return "";
}

// Stored (x, y) lands at (ox + ux x + vx y, oy + uy x + vy y) on the page.
struct PageMap {
    PageSteps s;
    int64_t ox, oy;
    int32_t pageWidth, pageHeight;
};

PageMap pageMap(int perspective, int32_t width, int32_t height) {
    PageMap m{};
    m.s = pageStepsFromAngles(anglesOfPerspective(perspective));
    int64_t w1 = width - 1, h1 = height - 1;
    m.ox = (m.s.ux < 0 ? w1 : 0) + (m.s.vx < 0 ? h1 : 0);
    m.oy = (m.s.uy < 0 ? w1 : 0) + (m.s.vy < 0 ? h1 : 0);
    bool swap = m.s.ux == 0;
    m.pageWidth = swap ? height : width;
    m.pageHeight = swap ? width : height;
    return m;
}

// Reverses the bit order of a byte.
constexpr std::array<uint8_t, 256> makeReverseTable() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b) {
            if (i & (1 << b)) {
                r |= 0x80 >> b;
            }
        }
        t[static_cast<size_t>(i)] = static_cast<uint8_t>(r);
    }
    return t;
}
constexpr std::array<uint8_t, 256> kReverse = makeReverseTable();

// dst row = src row read right to left (width pixels).
void mirrorRow(const uint8_t *src, uint8_t *dst, int32_t width) {
    const int64_t bytes = rowBytes(width);
    const int pad = static_cast<int>(bytes * 8 - width);  // unused bits at the end of src
    std::memset(dst, 0, static_cast<size_t>(bytes));
    // Reverse the bytes, then shift left by the padding.
    for (int64_t i = 0; i < bytes; ++i) {
        uint8_t r = kReverse[src[bytes - 1 - i]];
        if (pad == 0) {
            dst[i] = r;
        } else {
            // r holds, from its MSB, the pad bits then real pixels.
            dst[i] |= static_cast<uint8_t>(r << pad);
            if (i > 0) {
                dst[i - 1] |= static_cast<uint8_t>(r >> (8 - pad));
            }
        }
    }
    if (pad != 0) {
        dst[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (8 - pad));
    }
}

// Transposes an 8 x 8 bit matrix held row by row in the bytes of x, row 0
// in the most significant byte and column 0 in each byte's most
// significant bit.
uint64_t transpose8(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    return x ^ t ^ (t << 28);
}

}  // namespace

AnglePair anglesOfPerspective(int perspective) {
    if (perspective < 1 || perspective > 8) {
        throw Error("perspective " + std::to_string(perspective) + " is outside 1 to 8");
    }
    return kPerspectiveAngles[static_cast<size_t>(perspective - 1)];
}

PageSteps pageStepsFromAngles(AnglePair angles) {
    PageSteps s{};
    unitStep(angles.pelPath, s.ux, s.uy);
    unitStep(angles.pelPath + angles.lineProgression, s.vx, s.vy);
    if (s.ux * s.vx + s.uy * s.vy != 0) {
        throw Error("orientation " + std::to_string(angles.pelPath) + "," +
                    std::to_string(angles.lineProgression) + ": rows must run across the pel path");
    }
    return s;
}

bool transposes(int perspective) {
    return pageStepsFromAngles(anglesOfPerspective(perspective)).ux == 0;
}

int tiffOrientationFromAngles(AnglePair angles) {
    PageSteps s = pageStepsFromAngles(angles);
    Side row0 = startSide(s.vx, s.vy);     // where the rows start
    Side column0 = startSide(s.ux, s.uy);  // where each row starts
    for (const TiffOrientation &t : kTiffOrientations) {
        if (t.row0 == row0 && t.column0 == column0) {
            return t.code;
        }
    }
    throw Error("no TIFF orientation for this angle pair");
}

int perspectiveFromTiffOrientation(int tiffCode) {
    for (int p = 1; p <= 8; ++p) {
        if (tiffOrientationFromAngles(anglesOfPerspective(p)) == tiffCode) {
            return p;
        }
    }
    throw Error("TIFF orientation " + std::to_string(tiffCode) + " is outside 1 to 8");
}

std::string describePerspective(int perspective) {
    PageSteps s = pageStepsFromAngles(anglesOfPerspective(perspective));
    // A reflection turns the page over: the determinant of (u, v) is -1.
    int det = s.ux * s.vy - s.uy * s.vx;
    const char *kind = det < 0 ? "mirrored" : (perspective == 1 ? "upright" : "rotated");
    Side row0 = startSide(s.vx, s.vy);
    Side column0 = startSide(s.ux, s.uy);
    return std::to_string(perspective) + " (" + kind + ": first row is " + sideName(row0, true) +
           ", " + sideName(column0, false) + " to " + oppositeName(column0) + ")";
}

Image toUpright(Image stored, uint64_t maxPixels) {
    if (stored.perspective == 1) {
        return stored;
    }
    return turnUpright(stored, maxPixels);
}

Image turnUpright(const Image &stored, uint64_t maxPixels) {
    PageMap m = pageMap(stored.perspective, stored.width, stored.height);
    Image page = allocateBitmap(m.pageWidth, m.pageHeight, maxPixels);
    // Rows that run up or down the page swap the two resolutions.
    const bool swapDpi = transposes(stored.perspective);
    page.fields = stored.fields;
    page.xDpi = swapDpi ? stored.yDpi : stored.xDpi;
    page.yDpi = swapDpi ? stored.xDpi : stored.yDpi;
    page.perspective = 1;
    if (m.s.ux != 0) {
        // Rows stay rows: each stored row lands on one page row, read left to
        // right or right to left.
        for (int32_t y = 0; y < stored.height; ++y) {
            int64_t py = m.oy + int64_t{m.s.vy} * y;
            uint8_t *dst = page.row(static_cast<int32_t>(py));
            if (m.s.ux > 0) {
                std::memcpy(dst, stored.row(y), static_cast<size_t>(rowBytes(stored.width)));
            } else {
                mirrorRow(stored.row(y), dst, stored.width);
            }
        }
        return page;
    }
    // Rows become columns: the stored image is transposed in blocks of 8 x 8
    // pixels into the page (page row = stored column), then each page row is
    // read backwards when the stored rows march right to left, and the rows
    // land bottom up when the pel path points up.
    const int64_t bytes = rowBytes(stored.width);
    const bool flip = m.s.uy < 0;
    for (int32_t y0 = 0; y0 < stored.height; y0 += 8) {
        const int n = static_cast<int>(std::min<int64_t>(8, stored.height - y0));
        const uint8_t *rows[8];
        for (int k = 0; k < n; ++k) {
            rows[k] = stored.row(y0 + k);
        }
        for (int64_t i = 0; i < bytes; ++i) {
            uint64_t x = 0;
            for (int k = 0; k < n; ++k) {
                x |= uint64_t{rows[k][i]} << (56 - 8 * k);
            }
            if (x == 0) {
                continue;
            }
            x = transpose8(x);
            const int64_t columns = std::min<int64_t>(8, stored.width - i * 8);
            for (int j = 0; j < columns; ++j) {
                int64_t py = i * 8 + j;
                if (flip) {
                    py = stored.width - 1 - py;
                }
                page.row(static_cast<int32_t>(py))[y0 / 8] =
                    static_cast<uint8_t>(x >> (56 - 8 * j));
            }
        }
    }
    if (m.s.vx < 0) {
        std::vector<uint8_t> scratch(static_cast<size_t>(rowBytes(page.width)));
        for (int32_t y = 0; y < page.height; ++y) {
            std::memcpy(scratch.data(), page.row(y), scratch.size());
            mirrorRow(scratch.data(), page.row(y), page.width);
        }
    }
    return page;
}

Image fromUpright(const Image &upright, int perspective, uint64_t maxPixels) {
    bool swap = transposes(perspective);
    int32_t width = swap ? upright.height : upright.width;
    int32_t height = swap ? upright.width : upright.height;
    PageMap m = pageMap(perspective, width, height);
    Image stored = allocateBitmap(width, height, maxPixels);
    stored.fields = upright.fields;
    stored.xDpi = swap ? upright.yDpi : upright.xDpi;
    stored.yDpi = swap ? upright.xDpi : upright.yDpi;
    stored.perspective = perspective;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            int64_t px = m.ox + int64_t{m.s.ux} * x + int64_t{m.s.vx} * y;
            int64_t py = m.oy + int64_t{m.s.uy} * x + int64_t{m.s.vy} * y;
            if (upright.pixel(static_cast<int32_t>(px), static_cast<int32_t>(py))) {
                stored.setPixel(x, y);
            }
        }
    }
    return stored;
}

}  // namespace calsg4
