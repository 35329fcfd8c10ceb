/*
 * Grabs key chords on the root window and reports their presses and releases from one thread that
 * owns the xcb connection. grab and ungrab queue a task, wake the thread through an eventfd and
 * wait for a limited time. `grabbed` turns an incoming key event back into its chord, and `held`
 * remembers which chords are down. If the display cannot be opened or is lost, the thread keeps
 * running and grabs fail with open_error.
 */
#include "platform/linux/x11_global_keys.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace velnor::platform {
namespace {

// The modifiers a chord can ask for, 0x4D together; on_press masks out the rest, such as the
// locks.
constexpr uint16_t kRelevantMods =
    XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
constexpr uint8_t kBadAccess = 10;
constexpr auto kCallTimeout = std::chrono::seconds(5);

uint16_t x_modifiers(uint32_t modifiers) {
  uint16_t mask = 0;
  if (modifiers & kModCtrl) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & kModShift) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & kModAlt) mask |= XCB_MOD_MASK_1;
  if (modifiers & kModSuper) mask |= XCB_MOD_MASK_4;
  return mask;
}

}  // namespace

struct X11GlobalKeys::Impl {
  std::string display_name;
  std::thread thread;
  int wake_fd = -1;
  std::atomic<bool> stopping{false};

  std::mutex mutex;  // tasks and listener
  std::deque<std::function<void()>> tasks;
  std::function<void(const KeyChord&, bool)> listener;

  // Owned by the thread.
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  uint16_t numlock = 0;
  std::string open_error;
  std::map<std::pair<xcb_keycode_t, uint16_t>, KeyChord> grabbed;
  std::map<xcb_keycode_t, KeyChord> held;  // pressed chords by key, until released

  // Runs fn on the thread and waits for its answer.
  template <class T>
  Result<T> call(std::function<Result<T>()> fn) {
    // Shared with the task, so the promise still exists if the task runs after the caller has
    // given up waiting.
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    {
      std::lock_guard lock(mutex);
      tasks.push_back([promise, fn = std::move(fn)] { promise->set_value(fn()); });
    }
    uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
    if (future.wait_for(kCallTimeout) != std::future_status::ready) return fail("the X11 key thread did not answer");
    return future.get();
  }

  void open() {
    int screen_number = 0;
    conn = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen_number);
    // xcb_connect returns a connection object even when it fails, and that object has to be
    // released too.
    if (xcb_connection_has_error(conn)) {
      open_error = "cannot open the X display for global shortcuts";
      xcb_disconnect(conn);
      conn = nullptr;
      return;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    root = it.data->root;
    numlock = modifier_of(XStringToKeysym("Num_Lock"));
  }

  struct KeyPlace {
    xcb_keycode_t code;
    bool shifted;  // the keysym is the key's second level ("plus" on the "=" key)
  };

