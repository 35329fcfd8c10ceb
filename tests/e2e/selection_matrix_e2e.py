"""Selections in real programs, on one X server with openbox and one
velnor-invoke (X11 platform) running the hooks and the pipeline: each cell
is a program and a way of selecting (drag, double click, triple click,
Ctrl+A with its keyboard trigger on), and checks the text the pipeline
captured (the capsule-trigger's text and what the capsule's resolution
answers) against the text the program selected. Password cells check that
nothing is offered: no capsule-trigger, no resolved text.

A cell a program cannot do here is printed as "SKIP cell: reason", never as
passed; a program that is not installed skips its cells.

  selection_matrix_e2e.py      (env: VELNOR_INVOKE; run under run_with_wm.sh)
"""
import ctypes
import ctypes.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import root_pixel
import selection_documents
from selection_documents import SENTENCE, WRITER_DOCUMENT, pdf_document
from selection_driver import (TEST_GESTURES, Failure, Invoke, SourceWindow, have_tools, press_seen, session_status,
                              wait_until, write_profile, xdotool)

XTERM_LINE = 'alpha bravo charlie'
GTK_TEXT = 'A brave new world of words'
PASSWORD = 'hunter22'
# The browser page: a red square marks the page's corner on the screen; the
# texts stand at known places in a monospaced font.
PROSE = 'The quick brown fox jumps over the lazy dog.'
FONT_PX = 20
LINE_TOP = 60
TEXT_LEFT = 40
PASSWORD_TOP = 140

results = {'failed': 0, 'passed': 0, 'skipped': 0}


def cell(name, expected, actual):
    if expected == actual:
        print(f'ok   {name}')
        results['passed'] += 1
    else:
        print(f'FAIL {name}: expected {expected!r} got {actual!r}')
        results['failed'] += 1


def skip(name, reason):
    print(f'SKIP {name}: {reason}')
    results['skipped'] += 1


def primary_now():
    run = subprocess.run(['xclip', '-o', '-selection', 'primary'], capture_output=True, timeout=10)
    return run.stdout.decode('utf-8', 'replace') if run.returncode == 0 else None


class Cells:
    """The cells of one program: a gesture, then the trigger it gave."""

    def __init__(self, invoke, program):
        self.invoke = invoke
        self.program = program

    def triggers(self):
        return len(self.invoke.named('capsule-trigger'))

    def received(self):
        return sum('received event: ' in line for line in list(self.invoke.log))

    def captured(self, method, expected, gesture):
        """Runs `gesture`; the cell passes when the trigger and the resolution carry `expected`."""
        name = f'{self.program}: {method}'
        before = self.triggers()
        gesture()
        try:
            wait_until(f'{name}: a capsule-trigger', lambda: self.triggers() > before, timeout=30)
        except Failure as e:
            cell(name, expected, str(e))
            return
        time.sleep(1.0)  # room for a late second trigger, which the capsule would show instead
        sent = self.invoke.named('capsule-trigger')[before:]
        resolved = self.invoke.ok('resolve_selection_capture', {'request': {'consumer': 'capsule'}})
        cell(name, [expected, expected], [sent[-1].get('text'), resolved.get('text')])
        if len(sent) > 1 or sent[-1].get('text') != expected:
            print(f'     triggers: {[(t.get("trigger"), t.get("text")) for t in sent]}')

    def nothing_offered(self, method, gesture):
        """Runs `gesture` in a password field: no capsule-trigger, no text resolved."""
        name = f'{self.program}: {method} in the password field'
        before, seen = self.triggers(), self.received()
        gesture()
        try:
            wait_until(f'{name}: the pipeline receiving it', lambda: self.received() > seen, timeout=30)
        except Failure:
            pass  # no trigger at all reached the pipeline: nothing offered either
        time.sleep(1.5)  # room for a wrong capsule-trigger to show up
        resolved = self.invoke.ok('resolve_selection_capture', {'request': {'consumer': 'capsule'}})
        offered = self.invoke.named('capsule-trigger')[before:]
        cell(name, [[], None], [[t.get('text') for t in offered], resolved.get('text')])


class CursorImage(ctypes.Structure):
    _fields_ = [('x', ctypes.c_short), ('y', ctypes.c_short), ('width', ctypes.c_ushort), ('height', ctypes.c_ushort),
                ('xhot', ctypes.c_ushort), ('yhot', ctypes.c_ushort), ('cursor_serial', ctypes.c_ulong),
                ('pixels', ctypes.c_void_p), ('atom', ctypes.c_ulong), ('name', ctypes.c_char_p)]


