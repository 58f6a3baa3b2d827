#!/usr/bin/env python3
"""Draws web/brand_icon.png, the product mark: a chest of three drawers under a pitched roof.

Standard library only (zlib + struct PNG writer), so the icon can be regenerated anywhere:
    python3 scripts/draw_brand_icon.py [output.png]
"""
import os
import struct
import sys
import zlib

SIZE = 512
SAMPLES = 3  # per axis; 9 samples per pixel smooth the diagonal roof edges

BACKGROUND_TOP = (0x1C, 0x9A, 0x6F)
BACKGROUND_BOTTOM = (0x12, 0x6E, 0x50)
ROOF = (0xFF, 0xFF, 0xFF)
BODY = (0xF4, 0xFA, 0xF7)
DRAWER = (0xD2, 0xEC, 0xDF)
HANDLE = (0x12, 0x6E, 0x50)


def rounded_rect(x, y, left, top, right, bottom, radius):
    """True when (x, y) lies inside the rectangle with rounded corners."""
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def in_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    d1, d2, d3 = side(a, b), side(b, c), side(c, a)
    negative = d1 < 0 or d2 < 0 or d3 < 0
    positive = d1 > 0 or d2 > 0 or d3 > 0
    return not (negative and positive)


DRAWERS = [(232 + i * 78, 232 + i * 78 + 62) for i in range(3)]


def colour_at(x, y):
    """The colour of one sample point, or None outside the icon's rounded tile."""
    if not rounded_rect(x, y, 0, 0, SIZE, SIZE, 112):
        return None
    # Roof: a pitched triangle with an overhang, drawn above the chest.
    if in_triangle(x, y, (256, 66), (446, 200), (66, 200)):
        # A narrow gable vent keeps the roof from reading as a plain arrow.
        if rounded_rect(x, y, 236, 140, 276, 170, 6):
            return HANDLE
        return ROOF
    # Chest body.
    if rounded_rect(x, y, 112, 214, 400, 470, 22):
        for top, bottom in DRAWERS:
            if rounded_rect(x, y, 134, top, 378, bottom, 12):
                middle = (top + bottom) / 2
                if rounded_rect(x, y, 220, middle - 8, 292, middle + 8, 8):
                    return HANDLE
                return DRAWER
        return BODY
    t = y / SIZE
    return tuple(round(BACKGROUND_TOP[i] * (1 - t) + BACKGROUND_BOTTOM[i] * t) for i in range(3))


def render():
    rows = []
    step = 1.0 / SAMPLES
    offsets = [(i + 0.5) * step for i in range(SAMPLES)]
    total = SAMPLES * SAMPLES
    for py in range(SIZE):
        row = bytearray([0])  # filter type None
        for px in range(SIZE):
            r = g = b = a = 0
            for oy in offsets:
                for ox in offsets:
                    colour = colour_at(px + ox, py + oy)
                    if colour is None:
                        continue
                    r += colour[0]
                    g += colour[1]
                    b += colour[2]
                    a += 1
            if a == 0:
                row += b"\0\0\0\0"
            else:
                # Colour is averaged over the covered samples only; coverage becomes alpha.
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / total)))
        rows.append(bytes(row))
    return b"".join(rows)


def png(width, height, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[0])))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "web", "brand_icon.png")
    data = png(SIZE, SIZE, render())
    temporary = output + ".tmp"
    with open(temporary, "wb") as handle:
        handle.write(data)
    os.replace(temporary, output)


if __name__ == "__main__":
    main()
