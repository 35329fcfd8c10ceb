#!/usr/bin/python3
"""Finds controls on screen through the accessibility bus (AT-SPI), the way a
screen reader sees them, so an end-to-end test can click them with XTest.

  a11y_find.py APP_NAME_REGEX NAME_REGEX [ROLE]

Prints one JSON array: every showing object of the matching application whose
accessible name (or, failing that, its text) matches NAME_REGEX and whose role
name is ROLE (e.g. "push button"; any role when left out), each as
{"name", "role", "x", "y", "width", "height"} in screen coordinates.
"""
import json
import re
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

MAX_NODES = 20000


def text_of(node):
    try:
        text = node.get_text_iface()
        if text is not None:
            return Atspi.Text.get_text(text, 0, min(Atspi.Text.get_character_count(text), 400))
    except Exception:  # a node may vanish while it is read
        pass
    return ''


def walk(node, visit, budget):
    stack = [node]
    while stack and budget[0] > 0:
        current = stack.pop()
        budget[0] -= 1
        try:
            # Wrappers between a window and its page report no SHOWING state
            # of their own, so the walk goes through them and only matches are filtered.
            if current.get_state_set().contains(Atspi.StateType.SHOWING):
                visit(current)
            count = current.get_child_count()
        except Exception:
            continue
        for i in range(count - 1, -1, -1):
            try:
                child = current.get_child_at_index(i)
            except Exception:
                child = None
            if child is not None:
                stack.append(child)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    app_pattern, name_pattern = re.compile(sys.argv[1]), re.compile(sys.argv[2])
    role = sys.argv[3] if len(sys.argv) == 4 else None
    found = []

    def visit(node):
        if role and node.get_role_name() != role:
            return
        name = node.get_name() or text_of(node)
        if not name or not name_pattern.search(name):
            return
        rect = node.get_extents(Atspi.CoordType.SCREEN)
        if rect.width <= 0 or rect.height <= 0:
            return
        found.append({'name': name, 'role': node.get_role_name(), 'x': rect.x, 'y': rect.y,
                      'width': rect.width, 'height': rect.height})

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app_pattern.search(app.get_name() or ''):
            walk(app, visit, [MAX_NODES])
    print(json.dumps(found))


if __name__ == '__main__':
    main()
