/*
 * Gets the text that a source process has just copied, without sending any input itself. It waits
 * for the clipboard sequence to move away from the number stamped on the trigger, accepts the
 * change only if the clipboard's owner is the source process, then reads and trims the text. The
 * wait and the read both run inside the clipboard lock, and each failure ends as an empty
 * optional.
 */
#include "hooks/pipeline/clipboard_direct.h"

#include "commands/clipboard/clipboard_lock.h"
#include "hooks/clock_wait.h"
#include "platform/input_hooks.h"
#include "logging/logging.h"
#include "support/text.h"

namespace velnor::hooks {
namespace {

constexpr std::string_view kTarget = "velnor_lib::hooks::pipeline";
// The timeout starts after the initial wait, so a capture with no matching change gives up after
// roughly 30 + 220 = 250 ms.
constexpr int64_t kInitialWaitMs = 30;
constexpr int64_t kPollMs = 5;
constexpr int64_t kTimeoutMs = 220;
constexpr int kReadAttempts = 3;
constexpr int64_t kRetryMs = 5;

void debug(const std::string& line) { log::debug(kTarget, line); }

uint32_t current_sequence(platform::Platform& p) {
  // The keyboard hook stamps its triggers with the input side's count of
  // clipboard owner changes; compare like with like.
  if (p.input) return p.input->clipboard_sequence();
  return p.clipboard->sequence();
}

// Retries only while the clipboard is occupied: at most three reads with two pauses of 5 ms.
// Another error ends it at once, and text that is blank after trimming counts as no text.
std::optional<std::string> read_with_retries(platform::Platform& p) {
  for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
    auto text = p.clipboard->read_text();
    if (text) {
      if (attempt > 1) {
        debug("[clipboard-direct] succeeded on attempt " + std::to_string(attempt) + "/" + std::to_string(kReadAttempts));
      }
      std::string_view trimmed = text::trim_unicode(*text);
      if (trimmed.empty()) return std::nullopt;
      return std::string(trimmed);
    }
    if (text.error() == platform::kClipboardOccupied && attempt < kReadAttempts) {
      debug("[clipboard-direct] transient error, retry " + std::to_string(attempt) + "/" +
            std::to_string(kReadAttempts) + ": " + text.error());
      clock_sleep(*p.clock, kRetryMs);
      continue;
    }
    debug("[clipboard-direct] giving up: " + text.error());
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> wait_and_read(platform::Platform& p, uint32_t expected, uint32_t source_pid) {
  clock_sleep(*p.clock, kInitialWaitMs);
  const int64_t poll_start = p.clock->monotonic_ms();
  for (;;) {
    const uint32_t seen = current_sequence(p);
    if (seen != expected) {
      const std::string change = "[clipboard-direct] sequence changed " + std::to_string(expected) + " -> " +
                                 std::to_string(seen);
      // A pid of 0 means the source is unknown, so no owner can be matched and the wait runs on
      // until the timeout.
      if (source_pid == 0) {
        debug("[clipboard-direct] source pid unavailable, rejecting sequence change");
        debug(change + ", but owner pid did not match source pid " + std::to_string(source_pid));
      } else if (auto owner = p.clipboard->owner_pid(); owner && *owner == source_pid) {
        debug(change);
        // The first change owned by the source decides the result: if this read fails, polling
        // does not resume.
        return read_with_retries(p);
      } else {
        debug(change + ", but owner pid did not match source pid " + std::to_string(source_pid));
      }
      // Moves the baseline past a rejected change. With 7 expected and 8 seen from another
      // process, the loop now waits for a number other than 8 instead of examining the same change
      // at each poll.
      expected = seen;
    }
    // Tested after the sequence, so a change that shows up right at the deadline is still
    // examined.
    if (p.clock->monotonic_ms() - poll_start >= kTimeoutMs) {
      debug("[clipboard-direct] no source-owned clipboard update, drop keyboard trigger");
      return std::nullopt;
    }
    clock_sleep(*p.clock, kPollMs);
  }
}

}  // namespace

std::optional<std::string> capture_clipboard_direct(platform::Platform& p, uint32_t clipboard_sequence,
                                                    uint32_t source_pid) {
  // The helpers dereference both pointers unchecked and rely on this test.
  if (!p.clipboard || !p.clock) return std::nullopt;
  const int64_t start = p.clock->monotonic_ms();
  // The result has two layers: the outer one is empty when the lock call yields nothing, the inner
  // one when no text was captured. Both are flattened into one empty optional below.
  auto text = clipboard::clipboard_lock().with([&] { return wait_and_read(p, clipboard_sequence, source_pid); });
  std::optional<std::string> out = text ? std::move(*text) : std::nullopt;
  const std::string total = std::to_string(p.clock->monotonic_ms() - start);
  if (out) {
    log::debug(clipboard::kClipboardLogTarget, "clipboard-direct(seq-change+read) → OK (" + total + "ms, " +
                                                   std::to_string(out->size()) + " chars)");
  } else {
    log::debug(clipboard::kClipboardLogTarget, "clipboard-direct(seq-change+read) → failed (" + total + "ms)");
  }
  return out;
}

}  // namespace velnor::hooks
