"""Shared pieces of the selection tests and benchmark under a real X server:
velnor-invoke with the X11 platform, the GTK source window and xterm, and
XTest gestures through xdotool.

Programs run with a private profile: `Profile(root)` prepares
$root/Velnor/config (settings.json, local.json).
"""
import json
import os
import queue
import shutil
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = '/usr/bin/python3'

# The capsule configuration the tests start the hooks with: the selection
# gestures on, no trigger keys, no process lists. Long press is off: a drag
# here waits for the hook to see its press before it moves, and a press held
# still for 500 ms would become a long press.
TEST_GESTURES = {
    'enabled': True,
    'trigger_keys': [],
    'mouse_double_click_enabled': True,
    'drag_select_enabled': True,
    'triple_click_enabled': True,
    'shift_click_select_enabled': True,
    'long_press_enabled': False,
    'text_selection_enabled': False,
    'blacklist': [],
    'whitelist': [],
}


class Failure(Exception):
    pass


def wait_until(what, probe, timeout=30.0, every=0.02):
    """Polls `probe` until it answers a truthy value; Failure after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f'timed out waiting for {what}')
        time.sleep(every)


class Lines:
    """Reads a child's output lines on a thread; `take` waits for one that matches."""

    def __init__(self, stream, keep=None):
        self.items = queue.Queue()
        self.keep = keep
        self.thread = threading.Thread(target=self._pump, args=(stream,), daemon=True)
        self.thread.start()

    def _pump(self, stream):
        for raw in stream:
            line = raw.decode('utf-8', 'replace').rstrip('\n')
            if self.keep is not None:
                self.keep.append(line)
            self.items.put(line)
        self.items.put(None)

    def take(self, timeout):
        try:
            return self.items.get(timeout=timeout)
        except queue.Empty:
            return ''


STORE_GENERATION = '2026-07-05-prelaunch-desktop-storage-baseline-1'


def write_profile(root, settings=None, log_level='debug'):
    config = os.path.join(root, 'Velnor', 'config')
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, 'local.json'), 'w') as f:
        json.dump({'local.app.logLevel': log_level}, f)
    if settings is not None:
        # The loopback command server stays off: e2e programs run side by side.
        if os.environ.get('VELNOR_E2E_COMMAND_SERVER') != '1':
            settings = {'localCommand.server': {'enabled': False}, **settings}
        # Without the storage generation the page's first start takes the file
        # for one an older version wrote and sets every setting back to its default.
        settings = {'__schemaGeneration': STORE_GENERATION, '__version': 1, **settings}
        with open(os.path.join(config, 'settings.json'), 'w') as f:
            json.dump(settings, f)


class Invoke:
    """velnor-invoke --platform x11 --stdin --events --log: calls in, answers and events out."""

    def __init__(self, binary, profile):
        env = dict(os.environ, LOCALAPPDATA=profile)
        self.log = []
        self.proc = subprocess.Popen([binary, '--platform', 'x11', '--stdin', '--events', '--log'],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.out = Lines(self.proc.stdout)
        self.err = Lines(self.proc.stderr, keep=self.log)
        self.events = []
        self.lock = threading.Lock()
        self.answers = queue.Queue()
        threading.Thread(target=self._sort, daemon=True).start()

    def _sort(self):
        while True:
            line = self.out.items.get()
            if line is None:
                self.answers.put(None)
                return
            if not line.startswith('{'):
                continue
            message = json.loads(line)
            if 'event' in message:
                with self.lock:
                    self.events.append(message)
            else:
                self.answers.put(message)

    def call(self, command, args=None, timeout=60.0):
        line = json.dumps({'cmd': command, 'args': args or {}})
        self.proc.stdin.write((line + '\n').encode())
        self.proc.stdin.flush()
        try:
            answer = self.answers.get(timeout=timeout)
        except queue.Empty:
            raise Failure(f'{command}: no answer in {timeout} s')
        if answer is None:
            raise Failure(f'{command}: velnor-invoke ended\n' + '\n'.join(self.log[-30:]))
        return answer

    def ok(self, command, args=None):
        answer = self.call(command, args)
        if 'ok' not in answer:
            raise Failure(f'{command} failed: {answer}')
        return answer['ok']

    def named(self, event):
        with self.lock:
            return [e['payload'] for e in self.events if e['event'] == event]

    def logged(self, part):
        return any(part in line for line in list(self.log))

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=30)
        except (subprocess.TimeoutExpired, BrokenPipeError):
            self.proc.kill()
            self.proc.wait()


