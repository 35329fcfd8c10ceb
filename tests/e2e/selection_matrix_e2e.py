"""Selections in real programs, end to end: on one X server with openbox, the
real program (started and watched through matrix_observer.mjs) runs with
Apertium alone as its translation service, pointed at a recording stub of
APy's /translate. Each cell is a program and a way of selecting text (drag,
double click, triple click, Ctrl+A with its keyboard trigger on, the
selection shortcut, cursor lookup on a known word) and checks what the user
gets: the text the stub was asked to translate and the text stored in the
profile's history (velnor.db), against the text the program selected.
Password cells check that nothing was shown (no capsule, no panel), nothing
sent to the stub and nothing stored.

A cell a program cannot do here is printed as "SKIP cell: reason", never as
passed; a program that is not installed skips its cells.

  selection_matrix_e2e.py           the cells steady enough for CI (STEADY below)
  selection_matrix_e2e.py --all     every cell
  selection_matrix_e2e.py CELL...   the cells named (e.g. "xterm: drag"), or all cells of a program ("xterm")
(env: VELNOR_BIN, LOCALAPPDATA, DISPLAY; run under run_e2e.sh with VELNOR_E2E_WM=openbox)
"""
import ctypes
import ctypes.util
import glob
import http.server
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import root_pixel
import selection_documents
from selection_documents import SENTENCE, WRITER_DOCUMENT, pdf_document
from selection_driver import HERE, Failure, Lines, SourceWindow, have_tools, wait_until, xdotool

# The cells run in CI. The others run with --all (or by name): see the
# comment beside the test in CMakeLists.txt.
STEADY = [
    'GTK text view: drag', 'GTK text view: double click', 'GTK text view: triple click', 'GTK text view: Ctrl+A',
    'GTK text view: selection shortcut', 'GTK text view: cursor lookup',
    'GTK entry: drag', 'GTK entry: double click', 'GTK entry: triple click', 'GTK entry: Ctrl+A',
    'GTK entry: selection shortcut',
    'GTK password entry: drag in the password field', 'GTK password entry: triple click in the password field',
    'GTK password entry: cursor lookup in the password field',
    'xterm: drag', 'xterm: double click', 'xterm: triple click', 'xterm: selection shortcut',
    'xterm: cursor lookup', 'xterm lookup: cursor lookup',
    'xfce4-terminal: drag', 'xfce4-terminal: double click', 'xfce4-terminal: triple click',
    'xfce4-terminal: selection shortcut', 'xfce4-terminal: cursor lookup',
    'Firefox ESR: drag', 'Firefox ESR: double click', 'Firefox ESR: triple click', 'Firefox ESR: Ctrl+A',
    'Firefox ESR: selection shortcut', 'Firefox ESR: cursor lookup', 'Firefox ESR: drag in the password field',
    'Firefox ESR: triple click in the password field', 'Firefox ESR: Ctrl+A in the password field',
    'Firefox ESR: Ctrl+A + selection shortcut in the password field',
    'Chromium: drag', 'Chromium: double click', 'Chromium: triple click', 'Chromium: Ctrl+A',
    'Chromium: selection shortcut',
    'FeatherPad: drag', 'FeatherPad: double click', 'FeatherPad: triple click', 'FeatherPad: Ctrl+A',
    'FeatherPad: selection shortcut',
    'GTK password entry: Ctrl+A in the password field',
    'GTK password entry: Ctrl+A + selection shortcut in the password field',
    'LibreOffice Writer: drag', 'Evince: drag from just left of the first letter',
]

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
# How long a password cell watches for anything shown after the gesture reached the program.
WATCH_S = 3.0
# Longer than the double-click time of the programs here (GTK's and Qt's 400 ms).
CLICK_SEQUENCE_GAP_S = 0.6

results = {'failed': 0, 'passed': 0, 'skipped': 0}


def cell(name, expected, actual):
    if expected == actual:
        print(f'ok   {name}', flush=True)
        results['passed'] += 1
    else:
        print(f'FAIL {name}: expected {expected!r} got {actual!r}', flush=True)
        results['failed'] += 1


def skip(name, reason):
    print(f'SKIP {name}: {reason}', flush=True)
    results['skipped'] += 1


class Chosen:
    """Which cells this run checks: STEADY, all of them, or those named."""

    def __init__(self, argv):
        self.all = '--all' in argv
        self.names = [a for a in argv if not a.startswith('--')] or ([] if self.all else STEADY)

    def wants(self, name):
        program = name.split(':')[0]
        return self.all or name in self.names or program in self.names

    def any_of(self, program):
        return self.all or any(n == program or n.startswith(program + ':') for n in self.names)


