#!/usr/bin/env python3
"""Reports every change of one X window's mapping or place, as it happens.

  x11_window_watch.py WINDOW_ID     (hexadecimal, e.g. 0x1a00003)

One line per structure event of the window (and once at start):
"EPOCH_MS MAPPED X Y" with the time of reading in milliseconds since the Unix
epoch (three decimals), 1 or 0 for viewable, and the window's place on the root.
"""
import ctypes
import ctypes.util
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'e2e'))
from root_pixel import WindowAttributes as XWindowAttributes  # noqa: E402

STRUCTURE_NOTIFY_MASK = 1 << 17
IS_VIEWABLE = 2


def main():
    window = int(sys.argv[1], 16)
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library('X11'))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                          ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.c_ulong)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit('cannot open display')
    root = x11.XDefaultRootWindow(display)
    x11.XSelectInput(display, window, STRUCTURE_NOTIFY_MASK)
    x11.XFlush(display)
    event = ctypes.create_string_buffer(192)

    def report():
        attrs = XWindowAttributes()
        if not x11.XGetWindowAttributes(display, window, ctypes.byref(attrs)):
            sys.exit('the window is gone')
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        x11.XTranslateCoordinates(display, window, root, 0, 0, ctypes.byref(x), ctypes.byref(y), ctypes.byref(child))
        mapped = 1 if attrs.map_state == IS_VIEWABLE else 0
        print(f'{time.time() * 1000:.3f} {mapped} {x.value} {y.value}', flush=True)

    report()
    while True:
        x11.XNextEvent(display, event)
        report()


if __name__ == '__main__':
    main()
