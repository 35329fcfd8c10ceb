#!/usr/bin/env python3
"""Launch-to-first-window time and idle memory of a program and its children.

  startup_probe.py first-window PID TIMEOUT_S
      waits until a viewable top-level window belongs to PID or one of its
      descendants; prints the seconds since PID started (from /proc).
  startup_probe.py pss PID
      prints the summed Pss (kB) of PID and every descendant, and the RSS of
      PID alone (kB), as "pss_kb rss_kb".
  startup_probe.py processes PID
      prints one line per process of the tree, in the order they started
      (by start tick, then pid):
      "name pss_kb private_kb" (name from /proc/PID/comm; private: the
      pages no other process maps, which other programs on the machine do
      not change).

X11 is read through libX11 with ctypes so that polling every 10 ms costs no
process start per poll.
"""
import ctypes
import ctypes.util
import os
import sys
import time


def children_map():
    kids = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(')') + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(entry))
    return kids


def parent_of(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            stat = f.read()
    except OSError:
        return 0
    return int(stat[stat.rindex(')') + 2:].split()[1])


def descends_from(pid, root):
    # Walks up the parents: cheaper than listing every process on each poll.
    while pid > 1:
        if pid == root:
            return True
        pid = parent_of(pid)
    return False


def process_tree(root):
    kids = children_map()
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(kids.get(pid, []))
    return tree


def process_start_seconds(pid):
    with open(f'/proc/{pid}/stat') as f:
        stat = f.read()
    ticks = int(stat[stat.rindex(')') + 2:].split()[19])
    with open('/proc/uptime') as f:
        uptime = float(f.read().split()[0])
    return time.time() - (uptime - ticks / os.sysconf('SC_CLK_TCK'))


def rollup_kb(pid, key):
    try:
        with open(f'/proc/{pid}/smaps_rollup') as f:
            for line in f:
                if line.startswith(key + ':'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class X11:
    IS_VIEWABLE = 2

    class WindowAttributes(ctypes.Structure):
        # Only the fields up to map_state are read; the rest is padding room.
        _fields_ = [('x', ctypes.c_int), ('y', ctypes.c_int),
                    ('width', ctypes.c_int), ('height', ctypes.c_int),
                    ('border_width', ctypes.c_int), ('depth', ctypes.c_int),
                    ('visual', ctypes.c_void_p), ('root', ctypes.c_ulong),
                    ('class_', ctypes.c_int), ('bit_gravity', ctypes.c_int),
                    ('win_gravity', ctypes.c_int), ('backing_store', ctypes.c_int),
                    ('backing_planes', ctypes.c_ulong), ('backing_pixel', ctypes.c_ulong),
                    ('save_under', ctypes.c_int), ('colormap', ctypes.c_ulong),
                    ('map_installed', ctypes.c_int), ('map_state', ctypes.c_int),
                    ('rest', ctypes.c_char * 128)]

    def __init__(self):
        lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library('X11'))
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                             ctypes.POINTER(X11.WindowAttributes)]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        self.lib = lib
        self.display = lib.XOpenDisplay(None)
        if not self.display:
            raise SystemExit('cannot open display')
        # Windows vanish between listing and reading; ignore those errors.
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self._ignore_errors = handler_type(lambda d, e: 0)
        lib.XSetErrorHandler(ctypes.cast(self._ignore_errors, ctypes.c_void_p))
        self.root = lib.XDefaultRootWindow(self.display)
        self.client_list = lib.XInternAtom(self.display, b'_NET_CLIENT_LIST', 0)
        self.wm_pid = lib.XInternAtom(self.display, b'_NET_WM_PID', 0)

    def cardinals(self, window, atom):
        actual, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        status = self.lib.XGetWindowProperty(
            self.display, window, atom, 0, 4096, 0, 0, ctypes.byref(actual),
            ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
        if status != 0 or not data.value:
            return []
        values = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[:count.value]
        self.lib.XFree(data)
        return values

    def viewable_window_pids(self):
        pids = set()
        for window in self.cardinals(self.root, self.client_list):
            attrs = X11.WindowAttributes()
            if not self.lib.XGetWindowAttributes(self.display, window, ctypes.byref(attrs)):
                continue
            if attrs.map_state == X11.IS_VIEWABLE:
                pids.update(self.cardinals(window, self.wm_pid))
        return pids


def first_window(pid, timeout_s):
    x11 = X11()
    started = process_start_seconds(pid)
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if any(descends_from(owner, pid) for owner in x11.viewable_window_pids()):
            print(f'{time.time() - started:.3f}')
            return 0
        time.sleep(0.01)
    print('timeout', file=sys.stderr)
    return 1


def pss(pid):
    total = sum(rollup_kb(p, 'Pss') for p in process_tree(pid))
    print(total, rollup_kb(pid, 'Rss'))
    return 0


def processes(pid):
    tree = []
    for p in process_tree(pid):
        try:
            with open(f'/proc/{p}/comm') as f:
                name = f.read().strip()
            tree.append((process_start_seconds(p), p, name))
        except OSError:
            continue  # ended meanwhile
    for _, p, name in sorted(tree):
        private = rollup_kb(p, 'Private_Clean') + rollup_kb(p, 'Private_Dirty')
        print(name.replace(' ', '_'), rollup_kb(p, 'Pss'), private)
    return 0


if __name__ == '__main__':
    if len(sys.argv) >= 3 and sys.argv[1] == 'first-window':
        sys.exit(first_window(int(sys.argv[2]), float(sys.argv[3]) if len(sys.argv) > 3 else 30))
    if len(sys.argv) == 3 and sys.argv[1] == 'pss':
        sys.exit(pss(int(sys.argv[2])))
    if len(sys.argv) == 3 and sys.argv[1] == 'processes':
        sys.exit(processes(int(sys.argv[2])))
    sys.exit(__doc__)