class SourceWindow:
    """The GTK text view of source_app.py with known text (a one-line entry
    with `entry`, a password entry with `password`); with `accessible` it
    shows itself on the accessibility bus."""

    def __init__(self, text, phrases, accessible=False, password=False, entry=False):
        env = dict(os.environ)
        if accessible:
            env.pop('NO_AT_BRIDGE', None)
        if password:
            args = ['--password', text]
        else:
            args = ['--entry', text, *phrases] if entry else [text, *phrases]
        self.proc = subprocess.Popen([SYSTEM_PYTHON, os.path.join(HERE, 'source_app.py'), *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.lines = Lines(self.proc.stdout)
        self.ready = self._wait_ready()
        self.phrases = {p['text']: p for p in self.ready['phrases']}

    def _wait_ready(self):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            line = self.lines.take(1.0)
            if line is None:
                raise Failure('the source window ended before it was ready')
            if line.startswith('{') and json.loads(line).get('event') == 'ready':
                return json.loads(line)
        raise Failure('the source window did not get ready')

    @property
    def pid(self):
        return self.proc.pid

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def executable_name(pid):
    return os.path.basename(os.path.realpath(f'/proc/{pid}/exe')).lower()


def xdotool(*args):
    subprocess.run(['xdotool', *map(str, args)], check=True)


def session_status(invoke):
    return invoke.ok('debug_selection_session_status') or {}


def press_seen(invoke, after_id, kind):
    """Waits until the hook opened a session of `kind` newer than `after_id`."""
    def seen():
        status = session_status(invoke)
        return status if status.get('session_id', 0) > after_id and status.get('trigger') == kind else None
    return wait_until(f'the hook seeing the {kind} press', seen, timeout=30, every=0.01)


def evidence_seen(invoke, session_id, chars):
    """Waits until the selection of `chars` characters reached the open session."""
    def seen():
        status = session_status(invoke)
        return (status.get('session_id') == session_id and status.get('status') == 'tracking' and
                status.get('text_len') == chars)
    wait_until(f'{chars} selected characters reaching session {session_id}', seen, timeout=30, every=0.01)


def drag(invoke, start, end, steps=4):
    """An XTest drag from start to end as a hand makes it: the press, the
    moves once the hook saw the press, a short rest with the button held, the
    release. (A drag's selection is read once the button is up: some programs
    keep serving the text they were first asked for while the button is held.)
    Answers the session id."""
    before = session_status(invoke).get('session_id', 0)
    xdotool('mousemove', *start, 'mousedown', 1)
    try:
        session = press_seen(invoke, before, 'drag-select')['session_id']
        moves = []
        for i in range(1, steps + 1):
            moves += ['mousemove', start[0] + (end[0] - start[0]) * i // steps,
                      start[1] + (end[1] - start[1]) * i // steps]
        xdotool(*moves, 'sleep', 0.2)
    finally:
        xdotool('mouseup', 1)
    return session


def double_click(invoke, point, chars=None):
    """Two clicks, the button held still at least 100 ms before the last
    release, as users do (and, with `chars`, until the program's selection of
    that many characters reached the session). Answers the session id."""
    before = session_status(invoke).get('session_id', 0)
    xdotool('mousemove', *point, 'click', 1, 'mousedown', 1)
    try:
        held = time.monotonic()
        session = press_seen(invoke, before, 'double-click')['session_id']
        if chars is not None:
            evidence_seen(invoke, session, chars)
        time.sleep(max(0.0, 0.1 - (time.monotonic() - held)))
    finally:
        xdotool('mouseup', 1)
    return session


def middle(phrase):
    return [(phrase['start'][0] + phrase['end'][0]) // 2, phrase['start'][1]]


def have_tools(*tools):
    return [t for t in tools if shutil.which(t) is None]
