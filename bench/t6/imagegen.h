// imagegen.h - deterministic bitonal test images for the Group 4 coder's
// tests and benchmarks: text pages, technical drawings, halftones, noise
// and simple patterns. Header-only; the same seed gives the same image everywhere.
#ifndef CALSG4_BENCH_T6_IMAGEGEN_H
#define CALSG4_BENCH_T6_IMAGEGEN_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace imagegen {

// 1 bit per pixel, 1 = black, most significant bit first, rows of
// ceil(width / 8) bytes with no padding between them.
struct Bitmap {
    int32_t width = 0;
    int32_t height = 0;
    ptrdiff_t stride = 0;
    std::vector<uint8_t> bits;

    Bitmap() = default;
    Bitmap(int32_t w, int32_t h)
        : width(w), height(h), stride((ptrdiff_t(w) + 7) / 8), bits(size_t(stride) * size_t(h)) {}

    uint8_t *row(int32_t y) { return bits.data() + ptrdiff_t(y) * stride; }
    const uint8_t *row(int32_t y) const { return bits.data() + ptrdiff_t(y) * stride; }
    bool get(int32_t x, int32_t y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    void set(int32_t x, int32_t y) { row(y)[x >> 3] |= uint8_t(0x80 >> (x & 7)); }

    // Blackens [x0, x1) of row y, clipped to the bitmap.
    void span(int32_t x0, int32_t x1, int32_t y) {
        if (y < 0 || y >= height)
            return;
        x0 = std::max(x0, 0);
        x1 = std::min(x1, width);
        if (x0 >= x1)
            return;
        uint8_t *r = row(y);
        int32_t b0 = x0 >> 3;
        const int32_t b1 = (x1 - 1) >> 3;
        const uint8_t m0 = uint8_t(0xFF >> (x0 & 7));
        const uint8_t m1 = uint8_t(0xFF << (7 - ((x1 - 1) & 7)));
        if (b0 == b1) {
            r[b0] |= m0 & m1;
            return;
        }
        r[b0++] |= m0;
        for (; b0 < b1; ++b0)
            r[b0] = 0xFF;
        r[b1] |= m1;
    }
    void rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        for (int32_t y = std::max(y0, 0); y < std::min(y1, height); ++y)
            span(x0, x1, y);
    }
};

// splitmix64: small, fast and the same on every platform.
class Rng {
  public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int32_t below(int32_t n) { return int32_t(next() % uint64_t(n)); }  // 0 .. n-1
    int32_t between(int32_t lo, int32_t hi) { return lo + below(hi - lo + 1); }

  private:
    uint64_t s_;
};

inline Bitmap blank(int32_t w, int32_t h) {
    return Bitmap(w, h);
}

inline Bitmap black(int32_t w, int32_t h) {
    Bitmap b(w, h);
    b.rect(0, 0, w, h);
    return b;
}

// Each pixel black with probability `permille` / 1000.
inline Bitmap noise(int32_t w, int32_t h, int permille, uint64_t seed = 1) {
    Bitmap b(w, h);
    Rng rng(seed);
    const uint64_t limit = uint64_t(permille) * (~uint64_t(0) / 1000);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (rng.next() < limit)
                b.set(x, y);
    return b;
}

inline Bitmap checkerboard(int32_t w, int32_t h) {
    Bitmap b(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = y & 1; x < w; x += 2)
            b.set(x, y);
    return b;
}

// Black stripes `period` / 2 pixels wide, every `period` pixels.
inline Bitmap verticalStripes(int32_t w, int32_t h, int32_t period = 8) {
    Bitmap b(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; x += period)
            b.span(x, x + period / 2, y);
    return b;
}

// A glyph: a few strokes (stems, bars, bowls, diagonals, dots) in a cell
// of cw x ch pixels, stroke width sw.
struct Glyph {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> px;  // w * h, 1 = black
};

