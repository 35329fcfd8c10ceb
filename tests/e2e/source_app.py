#!/usr/bin/python3
"""The other program of the end-to-end tests: a GTK window with an editable
text that the user selects text in.

  source_app.py TEXT PHRASE...   shows TEXT in a text view and keeps the focus
  source_app.py screenshot FILE.png   saves the whole screen as PNG
  source_app.py --password TEXT      shows TEXT in a password entry (shown masked) and keeps the focus
  source_app.py --entry TEXT PHRASE...   shows TEXT in a plain one-line entry and keeps the focus

The window reports on standard output, one JSON object a line:
  {"event": "ready", "xid": ..., "phrases": [{"text", "first", "last", "start": [x, y], "end": [x, y]}],
   "title_bar": [x, y]}
      once mapped and focused; start/end are screen points just before the
      first and just past the last character of each PHRASE, for a mouse
      drag across it, title_bar a point on the window manager's title bar
      ({"do": "text", "text", "phrases"} on stdin replaces the
      text and reports "ready" again);
  {"event": "selection", "start": N, "end": N}   when the selection changes;
  {"event": "focus", "in": true|false}            when the focus changes;
  {"event": "state", "text": ..., "start": N, "end": N, "active": bool}   for {"do": "state"} on stdin.
An entry reports "ready" with "entry": [x, y, width, height] (its text
area on the screen) and the phrases of a plain entry, and its selection
changes as above.
"""
import json
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
gi.require_version('Pango', '1.0')
from gi.repository import Gdk, GLib, Gtk, Pango  # noqa: E402


def say(**fields):
    print(json.dumps(fields), flush=True)


def screenshot(path):
    root = Gdk.get_default_root_window()
    width, height = root.get_width(), root.get_height()
    pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, width, height)
    if pixbuf is None:
        sys.exit('cannot read the screen')
    pixbuf.savev(path, 'png', [], [])