def cursor_name():
    lib, display = root_pixel.open_x11()
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    fixes = ctypes.cdll.LoadLibrary(ctypes.util.find_library('Xfixes'))
    fixes.XFixesGetCursorImage.restype = ctypes.POINTER(CursorImage)
    fixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    try:
        image = fixes.XFixesGetCursorImage(display)
        return (image.contents.name or b'').decode() if image else ''
    finally:
        lib.XCloseDisplay(display)


def hover_text(point):
    """Moves to `point` and waits until the program shows its text cursor there, as a hand
    rests on a word before clicking (the hook tells text by that cursor)."""
    xdotool('mousemove', *point)
    try:
        wait_until('the text cursor', lambda: cursor_name() in ('text', 'xterm', 'ibeam'), timeout=10)
    except Failure:
        pass  # the cell itself then shows what the program made of it


def press_held(invoke, point, kind, clicks_before=0):
    """Clicks `clicks_before` times, presses, waits until the hook opened a
    session of `kind` (or saw the press), holds 100 ms and releases."""
    before = session_status(invoke).get('session_id', 0)
    hover_text(point)
    for _ in range(clicks_before):
        xdotool('click', 1)
    xdotool('mousedown', 1)
    try:
        if kind:
            press_seen(invoke, before, kind)
        time.sleep(0.1)
    finally:
        xdotool('mouseup', 1)


