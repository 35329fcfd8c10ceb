#!/usr/bin/env python3
"""Screen facts for the end-to-end tests, read through libX11 with ctypes.

  root_pixel.py pixel X Y      prints "R G B" of the screen at (X, Y)
  root_pixel.py window XID X Y prints the window's own pixel at (X, Y) as
                               hex ARGB (alpha included when it has one)
  root_pixel.py area X Y W H   prints the screen's pixels in that rectangle as
                               JSON rows of [R, G, B]
  root_pixel.py compositing    exits 0 when a compositing manager runs
"""
import ctypes
import ctypes.util
import json
import sys


def open_x11():
    lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library('X11'))
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XGetImage.restype = ctypes.c_void_p
    lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    lib.XGetPixel.restype = ctypes.c_ulong
    lib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XGetSelectionOwner.restype = ctypes.c_ulong
    lib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    display = lib.XOpenDisplay(None)
    if not display:
        sys.exit('cannot open display')
    return lib, display


def read_pixel(lib, display, drawable, x, y):
    all_planes, z_pixmap = 0xFFFFFFFF, 2
    image = lib.XGetImage(display, drawable, x, y, 1, 1, all_planes, z_pixmap)
    if not image:
        sys.exit('XGetImage failed')
    return lib.XGetPixel(image, 0, 0)


def pixel(x, y):
    lib, display = open_x11()
    value = read_pixel(lib, display, lib.XDefaultRootWindow(display), x, y)
    print((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)


def area(x, y, width, height):
    lib, display = open_x11()
    all_planes, z_pixmap = 0xFFFFFFFF, 2
    image = lib.XGetImage(display, lib.XDefaultRootWindow(display), x, y, width, height, all_planes, z_pixmap)
    if not image:
        sys.exit('XGetImage failed')
    rows = []
    for row in range(height):
        values = [lib.XGetPixel(image, column, row) for column in range(width)]
        rows.append([[(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF] for v in values])
    print(json.dumps(rows))


def window_pixel(xid, x, y):
    lib, display = open_x11()
    print(hex(read_pixel(lib, display, xid, x, y)))


def compositing():
    lib, display = open_x11()
    owner = lib.XGetSelectionOwner(display, lib.XInternAtom(display, b'_NET_WM_CM_S0', 0))
    sys.exit(0 if owner else 1)


if __name__ == '__main__':
    if len(sys.argv) == 4 and sys.argv[1] == 'pixel':
        pixel(int(sys.argv[2]), int(sys.argv[3]))
    elif len(sys.argv) == 5 and sys.argv[1] == 'window':
        window_pixel(int(sys.argv[2], 0), int(sys.argv[3]), int(sys.argv[4]))
    elif len(sys.argv) == 6 and sys.argv[1] == 'area':
        area(*(int(value) for value in sys.argv[2:]))
    elif len(sys.argv) == 2 and sys.argv[1] == 'compositing':
        compositing()
    else:
        sys.exit(__doc__)
