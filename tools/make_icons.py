#!/usr/bin/env python3
"""Draws the application icon (a caption bubble on the brand colour) at every bundle size.

Writes icons/32x32.png, 128x128.png, 128x128@2x.png, icon.ico, icon.icns and 32x32.rgba
(the raw RGBA pixels of the 32 x 32 image that the binary holds as its default window icon).
"""
import math
import struct
import sys
import zlib
from pathlib import Path

BRAND = (0x63, 0x66, 0xF1)
WHITE = (0xFF, 0xFF, 0xFF)


def coverage(inside, x, y, samples=4):
    hits = 0
    for sy in range(samples):
        for sx in range(samples):
            if inside(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def draw(size):
    s = size / 32.0
    tile = rounded_rect(1 * s, 1 * s, 31 * s, 31 * s, 7 * s)
    bubble = rounded_rect(6 * s, 7 * s, 26 * s, 21 * s, 3.5 * s)

    def tail(x, y):
        # Triangle below the bubble's left half.
        ax, ay, bx, by, cx, cy = 10 * s, 20 * s, 16 * s, 20 * s, 9 * s, 26 * s
        d = (by - cy) * (ax - cx) + (cx - bx) * (ay - cy)
        l1 = ((by - cy) * (x - cx) + (cx - bx) * (y - cy)) / d
        l2 = ((cy - ay) * (x - cx) + (ax - cx) * (y - cy)) / d
        return l1 >= 0 and l2 >= 0 and 1 - l1 - l2 >= 0

    lines = [rounded_rect(9.5 * s, 11 * s, 22.5 * s, 13 * s, 1 * s),
             rounded_rect(9.5 * s, 15 * s, 18.5 * s, 17 * s, 1 * s)]

    pixels = bytearray()
    for y in range(size):
        for x in range(size):
            a_tile = coverage(tile, x, y)
            a_white = coverage(lambda px, py: bubble(px, py) or tail(px, py), x, y)
            a_line = coverage(lambda px, py: any(f(px, py) for f in lines), x, y)
            a_white = max(0.0, a_white - a_line)
            r = BRAND[0] * (1 - a_white) + WHITE[0] * a_white
            g = BRAND[1] * (1 - a_white) + WHITE[1] * a_white
            b = BRAND[2] * (1 - a_white) + WHITE[2] * a_white
            pixels += bytes((round(r), round(g), round(b), round(255 * a_tile)))
    return bytes(pixels)


def png(size, rgba):
    raw = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    entries, offset, body = b"", 6 + 16 * len(images), b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        body += data
    return struct.pack("<HHH", 0, 1, len(images)) + entries + body


def icns(images):
    body = b"".join(tag + struct.pack(">I", len(data) + 8) + data for tag, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main(out_dir):
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    rgba32, rgba128, rgba256 = draw(32), draw(128), draw(256)
    p32, p128, p256 = png(32, rgba32), png(128, rgba128), png(256, rgba256)
    (out / "32x32.rgba").write_bytes(rgba32)
    (out / "32x32.png").write_bytes(p32)
    (out / "128x128.png").write_bytes(p128)
    (out / "128x128@2x.png").write_bytes(p256)
    (out / "icon.ico").write_bytes(ico([(32, p32), (128, p128), (256, p256)]))
    (out / "icon.icns").write_bytes(icns([(b"ic07", p128), (b"ic08", p256)]))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "icons")
