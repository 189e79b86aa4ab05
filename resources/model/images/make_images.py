#!/usr/bin/env python3
"""Draws the status images of the document lists as 32 x 32 PNG files (run in this folder)."""
import math, struct, zlib

SIZE, SS = 32, 4  # pixels, supersampling per axis

def png(name, pixels):
    raw = b"".join(b"\0" + bytes(v for px in row for v in px) for row in pixels)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    open(name + ".png", "wb").write(data)

def render(shapes):
    """shapes: list of (inside(x, y) -> bool, (r, g, b)) painted in order, x and y in 0..1."""
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    x, y = (px + (sx + 0.5) / SS) / SIZE, (py + (sy + 0.5) / SS) / SIZE
                    colour = None
                    for inside, rgb in shapes:
                        if inside(x, y):
                            colour = rgb
                    if colour:
                        acc[0] += colour[0]; acc[1] += colour[1]; acc[2] += colour[2]; acc[3] += 1
            n = acc[3]
            row.append((int(acc[0] / n) if n else 0, int(acc[1] / n) if n else 0,
                        int(acc[2] / n) if n else 0, int(255 * n / (SS * SS))))
        rows.append(row)
    return rows

def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r

def ring(cx, cy, r, w):
    return lambda x, y: (r - w) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r

def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1

def polygon(points):
    def inside(x, y):
        hit = False
        for i in range(len(points)):
            (xa, ya), (xb, yb) = points[i], points[i - 1]
            if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
                hit = not hit
        return hit
    return inside

def star():
    pts = []
    for i in range(10):
        r = 0.46 if i % 2 == 0 else 0.19
        a = -math.pi / 2 + i * math.pi / 5
        pts.append((0.5 + r * math.cos(a), 0.53 + r * math.sin(a)))
    return polygon(pts)

WHITE, GREY = (255, 255, 255), (128, 128, 128)
GREEN, RED, BLUE = (52, 168, 83), (217, 48, 37), (66, 133, 244)
YELLOW, ORANGE, PURPLE = (251, 188, 5), (245, 124, 0), (142, 68, 173)

images = {
    "ListStar": [(star(), YELLOW)],
    "ListDocument": [(polygon([(0.22, 0.08), (0.62, 0.08), (0.8, 0.26), (0.8, 0.92), (0.22, 0.92)]), GREY),
                     (rect(0.32, 0.4, 0.7, 0.46), WHITE), (rect(0.32, 0.56, 0.7, 0.62), WHITE),
                     (rect(0.32, 0.72, 0.6, 0.78), WHITE)],
    "ListCredit": [(disc(0.5, 0.5, 0.42), GREEN), (rect(0.28, 0.45, 0.72, 0.55), WHITE),
                   (rect(0.45, 0.28, 0.55, 0.72), WHITE)],
    "ListDebit": [(disc(0.5, 0.5, 0.42), RED), (rect(0.28, 0.45, 0.72, 0.55), WHITE)],
    "ListUnconfirmed": [(ring(0.5, 0.5, 0.4, 0.09), BLUE), (disc(0.5, 0.5, 0.16), BLUE)],
    "ListUnpaid": [(disc(0.5, 0.5, 0.42), YELLOW), (rect(0.45, 0.22, 0.55, 0.55), WHITE),
                   (rect(0.45, 0.5, 0.7, 0.58), WHITE)],
    "ListUnpaidOrange": [(disc(0.5, 0.5, 0.42), ORANGE), (rect(0.45, 0.22, 0.55, 0.55), WHITE),
                         (rect(0.45, 0.5, 0.7, 0.58), WHITE)],
    "ListUnpaidRed": [(disc(0.5, 0.5, 0.42), RED), (rect(0.45, 0.22, 0.55, 0.55), WHITE),
                      (rect(0.45, 0.5, 0.7, 0.58), WHITE)],
    "ListDuplicate": [(rect(0.1, 0.1, 0.62, 0.62), PURPLE), (rect(0.16, 0.16, 0.56, 0.56), WHITE),
                      (rect(0.38, 0.38, 0.9, 0.9), PURPLE)],
}

for name, shapes in images.items():
    png(name, render(shapes))