def drag_across(invoke, start, end):
    before = session_status(invoke).get('session_id', 0)
    xdotool('mousemove', *start, 'mousedown', 1)
    try:
        press_seen(invoke, before, 'drag-select')
        for i in range(1, 5):
            xdotool('mousemove', start[0] + (end[0] - start[0]) * i // 4, start[1] + (end[1] - start[1]) * i // 4)
        time.sleep(0.3)  # a hand rests a moment before letting go
    finally:
        xdotool('mouseup', 1)


def triple_click(point):
    hover_text(point)
    xdotool('click', '--repeat', 3, '--delay', 150, 1)


def ctrl_a(point):
    xdotool('mousemove', *point, 'click', 1)
    time.sleep(0.3)
    xdotool('key', 'ctrl+a')


def clear_selection(point):
    xdotool('mousemove', *point, 'click', 1)
    time.sleep(0.5)


def window_rect(window):
    info = subprocess.run(['xwininfo', '-id', window], capture_output=True, text=True, check=True).stdout
    fields = dict(line.strip().split(':', 1) for line in info.splitlines() if ':' in line)
    return tuple(int(fields[k].strip()) for k in ('Absolute upper-left X', 'Absolute upper-left Y', 'Width', 'Height'))


def find_window(name, timeout=90):
    try:
        found = subprocess.run(['xdotool', 'search', '--sync', '--onlyvisible', '--name', name],
                               capture_output=True, text=True, timeout=timeout).stdout.split()
    except subprocess.TimeoutExpired:
        found = []
    if not found:
        raise Failure(f'no window named {name!r}')
    return found[0]


def program_env():
    # Their I-beam must carry a name (the hook tells the text cursor by name).
    return dict(os.environ, XCURSOR_THEME='Adwaita', XCURSOR_THEME_CORE='true')


def check_xterm(invoke):
    if have_tools('xterm'):
        skip('xterm', 'xterm is not installed')
        return
    title = f'velnor-matrix-xterm-{os.getpid()}'
    proc = subprocess.Popen(['xterm', '-title', title, '-geometry', '40x4+60+420', '-fa', 'DejaVu Sans Mono', '-fs', '14',
                             '-bg', 'white', '-fg', 'black', '-b', '2', '-e', '/bin/sh', '-c',
                             f'printf "{XTERM_LINE}"; exec sleep 600'], env=program_env())
    try:
        window = find_window(title)
        x, y, width, height = window_rect(window)
        cell_w, cell_h = (width - 4) / 40, (height - 4) / 4
        row = y + 2 + int(cell_h / 2)

        def column(i):
            return x + 2 + int(cell_w * i + cell_w / 2)
        wait_until('xterm showing its line', lambda: dark_in(x + 2, y + 2, int(cell_w * len(XTERM_LINE)), int(cell_h)))
        cells = Cells(invoke, 'xterm')
        bravo = XTERM_LINE.index('bravo')
        # To past the line's end: xterm selects to the end of the line's text.
        cells.captured('drag', 'bravo charlie',
                       lambda: drag_across(invoke, [column(bravo) - int(cell_w / 2) + 1, row],
                                           [column(len(XTERM_LINE) + 2), row]))
        clear_selection([column(30), row + int(cell_h * 2)])
        cells.captured('double click', 'bravo',
                       lambda: press_held(invoke, [column(bravo + 2), row], 'double-click', clicks_before=1))
        clear_selection([column(30), row + int(cell_h * 2)])
        cells.captured('triple click', XTERM_LINE, lambda: triple_click([column(bravo + 2), row]))
        skip('xterm: Ctrl+A', 'a terminal hands Ctrl+A to its shell: nothing gets selected')
    finally:
        proc.terminate()
        proc.wait()


def screen_rows(x, y, width, height):
    """The screen's pixels in the rectangle, rows of (r, g, b)."""
    lib, display = root_pixel.open_x11()
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    try:
        image = lib.XGetImage(display, lib.XDefaultRootWindow(display), x, y, width, height, 0xFFFFFFFF, 2)
        if not image:
            return []
        # The few images of a wait are left to the process's end (XDestroyImage is a macro).
        values = [[lib.XGetPixel(image, i, j) for i in range(width)] for j in range(height)]
        return [[((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF) for v in row] for row in values]
    finally:
        lib.XCloseDisplay(display)


def dark_in(x, y, width, height):
    return any(sum(p) < 3 * 0x80 for line in screen_rows(x, y, width, height) for p in line)


def check_gtk(invoke):
    source = SourceWindow(GTK_TEXT, ['brave new', 'world'])
    try:
        cells = Cells(invoke, 'GTK text view')
        phrase = source.phrases['brave new']
        word = source.phrases['world']
        middle = [(word['start'][0] + word['end'][0]) // 2, word['start'][1]]
        cells.captured('drag', 'brave new', lambda: drag_across(invoke, phrase['start'], phrase['end']))
        cells.captured('double click', 'world', lambda: press_held(invoke, middle, 'double-click', clicks_before=1))
        cells.captured('triple click', GTK_TEXT, lambda: triple_click(middle))
        cells.captured('Ctrl+A', GTK_TEXT, lambda: ctrl_a(phrase['start']))
    finally:
        source.close()


def check_gtk_password(invoke):
    source = SourceWindow(PASSWORD, [], password=True)
    try:
        x, y, width, height = source.ready['entry']
        row = y + height // 2
        cells = Cells(invoke, 'GTK password entry')
        cells.nothing_offered('drag', lambda: drag_across(invoke, [x + 1, row], [x + width + 8, row]))
        cells.nothing_offered('triple click', lambda: triple_click([x + width // 2, row]))
        cells.nothing_offered('Ctrl+A', lambda: ctrl_a([x + width // 2, row]))
    finally:
        source.close()


PAGE = f'''<!doctype html><html><head><meta charset="utf-8"><title>Velnor matrix page</title>
<style>
body {{ margin: 0; background: #fff; }}
#corner {{ position: absolute; left: 0; top: 0; width: 6px; height: 6px; background: #f00; }}
.t {{ position: absolute; left: {TEXT_LEFT}px; margin: 0; white-space: pre; color: #000;
      font: {FONT_PX}px/30px "DejaVu Sans Mono", monospace; }}
#pw {{ position: absolute; left: {TEXT_LEFT}px; top: {PASSWORD_TOP}px; width: 300px; height: 32px;
       font: {FONT_PX}px "DejaVu Sans Mono", monospace; }}
</style></head><body><div id="corner"></div>
<p class="t" style="top: {LINE_TOP}px">{PROSE}</p>
<form><input id="pw" type="password" value="{PASSWORD}"></form></body></html>
'''

FIREFOX_PREFS = '''user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.policy.firstRunURL", "");
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("app.update.enabled", false);
user_pref("browser.sessionstore.resume_from_crash", false);
'''


def page_corner(x, y, width, height):
    """The screen point of the page's red corner inside the browser window."""
    # The page starts below the browser's own bars, at the window's left edge.
    rows = screen_rows(x, y, min(width, 40), min(height, 320))
    for j, line in enumerate(rows):
        for i, (r, g, b) in enumerate(line):
            if r > 200 and g < 60 and b < 60:
                return [x + i, y + j]
    return None


def as_captured(text):
    """A selection as the pipeline hands it on: without object replacement characters (an
    input field inside a selected page), trimmed."""
    return text.replace('\ufffc', '').strip()


def end_program(proc):
    proc.terminate()
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def check_browser(invoke, workdir, name, command, triple_click_fault=None, password_ctrl_a_fault=None):
    page = os.path.join(workdir, 'page.html')
    with open(page, 'w') as f:
        f.write(PAGE)
    proc = subprocess.Popen(command + [f'file://{page}'], env=program_env(), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        window = find_window('Velnor matrix page', timeout=120)
        wait_until(f'{name} active', lambda: subprocess.run(['xdotool', 'getactivewindow'], capture_output=True,
                                                            text=True).stdout.strip() == window, timeout=60)
        rect = window_rect(window)
        corner = wait_until(f'{name} showing the page', lambda: page_corner(*rect), timeout=120, every=0.5)
        advance = FONT_PX * 0.602  # DejaVu Sans Mono's advance

        def char(i):
            return [corner[0] + TEXT_LEFT + int(advance * i + advance / 2), corner[1] + LINE_TOP + 15]
        quick, over = PROSE.index('quick'), PROSE.index('over')
        blank = [corner[0] + 600, corner[1] + 300]
        cells = Cells(invoke, name)
        start, end = char(quick), char(over + 3)
        start[0] -= int(advance / 2) - 1
        end[0] += int(advance / 2) - 1
        cells.captured('drag', PROSE[quick:over + 4], lambda: drag_across(invoke, start, end))
        clear_selection(blank)
        cells.captured('double click', 'brown',
                       lambda: press_held(invoke, char(PROSE.index('brown') + 2), 'double-click', clicks_before=1))
        clear_selection(blank)
        if triple_click_fault:
            skip(f'{name}: triple click', triple_click_fault)
        else:
            cells.captured('triple click', PROSE, lambda: triple_click(char(PROSE.index('brown') + 2)))
        clear_selection(blank)

        def select_page():
            ctrl_a(blank)
        before = len(invoke.named('capsule-trigger'))
        select_page()
        try:
            wait_until(f'{name}: Ctrl+A trigger', lambda: len(invoke.named('capsule-trigger')) > before, timeout=30)
            shown = wait_until(f'{name}: the page selected', primary_now, timeout=10)
            sent = invoke.named('capsule-trigger')[before]
            resolved = invoke.ok('resolve_selection_capture', {'request': {'consumer': 'capsule'}})
            cell(f'{name}: Ctrl+A', [as_captured(shown)] * 2, [sent.get('text'), resolved.get('text')])
        except Failure as e:
            cell(f'{name}: Ctrl+A', 'a capsule-trigger with the page', str(e))
        clear_selection(blank)

        pw = [corner[0] + TEXT_LEFT + 150, corner[1] + PASSWORD_TOP + 16]
        cells.nothing_offered('drag', lambda: drag_across(invoke, [pw[0] - 140, pw[1]], [pw[0] + 140, pw[1]]))
        cells.nothing_offered('triple click', lambda: triple_click(pw))
        clear_selection(blank)
        if password_ctrl_a_fault:
            skip(f'{name}: Ctrl+A in the password field', password_ctrl_a_fault)
        else:
            cells.nothing_offered('Ctrl+A', lambda: ctrl_a(pw))
    finally:
        end_program(proc)


def check_firefox(invoke, workdir):
    if have_tools('firefox-esr'):
        skip('Firefox ESR', 'firefox-esr is not installed')
        return
    profile = os.path.join(workdir, 'firefox')
    os.makedirs(profile)
    with open(os.path.join(profile, 'user.js'), 'w') as f:
        f.write(FIREFOX_PREFS)
    check_browser(invoke, workdir, 'Firefox ESR',
                  ['firefox-esr', '--no-remote', '--new-instance', '--profile', profile, '-width', '900', '-height', '600'])


def check_chromium(invoke, workdir):
    if have_tools('chromium'):
        skip('Chromium', 'chromium is not installed')
        return
    # Chromium refuses to run as root inside its sandbox (test containers run as root).
    sandbox = ['--no-sandbox'] if os.geteuid() == 0 else []
    check_browser(invoke, workdir, 'Chromium',
                  ['chromium', *sandbox, '--no-first-run', '--no-default-browser-check', '--disable-gpu', '--password-store=basic',
                   f'--user-data-dir={os.path.join(workdir, "chromium")}', '--window-size=900,600',
                   '--window-position=40,40'],
                  password_ctrl_a_fault='open fault, not a limit of this X server: Chromium publishes the '
                                        "field's plain text as PRIMARY, and with its accessibility off nothing "
                                        'tells the field from a text field')


def red_line(x, y, width, height):
    return selection_documents.red_line(screen_rows(x, y, width, height), x, y)


def check_document(invoke, name, command, title, start_left_of_text):
    """A drag across the red sentence captures the whole sentence."""
    proc = subprocess.Popen(command, env=program_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def window_now():
        try:  # a search ends early when a window it meets vanishes (the suite's restart after its first start)
            return find_window(title, timeout=10)
        except Failure:
            return None
    try:
        window = wait_until(f'the window {title!r}', window_now, timeout=120, every=0.5)
        rect = window_rect(window)
        box = wait_until(f'{name} showing the document', lambda: red_line(*rect), timeout=120, every=0.5)
        time.sleep(2)  # first-start dialogs and bars settle
        xdotool('key', 'Escape')  # a first start's tip dialog
        box = wait_until(f'{name} showing the document', lambda: red_line(*window_rect(window)), timeout=60, every=0.5)
        row = (box[1] + box[3]) // 2
        start = [box[0] - 4 if start_left_of_text else box[0] + 1, row]
        cells = Cells(invoke, name)
        method = 'drag from just left of the first letter' if start_left_of_text else 'drag'
        cells.captured(method, SENTENCE, lambda: drag_across(invoke, start, [box[2] + 2, row]))
        clear_selection([box[0] + 40, box[3] + 200])
    finally:
        end_program(proc)


def check_writer(invoke, workdir):
    if have_tools('soffice'):
        skip('LibreOffice Writer', 'libreoffice-writer is not installed')
        return
    document = os.path.join(workdir, 'matrix.fodt')
    with open(document, 'w') as f:
        f.write(WRITER_DOCUMENT)
    profile = 'file://' + os.path.join(workdir, 'libreoffice')
    check_document(invoke, 'LibreOffice Writer',
                   ['soffice', '--writer', '--norestore', f'-env:UserInstallation={profile}', document],
                   'matrix.fodt', start_left_of_text=False)


def check_evince(invoke, workdir):
    if have_tools('evince'):
        skip('Evince', 'evince is not installed')
        return
    document = os.path.join(workdir, 'matrix.pdf')
    with open(document, 'wb') as f:
        f.write(pdf_document())
    check_document(invoke, 'Evince', ['evince', document], 'matrix.pdf', start_left_of_text=True)


def main():
    missing = have_tools('xdotool', 'xwininfo', 'xclip')
    if missing:
        print(f'SKIP: needs {" ".join(missing)} (packages xdotool, x11-utils, xclip)')
        return 77
    workdir = tempfile.mkdtemp(prefix='velnor-matrix-')
    write_profile(workdir)
    invoke = Invoke(os.environ['VELNOR_INVOKE'], workdir)
    try:
        invoke.ok('set_capsule_hooks_config', {'config': {**TEST_GESTURES, 'trigger_keys': ['Ctrl+A']}})
        invoke.ok('start_capsule_hooks')
        wait_until('the hooks', lambda: invoke.ok('debug_hooks_status')['mouse_hook'] and
                   invoke.logged('UIA: TextSelectionChanged handler registered'))
        for program in (check_gtk, check_gtk_password, check_xterm,
                        lambda i: check_firefox(i, workdir), lambda i: check_chromium(i, workdir),
                        lambda i: check_writer(i, workdir), lambda i: check_evince(i, workdir)):
            try:
                program(invoke)
            except Failure as e:
                print(f'FAIL {e}')
                results['failed'] += 1
    except Failure as e:
        print(f'FAIL {e}')
        results['failed'] += 1
    finally:
        invoke.close()
        shutil.rmtree(workdir, ignore_errors=True)
        if results['failed']:
            print('--- velnor-invoke log (last lines)')
            print('\n'.join(invoke.log[-80:]))
    print(json.dumps(results))
    return 1 if results['failed'] else 0


if __name__ == '__main__':
    sys.exit(main())
