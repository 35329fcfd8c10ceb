/*
 * Turns clipboard calls into tasks for one thread, which alone uses the X connection from the end
 * of open() until the destructor has joined it. A call hands a lambda to Impl::run, which queues
 * it, wakes loop() and blocks for the answer. While a task waits for another program, wait_event
 * keeps serving requests and counting owner changes, so two programs reading from each other do
 * not stall. The contents and transfers belong to that thread and need no lock. Only
 * wait_for_change skips the queue and sleeps on the change counter.
 */
#include "platform/linux/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_system.h"

namespace velnor::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kClipboardWaitMs = 1000;
constexpr int kManagerWaitMs = 3000;
// XGetWindowProperty takes its length in 32-bit units: 64 MiB is (64 << 20) / 4 = 16777216 of
// them.
constexpr long kMaxPropertyLongs = (64L << 20) / 4;

// Targets that describe the selection rather than hold its data.
bool is_meta_target(const std::string& name) {
  return name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP" || name == "SAVE_TARGETS" ||
         name == "DELETE" || name == "INSERT_PROPERTY" || name == "INSERT_SELECTION";
}

// The names under which text is asked for; a text item is stored as UTF8_STRING.
bool is_text_alias(const std::string& name) {
  return name == "UTF8_STRING" || name == "STRING" || name == "TEXT" || name == "text/plain;charset=utf-8" ||
         name == "text/plain";
}

