"""The text under the pointer and password fields, on a real X server with
openbox and the accessibility bus: a GTK text view and a GTK password entry
that expose themselves to assistive technologies, velnor-invoke with the X11
platform (the hooks and the pipeline for the capsule, --text-at-point for the
point probe), XTest gestures through xdotool.

  accessibility_e2e.py      (env: VELNOR_INVOKE; run under run_with_wm.sh)
Exit 77 when a tool it needs is missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from selection_driver import (TEST_GESTURES, Failure, Invoke, SourceWindow, drag, have_tools, middle, press_seen,
                              session_status, wait_until, write_profile, xdotool)

TEXT = 'A brave new world of words'
SECRET = 'hunter2 secret'

checks = {'failed': 0}


def expect(name, expected, actual):
    if expected == actual:
        print(f'ok   {name}')
    else:
        print(f'FAIL {name}: expected {expected!r} got {actual!r}')
        checks['failed'] += 1


def text_at(profile, point):
    """The point probe of velnor-invoke (X11 platform) at a screen point."""
    out = subprocess.run([os.environ['VELNOR_INVOKE'], '--platform', 'x11', '--text-at-point', f'{point[0]},{point[1]}'],
                         capture_output=True, text=True, timeout=60, env=dict(os.environ, LOCALAPPDATA=profile))
    if out.returncode != 0:
        raise Failure(f'--text-at-point failed: {out.stderr}')
    return json.loads(out.stdout.strip().splitlines()[-1])


def text_at_when(profile, point, what, ready):
    """Probes until `ready(answer)`: the program registers on the bus a moment after it shows."""
    answers = []

    def probe():
        answers.append(text_at(profile, point))
        return ready(answers[-1])
    try:
        wait_until(what, probe, timeout=60, every=0.2)
    except Failure:
        print(f'last answer: {answers[-1] if answers else None}')
        raise
    return answers[-1]


def check_text_view(invoke, profile):
    source = SourceWindow(TEXT, ['world', 'brave new'], accessible=True)
    try:
        point = middle(source.phrases['world'])
        xdotool('mousemove', *point)
        at = text_at_when(profile, point, 'the word under the pointer', lambda a: a['word'] is not None)
        expect('pointer over a word: the word', 'world', at['word'])
        expect('pointer over a word: the answer (no selection)', 'world', at['text'])
        expect('pointer over a word: its line', TEXT, at['line'])
        expect('pointer over a word: a text role', 'text', at['roles'][0] if at['roles'] else None)
        expect('pointer over a word: the program', source.pid, at['pid'])

        brave = middle(source.phrases['brave new'])
        expect('another word', 'brave', text_at(profile, [brave[0] - 20, brave[1]])['word'])

        # Blank space below the text: a text surface, but no word.
        blank = text_at(profile, [point[0], point[1] + 120])
        expect('blank space: no text', [None, None, True], [blank['text'], blank['word'], blank['textSurface']])

        # With a selection the selection is the answer.
        phrase = source.phrases['brave new']
        drag(invoke, phrase['start'], phrase['end'])
        selected = text_at_when(profile, point, 'the selection', lambda a: a['text'] == 'brave new')
        expect('with a selection: the selection, the word still there', ['brave new', 'world'],
               [selected['text'], selected['word']])
    finally:
        source.close()
    # Nothing accessible where the window was.
    gone = text_at(profile, point)
    expect('no window: nothing', [None, False], [gone['text'], gone['textSurface']])


def selection_seen(source, length):
    """Waits for the entry to report a selection of `length` characters."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        line = source.lines.take(1.0)
        if line and line.startswith('{'):
            event = json.loads(line)
            if event.get('event') == 'selection' and event['end'] - event['start'] == length:
                return
    raise Failure(f'the entry never reported a selection of {length} characters')


def check_password_entry(invoke, profile):
    source = SourceWindow(SECRET, [], accessible=True, password=True)
    try:
        x, y, width, height = source.ready['entry']
        row = y + height // 2
        at = text_at_when(profile, [x + width // 2, row], 'the entry on the bus', lambda a: a['roles'])
        expect('password entry: its role', 'password text', at['roles'][0])
        expect('password entry: nothing read', [True, None, None, None],
               [at['password'], at['text'], at['word'], at['line']])

        before_triggers = len(invoke.named('capsule-trigger'))
        before = session_status(invoke).get('session_id', 0)
        # A drag across the whole text, the button held until the entry selected it all.
        xdotool('mousemove', x + 1, row, 'mousedown', 1)
        try:
            session = press_seen(invoke, before, 'drag-select')['session_id']
            xdotool('mousemove', x + width // 2, row, 'mousemove', x + width + 8, row)
            selection_seen(source, len(SECRET))
        finally:
            xdotool('mouseup', 1)
        wait_until('the pipeline dropping the selection',
                   lambda: invoke.logged('selection in a password field, dropping trigger'), timeout=30)
        status = session_status(invoke)
        expect('password entry: the session was submitted', [session, 'triggered'],
               [status.get('session_id'), status.get('status')])
        time.sleep(1.0)  # room for a wrong capsule-trigger to show up
        expect('password entry: no capsule', before_triggers, len(invoke.named('capsule-trigger')))
        # Nothing of the entry reaches a consumer that asks for the selection.
        resolved = invoke.ok('resolve_selection_capture', {'request': {'consumer': 'capsule'}})
        expect('password entry: no text resolved', None, resolved.get('text'))
    finally:
        source.close()


def main():
    missing = have_tools('xdotool')
    if missing:
        print(f'SKIP: needs {" ".join(missing)} (package xdotool)')
        return 77
    profile = tempfile.mkdtemp(prefix='velnor-accessibility-')
    write_profile(profile)
    invoke = Invoke(os.environ['VELNOR_INVOKE'], profile)
    try:
        invoke.ok('set_capsule_hooks_config', {'config': TEST_GESTURES})
        invoke.ok('start_capsule_hooks')
        wait_until('the hooks', lambda: invoke.ok('debug_hooks_status')['mouse_hook'] and
                   invoke.logged('UIA: TextSelectionChanged handler registered'))
        for phase in (check_text_view, check_password_entry):
            try:
                phase(invoke, profile)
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
    if checks['failed']:
        print(f'{checks["failed"]} check(s) failed')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
