#include "hooks/uia/selection_listener.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "commands/clipboard/capture_checks.h"
#include "commands/clipboard/selection_read.h"
#include "hooks/capsule_hooks_config.h"
#include "hooks/clock_wait.h"
#include "hooks/hook_log.h"
#include "hooks/hook_platform.h"
#include "hooks/mouse/mouse_hook.h"
#include "hooks/mouse/mouse_state.h"
#include "hooks/pipeline/window_helpers.h"
#include "hooks/selection_session/selection_session_manager.h"
#include "logging/log_format.h"
#include "logging/logging.h"
#include "logging/thread_guard.h"
#include "selection_capture/selection_snapshot.h"
#include "support/text.h"

namespace velnor::hooks {
namespace {

constexpr std::string_view kTarget = "velnor_lib::hooks::uia";
constexpr int64_t kRecentGestureMs = 1500;
constexpr int64_t kDuplicateMs = 300;
constexpr int32_t kBoundsMargin = 100;
constexpr uint64_t kDiagnosticEveryMs = 1000;
constexpr int64_t kPressCatchUpMs = 250;
constexpr int64_t kPressPollMs = 5;
constexpr int64_t kHeldButtonPollMs = 10;
constexpr int64_t kHeldButtonReadMs = 5000;  // a session's own time-out

bool verbose() { return log::debug_flag(log::DebugFlag::UiaVerbose); }

struct Listener {
  std::mutex mutex;
  std::condition_variable wake;
  bool read_pending = false;
  bool stopping = false;
  std::unique_ptr<platform::InputLoop> watch;
  std::thread watch_thread;
  std::thread reader_thread;
};

struct Shared {
  std::atomic<bool> running{false};                          // UIA_LISTENER_RUNNING
  std::mutex sender_mutex;
  std::optional<TriggerSender> sender;                       // UIA_EVENT_SENDER
  std::mutex last_text_mutex;
  std::optional<std::pair<std::string, int64_t>> last_text;  // LAST_UIA_TEXT
  std::atomic<uint64_t> last_diagnostic_ms{0};
  std::atomic<uint32_t> suppressed{0};
  std::mutex listener_mutex;
  std::shared_ptr<Listener> listener;
};
// Never destroyed: a listener still running at exit ends with the process.
Shared& shared() {
  static Shared* s = new Shared;
  return *s;
}

std::atomic<uint32_t>& publications() {
  static std::atomic<uint32_t> count{0};
  return count;
}

std::atomic<uint64_t>& last_claim_time() {
  static std::atomic<uint64_t> time_ms{0};
  return time_ms;
}

const char* gesture_name(MouseGestureKind kind) {
  switch (kind) {
    case MouseGestureKind::DoubleClick: return "double-click";
    case MouseGestureKind::Drag: return "drag-select";
    case MouseGestureKind::TripleClick: return "triple-click";
    case MouseGestureKind::ShiftClick: return "shift-click-select";
    case MouseGestureKind::LongPress: break;
  }
  return "long-press";
}

bool gesture_enabled(MouseGestureKind kind, const CapsuleHooksConfig& c) {
  switch (kind) {
    case MouseGestureKind::DoubleClick: return c.mouse_double_click_enabled;
    case MouseGestureKind::Drag: return c.drag_select_enabled;
    case MouseGestureKind::TripleClick: return c.mouse_triple_click_enabled;
    case MouseGestureKind::ShiftClick: return c.shift_click_select_enabled;
    case MouseGestureKind::LongPress: break;
  }
  return c.long_press_enabled;
}

// The window of the selection: the top-level under the pointer when its
// process owns PRIMARY, else the active window when it does, else none.
platform::TopLevelWindow selection_window(platform::Platform& p, uint32_t owner, CursorPosition at) {
  if (!p.system || owner == 0) return {0, owner};
  auto under = p.system->window_at_point({at.x, at.y});
  if (under.handle != 0 && under.pid == owner) return under;
  auto active = p.system->active_window();
  if (active.handle != 0 && active.pid == owner) return active;
  return {0, owner};
}

bool outside_window(platform::Platform& p, int64_t hwnd, CursorPosition at) {
  if (hwnd == 0 || !p.pointer) return false;
  auto frame = p.pointer->window_frame(static_cast<uint64_t>(hwnd));
  if (!frame) return false;
  const auto& r = *frame;
  return at.x < r.x - kBoundsMargin || at.y < r.y - kBoundsMargin || at.x > r.x + r.width + kBoundsMargin ||
         at.y > r.y + r.height + kBoundsMargin;
}

void diagnostic(const PrimarySelection& sel, uint64_t chars, int64_t now_epoch) {
  if (!verbose()) return;
  auto& s = shared();
  const uint64_t last = s.last_diagnostic_ms.load();
  if (last != 0 && uint64_t(now_epoch) - last < kDiagnosticEveryMs) {
    s.suppressed.fetch_add(1);
    return;
  }
  s.last_diagnostic_ms.store(uint64_t(now_epoch));
  log::debug(kTarget, "[selection-uia-diagnostic] event-sender cursor=(" + std::to_string(sel.pointer.x) + ", " +
                          std::to_string(sel.pointer.y) + ") textLen=" + std::to_string(chars) +
                          " suppressed=" + std::to_string(s.suppressed.exchange(0)) + " owner=" +
                          (sel.owner_pid ? std::to_string(*sel.owner_pid) : std::string("none")));
}

// LAST_UIA_TEXT: true when the same text was sent less than 300 ms ago.
bool repeated_text(const std::string& text, int64_t now) {
  auto& s = shared();
  std::lock_guard lock(s.last_text_mutex);
  if (s.last_text && s.last_text->first == text && now - s.last_text->second < kDuplicateMs) return true;
  s.last_text = {text, now};
  return false;
}

void send_text_selection(TextSelection trigger) {
  auto& s = shared();
  std::lock_guard lock(s.sender_mutex);
  if (s.sender) (void)s.sender->send(std::move(trigger));
}

void offer_as_trigger(platform::Platform& p, const std::string& text, uint64_t chars, CursorPosition at, int64_t hwnd,
                      uint32_t pid, int64_t now) {
  std::optional<GestureRecord> gesture;
  std::optional<int64_t> last_press;
  bool rule = false;
  {
    auto& g = mouse_globals();
    std::lock_guard lock(g.state_mutex);
    if (g.state.last_gesture && now - g.state.last_gesture->at_ms < kRecentGestureMs) gesture = g.state.last_gesture;
    last_press = g.state.last_left_down_at;
    if (gesture) {
      auto config = stored_capsule_hooks_config();
      rule = config && config->enabled && config->text_selection_enabled && gesture_enabled(gesture->kind, *config);
    }
  }
  if (gesture) record_uia_selection_snapshot(p, gesture_name(gesture->kind), text, at, hwnd, pid);
  if (rule) {
    if (repeated_text(text, now)) return;
    send_text_selection(TextSelection{text, at, hwnd, pid});
    return;
  }
  if (last_press && now - *last_press < kRecentGestureMs && verbose()) {
    log::debug(kTarget, "[selection-uia] ignored-text-selection reason=no-recent-text-selection-trigger hadRecentClick=true"
                        " recentSelectionIntent=" + std::string(gesture ? gesture_name(gesture->kind) : "none") +
                            " textLen=" + std::to_string(chars) + " sourceHwnd=" + std::to_string(hwnd) +
                            " sourcePid=" + std::to_string(pid) + " cursor=" + std::to_string(at.x) + "," +
                            std::to_string(at.y));
  }
}

// The button is down on the desktop but the mouse hook has not handled that
// press yet (its thread is behind, or the hook is not running at all).
bool press_not_yet_seen(platform::Platform& p) {
  if (!p.pointer || !mouse_hook_running()) return false;
  auto down = p.pointer->primary_button_down();
  if (!down || !*down) return false;
  auto& g = mouse_globals();
  std::lock_guard lock(g.state_mutex);
  return !g.state.left_down;
}

// A program that selects at the press (a double-click's word) claims PRIMARY
// on its own connection, and its text can reach us before the mouse hook has
// opened the press's session; the evidence would then find no session and be
// lost. Waits, briefly, until the hook has seen the press.
void await_press_seen(platform::Platform& p) {
  if (!p.clock) return;
  const int64_t deadline = p.clock->monotonic_ms() + kPressCatchUpMs;
  while (press_not_yet_seen(p) && p.clock->monotonic_ms() < deadline) clock_sleep(*p.clock, kPressPollMs);
}

CursorPosition pointer_now(platform::Platform& p) {
  if (p.pointer) {
    if (auto at = p.pointer->position()) return {at->x, at->y};
  }
  if (p.screen) {
    if (auto at = p.screen->cursor_position()) return {at->x, at->y};
  }
  return {};
}

// The left button is down on a press that may drag: not the second or third
// press of a click sequence, whose word or line programs publish at the press.
bool drag_press_held(platform::Platform& p) {
  if (!p.pointer) return false;
  auto down = p.pointer->primary_button_down();
  if (!down || !*down) return false;
  auto& g = mouse_globals();
  std::lock_guard lock(g.state_mutex);
  return g.state.left_down && !g.state.double_click_press;
}

// Some programs (an office suite) fill PRIMARY once, at its first request
// after they claimed it, and keep serving that text while a drag goes on:
// a read in the middle of a drag would freeze its first letters as the
// selection. So a publication made during a drag's press is read once the
// button is up (changes meanwhile fold into that one read).
void await_drag_release(platform::Platform& p, Listener& listener) {
  if (!p.clock) return;
  await_press_seen(p);
  const int64_t deadline = p.clock->monotonic_ms() + kHeldButtonReadMs;
  while (drag_press_held(p) && p.clock->monotonic_ms() < deadline) {
    {
      std::lock_guard lock(listener.mutex);
      if (listener.stopping) return;
    }
    clock_sleep(*p.clock, kHeldButtonPollMs);
  }
}

void reader_loop(std::shared_ptr<Listener> listener) {
  for (;;) {
    {
      std::unique_lock lock(listener->mutex);
      listener->wake.wait(lock, [&] { return listener->read_pending || listener->stopping; });
      if (listener->stopping) return;
    }
    auto* p = hook_platform();
    // Woken by an owner change: PRIMARY holds a selection published by now.
    if (p && p->clipboard && p->clock) {
      selection_capture::note_primary_published(selection_capture::epoch_ms_now(*p->clock));
    }
    if (p) await_drag_release(*p, *listener);
    {
      std::lock_guard lock(listener->mutex);
      if (listener->stopping) return;
      listener->read_pending = false;
    }
    if (!p || !p->clipboard) continue;
    PrimarySelection sel;
    sel.pointer = pointer_now(*p);
    auto read = p->clipboard->read_primary(clipboard::kPrimaryReadWaitMs);
    sel.text = std::move(read.text);
    sel.owner_pid = read.owner_pid;
    run_guarded("uia-selection-listener", [&] { handle_primary_selection(*p, sel); });
  }
}

}  // namespace

void record_uia_selection_snapshot(platform::Platform& p, const std::string& trigger, const std::string& text,
                                   CursorPosition cursor, int64_t hwnd, uint32_t pid) {
  selection_capture::SelectionSnapshot snapshot;
  if (hwnd != 0 || pid != 0) {
    selection_capture::SelectionTarget target;
    if (hwnd != 0) target.hwnd = hwnd;
    if (pid != 0) {
      target.pid = pid;
      target.process = process_image_path(p, pid);
    }
    target.cursor = selection_capture::SelectionCursor{cursor.x, cursor.y};
    snapshot.target = target;
  }
  snapshot.capture_path = "uia-event-sender(0ms," + std::to_string(text::count_code_points(text)) + "ch)";
  snapshot.text = text;
  snapshot.trigger = trigger;
  snapshot.captured_at = p.clock ? selection_capture::epoch_ms_now(*p.clock) : 0;
  snapshot.cursor = selection_capture::SelectionCursor{cursor.x, cursor.y};
  snapshot.origin = selection_capture::SnapshotOrigin::UiaEvidence;
  selection_capture::store_selection_snapshot(std::move(snapshot));
}

void handle_primary_selection(platform::Platform& p, const PrimarySelection& sel) {
  const uint32_t owner = sel.owner_pid.value_or(0);
  const auto window = selection_window(p, owner, sel.pointer);
  if (outside_window(p, window.handle, sel.pointer)) return;
  std::string text = sel.text ? std::string(text::trim_unicode(*sel.text)) : std::string();
  const uint64_t chars = text::count_code_points(text);
  diagnostic(sel, chars, p.clock ? p.clock->now_ms() : 0);
  if (text.empty()) return;
  // A password field shows its mask: neither evidence nor a trigger, and the
  // selection before it, selected away from, is no longer offered either.
  if (clipboard::masked_text(text)) {
    selection_capture::clear_selection_snapshot();
    return;
  }
  await_press_seen(p);
  const int64_t now = p.clock ? p.clock->monotonic_ms() : 0;
  auto outcome = selection_session_manager().record_session_uia_text(text, chars, sel.pointer.x, sel.pointer.y,
                                                                      window.handle, window.pid, now);
  if (const auto* recorded = std::get_if<UiaTextRecorded>(&outcome)) {
    record_uia_selection_snapshot(p, recorded->kind, text, sel.pointer, window.handle, window.pid);
    if (verbose()) {
      log::debug(kTarget, "UIA: recorded text evidence for active session #" + std::to_string(recorded->session_id) +
                              " (" + std::to_string(chars) + " chars)");
    }
    return;
  }
  if (const auto* late = std::get_if<UiaTextLate>(&outcome)) {
    record_uia_selection_snapshot(p, late->kind, text, sel.pointer, window.handle, window.pid);
    if (verbose()) {
      log::debug(kTarget, "UIA: recorded late text evidence after session #" + std::to_string(late->session_id) +
                              " commit (" + std::to_string(chars) + " chars)");
    }
    return;
  }
  offer_as_trigger(p, text, chars, sel.pointer, window.handle, window.pid, now);
}

uint32_t primary_publication_count() { return publications().load(); }

bool primary_published_after(uint32_t seen, uint64_t input_time_ms) {
  const uint64_t claimed = last_claim_time().load();
  if (input_time_ms == 0 || claimed == 0) return publications().load() != seen;
  // X event times are 32-bit milliseconds that wrap.
  return static_cast<int32_t>(static_cast<uint32_t>(claimed) - static_cast<uint32_t>(input_time_ms)) >= 0;
}

TriggerReceiver spawn_uia_thread() {
  auto& s = shared();
  auto [sender, receiver] = make_channel<PipelineTrigger>();
  if (s.running.exchange(true)) return std::move(receiver);  // already running: a closed channel
  selection_session_manager();  // the mouse hook reports to it from now on
  {
    std::lock_guard lock(s.sender_mutex);
    s.sender = std::move(sender);
  }
  auto* input = hook_input();
  auto listener = std::make_shared<Listener>();
  auto watch = input ? input->open_primary_owner_watch([weak = std::weak_ptr<Listener>(listener)](uint64_t claimed) {
    last_claim_time().store(claimed);  // before the count: a reader of the new count sees its time
    publications().fetch_add(1);
    if (auto l = weak.lock()) {
      {
        std::lock_guard lock(l->mutex);
        l->read_pending = true;
      }
      l->wake.notify_all();
    }
  })
                     : Result<std::unique_ptr<platform::InputLoop>>(fail(std::string("no desktop input")));
  if (!watch) {
    log::error(kTarget, "UIA: AddAutomationEventHandler failed: " + watch.error());
    s.running.store(false);
    return std::move(receiver);
  }
  listener->watch = std::move(*watch);
  log::info(kTarget, "UIA: TextSelectionChanged handler registered");
  listener->watch_thread = std::thread([l = listener.get()] {
    if (run_guarded("uia-selection-listener", [&] { l->watch->run(); })) shared().running.store(false);
  });
  listener->reader_thread = std::thread([listener] { reader_loop(listener); });
  std::lock_guard lock(s.listener_mutex);
  s.listener = std::move(listener);
  return std::move(receiver);
}

void stop_uia_listener() {
  auto& s = shared();
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(s.listener_mutex);
    listener = std::move(s.listener);
  }
  s.running.store(false);
  if (!listener) return;
  listener->watch->stop();
  {
    std::lock_guard lock(listener->mutex);
    listener->stopping = true;
  }
  listener->wake.notify_all();
  listener->watch_thread.join();
  listener->reader_thread.join();
  log::info(kTarget, "UIA: handler unregistered");
}

void shutdown_uia_listener() {
  stop_uia_listener();
  auto& s = shared();
  std::lock_guard lock(s.sender_mutex);
  s.sender.reset();
}

bool uia_listener_running() { return shared().running.load(); }

}  // namespace velnor::hooks