inline Glyph makeGlyph(Rng &rng, int32_t cw, int32_t ch, int32_t sw) {
    Glyph g{cw, ch, std::vector<uint8_t>(size_t(cw) * size_t(ch))};
    auto dot = [&g](int32_t x, int32_t y, int32_t r) {
        for (int32_t dy = 0; dy < r; ++dy)
            for (int32_t dx = 0; dx < r; ++dx) {
                const int32_t xx = x + dx, yy = y + dy;
                if (xx >= 0 && yy >= 0 && xx < g.w && yy < g.h)
                    g.px[size_t(yy * g.w + xx)] = 1;
            }
    };
    auto line = [&dot, sw](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        const int32_t steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 1;
        for (int32_t i = 0; i <= steps; ++i)
            dot(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, sw);
    };
    const int strokes = rng.between(2, 4);
    for (int s = 0; s < strokes; ++s) {
        switch (rng.below(6)) {
            case 0:  // stem
            {
                const int32_t x = rng.between(0, cw - sw);
                line(x, rng.between(0, ch / 3), x, ch - sw);
                break;
            }
            case 1:  // bar
            {
                const int32_t y = rng.between(ch / 3, ch - sw);
                line(0, y, cw - sw, y);
                break;
            }
            case 2:  // bowl: an ellipse outline in the lower part
            {
                const int32_t cx = cw / 2, cy = ch * 2 / 3, rx = cw / 2 - sw, ry = ch / 3 - sw;
                for (int a = 0; a < 64; ++a) {
                    // a rough cosine table: enough for a glyph-like curve
                    static constexpr int8_t kCos[16] = {64, 63,  59,  53,  45,  36,  24,  12,
                                                        0,  -12, -24, -36, -45, -53, -59, -63};
                    const int i = a & 15;
                    const int32_t c = (a < 16 || a >= 48) ? kCos[i] : -kCos[i];
                    const int32_t sn = (a < 32) ? kCos[(i + 8) & 15] : -kCos[(i + 8) & 15];
                    dot(cx + rx * c / 64 - sw / 2, cy + ry * sn / 64 - sw / 2, sw);
                }
                break;
            }
            case 3:  // diagonal
                line(0, ch - sw, cw - sw, ch / 3);
                break;
            case 4:  // ascender
            {
                const int32_t x = rng.between(0, cw - sw);
                line(x, 0, x, ch * 2 / 3);
                break;
            }
            default:  // dot
                dot(rng.between(0, cw - sw), rng.between(0, ch / 4), sw + 1);
                break;
        }
    }
    return g;
}

inline void drawGlyph(Bitmap &b, const Glyph &g, int32_t x0, int32_t y0) {
    for (int32_t y = 0; y < g.h; ++y) {
        const uint8_t *p = &g.px[size_t(y * g.w)];
        int32_t x = 0;
        while (x < g.w) {
            while (x < g.w && !p[x])
                ++x;
            const int32_t s = x;
            while (x < g.w && p[x])
                ++x;
            if (x > s)
                b.span(x0 + s, x0 + x, y0 + y);
        }
    }
}

// Lines of words in margins, `dpi` setting the type size (about 11 pt);
// paragraphs end with a short line and a blank one.
inline Bitmap textPage(int32_t w, int32_t h, int32_t dpi = 300, uint64_t seed = 7) {
    Bitmap b(w, h);
    Rng rng(seed);
    const int32_t ch = dpi * 11 / 72 * 2 / 3;  // cell height (ascender to baseline)
    const int32_t cw = ch * 3 / 5;
    const int32_t sw = std::max(1, dpi / 100);
    const int32_t lead = ch * 3 / 2;
    std::vector<Glyph> glyphs;
    for (int i = 0; i < 48; ++i)
        glyphs.push_back(makeGlyph(rng, cw, ch, sw));
    const int32_t margin = dpi;  // one inch
    int32_t y = margin;
    while (y + ch < h - margin) {
        const int32_t lineEnd = rng.below(8) == 0 ? margin + (w - 2 * margin) / 3 : w - margin;
        int32_t x = margin;
        for (;;) {
            const int len = rng.between(1, 9);
            if (x + len * (cw + sw) > lineEnd)
                break;
            for (int k = 0; k < len; ++k) {
                drawGlyph(b, glyphs[size_t(rng.below(int32_t(glyphs.size())))], x, y);
                x += cw + sw;
            }
            x += cw;  // the space
        }
        y += lead;
        if (lineEnd != w - margin)
            y += lead;  // paragraph end
    }
    return b;
}

