/*
 * Gets the selected text by sending a copy shortcut to the target window and reading what lands on
 * the clipboard. Under the clipboard lock, simulate_copy (Ctrl+Insert) and simulate_ctrl_c each
 * back up the clipboard, may write a marker text, send the keys, poll for a new text and put the
 * backup back. CopySession carries the backup and marker through these steps, and CopyOutcome
 * carries the text with the sequence number it was seen at. Sequence numbers decide throughout
 * whether somebody else wrote in between. The deadline in simulate_copy_deadline outlives the call
 * and tells other threads to ignore this traffic.
 */
#include "commands/clipboard/simulated_copy.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "commands/clipboard/capture_checks.h"
#include "commands/clipboard/clipboard_lock.h"
#include "commands/clipboard/keyboard_link.h"
#include "hooks/trigger_suppression.h"
#include "logging/logging.h"
#include "support/text.h"

namespace velnor::clipboard {
namespace {

using platform::KeyStroke;
using Steady = std::chrono::steady_clock;

// 20 polls of 5 ms give the 100 ms that the timeout log lines name.
constexpr int kPolls = 20;
constexpr auto kPollInterval = std::chrono::milliseconds(5);
constexpr int kCopyDebugMs = 350;
constexpr int kDoubleClickRetryDelayMs = 50;
// The log lines below spell out these values as text, so both must change together.
constexpr uint16_t kScanCtrl = 0x1D;
constexpr uint16_t kScanC = 0x2E;
constexpr uint16_t kScanInsert = 0x52;

// Atomic because the monitor's thread reads it while a copy on another thread sets it.
std::atomic<int64_t> simulate_copy_deadline{0};

void info(const std::string& line) { log::info(kClipboardLogTarget, line); }
void debug(const std::string& line) { log::debug(kClipboardLogTarget, line); }
std::string flag(bool b) { return b ? "true" : "false"; }
std::string flags(const platform::ModifierFlags& m) {
  return "ctrl=" + flag(m.ctrl) + " shift=" + flag(m.shift) + " alt=" + flag(m.alt);
}

int64_t ms_since(Steady::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

KeyStroke modifier_stroke(platform::ModifierKey key, bool down) {
  KeyStroke s;
  s.kind = KeyStroke::Kind::Modifier;
  s.modifier = key;
  s.down = down;
  return s;
}

KeyStroke scan_stroke(uint16_t scan, bool extended, bool down) {
  KeyStroke s;
  s.kind = KeyStroke::Kind::ScanCode;
  s.scan_code = scan;
  s.extended = extended;
  s.down = down;
  return s;
}

// The clipboard as it was before the copy, and our marker on it.
struct ClipboardBackup {
  // Empty when there was nothing to save; then no marker is written and nothing is put back.
  std::optional<platform::ClipboardContents> contents;
  // Only for comparisons and logs. The restore writes contents, with all the targets that were
  // saved.
  std::optional<std::string> text;
  std::optional<std::string> sentinel;
  // The sequence number right after the marker was written; while it stays current, nobody has
  // written since.
  std::optional<uint32_t> sentinel_seq;
};

struct ClipboardWaitResult {
  std::optional<std::string> text;
  bool seq_changed = false;
};

// The first target present wins, in this order, so the UTF-8 forms come before the plain ones.
std::optional<std::string> contents_text(const platform::ClipboardContents& contents) {
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "text/plain", "TEXT"}) {
    if (const auto* data = contents.find(target)) return *data;
  }
  return std::nullopt;
}

// Every target the clipboard offers; nullopt when it is empty, an error when
// it cannot be taken whole (an owner that does not answer, too large).
Result<std::optional<platform::ClipboardContents>> take_backup(platform::Clipboard& clipboard) {
  auto targets = clipboard.targets();
  if (!targets) {
    // An empty clipboard is a success without contents. Any other error makes back_up fail, and
    // the callers then send no keys, because the user's data could not be put back afterwards.
    if (targets.error() == platform::kClipboardNotAvailable) return std::optional<platform::ClipboardContents>{};
    return fail(targets.error());
  }
  platform::ClipboardContents contents;
  size_t total = 0;
  for (const auto& target : *targets) {
    auto data = clipboard.read_target(target);
    if (!data) {
      if (data.error() == platform::kClipboardNotAvailable) continue;  // offered but refused: no data to keep
      return fail(target + ": " + data.error());
    }
    total += data->size();
    // The limit holds for the sum of all targets: two of 20 MiB each fail at the second one,
    // although either would fit alone.
    if (total > kMaxBackupBytes) return fail("larger than 32 MiB");
    contents.items.push_back({target, std::move(*data)});
  }
  // Also reached when targets were offered but each was refused, which then counts as an empty
  // clipboard.
  if (contents.empty()) return std::optional<platform::ClipboardContents>{};
  return std::optional(std::move(contents));
}

// The process id and the time keep markers of different runs and copies apart; a negative time is
// written as 0.
std::string sentinel_text(int64_t now_ns) {
  return "__SELECTION_CAPTURE_SENTINEL__:" + std::to_string(getpid()) + ":" + std::to_string(now_ns < 0 ? 0 : now_ns);
}

platform::ModifierKey modifier_key(Modifier m) {
  return m == Modifier::Ctrl    ? platform::ModifierKey::Ctrl
         : m == Modifier::Shift ? platform::ModifierKey::Shift
                                : platform::ModifierKey::Alt;
}

// One simulated copy: the backup, the sentinel, the wait and the restore.
class CopySession {
 public:
  // Keeps references to platform and target, so both must outlive the session.
  CopySession(platform::Platform& platform, const SelectionTarget& target, std::string scope)
      : p_(platform), target_(target), scope_(std::move(scope)) {}

