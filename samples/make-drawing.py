#!/usr/bin/env python3
"""Draws samples/drawing.png: a small bilevel engineering drawing (1600 x 1200
pixels at 200 dpi, 8 x 6 inches) with a frame, a title block in the lower
right corner, a part outline with holes, hatching, dimension lines and an
arrow pointing up, so that a wrong orientation shows at a glance.

Standard library only: the PNG is written as 1-bit grey with a pHYs chunk.
Deterministic: the same bytes every run.
"""
import math
import struct
import sys
import zlib

W, H, DPI = 1600, 1200, 200
px = bytearray(W * H)  # 1 = black


def dot(x, y):
    if 0 <= x < W and 0 <= y < H:
        px[y * W + x] = 1


def rect(x0, y0, x1, y1, t=1):
    for k in range(t):
        for x in range(x0, x1 + 1):
            dot(x, y0 + k)
            dot(x, y1 - k)
        for y in range(y0, y1 + 1):
            dot(x0 + k, y)
            dot(x1 - k, y)


def fill(x0, y0, x1, y1):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            dot(x, y)


def line(x0, y0, x1, y1, t=1):
    n = max(abs(x1 - x0), abs(y1 - y0), 1)
    for i in range(n + 1):
        x = x0 + (x1 - x0) * i // n
        y = y0 + (y1 - y0) * i // n
        for a in range(t):
            for b in range(t):
                dot(x + a, y + b)


def circle(cx, cy, r, t=1):
    steps = int(2 * math.pi * r * 2)
    for i in range(steps):
        a = 2 * math.pi * i / steps
        for k in range(t):
            dot(int(round(cx + (r - k) * math.cos(a))), int(round(cy + (r - k) * math.sin(a))))


def text_bar(x, y, length, seed):
    # Stand-in for lettering: short strokes of varying width.
    s = seed
    cx = x
    while cx < x + length:
        s = (s * 1103515245 + 12345) & 0x7FFFFFFF
        w = 6 + s % 10
        fill(cx, y, min(cx + w, x + length), y + 14)
        cx += w + 5


# Frame and zone marks.
rect(20, 20, W - 21, H - 21, 4)
rect(40, 40, W - 41, H - 41, 2)
for i in range(1, 8):
    x = 40 + i * (W - 80) // 8
    line(x, 20, x, 40, 2)
    line(x, H - 41, x, H - 21, 2)

# Title block, lower right.
tx0, ty0, tx1, ty1 = W - 560, H - 240, W - 41, H - 41
rect(tx0, ty0, tx1, ty1, 3)
line(tx0, ty0 + 70, tx1, ty0 + 70, 2)
line(tx0, ty0 + 130, tx1, ty0 + 130, 2)
line(tx0 + 260, ty0 + 70, tx0 + 260, ty1, 2)
text_bar(tx0 + 20, ty0 + 25, 460, 7)
text_bar(tx0 + 20, ty0 + 95, 200, 11)
text_bar(tx0 + 280, ty0 + 95, 180, 13)
text_bar(tx0 + 20, ty0 + 155, 220, 17)
text_bar(tx0 + 280, ty0 + 155, 120, 19)

# The part: a plate with rounded notch, three holes and a hatched section.
px0, py0, px1, py1 = 160, 180, 900, 700
rect(px0, py0, px1, py1, 3)
for cx, cy, r in ((300, 320, 60), (760, 320, 60), (530, 560, 90)):
    circle(cx, cy, r, 3)
    line(cx - r - 20, cy, cx + r + 20, cy)  # centre lines
    line(cx, cy - r - 20, cx, cy + r + 20)
for k in range(0, 400, 16):  # hatching inside a section box
    line(960 + max(0, k - 200), 180 + min(k, 200), 960 + min(k, 200), 180 + max(0, k - 200))
rect(960, 180, 1160, 380, 2)

# Dimension line with arrowheads under the plate.
line(px0, 760, px1, 760)
for (x, d) in ((px0, 1), (px1, -1)):
    line(x, 760, x + 20 * d, 750)
    line(x, 760, x + 20 * d, 770)
    line(x, 740, x, 780)
text_bar(480, 775, 80, 23)

# An arrow pointing up, in the upper left: "this way up".
line(90, 420, 90, 140, 5)
line(90, 140, 60, 200, 5)
line(90, 140, 120, 200, 5)


def chunk(kind, data):
    c = struct.pack(">I", len(data)) + kind + data
    return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


raw = bytearray()
for y in range(H):
    raw.append(0)  # filter type none
    row = px[y * W:(y + 1) * W]
    for i in range(0, W, 8):
        b = 0
        for j in range(8):
            if i + j < W and not row[i + j]:
                b |= 0x80 >> j  # PNG grey: 1 = white
        raw.append(b)

ppm = round(DPI / 0.0254)
png = b"\x89PNG\r\n\x1a\n"
png += chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 1, 0, 0, 0, 0))
png += chunk(b"pHYs", struct.pack(">IIB", ppm, ppm, 1))
png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
png += chunk(b"IEND", b"")

out = sys.argv[1] if len(sys.argv) > 1 else "samples/drawing.png"
with open(out, "wb") as f:
    f.write(png)
