/*
 * Watches keys, mouse buttons, pointer motion and selection owners on X11 and hands them to
 * callbacks. Each source is a loop with a display connection of its own, run until it is stopped
 * from outside, while one further connection, guarded by a mutex, answers questions about the
 * cursor, the modifiers and the left button. The mouse loop goes beyond watching: it grabs chosen
 * modifier and left button chords, which freezes the pointer until the handler says whether the
 * press is consumed or passed on. The keyboard and mouse loops refer back to the hooks object and
 * so must not outlive it.
 */
#include "platform/linux/x11_input_hooks.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "logging/logging.h"
#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

namespace velnor::platform {
namespace {

constexpr std::string_view kTarget = "velnor_lib::platform::x11_input";

// An empty name selects $DISPLAY. The connection is registered with the error code here, so it has
// to be closed through close_display(), which undoes that while the pointer is still valid.
Display* open_display(const std::string& name) {
  Display* dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (dpy) register_quiet_display(dpy);
  return dpy;
}

void close_display(Display* dpy) {
  unregister_quiet_display(dpy);
  XCloseDisplay(dpy);
}

// The opcode returned is what marks an event as XInput's in run(). The version query overwrites
// major and minor with what the server agrees to, so 2.1 is refused and 2.2 accepted. It also
// announces this client's version, so each connection makes it before selecting events.
std::optional<int> xi_opcode(Display* dpy) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error)) return std::nullopt;
  int major = 2, minor = 2;
  if (XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) return std::nullopt;
  return opcode;
}

// Raw events are delivered to the root window whichever window has the focus. A later selection
// for the same devices on this connection replaces the earlier one, so all wanted events go in one
// call.
void select_raw(Display* dpy, std::initializer_list<int> events) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  for (int e : events) XISetMask(bits, e);
  XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
  XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
  XFlush(dpy);
}

// Devices whose events a program sent through XTEST.
std::set<int> xtest_devices(Display* dpy) {
  std::set<int> ids;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(dpy, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    // Matching part of the name is enough, as the server calls these devices names such as
    // "Virtual core XTEST pointer". The ids are later compared with an event's source device, not
    // with the master it came through.
    if (devices[i].name && std::strstr(devices[i].name, "XTEST")) ids.insert(devices[i].deviceid);
  }
  XIFreeDeviceInfo(devices);
  return ids;
}

Point query_pointer(Display* dpy) {
  Window root_return, child;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  XQueryPointer(dpy, DefaultRootWindow(dpy), &root_return, &child, &rx, &ry, &wx, &wy, &mask);
  return {rx, ry};
}


}  // namespace

// One source's connection: waits on the X connection and an eventfd that
// stop() (and the owner's wake-ups) write.
class X11InputHooks::Loop : public InputLoop {
 public:
  // Takes over the connection and closes it on destruction. The eventfd is non-blocking, so a read
  // in run() cannot hang when there is nothing to fetch.
  Loop(Display* dpy, int opcode) : dpy_(dpy), opcode_(opcode), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Loop() override {
    if (wake_ >= 0) close(wake_);
    close_display(dpy_);
  }

