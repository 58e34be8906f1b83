#!/usr/bin/env python3
"""Draws the application's icon files into this folder.

The mark: a white six-armed snowflake on a cold-blue rounded square. Every
size is drawn from the same vector description (a 512-unit square) by
ImageMagick's `convert`, not scaled down from one bitmap, so that the small
sizes stay sharp; below 32 px the snowflake loses its side branches and gets
thicker arms.

icon.ico is assembled here because ImageMagick's ICO writer cannot mix
bitmap and PNG entries: 16, 24, 32, 48, 64 and 128 px as 32-bit bitmaps
(bottom-up BGRA plus the AND mask), 256 px as PNG.

Run it again after changing the art and commit the files it writes:
    python3 desktop-icons/make_icons.py
Needs python3 and ImageMagick 6 (convert), nothing else.
"""

import math
import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))

UNITS = 512
BACKGROUND = "#0f6aa6"
BORDER = "#0a4f7e"
FLAKE = "#ffffff"

PNG_FILES = [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256), ("icon.png", 512)]
ICO_SIZES = [16, 24, 32, 48, 64, 128, 256]
ICO_PNG_FROM = 256  # entries of this size and larger are stored as PNG


def mvg(size):
    """ImageMagick draw primitives for one size, in pixels."""
    s = size / UNITS

    # ImageMagick puts pixel centres on whole coordinates: shift by half a
    # pixel so that the art sits symmetrically in the square.
    def p(x, y):
        return f"{x * s - 0.5:.3f},{y * s - 0.5:.3f}"

    small = size < 32
    arm = 184 if small else 176
    out = [
        f"fill {BACKGROUND} stroke {BORDER} stroke-width {max(1.0, 8 * s):.3f}",
        f"roundrectangle {p(16, 16)} {p(496, 496)} {96 * s:.3f},{96 * s:.3f}",
        f"fill none stroke {FLAKE} stroke-linecap round stroke-width {(60 if small else 30) * s:.3f}",
    ]
    cx = cy = UNITS / 2
    branches = []
    for k in range(6):
        a = math.radians(90 + 60 * k)
        dx, dy = math.cos(a), -math.sin(a)
        out.append(f"line {p(cx, cy)} {p(cx + arm * dx, cy + arm * dy)}")
        # Two pairs of branches on each arm, pointing outwards at 45 degrees.
        for at, length in ((84, 62), (132, 44)):
            bx, by = cx + at * dx, cy + at * dy
            for side in (-1, 1):
                b = a + side * math.radians(45)
                branches.append(f"line {p(bx, by)} {p(bx + length * math.cos(b), by - length * math.sin(b))}")
    if not small:
        out.append(f"stroke-width {24 * s:.3f}")
        out += branches
    return "\n".join(out)


def convert(size, fmt):
    args = ["convert", "-size", f"{size}x{size}", "xc:none", "-draw", mvg(size),
            "-strip", "-depth", "8", "-define", "png:exclude-chunks=date,time", f"{fmt}:-"]
    return subprocess.run(args, check=True, capture_output=True).stdout


def png(size):
    return convert(size, "PNG32")


def rgba(size):
    data = convert(size, "RGBA")
    assert len(data) == size * size * 4, (size, len(data))
    return data


def dib(size, pixels):
    """A 32-bit icon bitmap: header with doubled height, BGRA rows bottom-up, AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    mask_stride = ((size + 31) // 32) * 4
    mask_rows = []
    for y in reversed(range(size)):
        row = bytearray()
        mask = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = pixels[(y * size + x) * 4:(y * size + x) * 4 + 4]
            row += bytes((b, g, r, a))
            if a == 0:
                mask[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
        mask_rows.append(bytes(mask))
    return header + b"".join(rows) + b"".join(mask_rows)


def ico():
    images = []
    for size in ICO_SIZES:
        images.append(png(size) if size >= ICO_PNG_FROM else dib(size, rgba(size)))
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in zip(ICO_SIZES, images):
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    return bytes(out)


def main():
    for name, size in PNG_FILES:
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(png(size))
    with open(os.path.join(HERE, "icon.ico"), "wb") as f:
        f.write(ico())


if __name__ == "__main__":
    main()
