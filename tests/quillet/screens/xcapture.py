#!/usr/bin/python3
"""Takes what the X display shows: one rectangle of the root window, as Xlib reads it from the X
server. Writes the rectangle as a PNG (for a person to look at) and as a binary PPM (for the test
that asked, which reads it back). The PPM appears whole or not at all: it is written beside its
place and renamed there last, so that a reader polling for it never sees half a picture.

Usage: xcapture.py PNG PPM X Y WIDTH HEIGHT   (the rectangle in screen pixels; clipped to the screen)
"""
import ctypes
import os
import struct
import sys
import zlib


class XImage(ctypes.Structure):
    """The head of Xlib's XImage, as far as the picture's layout goes."""
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


ZPIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


def xlib():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def read_root(x, y, w, h):
    """The rectangle of the root window, clipped to the screen: (left, top, width, height, RGB rows).

    One image request on the root window: the server's frame buffer as the screen shows it. (A tool
    that reads window after window, as xwd does where windows of other visuals are on the screen,
    fails with an X error when one of them closes meanwhile.)"""
    x11 = xlib()
    display = x11.XOpenDisplay(None)
    if not display:
        raise SystemExit("xcapture: no X display (%s)" % os.environ.get("DISPLAY", "DISPLAY not set"))
    screen = x11.XDefaultScreen(display)
    screen_w, screen_h = x11.XDisplayWidth(display, screen), x11.XDisplayHeight(display, screen)
    left, top = max(0, x), max(0, y)
    right, bottom = min(screen_w, x + w), min(screen_h, y + h)
    if right <= left or bottom <= top:
        x11.XCloseDisplay(display)
        return 0, 0, 0, 0, []
    image_pointer = x11.XGetImage(display, x11.XDefaultRootWindow(display), left, top, right - left, bottom - top,
                                  ALL_PLANES, ZPIXMAP)
    if not image_pointer:
        raise SystemExit("xcapture: the X server gave no picture of the screen")
    image = image_pointer.contents
    if image.bits_per_pixel not in (24, 32):
        raise SystemExit("xcapture: unexpected picture format, %d bits a pixel" % image.bits_per_pixel)
    stride, step = image.bytes_per_line, image.bits_per_pixel // 8
    data = ctypes.string_at(image.data, stride * image.height)
    little = image.byte_order == 0
    masks = [image.red_mask, image.green_mask, image.blue_mask]
    x11.XCloseDisplay(display)
    # Where each colour's byte lies in a pixel, when each mask is one whole byte.
    places = []
    for mask in masks:
        shift = (mask & -mask).bit_length() - 1
        if mask >> shift != 0xFF or shift % 8:
            places = None
            break
        places.append(shift // 8 if little else step - 1 - shift // 8)
    rows = []
    for row in range(bottom - top):
        line = data[row * stride:row * stride + (right - left) * step]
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