  // Handlers run on the thread that calls this. It returns once stop() has been noticed, after the
  // batch in hand, or when poll fails for a reason other than a signal.
  void run() override {
    const int xfd = ConnectionNumber(dpy_);
    while (!stopped_.load()) {
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        // The payload of a generic event is fetched separately and has to be freed again, so the
        // pointer given to on_raw() is good only during that call.
        if (ev.xcookie.type == GenericEvent && ev.xcookie.extension == opcode_ && XGetEventData(dpy_, &ev.xcookie)) {
          on_raw(ev.xcookie.evtype, static_cast<XIRawEvent*>(ev.xcookie.data));
          XFreeEventData(dpy_, &ev.xcookie);
        } else {
          on_core(ev);
        }
      }
      after_batch();
      XFlush(dpy_);
      // A round trip of the handlers may have read new events off the socket already.
      if (XEventsQueued(dpy_, QueuedAlready) > 0) continue;
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) {
        // The eventfd adds its writes up, so three wake-ups before this read give one value of 3
        // and a single on_wake(). What has changed must therefore be kept elsewhere, as
        // grabs_dirty_ does.
        uint64_t value = 0;
        (void)!read(wake_, &value, sizeof value);
        on_wake();
      }
    }
  }

  void stop() override {
    // The flag is set before the wake-up, so a loop that leaves poll finds it. Neither step
    // touches Xlib, which lets another thread call this.
    stopped_.store(true);
    wake();
  }

  void wake() {
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }

 protected:
  virtual void on_raw(int evtype, XIRawEvent* ev) = 0;
  virtual void on_core(XEvent&) {}
  virtual void after_batch() {}
  virtual void on_wake() {}

  Display* dpy_;
  int opcode_;
  int wake_;
  std::atomic<bool> stopped_{false};
};

namespace {

// Reports key presses and releases, and uses the same connection to count changes of the
// clipboard's owner in a counter that belongs to the hooks object.
class KeyboardLoop final : public X11InputHooks::Loop {
 public:
  KeyboardLoop(Display* dpy, int opcode, KeyHandler handler, std::atomic<uint32_t>& clipboard_sequence)
      : Loop(dpy, opcode), handler_(std::move(handler)), clipboard_sequence_(clipboard_sequence) {
    xtest_ = xtest_devices(dpy);
    select_raw(dpy, {XI_RawKeyPress, XI_RawKeyRelease});
    int error = 0;
    if (XFixesQueryExtension(dpy, &fixes_event_, &error)) {
      XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "CLIPBOARD", False),
                                 XFixesSetSelectionOwnerNotifyMask);
    }
  }

 protected:
  void on_raw(int evtype, XIRawEvent* ev) override {
    if (evtype != XI_RawKeyPress && evtype != XI_RawKeyRelease) return;
    // Group 0 and level 0 give the key's unshifted symbol in the first layout, so a key reports
    // the same symbol with or without Shift. The raw keycode is passed along beside it.
    const KeySym sym = XkbKeycodeToKeysym(dpy_, KeyCode(ev->detail), 0, 0);
    handler_(KeyInput{virtual_key_of_keysym(sym), uint32_t(ev->detail), evtype == XI_RawKeyPress,
                      xtest_.count(ev->sourceid) == 1, uint64_t(ev->time)});
  }
  void on_core(XEvent& ev) override {
    if (ev.type == fixes_event_ + XFixesSelectionNotify) clipboard_sequence_.fetch_add(1);
  }

 private:
  KeyHandler handler_;
  std::atomic<uint32_t>& clipboard_sequence_;
  std::set<int> xtest_;
  // Stays negative when XFixes is absent, so that no real event type can equal it in on_core().
  int fixes_event_ = -1000;
};

// Selects no raw input at all. Its events are the ones XFixes sends when a program takes the
// PRIMARY selection.
class PrimaryOwnerLoop final : public X11InputHooks::Loop {
 public:
  PrimaryOwnerLoop(Display* dpy, int opcode, int fixes_event, SelectionOwnerHandler handler)
      : Loop(dpy, opcode), handler_(std::move(handler)), fixes_event_(fixes_event) {
    XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "PRIMARY", False),
                               XFixesSetSelectionOwnerNotifyMask);
    XFlush(dpy);
  }

 protected:
  void on_raw(int, XIRawEvent*) override {}
  void on_core(XEvent& ev) override {
    if (ev.type != fixes_event_ + XFixesSelectionNotify) return;
    const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
    if (notify.owner == None) return;  // the selection went away: nothing to read
    // This is the time at which the owner took the selection, not the time of the notification.
    handler_(uint64_t(notify.selection_timestamp));
  }

 private:
  SelectionOwnerHandler handler_;
  int fixes_event_;
};

