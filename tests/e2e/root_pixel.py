#!/usr/bin/env python3
"""Screen facts for the end-to-end tests, read through libX11 with ctypes.

  root_pixel.py pixel X Y      prints "R G B" of the screen at (X, Y)
  root_pixel.py window XID X Y prints the window's own pixel at (X, Y) as
                               hex ARGB (alpha included when it has one)
  root_pixel.py area X Y W H   prints the screen's pixels in that rectangle as
                               JSON rows of [R, G, B]
  root_pixel.py compositing    exits 0 when a compositing manager runs
  root_pixel.py top XID        exits 0 when no other shown window lies over
                               any part of window XID (its frame, under a
                               window manager)
  root_pixel.py grab           exits 0 when this client can grab the keyboard
                               and the pointer (nothing else holds them)
"""
import ctypes
import ctypes.util
import json
import sys


class WindowAttributes(ctypes.Structure):
    _fields_ = [('x', ctypes.c_int), ('y', ctypes.c_int), ('width', ctypes.c_int), ('height', ctypes.c_int),
                ('border_width', ctypes.c_int), ('depth', ctypes.c_int), ('visual', ctypes.c_void_p),
                ('root', ctypes.c_ulong), ('class_', ctypes.c_int), ('bit_gravity', ctypes.c_int),
                ('win_gravity', ctypes.c_int), ('backing_store', ctypes.c_int), ('backing_planes', ctypes.c_ulong),
                ('backing_pixel', ctypes.c_ulong), ('save_under', ctypes.c_int), ('colormap', ctypes.c_ulong),
                ('map_installed', ctypes.c_int), ('map_state', ctypes.c_int), ('all_event_masks', ctypes.c_long),
                ('your_event_mask', ctypes.c_long), ('do_not_propagate_mask', ctypes.c_long),
                ('override_redirect', ctypes.c_int), ('screen', ctypes.c_void_p)]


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
    lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(WindowAttributes)]
    lib.XFree.argtypes = [ctypes.c_void_p]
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


def query_tree(lib, display, window):
    """(parent, children bottom to top) of a window."""
    root, parent, children, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not lib.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                          ctypes.byref(count)):
        sys.exit('XQueryTree failed')
    listed = [children[i] for i in range(count.value)]
    if children:
        lib.XFree(children)
    return parent.value, listed


def on_top(xid):
    lib, display = open_x11()
    root = lib.XDefaultRootWindow(display)
    top_level = xid
    while True:
        parent, _ = query_tree(lib, display, top_level)
        if parent in (root, 0):
            break
        top_level = parent
    _, children = query_tree(lib, display, root)
    attributes = WindowAttributes()
    lib.XGetWindowAttributes(display, top_level, ctypes.byref(attributes))
    own = (attributes.x, attributes.y, attributes.x + attributes.width, attributes.y + attributes.height)
    for child in reversed(children[children.index(top_level) + 1:] if top_level in children else children):
        lib.XGetWindowAttributes(display, child, ctypes.byref(attributes))
        viewable = attributes.map_state == 2
        box = (attributes.x, attributes.y, attributes.x + attributes.width, attributes.y + attributes.height)
        if viewable and box[0] < own[2] and own[0] < box[2] and box[1] < own[3] and own[1] < box[3]:
            sys.exit(1)
    sys.exit(0)


def grab():
    lib, display = open_x11()
    lib.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    lib.XGrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_int,
                                 ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    root = lib.XDefaultRootWindow(display)
    grab_mode_async, grab_success, button_press_mask = 1, 0, 1 << 2
    keyboard = lib.XGrabKeyboard(display, root, 0, grab_mode_async, grab_mode_async, 0)
    pointer = lib.XGrabPointer(display, root, 0, button_press_mask, grab_mode_async, grab_mode_async, 0, 0, 0)
    sys.exit(0 if keyboard == grab_success and pointer == grab_success else 1)


if __name__ == '__main__':
    if len(sys.argv) == 4 and sys.argv[1] == 'pixel':
        pixel(int(sys.argv[2]), int(sys.argv[3]))
    elif len(sys.argv) == 5 and sys.argv[1] == 'window':
        window_pixel(int(sys.argv[2], 0), int(sys.argv[3]), int(sys.argv[4]))
    elif len(sys.argv) == 6 and sys.argv[1] == 'area':
        area(*(int(value) for value in sys.argv[2:]))
    elif len(sys.argv) == 2 and sys.argv[1] == 'compositing':
        compositing()
    elif len(sys.argv) == 2 and sys.argv[1] == 'grab':
        grab()
    elif len(sys.argv) == 3 and sys.argv[1] == 'top':
        on_top(int(sys.argv[2], 0))
    else:
        sys.exit(__doc__)
