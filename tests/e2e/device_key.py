#!/usr/bin/env python3
"""Presses and releases one key on the X server's own keyboard device.

  device_key.py KEYSYM      e.g. device_key.py Escape

xdotool's keys come through the XTEST device, which the input hooks count as
keys sent by a program. This key comes from the server's keyboard device, the
way a key of the user's keyboard arrives.
"""
import ctypes
import ctypes.util
import sys

IS_X_EXTENSION_KEYBOARD = 3


class XDeviceInfo(ctypes.Structure):
    _fields_ = [('id', ctypes.c_ulong), ('type', ctypes.c_ulong), ('name', ctypes.c_char_p),
                ('num_classes', ctypes.c_int), ('use', ctypes.c_int), ('inputclassinfo', ctypes.c_void_p)]


def load(name):
    path = ctypes.util.find_library(name)
    if not path:
        sys.exit(f'lib{name} not found')
    return ctypes.cdll.LoadLibrary(path)


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: device_key.py KEYSYM')
    x11, xi, xtst = load('X11'), load('Xi'), load('Xtst')
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xi.XListInputDevices.restype = ctypes.POINTER(XDeviceInfo)
    xi.XListInputDevices.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    xi.XOpenDevice.restype = ctypes.c_void_p
    xi.XOpenDevice.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xtst.XTestFakeDeviceKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                             ctypes.c_void_p, ctypes.c_int, ctypes.c_ulong]

    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit('cannot open display')
    keysym = x11.XStringToKeysym(sys.argv[1].encode())
    keycode = x11.XKeysymToKeycode(display, keysym) if keysym else 0
    if not keycode:
        sys.exit(f'no key for {sys.argv[1]}')
    count = ctypes.c_int()
    devices = xi.XListInputDevices(display, ctypes.byref(count))
    keyboards = [devices[i] for i in range(count.value)
                 if devices[i].use == IS_X_EXTENSION_KEYBOARD and b'XTEST' not in devices[i].name]
    if not keyboards:
        sys.exit('no keyboard device besides XTEST')
    device = xi.XOpenDevice(display, keyboards[0].id)
    if not device:
        sys.exit('cannot open the keyboard device')
    for press in (1, 0):
        xtst.XTestFakeDeviceKeyEvent(display, device, keycode, press, None, 0, 0)
    x11.XSync(display, 0)


if __name__ == '__main__':
    main()