  // The three accessors dereference without a check; the platform must have a clipboard, a key
  // injector and a system.
  platform::Clipboard& clipboard() { return *p_.clipboard; }
  platform::KeyInjector& keys() { return *p_.keys; }
  platform::System& system() { return *p_.system; }
  ClipboardBackup& backup() { return backup_; }

  // Reads the backup; false (logged) when it cannot be taken whole.
  bool back_up() {
    auto taken = take_backup(clipboard());
    if (!taken) {
      info("[selection-capture-active] step=clipboard-backup scope=" + scope_ + " result=incomplete reason=" +
           taken.error() + " keystrokes=skipped");
      return false;
    }
    backup_.contents = std::move(*taken);
    if (backup_.contents) backup_.text = contents_text(*backup_.contents);
    return true;
  }

  void install_sentinel() {
    std::string head = "[selection-capture-active] step=clipboard-sentinel scope=" + scope_;
    // Without a backup the marker could not be replaced by the old content later, so it is not
    // written. An image alone is enough to pass, since any saved target counts.
    if (!backup_.contents) {
      info(head + " result=skipped reason=no-text-backup");
      return;
    }
    auto now = std::chrono::system_clock::now().time_since_epoch();
    std::string sentinel = sentinel_text(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    auto written = clipboard().write_text(sentinel);
    if (!written) {
      info(head + " result=install-failed error=" + written.error());
      return;
    }
    // Set only after a successful write. While it is empty, the wait has no marker to rely on and
    // the restore steps do not look for one.
    backup_.sentinel = sentinel;
    backup_.sentinel_seq = clipboard().sequence();
    info(head + " result=installed seq=" + std::to_string(*backup_.sentinel_seq) +
         " backupFp=" + text_fingerprint(backup_.text) + " sentinelFp=" + text_fingerprint(std::string_view(sentinel)));
  }

  // The sequence comparison settles the usual case without a read. The text comparison covers a
  // marker that is still there although the sequence number has moved on. A failed read counts as
  // not ours.
  bool holds_sentinel(uint32_t current) {
    if (backup_.sentinel_seq && current == *backup_.sentinel_seq) return true;
    auto now = clipboard().read_text();
    return now && trimmed_text_equals(*now, backup_.sentinel);
  }

  // Needs backup_.contents; both restore steps return early without it.
  Outcome<> put_back() { return clipboard().write_contents(*backup_.contents); }

  std::string current_fingerprint() {
    auto now = clipboard().read_text();
    return now ? text_fingerprint(std::string_view(*now)) : "none";
  }

  // Polls the clipboard 20 times for a copied text. The Ctrl+C form logs its
  // hit and stale lines with durations and its summary without the owner.
  ClipboardWaitResult wait_for_change(const std::string& step, uint32_t baseline, Steady::time_point started,
                                      bool ctrl_c_form) {
    ClipboardWaitResult out;
    std::optional<uint32_t> first_changed;
    uint32_t last_seq = baseline;
    int empty_reads = 0, sentinel_reads = 0, stale_reads = 0, read_errors = 0;
    std::string last_fp = "none", last_error = "none";
    for (int poll = 0; poll < kPolls; ++poll) {
      std::this_thread::sleep_for(kPollInterval);
      last_seq = clipboard().sequence();
      // An unmoved sequence means that nothing was copied yet, so the old content is not even read
      // and cannot pass for a capture.
      if (last_seq == baseline) continue;
      out.seq_changed = true;
      if (!first_changed) first_changed = last_seq;
      auto read = clipboard().read_text();
      if (!read) {
        ++read_errors;
        last_error = read.error();
        // A failed read does not end the wait; the next poll may succeed. The count and the last
        // error go into the summary line.
        continue;
      }
      bool equals_sentinel = trimmed_text_equals(*read, backup_.sentinel);
      bool equals_backup = trimmed_text_equals(*read, backup_.text);
      last_fp = text_fingerprint(std::string_view(*read));
      std::string trimmed(text::trim_unicode(*read));
      // Blank text is not a capture, and polling goes on in case a usable text follows.
      if (trimmed.empty()) {
        ++empty_reads;
        continue;
      }
      auto owner = clipboard().owner_pid();
      // The marker can turn up under a new sequence number; it must never be returned as the
      // user's text.
      if (equals_sentinel) {
        ++sentinel_reads;
        continue;
      }
      std::string detail = " baselineSeq=" + std::to_string(baseline) + " currentSeq=" + std::to_string(last_seq) +
                           " ownerPid=" + some_or_none(owner) + " rawLen=" + std::to_string(read->size()) +
                           " textLen=" + std::to_string(trimmed.size()) + " fingerprint=" + last_fp +
                           " equalsBackup=" + flag(equals_backup) + " equalsSentinel=" + flag(equals_sentinel);
      // A text equal to the backup is ambiguous once the marker was installed: the user may have
      // selected the very word that was on the clipboard, or another program put the old text
      // back. The owner decides. With target pid 4100, "cat" over a backup of "cat" is accepted
      // from owner 4100 and counted as stale from owner 900. Without a marker, or with a different
      // text, it is accepted at once.
      bool accepted = !backup_.sentinel || !equals_backup || (owner && target_.pid && *owner == *target_.pid);
      if (accepted) {
        if (ctrl_c_form) {
          debug("[clipboard] Ctrl+C captured " + std::to_string(trimmed.size()) + " chars");
          info("[selection-capture-active] step=ctrl-c result=hit duration=" + std::to_string(ms_since(started)) +
               "ms" + detail);
        } else {
          info("[selection-capture-active] step=" + step + " seq=changed" + detail);
        }
        out.text = std::move(trimmed);
        return out;
      }
      // Only the first stale read is logged in full; the others show up in the summary's count.
      if (++stale_reads == 1) {
        std::string what = ctrl_c_form ? " result=stale-backup duration=" + std::to_string(ms_since(started)) + "ms"
                                       : std::string(" result=stale-backup");
        info("[selection-capture-active] step=" + step + what + detail);
      }
    }
    std::string owner_field = ctrl_c_form ? "" : " ownerPid=" + some_or_none(clipboard().owner_pid());
    info("[selection-capture-active] step=" + step + " seq=" + (out.seq_changed ? "changed" : "unchanged") +
         " baselineSeq=" + std::to_string(baseline) + " finalSeq=" + std::to_string(last_seq) +
         " firstChangedSeq=" + some_or_none(first_changed) + owner_field + " emptyReads=" +
         std::to_string(empty_reads) + " sentinelReads=" + std::to_string(sentinel_reads) +
         " staleBackupReads=" + std::to_string(stale_reads) + " readErrors=" + std::to_string(read_errors) +
         " sentinelSeq=" + some_or_none(backup_.sentinel_seq) + " lastFingerprint=" + last_fp +
         " lastError=" + last_error);
    return out;
  }

  // Presses again the modifiers the batch released (or pressed) that the
  // user still holds; answers the list and how many went out.
  std::pair<std::vector<Modifier>, size_t> restore_modifiers(const HeldModifiers& held) {
    // Without a running hook, held takes the place of the physical state: Shift and Alt that were
    // down are pressed again, and Ctrl is not.
    auto list = modifiers_to_restore(held, physical_modifiers().value_or(held));
    if (list.empty()) return {list, 0};
    std::vector<KeyStroke> strokes;
    for (Modifier m : list) strokes.push_back(modifier_stroke(modifier_key(m), true));
    return {list, keys().send_keys(strokes)};
  }

 private:
  platform::Platform& p_;
  const SelectionTarget& target_;
  std::string scope_;
  ClipboardBackup backup_;
};

// The soft copy's restore step.
void restore_after_copy(CopySession& s, const std::optional<std::string>& text, uint32_t captured_seq) {
  auto& b = s.backup();
  if (!b.contents) return;
  uint32_t current = s.clipboard().sequence();
  std::string backup_len = std::to_string(b.text ? b.text->size() : 0);
  if (text) {
    // Equal numbers mean that the captured text is still what the clipboard holds. If it was
    // captured at 42 and now stands at 43, somebody copied something newer, and putting the backup
    // back would destroy it.
    if (current == captured_seq) {
      auto put = s.put_back();
      debug(put ? "[clipboard] clipboard restored" : "[clipboard] restore failed: " + put.error());
    } else {
      debug("[clipboard] clipboard changed after capture, skipping restore currentSeq=" + std::to_string(current) +
            " capturedSeq=" + std::to_string(captured_seq));
    }
    return;
  }
  // No capture and no marker: this session wrote nothing, so there is nothing of its own to
  // remove.
  if (!b.sentinel) {
    info("[selection-capture-active] restore=skipped captured=false currentSeq=" + std::to_string(current) +
         " capturedSeq=" + std::to_string(captured_seq) + " backupLen=" + backup_len);
    return;
  }
  // The marker must not stay behind for the user to paste. It is replaced only while it is still
  // there, so that a late copy by the target or another program survives.
  if (s.holds_sentinel(current)) {
    auto put = s.put_back();
    if (put) {
      info("[selection-capture-active] restore=sentinel-restored captured=false currentSeq=" + std::to_string(current) +
           " sentinelSeq=" + some_or_none(b.sentinel_seq) + " backupFp=" + text_fingerprint(b.text));
    } else {
      debug("[clipboard] sentinel restore failed: " + put.error());
    }
    return;
  }
  info("[selection-capture-active] restore=skipped captured=false currentSeq=" + std::to_string(current) +
       " capturedSeq=" + std::to_string(captured_seq) + " sentinelSeq=" + some_or_none(b.sentinel_seq) +
       " currentIsSentinel=false currentFp=" + s.current_fingerprint() + " backupLen=" + backup_len);
}

// The Ctrl+C fallback's restore step.
void restore_after_ctrl_c(CopySession& s, const std::optional<std::string>& text, uint32_t captured_seq) {
  auto& b = s.backup();
  if (!b.contents) return;
  uint32_t current = s.clipboard().sequence();
  // A capture whose sequence has moved on skips this branch and the next, and ends at the last log
  // line with the clipboard left alone.
  if (text && current == captured_seq) {
    auto put = s.put_back();
    debug(put ? "[clipboard] clipboard restored after Ctrl+C" : "[clipboard] ctrl_c restore failed: " + put.error());
    return;
  }
  if (!text && b.sentinel) {
    if (s.holds_sentinel(current)) {
      auto put = s.put_back();
      if (put) {
        info("[selection-capture-active] restore=ctrl-c-sentinel-restored captured=false currentSeq=" +
             std::to_string(current) + " sentinelSeq=" + some_or_none(b.sentinel_seq));
      } else {
        debug("[clipboard] ctrl_c sentinel restore failed: " + put.error());
      }
      return;
    }
    debug("[clipboard] clipboard changed after Ctrl+C capture, skipping restore currentSeq=" + std::to_string(current) +
          " capturedSeq=" + std::to_string(captured_seq) + " sentinelSeq=" + some_or_none(b.sentinel_seq) +
          " currentIsSentinel=false currentFp=" + s.current_fingerprint());
    return;
  }
  // Reached with a text that was overwritten since, or with neither a text nor a marker. In both
  // cases nothing is put back.
  debug("[clipboard] clipboard changed after Ctrl+C capture, skipping restore currentSeq=" + std::to_string(current) +
        " capturedSeq=" + std::to_string(captured_seq));
}

// Runs before the marker is written and before any key goes out, so that the hook and the monitor
// already know of the copy when its traffic starts.
void start_simulated_keys(platform::Platform& platform) {
  hooks::suppress_triggers();
  mark_simulated_copy(platform.clock ? platform.clock->now_ms() : 0);
}

std::optional<uint64_t> foreground_window(platform::System& system) {
  auto fg = system.foreground();
  return fg ? std::optional(fg->window) : std::nullopt;
}

struct InsertAttempt {
  std::optional<std::string> text;
  bool seq_changed = false;
  bool sent_any = false;
  std::string focus_after;
};

// One Ctrl+Insert send and wait (the first attempt, or the retry).
InsertAttempt send_ctrl_insert(CopySession& s, const std::vector<KeyStroke>& batch, const HeldModifiers& held,
                               std::optional<uint64_t> copy_window, bool retry) {
  InsertAttempt out;
  std::string step = retry ? "ctrl-insert-retry" : "ctrl-insert";
  std::string retry_word = retry ? "retry " : "";
  auto started = Steady::now();
  // Taken after the marker was written and before the keys are sent: the marker's own change must
  // not count, and a fast answer from the target must not be missed.
  uint32_t baseline = s.clipboard().sequence();
  arm_keyboard_copy_debug(step, kCopyDebugMs);
  info("[selection-capture-active] step=" + step + " sendMode=extended-scancode insertScanCode=0x52 events=" +
       std::to_string(batch.size()));
  size_t sent = s.keys().send_keys(batch);
  // Also true for a partly sent batch, since even one injected key can leave a modifier in the
  // wrong state for release_stale_alt to put right.
  out.sent_any = sent > 0;
  std::string counts = std::to_string(sent) + "/" + std::to_string(batch.size());
  debug("[clipboard] SendInput Ctrl+Insert " + retry_word + "mode=extended-scancode: " + counts + " events");
  info("[selection-capture-active] step=" + step + " focus phase=after-send sent=" + counts + " " +
       focus_diagnostics(s.system(), copy_window));
  // Done before the wait, so that modifiers the user still holds work again during the polling.
  auto [list, restored] = s.restore_modifiers(held);
  if (!list.empty()) {
    debug("[clipboard] SendInput " + retry_word + "restore modifiers " + modifier_list(list) + ": " +
          std::to_string(restored) + "/" + std::to_string(list.size()) + " events");
  }
  auto waited = s.wait_for_change(step, baseline, started, false);
  out.focus_after = focus_diagnostics(s.system(), copy_window);
  info("[selection-capture-active] step=" + step + " focus phase=after-poll " + out.focus_after);
  out.seq_changed = waited.seq_changed;
  out.text = std::move(waited.text);
  if (out.text) {
    debug("[clipboard] Ctrl+Insert " + retry_word + "captured " + std::to_string(out.text->size()) + " chars");
    info("[selection-capture-active] step=" + step + " result=hit duration=" + std::to_string(ms_since(started)) +
         "ms textLen=" + std::to_string(out.text->size()));
  } else {
    if (!retry) debug("[clipboard] Ctrl+Insert timeout after 100ms");
    info("[selection-capture-active] step=" + step + " result=timeout duration=" + std::to_string(ms_since(started)) +
         "ms textLen=0");
  }
  return out;
}

// What the keystroke steps found.
struct CopyOutcome {
  std::optional<std::string> text;
  // Read just after the hit and compared by the restore step; stays 0 without a text.
  uint32_t captured_seq = 0;
  bool sent_any = false;
  bool timed_out = false;
};

// Sends Ctrl+Insert once and, for a double click whose selection may not be ready yet, a second
// time. Each return leaves the clipboard as it is; restoring is the caller's task, also when no
// key was sent.
CopyOutcome copy_with_ctrl_insert(CopySession& s, const SelectionTarget& target, const RecentContextMatch& context) {
  CopyOutcome out;
  // The copy window: the foreground window now, for the rest of the call.
  std::optional<uint64_t> copy_window = foreground_window(s.system());
  // Nothing is sent without a foreground window or to another one than the target; the empty
  // outcome still goes through the caller's restore.
  if (!copy_window || !target_still_foreground(s.system(), target, "target changed before WM_COPY")) {
    debug("[selection-capture-active] target changed before WM_COPY");
    return out;
  }
  debug("[clipboard] simulate target fg class=\"" + describe_window_class(s.system(), copy_window) + "\"");
  // X11 has no copy message: the window-message step ends at once.
  debug("[clipboard] WM_COPY no response, falling back to SendInput Ctrl+Insert");
  info("[selection-capture-active] step=wm-copy result=timeout duration=0ms textLen=0");
  HeldModifiers held = s.keys().logical_modifiers();
  debug("[clipboard] modifiers: " + flags(held));
  // Built from the modifiers held before the first send and used again for the retry.
  auto batch = ctrl_insert_batch(held);
  // Asked again directly before sending, because the keys go to whatever window has the focus at
  // that moment.
  if (!target_still_foreground(s.system(), target, "target changed before Ctrl+Insert fallback")) return out;
  std::string focus_before = focus_diagnostics(s.system(), copy_window);
  info("[selection-capture-active] step=ctrl-insert focus phase=before-send " + focus_before);
  auto first = send_ctrl_insert(s, batch, held, copy_window, false);
  out.sent_any = first.sent_any;
  if (first.text) {
    out.text = std::move(first.text);
    out.captured_seq = s.clipboard().sequence();
    return out;
  }
  // Compares the whole diagnostic texts, so any difference between the two counts as a moved
  // focus.
  bool focus_stable = focus_before == first.focus_after;
  bool still = target_still_foreground(s.system(), target, "target changed before double-click pending retry");
  bool pending = double_click_pending(context);
  // The retry needs all four conditions. A sequence that moved shows that something did write to
  // the clipboard, so the selection was not simply late; a changed focus or target could send the
  // second batch to the wrong place.
  if (still && !first.seq_changed && focus_stable && pending) {
    auto retry_started = Steady::now();
    info("[selection-capture-active] reason=DOUBLE_CLICK_SELECTION_PENDING retry=ctrl-insert doubleClickAgeMs=" +
         some_or_none(context.age_ms) + " retryDelayMs=50 focusStable=" + flag(focus_stable) +
         " targetStillForeground=" + flag(still));
    std::this_thread::sleep_for(std::chrono::milliseconds(kDoubleClickRetryDelayMs));
    // The target may have changed during the 50 ms pause, so it is checked once more before keys
    // go out.
    if (!target_still_foreground(s.system(), target, "target changed during double-click pending retry delay")) {
      info("[selection-capture-active] step=ctrl-insert-retry result=target-changed duration=" +
           std::to_string(ms_since(retry_started)) + "ms textLen=0");
      return out;
    }
    auto again = send_ctrl_insert(s, batch, held, copy_window, true);
    // Keeps the first attempt's answer, so the Alt check still runs when the retry could send
    // nothing.
    out.sent_any = out.sent_any || again.sent_any;
    if (again.text) {
      out.text = std::move(again.text);
      out.captured_seq = s.clipboard().sequence();
    }
  } else if (pending) {
    info("[selection-capture-active] reason=DOUBLE_CLICK_SELECTION_PENDING retry=skipped doubleClickAgeMs=" +
         some_or_none(context.age_ms) + " seqChanged=" + flag(first.seq_changed) + " focusStable=" +
         flag(focus_stable) + " targetStillForeground=" + flag(still));
  }
  return out;
}

// Follows the same course as the Ctrl+Insert form but has no retry and logs the modifier state at
// each stage. started comes from the caller, so the durations in both places count from the same
// moment.
CopyOutcome copy_with_ctrl_c(CopySession& s, const SelectionTarget& target, Steady::time_point started) {
  CopyOutcome out;
  HeldModifiers held = s.keys().logical_modifiers();
  debug("[clipboard] ctrl_c modifiers: " + flags(held));
  auto batch = ctrl_c_batch(held);
  bool still = target_still_foreground(s.system(), target, "target changed before Ctrl+C");
  if (!still) return out;
  // Both lambdas ask anew on each call, so every log line shows the state of its own phase;
  // without a hook, physical repeats the held flags.
  auto physical = [&] { return flags(physical_modifiers().value_or(held)); };
  auto logical = [&] { return flags(s.keys().logical_modifiers()); };
  uint32_t baseline = s.clipboard().sequence();
  arm_keyboard_copy_debug("ctrl-c", kCopyDebugMs);
  info("[selection-capture-active] step=ctrl-c focus phase=before-send targetStillForeground=" + flag(still) +
       " asyncCtrl=" + flag(held.ctrl) + " asyncShift=" + flag(held.shift) + " asyncAlt=" + flag(held.alt) +
       " physical=" + physical() + " logical=" + logical() + " " +
       focus_diagnostics(s.system(), foreground_window(s.system())));
  info("[selection-capture-active] step=ctrl-c send phase=before-send sendMode=scancode ctrlScanCode=0x1D "
       "cScanCode=0x2E events=" +
       std::to_string(batch.size()) + " baselineSeq=" + std::to_string(baseline) +
       " sentinelSeq=" + some_or_none(s.backup().sentinel_seq));
  size_t sent = s.keys().send_keys(batch);
  out.sent_any = sent > 0;
  std::string counts = std::to_string(sent) + "/" + std::to_string(batch.size());
  bool after = target_still_foreground(s.system(), target, "target changed after Ctrl+C send");
  info("[selection-capture-active] step=ctrl-c send phase=after-send sent=" + counts + " targetStillForeground=" +
       flag(after) + " physical=" + physical() + " logical=" + logical() + " " +
       focus_diagnostics(s.system(), foreground_window(s.system())));
  debug("[clipboard] SendInput Ctrl+C: " + counts + " events");
  auto [list, restored] = s.restore_modifiers(held);
  if (!list.empty()) {
    std::string restore_counts = std::to_string(restored) + "/" + std::to_string(list.size());
    debug("[clipboard] SendInput restore modifiers " + modifier_list(list) + ": " + restore_counts + " events");
    info("[selection-capture-active] step=ctrl-c restore-modifiers sent=" + restore_counts +
         " keys=" + modifier_list(list) + " physical=" + physical() + " logical=" + logical());
  }
  auto waited = s.wait_for_change("ctrl-c", baseline, started, true);
  if (waited.text) {
    out.text = std::move(waited.text);
    out.captured_seq = s.clipboard().sequence();
  } else {
    // Set only after a full wait. A target that changed before sending leaves it false, and the
    // caller then logs no timeout.
    out.timed_out = true;
  }
  bool after_poll = target_still_foreground(s.system(), target, "target changed after Ctrl+C poll");
  info("[selection-capture-active] step=ctrl-c focus phase=after-poll targetStillForeground=" + flag(after_poll) +
       " physical=" + physical() + " logical=" + logical() + " " +
       focus_diagnostics(s.system(), foreground_window(s.system())));
  return out;
}

// A copy that brought a password field's mask is no capture: the backup is
// already back (the restore took it for a hit); without one the clipboard
// is emptied, so the mask stays neither there nor in clipboard history.
void withdraw_mask(CopySession& s, CopyOutcome& copied) {
  if (!copied.text || !masked_text(*copied.text)) return;
  copied.text.reset();
  // The same sequence as at the capture means that the mask is still on the clipboard; a newer
  // copy is not emptied.
  if (!s.backup().contents && s.clipboard().sequence() == copied.captured_seq) {
    auto put = s.clipboard().write_text("");
    if (!put) debug("[clipboard] clearing a copied password mask failed: " + put.error());
  }
  info("[selection-capture-active] step=copy result=password-field textLen=0");
}

}  // namespace

int64_t simulate_copy_until() { return simulate_copy_deadline.load(); }

// 1000 gives a deadline of 1500, and a negative time counts as 0 and gives 500. Each call replaces
// the deadline, so the latest copy decides.
void mark_simulated_copy(int64_t now_ms) { simulate_copy_deadline.store((now_ms < 0 ? 0 : now_ms) + 500); }

// Mirrors what the batches do to the keys. They release Shift and Alt only if these were held, and
// press and release Ctrl only if it was not. So Ctrl needs a new press when the user pushed it
// down during the batch, whose release cancelled it. Held Shift with Ctrl and Shift physically
// down gives Ctrl, Shift; a Ctrl held from the start was never touched and is left out.
std::vector<Modifier> modifiers_to_restore(const HeldModifiers& held, const platform::ModifierFlags& physical) {
  std::vector<Modifier> out;
  if (!held.ctrl && physical.ctrl) out.push_back(Modifier::Ctrl);
  if (held.shift && physical.shift) out.push_back(Modifier::Shift);
  if (held.alt && physical.alt) out.push_back(Modifier::Alt);
  return out;
}

std::string modifier_list(const std::vector<Modifier>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += list[i] == Modifier::Ctrl ? "Ctrl" : list[i] == Modifier::Shift ? "Shift" : "Alt";
  }
  return out + "]";
}

