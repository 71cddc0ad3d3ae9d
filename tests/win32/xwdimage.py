"""Reads an X window dump (xwd, 24 or 32 bits per pixel, ZPixmap) and writes PNG files."""

import struct
import zlib


class Image:
    def __init__(self, width, height, pixels):
        self.width = width
        self.height = height
        self.pixels = pixels  # rows of 0xRRGGBB ints

    def crop(self, left, top, width, height):
        rows = [row[left:left + width] for row in self.pixels[top:top + height]]
        return Image(width, height, rows)

    def save_png(self, path):
        raw = bytearray()
        for row in self.pixels:
            raw.append(0)
            for p in row:
                raw += bytes(((p >> 16) & 255, (p >> 8) & 255, p & 255))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n")
            out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            out.write(chunk(b"IDAT", zlib.compress(bytes(raw), 6)))
            out.write(chunk(b"IEND", b""))


def read_xwd(path, area=None):
    """The dump's pixels, or those inside area (left, top, width, height) only."""
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size = fields[0]
    width, height = fields[4], fields[5]
    byte_order = fields[7]
    bits_per_pixel = fields[11]
    bytes_per_line = fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    ncolors = fields[19]
    offset = header_size + ncolors * 12
    step = bits_per_pixel // 8
    if step not in (3, 4):
        raise ValueError("unsupported xwd depth: %d bits per pixel" % bits_per_pixel)
    order = "little" if byte_order == 0 else "big"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    left, top, cols, lines = area if area else (0, 0, width, height)
    rows = []
    for y in range(top, top + lines):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * step]
        row = []
        for x in range(left, left + cols):
            v = int.from_bytes(line[x * step:(x + 1) * step], order)
            row.append((((v & red_mask) >> rs) << 16) | (((v & green_mask) >> gs) << 8) |
                       ((v & blue_mask) >> bs))
        rows.append(row)
    return Image(cols, lines, rows)


def read_ppm(path):
    """A binary PPM (P6, maxval 255), as the reference raster is written."""
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    if parts[0] != b"P6" or parts[3] != b"255":
        raise ValueError("not a P6 PPM with maxval 255: " + path)
    width, height = int(parts[1]), int(parts[2])
    body = parts[4]
    rows = []
    for y in range(height):
        base = y * width * 3
        rows.append([(body[base + 3 * x] << 16) | (body[base + 3 * x + 1] << 8) | body[base + 3 * x + 2]
                     for x in range(width)])
    return Image(width, height, rows)


if __name__ == "__main__":
    import sys
    read_xwd(sys.argv[1]).save_png(sys.argv[2])
