// The double of the native selection overlay: windows that live in memory,
// scripted input (a rectangle dragged, a cancel, a failure) and a
// configurable refusal to show, so that an overlay may never become ready.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/json.h"

namespace velnor::platform {

// The script of the next overlays: what they do once shown.
struct FakeOverlayScript {
  bool ready = true;                      // false: show() waits until woken, then fails
  std::optional<std::string> open_error;  // open() fails with this text
  std::vector<OverlayInput> inputs;       // delivered after show(), in order
  std::optional<std::string> input_error; // then next_input() fails with this text
};

class FakeOverlays final : public Overlays {
 public:
  // {"ready": bool, "openError": text, "rect": [x, y, width, height] (a left
  // drag from the corner to the opposite one), "cancel": true (Escape),
  // "rightClick": [x, y], "enter": true, "error": text, "inputs": [...]}.
  static Result<FakeOverlayScript> script_from_json(const json& j);

  void set_script(FakeOverlayScript script);
  // More input for the open overlay (or the next one).
  void push_input(const OverlayInput& input);
  Result<std::unique_ptr<OverlayWindows>> open(const std::vector<Rect>& monitors) override;

  // What the last overlay did.
  struct Record {
    std::vector<Rect> monitors;
    bool shown = false;
    size_t keyboard_window = 0;
    std::vector<std::pair<size_t, Rect>> puts;
    bool closed = false;
  };
  Record last() const;
  int opened() const;
  // Waits until an overlay is shown (or the time-out passes).
  bool wait_shown(int timeout_ms) const;
  // Waits until the last overlay's windows are gone.
  bool wait_closed(int timeout_ms) const;

 private:
  friend class FakeOverlayWindows;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  FakeOverlayScript script_;
  std::deque<OverlayInput> pending_;
  Record last_;
  int opened_ = 0;
};

}  // namespace velnor::platform