  // Every key whose first two levels hold the keysym (a keysym may sit on several keys).
  std::vector<KeyPlace> places_of(xcb_keysym_t keysym) {
    std::vector<KeyPlace> codes;
    const xcb_setup_t* setup = xcb_get_setup(conn);
    // Keycodes lie between 8 and 255, so the count is at most 248 and fits in a byte.
    uint8_t count = setup->max_keycode - setup->min_keycode + 1;
    auto* reply = xcb_get_keyboard_mapping_reply(
        conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, count), nullptr);
    if (!reply) return codes;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int per = reply->keysyms_per_keycode;
    for (int k = 0; k < count; ++k) {
      // The first two columns: the key alone and with Shift.
      for (int c = 0; c < per && c < 2; ++c) {
        if (syms[k * per + c] == keysym) {
          codes.push_back({static_cast<xcb_keycode_t>(setup->min_keycode + k), c == 1});
          break;
        }
      }
    }
    free(reply);
    return codes;
  }

  // Finds the modifier bits a key is bound to, or 0 if there are none. The mapping has eight rows
  // of keycodes_per_modifier entries, and the row number is the bit: Num_Lock in row 4 gives 1 <<
  // 4 = 0x10.
  uint16_t modifier_of(xcb_keysym_t keysym) {
    std::vector<xcb_keycode_t> codes;
    for (const auto& place : places_of(keysym)) codes.push_back(place.code);
    if (codes.empty()) return 0;
    auto* reply = xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr);
    if (!reply) return 0;
    const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply);
    uint16_t mask = 0;
    for (int mod = 0; mod < 8; ++mod) {
      for (int i = 0; i < reply->keycodes_per_modifier; ++i) {
        for (auto code : codes) {
          if (map[mod * reply->keycodes_per_modifier + i] == code) mask |= static_cast<uint16_t>(1u << mod);
        }
      }
    }
    free(reply);
    return mask;
  }

  // A grab fires only on the exact modifier state, so each combination of Caps Lock and Num Lock
  // needs a grab of its own: four, or two when Num Lock has no modifier.
  std::vector<uint16_t> lock_variants() const {
    std::vector<uint16_t> v = {0, XCB_MOD_MASK_LOCK};
    if (numlock) {
      v.push_back(numlock);
      v.push_back(static_cast<uint16_t>(numlock | XCB_MOD_MASK_LOCK));
    }
    return v;
  }

  // The key to grab and the modifiers it takes. A second-level keysym needs
  // Shift held, except on the keypad, where the second level is NumLock's.
  Result<std::pair<xcb_keycode_t, uint16_t>> key_for(const KeyChord& chord) {
    if (!conn) return fail(open_error);
    KeySym keysym = XStringToKeysym(chord.key.c_str());
    if (keysym == NoSymbol) return fail("unknown key " + chord.key);
    auto places = places_of(static_cast<xcb_keysym_t>(keysym));
    if (places.empty()) return fail("no key " + chord.key + " on this keyboard");
    uint16_t mods = x_modifiers(chord.modifiers);
    // If "plus" is the second level of the "=" key, Ctrl+plus is grabbed as Ctrl+Shift (0x04 |
    // 0x01 = 0x05) on that key.
    if (places.front().shifted && !IsKeypadKey(keysym)) mods |= XCB_MOD_MASK_SHIFT;
    return std::make_pair(places.front().code, mods);
  }

  void ungrab_code(xcb_keycode_t code, uint16_t mods) {
    for (uint16_t lock : lock_variants()) xcb_ungrab_key(conn, code, root, static_cast<uint16_t>(mods | lock));
    xcb_flush(conn);
  }

  // Grabs all lock variants or none: one refusal undoes the others, so a chord never works only
  // while a lock is off. The checked requests wait for the server's verdict, and BadAccess means
  // that another client has the key.
  Result<GrabResult> do_grab(const KeyChord& chord) {
    auto key = key_for(chord);
    if (!key) return fail(key.error());
    const auto [code, mods] = *key;
    bool taken = false;
    std::string other_error;
    for (uint16_t lock : lock_variants()) {
      auto cookie = xcb_grab_key_checked(conn, 0, root, static_cast<uint16_t>(mods | lock), code,
                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      if (xcb_generic_error_t* error = xcb_request_check(conn, cookie)) {
        if (error->error_code == kBadAccess) {
          taken = true;
        } else {
          other_error = "X error " + std::to_string(error->error_code);
        }
        free(error);
      }
    }
    if (taken || !other_error.empty()) {
      ungrab_code(code, mods);  // only our own grabs go; another client's stay
      if (taken) return GrabResult::TakenByOther;
      return fail(other_error);
    }
    // A chord that comes down to the same key and modifiers as an earlier one replaces its entry.
    grabbed[{code, mods}] = chord;
    return GrabResult::Grabbed;
  }

  // A chord that is not grabbed also counts as done. `grabbed` is empty whenever there is no
  // connection, so ungrab_code is not reached without one.
  Result<bool> do_ungrab(const KeyChord& chord) {
    for (auto it = grabbed.begin(); it != grabbed.end(); ++it) {
      if (it->second == chord) {
        ungrab_code(it->first.first, it->first.second);
        held.erase(it->first.first);
        grabbed.erase(it);
        break;
      }
    }
    return true;
  }

  // The listener runs on the key thread. It must not call grab or ungrab, which would wait for
  // this same thread until the timeout.
  void deliver(const KeyChord& chord, bool pressed) {
    std::function<void(const KeyChord&, bool)> to;
    {
      std::lock_guard lock(mutex);
      // Copied so that the call is made without the lock, and the listener can call set_listener
      // or queue work from elsewhere can go on.
      to = listener;
    }
    if (to) to(chord, pressed);
  }

  void on_press(const xcb_key_press_event_t* e) {
    // With Num Lock on, Ctrl+K arrives with state 0x14; masked with 0x4D it is 0x04, the value
    // stored by do_grab.
    auto it = grabbed.find({e->detail, static_cast<uint16_t>(e->state & kRelevantMods)});
    if (it == grabbed.end() || held.count(e->detail)) return;  // held: auto-repeat
    held[e->detail] = it->second;
    deliver(it->second, true);
  }

  void on_release(const xcb_key_release_event_t* e) {
    // Looked up by key alone, because the modifiers may have been let go before the key.
    auto it = held.find(e->detail);
    if (it == held.end()) return;
    KeyChord chord = it->second;
    held.erase(it);
    deliver(chord, false);
  }

  // X11 auto-repeat sends release+press pairs with one timestamp: skip such a pair.
  void read_events() {
    xcb_generic_event_t* event = xcb_poll_for_event(conn);
    while (event) {
      xcb_generic_event_t* next = nullptr;
      // The top bit only marks events sent by another client.
      const uint8_t type = event->response_type & 0x7f;
      if (type == XCB_KEY_PRESS) {
        on_press(reinterpret_cast<xcb_key_press_event_t*>(event));
      } else if (type == XCB_KEY_RELEASE) {
        auto* release = reinterpret_cast<xcb_key_release_event_t*>(event);
        next = xcb_poll_for_event(conn);
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(next);
        if (next && (next->response_type & 0x7f) == XCB_KEY_PRESS && press->detail == release->detail &&
            press->time == release->time) {
          free(next);
          next = nullptr;  // a repeat: the key stays held
        } else {
          on_release(release);
        }
      }
      free(event);
      // An event taken to check for a repeat but not part of one is handled next, not lost.
      event = next ? next : xcb_poll_for_event(conn);
    }
  }

  void run() {
    open();
    while (!stopping) {
      // Without a connection only the eventfd is polled, so that queued calls still get their
      // error.
      pollfd fds[2] = {{wake_fd, POLLIN, 0}, {conn ? xcb_get_file_descriptor(conn) : -1, POLLIN, 0}};
      ::poll(fds, conn ? 2 : 1, -1);
      if (fds[0].revents & POLLIN) {
        uint64_t count = 0;
        (void)!::read(wake_fd, &count, sizeof count);
      }
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lock(mutex);
        work.swap(tasks);
      }
      for (auto& task : work) task();
      if (conn) {
        // Runs on every wake-up, not just when the socket is readable: a task waiting for a reply
        // may have pulled events into xcb's own queue, which poll does not see.
        read_events();
        if (xcb_connection_has_error(conn)) {
          open_error = "the X display connection for global shortcuts was lost";
          xcb_disconnect(conn);
          conn = nullptr;
          // The server drops the grabs along with the connection, so the records go too.
          grabbed.clear();
          held.clear();
        }
      }
    }
    if (conn) xcb_disconnect(conn);
  }
};