// Reports presses only. The left button and the wheel, which X numbers 1 and 4 to 7, fall through
// to the default and are dropped.
class RawButtonLoop final : public X11InputHooks::Loop {
 public:
  RawButtonLoop(Display* dpy, int opcode, RawButtonHandler handler) : Loop(dpy, opcode), handler_(std::move(handler)) {
    select_raw(dpy, {XI_RawButtonPress});
  }

 protected:
  void on_raw(int evtype, XIRawEvent* ev) override {
    if (evtype != XI_RawButtonPress) return;
    // X numbers the right button 3 and the middle one 2; the extra buttons are 8 and 9.
    switch (ev->detail) {
      case 3: handler_(2); break;
      case 2: handler_(3); break;
      case 8: handler_(4); break;
      case 9: handler_(5); break;
      default: break;
    }
  }

 private:
  RawButtonHandler handler_;
};

}  // namespace

// A left press on a grabbed chord arrives twice, as a raw event that the handler judges and as the
// grab's own event that holds the pointer frozen. The two may come in either order, so each is
// stored with its server time and the second to arrive settles the press. All Xlib work stays on
// the loop's thread; other threads only set a flag and wake it.
class X11InputHooks::MouseLoop final : public X11InputHooks::Loop {
 public:
  MouseLoop(Display* dpy, int opcode, MouseHandler handler, X11InputHooks& owner)
      : Loop(dpy, opcode), handler_(std::move(handler)), owner_(owner), freeze_observer_(owner.freeze_observer_) {
    xtest_ = xtest_devices(dpy);
    select_raw(dpy, {XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion});
    apply_grabs(owner.grabs_.load());
  }
  ~MouseLoop() override {
    std::lock_guard lock(owner_.mouse_mutex_);
    // A newer mouse loop may have taken the slot already, and its pointer must not be cleared. The
    // lock keeps set_left_button_grabs() from waking a loop that is being destroyed.
    if (owner_.mouse_loop_ == this) owner_.mouse_loop_ = nullptr;
  }

  void grabs_changed() {
    // Runs on the caller's thread, so it leaves the grabbing itself to on_wake(). The flag goes
    // first, or the loop could wake and find nothing to do.
    grabs_dirty_.store(true);
    wake();
  }

 protected:
  void on_raw(int evtype, XIRawEvent* ev) override {
    if (evtype == XI_RawMotion) {
      // Motion is only noted, so fifty motions in one batch cost one pointer query and one Move
      // report in after_batch(), unless a button event reports them sooner.
      motion_pending_ = true;
      return;
    }
    const bool press = evtype == XI_RawButtonPress;
    if (!press && evtype != XI_RawButtonRelease) return;
    MouseInput in;
    in.received_us = steady_clock_us();
    in.time_ms = ev->time;
    in.injected = xtest_.count(ev->sourceid) == 1;
    switch (ev->detail) {
      case 1: in.kind = press ? MouseInputKind::LeftDown : MouseInputKind::LeftUp; break;
      case 3: in.kind = MouseInputKind::RightDown; break;
      case 2: in.kind = MouseInputKind::MiddleDown; break;
      case 4: case 5: in.kind = MouseInputKind::Wheel; break;
      case 6: case 7: in.kind = MouseInputKind::HWheel; break;
      // Buttons 8 and 9 become extra buttons 1 and 2.
      case 8: case 9: in.kind = MouseInputKind::XDown; in.x_button = ev->detail - 7; break;
      default: return;
    }
    // The switch gives the release of another button the same kind as its press, so it has to be
    // dropped here or it would count as a second press. A wheel step is also a press and release
    // pair and is counted once this way.
    if (!press && in.kind != MouseInputKind::LeftUp) return;
    if (in.kind == MouseInputKind::LeftDown) note_press_read(ev->time);
    if (in.kind == MouseInputKind::LeftUp && swallowing_release_) return;  // the grab's release stands for it
    // Raw events carry no screen position, so this is where the pointer is now, not necessarily
    // where it was at the event.
    in.point = query_pointer(dpy_);
    // A quick drag reaches us as press, motions and release in one batch,
    // and XTEST moves bring no raw motion at all: a pointer that moved since
    // the last report is told before the button, or the drag is never seen.
    report_motion(in.point, moved_since_last_report(in.point));
    const auto verdict = handler_(in);
    if (in.kind == MouseInputKind::LeftDown) {
      // The verdict matters for the left press alone; the other buttons are not grabbed, so
      // nothing could be held back. It is kept even when no grabbed press is waiting, since that
      // one may still be in the queue.
      left_verdict_ = std::pair{Time(ev->time), verdict};
      release_frozen_press();
    }
  }

