// The native screenshot overlay: one borderless window per monitor on a
// thread of its own, showing the frozen capture; the user drags a rectangle
// (across monitors too) or takes a whole monitor, or cancels. The process
// holds at most one running overlay in a slot through which the start and
// cancel commands stop it from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/image_crop/image_crop.h"
#include "commands/screenshot/screenshot_states.h"
#include "platform/input_hooks.h"
#include "platform/platform.h"
#include "support/one_shot.h"
#include "support/result.h"

namespace velnor::screenshot {

inline constexpr std::string_view kNativeLogTarget = "velnor_lib::commands::native_screenshot_overlay";

struct NativeOverlayResult {
  enum class Kind { Selected, Cancelled, Failed };
  Kind kind = Kind::Cancelled;
  image_crop::VirtualRect rect;  // Selected
  std::string message;           // Failed
  uint64_t input_ms = 0;         // from the thread's start to the result
};

// A cancel sets the flag and wakes the overlay's input wait.
class OverlayCancel {
 public:
  void signal();
  bool requested() const { return requested_.load(); }
  // The windows whose wait a signal interrupts; nullptr before and after.
  void attach(platform::OverlayWindows* windows);

 private:
  std::atomic<bool> requested_{false};
  std::mutex mutex_;
  platform::OverlayWindows* windows_ = nullptr;
};

struct ActiveNativeOverlay {
  std::shared_ptr<OverlayCancel> cancel;
  uint64_t session_id = 0;
};

Outcome<> register_native_overlay(ActiveNativeOverlay entry);
// Empties the slot when it holds this session's overlay.
void clear_native_overlay(uint64_t session_id);
// Takes whatever overlay is in the slot and tells it to stop.
void signal_native_overlay_cancel(const std::string& reason);
// The same, only for this session's overlay.
void cancel_native_overlay_session(uint64_t session_id, const std::string& reason);

using ReadyChannel = OneShot<Outcome<>>;
using ResultChannel = OneShot<NativeOverlayResult>;

struct NativeOverlayRun {
  ScreenshotSession session;  // records copied, images shared
  platform::Overlays* overlays = nullptr;
  platform::PointerMetrics metrics;
  std::shared_ptr<OverlayCancel> cancel;
};

// The thread body: sends Ok on `ready` once every window is shown (or the
// error that stopped it before), then the one result on `result`.
void run_native_overlay_thread(NativeOverlayRun run, ReadyChannel::Sender ready, ResultChannel::Sender result);

// Starts the thread ("native-screenshot-overlay-{id}"), detached.
Outcome<> spawn_native_overlay_thread(NativeOverlayRun run, ReadyChannel::Sender ready, ResultChannel::Sender result);

}  // namespace velnor::screenshot
