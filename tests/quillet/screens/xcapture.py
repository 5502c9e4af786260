#!/usr/bin/python3
"""Takes what the X display shows: the root window as `xwd` reads it from the X server, cut to one
rectangle. Writes the rectangle as a PNG (for a person to look at) and as a binary PPM (for the test
that asked, which reads it back). The PPM appears whole or not at all: it is written beside its
place and renamed there last, so that a reader polling for it never sees half a picture.

Usage: xcapture.py PNG PPM X Y WIDTH HEIGHT   (the rectangle in screen pixels; clipped to the screen)
"""
import os
import struct
import subprocess
import sys
import zlib

# XWDFileHeader: 25 CARD32, always most significant byte first.
HEADER_FIELDS = (
    "header_size file_version pixmap_format pixmap_depth pixmap_width pixmap_height xoffset "
    "byte_order bitmap_unit bitmap_bit_order bitmap_pad bits_per_pixel bytes_per_line visual_class "
    "red_mask green_mask blue_mask bits_per_rgb colormap_entries ncolors window_width window_height "
    "window_x window_y window_bdrwidth"
).split()
ZPIXMAP = 2
COLOR_ENTRY_SIZE = 12


def read_root(x, y, w, h):
    """The rectangle of the root window, clipped to the screen: (left, top, width, height, RGB rows)."""
    data = subprocess.run(["xwd", "-root", "-silent"], check=True, stdout=subprocess.PIPE).stdout
    header = dict(zip(HEADER_FIELDS, struct.unpack(">25I", data[:100])))
    if header["pixmap_format"] != ZPIXMAP or header["bits_per_pixel"] not in (24, 32):
        raise SystemExit("xcapture: unexpected picture format %r" % header)
    offset = header["header_size"] + header["ncolors"] * COLOR_ENTRY_SIZE
    screen_w, screen_h = header["pixmap_width"], header["pixmap_height"]
    stride, step = header["bytes_per_line"], header["bits_per_pixel"] // 8
    left, top = max(0, x), max(0, y)
    right, bottom = min(screen_w, x + w), min(screen_h, y + h)
    if right <= left or bottom <= top:
        return 0, 0, 0, 0, []
    little = header["byte_order"] == 0
    masks = [header["red_mask"], header["green_mask"], header["blue_mask"]]
    # Where each colour's byte lies in a pixel, when each mask is one whole byte.
    places = []
    for mask in masks:
        shift = (mask & -mask).bit_length() - 1
        if mask >> shift != 0xFF or shift % 8:
            places = None
            break
        places.append(shift // 8 if little else step - 1 - shift // 8)
    rows = []
    for row in range(top, bottom):
        start = offset + row * stride
        line = data[start + left * step:start + right * step]
        rgb = bytearray((right - left) * 3)
        if places is not None:
            for c in range(3):
                rgb[c::3] = line[places[c]::step]
        else:
            values = [int.from_bytes(line[i:i + step], "little" if little else "big")
                      for i in range(0, len(line), step)]
            for c, mask in enumerate(masks):
                shift = (mask & -mask).bit_length() - 1
                rgb[c::3] = bytes(((v & mask) >> shift) & 0xFF for v in values)
        rows.append(bytes(rgb))
    return left, top, right - left, bottom - top, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        out.write(chunk(b"IEND", b""))


def main():
    png, ppm = sys.argv[1], sys.argv[2]
    left, top, width, height, rows = read_root(*(int(v) for v in sys.argv[3:7]))
    if png and width and height:
        os.makedirs(os.path.dirname(png) or ".", exist_ok=True)
        write_png(png, width, height, rows)
    # The PPM's comment line says where the cut begins on the screen.
    partial = ppm + ".part"
    with open(partial, "wb") as out:
        out.write(b"P6\n# %d %d\n%d %d\n255\n" % (left, top, width, height))
        out.write(b"".join(rows))
    os.replace(partial, ppm)


if __name__ == "__main__":
    main()