X11GlobalKeys::X11GlobalKeys(std::string display) : impl_(std::make_unique<Impl>()) {
  impl_->display_name = std::move(display);
  impl_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last, since the thread uses display_name and wake_fd right away. The plain pointer
  // stays good because the destructor joins before impl_ goes.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

X11GlobalKeys::~X11GlobalKeys() {
  // Set before the wake-up; the other way round, the thread could use up the signal, see no stop
  // and poll again without a time limit.
  impl_->stopping = true;
  uint64_t one = 1;
  (void)!::write(impl_->wake_fd, &one, sizeof one);
  impl_->thread.join();
  ::close(impl_->wake_fd);
}

Result<GrabResult> X11GlobalKeys::grab(const KeyChord& chord) {
  return impl_->call<GrabResult>([this, chord] { return impl_->do_grab(chord); });
}

Outcome<> X11GlobalKeys::ungrab(const KeyChord& chord) {
  auto done = impl_->call<bool>([this, chord]() -> Result<bool> { return impl_->do_ungrab(chord); });
  if (!done) return fail(done.error());
  return ok_status();
}

void X11GlobalKeys::set_listener(std::function<void(const KeyChord&, bool)> listener) {
  std::lock_guard lock(impl_->mutex);
  impl_->listener = std::move(listener);
}

}  // namespace velnor::platform
