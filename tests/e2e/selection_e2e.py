"""Selections in other programs open the capsule, on a real X server with
openbox: the hooks and the pipeline run in velnor-invoke (X11 platform),
started by `start_capsule_hooks`; XTest drags and double-clicks go to a GTK
text view and to xterm. Last, the real program started with the capsule
switched off (as the web store writes it) logs that and skips a selection.

  selection_e2e.py      (env: VELNOR_INVOKE, VELNOR_BIN; run under run_with_wm.sh)
Exit 77 when a tool it needs is missing.
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time

from selection_driver import (TEST_GESTURES, Failure, Invoke, SourceWindow, double_click, drag, executable_name,
                              have_tools, middle, wait_until, write_profile, xdotool)
import root_pixel

TEXT = 'A brave new world of words'
XTERM_LINE = 'alpha bravo charlie'

checks = {'failed': 0}


def expect(name, expected, actual):
    if expected == actual:
        print(f'ok   {name}')
    else:
        print(f'FAIL {name}: expected {expected!r} got {actual!r}')
        checks['failed'] += 1


def one_trigger(invoke, before, what):
    """Waits for the next capsule-trigger; then makes sure no second one follows."""
    wait_until(what, lambda: len(invoke.named('capsule-trigger')) > before, timeout=30)
    time.sleep(1.0)  # room for a wrong second emission to show up
    sent = invoke.named('capsule-trigger')[before:]
    expect(f'{what}: exactly one capsule-trigger', 1, len(sent))
    return sent[0]


def check_gtk(invoke):
    source = SourceWindow(TEXT, ['brave new', 'world'])
    try:
        name = executable_name(source.pid)
        before = len(invoke.named('capsule-trigger'))
        p = source.phrases['brave new']
        start, end = p['start'], p['end']
        session = drag(invoke, start, end)
        sent = one_trigger(invoke, before, 'drag over "brave new"')
        expect('drag: trigger', 'drag-select', sent['trigger'])
        expect('drag: text', 'brave new', sent['text'])
        expect('drag: session id', session, sent['session_id'])
        expect('drag: anchor cursor', {'x': start[0], 'y': start[1]}, sent['anchor_cursor'])
        expect('drag: release cursor', {'x': end[0], 'y': end[1]}, sent['release_cursor'])
        expect('drag: mouse seq', True, isinstance(sent['mouse_seq'], int) and sent['mouse_seq'] > 0)
        expect('drag: source pid', source.pid, sent['source_pid'])
        expect('drag: source process', name, sent['source_process'])
        expect('drag: capture path', '', sent['capture_path'])
        # The session was submitted; the listener's read once the button is up may come after it
        # and is then set aside.
        status = invoke.ok('debug_selection_session_status')
        expect('drag: session status', True,
               [status['status'], status['reason'], status['session_id']] in
               (['triggered', 'session-submitted', sent['session_id']],
                ['suppressed', 'uia-after-session-commit', sent['session_id']]))

        before = len(invoke.named('capsule-trigger'))
        double_click(invoke, middle(source.phrases['world']), len('world'))
        word = one_trigger(invoke, before, 'double-click on "world"')
        expect('double-click: trigger', 'double-click', word['trigger'])
        expect('double-click: text', 'world', word['text'])
        expect('double-click: source pid', source.pid, word['source_pid'])
    finally:
        source.close()


class Screen:
    """Reads pixels of the screen (to see that xterm drew its text)."""

    def __init__(self):
        self.lib, self.display = root_pixel.open_x11()
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    def dark_in(self, x, y, width, height):
        """True when the rectangle holds a dark pixel."""
        lib = self.lib
        image = lib.XGetImage(self.display, lib.XDefaultRootWindow(self.display), x, y, width, height, 0xFFFFFFFF, 2)
        # The few small images of a wait are left to the process's end (XDestroyImage is a macro).
        return bool(image) and any((lib.XGetPixel(image, i, j) & 0xFF) < 0x80 for i in range(width) for j in range(height))

    def close(self):
        self.lib.XCloseDisplay(self.display)


def window_rect(window):
    """The window's inside on the screen (xwininfo's absolute corner; the window manager's frame is outside)."""
    info = subprocess.run(['xwininfo', '-id', window], capture_output=True, text=True, check=True).stdout
    fields = dict(line.strip().split(':', 1) for line in info.splitlines() if ':' in line)
    return tuple(int(fields[k].strip()) for k in ('Absolute upper-left X', 'Absolute upper-left Y', 'Width', 'Height'))


def start_xterm():
    title = f'velnor-e2e-xterm-{os.getpid()}'
    proc = subprocess.Popen(['xterm', '-title', title, '-geometry', '40x4+60+420', '-fa', 'DejaVu Sans Mono', '-fs', '14',
                             '-bg', 'white', '-fg', 'black', '-b', '2', '-e', '/bin/sh', '-c',
                             f'printf "{XTERM_LINE}"; exec sleep 600'],
                            # Its I-beam comes from the core cursor font, which carries no name
                            # (the hook tells the text cursor by name) unless a named cursor
                            # theme also covers core cursors.
                            env=dict(os.environ, XCURSOR_THEME='Adwaita', XCURSOR_THEME_CORE='true'))
    found = subprocess.run(['xdotool', 'search', '--sync', '--onlyvisible', '--name', title],
                           capture_output=True, text=True, timeout=60).stdout.split()
    window = found[0]
    x, y, width, height = window_rect(window)
    cell_w, cell_h = (width - 4) / 40, (height - 4) / 4
    screen = Screen()
    try:
        wait_until('xterm showing its line',
                   lambda: screen.dark_in(x + 2, y + 2, int(cell_w * len(XTERM_LINE)), int(cell_h)))
    finally:
        screen.close()
    wait_until('xterm active', lambda: subprocess.run(['xdotool', 'getactivewindow'], capture_output=True,
                                                      text=True).stdout.strip() == window)
    column = XTERM_LINE.index('bravo') + 2
    return proc, [x + 2 + int(cell_w * column + cell_w / 2), y + 2 + int(cell_h / 2)]