  void on_core(XEvent& ev) override {
    if (ev.type == ButtonPress && ev.xbutton.button == Button1) {
      note_press_read(ev.xbutton.time);
      // Suppose the raw press with time 5000 came first: its verdict waited because nothing was
      // frozen yet, and this press with time 5000 now completes the pair. If this one is first,
      // the pointer stays frozen until the raw press has been judged.
      frozen_press_ = ev.xbutton.time;
      release_frozen_press();
    } else if (ev.type == ButtonRelease && ev.xbutton.button == Button1 && swallowing_release_) {
      // The grab kept the release from the program below; the hook sees it as the swallowed one.
      swallowing_release_ = false;
      MouseInput in{MouseInputKind::LeftUp, {ev.xbutton.x_root, ev.xbutton.y_root}, ev.xbutton.time, 0, false};
      (void)handler_(in);
    }
  }

  void after_batch() override {
    if (motion_pending_) report_motion(query_pointer(dpy_), true);
  }

  bool moved_since_last_report(Point point) const {
    // Before the first report there is no point to compare with, so this is false and only pending
    // motion can cause a Move.
    return last_point_ && (last_point_->x != point.x || last_point_->y != point.y);
  }

  void report_motion(Point point, bool moved) {
    // With the last point at 10,10 and a press found at 40,10, the handler gets a Move to 40,10
    // and then the press. Clearing the pending mark keeps after_batch() from telling the same
    // motion again.
    const bool report = motion_pending_ || moved;
    motion_pending_ = false;
    last_point_ = point;
    if (!report) return;
    MouseInput in{MouseInputKind::Move, point, 0, 0, false};
    (void)handler_(in);
  }

  void on_wake() override {
    // The flag is cleared before the sets are read, so a change that arrives while the grabs are
    // being made raises it again and is applied on the next wake-up.
    if (grabs_dirty_.exchange(false)) apply_grabs(owner_.grabs_.load());
  }

 private:
  // A grabbed press waits, frozen, until the hook has classified its raw press.
  void release_frozen_press() {
    // The raw press and the grab's press carry the same server time.
    if (!frozen_press_ || !left_verdict_ || left_verdict_->first != *frozen_press_) return;
    const bool consume = left_verdict_->second == InputVerdict::Consume;
    // AsyncPointer thaws the pointer but leaves the grab active until the button is released, so
    // the release comes to this loop as well. ReplayPointer ends the grab and sends the press on
    // to the window below, which then also gets the release.
    XAllowEvents(dpy_, consume ? AsyncPointer : ReplayPointer, *frozen_press_);
    XFlush(dpy_);
    // Measures how long the press was held, from its first read to the answer above. A read time
    // is stored only if there is an observer, so the call needs no check of its own.
    if (press_read_ && press_read_->first == *frozen_press_) {
      freeze_observer_(std::chrono::steady_clock::now() - press_read_->second);
      press_read_.reset();
    }
    swallowing_release_ = consume;
    frozen_press_.reset();
    left_verdict_.reset();
  }

