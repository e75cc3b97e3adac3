#!/usr/bin/env python3
"""Draws the application icons into config/icons: a rounded tile in warm paper
colour with a green check mark, anti-aliased by supersampling. Run it again
after changing the drawing; the PNG and ICNS files are committed."""
import math
import struct
import zlib
from pathlib import Path

OUT = Path(__file__).resolve().parents[2] / "config" / "icons"


def coverage(x, y, size):
    """Colour (r, g, b, a) of one sample at (x, y) in [0, 1)."""
    # Rounded tile with a margin, as desktop icons have.
    m, r = 0.06, 0.2
    cx = min(max(x, m + r), 1 - m - r)
    cy = min(max(y, m + r), 1 - m - r)
    if math.hypot(x - cx, y - cy) > r:
        return (0, 0, 0, 0)
    # Check mark: two thick strokes.
    def seg(ax, ay, bx, by):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - (ax + t * dx), y - (ay + t * dy))
    d = min(seg(0.28, 0.52, 0.44, 0.68), seg(0.44, 0.68, 0.74, 0.34))
    if d < 0.055:
        return (46, 160, 103, 255)
    # A soft top-to-bottom shade on the paper.
    shade = int(12 * y)
    return (250 - shade, 247 - shade, 241 - shade, 255)


def render(size, ss=4):
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    c = coverage((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size, size)
                    a = c[3]
                    acc[0] += c[0] * a; acc[1] += c[1] * a; acc[2] += c[2] * a; acc[3] += a
            n = ss * ss
            a = acc[3] / n
            rgb = [int(acc[i] / acc[3]) if acc[3] else 0 for i in range(3)]
            row += bytes(rgb + [int(a)])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    pngs = {s: render(s) for s in (32, 128, 256, 512)}
    for s in (32, 128, 256):
        (OUT / f"mac-fesk-rounded-{s}.png").write_bytes(pngs[s])
    # ICNS: PNG payloads under their size types.
    body = b"".join(kind + struct.pack(">I", len(pngs[s]) + 8) + pngs[s]
                    for kind, s in ((b"icp5", 32), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512)))
    (OUT / "mac-fesk-rounded.icns").write_bytes(b"icns" + struct.pack(">I", len(body) + 8) + body)


if __name__ == "__main__":
    main()