def check_xterm(invoke):
    """xterm claims PRIMARY only at the release: the double-click may come
    without text; the capsule's resolution then answers the word."""
    proc, point = start_xterm()
    try:
        before = len(invoke.named('capsule-trigger'))
        double_click(invoke, point)
        word = one_trigger(invoke, before, 'double-click in xterm')
        expect('xterm: trigger', 'double-click', word['trigger'])
        expect('xterm: text is the word or null', True, word['text'] in ('bravo', None))
        expect('xterm: source process', 'xterm', word['source_process'])
        expect('xterm: source pid', proc.pid, word['source_pid'])
        resolved = invoke.ok('resolve_selection_capture', {'request': {'consumer': 'capsule'}})
        expect('xterm: resolution for the capsule', ['resolved', 'bravo'], [resolved.get('status'), resolved.get('text')])
    finally:
        proc.terminate()
        proc.wait()


def check_disabled_program(binary):
    """The real program with `capsule.config` as the web store writes it."""
    profile = tempfile.mkdtemp(prefix='velnor-selection-')
    settings = {
        '__revision': 2,
        'capsule.config': {'__velnorStoreEnvelope': 1, 'deleted': False, 'mutationId': 'settings.json:a:2:1',
                           'mutationKeys': ['capsule.config'], 'revision': 2, 'value': {'enabled': False}},
        '__lastMutation': {'__velnorStoreMutation': 1, 'keys': ['capsule.config'],
                           'mutationId': 'settings.json:a:2:1', 'revision': 2},
        # The value's own commit record: once another write is the last
        # mutation, the store reads an envelope without one as never written.
        '__mutationCommit:settings.json%3Aa%3A2%3A1': {'__velnorStoreMutation': 1, 'keys': ['capsule.config'],
                                                       'mutationId': 'settings.json:a:2:1', 'revision': 2},
    }
    write_profile(profile, settings)
    run = os.path.join(profile, 'run')
    os.makedirs(run, mode=0o700)
    log_path = os.path.join(profile, 'Velnor', 'logs', 'Velnor.log')

    def logged(part):
        try:
            with open(log_path, encoding='utf-8', errors='replace') as f:
                return part in f.read()
        except FileNotFoundError:
            return False
    program = subprocess.Popen([binary, '--autostart'], env=dict(os.environ, LOCALAPPDATA=profile, XDG_RUNTIME_DIR=run),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    source = None
    try:
        wait_until('the start-up configuration line', lambda: logged('[HooksConfig] startup enabled=false'), timeout=90)
        expect('program: start-up configuration read through the envelope', True, True)
        wait_until('the mouse hook', lambda: logged('[mouse-hook] thread'), timeout=60)
        source = SourceWindow(TEXT, ['world'])
        # No session status to wait on here: the plain gesture.
        xdotool('mousemove', *middle(source.phrases['world']), 'click', 1, 'mousedown', 1, 'sleep', 0.1, 'mouseup', 1)
        wait_until('the skipped selection', lambda: logged('capsule disabled, skipping event'), timeout=60)
        expect('program: selection skipped while disabled', True, True)
    finally:
        if source:
            source.close()
        program.terminate()
        program.wait()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    missing = have_tools('xdotool', 'xterm', 'xwininfo')
    if missing:
        print(f'SKIP: needs {" ".join(missing)} (packages xdotool, xterm, x11-utils)')
        return 77
    profile = tempfile.mkdtemp(prefix='velnor-selection-')
    write_profile(profile)
    invoke = Invoke(os.environ['VELNOR_INVOKE'], profile)
    try:
        invoke.ok('set_capsule_hooks_config', {'config': TEST_GESTURES})
        invoke.ok('start_capsule_hooks')
        wait_until('the hooks', lambda: invoke.ok('debug_hooks_status')['mouse_hook'] and
                   invoke.logged('UIA: TextSelectionChanged handler registered'))
        for phase in (check_gtk, check_xterm):
            try:
                phase(invoke)
            except Failure as e:
                print(f'FAIL {e}')
                checks['failed'] += 1
    except Failure as e:
        print(f'FAIL {e}')
        checks['failed'] += 1
    finally:
        invoke.close()
        shutil.rmtree(profile, ignore_errors=True)
        if checks['failed']:
            print('--- velnor-invoke log (last lines)')
            print('\n'.join(invoke.log[-60:]))
    if 'VELNOR_BIN' in os.environ:
        try:
            check_disabled_program(os.environ['VELNOR_BIN'])
        except Failure as e:
            print(f'FAIL {e}')
            checks['failed'] += 1
    if checks['failed']:
        print(f'{checks["failed"]} check(s) failed')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