  // The first read of a press, raw or grabbed (both carry its server time).
  void note_press_read(Time time) {
    if (freeze_observer_ && (!press_read_ || press_read_->first != time)) {
      press_read_ = std::pair{time, std::chrono::steady_clock::now()};
    }
  }

  void apply_grabs(uint8_t sets) {
    const Window root = DefaultRootWindow(dpy_);
    // Old grabs are dropped whatever their modifiers. The round trip and the discarded error count
    // that follow keep earlier refusals out of the check at the end.
    XUngrabButton(dpy_, Button1, AnyModifier, root);
    XSync(dpy_, False);
    (void)take_access_errors(dpy_);
    for (unsigned m = 1; m < 8; ++m) {
      if (!(sets & (1u << m))) continue;
      // Bit m of the sets stands for the modifier combination m, in which 1 is Ctrl, 2 is Mod1
      // (usually Alt) and 4 is Shift. A value of 0x22 has bits 1 and 5 set, so it grabs Ctrl and
      // Ctrl+Shift. Bit 0, a click without modifiers, is skipped by the loop, so plain clicks are
      // not frozen.
      const unsigned mods = ((m & 1) ? ControlMask : 0) | ((m & 2) ? Mod1Mask : 0) | ((m & 4) ? ShiftMask : 0);
      for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
        // A passive grab matches the modifier state exactly, hence the four variants with CapsLock
        // and Mod2, usually NumLock. GrabModeSync is what freezes the pointer at the press; the
        // keyboard keeps running.
        XGrabButton(dpy_, Button1, mods | locks, root, False, ButtonPressMask | ButtonReleaseMask, GrabModeSync,
                    GrabModeAsync, None, None);
      }
    }
    // A chord that another client holds is refused by an error that arrives later, so the round
    // trip is needed before counting. The grabs that succeeded stay in force.
    XSync(dpy_, False);
    if (take_access_errors(dpy_) > 0) {
      log::warn(kTarget, "[mouse-hook] another program grabs a mouse shortcut chord; it is reported, not consumed");
    }
  }

  MouseHandler handler_;
  X11InputHooks& owner_;
  std::set<int> xtest_;
  std::atomic<bool> grabs_dirty_{false};
  bool motion_pending_ = false;
  std::optional<Point> last_point_;  // where the last event the hook was told of happened
  bool swallowing_release_ = false;
  std::optional<Time> frozen_press_;
  std::optional<std::pair<Time, InputVerdict>> left_verdict_;
  X11InputHooks::FreezeObserver freeze_observer_;
  std::optional<std::pair<Time, std::chrono::steady_clock::time_point>> press_read_;
};

X11InputHooks::X11InputHooks(Display* query, std::string display_name, PointerMetrics metrics)
    : query_(query), display_name_(std::move(display_name)), metrics_(metrics) {}

// Closes only the connection for queries; the loops close their own.
X11InputHooks::~X11InputHooks() { close_display(query_); }

std::unique_ptr<X11InputHooks> X11InputHooks::open(PointerMetrics metrics, const char* display_name) {
  const std::string name = display_name ? display_name : "";
  Display* dpy = open_display(name);
  if (!dpy) return nullptr;
  // Checking XInput here makes the whole object unavailable on a server that is too old, rather
  // than each source failing later. The tested connection is then kept for the queries.
  if (!xi_opcode(dpy)) {
    close_display(dpy);
    return nullptr;
  }
  return std::unique_ptr<X11InputHooks>(new X11InputHooks(dpy, name, metrics));
}

// Opens and checks a fresh connection for one source. The caller owns it until a loop takes it
// over.
Result<std::pair<Display*, int>> X11InputHooks::open_source() {
  Display* dpy = open_display(display_name_);
  if (!dpy) return fail("cannot open the display");
  auto opcode = xi_opcode(dpy);
  if (!opcode) {
    close_display(dpy);
    return fail("the display lacks XInput 2.2");
  }
  return std::pair{dpy, *opcode};
}