class RecordingApy:
    """A loopback stub of Apertium's APy that lists en→es and records every text it is asked to
    translate. Its answer is the text itself behind a tag of the request ("es#3: ..."): a pair
    that seems to know every word."""

    def __init__(self):
        self.asked = []
        lock = self.lock = threading.Lock()
        asked = self.asked

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                query = urllib.parse.parse_qs(url.query)
                if url.path == '/listPairs':
                    self.answer({'responseData': [{'sourceLanguage': 'eng', 'targetLanguage': 'spa'}], 'responseStatus': 200})
                elif url.path == '/translate':
                    # The text of a language guess (markUnknown=yes) counts as sent too.
                    text = query.get('q', [''])[0]
                    with lock:
                        asked.append(text)
                        tag = f'es#{len(asked)}:'
                    self.answer({'responseData': {'translatedText': f'{tag} {text}'}, 'responseStatus': 200})
                else:
                    self.send_error(404)

            def answer(self, body):
                data = json.dumps(body).encode()
                self.send_response(200)
                self.send_header('Content-Type', 'application/json')
                self.send_header('Content-Length', str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.url = f'http://127.0.0.1:{self.server.server_address[1]}'
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def count(self):
        with self.lock:
            return len(self.asked)

    def since(self, index):
        with self.lock:
            return self.asked[index:]

    def close(self):
        self.server.shutdown()


def stored_runs():
    """The settled runs the history holds, as (run id, the source text of the result it stored)."""
    path = os.path.join(os.environ['LOCALAPPDATA'], 'Velnor', 'data', 'velnor.db')
    if not os.path.exists(path):
        return set()
    db = sqlite3.connect(f'file:{path}?mode=ro', uri=True, timeout=30)
    try:
        return set(db.execute('SELECT r.id, t.text FROM runtime_runs r JOIN processing_results p ON p.id = r.processing_result_id '
                              "JOIN text_sources t ON t.id = p.source_id WHERE r.state = 'settled'"))
    except sqlite3.OperationalError:
        return set()  # the schema is not there yet
    finally:
        db.close()


def stored_since(before):
    """The source texts of the runs stored since the runs `before`."""
    return sorted(text for _, text in stored_runs() - before)


def log_lines():
    lines = []
    for path in glob.glob(os.path.join(os.environ['LOCALAPPDATA'], 'Velnor', 'logs', '*.log')):
        with open(path, encoding='utf-8', errors='replace') as f:
            lines += f.readlines()
    return lines


class Program:
    """The real program under WebDriver (matrix_observer.mjs): its windows and calls into it."""

    def __init__(self, apy_url):
        self.log = []
        self.proc = subprocess.Popen(['node', os.path.join(HERE, 'matrix_observer.mjs'), apy_url],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=dict(os.environ))
        self.out = Lines(self.proc.stdout, keep=self.log)
        deadline = time.monotonic() + 300
        while True:
            line = self.out.take(1.0)
            if line is None or time.monotonic() > deadline:
                raise Failure('the program did not get ready:\n' + '\n'.join(self.log[-30:]))
            if line.startswith('@ready'):
                self.shortcuts = json.loads(line[len('@ready'):])
                return

    def ask(self, request, timeout=60):
        self.proc.stdin.write((json.dumps(request) + '\n').encode())
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self.out.take(1.0)
            if line is None:
                raise Failure('the program ended:\n' + '\n'.join(self.log[-30:]))
            if line.startswith('@{'):
                reply = json.loads(line[1:])
                if 'err' in reply:
                    raise Failure(f'{request}: {reply["err"]}')
                return reply['ok']
        raise Failure(f'{request}: no answer in {timeout} s')

    def windows(self):
        return self.ask({'op': 'windows'})

    def steady_capsule(self):
        """A probe answering the capsule's place once two looks in a row agree on it (it slides into place)."""
        last = []

        def probe():
            now = self.windows()['capsule']
            same = now is not None and last and last[-1] == now
            last.append(now)
            return now if same else None
        return probe

    def settled(self):
        """Whether the panel is past its opening: a blur before then keeps it by design."""
        record = self.ask({'op': 'ipc', 'cmd': 'get_window_lifecycle_state', 'args': {'label': 'translation'}})
        until = (record or {}).get('settlingUntilMs')
        return not isinstance(until, (int, float)) or time.time() * 1000 > until

    def put_away(self, outside):
        """Puts the capsule and the panel away as a user does, by a click outside them: at the first
        point of `outside` (points of the program the cell ran in) that the panel leaves free. The
        click also clears that program's selection."""
        shown = self.windows()
        if shown['translation']:
            wait_until('the panel past its opening', self.settled, timeout=30, every=0.2)
        panel = shown['translation']

        def free(point):
            return not panel or not (panel['x'] <= point[0] < panel['x'] + panel['width'] and
                                     panel['y'] <= point[1] < panel['y'] + panel['height'])
        point = next((p for p in outside if free(p)), None)
        if point is None:
            raise Failure(f'the panel {panel} covers every point {outside} of the program')
        xdotool('mousemove', *point, 'click', 1)
        clicked = time.monotonic()
        wait_until('the capsule and the panel gone after a click outside them', lambda: not any(self.windows().values()),
                   timeout=30, every=0.2)
        # The next cell's first click must start a click sequence of its own: a
        # program counts it with this click when it comes within the double-click
        # time (GTK's gesture then even drops the next cell's second click).
        time.sleep(max(0.0, clicked + CLICK_SEQUENCE_GAP_S - time.monotonic()))

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=60)
        except (subprocess.TimeoutExpired, BrokenPipeError):
            self.proc.terminate()
            self.proc.wait()


def translate_point(capsule):
    # The capsule's first button, which the seeded bar makes the translate action:
    # frame 10 px, bar padding 5 x 3 px, buttons 30 px.
    return [capsule['x'] + 10 + 5 + 15, capsule['y'] + 10 + 3 + 15]