// Draws a line of thickness t from (x0, y0) to (x1, y1).
inline void thickLine(Bitmap &b, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t t) {
    if (y0 == y1) {
        b.rect(std::min(x0, x1), y0 - t / 2, std::max(x0, x1) + 1, y0 - t / 2 + t);
        return;
    }
    if (x0 == x1) {
        b.rect(x0 - t / 2, std::min(y0, y1), x0 - t / 2 + t, std::max(y0, y1) + 1);
        return;
    }
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    // One span per row: the x range the line covers in that row.
    const int64_t dx = x1 - x0, dy = y1 - y0;
    for (int32_t y = y0; y <= y1; ++y) {
        const int64_t xa = x0 + dx * (y - y0) / dy;
        const int64_t xb = x0 + dx * std::min<int64_t>(y + 1 - y0, dy) / dy;
        const int32_t lo = int32_t(std::min(xa, xb)), hi = int32_t(std::max(xa, xb));
        for (int32_t k = 0; k < t; ++k)
            b.span(lo - t / 2, hi + t - t / 2, y - t / 2 + k);
    }
}

inline void circle(Bitmap &b, int32_t cx, int32_t cy, int32_t r, int32_t t) {
    const int64_t ro = int64_t(r) * r, ri = int64_t(std::max(0, r - t)) * std::max(0, r - t);
    for (int32_t dy = -r; dy <= r; ++dy) {
        int32_t xo = 0;
        while (int64_t(xo + 1) * (xo + 1) + int64_t(dy) * dy <= ro)
            ++xo;
        int32_t xi = -1;
        if (int64_t(dy) * dy <= ri)
            for (xi = 0; int64_t(xi + 1) * (xi + 1) + int64_t(dy) * dy <= ri;)
                ++xi;
        if (xi < 0) {
            b.span(cx - xo, cx + xo + 1, cy + dy);
        } else {
            b.span(cx - xo, cx - xi, cy + dy);
            b.span(cx + xi + 1, cx + xo + 1, cy + dy);
        }
    }
}

// A technical drawing: a frame with a title block, a grid of parts made of
// outlines, centre lines, holes, hatching, dimension lines and labels.
inline Bitmap drawing(int32_t w, int32_t h, int32_t dpi = 400, uint64_t seed = 11) {
    Bitmap b(w, h);
    Rng rng(seed);
    const int32_t t = std::max(2, dpi / 100);  // line width, about 0.25 mm
    const int32_t m = dpi / 2;
    // Frame and title block.
    thickLine(b, m, m, w - m, m, 2 * t);
    thickLine(b, m, h - m, w - m, h - m, 2 * t);
    thickLine(b, m, m, m, h - m, 2 * t);
    thickLine(b, w - m, m, w - m, h - m, 2 * t);
    const int32_t tbw = std::min(w / 3, dpi * 7), tbh = std::min(h / 6, dpi * 2);
    for (int k = 0; k <= 4; ++k)
        thickLine(b, w - m - tbw, h - m - tbh + k * tbh / 4, w - m, h - m - tbh + k * tbh / 4, t);
    thickLine(b, w - m - tbw, h - m - tbh, w - m - tbw, h - m, t);
    const int32_t ch = dpi / 8, cw = ch * 3 / 5;
    std::vector<Glyph> glyphs;
    for (int i = 0; i < 36; ++i)
        glyphs.push_back(makeGlyph(rng, cw, ch, std::max(1, t / 2)));
    auto label = [&](int32_t x, int32_t y, int len) {
        for (int k = 0; k < len; ++k)
            drawGlyph(b, glyphs[size_t(rng.below(36))], x + k * (cw + t), y);
    };
    for (int k = 0; k < 4; ++k)
        label(w - m - tbw + dpi / 4, h - m - tbh + k * tbh / 4 + dpi / 8, 20);

    // Parts on a grid of cells.
    const int32_t cell = dpi * 2;
    for (int32_t cy = m + dpi / 2; cy + cell < h - m - tbh; cy += cell) {
        for (int32_t cx = m + dpi / 2; cx + cell < w - m; cx += cell) {
            if (rng.below(5) == 0) {  // a block of notes
                for (int32_t y = cy + dpi / 4; y + ch < cy + cell - dpi / 4; y += ch * 3 / 2)
                    label(cx + dpi / 4, y, rng.between(6, (cell - dpi / 2) / (cw + t)));
                continue;
            }
            const int32_t pw = rng.between(cell / 3, cell * 3 / 4);
            const int32_t ph = rng.between(cell / 3, cell * 3 / 4);
            const int32_t x0 = cx + (cell - pw) / 2, y0 = cy + (cell - ph) / 2;
            // Outline.
            thickLine(b, x0, y0, x0 + pw, y0, t);
            thickLine(b, x0, y0 + ph, x0 + pw, y0 + ph, t);
            thickLine(b, x0, y0, x0, y0 + ph, t);
            thickLine(b, x0 + pw, y0, x0 + pw, y0 + ph, t);
            // Chamfer.
            thickLine(b, x0 + pw - pw / 6, y0, x0 + pw, y0 + ph / 6, t);
            // Centre lines: long dashes.
            for (int32_t x = x0 - dpi / 8; x < x0 + pw + dpi / 8; x += dpi / 4)
                thickLine(b, x, y0 + ph / 2, x + dpi / 6, y0 + ph / 2, std::max(1, t / 2));
            for (int32_t y = y0 - dpi / 8; y < y0 + ph + dpi / 8; y += dpi / 4)
                thickLine(b, x0 + pw / 2, y, x0 + pw / 2, y + dpi / 6, std::max(1, t / 2));
            // Holes.
            const int holes = rng.between(0, 3);
            for (int k = 0; k < holes; ++k)
                circle(b, x0 + rng.between(pw / 5, pw * 4 / 5),
                       y0 + rng.between(ph / 5, ph * 4 / 5), rng.between(dpi / 16, dpi / 5), t);
            // Hatching in a corner.
            if (rng.below(3) != 0) {
                const int32_t hs = std::min(pw, ph) / 2;
                for (int32_t k = 0; k < hs; k += dpi / 20)
                    thickLine(b, x0 + k, y0 + ph, x0, y0 + ph - k, std::max(1, t / 2));
            }
            // Dimension line with arrows and a label.
            const int32_t dy = y0 + ph + dpi / 4;
            thickLine(b, x0, dy, x0 + pw, dy, std::max(1, t / 2));
            thickLine(b, x0, y0 + ph + t, x0, dy + dpi / 16, std::max(1, t / 2));
            thickLine(b, x0 + pw, y0 + ph + t, x0 + pw, dy + dpi / 16, std::max(1, t / 2));
            thickLine(b, x0, dy, x0 + dpi / 12, dy - dpi / 30, t);
            thickLine(b, x0, dy, x0 + dpi / 12, dy + dpi / 30, t);
            label(x0 + pw / 2 - 2 * cw, dy - ch - t, 4);
        }
    }
    return b;
}

