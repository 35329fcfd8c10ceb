// Native window probes on X11: the window's facts come from a connection of
// the probes' own; whether the window's UI loop (the GLib main loop of the
// UI thread) answers comes from a no-op posted to it and from a stamp that a
// one-second timeout of that loop writes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/linux/x11_window_reader.h"
#include "platform/platform.h"

namespace velnor::platform {

// How the UI loop is doing, for threads other than the UI thread.
class UiLoopWatch {
 public:
  UiLoopWatch();
  ~UiLoopWatch();
  // On the UI thread: notes its thread id and starts the one-second stamp.
  void start();
  uint32_t thread_id() const { return thread_id_.load(); }
  // The loop has run nothing (no stamp, no ping) for at least `quiet`.
  bool hung(std::chrono::milliseconds quiet = std::chrono::milliseconds(5000)) const;
  // Posts a no-op to the loop and waits for it at most `timeout`: whether it
  // ran, and the milliseconds waited.
  std::pair<bool, uint64_t> ping(std::chrono::milliseconds timeout);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::atomic<uint32_t> thread_id_{0};
  unsigned timer_ = 0;
};

class X11WindowProbes final : public WindowProbes {
 public:
  // nullptr when there is no display.
  static std::unique_ptr<X11WindowProbes> open(UiLoopWatch& loop, const char* display_name = nullptr);
  NativeWindowProbe probe(uint64_t native_handle) override;

 private:
  X11WindowProbes(std::unique_ptr<X11WindowReader> reader, UiLoopWatch& loop)
      : reader_(std::move(reader)), loop_(loop) {}
  std::unique_ptr<X11WindowReader> reader_;
  UiLoopWatch& loop_;
};

}  // namespace velnor::platform
