/*
 * Reads the PRIMARY selection and decides whether it may count as the user's current selection.
 * read_uia_selection does the read and applies the checks one after another, each with its own log
 * line; the other functions wrap it with cleaning, timing or repeated tries. The result is filled
 * step by step, so its flags show how far a read without text got. No state is kept here between
 * calls.
 */
#include "commands/clipboard/selection_read.h"

#include <chrono>
#include <thread>

#include "commands/clipboard/capture_checks.h"
#include "commands/clipboard/clipboard_lock.h"
#include "logging/logging.h"
#include "selection_capture/selection_snapshot.h"
#include "support/text.h"

namespace velnor::clipboard {
namespace {

using Steady = std::chrono::steady_clock;

int64_t ms_since(Steady::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

void log_debug(const std::string& line) { log::debug(kClipboardLogTarget, line); }

}  // namespace

UiaSelectionRead read_uia_selection(platform::Platform& platform, const SelectionReadOptions& options) {
  UiaSelectionRead out;
  std::optional<uint32_t> expected = options.expected_pid;
  if (!expected && platform.system) {
    // A pid of 0 counts as unknown and leaves expected unset, which ends the read below.
    if (auto fg = platform.system->foreground(); fg && fg->pid != 0) expected = fg->pid;
  }
  if (!platform.clipboard || !expected) {
    log_debug("UIA-focused-selection [PRIMARY]: no foreground process");
    return out;
  }
  platform::PrimaryRead read = platform.clipboard->read_primary(kPrimaryReadWaitMs);
  // Set before the checks, so a caller learns the owner-change count even from a read that is
  // turned down.
  out.sequence = read.sequence;
  // expected is set by now, so a missing owner pid also counts as a mismatch.
  if (read.owner_pid != expected) {
    log_debug("UIA-focused-selection [PRIMARY]: owner " + some_or_none(read.owner_pid) + " is not expected " +
              some_or_none(expected));
    return out;
  }
  // From here on the right process owns PRIMARY: true without text means that it offered nothing
  // usable.
  out.text_surface = true;
  // With changed_after at 12, a read at sequence 12 is refused and one at 13 goes on.
  if (options.changed_after && read.sequence <= *options.changed_after) {
    log_debug("UIA-focused-selection [PRIMARY]: unchanged since the gesture began");
    return out;
  }
  if (selection_capture::primary_outdated(read.sequence)) {
    log_debug("UIA-focused-selection [PRIMARY]: holds a selection from before the last one");
    return out;
  }
  if (!read.text) {
    log_debug("UIA-focused-selection [PRIMARY/focused]: range text was empty");
    return out;
  }
  std::string_view trimmed = text::trim_unicode(*read.text);
  if (trimmed.empty()) {
    log_debug("UIA-focused-selection [PRIMARY/focused]: range text was empty");
    return out;
  }
  // The flag is set and the text left out, so the mask characters never reach a caller.
  if (masked_text(trimmed)) {
    log_debug("UIA-focused-selection [PRIMARY/focused]: password field, not read");
    out.password = true;
    return out;
  }
  out.text = std::string(trimmed);
  log_debug("UIA-focused-selection [PRIMARY/focused]: → " + std::to_string(out.text->size()) + " chars");
  return out;
}

UiaSelectionRead read_focused_selection(platform::Platform& platform, const SelectionReadOptions& options) {
  auto start = Steady::now();
  auto read = read_uia_selection(platform, options);
  // Cleaning can reject the text altogether, which is why read.text is tested again below.
  if (read.text) read.text = clean_captured_text(*read.text);
  if (read.text) {
    log_debug("UIA-focused-selection → OK (" + std::to_string(ms_since(start)) + "ms, " +
              std::to_string(read.text->size()) + " chars)");
  } else {
    log_debug("UIA-focused-selection → failed (" + std::to_string(ms_since(start)) + "ms)");
  }
  return read;
}

std::optional<std::string> read_focused_uia_selection(platform::Platform& platform) {
  return read_focused_selection(platform).text;
}

// Reads at once, then after 40 ms and after 50 ms more, so the pauses add up to 90 ms besides the
// reads themselves. A hit or a password field returns right away.
UiaSelectionRead read_uia_selection_with_double_click_retry(platform::Platform& platform,
                                                           std::optional<uint64_t> age_ms) {
  auto start = Steady::now();
  if (auto read = read_uia_selection(platform); read.text || read.password) return read;
  // Indexed by attempt - 2, so attempts 2 and 3 use entries 0 and 1; the loop bound and this list
  // must change together.
  const int delays[] = {40, 50};
  for (int attempt = 2; attempt <= 3; ++attempt) {
    int delay = delays[attempt - 2];
    std::string step = "[selection-capture-active] step=uia-double-click-retry attempt=" + std::to_string(attempt);
    log::info(kClipboardLogTarget,
              step + " delayMs=" + std::to_string(delay) + " doubleClickAgeMs=" + some_or_none(age_ms));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    auto read = read_uia_selection(platform);
    if (read.text) {
      log::info(kClipboardLogTarget, step + " result=hit duration=" + std::to_string(ms_since(start)) +
                                         "ms textLen=" + std::to_string(read.text->size()));
      return read;
    }
    if (read.password) return read;
    log::info(kClipboardLogTarget, step + " result=empty duration=" + std::to_string(ms_since(start)) + "ms textLen=0");
  }
  // A fresh result: the sequence and text_surface of the failed reads are not passed on.
  return {};
}

}  // namespace velnor::clipboard