// Acts only when the hook reports Alt as up while the system still takes it as down. Without a
// hook the two cannot be told apart, so a key the user may really be holding is left alone.
void release_stale_alt(platform::KeyInjector& keys, const std::string& label) {
  auto physical = physical_modifiers();
  if (!physical || physical->alt || !keys.logical_modifiers().alt) return;
  size_t sent = keys.send_keys({modifier_stroke(platform::ModifierKey::Alt, false)});
  log::warn(kClipboardLogTarget,
            "[clipboard] released stale Alt after " + label + ": sent=" + std::to_string(sent) + "/1");
}

// Shift and Alt go up first, since with them the target would see a different shortcut, and Ctrl
// is pressed only if the user is not holding it already. With Shift held the batch has five
// strokes: Shift up, Ctrl down, Insert down, Insert up, Ctrl up. With Ctrl held it has just the
// two Insert strokes.
std::vector<KeyStroke> ctrl_insert_batch(const HeldModifiers& held) {
  std::vector<KeyStroke> batch;
  if (held.shift) batch.push_back(modifier_stroke(platform::ModifierKey::Shift, false));
  if (held.alt) batch.push_back(modifier_stroke(platform::ModifierKey::Alt, false));
  if (!held.ctrl) batch.push_back(modifier_stroke(platform::ModifierKey::Ctrl, true));
  // The extended flag picks the Insert key; the same scan code without it belongs to the numeric
  // keypad.
  batch.push_back(scan_stroke(kScanInsert, true, true));
  batch.push_back(scan_stroke(kScanInsert, true, false));
  if (!held.ctrl) batch.push_back(modifier_stroke(platform::ModifierKey::Ctrl, false));
  return batch;
}

