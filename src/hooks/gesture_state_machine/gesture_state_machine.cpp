/*
 * Recognises presses, taps, double taps and holds of single modifier keys and sends them on as
 * events. Each key event goes through its slot's state under that slot's mutex, and the resulting
 * message is queued at once or after a delay on the platform clock. A separate thread drains the
 * queue and emits the payloads. Every accepted press or release raises the slot's seq, which is
 * how a delayed message finds out that it has been overtaken. Key events have no effect until the
 * emitter has been started.
 */
#include "hooks/gesture_state_machine/gesture_state_machine.h"

#include <array>
#include <mutex>

#include "hooks/hook_log.h"
#include "hooks/hook_platform.h"
#include "hooks/keyboard/trigger_keys.h"
#include "hooks/keyboard/virtual_keys.h"
#include "hooks/mouse/light_window.h"
#include "hooks/mouse/mouse_state.h"
#include "logging/log_format.h"
#include "logging/thread_guard.h"

namespace velnor::hooks {
namespace {

constexpr std::string_view kTarget = "velnor_lib::hooks::gesture_state_machine";
constexpr std::string_view kKeyboardTarget = "velnor_lib::hooks::keyboard";
// Longest hold, inclusive, that still counts as a tap.
constexpr int64_t kTapMs = 180;
// Used twice: as the longest gap between a tap's release and the next press, and as the time that
// tap's release event is held back.
constexpr int64_t kDoubleTapWindowMs = 250;
// Longest hold, inclusive, of a double press that ends in Persist rather than Release.
constexpr int64_t kPersistMs = 1000;
constexpr int64_t kLongDoubleReleaseDelayMs = 150;

struct LockedSlot {
  std::mutex mutex;
  GestureSlotState state;
};

// GESTURE_SLOTS_STATE.
std::array<LockedSlot, kGestureSlotCount>& slots() {
  static std::array<LockedSlot, kGestureSlotCount> all;
  return all;
}

// One event for the emitter thread to send.
struct EmitterItem {
  GestureSlot slot;
  GestureEvent event;
  CursorPosition cursor;
  GestureSource source;
};

std::mutex g_sender_mutex;
std::optional<Sender<EmitterItem>> g_sender;  // GESTURE_SENDER

bool verbose() {
  // Read once, so changing the flag later has no effect on the running process.
  static const bool on = debug_flag_enabled("VELNOR_DEBUG_GESTURE_VERBOSE");
  return on;
}

void emit_gesture_event(const EmitterItem& item) {
  // Tested when an item leaves the queue, so events queued before a pause are dropped too. The
  // slot states keep moving meanwhile.
  if (gesture_paused().load()) {
    debug_lazy(kTarget, [&] { return std::string("[gesture] paused, skip ") + slot_name(item.slot) + " " + event_name(item.event); });
    return;
  }
  if (verbose()) {
    debug_lazy(kTarget, [&] { return std::string("[gesture] emit ") + slot_name(item.slot) + " " + event_name(item.event); });
  }
  json payload{{"slot", slot_name(item.slot)},
               {"event", event_name(item.event)},
               {"cursor", {{"x", item.cursor.x}, {"y", item.cursor.y}}}};
  if (item.source.source_hwnd) payload["source_hwnd"] = *item.source.source_hwnd;
  if (item.source.source_pid) payload["source_pid"] = *item.source.source_pid;
  (void)emit_to_all_guarded("gesture-emitter.emit", HookEmitItem{"gesture-event", std::move(payload)});
}

void run_gesture_emitter(Receiver<EmitterItem> receiver) {
  while (auto item = receiver.receive()) emit_gesture_event(*item);
}

// The other key of the same family does not count: RCtrl held leaves LCtrl free to start a
// gesture, while a held Shift blocks it.
bool other_family_held(GestureSlot slot) {
  const auto& m = modifier_state();
  switch (slot) {
    case GestureSlot::LCtrl:
    case GestureSlot::RCtrl: return m.shift() || m.alt() || m.win();
    case GestureSlot::LAlt:
    case GestureSlot::RAlt: return m.ctrl() || m.shift() || m.win();
    case GestureSlot::LShift:
    case GestureSlot::RShift: return m.ctrl() || m.alt() || m.win();
    case GestureSlot::LWin:
    case GestureSlot::RWin: break;
  }
  return m.ctrl() || m.shift() || m.alt();
}

bool slot_seq_is(GestureSlot slot, uint64_t seq) {
  auto& locked = slots()[size_t(slot)];
  std::lock_guard lock(locked.mutex);
  return locked.state.seq == seq;
}

// A delayed message is sent when it falls due, unless a later press or
// release of its key has moved the slot's seq on by then.
void send(EmitterItem item, int64_t delay_ms, uint64_t seq) {
  // Works on a copy, so the sender mutex is not held while sending or scheduling.
  std::optional<Sender<EmitterItem>> sender;
  {
    std::lock_guard lock(g_sender_mutex);
    sender = g_sender;
  }
  if (!sender) return;
  auto* p = hook_platform();
  // Without a clock a delayed message goes out at once and skips the seq test.
  if (delay_ms <= 0 || !p || !p->clock) {
    (void)sender->send(std::move(item));
    return;
  }
  p->clock->call_after(delay_ms, [sender = *sender, item = std::move(item), seq]() mutable {
    if (slot_seq_is(item.slot, seq)) (void)sender.send(std::move(item));
  });
}

}  // namespace

const char* slot_name(GestureSlot slot) {
  // Indexed by the enum's value, so the order here must match the enum's.
  static constexpr std::array<const char*, kGestureSlotCount> names{"LCtrl", "RCtrl", "LAlt", "RAlt",
                                                                    "LShift", "RShift", "LWin", "RWin"};
  return names[size_t(slot)];
}

const char* event_name(GestureEvent event) {
  static constexpr std::array<const char*, 4> names{"press", "release", "doublePress", "persist"};
  return names[size_t(event)];
}

std::optional<GestureSlot> gesture_slot_of(uint32_t code) {
  switch (code) {
    case vk::kLControl: return GestureSlot::LCtrl;
    case vk::kRControl: return GestureSlot::RCtrl;
    case vk::kLMenu: return GestureSlot::LAlt;
    case vk::kRMenu: return GestureSlot::RAlt;
    case vk::kLShift: return GestureSlot::LShift;
    case vk::kRShift: return GestureSlot::RShift;
    case vk::kLWin: return GestureSlot::LWin;
    case vk::kRWin: return GestureSlot::RWin;
    default: return std::nullopt;
  }
}

// Starts a press, or a double press if a recent tap is remembered. Example: press at 0 gives Press
// with seq 1; release at 100 is a tap, seq 2, its Release due at 350; a press at 300 comes 200 ms
// after the tap and gives DoublePress with seq 3, so the waiting Release is dropped.
std::optional<GestureMessage> gesture_press(GestureSlotState& s, int64_t now, bool other_held) {
  // A gap of exactly 250 ms still counts. The old tap is forgotten even when the press itself is
  // refused below.
  if (s.last_tap_at && now - *s.last_tap_at > kDoubleTapWindowMs) s.last_tap_at.reset();
  // Auto-repeat of a held key ends here. A press refused because of another modifier does not mark
  // the slot as pressed, so its release is ignored as well.
  if (other_held || s.pressed) return std::nullopt;
  s.pressed = true;
  s.press_at = now;
  s.seq += 1;
  if (s.last_tap_at) {
    s.last_tap_at.reset();
    s.double_pending = true;
    return GestureMessage{GestureEvent::DoublePress, 0, s.seq};
  }
  s.double_pending = false;
  return GestureMessage{GestureEvent::Press, 0, s.seq};
}

std::optional<GestureMessage> gesture_release(GestureSlotState& s, int64_t now) {
  if (!s.pressed) return std::nullopt;
  const int64_t held = s.press_at ? now - *s.press_at : 0;
  s.pressed = false;
  s.press_at.reset();
  // The release of a double press leaves no tap behind, so a third quick press starts over as a
  // plain Press. Held for 400 ms it gives Persist; held for 1500 ms it gives Release after a
  // further 150 ms.
  if (s.double_pending) {
    s.double_pending = false;
    s.last_tap_at.reset();
    s.seq += 1;
    if (held <= kPersistMs) return GestureMessage{GestureEvent::Persist, 0, s.seq};
    return GestureMessage{GestureEvent::Release, kLongDoubleReleaseDelayMs, s.seq};
  }
  // Raised before the message is built, so the message carries the slot's current number and stays
  // valid until the next accepted press or release.
  s.seq += 1;
  // Up to 180 ms the Release waits 250 ms, giving a second press time to replace it; a hold of 181
  // ms is released at once and cannot begin a double tap.
  if (held <= kTapMs) {
    s.last_tap_at = now;
    return GestureMessage{GestureEvent::Release, kDoubleTapWindowMs, s.seq};
  }
  s.last_tap_at.reset();
  return GestureMessage{GestureEvent::Release, 0, s.seq};
}

// Moves the slot first and decides afterwards whether to send. The sender and slot mutexes are
// taken one after the other, never nested, and both are free again by the time the message is
// sent.
void feed_gesture_key(GestureSlot slot, bool down) {
  platform::Point cursor;
  auto* p = hook_platform();
  if (p && p->screen) cursor = p->screen->cursor_position().value_or(platform::Point{});
  {
    std::lock_guard lock(g_sender_mutex);
    // Returning before the slot is touched keeps presses made before the emitter exists from
    // leaving a slot marked as pressed.
    if (!g_sender) return;
  }
  const auto fg = foreground_root_window();
  const auto light = light_window_root();
  // In front of the light window the key still moves the slot (so a release
  // there is not lost), but nothing is sent.
  const bool on_light_window = light && light->handle != 0 && light->handle == fg.handle;
  const int64_t now = monotonic_ms();
  std::optional<GestureMessage> message;
  {
    auto& locked = slots()[size_t(slot)];
    std::lock_guard lock(locked.mutex);
    message = down ? gesture_press(locked.state, now, other_family_held(slot)) : gesture_release(locked.state, now);
  }
  if (on_light_window) {
    debug_lazy(kKeyboardTarget, [&] { return std::string("[gesture] skip reason=light-window slot=") + slot_name(slot); });
    return;
  }
  if (!message) return;
  GestureSource source;
  if (fg.handle != 0) source.source_hwnd = fg.handle;
  if (fg.pid != 0) source.source_pid = fg.pid;
  send(EmitterItem{slot, message->event, {cursor.x, cursor.y}, source}, message->delay_ms, message->seq);
}

// The mutex is held throughout, so two callers cannot start two threads. Without an app handle
// nothing is stored, and a later call can try again.
bool spawn_gesture_emitter_once() {
  std::lock_guard lock(g_sender_mutex);
  if (g_sender) return true;
  if (!hook_app_handle()) {
    log::warn(kTarget, "[gesture] app_handle not ready, skip emitter init");
    return false;
  }
  auto [sender, receiver] = make_channel<EmitterItem>();
  g_sender = std::move(sender);
  // The detached thread owns the receiver and loops until every copy of the sender is gone; the
  // one kept in g_sender holds the channel open.
  spawn_guarded("gesture-emitter", [receiver = std::move(receiver)]() mutable { run_gesture_emitter(std::move(receiver)); })
      .detach();
  log::info(kTarget, "[gesture] emitter started");
  return true;
}

bool gesture_emitter_started() {
  std::lock_guard lock(g_sender_mutex);
  return g_sender.has_value();
}

std::atomic<bool>& gesture_paused() {
  static std::atomic<bool> paused{false};
  return paused;
}

}  // namespace velnor::hooks