Result<std::unique_ptr<InputLoop>> X11InputHooks::open_keyboard(KeyHandler handler) {
  auto source = open_source();
  if (!source) return fail(source.error());
  auto [dpy, opcode] = *source;
  return std::unique_ptr<InputLoop>(new KeyboardLoop(dpy, opcode, std::move(handler), clipboard_sequence_));
}

Result<std::unique_ptr<InputLoop>> X11InputHooks::open_mouse(MouseHandler handler) {
  auto source = open_source();
  if (!source) return fail(source.error());
  auto [dpy, opcode] = *source;
  auto loop = std::make_unique<MouseLoop>(dpy, opcode, std::move(handler), *this);
  {
    std::lock_guard lock(mouse_mutex_);
    // Published under the lock so that set_left_button_grabs() can reach it. Opening a second
    // mouse loop replaces the first here, and later changes of the grabs go to the new one.
    mouse_loop_ = loop.get();
  }
  return std::unique_ptr<InputLoop>(std::move(loop));
}

Result<std::unique_ptr<InputLoop>> X11InputHooks::open_raw_buttons(RawButtonHandler handler) {
  auto source = open_source();
  if (!source) return fail(source.error());
  auto [dpy, opcode] = *source;
  return std::unique_ptr<InputLoop>(new RawButtonLoop(dpy, opcode, std::move(handler)));
}

Result<std::unique_ptr<InputLoop>> X11InputHooks::open_primary_owner_watch(SelectionOwnerHandler handler) {
  auto source = open_source();
  if (!source) return fail(source.error());
  auto [dpy, opcode] = *source;
  int fixes_event = 0, error = 0;
  if (!XFixesQueryExtension(dpy, &fixes_event, &error)) {
    // No loop owns the connection yet, so this path has to close it itself.
    close_display(dpy);
    return fail(std::string("the display lacks the XFIXES extension"));
  }
  return std::unique_ptr<InputLoop>(new PrimaryOwnerLoop(dpy, opcode, fixes_event, std::move(handler)));
}

void X11InputHooks::set_left_button_grabs(uint8_t modifier_sets) {
  // Stored before the loop is told, so that the loop reads the new sets. Without a mouse loop the
  // value waits, and the next one applies it in its constructor.
  grabs_.store(modifier_sets);
  std::lock_guard lock(mouse_mutex_);
  if (mouse_loop_) mouse_loop_->grabs_changed();
}

namespace {

// The cursor font's glyph `glyph` as a bitmap, with its hot spot; a glyph
// cursor is as large as its mask glyph and opaque where that mask is set.
template <class Shape>
std::optional<Shape> font_glyph_shape(Display* dpy, unsigned glyph) {
  XFontStruct* font = XLoadQueryFont(dpy, "cursor");
  if (!font) return std::nullopt;
  std::optional<Shape> shape;
  // The font may lack a metrics table, and the table starts at the font's first character, so the
  // glyph is checked against the range before it is used as an index. Either miss returns an empty
  // result.
  if (font->per_char && glyph >= font->min_char_or_byte2 && glyph <= font->max_char_or_byte2) {
    const XCharStruct& c = font->per_char[glyph - font->min_char_or_byte2];
    // The glyph's origin is the hot spot and the bearings reach out from it. A left bearing of -4,
    // a right bearing of 5, an ascent of 8 and a descent of 8 would give a 9 by 16 bitmap with its
    // hot spot at 4,8.
    const int width = c.rbearing - c.lbearing, height = c.ascent + c.descent;
    if (width > 0 && height > 0) {
      Pixmap bits = XCreatePixmap(dpy, DefaultRootWindow(dpy), unsigned(width), unsigned(height), 1);
      GC gc = XCreateGC(dpy, bits, 0, nullptr);
      // A new pixmap has undefined contents, so it is cleared before the glyph is drawn in ones.
      XSetForeground(dpy, gc, 0);
      XFillRectangle(dpy, bits, gc, 0, 0, unsigned(width), unsigned(height));
      XSetForeground(dpy, gc, 1);
      XSetFont(dpy, gc, font->fid);
      const char ch = static_cast<char>(glyph);
      XDrawString(dpy, bits, gc, -c.lbearing, c.ascent, &ch, 1);
      if (XImage* image = XGetImage(dpy, bits, 0, 0, unsigned(width), unsigned(height), 1, XYPixmap)) {
        Shape s;
        s.width = unsigned(width);
        s.height = unsigned(height);
        s.xhot = unsigned(-c.lbearing);
        s.yhot = unsigned(c.ascent);
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) s.opaque.push_back(XGetPixel(image, x, y) != 0);
        }
        XDestroyImage(image);
        shape = std::move(s);
      }
      XFreeGC(dpy, gc);
      XFreePixmap(dpy, bits);
    }
  }
  XFreeFont(dpy, font);
  return shape;
}