// Built like ctrl_insert_batch, but Ctrl goes out as a scan code too, like the letter. With
// nothing held that makes four strokes: Ctrl down, C down, C up, Ctrl up.
std::vector<KeyStroke> ctrl_c_batch(const HeldModifiers& held) {
  std::vector<KeyStroke> batch;
  if (held.shift) batch.push_back(modifier_stroke(platform::ModifierKey::Shift, false));
  if (held.alt) batch.push_back(modifier_stroke(platform::ModifierKey::Alt, false));
  if (!held.ctrl) batch.push_back(scan_stroke(kScanCtrl, false, true));
  batch.push_back(scan_stroke(kScanC, false, true));
  batch.push_back(scan_stroke(kScanC, false, false));
  if (!held.ctrl) batch.push_back(scan_stroke(kScanCtrl, false, false));
  return batch;
}

// Answers nullopt alike for a poisoned lock, an incomplete backup, a copy that brought nothing and
// a password mask; the log tells them apart.
std::optional<std::string> simulate_copy(platform::Platform& platform, const SelectionTarget& target,
                                         const RecentContextMatch& context, SelectionCapturePolicy policy) {
  debug("[clipboard] simulate_copy (max_wait=100)");
  start_simulated_keys(platform);
  // The lock's mutex is not recursive, so nothing called in here may take clipboard_lock() again;
  // the session uses the clipboard directly.
  auto done = clipboard_lock().with([&]() -> std::optional<std::string> {
    CopySession s(platform, target, "simulate-copy");
    if (!s.back_up()) return std::nullopt;
    // Under other policies no marker is written. The wait then accepts the first non-blank text
    // after a change, even one equal to the backup, and a failed copy leaves the clipboard alone.
    if (policy == SelectionCapturePolicy::ActiveCopyFull) s.install_sentinel();
    auto copied = copy_with_ctrl_insert(s, target, context);
    // Must run before withdraw_mask: a mask still counts as a hit here, which brings the backup
    // back, and only then is the text dropped.
    restore_after_copy(s, copied.text, copied.captured_seq);
    withdraw_mask(s, copied);
    if (copied.sent_any) release_stale_alt(s.keys(), "Ctrl+Insert");
    return copied.text;
  });
  return done ? *done : std::nullopt;
}

