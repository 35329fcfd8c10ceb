/*
 * Turns the raw mouse stream into selection, click and long-press triggers for the pipeline.
 * mouse_hook_proc first lets a capture overlay claim the event, then dispatches it: left_down
 * numbers and classifies the press and may open a selection session, move turns it into a drag,
 * and left_up releases the session and sends the result. The press record in mouse_globals().state
 * is shared with the long-press timer and is guarded by state_mutex. Triggers leave through
 * send_hook_event into the channel whose receiver start_mouse_hook_threads returned. Events are
 * passed on, except a press that matches an active shortcut and its release.
 */
#include "hooks/mouse/mouse_hook.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "hooks/capsule_hooks_config.h"
#include "hooks/capture_pointer.h"
#include "hooks/hook_log.h"
#include "hooks/hook_platform.h"
#include "hooks/hook_thread.h"
#include "hooks/mouse/light_window.h"
#include "hooks/mouse/mouse_shortcuts.h"
#include "hooks/mouse/mouse_state.h"
#include "hooks/mouse/selection_sessions.h"
#include "hooks/uia/selection_listener.h"

namespace velnor::hooks {
namespace {

using platform::InputVerdict;
using platform::MouseInput;
using platform::MouseInputKind;

constexpr std::string_view kTarget = "velnor_lib::hooks::mouse";
constexpr int64_t kLongPressMs = 500;

// Guards g_trigger_slot. left_down and left_up reach send_hook_event while holding state_mutex, so
// code that holds this mutex must not take state_mutex, or the two orders could deadlock.
std::mutex g_trigger_slot_mutex;
std::optional<TriggerSender> g_trigger_slot;  // MOUSE_TRIGGER_SLOT
HookThread& hook_thread() {
  static HookThread thread;
  return thread;
}

std::string point_text(int32_t x, int32_t y) { return std::to_string(x) + "," + std::to_string(y); }

bool text_cursor_now() {
  auto* input = hook_input();
  return input && input->text_cursor();
}

platform::PointerMetrics metrics() {
  auto* input = hook_input();
  return input ? input->pointer_metrics() : platform::PointerMetrics{};
}

// True when the press at t, x, y continues the recorded click. Time is exclusive and distance
// inclusive: with d 500 and hx 2, a press 499 ms later and 2 pixels away matches, one 500 ms later
// does not. A time of 0 counts as no record, and the check for t below c->time keeps the unsigned
// subtraction from wrapping.
bool matches(const std::optional<ClickRecord>& c, uint64_t t, int32_t x, int32_t y, uint64_t d, int32_t hx, int32_t hy) {
  if (!c || c->time == 0) return false;
  if (t < c->time || t - c->time >= d) return false;
  return std::abs(int64_t{x} - c->x) <= hx && std::abs(int64_t{y} - c->y) <= hy;
}

// Which click of its sequence a press is; sets click_count, the sequence
// flags and the close-only record.
PointerSequenceReason classify_click(MouseState& s, uint64_t t, int32_t x, int32_t y, bool tc, bool light_visible) {
  // The double-click size spans the whole box around the first press, so half of it is the reach
  // to either side: a width of 4 allows 2.
  const auto m = metrics();
  const int32_t hx = m.double_click_width / 2;
  const int32_t hy = m.double_click_height / 2;
  PointerSequenceReason reason;
  // The earlier press was recorded as close-only, so this one is counted as the second click
  // whatever click_count held before. This branch comes before last_click: after an excess fourth
  // click, a fifth without the text cursor becomes click 2 instead of 5. With the text cursor
  // present the record is ignored.
  if (!tc && matches(s.close_only_click, t, x, y, m.double_click_ms, hx, hy)) {
    s.click_count = 2;
    reason = PointerSequenceReason::ContinuedClickSequence;
    s.sequence_saw_text_cursor = s.sequence_saw_text_cursor || tc;
  } else if (matches(s.last_click, t, x, y, m.double_click_ms, hx, hy)) {
    // Stops at 255 so the byte does not wrap to 0 and look like a new sequence; the next line
    // makes a matching press count as at least 2. Clicks 2 and 3 continue the sequence, and from 4
    // on they are excess.
    const uint8_t next = s.click_count == 255 ? 255 : uint8_t(s.click_count + 1);
    s.click_count = std::max<uint8_t>(next, 2);
    reason = s.click_count <= 3 ? PointerSequenceReason::ContinuedClickSequence : PointerSequenceReason::ExcessClick;
    s.sequence_saw_text_cursor = s.sequence_saw_text_cursor || tc;
  } else {
    s.click_count = 1;
    reason = light_visible ? PointerSequenceReason::VisibleLightWindow : PointerSequenceReason::NewSequence;
    s.sequence_started_with_text_cursor = tc;
    s.sequence_saw_text_cursor = tc;
  }
  // Remembers a press that is excess, or that began a sequence without the text cursor while the
  // light window was visible. Other presses drop the record, so it can affect only the press that
  // directly follows.
  if (reason == PointerSequenceReason::ExcessClick || (reason == PointerSequenceReason::VisibleLightWindow && !tc)) {
    s.close_only_click = ClickRecord{t, x, y};
  } else {
    s.close_only_click.reset();
  }
  return reason;
}

// The window found by the hit test at the press becomes the session's source; left_up later passes
// the window under the release for comparison.
void session_down(const char* kind, int32_t x, int32_t y, bool tc, const LightWindowHit& hit) {
  if (auto sessions = selection_sessions()) sessions->mouse_down(monotonic_ms(), kind, x, y, tc, hit.point_root, hit.point_pid);
}

// Arms a timer that is not cancelled when the press ends. The callback therefore checks everything
// again when it fires, and seq ties it to the press that armed it.
void start_long_press(uint64_t seq, int32_t x, int32_t y) {
  auto* p = hook_platform();
  if (!p || !p->clock) return;
  p->clock->call_after(kLongPressMs, [seq, x, y] {
    run_guarded("mouse-long-press", [&] {
      // Read when the timer fires, not when it is armed, so switching long press off during the
      // wait takes effect.
      const auto config = stored_capsule_hooks_config();
      if (!config || !config->enabled || !config->long_press_enabled) return;
      auto* input = hook_input();
      // Asks the platform for the real button state as well, because left_down in the shared state
      // can outlast a release that left_up did not process.
      if (!input || !input->left_button_down()) return;
      if (light_window_hit_test(x, y).point_hit != LightWindowPointHit::Outside) {
        debug_lazy(kTarget, [&] {
          return "[mouse] skip long-press mouse_seq=" + std::to_string(seq) + " reason=capsule-window point=" + point_text(x, y);
        });
        return;
      }
      auto& g = mouse_globals();
      {
        std::lock_guard lock(g.state_mutex);
        auto& s = g.state;
        // The record must still describe the same resting press. left_up and taken_by_capture set
        // mouse_seq back to 0 and a new press stores its own number, so a timer armed for press 7
        // gives up on 0 or 8. The flag is set under the same lock, so left_up sees either no long
        // press or a complete one.
        if (!s.left_down || s.mouse_seq != seq || s.dragging || s.double_click_press || s.long_press_triggered) return;
        s.long_press_triggered = true;
        s.last_gesture = GestureRecord{monotonic_ms(), MouseGestureKind::LongPress};
      }
      // The session opened at the press is cancelled before the trigger goes out, and
      // long_press_triggered keeps left_up from submitting, so one press does not yield both a
      // long press and a selection.
      if (auto sessions = selection_sessions()) sessions->cancel(monotonic_ms(), "long-press-triggered");
      g.latest_trigger_mouse_seq.store(seq);
      debug_lazy(kTarget, [&] { return "[mouse] long-press trigger mouse_seq=" + std::to_string(seq) + " point=" + point_text(x, y); });
      send_hook_event(MouseLongPress{{x, y}, seq});
    });
  });
}

// A third quick press that stayed put, in a program that never showed the
// text cursor (browsers draw their own): a triple click when the program
// publishes a selection after that press, which the pipeline waits for.
void send_unconfirmed_triple_click(MouseState& s, uint64_t seq) {
  s.last_gesture = GestureRecord{monotonic_ms(), MouseGestureKind::TripleClick};
  mouse_globals().latest_trigger_mouse_seq.store(seq);
  debug_lazy(kTarget, [&] {
    return "[mouse] triple click without the text cursor mouse_seq=" + std::to_string(seq) +
           " cursor=" + point_text(s.anchor_x, s.anchor_y);
  });
  // The anchor is the point of the third press, because without the text cursor left_down took its
  // drag-select branch and stored it. The publication count and time also come from that press, so
  // the selection that follows can be told from an older one.
  MouseTripleClick trigger{{s.anchor_x, s.anchor_y}, seq, s.press_primary_sequence, s.press_time_ms, true};
  send_hook_event(trigger);
}

enum class PressPath { Normal, ShiftClick, Shortcut };

// Bit m of the mask stands for a single click with modifiers m and bit m + 8 for the double click:
// m = 2 uses bits 2 and 10. A count of 2 or more looks up the double-click bit.
PressPath choose_path(uint8_t m, uint8_t click_count) {
  const bool shift = (m & kShiftBit) != 0;
  // Pausing switches off shortcuts only; Shift+click still extends a selection.
  if (shortcuts_paused().load()) return shift ? PressPath::ShiftClick : PressPath::Normal;
  if (m == 0) return PressPath::Normal;
  const uint64_t mask = active_mouse_shortcut_mask();
  if (mask & (uint64_t{1} << (m + (click_count >= 2 ? 8 : 0)))) return PressPath::Shortcut;
  // With a double-click shortcut active for these modifiers, the first press must stay Normal. The
  // ShiftClick path clears last_click, so the second press could then never reach a count of 2.
  if (shift) return (mask & (uint64_t{1} << (m + 8))) ? PressPath::Normal : PressPath::ShiftClick;
  return PressPath::Normal;
}

// Numbers the press, samples the text cursor and the window under it, classifies the click,
// announces a new pointer sequence and then acts on the path that choose_path picks. state_mutex
// is held from the state update to the return, so the long-press callback cannot see a
// half-written press.
InputVerdict left_down(const MouseInput& in) {
  auto& g = mouse_globals();
  const int32_t x = in.point.x, y = in.point.y;
  const uint64_t seq = g.mouse_seq.fetch_add(1);
  g.latest_mouse_seq.store(seq);
  // Taken first: the program may publish what this press selects at once.
  const uint32_t published = primary_publication_count();
  const bool tc = text_cursor_now();
  const auto hit = light_window_hit_test(x, y);
  const bool on_light = hit.point_hit != LightWindowPointHit::Outside;

  std::lock_guard lock(g.state_mutex);
  auto& s = g.state;
  s.last_left_down_at = monotonic_ms();
  s.mouse_seq = seq;
  s.press_primary_sequence = published;
  // The event's own time is what classify_click compares, so a late delivery does not stretch the
  // gap between clicks. last_left_down_at uses the monotonic clock instead, and the two must not
  // be mixed.
  s.press_time_ms = in.time_ms;
  s.started_with_text_cursor = tc;
  s.long_press_triggered = false;
  const auto reason = classify_click(s, in.time_ms, x, y, tc, hit.light_visible);
  const uint8_t count = s.click_count;

  log_light_window_probe(seq, "left-down", reason_text(reason), hit);
  debug_lazy(kTarget, [&] {
    return "[mouse] left-down mouse_seq=" + std::to_string(seq) + " startedWithTextCursor=" + bool_text(tc) +
           " rawClickCount=" + std::to_string(count) + " clickCount=" + std::to_string(count) +
           " pointerStart=" + reason_text(reason) + " closeOnly=" + bool_text(s.close_only_click.has_value()) +
           " startedOnLightWindow=" + bool_text(on_light) + " pointHit=" + point_hit_text(hit.point_hit) +
           " lightVisible=" + bool_text(hit.light_visible) + " cursor=" + point_text(x, y) +
           " sourceHwnd=" + std::to_string(hit.point_root) + " sourcePid=" + std::to_string(hit.point_pid);
  });
  // The sequence was announced at its first click, so a continued click sends nothing. An excess
  // click is announced again, with its own reason.
  if (reason == PointerSequenceReason::ContinuedClickSequence) {
    debug_lazy(kTarget, [&] {
      return "[mouse] skip pointer-sequence-start mouse_seq=" + std::to_string(seq) +
             " click_count=" + std::to_string(count) + " reason=continued-click-sequence";
    });
  } else {
    emit_pointer_sequence_start(seq, x, y, hit.point_root, hit.point_pid, tc, count, reason, hit.light_visible,
                                hit.point_hit);
  }

  const uint8_t m = current_modifier_bits();
  const uint64_t mask = active_mouse_shortcut_mask();
  debug_lazy(kTarget, [&] {
    return "[mouse] left-down-modifiers mouse_seq=" + std::to_string(seq) + " modifierBits=" + std::to_string(m) +
           " ctrlDown=" + bool_text(m & kCtrlBit) + " altDown=" + bool_text(m & kAltBit) +
           " shiftDown=" + bool_text(m & kShiftBit) + " shortcutPaused=" + bool_text(shortcuts_paused().load()) +
           " shortcutButton=" + (count < 2 ? "left" : "double-left") +
           " activeButtonShortcut=" + bool_text(mask & (uint64_t{1} << (m + (count >= 2 ? 8 : 0)))) +
           " activeShiftDoubleShortcut=" + bool_text(mask & (uint64_t{1} << (m + 8))) +
           " shiftClickCandidate=" + bool_text(m & kShiftBit);
  });

  // A press on the light window must not start a selection or a shortcut. The state is rebuilt
  // with left_down false, so left_up ignores the matching release, and last_click is gone. Only
  // the last press time, the anchor and the close-only record survive; that record can still make
  // the next press count as a second click.
  if (on_light) {
    debug_lazy(kTarget, [&] {
      return "[mouse] skip global pointer trigger reason=light-window mouse_seq=" + std::to_string(seq) +
             " click_count=" + std::to_string(count);
    });
    const auto down_at = s.last_left_down_at;
    const auto anchor_x = s.anchor_x, anchor_y = s.anchor_y;
    const auto close_only = s.close_only_click;
    s = MouseState{};
    s.last_left_down_at = down_at;
    s.anchor_x = anchor_x;
    s.anchor_y = anchor_y;
    s.close_only_click = close_only;
    return InputVerdict::PassOn;
  }

  const int64_t now = monotonic_ms();
  const ClickRecord click{in.time_ms, x, y};
  switch (choose_path(m, count)) {
    case PressPath::ShiftClick:
      debug_lazy(kTarget, [&] {
        return "[mouse] begin shift-click-select mouse_seq=" + std::to_string(seq) + " modifierBits=" + std::to_string(m) +
               " startedWithTextCursor=" + bool_text(tc) + " sourceHwnd=" + std::to_string(hit.point_root) +
               " sourcePid=" + std::to_string(hit.point_pid);
      });
      session_down("shift-click-select", x, y, tc, hit);
      s.last_gesture = GestureRecord{now, MouseGestureKind::ShiftClick};
      s.dragging = false;
      s.double_click_press = false;
      s.anchor_x = x;
      s.anchor_y = y;
      // Forgetting the click makes the next press start again at 1, so a Shift+click never becomes
      // the first half of a double click.
      s.last_click.reset();
      s.click_count = 0;
      s.sequence_started_with_text_cursor = false;
      s.sequence_saw_text_cursor = false;
      s.left_down = true;
      return InputVerdict::PassOn;
    case PressPath::Shortcut: {
      const bool single = count <= 1;
      const auto name = mouse_shortcut_name(single ? "LButton" : "DblLButton", m);
      debug_lazy(kTarget, [&] {
        return std::string(single ? "[mouse] modifier+click shortcut: " : "[mouse] modifier+double-click shortcut: ") + name;
      });
      queue_mouse_event("mouse-button-pressed", json{{"shortcut", name}, {"cursor", {{"x", x}, {"y", y}}}});
      // A single click keeps its record, so a second press with the modifiers held can reach count
      // 2 and match the double-click shortcut. The double click clears it, so a third press starts
      // a new sequence.
      if (single) {
        s.mouse_seq = 0;
        s.left_down = s.dragging = s.double_click_press = s.started_with_text_cursor = false;
        s.last_click = click;
        s.click_count = 1;
        s.sequence_started_with_text_cursor = s.sequence_saw_text_cursor = tc;
      } else {
        s.dragging = false;
        // The swallowed release returns from left_up before touching the state, so left_down stays
        // true until a later event rewrites it. This flag keeps move from treating that leftover
        // as a drag.
        s.double_click_press = true;
        s.last_click.reset();
        s.click_count = 0;
        s.sequence_started_with_text_cursor = s.sequence_saw_text_cursor = false;
        s.left_down = true;
      }
      // The program did not get the press, so its release must be withheld too.
      g.swallow_next_left_up.store(true);
      return InputVerdict::Consume;
    }
    case PressPath::Normal: break;
  }
  // A third click where the text cursor was seen is sent at the press. double_click_press with a
  // count of 3 makes left_up skip its submit, so it goes out once. Without the text cursor the
  // press falls to the last branch and may become a triple click at the release.
  if (count == 3 && s.sequence_saw_text_cursor) {
    s.last_gesture = GestureRecord{now, MouseGestureKind::TripleClick};
    s.double_click_press = true;
    s.left_down = true;
    s.dragging = false;
    s.last_click = click;
    g.latest_trigger_mouse_seq.store(seq);
    send_hook_event(MouseTripleClick{{x, y}, seq, published, in.time_ms});
  } else if (count == 2) {
    // The hit test is asked again, so a light window that has come up under the pointer since the
    // first test gets no session.
    if (light_window_hit_test(x, y).point_hit == LightWindowPointHit::Outside) {
      // Passes the text cursor state of the sequence's first press, not of this second one, and
      // the stored anchor also stays at the first press.
      session_down("double-click", x, y, s.sequence_started_with_text_cursor, hit);
    }
    s.last_gesture = GestureRecord{now, MouseGestureKind::DoubleClick};
    s.double_click_press = true;
    s.left_down = true;
    s.dragging = false;
    s.last_click = click;
  } else {
    if (light_window_hit_test(x, y).point_hit == LightWindowPointHit::Outside) session_down("drag-select", x, y, tc, hit);
    s.left_down = true;
    s.dragging = false;
    s.double_click_press = false;
    s.anchor_x = x;
    s.anchor_y = y;
    s.last_click = click;
    // Only the first click arms the timer; holding a later click of the sequence is not a long
    // press.
    if (count == 1) start_long_press(seq, x, y);
  }
  return InputVerdict::PassOn;
}

InputVerdict move(const MouseInput& in) {
  auto& g = mouse_globals();
  const int32_t x = in.point.x, y = in.point.y;
  std::lock_guard lock(g.state_mutex);
  auto& s = g.state;
  // A double-click press, a triple click already sent and a press that became a long press are not
  // followed, so moving during them does not start a drag.
  const bool tracking = s.left_down && !s.double_click_press && !s.long_press_triggered;
  if (!tracking) return InputVerdict::PassOn;
  const bool evidence = text_cursor_now();
  auto sessions = selection_sessions();
  // The text cursor may show up only once the drag is under way, so the evidence is still passed
  // to the session after the threshold was met.
  if (s.dragging && evidence && sessions) sessions->text_cursor(x, y);
  if (s.dragging) return InputVerdict::PassOn;
  const auto m = metrics();
  const int64_t dx = std::abs(int64_t{x} - s.anchor_x), dy = std::abs(int64_t{y} - s.anchor_y);
  // Going past the limit on either axis is enough: with drag_width 4, a dx of 4 still rests and 5
  // starts the drag.
  if (dx <= m.drag_width && dy <= m.drag_height) return InputVerdict::PassOn;
  s.last_gesture = GestureRecord{monotonic_ms(), MouseGestureKind::Drag};
  s.dragging = true;
  if (sessions) {
    sessions->drag();
    if (evidence) sessions->text_cursor(x, y);
  }
  // A drag ends the click sequence, so a quick press afterwards counts as click 1 and not as a
  // double click.
  s.last_click.reset();
  s.sequence_started_with_text_cursor = s.sequence_saw_text_cursor = false;
  debug_lazy(kTarget, [&] {
    return "[mouse] drag-threshold-met mouse_seq=" + std::to_string(s.mouse_seq) + " start=" +
           point_text(s.anchor_x, s.anchor_y) + " cursor=" + point_text(x, y) + " delta=" + std::to_string(dx) + "," +
           std::to_string(dy) + " threshold=" + std::to_string(m.drag_width) + "," + std::to_string(m.drag_height) +
           " textCursorEvidence=" + bool_text(evidence) + " startedWithTextCursor=" + bool_text(s.started_with_text_cursor);
  });
  return InputVerdict::PassOn;
}

// Ends the press: a swallowed release is consumed, otherwise the session is released and its
// outcome becomes a trigger, a dismiss check or a delayed dismiss. The press fields are cleared at
// the end even when nothing is submitted.
InputVerdict left_up(const MouseInput& in) {
  auto& g = mouse_globals();
  // The exchange clears the flag as it reads it, so one shortcut press costs exactly one release.
  if (g.swallow_next_left_up.exchange(false)) return InputVerdict::Consume;
  const int32_t x = in.point.x, y = in.point.y;
  std::lock_guard lock(g.state_mutex);
  auto& s = g.state;
  if (!s.left_down) return InputVerdict::PassOn;
  // A plain press, a Shift+click and a double click are submitted. A long press is not, nor is a
  // third click sent at the press, which has double_click_press set with a count of 3.
  const bool submit = !s.long_press_triggered && (!s.double_click_press || s.click_count == 2);
  const auto release = root_window_at_point(x, y);
  const auto m = metrics();
  debug_lazy(kTarget, [&] {
    return "[mouse] left-up mouse_seq=" + std::to_string(s.mouse_seq) + " shouldSubmit=" + bool_text(submit) +
           " startedWithTextCursor=" + bool_text(s.started_with_text_cursor) + " wasDragging=" + bool_text(s.dragging) +
           " wasDoubleClick=" + bool_text(s.double_click_press) + " longPressTriggered=" + bool_text(s.long_press_triggered) +
           " start=" + point_text(s.anchor_x, s.anchor_y) + " release=" + point_text(x, y) + " delta=" +
           std::to_string(std::abs(int64_t{x} - s.anchor_x)) + "," + std::to_string(std::abs(int64_t{y} - s.anchor_y)) +
           " threshold=" + std::to_string(m.drag_width) + "," + std::to_string(m.drag_height) +
           " releaseHwnd=" + std::to_string(release.handle) + " releasePid=" + std::to_string(release.pid);
  });
  if (submit) {
    auto sessions = selection_sessions();
    // Takes a last sample before release() decides, since the text cursor may have appeared
    // without a further move.
    if (s.dragging && sessions && text_cursor_now()) sessions->text_cursor(x, y);
    // With no session manager the outcome keeps this value and takes the same branch as a release
    // without a session.
    SessionRelease outcome = NoActiveSession{};
    if (sessions) outcome = sessions->release(monotonic_ms(), x, y, release.handle, release.pid);
    const uint64_t seq = s.mouse_seq;
    if (auto* trigger = std::get_if<SelectionSession>(&outcome)) {
      // These values belong to the press record, so they are copied in here before the session
      // leaves. A received_us of 0 means no arrival time was given, and the current time stands in
      // for it.
      trigger->mouse_seq = seq;
      trigger->primary_sequence = s.press_primary_sequence;
      trigger->press_time_ms = s.press_time_ms;
      trigger->release_received_us = in.received_us != 0 ? in.received_us : platform::steady_clock_us();
      debug_lazy(kTarget, [&] {
        return "[mouse] selection-submit emit mouse_seq=" + std::to_string(seq) + " trigger=" + trigger_name(*trigger) +
               " session=" + std::to_string(trigger->session_id) + " hasTextSelectionProof=" +
               bool_text(trigger->has_text_selection_proof) + " requiresTextProbe=" + bool_text(trigger->requires_text_probe) +
               " textLen=" + std::to_string(trigger->text ? trigger->text->size() : 0) + " cursor=" +
               point_text(trigger->cursor.x, trigger->cursor.y) + " anchor=" +
               point_text(trigger->anchor_cursor.x, trigger->anchor_cursor.y) + " release=" +
               point_text(trigger->release_cursor.x, trigger->release_cursor.y) + " sourceHwnd=" +
               std::to_string(trigger->source_hwnd) + " sourcePid=" + std::to_string(trigger->source_pid);
      });
      // Stored before sending, so a delayed dismiss waiting for an earlier press finds a higher
      // number and skips.
      g.latest_trigger_mouse_seq.store(seq);
      send_hook_event(std::move(*trigger));
    } else if (auto* rejected = std::get_if<SessionRejected>(&outcome)) {
      debug_lazy(kTarget, [&] {
        return "[mouse] selection-submit reject mouse_seq=" + std::to_string(seq) + " reason=" + rejected->reason +
               " startedWithTextCursor=" + bool_text(s.started_with_text_cursor) + " cursor=" + point_text(x, y) +
               " releaseHwnd=" + std::to_string(release.handle) + " releasePid=" + std::to_string(release.pid);
      });
      // The third press stayed within the drag limits and no click of the sequence saw the text
      // cursor, so left_down could not confirm it as a triple click.
      if (rejected->reason == "drag-threshold-not-met" && s.click_count == 3 && !s.sequence_saw_text_cursor) {
        send_unconfirmed_triple_click(s, seq);
      }
      // A resting press on text may be the first half of a double click, so the light window is
      // dismissed only after the double-click time. Other rejections are checked at once, with a
      // reason such as "selection-reject.drag-threshold-not-met.non-text-cursor".
      if (rejected->reason == "drag-threshold-not-met" && s.started_with_text_cursor) {
        spawn_delayed_dismiss(seq, x, y);
      } else {
        light_window_dismiss_check(seq, x, y,
                                   "selection-reject." + rejected->reason + "." +
                                       (s.started_with_text_cursor ? "text-cursor" : "non-text-cursor"));
      }
    } else {
      debug_lazy(kTarget, [&] {
        return "[mouse] selection-submit no-active-session mouse_seq=" + std::to_string(seq) + " cursor=" +
               point_text(x, y) + " releaseHwnd=" + std::to_string(release.handle) +
               " releasePid=" + std::to_string(release.pid);
      });
      light_window_dismiss_check(seq, x, y, "selection.no-active-session");
    }
  }
  // Number 0 makes a long-press timer still waiting for this press give up. last_click and
  // click_count are kept on purpose, because the next press needs them to continue the sequence.
  s.mouse_seq = 0;
  s.left_down = s.dragging = s.double_click_press = s.started_with_text_cursor = s.long_press_triggered = false;
  return InputVerdict::PassOn;
}

// A visible light window takes the input first, and a shortcut is matched only when it does not.
// An empty button name stands for an unknown extra button.
void other_button(OtherMouseInput kind, const std::string& button, const MouseInput& in) {
  if (light_window_other_button(kind, in.point.x, in.point.y)) return;
  if (!button.empty()) match_mouse_shortcut(button);
}

// A press made while a capture overlay holds the pointer belongs to the
// overlay, and so does its release, even when the overlay has closed by then.
bool taken_by_capture(const MouseInput& in) {
  static std::atomic<bool> press_on_overlay{false};
  const bool held = pointer_held_by_capture();
  if (held && in.kind == MouseInputKind::LeftDown) press_on_overlay.store(true);
  // The exchange runs only for LeftUp, so moves and other buttons leave the flag alone. A press at
  // an open overlay followed by its closing still has its release claimed, and the release after
  // that is handled normally.
  const bool its_release = in.kind == MouseInputKind::LeftUp && press_on_overlay.exchange(false);
  if (!held && !its_release) return false;
  if (in.kind == MouseInputKind::LeftDown || its_release) {
    debug_lazy(kTarget, [&] {
      return std::string("[mouse] skip ") + (its_release ? "left-up" : "left-down") +
             " reason=capture-overlay cursor=" + point_text(in.point.x, in.point.y);
    });
  }
  auto& g = mouse_globals();
  std::lock_guard lock(g.state_mutex);
  g.state = MouseState{};  // a pending long press finds its press gone
  return true;
}

}  // namespace

// Runs for each event of the input loop. The overlay check comes first and passes the event on
// untouched, so the overlay itself still receives it. Only left_down and left_up can return
// Consume; other buttons and wheel turns reach the program even when they dismiss the light
// window.
InputVerdict mouse_hook_proc(const MouseInput& in) {
  if (taken_by_capture(in)) return InputVerdict::PassOn;
  switch (in.kind) {
    case MouseInputKind::LeftDown: return left_down(in);
    case MouseInputKind::Move: return move(in);
    case MouseInputKind::LeftUp: return left_up(in);
    case MouseInputKind::RightDown: other_button(OtherMouseInput::RightDown, "MB2", in); break;
    case MouseInputKind::MiddleDown: other_button(OtherMouseInput::MiddleDown, "MB3", in); break;
    case MouseInputKind::XDown: {
      std::string button = in.x_button == 1 ? "MB4" : in.x_button == 2 ? "MB5" : "";
      if (button.empty()) {
        debug_lazy(kTarget, [&] {
          // The shift puts the button number in the high word, so button 3 is logged as 196608.
          return "[mouse] skip x-button shortcut reason=unknown-button mouse_data=" + std::to_string(in.x_button << 16);
        });
      }
      other_button(OtherMouseInput::XDown, button, in);
      break;
    }
    case MouseInputKind::Wheel: (void)light_window_other_button(OtherMouseInput::Wheel, in.point.x, in.point.y); break;
    case MouseInputKind::HWheel: (void)light_window_other_button(OtherMouseInput::HWheel, in.point.x, in.point.y); break;
  }
  return InputVerdict::PassOn;
}

// Reached from the hook callbacks and from the long-press timer, hence the lock around the send.
// The name is taken first because the trigger is moved into the channel. A missing or closed
// receiver is logged and the trigger is dropped.
void send_hook_event(PipelineTrigger trigger) {
  const auto name = trigger_name(trigger);
  std::lock_guard lock(g_trigger_slot_mutex);
  if (!g_trigger_slot) {
    log::error(kTarget, "[mouse-hook] event-send-failed event=" + name + " reason=no-receiver");
    return;
  }
  if (!g_trigger_slot->send(std::move(trigger))) {
    log::error(kTarget, "[mouse-hook] event-send-failed event=" + name + " error=receiver is gone");
  }
}

// Must run on the UI thread, because remember_light_window looks up a native window. The emitter,
// the sender and the handle are all in place before the hook thread starts, so its first event
// finds them ready.
TriggerReceiver start_mouse_hook_threads() {
  auto& g = mouse_globals();
  auto [sender, receiver] = make_channel<PipelineTrigger>();
  if (g.hook_running.exchange(true)) return std::move(receiver);  // the sender drops here: a closed channel
  mouse_emitter_slot().start("mouse-emitter.emit");
  {
    std::lock_guard lock(g_trigger_slot_mutex);
    // Replacing the sender also drops the one from an earlier start.
    g_trigger_slot = std::move(sender);
  }
  remember_light_window();
  auto open = []() -> Result<std::unique_ptr<platform::InputLoop>> {
    log::info(kTarget, "[mouse-hook] thread starting");
    auto* input = hook_input();
    if (!input) return fail("desktop input cannot be watched on this platform");
    return input->open_mouse(mouse_hook_proc);
  };
  HookThread::Hooks hooks;
  hooks.open_failed = [](const std::string& error) { log::error(kTarget, "[mouse-hook] install failed: " + error); };
  hooks.started = [] { log::info(kTarget, "[mouse-hook] installed threadId=" + std::to_string(::gettid())); };
  hooks.ended = [] {
    const auto id = std::to_string(::gettid());
    log::warn(kTarget, "[mouse-hook] message loop exited threadId=" + id);
    log::info(kTarget, "[mouse-hook] stopped threadId=" + id);
  };
  hook_thread().start("mouse-hook", std::move(open), std::move(hooks), g.hook_running);
  return std::move(receiver);
}

void stop_mouse_hook_thread() {
  // Cleared before the running check, so the emitter is released even when the hook has already
  // ended by itself.
  mouse_emitter_slot().clear();
  if (!mouse_globals().hook_running.load()) return;
  hook_thread().stop("[mouse-hook]");
}

bool mouse_hook_running() { return mouse_globals().hook_running.load(); }

}  // namespace velnor::hooks
