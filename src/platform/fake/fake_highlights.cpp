/*
 * Logs what highlight surfaces are told to do and tracks the resulting state. The surfaces write
 * straight into their FakeHighlights owner under its mutex, so all surfaces of one owner share a
 * single log, visibility flag and frame. The owner must outlive them, as they hold a plain
 * reference.
 */
#include "platform/fake/fake_highlights.h"

namespace velnor::platform {

class FakeHighlightSurface final : public HighlightSurface {
 public:
  explicit FakeHighlightSurface(FakeHighlights& owner) : owner_(owner) {}
  Outcome<> show(const Rect& frame, const HighlightStyle&) override {
    std::lock_guard lock(owner_.mutex_);
    owner_.shown_ = true;
    owner_.last_frame_ = frame;
    // For a frame at 10,20 of 300 by 200 the entry reads "show 10,20 300x200". Readers of calls()
    // see this exact text, so a change of format reaches them.
    owner_.calls_.push_back("show " + std::to_string(frame.x) + "," + std::to_string(frame.y) + " " +
                            std::to_string(frame.width) + "x" + std::to_string(frame.height));
    return ok_status();
  }
  void hide() override {
    std::lock_guard lock(owner_.mutex_);
    owner_.shown_ = false;
    owner_.calls_.push_back("hide");
  }
  Outcome<> set_capture_excluded(bool excluded) override {
    std::lock_guard lock(owner_.mutex_);
    // A refused request returns before the flag and the log are touched, so excluded_ keeps its
    // earlier value and calls() shows no entry.
    if (!owner_.exclusion_failure_.empty()) return fail(owner_.exclusion_failure_);
    owner_.excluded_ = excluded;
    owner_.calls_.push_back(excluded ? "exclude" : "include");
    return ok_status();
  }

 private:
  FakeHighlights& owner_;
};

Result<std::unique_ptr<HighlightSurface>> FakeHighlights::create() {
  // record() locks mutex_ itself, so it must not be called with that mutex held.
  record("create");
  return std::unique_ptr<HighlightSurface>(std::make_unique<FakeHighlightSurface>(*this));
}

std::vector<std::string> FakeHighlights::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool FakeHighlights::outline_visible() const {
  std::lock_guard lock(mutex_);
  return shown_ && !excluded_;
}

Rect FakeHighlights::last_frame() const {
  std::lock_guard lock(mutex_);
  return last_frame_;
}

void FakeHighlights::fail_exclusion(std::string message) {
  std::lock_guard lock(mutex_);
  exclusion_failure_ = std::move(message);
}

void FakeHighlights::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

}  // namespace velnor::platform