std::optional<std::string> simulate_ctrl_c(platform::Platform& platform, const SelectionTarget& target) {
  debug("[clipboard] simulate_ctrl_c");
  start_simulated_keys(platform);
  auto done = clipboard_lock().with([&]() -> std::optional<std::string> {
    // Checked inside the lock, because waiting for it can take a while, and before the backup, so
    // that a lost target leaves the clipboard untouched.
    if (!target_still_foreground(*platform.system, target, "target changed before Ctrl+C")) return std::nullopt;
    CopySession s(platform, target, "ctrl-c");
    if (!s.back_up()) return std::nullopt;
    s.install_sentinel();
    auto started = Steady::now();
    auto copied = copy_with_ctrl_c(s, target, started);
    restore_after_ctrl_c(s, copied.text, copied.captured_seq);
    withdraw_mask(s, copied);
    if (copied.sent_any) release_stale_alt(s.keys(), "Ctrl+C");
    if (copied.timed_out) {
      info("[selection-capture-active] step=ctrl-c result=timeout duration=" + std::to_string(ms_since(started)) +
           "ms textLen=0");
      // Keeps the copy-key diagnostics on for 5 s after a failed copy, far longer than the 350 ms
      // armed for the send itself.
      arm_keyboard_copy_debug("manual-after-copy-fail", 5000);
    }
    return copied.text;
  });
  return done ? *done : std::nullopt;
}

}  // namespace velnor::clipboard