// Latin-1 ends at U+00FF, which UTF-8 writes as one byte or as two with a lead byte of at most
// 0xC3. The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9.
std::string latin1_from_utf8(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else if ((b & 0xE0) == 0xC0 && i + 1 < utf8.size() && b <= 0xC3) {
      out.push_back(static_cast<char>(((b & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
    } else {
      // The continuation bytes are skipped as well, so E2 82 AC (the euro sign) becomes one '?'
      // and not three.
      out.push_back('?');
      while (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

// The way back: a byte from 0x80 up becomes two, so 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
// 0xA9.
std::string utf8_from_latin1(const std::string& latin1) {
  std::string out;
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

std::optional<uint32_t> x11_window_pid(void* display, unsigned long window) {
  auto* d = static_cast<Display*>(display);
  if (auto pid = x11_net_wm_pid(d, window)) return pid;
  int event_base = 0, error_base = 0;
  if (!XResQueryExtension(d, &event_base, &error_base)) return std::nullopt;
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(d, 1, &spec, &count, &values) != Success) return std::nullopt;
  std::optional<uint32_t> out;
  // Entries without a pid are passed over; if several have one, the last wins.
  for (long i = 0; i < count; ++i) {
    pid_t pid = XResGetClientPid(&values[i]);
    if (pid > 0) out = static_cast<uint32_t>(pid);
  }
  XResClientIdsDestroy(count, values);
  return out;
}

// State of one connection. open() fills in the atoms and max_chunk before the thread starts; after
// that they are only read.
struct X11Clipboard::Impl {
  Display* d = nullptr;
  Window win = None;
  int fixes_event_base = 0;
  Atom clipboard = None, primary = None, targets_atom = None, multiple = None, timestamp = None, incr = None,
       utf8 = None, string_atom = None, transfer = None, manager = None, save_targets = None;
  size_t max_chunk = 64 * 1024;

  std::thread thread;
  // A byte written to wake[1] makes wake[0] readable, which ends the poll in loop() when a task is
  // queued or stopping is set.
  int wake[2] = {-1, -1};
  std::mutex tasks_mutex;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;

  // Guards the two counters and `closed`, which wait_for_change reads on the caller's thread.
  std::mutex seq_mutex;
  std::condition_variable seq_changed;
  uint32_t clipboard_seq = 0;
  uint32_t primary_seq = 0;
  bool closed = false;

  // Touched on the thread only.
  ClipboardContents owned;
  bool owning = false;
  Time owned_since = CurrentTime;
  struct Outgoing {
    Window requestor;
    Atom property;
    Atom type;
    std::string data;
    size_t offset = 0;
  };
  // INCR transfers under way, looked up by requestor and property; an entry goes once its closing
  // empty piece is written.
  std::vector<Outgoing> outgoing;

  // False lets the server create a name it does not know yet, so an unheard-of target still gets
  // an atom.
  Atom atom(const std::string& name) { return XInternAtom(d, name.c_str(), False); }
  std::string atom_name(Atom a) {
    char* name = XGetAtomName(d, a);
    std::string out = name ? name : "";
    if (name) XFree(name);
    return out;
  }

  // Runs `fn` on the clipboard thread and waits for its answer.
  template <class Fn>
  auto run(Fn fn) -> decltype(fn()) {
    using T = decltype(fn());
    // std::function needs something it can copy and a packaged_task can only be moved, hence the
    // shared pointer. An exception thrown by `fn` reaches the caller through the future.
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
    auto answer = task->get_future();
    {
      std::lock_guard lock(tasks_mutex);
      tasks.emplace_back([task] { (*task)(); });
    }
    char byte = 1;
    (void)!write(wake[1], &byte, 1);
    // Blocks until loop() has run the task, so a call from the clipboard thread itself would wait
    // for ever.
    return answer.get();
  }

  // Each round handles the pending events, then takes all queued tasks, and sleeps only when there
  // were none. It ends when stopping is set and the queue is empty, so tasks queued earlier still
  // get their answer.
  void loop() {
    for (;;) {
      drain_events();
      std::deque<std::function<void()>> batch;
      {
        std::lock_guard lock(tasks_mutex);
        // Swapped out so that the tasks run without the lock and callers can queue more in the
        // meantime.
        batch.swap(tasks);
        if (batch.empty() && stopping) break;
      }
      if (!batch.empty()) {
        for (auto& task : batch) task();
        continue;
      }
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake[0], POLLIN, 0}};
      // Events that Xlib has already read no longer make the socket readable, so poll would sleep
      // although they are waiting.
      if (XPending(d)) continue;
      poll(fds, 2, 1000);
      if (fds[1].revents & POLLIN) {
        char buf[64];
        (void)!read(wake[0], buf, sizeof buf);
      }
    }
  }

  void drain_events() {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      handle(ev);
    }
  }

  // Waits for an event that `wanted` accepts, handling every other one, until
  // the deadline; false when it passed.
  template <class Pred>
  bool wait_event(Pred wanted, SteadyClock::time_point deadline, XEvent* out) {
    for (;;) {
      while (XPending(d)) {
        XNextEvent(d, out);
        if (wanted(*out)) return true;
        handle(*out);
      }
      // Worked out again in each round, so an event that was not wanted does not restart the wait.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
    }
  }

  void handle(XEvent& ev) {
    // XFixes event numbers are known only at run time and cannot be case labels.
    if (ev.type == fixes_event_base + XFixesSelectionNotify) {
      auto& n = reinterpret_cast<XFixesSelectionNotifyEvent&>(ev);
      std::lock_guard lock(seq_mutex);
      // Our own takeover counts too, as does an owner that goes away (see the mask in open()).
      if (n.selection == clipboard) ++clipboard_seq;
      if (n.selection == primary) ++primary_seq;
      seq_changed.notify_all();
      return;
    }
    switch (ev.type) {
      case SelectionRequest: serve(ev.xselectionrequest); break;
      case SelectionClear:
        if (ev.xselectionclear.selection == clipboard) {
          // Another owner has taken over: the contents are dropped, and serve() refuses requests
          // from here on.
          owning = false;
          owned.items.clear();
        }
        break;
      case PropertyNotify:
        // A requestor deletes the property when it has read a piece. Deletions without an entry in
        // `outgoing`, such as those take_property makes on our own window, are ignored.
        if (ev.xproperty.state == PropertyDelete) continue_outgoing(ev.xproperty.window, ev.xproperty.atom);
        break;
      default: break;
    }
  }

  // An item stored under the exact name wins over the text fallback. The pointer leads into
  // `owned` and is good only until that changes.
  const std::string* owned_data(const std::string& target) {
    if (const auto* exact = owned.find(target)) return exact;
    if (is_text_alias(target)) return owned.find("UTF8_STRING");
    return nullptr;
  }

  // Answers a program that wants our contents: the data goes into a property on its window, then a
  // SelectionNotify names that property. If reply.property is still None at the end, the request
  // is refused, as when we do not own the selection or have no data for the target.
  void serve(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = None;
    // Old clients may send None here; by convention the target's atom then names the property.
    Atom property = r.property == None ? r.target : r.property;
    if (r.selection == clipboard && owning) {
      if (r.target == targets_atom) {
        std::vector<Atom> offered{targets_atom, timestamp};
        for (const auto& item : owned.items) offered.push_back(atom(item.target));
        // The text item is offered under each alias that has no item of its own, in line with what
        // owned_data can answer.
        if (owned.find("UTF8_STRING")) {
          for (const char* alias : {"STRING", "TEXT", "text/plain;charset=utf-8", "text/plain"}) {
            if (!owned.find(alias)) offered.push_back(atom(alias));
          }
        }
        // Xlib reads format 32 data as an array of long, also where long has 64 bits, so the atoms
        // can be passed as they are.
        XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered.data()), static_cast<int>(offered.size()));
        reply.property = property;
      } else if (r.target == timestamp) {
        long t = static_cast<long>(owned_since);
        XChangeProperty(d, r.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&t), 1);
        reply.property = property;
      } else if (const std::string* data = owned_data(atom_name(r.target))) {
        // STRING stands for Latin-1, so the UTF-8 text is converted unless a STRING item was
        // stored as such.
        std::string bytes = r.target == string_atom && !owned.find("STRING") ? latin1_from_utf8(*data) : *data;
        // TEXT leaves the encoding to the owner, so the reply's type has to name the one chosen.
        Atom type = r.target == atom("TEXT") ? utf8 : r.target;
        send_data(r.requestor, property, type, std::move(bytes));
        reply.property = property;
      }
    }
    // Sent only after the property is written, because the requestor reads it as soon as this
    // event arrives. If its window is gone, the resulting X error is merely counted, as the
    // connection is registered as quiet.
    XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
  }

  void send_data(Window requestor, Atom property, Atom type, std::string bytes) {
    if (bytes.size() <= max_chunk) {
      XChangeProperty(d, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
      return;
    }
    // Large data goes in pieces: the requestor deletes the property for each next one.
    XSelectInput(d, requestor, PropertyChangeMask);
    long size = static_cast<long>(bytes.size());
    XChangeProperty(d, requestor, property, incr, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
    outgoing.push_back({requestor, property, type, std::move(bytes), 0});
  }

  // Writes the next piece. With a max_chunk of 262144, 600000 bytes go as 262144, 262144 and
  // 75712; the deletion after that finds n = 0, and the empty property it writes tells the
  // requestor that the data is complete.
  void continue_outgoing(Window requestor, Atom property) {
    auto it = std::find_if(outgoing.begin(), outgoing.end(),
                           [&](const Outgoing& o) { return o.requestor == requestor && o.property == property; });
    if (it == outgoing.end()) return;
    size_t n = std::min(max_chunk, it->data.size() - it->offset);
    XChangeProperty(d, requestor, property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data.data() + it->offset), static_cast<int>(n));
    it->offset += n;
    if (n == 0) {
      XSelectInput(d, requestor, NoEventMask);
      outgoing.erase(it);
    }
    XFlush(d);
  }

  // A server timestamp, taken from a property change on our own window.
  Time server_time() {
    unsigned char none = 0;
    // Appending zero bytes adds no data but still raises a PropertyNotify that carries the
    // server's time.
    XChangeProperty(d, win, transfer, XA_STRING, 8, PropModeAppend, &none, 0);
    XEvent ev;
    auto is_stamp = [&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == win && e.xproperty.atom == transfer;
    };
    if (!wait_event(is_stamp, SteadyClock::now() + std::chrono::milliseconds(kClipboardWaitMs), &ev)) {
      return CurrentTime;
    }
    return ev.xproperty.time;
  }

  Outcome<> own(ClipboardContents contents) {
    Time now = server_time();
    XSetSelectionOwner(d, clipboard, win, now);
    // XSetSelectionOwner does not report a refusal, for example when the selection has a later
    // timestamp already, so the owner is read back.
    if (XGetSelectionOwner(d, clipboard) != win) return fail(kClipboardOccupied);
    owned = std::move(contents);
    owning = true;
    owned_since = now;
    // Counts our own takeover before the caller gets its answer.
    sync();
    return ok_status();
  }

  // Brings the owner-change counters up to date with the server.
  void sync() {
    // After this round trip, the events for whatever the server did before it are in the local
    // queue.
    XSync(d, False);
    drain_events();
  }

  struct Property {
    Atom type = None;
    int format = 8;
    std::string bytes;
  };

  std::optional<Property> take_property() {
    Property out;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // True deletes the property once it has been read to the end. During an INCR transfer that
    // deletion asks the owner for the next piece.
    if (XGetWindowProperty(d, win, transfer, 0, kMaxPropertyLongs, True, AnyPropertyType, &out.type, &out.format,
                           &count, &after, &data) != Success) {
      return std::nullopt;
    }
    if (data) {
      // Format 32 items come back as long: three atoms take 24 bytes on 64-bit Linux, not 12.
      size_t unit = out.format == 32 ? sizeof(long) : out.format == 16 ? sizeof(short) : 1;
      out.bytes.assign(reinterpret_cast<char*>(data), count * unit);
      XFree(data);
    }
    return out;
  }

  // Asks the owner of `selection` for `target` and waits at most `wait_ms`
  // between its answers.
  Result<Property> convert(Atom selection, Atom target, int wait_ms) {
    if (XGetSelectionOwner(d, selection) == None) return fail(kClipboardNotAvailable);
    // Removes what an earlier conversion that timed out may have left, so it is not taken for the
    // new answer.
    XDeleteProperty(d, win, transfer);
    XConvertSelection(d, selection, target, transfer, win, CurrentTime);
    XEvent ev;
    auto answered = [&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == win && e.xselection.selection == selection;
    };
    if (!wait_event(answered, SteadyClock::now() + std::chrono::milliseconds(wait_ms), &ev)) {
      return fail(kClipboardOccupied);
    }
    // None is the owner's way of refusing the target.
    if (ev.xselection.property == None) return fail(kClipboardNotAvailable);
    auto first = take_property();
    if (!first) return fail(kClipboardNotAvailable);
    // With type INCR the property held only a size. take_property has just deleted it, and this
    // starts the transfer.
    if (first->type != incr) return *first;
    Property whole;
    for (;;) {
      // Our own deletions raise PropertyNotify for the same property, so only a new value counts
      // as a piece.
      auto chunk_ready = [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == win && e.xproperty.atom == transfer &&
               e.xproperty.state == PropertyNewValue;
      };
      if (!wait_event(chunk_ready, SteadyClock::now() + std::chrono::milliseconds(wait_ms), &ev)) {
        return fail(kClipboardOccupied);
      }
      auto chunk = take_property();
      if (!chunk) return fail(kClipboardNotAvailable);
      if (chunk->bytes.empty()) return whole;
      whole.type = chunk->type;
      whole.format = chunk->format;
      whole.bytes += chunk->bytes;
    }
  }

  Result<std::string> read(Atom selection, const std::string& target, int wait_ms) {
    // `owning` drops only when the SelectionClear has been handled, so the server is asked as
    // well. Our own data then comes from memory, without a conversion.
    if (selection == clipboard && owning && XGetSelectionOwner(d, clipboard) == win) {
      if (const auto* data = owned_data(target)) return *data;
      return fail(kClipboardNotAvailable);
    }
    auto got = convert(selection, atom(target), wait_ms);
    if (!got) return fail(got.error());
    return std::move(got->bytes);
  }

  Result<std::string> read_text_of(Atom selection, int wait_ms) {
    auto text = read(selection, "UTF8_STRING", wait_ms);
    // Only an owner without UTF8_STRING is asked again for STRING; after a timeout a second try
    // could cost another full wait.
    if (text || text.error() != kClipboardNotAvailable) return text;
    auto latin1 = read(selection, "STRING", wait_ms);
    if (!latin1) return latin1;
    return utf8_from_latin1(*latin1);
  }

  Result<std::vector<std::string>> read_targets() {
    // For our own contents the list has just the stored items, without the aliases that serve()
    // adds.
    if (owning && XGetSelectionOwner(d, clipboard) == win) {
      std::vector<std::string> out;
      for (const auto& item : owned.items) out.push_back(item.target);
      return out;
    }
    auto got = convert(clipboard, targets_atom, kClipboardWaitMs);
    if (!got) return fail(got.error());
    if (got->format != 32) return fail(kClipboardConversionFailed);
    std::vector<std::string> out;
    const auto* atoms = reinterpret_cast<const unsigned long*>(got->bytes.data());
    for (size_t i = 0; i < got->bytes.size() / sizeof(long); ++i) {
      std::string name = atom_name(static_cast<Atom>(atoms[i]));
      if (!name.empty() && !is_meta_target(name) && std::find(out.begin(), out.end(), name) == out.end()) {
        out.push_back(name);
      }
    }
    return out;
  }

  std::optional<uint32_t> pid_of(Atom selection) {
    Window owner = XGetSelectionOwner(d, selection);
    if (owner == None) return std::nullopt;
    if (owner == win) return static_cast<uint32_t>(getpid());
    return x11_window_pid(d, owner);
  }

  // Leaves what we own to a running clipboard manager.
  void hand_over() {
    // The manager fetches the data with ordinary requests, which wait_event passes to serve()
    // during the wait. Its final answer is not looked at: after kManagerWaitMs at the latest,
    // closing goes on.
    if (!owning || XGetSelectionOwner(d, clipboard) != win) return;
    if (XGetSelectionOwner(d, manager) == None) return;
    XConvertSelection(d, manager, save_targets, transfer, win, CurrentTime);
    XEvent ev;
    auto done = [&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == win && e.xselection.selection == manager;
    };
    wait_event(done, SteadyClock::now() + std::chrono::milliseconds(kManagerWaitMs), &ev);
  }
};

std::unique_ptr<X11Clipboard> X11Clipboard::open(const char* display_name) {
  Display* d = XOpenDisplay(display_name);
  if (!d) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->d = d;
  int error_base = 0;
  // The pipe is tried only when XFixes is there, so on either failure the display is all there is
  // to close.
  if (!XFixesQueryExtension(d, &impl->fixes_event_base, &error_base) || pipe(impl->wake) != 0) {
    XCloseDisplay(d);
    return nullptr;
  }
  register_quiet_display(d);
  XSetWindowAttributes attrs{};
  // Property events on our window bring the server's time and announce INCR pieces; without them
  // server_time and convert would run into their timeouts.
  attrs.event_mask = PropertyChangeMask;
  impl->win = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                            CWEventMask, &attrs);
  impl->clipboard = impl->atom("CLIPBOARD");
  impl->primary = XA_PRIMARY;
  impl->targets_atom = impl->atom("TARGETS");
  impl->multiple = impl->atom("MULTIPLE");
  impl->timestamp = impl->atom("TIMESTAMP");
  impl->incr = impl->atom("INCR");
  impl->utf8 = impl->atom("UTF8_STRING");
  impl->string_atom = XA_STRING;
  impl->transfer = impl->atom("VELNOR_SELECTION");
  impl->manager = impl->atom("CLIPBOARD_MANAGER");
  impl->save_targets = impl->atom("SAVE_TARGETS");
  long max_request = XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
  // Request sizes count 4-byte units, and 1024 bytes stay free for the request itself. A limit of
  // 65535 units gives 262140 - 1024 = 261116 bytes; larger limits are capped at 262144.
  impl->max_chunk = std::min<size_t>(static_cast<size_t>(max_request) * 4 - 1024, 256 * 1024);
  unsigned long mask = XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                       XFixesSelectionClientCloseNotifyMask;
  XFixesSelectSelectionInput(d, impl->win, impl->clipboard, mask);
  XFixesSelectSelectionInput(d, impl->win, impl->primary, mask);
  XSync(d, False);
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->loop(); });
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The order matters: the hand-over needs the loop still running, and the connection may be used
// here only after the join. The display is unregistered before it is closed, since the registry
// goes by its pointer, which a later connection could get again.
X11Clipboard::~X11Clipboard() {
  impl_->run([this] {
    impl_->hand_over();
    return 0;
  });
  {
    std::lock_guard lock(impl_->tasks_mutex);
    impl_->stopping = true;
  }
  char byte = 1;
  (void)!write(impl_->wake[1], &byte, 1);
  impl_->thread.join();
  {
    std::lock_guard lock(impl_->seq_mutex);
    impl_->closed = true;
    impl_->seq_changed.notify_all();
  }
  XDestroyWindow(impl_->d, impl_->win);
  unregister_quiet_display(impl_->d);
  XCloseDisplay(impl_->d);
  close(impl_->wake[0]);
  close(impl_->wake[1]);
}

