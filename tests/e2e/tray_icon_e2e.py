#!/usr/bin/env python3
"""End to end: the program's tray icon in an XEmbed tray (Debian's trayer) on
this test's own display. The icon drawn in the tray holds the program's icon,
the accent square with its white "V", at the tray's size: not a theme's
missing-image picture, not a plain square. A screenshot of the tray is kept.

Run as: own_display.sh dbus-run-session -- python3 tray_icon_e2e.py
Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zlib
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ACCENT = (0x3B, 0x82, 0xF6)
TRAY = (0, 0, 400, 32)  # trayer at the top left, 32 px high


def near(a, b, tolerance=24):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def area(x, y, w, h):
    out = subprocess.run([sys.executable, os.path.join(HERE, 'root_pixel.py'), 'area', str(x), str(y), str(w), str(h)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def save_png(path, rows):
    raw = b''.join(b'\x00' + bytes(v for pixel in row for v in pixel) for row in rows)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack('>IIBBBBB', len(rows[0]), len(rows), 8, 2, 0, 0, 0)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def main():
    if not shutil.which('trayer'):
        print('SKIP: needs trayer (an XEmbed tray)')
        return 77
    binary = os.environ['VELNOR_BIN']
    artifacts = os.environ.get('VELNOR_E2E_ARTIFACTS', '.')
    os.makedirs(artifacts, exist_ok=True)
    profile = tempfile.mkdtemp(prefix='velnor-tray-')
    env = dict(os.environ, LOCALAPPDATA=profile, HOME=profile, XDG_RUNTIME_DIR=os.path.join(profile, 'run'), NO_AT_BRIDGE='1')
    os.makedirs(env['XDG_RUNTIME_DIR'], mode=0o700)
    os.makedirs(os.path.join(profile, 'Velnor', 'config'))
    with open(os.path.join(profile, 'Velnor', 'config', 'settings.json'), 'w') as f:
        json.dump({'localCommand.server': {'enabled': False}}, f)
    tray = subprocess.Popen(['trayer', '--edge', 'top', '--align', 'left', '--widthtype', 'pixel', '--width', str(TRAY[2]),
                             '--heighttype', 'pixel', '--height', str(TRAY[3]), '--tint', '0x202020', '--transparent', 'true',
                             '--alpha', '0', '--SetDockType', 'false', '--SetPartialStrut', 'false'],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    program = None
    try:
        # The icon embeds whenever the tray takes its selection, before or after the program starts.
        program = subprocess.Popen([binary, '--autostart'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        rows, accent, white = None, 0, 0
        deadline = time.time() + 120
        while time.time() < deadline:
            rows = area(*TRAY)
            pixels = [p for row in rows for p in row]
            accent = sum(1 for p in pixels if near(p, ACCENT))
            white = sum(1 for p in pixels if near(p, (255, 255, 255)))
            if accent >= 40 and white >= 10:
                break
            time.sleep(0.25)
        save_png(os.path.join(artifacts, 'tray-icon.png'), rows)
        ok = accent >= 40 and white >= 10
        print(('ok   ' if ok else 'FAIL ') + f'the tray shows the program icon (accent pixels {accent}, white pixels {white})')
        return 0 if ok else 1
    finally:
        for child in (program, tray):
            if child and child.poll() is None:
                child.terminate()
                try:
                    child.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
