/*
 * Decides whether a mouse press lies on the light window and queues the events that let that
 * window react. The native handle is kept in g_light_handle, and the light-window queries find
 * nothing until one is remembered. light_window_hit_test combines visibility, frame and window
 * identity into one LightWindowHit. The dismiss paths start from that hit and end in
 * emit_light_window_dismiss, either at once or after the double-click delay. Window queries go
 * through hook_platform() and give empty results when it is absent.
 */
#include "hooks/mouse/light_window.h"

#include <atomic>

#include "app/app_handle.h"
#include "hooks/hook_log.h"
#include "hooks/hook_platform.h"
#include "hooks/mouse/mouse_state.h"
#include "logging/log_format.h"

namespace velnor::hooks {
namespace {

constexpr std::string_view kTarget = "velnor_lib::hooks::mouse";

// Zero stands for no handle, so light_window_handle turns it into nullopt. It is atomic because
// the UI thread writes it while hook and timer callbacks read it.
std::atomic<uint64_t> g_light_handle{0};

platform::System* system() {
  auto* p = hook_platform();
  return p ? p->system : nullptr;
}

std::string point_text(int32_t x, int32_t y) { return std::to_string(x) + "," + std::to_string(y); }

}  // namespace

const char* point_hit_text(LightWindowPointHit hit) {
  switch (hit) {
    case LightWindowPointHit::WindowIdentity: return "window-identity";
    case LightWindowPointHit::WindowBounds: return "window-bounds";
    case LightWindowPointHit::Outside: break;
  }
  return "outside";
}

const char* reason_text(PointerSequenceReason reason) {
  switch (reason) {
    case PointerSequenceReason::NewSequence: return "new-sequence";
    case PointerSequenceReason::VisibleLightWindow: return "visible-light-window";
    case PointerSequenceReason::ExcessClick: return "excess-click";
    case PointerSequenceReason::ContinuedClickSequence: break;
  }
  return "continued-click-sequence";
}

// Only a visible light window can be protected or dismissed. With light_visible true and a hit
// Outside, NewSequence still gives "pass-through", while VisibleLightWindow, ExcessClick and
// ContinuedClickSequence give "dismiss-outside".
const char* input_disposition(bool light_visible, LightWindowPointHit hit, PointerSequenceReason reason) {
  if (!light_visible) return "pass-through";
  if (hit != LightWindowPointHit::Outside) return "protect-inside-light-window";
  return reason == PointerSequenceReason::NewSequence ? "pass-through" : "dismiss-outside";
}

void remember_light_window_handle(uint64_t native_handle) { g_light_handle.store(native_handle); }

void remember_light_window() {
  auto* app = hook_app_handle();
  if (!app || !app->platform().windows) return;
  // A failed lookup leaves the earlier handle in place; forgetting it takes an explicit call with
  // 0.
  if (auto handle = app->platform().windows->native_handle("capsule")) remember_light_window_handle(*handle);
}

std::optional<uint64_t> light_window_handle() {
  if (!hook_platform()) return std::nullopt;
  const uint64_t handle = g_light_handle.load();
  if (handle == 0) return std::nullopt;
  return handle;
}

bool light_window_visible() {
  auto handle = light_window_handle();
  auto* sys = system();
  return handle && sys && sys->window_visible(*handle);
}

platform::TopLevelWindow root_window_at_point(int32_t x, int32_t y) {
  auto* sys = system();
  return sys ? sys->window_at_point({x, y}) : platform::TopLevelWindow{};
}

platform::TopLevelWindow foreground_root_window() {
  auto* sys = system();
  return sys ? sys->active_window() : platform::TopLevelWindow{};
}

std::optional<platform::TopLevelWindow> light_window_root() {
  auto handle = light_window_handle();
  auto* sys = system();
  if (!handle || !sys) return std::nullopt;
  return sys->top_level_of(*handle);
}

// Zero marks a window that was not found, so both handles must be nonzero; otherwise two missing
// windows would compare as equal.
bool foreground_is_light_window() {
  auto light = light_window_root();
  auto fg = foreground_root_window();
  return light && light->handle != 0 && fg.handle != 0 && light->handle == fg.handle;
}

// Tests identity first and geometry second: the same root window at the point wins, and the frame
// with its margin counts only for a visible window. The root and pid at the point are filled in
// whatever the outcome, because callers report them as the source.
LightWindowHit light_window_hit_test(int32_t x, int32_t y) {
  LightWindowHit hit;
  hit.x = x;
  hit.y = y;
  hit.light_visible = light_window_visible();
  if (hit.light_visible) {
    auto* p = hook_platform();
    auto handle = light_window_handle();
    if (p && p->pointer && handle) {
      // A missing frame leaves rect_valid false, which rules out WindowBounds but still allows an
      // identity match.
      if (auto frame = p->pointer->window_frame(*handle)) {
        hit.rect_valid = true;
        hit.left = frame->x;
        hit.top = frame->y;
        hit.right = frame->x + frame->width;
        hit.bottom = frame->y + frame->height;
      }
    }
  }
  const auto point = root_window_at_point(x, y);
  hit.point_root = point.handle;
  hit.point_pid = point.pid;
  if (auto light = light_window_root()) {
    hit.light_window_found = true;
    hit.light_root = light->handle;
    hit.light_pid = light->pid;
    // Identity does not look at light_visible, so a caller that needs a window on screen must test
    // that flag itself, as light_window_other_button does.
    if (point.handle != 0 && point.handle == light->handle) {
      hit.identity_match = true;
      hit.point_hit = LightWindowPointHit::WindowIdentity;
      return hit;
    }
  }
  // The margin widens each side by two: a frame from 100 with width 200 gives right 300, so x from
  // 98 to 302 counts as inside.
  const bool in_bounds = hit.rect_valid && x >= hit.left - 2 && x <= hit.right + 2 && y >= hit.top - 2 &&
                         y <= hit.bottom + 2;
  hit.point_hit = hit.light_visible && in_bounds ? LightWindowPointHit::WindowBounds : LightWindowPointHit::Outside;
  return hit;
}

void emit_pointer_sequence_start(uint64_t seq, int32_t x, int32_t y, int64_t source_hwnd, uint32_t source_pid,
                                 bool started_with_text_cursor, uint8_t click_count, PointerSequenceReason reason,
                                 bool light_visible, LightWindowPointHit hit) {
  queue_mouse_event("light-window-pointer-sequence-start",
                    json{{"x", x},
                         {"y", y},
                         {"mouse_seq", seq},
                         {"emitted_at_ms", wall_clock_ms()},
                         {"source_hwnd", source_hwnd},
                         {"source_pid", source_pid},
                         {"started_with_text_cursor", started_with_text_cursor},
                         {"started_on_capsule", light_visible && hit != LightWindowPointHit::Outside},
                         {"light_window_input_disposition", input_disposition(light_visible, hit, reason)},
                         {"light_window_point_hit", point_hit_text(hit)},
                         {"click_count", click_count},
                         {"pointer_sequence_reason", reason_text(reason)}});
}

// The source window is looked up afresh at the point, so after a delay it describes what lies
// there at emission, not at the press.
void emit_light_window_dismiss(uint64_t seq, int32_t x, int32_t y, const std::string& reason) {
  const uint64_t latest = mouse_globals().latest_mouse_seq.load();
  const auto source = root_window_at_point(x, y);
  if (mouse_verbose()) {
    debug_lazy(kTarget, [&] {
      return "[mouse] emit light-window-dismiss mouse_seq=" + std::to_string(seq) + " reason=" + reason +
             " point=" + point_text(x, y) + " source_hwnd=" + std::to_string(source.handle) +
             " source_pid=" + std::to_string(source.pid);
    });
  }
  queue_mouse_event("light-window-dismiss", json{{"x", x},
                                                 {"y", y},
                                                 {"mouse_seq", seq},
                                                 {"latest_mouse_seq", latest},
                                                 {"emitted_at_ms", wall_clock_ms()},
                                                 {"source", "mouse"},
                                                 {"reason", reason},
                                                 {"source_hwnd", source.handle},
                                                 {"source_pid", source.pid}});
}

// Repeats the hit test at the moment of the check, since the light window may have been shown,
// moved or hidden since the press. Both kinds of hit suppress the event.
void light_window_dismiss_check(uint64_t seq, int32_t x, int32_t y, const std::string& reason) {
  const auto hit = light_window_hit_test(x, y);
  log_light_window_probe(seq, "dismiss-check", reason, hit);
  if (hit.point_hit == LightWindowPointHit::Outside) {
    emit_light_window_dismiss(seq, x, y, reason);
    return;
  }
  debug_lazy(kTarget, [&] {
    return "[mouse] skip light-window-dismiss mouse_seq=" + std::to_string(seq) +
           " reason=capsule-window point_hit=" + point_hit_text(hit.point_hit) + " dismiss_reason=" + reason +
           " point=" + point_text(x, y);
  });
}

bool light_window_other_button(OtherMouseInput input, int32_t x, int32_t y) {
  const auto hit = light_window_hit_test(x, y);
  // False lets other_button go on to its shortcut match. With the light window visible the result
  // is true for a hit inside as well as outside, so no shortcut runs.
  if (!hit.light_visible) return false;
  if (hit.point_hit == LightWindowPointHit::Outside) {
    // The number comes from the counter shared with left presses, but latest_mouse_seq is left
    // alone, so this input does not cancel a waiting delayed dismiss.
    const uint64_t seq = mouse_globals().mouse_seq.fetch_add(1);
    const char* reason = "wheel";
    switch (input) {
      case OtherMouseInput::RightDown: reason = "right-button"; break;
      case OtherMouseInput::MiddleDown: reason = "middle-button"; break;
      case OtherMouseInput::XDown: reason = "x-button"; break;
      case OtherMouseInput::Wheel:
      case OtherMouseInput::HWheel: break;
    }
    emit_light_window_dismiss(seq, x, y, reason);
    return true;
  }
  debug_lazy(kTarget, [&] {
    return std::string("[mouse] skip light-window mouse input reason=light-window point_hit=") +
           point_hit_text(hit.point_hit) + " point=" + point_text(x, y);
  });
  return true;
}

void spawn_delayed_dismiss(uint64_t seq, int32_t x, int32_t y) {
  auto* p = hook_platform();
  auto* input = hook_input();
  if (!p || !p->clock) return;
  // Waits the full double-click time, or 500 ms when there is no input source, so a second press
  // has the chance to arrive first.
  const uint32_t delay = input ? input->pointer_metrics().double_click_ms : 500;
  // The wait runs on the platform clock, so the double can step through it.
  p->clock->call_after(delay, [seq, x, y] {
    run_guarded("mouse-delayed-dismiss", [&] {
      const auto& globals = mouse_globals();
      const char* skip = nullptr;
      // Both comparisons are strict, so a press does not cancel its own dismiss: for seq 7 a
      // latest value of 7 goes on and 8 skips.
      if (globals.latest_mouse_seq.load() > seq) {
        skip = " because a later mouse sequence started";
      } else if (globals.latest_trigger_mouse_seq.load() > seq) {
        skip = " because a later trigger won";
      }
      if (skip) {
        debug_lazy(kTarget, [&] { return "[mouse] skip delayed light-window-dismiss mouse_seq=" + std::to_string(seq) + skip; });
        return;
      }
      light_window_dismiss_check(seq, x, y, "selection-reject.drag-threshold-not-met.text-cursor.delayed");
    });
  });
}

void log_light_window_probe(uint64_t seq, const std::string& phase, const std::string& reason, const LightWindowHit& hit) {
  debug_lazy(kTarget, [&] {
    // A frame that was not read prints as "none" rather than as four zeros, which would look like
    // a real rectangle.
    const std::string rect = hit.rect_valid ? std::to_string(hit.left) + "," + std::to_string(hit.top) + "," +
                                                  std::to_string(hit.right) + "," + std::to_string(hit.bottom)
                                            : "none";
    return "[mouse] light-window-probe phase=" + phase + " mouse_seq=" + std::to_string(seq) + " reason=" + reason +
           " visible=" + bool_text(hit.light_visible) + " hit=" + point_hit_text(hit.point_hit) +
           " cursor=" + point_text(hit.x, hit.y) + " source_hwnd=" + std::to_string(hit.point_root) +
           " source_pid=" + std::to_string(hit.point_pid) + " light_hwnd=" + std::to_string(hit.light_root) +
           " light_pid=" + std::to_string(hit.light_pid) + " identity_match=" + bool_text(hit.identity_match) +
           " rect=" + rect;
  });
}

bool mouse_verbose() {
  static const bool verbose = debug_flag_enabled("VELNOR_DEBUG_MOUSE_VERBOSE");
  return verbose;
}

}  // namespace velnor::hooks