class Cells:
    """The cells of one program against the real program, the stub and the history."""

    def __init__(self, run, program):
        self.run = run
        self.program = program

    def wants(self, method):
        return self.run.chosen.wants(f'{self.program}: {method}')

    def _outcome(self, name, asked_before, stored_before):
        """The last text the stub was asked since `asked_before`, and the texts of the runs stored since."""
        apy = self.run.apy
        try:
            wait_until(f'{name}: the stub asked to translate', lambda: apy.count() > asked_before, timeout=60, every=0.1)
            stored = wait_until(f'{name}: the run stored', lambda: stored_since(stored_before), timeout=60, every=0.25)
        except Failure as e:
            return [str(e)]
        return [apy.since(asked_before)[-1], stored]

    def click_translate(self, name, asked_before):
        """Clicks the capsule's translate action; a click that left no trace (no request, no panel)
        while the capsule stays up is given again, as a user would."""
        program = self.run.program
        for _ in range(3):
            capsule = wait_until(f'{name}: the capsule standing still', program.steady_capsule(), timeout=30, every=0.1)
            xdotool('mousemove', *translate_point(capsule), 'click', 1)
            try:
                wait_until(f'{name}: the click taking effect', lambda: self.run.apy.count() > asked_before or
                           program.windows()['translation'] or not program.windows()['capsule'], timeout=15, every=0.2)
                return
            except Failure:
                pass

    def captured(self, method, expected, gesture, tidy_at):
        """Runs `gesture` (a selection); the capsule's translate action then sends `expected` and stores it."""
        name = f'{self.program}: {method}'
        if not self.wants(method):
            return
        program = self.run.program
        asked_before, stored_before = self.run.apy.count(), stored_runs()
        try:
            gesture()
            self.click_translate(name, asked_before)
            outcome = self._outcome(name, asked_before, stored_before)
        except Failure as e:
            outcome = [str(e)]
        cell(name, [expected, [expected]], outcome)
        self.finish(tidy_at)

    def by_shortcut(self, expected, gesture, tidy_at):
        """Runs `gesture` (a selection), then the selection shortcut: the panel sends `expected` and
        stores it, and no capsule stays beside it."""
        name = f'{self.program}: selection shortcut'
        if not self.wants('selection shortcut'):
            return
        program = self.run.program
        asked_before, stored_before = self.run.apy.count(), stored_runs()
        try:
            gesture()
            xdotool('key', '--clearmodifiers', program.shortcuts['selectionShortcut'])
            wait_until(f'{name}: the panel', lambda: program.windows()['translation'], timeout=30, every=0.1)
            outcome = self._outcome(name, asked_before, stored_before)
            outcome.append('capsule shown' if program.windows()['capsule'] else 'no capsule')
        except Failure as e:
            outcome = [str(e)]
        cell(name, [expected, [expected], 'no capsule'], outcome)
        self.finish(tidy_at)

    def looked_up(self, word, point, tidy_at, closes=None, before=None, around=None):
        """Cursor lookup with the pointer on `word`: the card sends the word and stores it. With
        `closes`, the card then closes by itself: "still" leaves the pointer resting on the word (the
        card's inactivity time-out), "through" passes it over the card and back onto the word (its
        leave time-out); once it closed, the screen where it stood and `around` the word (where
        its outline was) shows `before` (a Screen taken with no card up) again."""
        name = f'{self.program}: cursor lookup "{word}"'
        if not self.wants('cursor lookup'):
            return
        program = self.run.program
        asked_before, stored_before = self.run.apy.count(), stored_runs()
        xdotool('mousemove', *point)
        xdotool('key', '--clearmodifiers', program.shortcuts['cursorLookupShortcut'])
        outcome = self._outcome(name, asked_before, stored_before)
        if closes and len(outcome) == 2:
            outcome.append(card_closing(name, program, point, closes, before, around))
        cell(name, [word, [word]] + (['closed, the program shown again'] if closes else []), outcome)
        self.finish(tidy_at)

    def nothing_offered(self, method, gesture, tidy_at):
        """Runs `gesture` in a password field: nothing shown, nothing sent to the stub, nothing stored."""
        name = f'{self.program}: {method} in the password field'
        if not self.wants(f'{method} in the password field'):
            return
        program = self.run.program
        asked_before, stored_before = self.run.apy.count(), stored_runs()
        seen_before = sum('received event: ' in line for line in log_lines())
        shown = []

        def watch():
            now = program.windows()
            shown.extend(label for label, rect in now.items() if rect and label not in shown)
        gesture()
        try:
            # Once the hooks passed the gesture on, a wrong capsule or panel would follow within moments.
            wait_until(f'{name}: the hooks seeing it', lambda: watch() or
                       sum('received event: ' in line for line in log_lines()) > seen_before, timeout=30, every=0.1)
        except Failure:
            pass  # no trigger reached the pipeline at all: nothing offered either
        until = time.monotonic() + WATCH_S
        while time.monotonic() < until:
            watch()
        # The selection shortcut opens its panel even when it reads nothing (empty: nothing is sent or stored).
        allowed = ['translation'] if method.endswith('selection shortcut') else []
        cell(name, [[], [], []], [[label for label in shown if label not in allowed],
                                  self.run.apy.since(asked_before), stored_since(stored_before)])
        self.finish(tidy_at)

    def finish(self, tidy_at):
        """Puts away what the cell left, clicking one of the points `tidy_at` of the program."""
        if tidy_at is None:
            return  # the next cell follows on what this one left on screen
        try:
            self.run.program.put_away(tidy_at)
        except Failure as e:
            print(f'FAIL {self.program}: after the cell: {e}', flush=True)
            results['failed'] += 1


