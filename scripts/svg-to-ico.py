#!/usr/bin/env python3
"""Draws the program's icon (an SVG of rectangles, some rounded, filled or stroked) into a
Windows .ico of 16, 24, 32, 48 and 256 pixels, each a PNG inside. Only what res/brevanta.svg
uses is understood: <rect> with x, y, width, height, rx, fill, stroke, stroke-width, and fill
inherited from a <g>."""
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

SIZES = (16, 24, 32, 48, 256)
SUPERSAMPLE = 4


def colour(text):
    if not text or text == "none":
        return None
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def shapes(svg):
    root = ET.parse(svg).getroot()
    view = [float(v) for v in root.get("viewBox", "0 0 64 64").split()]
    found = []

    def walk(node, fill):
        fill = node.get("fill", fill)
        if node.tag.endswith("rect"):
            r = {k: float(node.get(k, 0)) for k in ("x", "y", "width", "height", "rx")}
            r["fill"] = colour(fill)
            r["stroke"] = colour(node.get("stroke"))
            r["stroke_width"] = float(node.get("stroke-width", 1))
            found.append(r)
        for child in node:
            walk(child, fill)

    walk(root, "#000000")
    return view[2], found


def inside(px, py, x, y, w, h, rx):
    if px < x or py < y or px > x + w or py > y + h:
        return False
    cx = min(max(px, x + rx), x + w - rx)
    cy = min(max(py, y + rx), y + h - rx)
    return (px - cx) ** 2 + (py - cy) ** 2 <= rx * rx


def covers(r, px, py):
    x, y, w, h, rx = r["x"], r["y"], r["width"], r["height"], r["rx"]
    if r["stroke"]:
        half = r["stroke_width"] / 2
        outer = inside(px, py, x - half, y - half, w + 2 * half, h + 2 * half, rx + half)
        inner = inside(px, py, x + half, y + half, w - 2 * half, h - 2 * half, max(0, rx - half))
        if outer and not inner:
            return r["stroke"]
    if r["fill"] and inside(px, py, x, y, w, h, rx):
        return r["fill"]
    return None


def draw(size, extent, rects):
    rows = []
    n = SUPERSAMPLE
    for row in range(size):
        line = bytearray([0])  # no filter
        for column in range(size):
            total = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    px = (column + (sx + 0.5) / n) * extent / size
                    py = (row + (sy + 0.5) / n) * extent / size
                    hit = None
                    for r in rects:
                        hit = covers(r, px, py) or hit
                    if hit:
                        total[0] += hit[0]
                        total[1] += hit[1]
                        total[2] += hit[2]
                        total[3] += 255
            count = n * n
            alpha = total[3] // count
            if alpha:
                line += bytes([t * 255 // total[3] for t in total[:3]] + [alpha])
            else:
                line += bytes(4)
        rows.append(bytes(line))
    return b"".join(rows)


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    svg, out = sys.argv[1], sys.argv[2]
    extent, rects = shapes(svg)
    images = [png(size, draw(size, extent, rects)) for size in SIZES]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(out, "wb") as f:
        f.write(data + b"".join(images))


if __name__ == "__main__":
    main()