Result<std::string> X11Clipboard::read_text() {
  return impl_->run([this] { return impl_->read_text_of(impl_->clipboard, kClipboardWaitMs); });
}

Outcome<> X11Clipboard::write_text(const std::string& text) {
  ClipboardContents contents;
  contents.items.push_back({"UTF8_STRING", text});
  return write_contents(contents);
}

Result<std::vector<std::string>> X11Clipboard::targets() {
  return impl_->run([this] { return impl_->read_targets(); });
}

Result<std::string> X11Clipboard::read_target(const std::string& target) {
  return impl_->run([this, target] { return impl_->read(impl_->clipboard, target, kClipboardWaitMs); });
}

Outcome<> X11Clipboard::write_contents(const ClipboardContents& contents) {
  return impl_->run([this, contents] { return impl_->own(contents); });
}

uint32_t X11Clipboard::sequence() {
  // Syncing first brings in changes the server has made but the thread has not yet seen.
  return impl_->run([this] {
    impl_->sync();
    std::lock_guard lock(impl_->seq_mutex);
    return impl_->clipboard_seq;
  });
}

Result<uint32_t> X11Clipboard::wait_for_change(uint32_t seen, int timeout_ms) {
  std::unique_lock lock(impl_->seq_mutex);
  // A change made before the call ends the wait at once, because the count is compared with
  // `seen`. On a timeout the unchanged count is returned, not an error.
  impl_->seq_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&] { return impl_->closed || impl_->clipboard_seq != seen; });
  if (impl_->closed) return fail("clipboard connection closed");
  return impl_->clipboard_seq;
}

std::optional<uint32_t> X11Clipboard::owner_pid() {
  return impl_->run([this] { return impl_->pid_of(impl_->clipboard); });
}

PrimaryRead X11Clipboard::read_primary(int timeout_ms) {
  return impl_->run([this, timeout_ms] {
    impl_->sync();
    PrimaryRead out;
    {
      std::lock_guard lock(impl_->seq_mutex);
      out.sequence = impl_->primary_seq;
    }
    out.owner_pid = impl_->pid_of(impl_->primary);
    // An owner whose process is unknown is still read; only a selection without an owner ends
    // here.
    if (!out.owner_pid && XGetSelectionOwner(impl_->d, impl_->primary) == None) return out;
    auto text = impl_->read_text_of(impl_->primary, timeout_ms);
    // When the read fails, the sequence and the owner are still returned.
    if (text) out.text = std::move(*text);
    return out;
  });
}

}  // namespace velnor::platform