class Run:
    def __init__(self, chosen, program, apy, workdir):
        self.chosen, self.program, self.apy, self.workdir = chosen, program, apy, workdir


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


def press_held(point, clicks_before=0):
    """Clicks `clicks_before` times, presses, holds 100 ms as a hand does and releases."""
    hover_text(point)
    for _ in range(clicks_before):
        xdotool('click', 1)
    xdotool('mousedown', 1, 'sleep', 0.1, 'mouseup', 1)


def drag_across(start, end):
    """A drag as a hand makes it: on the text cursor, in steps, a short rest before letting go."""
    hover_text(start)
    moves = []
    for i in range(1, 9):
        moves += ['mousemove', start[0] + (end[0] - start[0]) * i // 8, start[1] + (end[1] - start[1]) * i // 8,
                  'sleep', 0.03]
    xdotool('mousedown', 1, 'sleep', 0.05, *moves, 'sleep', 0.3, 'mouseup', 1)


def triple_click(point):
    hover_text(point)
    xdotool('click', '--repeat', 3, '--delay', 150, 1)


def ctrl_a(point):
    xdotool('mousemove', *point, 'click', 1)
    time.sleep(0.3)
    xdotool('key', 'ctrl+a')


def window_rect(window):
    info = subprocess.run(['xwininfo', '-id', window], capture_output=True, text=True, check=True).stdout
    fields = dict(line.strip().split(':', 1) for line in info.splitlines() if ':' in line)
    return tuple(int(fields[k].strip()) for k in ('Absolute upper-left X', 'Absolute upper-left Y', 'Width', 'Height'))


def find_window(name, timeout=120):
    try:
        found = subprocess.run(['xdotool', 'search', '--sync', '--onlyvisible', '--name', name],
                               capture_output=True, text=True, timeout=timeout).stdout.split()
    except subprocess.TimeoutExpired:
        found = []
    if not found:
        raise Failure(f'no window named {name!r}')
    return found[0]


def activate(window, what):
    """Brings `window` to the front until the window manager keeps it there (a late window can take it back)."""
    def active():
        if subprocess.run(['xdotool', 'getactivewindow'], capture_output=True, text=True).stdout.strip() == window:
            return True
        subprocess.run(['xdotool', 'windowactivate', window], capture_output=True)
        return False
    wait_until(f'{what} active', active, timeout=60, every=0.25)


def program_env():
    # Their I-beam must carry a name (the hook tells the text cursor by name).
    return dict(os.environ, XCURSOR_THEME='Adwaita', XCURSOR_THEME_CORE='true')


