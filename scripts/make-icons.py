#!/usr/bin/env python3
"""Draws the program's icons (a blue rounded square with a white "V") into
web/public. Run by hand when the design changes; the outputs are committed."""
import math
import struct
import sys
import zlib
from pathlib import Path

ACCENT = (0x3B, 0x82, 0xF6)
WHITE = (0xFF, 0xFF, 0xFF)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def inside_rounded_square(x, y, radius):
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return math.hypot(x - cx, y - cy) <= radius


def in_v(x, y):
    stroke = 0.09
    return (segment_distance(x, y, 0.28, 0.27, 0.5, 0.74) <= stroke
            or segment_distance(x, y, 0.72, 0.27, 0.5, 0.74) <= stroke)


def sample(x, y, mark_only):
    if mark_only:
        return (ACCENT + (255,)) if in_v(x, y) else (0, 0, 0, 0)
    if not inside_rounded_square(x, y, 0.22):
        return (0, 0, 0, 0)
    return (WHITE if in_v(x, y) else ACCENT) + (255,)


def render(size, mark_only=False, samples=4):
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            acc = [0, 0, 0, 0]
            for sj in range(samples):
                for si in range(samples):
                    c = sample((i + (si + 0.5) / samples) / size, (j + (sj + 0.5) / samples) / size, mark_only)
                    for k in range(3):
                        acc[k] += c[k] * c[3]
                    acc[3] += c[3]
            n = samples * samples
            alpha = acc[3] / n
            colour = [round(acc[k] / acc[3]) if acc[3] else 0 for k in range(3)]
            row += bytes(colour + [round(alpha)])
        rows.append(bytes(row))
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    # ICO directory with PNG-encoded entries (accepted by every current reader).
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def main():
    public = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "web" / "public"
    public.mkdir(parents=True, exist_ok=True)
    (public / "app-icon.png").write_bytes(png(render(128)))
    (public / "logo.png").write_bytes(png(render(256)))
    (public / "brand-mark-light.png").write_bytes(png(render(64, mark_only=True)))
    (public / "favicon.ico").write_bytes(ico([(16, png(render(16))), (32, png(render(32)))]))


if __name__ == "__main__":
    main()