// Compares outlines only: a pixel with any alpha counts as opaque, and colours are ignored. The
// sizes have to be compared first, because they keep the index into the cursor's pixels within
// bounds.
template <class Shape>
bool same_shape(const XFixesCursorImage& image, const Shape& shape) {
  if (image.width != shape.width || image.height != shape.height || image.xhot != shape.xhot ||
      image.yhot != shape.yhot) {
    return false;
  }
  for (size_t i = 0; i < shape.opaque.size(); ++i) {
    if (((image.pixels[i] >> 24) != 0) != shape.opaque[i]) return false;
  }
  return true;
}

}  // namespace

bool X11InputHooks::text_cursor() {
  std::lock_guard lock(query_mutex_);
  XFixesCursorImage* image = XFixesGetCursorImage(query_);
  if (!image) return false;
  const std::string name = image->name ? image->name : "";
  // A named cursor is decided by its name alone. Only one without a name is compared with the
  // cursor font's text cursor.
  bool text = name == "xterm" || name == "text" || name == "ibeam";
  if (name.empty()) {
    // XC_xterm + 1 is its mask glyph, which gives the cursor its outline.
    if (!core_ibeam_) core_ibeam_ = font_glyph_shape<FontCursorShape>(query_, XC_xterm + 1);
    text = *core_ibeam_ && same_shape(*image, **core_ibeam_);
  }
  XFree(image);
  return text;
}

LogicalModifiers X11InputHooks::logical_modifiers() {
  std::lock_guard lock(query_mutex_);
  char keys[32] = {};
  // The answer holds one bit per keycode, eight to a byte, so keycode 37 is bit 5 of byte 4. A
  // symbol that no key carries gives code 0 and counts as not pressed.
  XQueryKeymap(query_, keys);
  auto down = [&](KeySym sym) {
    const KeyCode code = XKeysymToKeycode(query_, sym);
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
  };
  LogicalModifiers m;
  m.left_ctrl = down(XK_Control_L);
  m.right_ctrl = down(XK_Control_R);
  m.left_shift = down(XK_Shift_L);
  m.right_shift = down(XK_Shift_R);
  // An Alt key may carry Meta instead, and the right one is often the AltGr key with
  // ISO_Level3_Shift, so either symbol counts.
  m.left_alt = down(XK_Alt_L) || down(XK_Meta_L);
  m.right_alt = down(XK_Alt_R) || down(XK_ISO_Level3_Shift);
  return m;
}

// Asks the server for the present button state, so the answer does not depend on a mouse loop
// running.
bool X11InputHooks::left_button_down() {
  std::lock_guard lock(query_mutex_);
  Window root_return, child;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  XQueryPointer(query_, DefaultRootWindow(query_), &root_return, &child, &rx, &ry, &wx, &wy, &mask);
  return (mask & Button1Mask) != 0;
}

}  // namespace velnor::platform