class Started:
    """A program started for its cells and ended by its process id; with `log`, its output goes there."""

    def __init__(self, command, log=None, **kwargs):
        self.log = log
        out = open(log, 'wb') if log else subprocess.DEVNULL
        try:
            self.proc = subprocess.Popen(command, env=program_env(), stdout=out, stderr=subprocess.STDOUT if log else out,
                                         **kwargs)
        finally:
            if log:
                out.close()

    def window(self, wm_class, timeout):
        """Its first visible window of that class, waited for as long as the program runs."""
        def found():
            if self.proc.poll() is not None:
                tail = open(self.log, errors='replace').read()[-2000:] if self.log else ''
                raise Failure(f'{wm_class} ended (status {self.proc.returncode}) before its window showed\n{tail}')
            ids = subprocess.run(['xdotool', 'search', '--all', '--onlyvisible', '--pid', str(self.proc.pid),
                                  '--class', wm_class], capture_output=True, text=True).stdout.split()
            return ids[0] if ids else None
        return wait_until(f'a window of {wm_class}', found, timeout=timeout, every=0.5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def longest_run(flags):
    """The [start, end) of the longest run of true values."""
    best, start = (0, 0), None
    for i, flag in enumerate(list(flags) + [False]):
        if flag and start is None:
            start = i
        elif not flag and start is not None:
            best = max(best, (start, i), key=lambda r: r[1] - r[0])
            start = None
    return best


class TerminalGrid:
    """The character cells of a terminal: the first cell's corner on the screen and the cells' size."""

    def __init__(self, x, y, cell_w, cell_h):
        self.x, self.y, self.cell_w, self.cell_h = x, y, cell_w, cell_h

    @staticmethod
    def of_window(window, columns, rows, border):
        """A window filled by `columns` x `rows` cells inside `border` pixels (xterm)."""
        x, y, width, height = window_rect(window)
        return TerminalGrid(x + border, y + border, (width - 2 * border) / columns, (height - 2 * border) / rows)

    @staticmethod
    def of_bar(window, cells, row, ink=None):
        """The grid found on the screen from a bar of `cells` full blocks the program shows on `row`
        (a terminal with padding of its own, as VTE's, or an editor): the bar is the one long run of
        ink on its pixel rows, and exactly those cells. `ink` tells the bar's pixels; by default a
        terminal theme's light text on a dark background."""
        x, y, width, height = window_rect(window)
        ink = ink or (lambda p: sum(p) > 3 * 0xA0)
        for j, line in enumerate(screen_rows(x, y, width, height)):
            run = longest_run([ink(p) for p in line])
            if run[1] - run[0] > width // 3:
                top, (left, right) = j, run
                break
        else:
            return None
        bottom = top
        for j, line in enumerate(screen_rows(x + left + 2, y + top, 1, height - top)):
            if not ink(line[0]):
                break
            bottom = top + j + 1
        cell_w, cell_h = (right - left) / cells, bottom - top
        return TerminalGrid(x + left, y + top - row * cell_h, cell_w, cell_h)

    def point(self, column, row=0):
        """The middle of the cell at `column`, `row`."""
        return [self.x + int(self.cell_w * column + self.cell_w / 2), self.y + int(self.cell_h * row + self.cell_h / 2)]

    def left_edge(self, column, row=0):
        x, y = self.point(column, row)
        return [x - int(self.cell_w / 2) + 1, y]


def terminal_cells(run, cells, grid):
    """The selection cells of a terminal showing XTERM_LINE on its first row."""
    bravo = XTERM_LINE.index('bravo')
    # Blank cells of the terminal, left and right (the panel may cover one side).
    blank = [grid.point(36, 1), grid.point(1, 3), grid.point(38, 3)]
    # To past the line's end: a terminal selects to the end of the line's text.
    cells.captured('drag', 'bravo charlie',
                   lambda: drag_across(grid.left_edge(bravo), grid.point(len(XTERM_LINE) + 2)), blank)
    cells.captured('double click', 'bravo', lambda: press_held(grid.point(bravo + 2), clicks_before=1), blank)
    cells.captured('triple click', XTERM_LINE, lambda: triple_click(grid.point(bravo + 2)), blank)
    cells.by_shortcut('bravo', lambda: press_held(grid.point(bravo + 2), clicks_before=1), blank)
    if cells.wants('Ctrl+A'):
        skip(f'{cells.program}: Ctrl+A', 'a terminal hands Ctrl+A to its shell: nothing gets selected')
    # Not the line's last word: the terminal's block cursor stands right after it and reads as letters.
    cells.looked_up('bravo', grid.point(bravo + 1), blank)


def check_xterm(run):
    if have_tools('xterm'):
        skip('xterm', 'xterm is not installed')
        return
    title = f'velnor-matrix-xterm-{os.getpid()}'
    with Started(['xterm', '-title', title, '-geometry', '40x4+60+420', '-fa', 'DejaVu Sans Mono', '-fs', '14',
                  '-bg', 'white', '-fg', 'black', '-b', '2', '-e', '/bin/sh', '-c',
                  f'printf "{XTERM_LINE}"; exec sleep 600']):
        window = find_window(title)
        activate(window, 'xterm')
        grid = TerminalGrid.of_window(window, 40, 4, 2)
        wait_until('xterm showing its line',
                   lambda: dark_in(grid.x, grid.y, int(grid.cell_w * len(XTERM_LINE)), int(grid.cell_h)))
        terminal_cells(run, Cells(run, 'xterm'), grid)


def check_xfce4_terminal(run):
    if not run.chosen.any_of('xfce4-terminal'):
        return
    if have_tools('xfce4-terminal'):
        skip('xfce4-terminal', 'xfce4-terminal is not installed')
        return
    title = f'velnor-matrix-vte-{os.getpid()}'
    # The line, and two rows below it a bar of full blocks that shows where the cells are.
    bar_row, bar = 2, '\u2588' * 30
    with Started(['xfce4-terminal', '--disable-server', f'--title={title}', '--geometry=40x4+60+420',
                  '--font=DejaVu Sans Mono 14', '--hide-menubar', '--hide-toolbar', '--hide-scrollbar',
                  '-x', 'sh', '-c', f'printf "{XTERM_LINE}\\n\\n{bar}"; exec sleep 600']):
        window = find_window(title)
        activate(window, 'xfce4-terminal')
        grid = wait_until('xfce4-terminal showing its text', lambda: TerminalGrid.of_bar(window, len(bar), bar_row),
                          timeout=60, every=0.5)
        terminal_cells(run, Cells(run, 'xfce4-terminal'), grid)


class Screen:
    """The screen's pixels in a rectangle at one moment."""

    def __init__(self, x, y, width, height):
        self.x, self.y = x, y
        self.rows = screen_rows(x, y, width, height)

    def differs_in(self, rect):
        """How many pixels of `rect` (clipped to this shot) the screen shows differently now."""
        left, top = max(rect['x'], self.x), max(rect['y'], self.y)
        right = min(rect['x'] + rect['width'], self.x + len(self.rows[0]))
        bottom = min(rect['y'] + rect['height'], self.y + len(self.rows))
        if right <= left or bottom <= top:
            return 0
        now = screen_rows(left, top, right - left, bottom - top)
        return sum(p != self.rows[top - self.y + j][left - self.x + i]
                   for j, line in enumerate(now) for i, p in enumerate(line))


def card_closing(name, program, point, how, before, around):
    """Waits for the lookup's card to close by itself (no click), the pointer resting on the word
    or, with "through", first passed over the card; then for the program to show again there."""
    try:
        card = wait_until(f'{name}: the card standing still', program.steady_capsule(), timeout=30, every=0.1)
        if how == 'through':
            xdotool('mousemove', card['x'] + card['width'] // 2, card['y'] + card['height'] // 2)
            time.sleep(0.5)  # a hand reading the card
            xdotool('mousemove', *point)
        # Its time-outs are 10 s while the pointer stays away and 2 s once it left: well within a minute.
        wait_until(f'{name}: the card closing by itself', lambda: not program.windows()['capsule'], timeout=60, every=0.25)
        wait_until(f'{name}: the program shown where the card and the outline stood',
                   lambda: before.differs_in(card) == 0 and before.differs_in(around) == 0, timeout=15, every=0.25)
        return 'closed, the program shown again'
    except Failure as e:
        return f'{e} ({before.differs_in(card) if "card" in locals() else "?"} pixels differ)'


def check_xterm_lookup(run):
    """Cursor lookup on ten known words of a terminal full of text, in pairs: the first card is
    still on screen when the second word is looked up (beside it, or on the line below it); the
    second card closes by itself, alternately with the pointer resting on the word and after the
    pointer passed over the card."""
    cells = Cells(run, 'xterm lookup')
    if not cells.wants('cursor lookup'):
        return
    if have_tools('xterm'):
        skip('xterm lookup', 'xterm is not installed')
        return
    fixture = os.path.join(HERE, '..', 'fixtures', 'cursor_lookup')
    words = [line.split() for line in open(os.path.join(fixture, 'words.txt')) if line.split()[2] != '-']
    title = f'velnor-matrix-lookup-{os.getpid()}'
    with Started(['xterm', '-title', title, '-geometry', '80x10+0+0', '-e', 'sh', '-c',
                  f'cat {os.path.join(fixture, "text.txt")}; exec sleep 600']):
        window = find_window(title)
        activate(window, 'the lookup xterm')
        grid = TerminalGrid.of_window(window, 80, 10, 2)
        wait_until('xterm showing its text', lambda: dark_in(grid.x, grid.y, int(grid.cell_w * 40), int(grid.cell_h)))
        x, y, width, height = window_rect(window)
        # The terminal and what lies below it, where the cards go.
        before = Screen(0, 0, x + width + 160, y + height + 160)
        for i, (row, column, word) in enumerate(words):
            # The middle of the cell after the given one: a word's second letter.
            point = [grid.point(int(column) + 1, int(row))[0], grid.point(0, int(row))[1]]
            closes = None if i % 2 == 0 else ('still' if i % 4 == 1 else 'through')
            last = i == len(words) - 1
            # The word's cells and a margin, where its outline is drawn.
            around = {'x': int(grid.x + grid.cell_w * int(column)) - 6, 'y': int(grid.y + grid.cell_h * int(row)) - 6,
                      'width': int(grid.cell_w * len(word)) + 12, 'height': int(grid.cell_h) + 12}
            cells.looked_up(word, point, [grid.point(70, 8), grid.point(2, 8)] if last else None, closes, before, around)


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


def check_gtk(run):
    if not run.chosen.any_of('GTK text view'):
        return
    source = SourceWindow(GTK_TEXT, ['brave new', 'world'])
    try:
        cells = Cells(run, 'GTK text view')
        phrase = source.phrases['brave new']
        word = source.phrases['world']
        middle = [(word['start'][0] + word['end'][0]) // 2, word['start'][1]]
        # The text view's lower corners, below its text (the panel may cover one of them).
        x, y, width, height = window_rect(str(source.ready['xid']))
        aside = [[x + 12, y + height - 12], [x + width - 12, y + height - 12]]
        cells.captured('drag', 'brave new', lambda: drag_across(phrase['start'], phrase['end']), aside)
        cells.captured('double click', 'world', lambda: press_held(middle, clicks_before=1), aside)
        cells.captured('triple click', GTK_TEXT, lambda: triple_click(middle), aside)
        cells.captured('Ctrl+A', GTK_TEXT, lambda: ctrl_a(phrase['start']), aside)
        cells.by_shortcut('brave new', lambda: drag_across(phrase['start'], phrase['end']), aside)
        cells.looked_up('world', middle, aside)
    finally:
        source.close()


def check_gtk_entry(run):
    if not run.chosen.any_of('GTK entry'):
        return
    source = SourceWindow(GTK_TEXT, ['brave new', 'world'], entry=True)
    try:
        cells = Cells(run, 'GTK entry')
        phrase = source.phrases['brave new']
        word = source.phrases['world']
        middle = [(word['start'][0] + word['end'][0]) // 2, word['start'][1]]
        # The entry fills its window: a click at either end of its text area clears the
        # selection (a click on its frame does nothing).
        ax, _, aw, _ = source.ready['allocation']
        row = middle[1]
        aside = [[ax + aw - 10, row], [source.ready['entry'][0] + 1, row]]
        cells.captured('drag', 'brave new', lambda: drag_across(phrase['start'], phrase['end']), aside)
        cells.captured('double click', 'world', lambda: press_held(middle, clicks_before=1), aside)
        cells.captured('triple click', GTK_TEXT, lambda: triple_click(middle), aside)
        cells.captured('Ctrl+A', GTK_TEXT, lambda: ctrl_a(middle), aside)
        cells.by_shortcut('brave new', lambda: drag_across(phrase['start'], phrase['end']), aside)
    finally:
        source.close()


def check_gtk_password(run):
    if not run.chosen.any_of('GTK password entry'):
        return
    source = SourceWindow(PASSWORD, [], password=True)
    try:
        x, y, width, height = source.ready['entry']
        row = y + height // 2
        inside = [x + width // 2, row]
        # The entry fills its window: a click at either end clears the selection.
        ax, _, aw, _ = source.ready['allocation']
        aside = [[ax + aw - 10, row], [ax + 4, row]]
        password_cells(Cells(run, 'GTK password entry'), [x + 1, row], [x + width + 8, row], inside, aside)
    finally:
        source.close()


def password_cells(cells, start, end, inside, aside):
    """Drag, triple click, Ctrl+A + the selection shortcut and cursor lookup in a password field."""
    shortcuts = cells.run.program.shortcuts

    def select_all_and_translate():
        ctrl_a(inside)
        xdotool('key', '--clearmodifiers', shortcuts['selectionShortcut'])

    def look_up():
        xdotool('mousemove', *inside)
        xdotool('key', '--clearmodifiers', shortcuts['cursorLookupShortcut'])
    cells.nothing_offered('drag', lambda: drag_across(start, end), aside)
    cells.nothing_offered('triple click', lambda: triple_click(inside), aside)
    cells.nothing_offered('Ctrl+A', lambda: ctrl_a(inside), aside)
    cells.nothing_offered('Ctrl+A + selection shortcut', select_all_and_translate, aside)
    cells.nothing_offered('cursor lookup', look_up, aside)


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


def check_browser(run, name, command, wm_class=None):
    """The browser's cells; with `wm_class`, its window is the one of its own process with that class."""
    if not run.chosen.any_of(name):
        return
    page = os.path.join(run.workdir, 'page.html')
    with open(page, 'w') as f:
        f.write(PAGE)
    with Started(command + [f'file://{page}'], log=os.path.join(run.workdir, f'{name}.log')) as browser:
        window = browser.window(wm_class, timeout=300) if wm_class else find_window('Velnor matrix page', timeout=180)
        activate(window, name)
        rect = window_rect(window)
        corner = wait_until(f'{name} showing the page', lambda: page_corner(*rect), timeout=120, every=0.5)
        advance = FONT_PX * 0.602  # DejaVu Sans Mono's advance

        def char(i):
            return [corner[0] + TEXT_LEFT + int(advance * i + advance / 2), corner[1] + LINE_TOP + 15]
        quick, over = PROSE.index('quick'), PROSE.index('over')
        # Blank spots of the page, right and left (the panel may cover one side).
        blank = [[corner[0] + 600, corner[1] + 300], [corner[0] + 20, corner[1] + 300], [corner[0] + 20, corner[1] + 500]]
        cells = Cells(run, name)
        start, end = char(quick), char(over + 3)
        start[0] -= int(advance / 2) - 1
        end[0] += int(advance / 2) - 1
        brown = char(PROSE.index('brown') + 2)
        cells.captured('drag', PROSE[quick:over + 4], lambda: drag_across(start, end), blank)
        cells.captured('double click', 'brown', lambda: press_held(brown, clicks_before=1), blank)
        cells.captured('triple click', PROSE, lambda: triple_click(brown), blank)
        # The whole page as the browser selects it: its text without the input field.
        cells.captured('Ctrl+A', PROSE, lambda: ctrl_a(blank[0]), blank)
        cells.by_shortcut('brown', lambda: press_held(brown, clicks_before=1), blank)
        cells.looked_up('brown', brown, blank)
        pw = [corner[0] + TEXT_LEFT + 150, corner[1] + PASSWORD_TOP + 16]
        password_cells(cells, [pw[0] - 140, pw[1]], [pw[0] + 140, pw[1]], pw, blank)


def check_firefox(run):
    if not run.chosen.any_of('Firefox ESR'):
        return
    if have_tools('firefox-esr'):
        skip('Firefox ESR', 'firefox-esr is not installed')
        return
    profile = os.path.join(run.workdir, 'firefox')
    os.makedirs(profile)
    with open(os.path.join(profile, 'user.js'), 'w') as f:
        f.write(FIREFOX_PREFS)
    check_browser(run, 'Firefox ESR',
                  ['firefox-esr', '--no-remote', '--new-instance', '--profile', profile, '-width', '900', '-height', '600'])


def check_chromium(run):
    if not run.chosen.any_of('Chromium'):
        return
    if have_tools('chromium'):
        skip('Chromium', 'chromium is not installed')
        return
    # Chromium refuses to run as root inside its sandbox (test containers run as root).
    sandbox = ['--no-sandbox'] if os.geteuid() == 0 else []
    # A fresh profile that asks nothing and fetches nothing at its start: no
    # first-run pages, no sync, extensions, component or crash-restore bars.
    check_browser(run, 'Chromium',
                  ['chromium', *sandbox, '--no-first-run', '--no-default-browser-check', '--disable-gpu',
                   '--password-store=basic', f'--user-data-dir={os.path.join(run.workdir, "chromium")}',
                   '--disable-background-networking', '--disable-component-update', '--disable-sync',
                   '--disable-extensions', '--disable-default-apps', '--no-pings', '--noerrdialogs',
                   '--disable-session-crashed-bubble', '--disable-features=Translate,MediaRouter',
                   '--window-size=900,600', '--window-position=40,40'], wm_class='chromium')


def check_document(run, name, command, title, start_left_of_text):
    """A drag across the document's red sentence captures the whole sentence."""
    if not run.chosen.any_of(name):
        return
    def window_now():
        try:  # a search ends early when a window it meets vanishes (the office suite restarts after its first start)
            return find_window(title, timeout=10)
        except Failure:
            return None
    with Started(command):
        window = wait_until(f'the window {title!r}', window_now, timeout=180, every=0.5)
        box = wait_until(f'{name} showing the document',
                         lambda: selection_documents.red_line(screen_rows(*window_rect(window)), *window_rect(window)[:2]),
                         timeout=120, every=0.5)
        time.sleep(2)  # first-start dialogs and bars settle
        xdotool('key', 'Escape')  # a first start's tip dialog
        rect = window_rect(window)
        box = wait_until(f'{name} showing the document',
                         lambda: selection_documents.red_line(screen_rows(*rect), *rect[:2]), timeout=60, every=0.5)
        row = (box[1] + box[3]) // 2
        start = [box[0] - 4 if start_left_of_text else box[0] + 1, row]
        aside = [[box[0] + 40, box[3] + 200], [box[0] + 40, box[3] + 260]]
        method = 'drag from just left of the first letter' if start_left_of_text else 'drag'
        Cells(run, name).captured(method, SENTENCE, lambda: drag_across(start, [box[2] + 2, row]), aside)


def check_featherpad(run):
    """A Qt 5 editor: it publishes PRIMARY only when the button is up, and not at all for Ctrl+A."""
    if not run.chosen.any_of('FeatherPad'):
        return
    if have_tools('featherpad'):
        skip('FeatherPad', 'featherpad is not installed')
        return
    # The prose, and on the line below it a bar of full blocks that shows where the characters are.
    bar = '\u2588' * 30
    text = f'{PROSE}\n{bar}'
    document = os.path.join(run.workdir, f'velnor-matrix-{os.getpid()}.txt')
    with open(document, 'w', encoding='utf-8') as f:
        f.write(text)
    with Started(['featherpad', '--standalone', document]):
        window = find_window(os.path.basename(document))
        activate(window, 'FeatherPad')
        # Its theme: black text on white.
        grid = wait_until('FeatherPad showing its text',
                          lambda: TerminalGrid.of_bar(window, len(bar), 1, ink=lambda p: max(p) < 0x50),
                          timeout=60, every=0.5)
        cells = Cells(run, 'FeatherPad')
        quick, over, brown = PROSE.index('quick'), PROSE.index('over'), PROSE.index('brown')
        # Blank lines of the editor below the text, right and left (the panel may cover one side).
        blank = [grid.point(36, 6), grid.point(2, 6), grid.point(36, 9)]
        end = grid.left_edge(over + 4)
        end[0] -= 2
        cells.captured('drag', PROSE[quick:over + 4], lambda: drag_across(grid.left_edge(quick), end), blank)
        cells.captured('double click', 'brown', lambda: press_held(grid.point(brown + 2), clicks_before=1), blank)
        cells.captured('triple click', PROSE, lambda: triple_click(grid.point(brown + 2)), blank)
        cells.captured('Ctrl+A', text, lambda: ctrl_a(grid.point(brown + 2)), blank)
        cells.by_shortcut('brown', lambda: press_held(grid.point(brown + 2), clicks_before=1), blank)


def check_writer(run):
    if have_tools('soffice'):
        skip('LibreOffice Writer', 'libreoffice-writer is not installed')
        return
    document = os.path.join(run.workdir, 'matrix.fodt')
    with open(document, 'w') as f:
        f.write(WRITER_DOCUMENT)
    profile = 'file://' + os.path.join(run.workdir, 'libreoffice')
    check_document(run, 'LibreOffice Writer',
                   ['soffice', '--writer', '--norestore', f'-env:UserInstallation={profile}', document],
                   'matrix.fodt', start_left_of_text=False)


def check_evince(run):
    if have_tools('evince'):
        skip('Evince', 'evince is not installed')
        return
    document = os.path.join(run.workdir, 'matrix.pdf')
    with open(document, 'wb') as f:
        f.write(pdf_document())
    check_document(run, 'Evince', ['evince', document], 'matrix.pdf', start_left_of_text=True)


PROGRAMS = [check_gtk, check_gtk_entry, check_gtk_password, check_xterm, check_xfce4_terminal, check_xterm_lookup,
            check_firefox, check_chromium, check_featherpad, check_writer, check_evince]


def main():
    missing = have_tools('xdotool', 'xwininfo', 'node')
    if missing:
        print(f'SKIP: needs {" ".join(missing)} (packages xdotool, x11-utils, nodejs)')
        return 77
    chosen = Chosen(sys.argv[1:])
    if not chosen.names and not chosen.all:
        print('SKIP: no cell of the matrix is listed as steady')
        return 77
    workdir = tempfile.mkdtemp(prefix='velnor-matrix-')
    apy = RecordingApy()
    program = None
    try:
        program = Program(apy.url)
        run = Run(chosen, program, apy, workdir)
        for check in PROGRAMS:
            try:
                check(run)
            except Failure as e:
                print(f'FAIL {e}')
                results['failed'] += 1
    except Failure as e:
        print(f'FAIL {e}')
        results['failed'] += 1
    finally:
        if program:
            program.close()
        apy.close()
        shutil.rmtree(workdir, ignore_errors=True)
    print(json.dumps(results))
    return 1 if results['failed'] else 0


if __name__ == '__main__':
    sys.exit(main())
