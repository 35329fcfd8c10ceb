/*
 * Turns input triggers into capsule-trigger payloads: three listener threads each drain one
 * receiver and hand what survives their throttling to process_event. That function runs the gates
 * (config, suppression, process lists, monitor), then acquire_text picks a way to get the selected
 * text for the kind of trigger, and the result is dropped or cleaned, stored as the selection
 * snapshot and emitted. The listeners share the last accepted text, which filters repeats across
 * all three, and the list of thread records; each has its own mutex. A listener ends once its
 * receiver closes, and its thread is joined by the next join_finished_pipeline_threads call, which
 * start_pipeline_threads makes first.
 */
#include "hooks/pipeline/pipeline.h"

#include <atomic>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/clipboard/capture_chain.h"
#include "commands/clipboard/capture_checks.h"
#include "commands/clipboard/point_probe.h"
#include "commands/clipboard/selection_read.h"
#include "commands/clipboard/simulated_copy.h"
#include "hooks/capsule_hooks_config.h"
#include "hooks/clock_wait.h"
#include "hooks/hook_log.h"
#include "hooks/hook_platform.h"
#include "hooks/mouse/light_window.h"
#include "hooks/pipeline/capsule_trigger.h"
#include "hooks/pipeline/clipboard_direct.h"
#include "hooks/pipeline/session_capture.h"
#include "hooks/pipeline/window_helpers.h"
#include "hooks/trigger_suppression.h"
#include "hooks/uia/selection_listener.h"
#include "logging/logging.h"
#include "logging/thread_guard.h"
#include "platform/input_hooks.h"
#include "selection_capture/selection_snapshot.h"
#include "support/text.h"