class SourceWindow(Gtk.Window):
    def __init__(self, text, phrases):
        super().__init__(title='Velnor e2e source')
        self.phrases = phrases
        self.set_default_size(640, 240)
        self.move(40, 40)
        self.view = Gtk.TextView(editable=True, wrap_mode=Gtk.WrapMode.WORD)
        style = Gtk.CssProvider()
        style.load_from_data(b'textview { font: 16px "DejaVu Sans"; }')
        self.view.get_style_context().add_provider(style, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
        self.view.set_left_margin(12)
        self.view.set_top_margin(12)
        self.buffer = self.view.get_buffer()
        self.buffer.set_text(text)
        self.buffer.place_cursor(self.buffer.get_start_iter())
        self.add(self.view)
        self.buffer.connect('mark-set', self.on_mark_set)
        self.connect('focus-in-event', lambda *_: say(event='focus', **{'in': True}))
        self.connect('focus-out-event', lambda *_: say(event='focus', **{'in': False}))
        self.connect('destroy', Gtk.main_quit)
        self.last_selection = None
        self.reported_ready = False
        self.connect('map-event', lambda *_: GLib.timeout_add(50, self.report_ready))
        GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, self.on_stdin)

    def selection(self):
        bounds = self.buffer.get_selection_bounds()
        if not bounds:
            offset = self.buffer.get_iter_at_mark(self.buffer.get_insert()).get_offset()
            return offset, offset
        return bounds[0].get_offset(), bounds[1].get_offset()

    def on_mark_set(self, _buffer, _iter, mark):
        if mark.get_name() not in ('insert', 'selection_bound'):
            return
        current = self.selection()
        if current != self.last_selection:
            self.last_selection = current
            say(event='selection', start=current[0], end=current[1])

    def char_centre(self, offset):
        """The screen point in the middle of the character at `offset`."""
        rect = self.view.get_iter_location(self.buffer.get_iter_at_offset(offset))
        wx, wy = self.view.buffer_to_window_coords(Gtk.TextWindowType.TEXT, rect.x, rect.y)
        ox, oy = self.view.get_window(Gtk.TextWindowType.TEXT).get_origin()[1:]
        return [ox + wx + max(rect.width, 2) // 2, oy + wy + rect.height // 2]

    def report_ready(self):
        # Ready once the window has the focus, so the drag goes to it.
        if self.reported_ready:
            return False
        if not self.is_active():
            self.present()
            return True
        self.reported_ready = True
        say(event='ready', xid=self.get_window().get_xid(), phrases=[self.locate(p) for p in self.phrases],
            title_bar=self.title_bar_point())
        return False

    def title_bar_point(self):
        """A screen point on the window manager's title bar, between the frame's top and the window's."""
        frame = self.get_window().get_frame_extents()
        top = self.get_window().get_origin()[2]
        return [frame.x + min(120, frame.width // 2), (frame.y + top) // 2]

    def locate(self, phrase):
        text = self.buffer.get_text(self.buffer.get_start_iter(), self.buffer.get_end_iter(), True)
        first = text.find(phrase)
        if first < 0:
            sys.exit(f'"{phrase}" is not in the text')
        last = first + len(phrase) - 1
        # The drag runs from just before the first character to just past the last.
        start, end = self.char_centre(first), self.char_centre(last)
        start[0] -= self.view.get_iter_location(self.buffer.get_iter_at_offset(first)).width // 2
        end[0] += self.view.get_iter_location(self.buffer.get_iter_at_offset(last)).width // 2 + 1
        return {'text': phrase, 'first': first, 'last': last, 'start': start, 'end': end}

    def on_stdin(self, source, condition):
        line = source.readline()
        if not line:
            Gtk.main_quit()
            return False
        request = json.loads(line) if line.startswith('{') else {'do': line.strip()}
        if request['do'] == 'text':
            self.buffer.set_text(request['text'])
            self.buffer.place_cursor(self.buffer.get_start_iter())
            self.phrases = request['phrases']
            self.reported_ready = False
            # Reported once the new text is laid out.
            GLib.idle_add(self.report_ready, priority=GLib.PRIORITY_LOW)
        elif request['do'] == 'state':
            text = self.buffer.get_text(self.buffer.get_start_iter(), self.buffer.get_end_iter(), True)
            start, end = self.selection()
            say(event='state', text=text, start=start, end=end, active=self.is_active())
        return True


class EntryWindow(Gtk.Window):
    """A one-line entry: plain, or a password entry that shows its text masked."""

    def __init__(self, text, phrases, password):
        super().__init__(title='Velnor e2e password' if password else 'Velnor e2e entry')
        self.text, self.phrases = text, phrases
        self.set_default_size(480, 80)
        self.move(40, 40)
        self.entry = Gtk.Entry(visibility=not password, text=text)
        style = Gtk.CssProvider()
        style.load_from_data(b'entry { font: 16px "DejaVu Sans"; }')
        self.entry.get_style_context().add_provider(style, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
        self.add(self.entry)
        self.last_selection = None
        self.reported_ready = False
        self.entry.connect('notify::selection-bound', self.on_selection)
        self.entry.connect('notify::cursor-position', self.on_selection)
        self.connect('destroy', Gtk.main_quit)
        self.connect('map-event', lambda *_: GLib.timeout_add(50, self.report_ready))

    def on_selection(self, *_):
        bounds = self.entry.get_selection_bounds() or (self.entry.get_position(),) * 2
        if tuple(bounds) != self.last_selection:
            self.last_selection = tuple(bounds)
            say(event='selection', start=bounds[0], end=bounds[1])

    def layout_origin(self):
        ox, oy = self.entry.get_window().get_origin()[1:]
        layout_x, layout_y = self.entry.get_layout_offsets()
        return ox + layout_x, oy + layout_y

    def char_edge(self, offset):
        """The screen x of the left edge of the character at `offset` (the text's end past the last)."""
        index = len(self.entry.get_layout().get_text()[:offset].encode())
        return self.layout_origin()[0] + self.entry.get_layout().index_to_pos(index).x // Pango.SCALE

    def locate(self, phrase, row):
        first = self.text.find(phrase)
        if first < 0:
            sys.exit(f'"{phrase}" is not in the text')
        last = first + len(phrase) - 1
        return {'text': phrase, 'first': first, 'last': last,
                'start': [self.char_edge(first), row], 'end': [self.char_edge(last + 1) + 1, row]}

    def report_ready(self):
        if self.reported_ready:
            return False
        if not self.is_active():
            self.present()
            return True
        self.reported_ready = True
        # GTK selects an entry's text as it takes the focus: start with none,
        # so that a drag makes a new selection instead of dragging this one.
        self.entry.select_region(0, 0)
        x, y = self.layout_origin()
        ox, oy = self.entry.get_window().get_origin()[1:]
        allocation = self.entry.get_allocation()
        _, logical = self.entry.get_layout().get_pixel_extents()
        row = y + logical.height // 2
        say(event='ready', xid=self.get_window().get_xid(), phrases=[self.locate(p, row) for p in self.phrases],
            entry=[x, y, logical.width, logical.height],
            allocation=[ox + allocation.x, oy + allocation.y, allocation.width, allocation.height])
        return False


def main():
    if len(sys.argv) == 3 and sys.argv[1] == 'screenshot':
        screenshot(sys.argv[2])
        return
    if len(sys.argv) >= 3 and sys.argv[1] in ('--password', '--entry'):
        window = EntryWindow(sys.argv[2], sys.argv[3:], password=sys.argv[1] == '--password')
        window.show_all()
        window.present()
        Gtk.main()
        return
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    window = SourceWindow(sys.argv[1], sys.argv[2:])
    window.show_all()
    window.present()
    Gtk.main()


if __name__ == '__main__':
    main()
