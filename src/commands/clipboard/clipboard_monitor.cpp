/*
 * Turns movements of the clipboard's sequence number into `clipboard:changed` events from a
 * background thread. start() reads the text already present and hands a shared Watcher to a new
 * thread; run_watcher waits for the sequence to move, lets it settle, and calls
 * on_clipboard_change, which filters the text and emits it. mutex_ guards running_ and threads_,
 * while the Watcher's stop flag is how stop() and the destructor reach the loop. Threads are
 * joined only in the destructor, so a stopped watcher may still be finishing while a newer one
 * runs.
 */
#include "commands/clipboard/clipboard_monitor.h"

#include "commands/clipboard/capture_checks.h"
#include "commands/clipboard/clipboard_lock.h"
#include "commands/clipboard/simulated_copy.h"
#include "logging/logging.h"
#include "support/text.h"

namespace velnor::clipboard {
namespace {

constexpr int kWatchPassMs = 200;
// Owner changes closer together than this are one copy.
constexpr int kDebounceMs = 30;

void debug(const std::string& line) { log::debug(kClipboardLogTarget, line); }
void info(const std::string& line) { log::info(kClipboardLogTarget, line); }
void error(const std::string& line) { log::error(kClipboardLogTarget, line); }

}  // namespace

struct ClipboardMonitorState::Watcher {
  // Lets an exiting thread tell whether it is still the latest start before it clears running_.
  uint64_t generation = 0;
  std::atomic<bool> stop{false};
  // Used up by the first change that brings usable text, whether or not the two match.
  std::optional<std::string> initial_text;
  platform::Clipboard* clipboard = nullptr;
};

// The threads are moved out and joined after mutex_ is released: run_watcher takes mutex_ on its
// way out, so joining under it would deadlock.
ClipboardMonitorState::~ClipboardMonitorState() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    if (running_) running_->stop = true;
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

Outcome<> ClipboardMonitorState::start(app::AppHandle& app) {
  debug("[clipboard-monitor] start_clipboard_monitor invoked");
  std::lock_guard lock(mutex_);
  if (running_) {
    debug("[clipboard-monitor] already running, returning Ok");
    return ok_status();
  }
  platform::Clipboard* clipboard = app.platform().clipboard;
  if (!clipboard) {
    error("[clipboard-monitor] failed to create clipboard context: no clipboard on this display");
    return fail("Failed to create clipboard context: no clipboard on this display");
  }
  auto watcher = std::make_shared<Watcher>();
  watcher->clipboard = clipboard;
  // The outer layer is empty for a poisoned lock, the inner one for a failed read. Either leaves
  // initial_text unset and the monitor still starts.
  auto initial = clipboard_lock().with([&] { return clipboard->read_text(); });
  if (initial && *initial) watcher->initial_text = **initial;
  debug("[clipboard-monitor] initial clipboard text: " +
        (watcher->initial_text ? std::to_string(text::count_code_points(*watcher->initial_text)) + " chars"
                               : std::string("none")));
  watcher->generation = generation_.fetch_add(1) + 1;
  running_ = watcher;
  // The thread holds this and a reference to app, so app must live until the destructor has joined
  // it.
  threads_.emplace_back([this, &app, watcher] { run_watcher(app, watcher); });
  info("[clipboard-monitor] start_clipboard_monitor returning Ok (gen=" + std::to_string(watcher->generation) + ")");
  return ok_status();
}

void ClipboardMonitorState::stop() {
  debug("[clipboard-monitor] stop_clipboard_monitor invoked");
  std::shared_ptr<Watcher> watcher;
  {
    std::lock_guard lock(mutex_);
    watcher.swap(running_);
  }
  // Only raises the flag and does not join, so the caller is not held up by the watcher's current
  // wait.
  if (watcher) watcher->stop = true;
  info(std::string("[clipboard-monitor] stop complete (had_shutdown=") + (watcher ? "true" : "false") + ")");
}

namespace {

void on_clipboard_change(app::AppHandle& app, std::optional<std::string>& initial_text, platform::Clipboard& clipboard) {
  debug("[clipboard-monitor] on_clipboard_change fired");
  int64_t now = app.platform().clock ? app.platform().clock->now_ms() : 0;
  // A simulated copy marked at 1000 ms sets the deadline to 1500, so a change seen at 1499 is
  // dropped and one at 1500 goes on.
  if (now < simulate_copy_until()) {
    debug("[clipboard-monitor] suppressed (simulate_copy in progress), skipping");
    return;
  }
  auto read = clipboard_lock().with([&] { return clipboard.read_text(); });
  if (!read) {
    error(std::string("[clipboard-monitor] clipboard lock poisoned: ") + kPoisonedLock);
    return;
  }
  if (!*read) {
    error("[clipboard-monitor] read text failed: " + read->error());
    return;
  }
  std::string text = std::move(**read);
  if (text.empty()) {
    debug("[clipboard-monitor] empty text, skipping emit");
    return;
  }
  if (masked_text(text)) {
    debug("[clipboard-monitor] password field's mask, skipping emit");
    return;
  }
  // Cleared even when the texts differ, so that copying the starting text again later is reported.
  auto initial = std::exchange(initial_text, std::nullopt);
  if (initial && *initial == text) {
    debug("[clipboard-monitor] skip: first event matches initial clipboard text");
    return;
  }
  auto emitted = app.emit_to("translation", "clipboard:changed", velnor::json{{"text", text}});
  if (emitted) {
    debug("[clipboard-monitor] emit OK (" + std::to_string(text::count_code_points(text)) + " chars)");
  } else {
    error("[clipboard-monitor] emit failed: " + emitted.error());
  }
}

}  // namespace

void ClipboardMonitorState::run_watcher(app::AppHandle& app, std::shared_ptr<Watcher> watcher) {
  std::string gen = std::to_string(watcher->generation);
  info("[clipboard-monitor] watcher thread started (gen=" + gen + ")");
  platform::Clipboard& clipboard = *watcher->clipboard;
  uint32_t seen = clipboard.sequence();
  while (!watcher->stop) {
    // Comes back after 200 ms without a change so that the stop flag is looked at again; no value
    // at all ends the watcher.
    auto now = clipboard.wait_for_change(seen, kWatchPassMs);
    if (!now) break;
    if (*now == seen) continue;
    // Let a burst of owner changes settle into one change.
    uint32_t latest = *now;
    // With seen at 7, changes to 8, 9 and 10 less than 30 ms apart leave latest at 10 and cause
    // one call. The first quiet 30 ms, or a failed wait, ends the loop.
    for (;;) {
      auto next = clipboard.wait_for_change(latest, kDebounceMs);
      if (!next || *next == latest) break;
      latest = *next;
    }
    seen = latest;
    if (watcher->stop) break;
    on_clipboard_change(app, watcher->initial_text, clipboard);
  }
  info("[clipboard-monitor] watcher thread exited (gen=" + gen + ")");
  std::lock_guard lock(mutex_);
  // Matters when the loop ended through a failed wait: clearing the handle lets start() work
  // again. The two checks keep a late exit of an old thread from marking a newer watcher as
  // stopped.
  if (generation_.load() == watcher->generation && running_ == watcher) running_.reset();
}

}  // namespace velnor::clipboard