namespace velnor::hooks {
namespace {

using selection_capture::SelectionTarget;
using selection_capture::SnapshotOrigin;

constexpr std::string_view kTarget = "velnor_lib::hooks::pipeline";
// A text equal to the last accepted one is dropped while less than this has passed; at exactly 300
// ms it goes through again.
constexpr int64_t kDuplicateWindowMs = 300;
// Least time between two keyboard triggers that are processed; those arriving sooner are
// discarded, not queued.
constexpr int64_t kKeyboardGapMs = 100;
// Restarted by each new selection trigger, so a steady stream of them delays processing until it
// pauses.
constexpr int64_t kQuietWindowMs = 200;
constexpr int64_t kButtonPollMs = 50;
// Starts after the publication wait has succeeded, so a Ctrl+A may use up to 400 ms waiting and
// then about 100 ms more on repeated reads.
constexpr int64_t kCtrlARetryMs = 100;
constexpr int64_t kCtrlAStepMs = 20;
// How long a triple click or Ctrl+A waits for the program to publish the
// selection it made: xterm and VTE claim PRIMARY only at the release,
// browsers and office programs after their next layout.
constexpr int64_t kTripleClickPublishMs = 600;
constexpr int64_t kCtrlAPublishMs = 400;

// Joins several lambdas into one overload set for std::visit. A lambda naming the exact type wins
// over a `const auto&` one, so the generic lambdas below catch just the alternatives not listed
// beside them. A new trigger type would fall into those generic branches without a compile error.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

void debug(const std::string& line) { log::debug(kTarget, line); }

std::string point_text(const CursorPosition& p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

// Selected text appears here as a code point count and not as content, which keeps what the user
// selected out of this line. Other log lines count bytes, so a lone "é" in UTF-8 is 1 here and 2
// there.
std::string describe(const PipelineTrigger& trigger) {
  // There is no generic lambda in this visitor, so adding a trigger type without a branch here
  // fails to compile.
  return std::visit(
      Overload{
          [](const KeyboardTrigger& k) {
            return "KeyboardTrigger { shortcut: " + k.shortcut + ", cursor: " + point_text(k.cursor) +
                   ", clipboard_sequence: " + std::to_string(k.clipboard_sequence) + ", source_hwnd: " +
                   std::to_string(k.source_hwnd) + ", source_pid: " + std::to_string(k.source_pid) + " }";
          },
          [](const MouseTripleClick& m) {
            return "MouseTripleClick { cursor: " + point_text(m.cursor) + ", mouse_seq: " + std::to_string(m.mouse_seq) +
                   (m.needs_publication ? ", needs_publication: true }" : " }");
          },
          [](const MouseLongPress& m) {
            return "MouseLongPress { cursor: " + point_text(m.cursor) + ", mouse_seq: " + std::to_string(m.mouse_seq) + " }";
          },
          [&](const SelectionSession& s) {
            return "SelectionSession { trigger: " + trigger_name(trigger) + ", session_id: " +
                   std::to_string(s.session_id) + ", text_len: " +
                   (s.text ? std::to_string(text::count_code_points(*s.text)) : std::string("none")) +
                   ", has_text_selection_proof: " + bool_text(s.has_text_selection_proof) +
                   ", requires_text_probe: " + bool_text(s.requires_text_probe) + ", cursor: " + point_text(s.cursor) +
                   ", anchor_cursor: " + point_text(s.anchor_cursor) + ", release_cursor: " +
                   point_text(s.release_cursor) + ", source_hwnd: " + std::to_string(s.source_hwnd) +
                   ", source_pid: " + std::to_string(s.source_pid) + ", elapsed_ms: " + std::to_string(s.elapsed_ms) +
                   ", mouse_seq: " + std::to_string(s.mouse_seq) + " }";
          },
          [](const TextSelection& t) {
            return "TextSelection { text_len: " + std::to_string(text::count_code_points(t.text)) + ", cursor: " +
                   point_text(t.cursor) + ", source_hwnd: " + std::to_string(t.source_hwnd) + ", source_pid: " +
                   std::to_string(t.source_pid) + " }";
          },
      },
      trigger);
}

// Relies on each trigger type having a `cursor` member of the same type, since std::visit needs
// one return type.
CursorPosition cursor_of(const PipelineTrigger& trigger) {
  return std::visit([](const auto& t) { return t.cursor; }, trigger);
}

// Compares the whole string after lowercasing: "Ctrl+C" matches, "ctrl+shift+c" does not. The
// answer selects both the clipboard wait in acquire_text and the origin in origin_of, so the two
// stay in step.
bool is_clipboard_key(const std::string& shortcut) {
  const std::string key = text::ascii_lower(shortcut);
  return key == "ctrl+c" || key == "ctrl+x";
}

void log_keyboard_drop(const PipelineTrigger& trigger, const char* reason) {
  if (const auto* k = std::get_if<KeyboardTrigger>(&trigger)) {
    debug("keyboard trigger dropped shortcut=" + k->shortcut + " reason=" + reason + " no-dismiss");
  }
}

// What is known of the program behind a trigger. A pid of 0 or an empty process path means
// unknown, and an unknown path passes the process lists.
struct Source {
  uint32_t pid = 0;
  std::string process;
  std::optional<SelectionTarget> window;
};

// Zero handles, zero pids and empty paths stay unset rather than being stored as values, so later
// checks and the log see "None" instead of a window 0. The result always holds a target, even if
// just the cursor is known.
std::optional<SelectionTarget> own_target(int64_t hwnd, uint32_t pid, const std::string& process, CursorPosition c) {
  SelectionTarget t;
  if (hwnd != 0) t.hwnd = hwnd;
  if (pid != 0) t.pid = pid;
  if (!process.empty()) t.process = process;
  t.cursor = selection_capture::SelectionCursor{c.x, c.y};
  return t;
}

// Keyboard, session and text triggers carry the window and pid recorded with them; triple clicks
// and long presses do not, so theirs is looked up under the cursor at the time of processing.
Source source_of(platform::Platform& p, const PipelineTrigger& trigger) {
  Source s;
  auto named = [&](uint32_t pid) {
    s.pid = pid;
    s.process = process_image_path(p, pid).value_or("");
  };
  std::visit(Overload{
                 [&](const KeyboardTrigger& k) {
                   // Must come before the target is built, because own_target copies the process
                   // path that this call fills in.
                   named(k.source_pid);
                   s.window = own_target(k.source_hwnd, k.source_pid, s.process, k.cursor);
                 },
                 [&](const SelectionSession& t) {
                   named(t.source_pid);
                   s.window = own_target(t.source_hwnd, t.source_pid, s.process, t.cursor);
                 },
                 [&](const TextSelection& t) {
                   named(t.source_pid);
                   s.window = own_target(t.source_hwnd, t.source_pid, s.process, t.cursor);
                 },
                 [&](const auto& m) {
                   const auto root = root_window_at_point(m.cursor.x, m.cursor.y);
                   named(root.pid);
                   s.window = window_target_at_point(p, root.handle, root.pid, s.process, m.cursor.x, m.cursor.y);
                 },
             },
             trigger);
  return s;
}

// Whitelist first (it wins), then blacklist; an unreadable name is never filtered.
bool process_filtered(const std::string& process, const CapsuleHooksConfig& config) {
  if (process.empty()) return false;
  auto listed = [&](const std::vector<std::string>& list) {
    for (const auto& entry : list) {
      if (process_list_entry_matches(process, entry)) return true;
    }
    return false;
  };
  if (listed(config.whitelist)) return false;
  if (listed(config.blacklist)) {
    debug("skip: '" + process + "' is in blacklist");
    return true;
  }
  // Reached by names on neither list. With whitelist {A} and blacklist {B}, a program C is dropped
  // here; with an empty whitelist C passes. While a whitelist is active, the blacklist changes
  // just which reason is logged.
  if (!config.whitelist.empty()) {
    debug("skip: '" + process + "' not in whitelist (whitelist is active)");
    return true;
  }
  return false;
}

// Returned by positional braces in several places below, so the order of the fields matters: two
// swapped bools would still compile.
struct Acquired {
  std::optional<std::string> text;
  // Decides in allows_empty whether a Shift+click session without text may still be emitted.
  bool text_surface = false;
  bool password = false;  // a selection in a password field: no capsule for it
  bool selection_fact = false;  // a drag's program published a selection since the press
  bool unconfirmed = false;     // a gesture that selected nothing after all: no capsule
};

// Differs from an empty Acquired: for a key or a triple click, an empty one still leads to a
// capsule without text, while this one makes process_event drop the trigger.
Acquired unconfirmed() {
  Acquired none;
  none.unconfirmed = true;
  return none;
}

// The process whose selection a key selected: the one in front when the key
// went down (a shortcut's window may be in front by the time of the read).
clipboard::SelectionReadOptions key_source(const KeyboardTrigger& k) {
  clipboard::SelectionReadOptions options;
  if (k.source_pid != 0) options.expected_pid = k.source_pid;
  return options;
}

// One read of the focused (or given) program's selection; its password fields are told apart.
Acquired read_prefetch(platform::Platform& p, const clipboard::SelectionReadOptions& options = {}) {
  auto read = clipboard::read_focused_selection(p, options);
  return {read.text, read.text_surface, read.password};
}

// Nothing new published: PRIMARY as it is, and whether a password field still
// gives itself away, by the mask it published before or by its role under the pointer.
clipboard::UiaSelectionRead unpublished_read(platform::Platform& p, const CursorPosition& cursor,
                                             const clipboard::SelectionReadOptions& options = {}) {
  auto read = clipboard::read_uia_selection(p, options);
  // The point probe is skipped when PRIMARY already gave the password away or when there is no
  // accessibility interface. The text in this result belongs to an older selection, so callers
  // take just the password flag and the sequence from it.
  read.password = read.password ||
                  (p.accessibility && clipboard::read_text_at_point(p, {cursor.x, cursor.y}).password);
  return read;
}

// Discards the text of the read on purpose, as it predates the gesture. The trigger goes on
// without text, or is dropped if the password flag is set.
Acquired nothing_published(platform::Platform& p, const CursorPosition& cursor) {
  return {std::nullopt, false, unpublished_read(p, cursor).password};
}

// Ctrl+A selected and its program published nothing: a Qt editor publishes
// only what the pointer selects, a browser's password field neither publishes
// nor copies its text, a terminal hands the key to its job. PRIMARY holds an
// older selection now. A copy tells the editor (its text) from the password
// field (nothing); a terminal gets no keys. Without a text there is no capsule.
Acquired copy_unpublished_selection(platform::Platform& p, const KeyboardTrigger& k) {
  // Read before anything is copied: the password test must stop the simulated copy, and the
  // sequence seen here is the one marked as outdated below.
  const auto primary = unpublished_read(p, k.cursor, key_source(k));
  if (primary.password) return {std::nullopt, false, true};
  // Neither PRIMARY nor the selection seen before is the one Ctrl+A made.
  selection_capture::note_primary_outdated(primary.sequence);
  // Done ahead of the terminal check and the copy, so the older snapshot is gone even when this
  // function then gives up.
  selection_capture::clear_selection_snapshot();
  if (p.system && clipboard::is_terminal_like_target(*p.system)) return unconfirmed();
  SelectionTarget target;
  if (k.source_hwnd != 0) target.hwnd = k.source_hwnd;
  if (k.source_pid != 0) target.pid = k.source_pid;
  auto copied = clipboard::simulate_copy(p, target, {}, selection_capture::SelectionCapturePolicy::ActiveCopyFull);
  if (!copied) return unconfirmed();
  // The password flag stays false here; process_event still tests the copied text for a mask.
  return {clipboard::clean_captured_text(*copied)};
}

// Waits for the program to publish first and falls back to a copy if it does not. Once something
// is published, reads repeat until one yields a text or a password field.
Acquired read_selection_with_retry(platform::Platform& p, const KeyboardTrigger& k) {
  if (!wait_for_published_selection(p, k.primary_sequence, k.input_time_ms, kCtrlAPublishMs)) {
    return copy_unpublished_selection(p, k);
  }
  // Taken after the wait, so a slow publication does not eat into the retry time.
  const int64_t deadline = p.clock->monotonic_ms() + kCtrlARetryMs;
  for (;;) {
    if (auto read = read_prefetch(p, key_source(k)); read.text || read.password) return read;
    const int64_t left = deadline - p.clock->monotonic_ms();
    // Checked after a read, so at least one read happens. An empty result still passes
    // allows_empty for a key, so the capsule appears without text.
    if (left <= 0) return {};
    // The last sleep is cut to the time left. If reads took no time they would fall at 0, 20, 40,
    // 60, 80 and 100 ms, six in all.
    clock_sleep(*p.clock, std::min(kCtrlAStepMs, left));
  }
}

// Picks the capture method by trigger type. It can block for the length of the waits inside, and
// with it the listener thread that called it.
Acquired acquire_text(platform::Platform& p, const PipelineTrigger& trigger) {
  return std::visit(Overload{
                        [&](const KeyboardTrigger& k) -> Acquired {
                          if (is_clipboard_key(k.shortcut)) {
                            return {capture_clipboard_direct(p, k.clipboard_sequence, k.source_pid)};
                          }
                          // The length test is a cheap way out: "ctrl+a" has six characters, so
                          // other lengths skip the lowercased copy.
                          if (k.shortcut.size() == 6 && text::ascii_lower(k.shortcut) == "ctrl+a") {
                            return read_selection_with_retry(p, k);
                          }
                          // Other shortcuts are read at once, with no wait for a publication, from
                          // the process that was in front at the key press.
                          return read_prefetch(p, key_source(k));
                        },
                        [&](const SelectionSession&) -> Acquired {
                          auto read = capture_session_selection(p, trigger);
                          // The fourth value lands in selection_fact, which lets a session without
                          // its own proof keep its text in process_event.
                          return {read.text, read.text_surface, read.password, read.drag_published};
                        },
                        [&](const MouseTripleClick& t) -> Acquired {
                          if (!wait_for_published_selection(p, t.primary_sequence, t.press_time_ms,
                                                            kTripleClickPublishMs)) {
                            // A click that needs a publication as its proof is dropped when none
                            // comes; other triple clicks go on to a capsule without text.
                            if (t.needs_publication) return unconfirmed();
                            return nothing_published(p, t.cursor);
                          }
                          Acquired read = read_prefetch(p);
                          // A publication alone is not enough for such a click: the read must also
                          // give a text or a password field. The password case is left out so that
                          // process_event handles it as one and clears the snapshot.
                          read.unconfirmed = t.needs_publication && !read.text && !read.password;
                          return read;
                        },
                        [&](const TextSelection& t) -> Acquired {
                          debug("TextSelection → " + std::to_string(t.text.size()) + " chars (0ms, already captured)");
                          return {t.text};
                        },
                        [&](const auto&) -> Acquired { return read_prefetch(p); },
                    },
                    trigger);
}

// Says whether a capsule may appear without text. A TextSelection without text has nothing to
// show, keys, triple clicks and long presses are accepted as they are, and sessions depend on the
// gesture.
bool allows_empty(const PipelineTrigger& trigger, bool text_surface) {
  return std::visit(Overload{
                        [](const TextSelection&) { return false; },
                        [&](const SelectionSession& s) {
                          switch (s.trigger) {
                            // A double click that still needs a text probe counts as a selection
                            // just when the probe found text.
                            case SessionTrigger::DoubleClick: return !s.requires_text_probe;
                            case SessionTrigger::DragSelect: return s.has_text_selection_proof;
                            // Leaves the switch for the text_surface answer below, as a
                            // Shift+click has no flag of its own to go by.
                            case SessionTrigger::ShiftClickSelect: break;
                          }
                          return text_surface;
                        },
                        [](const auto&) { return true; },
                    },
                    trigger);
}

SnapshotOrigin origin_of(const PipelineTrigger& trigger) {
  if (const auto* k = std::get_if<KeyboardTrigger>(&trigger); k && is_clipboard_key(k->shortcut)) {
    return SnapshotOrigin::ClipboardKey;
  }
  if (std::holds_alternative<TextSelection>(trigger)) return SnapshotOrigin::UiaEvidence;
  // Looks at the text the session arrived with, not at what was captured later. A session that
  // came without text is therefore a PipelineCapture even if the capture found some.
  if (const auto* s = std::get_if<SelectionSession>(&trigger); s && s->text) return SnapshotOrigin::UiaEvidence;
  return SnapshotOrigin::PipelineCapture;
}

template <class T>
std::string some(const std::optional<T>& v) {
  if (!v) return "None";
  // Has to be `if constexpr`: std::to_string takes no std::string, so the numeric branch must not
  // be compiled for strings.
  if constexpr (std::is_same_v<T, std::string>) {
    return "Some(" + *v + ")";
  } else {
    return "Some(" + std::to_string(*v) + ")";
  }
}

// A session 7 that arrived with 12 bytes of text gives "session:7:text:12ch", one without text
// "session:7:empty". The count is of the session's own text and may differ from the textLen logged
// beside it.
std::string session_label(const PipelineTrigger& trigger) {
  const auto* s = std::get_if<SelectionSession>(&trigger);
  if (!s) return "none";
  const std::string base = "session:" + std::to_string(s->session_id);
  return s->text ? base + ":text:" + std::to_string(s->text->size()) + "ch" : base + ":empty";
}

// Keyboard triggers leave these fields at their defaults. A gesture with a single point uses it as
// both anchor and release, while a session has separate ones for a drag.
void fill_kind_fields(CapsuleTriggerPayload& payload, const PipelineTrigger& trigger) {
  std::visit(Overload{
                 [](const KeyboardTrigger&) {},
                 [&](const SelectionSession& s) {
                   payload.session_id = s.session_id;
                   payload.anchor_cursor = s.anchor_cursor;
                   payload.release_cursor = s.release_cursor;
                   payload.uia_event_cursor = s.uia_event_cursor;
                   payload.mouse_seq = s.mouse_seq;
                 },
                 [&](const TextSelection& t) {
                   payload.anchor_cursor = t.cursor;
                   payload.release_cursor = t.cursor;
                 },
                 [&](const auto& m) {
                   payload.anchor_cursor = m.cursor;
                   payload.release_cursor = m.cursor;
                   payload.mouse_seq = m.mouse_seq;
                 },
             },
             trigger);
}

// How long the host took from the mouse hook's receipt of the release to the
// emission: the latency a user feels between letting go and the capsule.
void log_release_to_emit(const PipelineTrigger& trigger, int64_t emitted_us) {
  const auto* s = std::get_if<SelectionSession>(&trigger);
  // Zero means that no receipt time was recorded, and a difference from it would be meaningless.
  if (!s || s->release_received_us == 0) return;
  debug_lazy(kTarget, [&] {
    // Both times are in microseconds and must come from the same clock. A difference of 12345
    // prints as "12.345".
    const int64_t us = emitted_us - s->release_received_us;
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.3f", static_cast<double>(us) / 1000.0);
    return "capsule-trigger release-to-emit=" + std::string(ms) + "ms trigger=" + trigger_name(trigger) +
           " session=" + std::to_string(s->session_id);
  });
}

// Figures gathered by process_event for the log lines. total_ms counts from the start of the
// event, capture_ms from the start of the text capture, so capture is a part of total.
struct TriggerTimes {
  bool allow_empty = false;
  int64_t capture_ms = 0;
  int64_t total_ms = 0;
};

// The trigger's two info lines. The classes and the foreground window they
// name cost round trips to the window system, so they are read after the
// emission rather than on the way to it.
void log_trigger_lines(platform::Platform& p, const PipelineTrigger& trigger, const Source& source,
                       const TriggerTimes& times, size_t text_len) {
  const std::string name = trigger_name(trigger);
  const int64_t source_hwnd = source.window && source.window->hwnd ? *source.window->hwnd : 0;
  const auto foreground = root_window_info(p, p.system ? p.system->active_window().handle : 0);
  const auto source_class = window_class_name(p, source_hwnd);
  const std::string capture = std::to_string(times.capture_ms), total = std::to_string(times.total_ms);
  log::info(kTarget, "capsule-trigger trigger=" + name + " | capture=" + capture + "ms | total=" + total + "ms");
  // textLen is in bytes. Since an empty text is turned into no text before this point, 0 means
  // that the capsule went out without one.
  log::info(kTarget, "capsule-trigger-detail trigger=" + name + " textLen=" + std::to_string(text_len) +
                         " allowEmpty=" + bool_text(times.allow_empty) + " session=" + session_label(trigger) +
                         " sourceHwnd=" + some(source.window ? source.window->hwnd : std::nullopt) +
                         " sourcePid=" + some(source.window ? source.window->pid : std::nullopt) +
                         " sourceClass=" + source_class.value_or("none") + " foregroundHwnd=" + some(foreground.hwnd) +
                         " foregroundPid=" + some(foreground.pid) + " foregroundClass=" +
                         foreground.window_class.value_or("none") + " capturePath= capture=" + capture +
                         "ms total=" + total + "ms");
}

// Shared by the three listener threads, so the same text reported by the mouse and by a selection
// event counts as a repeat. The number beside the text is the monotonic time of its acceptance.
struct DuplicateState {
  std::mutex mutex;
  std::optional<std::pair<std::string, int64_t>> last;  // LAST_ACCEPTED_TEXT
};
// A static local is built on first use, and C++ makes that safe when several threads arrive
// together.
DuplicateState& duplicates() {
  static DuplicateState state;
  return state;
}

// Covers the byte order mark, zero-width and directional marks, the object replacement character
// and the control characters. Tab, line feed and carriage return are kept because they shape the
// text.
bool is_removed_character(char32_t cp) {
  return cp == 0xFEFF || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFFFC || cp == 0xFFFE ||
         (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

std::string sanitize_trigger_text(std::string_view input) {
  std::string kept;
  kept.reserve(input.size());
  text::for_each_code_point(input, [&](char32_t cp, std::string_view bytes) {
    // Appends the original bytes instead of encoding the code point again, so kept characters come
    // out unchanged.
    if (!is_removed_character(cp)) kept.append(bytes);
  });
  // Trimming comes after the removal, so blanks behind an invisible character go too: U+200B
  // followed by " abc" becomes "abc". A text of nothing but such characters ends up empty, which
  // process_event treats as no text.
  return std::string(text::trim_unicode(kept));
}

// Both tests and records, so call it once for each trigger. One lock spans the two steps,
// otherwise two listeners with the same text could both pass.
bool is_duplicate_trigger(const std::string& text, int64_t now_ms) {
  auto& state = duplicates();
  std::lock_guard lock(state.mutex);
  // A refused repeat does not renew the time: after an acceptance at 1000, repeats at 1200 and
  // 1299 are dropped and one at 1300 passes. Just the latest text is remembered, so A, B, A in
  // quick succession all pass.
  if (state.last && state.last->first == text && now_ms - state.last->second < kDuplicateWindowMs) return true;
  state.last = {text, now_ms};
  return false;
}

void reset_duplicate_trigger_for_tests() {
  auto& state = duplicates();
  std::lock_guard lock(state.mutex);
  state.last.reset();
}

// Runs one trigger from gate to emission on the calling thread. The clock must exist, which
// run_guarded_event checks beforehand. The cheap gates come first, so a disabled or filtered
// trigger causes no clipboard or selection access.
void process_event(platform::Platform& p, const PipelineTrigger& trigger) {
  const int64_t t0 = p.clock->monotonic_ms();
  debug("received event: " + describe(trigger));
  // A config that has not been stored yet counts as disabled.
  const CapsuleHooksConfig config = stored_capsule_hooks_config().value_or(CapsuleHooksConfig{.enabled = false});
  if (!config.enabled) {
    debug("capsule disabled, skipping event");
    log_keyboard_drop(trigger, "capsule-disabled");
    return;
  }
  if (triggers_suppressed()) {
    debug("suppressed, skipping event");
    return;
  }
  if (!trigger_allowed(trigger, config)) {
    log_keyboard_drop(trigger, "trigger-disabled");
    if (std::holds_alternative<TextSelection>(trigger)) debug("TextSelection blocked — text_selection_enabled=false");
    return;
  }
  if (const auto* t = std::get_if<TextSelection>(&trigger)) {
    debug("TextSelection allowed, text=" + std::to_string(t->text.size()) + " chars");
  }
  const Source source = source_of(p, trigger);
  if (process_filtered(source.process, config)) {
    log_keyboard_drop(trigger, "process-filtered");
    return;
  }
  const CursorPosition cursor = cursor_of(trigger);
  // Looked up before the capture because the payload cannot do without a monitor; failing here
  // saves the waits and the simulated copy.
  const auto monitor = monitor_at_point(p, cursor.x, cursor.y);
  if (!monitor) {
    debug("failed to get monitor info, skipping event");
    log_keyboard_drop(trigger, "monitor-info-unavailable");
    return;
  }
  const int64_t source_hwnd = source.window && source.window->hwnd ? *source.window->hwnd : 0;
  if (source_hwnd != 0) {
    // A handle of 0 stands for no window, so it must not count as a match on either side.
    if (auto light = light_window_root(); light && light->handle != 0 && light->handle == source_hwnd) {
      debug("skip: trigger source is light window");
      return;
    }
  }
  const int64_t t1 = p.clock->monotonic_ms();
  Acquired acquired = acquire_text(p, trigger);
  int64_t capture_ms = p.clock->monotonic_ms() - t1;
  // Whichever way the text came (a copy by Ctrl+C, too), a mask is a password field's.
  if (acquired.text && text::masked_text(*acquired.text)) acquired.password = true;
  // Tested before unconfirmed and before any text is stored or emitted. Clearing the snapshot also
  // keeps an older selection from standing in for the password field.
  if (acquired.password) {
    debug("selection in a password field, dropping trigger, total " + std::to_string(capture_ms) + "ms");
    selection_capture::clear_selection_snapshot();
    return;
  }
  if (acquired.unconfirmed) {
    // Unconfirmed results come from Ctrl+A and from triple clicks alone, so the type of the
    // trigger is enough to choose the wording.
    const bool key = std::holds_alternative<KeyboardTrigger>(trigger);
    debug(std::string(key ? "Ctrl+A" : "triple click without the text cursor") +
          " selected nothing, dropping trigger, total " + std::to_string(capture_ms) + "ms");
    log_keyboard_drop(trigger, "nothing-selected");
    return;
  }
  std::optional<std::string> text;
  if (acquired.text) {
    std::string clean = sanitize_trigger_text(*acquired.text);
    // Leaves `text` unset instead of returning, so allows_empty decides what happens to a
    // selection made of invisible characters.
    if (clean.empty()) {
      debug("text empty after sanitization");
    } else {
      text = std::move(clean);
    }
  }
  // Text alone does not show that this gesture selected it, as PRIMARY may still hold an earlier
  // selection. A session needs its own proof or a publication since the press; Shift+click is
  // exempt.
  if (const auto* s = std::get_if<SelectionSession>(&trigger);
      s && text && s->trigger != SessionTrigger::ShiftClickSelect && !s->has_text_selection_proof &&
      !acquired.selection_fact) {
    debug("selection session captured text without selection fact, dropping trigger, total " +
          std::to_string(capture_ms) + "ms");
    return;
  }
  const bool allow_empty = allows_empty(trigger, acquired.text_surface);
  if (!text && !allow_empty) {
    debug("no text captured and trigger does not allow empty, total " + std::to_string(capture_ms) + "ms");
    return;
  }
  const std::string name = trigger_name(trigger);
  // Stored ahead of the duplicate check, so a repeated text refreshes the snapshot although no
  // second capsule follows. A trigger without text replaces the snapshot too.
  selection_capture::store_selection_snapshot({source.window, "", text, name, selection_capture::epoch_ms_now(*p.clock),
                                               selection_capture::SelectionCursor{cursor.x, cursor.y}, origin_of(trigger)});
  // Triggers without text skip this check and leave the remembered text alone.
  if (text && is_duplicate_trigger(*text, p.clock->monotonic_ms())) {
    debug("duplicate trigger for same text, skipping");
    return;
  }
  if (selection_verbose()) {
    debug(text ? "captured text (" + std::to_string(text->size()) + " chars)"
               : "no text captured, emitting with None (total " + std::to_string(capture_ms) + "ms)");
  }
  const auto title = title_or_foreground_title(p, source_hwnd ? window_title(p, source_hwnd) : std::nullopt);
  CapsuleTriggerPayload payload;
  payload.emitted_at_ms = selection_capture::epoch_ms_now(*p.clock);
  const int64_t now = p.clock->monotonic_ms();
  // Replaces the earlier figure, which covered the acquisition alone; the reported one also
  // includes cleaning, the snapshot and the title lookup.
  capture_ms = now - t1;
  const int64_t total_ms = now - t0;
  payload.text = text;
  payload.cursor = cursor;
  fill_kind_fields(payload, trigger);
  payload.monitor = *monitor;
  payload.trigger = name;
  payload.source_process = source.process;
  payload.source_hwnd = source.window ? source.window->hwnd : std::nullopt;
  payload.source_pid = source.window ? source.window->pid : std::nullopt;
  payload.window_title = title.value_or("");
  // Clamped before the cast, as a negative difference would wrap to a huge unsigned number.
  payload.host_total_ms = static_cast<uint64_t>(std::max<int64_t>(total_ms, 0));
  auto sent = emit_capsule_trigger(write_capsule_trigger_payload(payload));
  // Taken before the log lines, whose window queries would otherwise count towards the
  // release-to-emit time.
  const int64_t emitted_us = platform::steady_clock_us();
  log_trigger_lines(p, trigger, source, TriggerTimes{allow_empty, capture_ms, total_ms},
                    text ? text->size() : 0);
  if (sent) {
    debug("capsule-trigger emitted OK");
    log_release_to_emit(trigger, emitted_us);
  } else if (!hook_app_handle()) {
    log::error(kTarget, "app_handle is None, cannot emit");
  } else {
    log::error(kTarget, "failed to emit capsule-trigger: " + sent.error());
  }
}

// ---- listener threads ----

namespace {

// Pairs a thread with the flag it sets when its body has returned, so that a finished one can be
// found without blocking on a join.
struct ListenerThread {
  ListenerThread(std::thread t, std::shared_ptr<std::atomic<bool>> d) : thread(std::move(t)), done(std::move(d)) {}
  ListenerThread(ListenerThread&&) = default;
  // Assigning over a std::thread that is still joinable ends the process, so assignment is ruled
  // out.
  ListenerThread& operator=(ListenerThread&&) = delete;
  // A listener still running at exit is left to end with the process.
  ~ListenerThread() {
    // Destroying a joinable std::thread calls std::terminate. A joined or moved-from thread is not
    // joinable and needs nothing here.
    if (thread.joinable()) thread.detach();
  }
  std::thread thread;
  // Owned jointly with the thread's closure, so the flag outlives whichever of the two goes first.
  std::shared_ptr<std::atomic<bool>> done;
};
std::mutex g_threads_mutex;
std::list<ListenerThread> g_threads;  // a list: erasing moves no running thread

// Fetches the platform anew for each event, so a listener may start before it is available; events
// that arrive until then are logged and lost.
void run_guarded_event(const char* scope, const PipelineTrigger& trigger) {
  auto* p = hook_platform();
  if (!p || !p->clock) {
    log::error(kTarget, "app_handle is None, cannot emit");
    return;
  }
  run_guarded(scope, [&] { process_event(*p, trigger); });
}

int64_t monotonic_now() {
  auto* p = hook_platform();
  return p && p->clock ? p->clock->monotonic_ms() : 0;
}

void keyboard_listener(TriggerReceiver receiver) {
  log::info(kTarget, "keyboard listener started");
  std::optional<int64_t> last;  // none yet: the first trigger always passes
  while (auto trigger = receiver.receive()) {
    const int64_t now = monotonic_now();
    // Dropped triggers do not move `last`: of keys received at 0, 60 and 120 ms, the first and
    // third run. The time is that of the receipt here, so a key that queued up behind a slow event
    // can still pass.
    if (last && now - *last < kKeyboardGapMs) continue;
    last = now;
    run_guarded_event("pipeline.keyboard.process_event", *trigger);
  }
  log::info(kTarget, "keyboard listener stopped");
}

void mouse_listener(TriggerReceiver receiver) {
  log::info(kTarget, "mouse listener started");
  while (auto trigger = receiver.receive()) run_guarded_event("pipeline.mouse.process_event", *trigger);
  log::info(kTarget, "mouse listener stopped");
}

bool left_button_down() {
  auto* p = hook_platform();
  // An unknown button state counts as released; otherwise selection_listener could wait on a
  // button it cannot observe.
  if (!p || !p->pointer) return false;
  auto down = p->pointer->primary_button_down();
  return down && *down;
}

// Waits on the platform clock for the next trigger; TimedOut after `ms`.
std::pair<ReceiveStatus, std::optional<PipelineTrigger>> receive_within(TriggerReceiver& receiver, int64_t ms) {
  auto* p = hook_platform();
  // Without a platform clock the receiver's own timed wait takes over.
  if (!p || !p->clock) return receiver.receive_for(std::chrono::milliseconds(ms));
  ClockDeadline deadline(*p->clock, ms, receiver.waker());
  return receiver.receive_while([&] { return !deadline.expired(); });
}

// Reduces a burst of selection changes to its last one, then holds that back while the left button
// is down, since the user may still be dragging. The hold has no time limit of its own.
void selection_listener(TriggerReceiver receiver) {
  log::info(kTarget, "UIA listener started");
  while (auto first = receiver.receive()) {
    PipelineTrigger pending = std::move(*first);
    bool closed = false;
    for (;;) {  // quiet window: a burst keeps only its last trigger
      // Each arrival starts a full new window: triggers at 0, 150 and 300 ms lead to one event,
      // the last, at about 500 ms.
      auto [status, next] = receive_within(receiver, kQuietWindowMs);
      if (status == ReceiveStatus::Value) {
        pending = std::move(*next);
        continue;
      }
      closed = status == ReceiveStatus::Closed;
      break;
    }
    while (!closed && left_button_down()) {
      auto [status, next] = receive_within(receiver, kButtonPollMs);
      // A newer trigger during the hold replaces the pending one without another quiet window.
      if (status == ReceiveStatus::Value) pending = std::move(*next);
      closed = status == ReceiveStatus::Closed;
    }
    // Also reached when the receiver closed during a wait, so the last pending trigger is still
    // processed before the loop ends.
    run_guarded_event("pipeline.uia.process_event", pending);
    if (closed) break;
  }
  log::info(kTarget, "UIA listener stopped");
}

void spawn_listener(void (*body)(TriggerReceiver), TriggerReceiver receiver) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The captures of a non-mutable lambda are const; keeping the receiver behind a pointer lets the
  // thread move it on into `body`.
  auto shared = std::make_shared<TriggerReceiver>(std::move(receiver));
  std::thread thread([body, shared, done] {
    body(std::move(*shared));
    // The last act of the thread, so whoever sees true has just the thread's own exit left to wait
    // for.
    done->store(true);
  });
  std::lock_guard lock(g_threads_mutex);
  g_threads.emplace_back(std::move(thread), std::move(done));
}

}  // namespace

// Does not stop listeners that are still running; it clears away finished ones and adds three
// more.
void start_pipeline_threads(TriggerReceiver keyboard, TriggerReceiver mouse, TriggerReceiver selection) {
  join_finished_pipeline_threads();
  spawn_listener(keyboard_listener, std::move(keyboard));
  spawn_listener(mouse_listener, std::move(mouse));
  spawn_listener(selection_listener, std::move(selection));
}

void join_finished_pipeline_threads() {
  std::list<ListenerThread> finished;
  {
    std::lock_guard lock(g_threads_mutex);
    for (auto it = g_threads.begin(); it != g_threads.end();) {
      // Taken before the splice, because `it` then belongs to `finished` and stepping from it
      // would walk the wrong list.
      auto next = std::next(it);
      // Moves the list node itself, so no ListenerThread is moved or destroyed while the lock is
      // held.
      if (it->done->load()) finished.splice(finished.end(), g_threads, it);
      it = next;
    }
  }
  // Joined outside the lock, so a thread that is slow to exit does not block spawn_listener.
  for (auto& t : finished) t.thread.join();
}

}  // namespace velnor::hooks