// A halftoned picture: a smooth grey field (sums of slow triangle waves)
// screened with round dots on a 45-degree grid of `period`-pixel diagonal
// steps (at 300 dpi and period 6, about 70 lines per inch), inside margins
// of `margin` pixels. Short black and white runs everywhere, with the
// lengths changing from line to line: the hardest common content for a
// Group 4 coder. Integer arithmetic only, so the same everywhere.
inline Bitmap halftone(int32_t w, int32_t h, int32_t margin = 150, int32_t period = 6) {
    Bitmap b(w, h);
    // |t mod 2p - p| scaled to 0..255: a triangle wave of period 2p.
    auto wave = [](int64_t t, int64_t p) {
        const int64_t m = ((t % (2 * p)) + 2 * p) % (2 * p);
        return int32_t(std::abs(m - p) * 255 / p);
    };
    const int32_t half = period / 2;
    const int32_t levels = 2 * half * half + 1;  // dot sizes a cell can take
    for (int32_t y = margin; y < h - margin; ++y)
        for (int32_t x = margin; x < w - margin; ++x) {
            const int32_t grey =
                (wave(x, 700) + wave(y, 950) + wave(int64_t(x) + 2 * y, 1300) + wave(x - y, 410)) /
                4;
            // Distance squared from the nearest dot centre, on the grid
            // turned by 45 degrees.
            const int32_t u = ((x + y) % period + period) % period;
            const int32_t v = ((x - y) % period + period) % period;
            const int32_t du = std::min(u, period - u), dv = std::min(v, period - v);
            if (du * du + dv * dv < grey * levels / 256)
                b.set(x, y);
        }
    return b;
}

// A w x h window of `src` starting at (x0, y0), the source repeated where
// the window runs past its edges: text-like content at any size.
inline Bitmap tiledCrop(const Bitmap &src, int32_t w, int32_t h, int32_t x0, int32_t y0) {
    Bitmap b(w, h);
    for (int32_t y = 0; y < h; ++y) {
        const int32_t sy = (y0 + y) % src.height;
        for (int32_t x = 0; x < w; ++x)
            if (src.get((x0 + x) % src.width, sy))
                b.set(x, y);
    }
    return b;
}

}  // namespace imagegen

#endif  // CALSG4_BENCH_T6_IMAGEGEN_H
