/*
 * Plays a scripted user against overlay windows whose pixels are plain memory. Opening resets the
 * record of the last overlay and allocates buffers; showing queues the scripted inputs;
 * next_input() then hands them out one by one and finally reports the scripted error, if there is
 * one. The windows write to their FakeOverlays owner, which must outlive them. One condition
 * variable serves the input reader and the callers waiting for shown or closed, so changes are
 * announced with notify_all and each waiter checks its own predicate.
 */
#include "platform/fake/fake_overlay.h"

#include <chrono>

namespace velnor::platform {
namespace {

OverlayInput input(OverlayInputKind kind, Point p, int button = 0) {
  OverlayInput in;
  in.kind = kind;
  in.point = p;
  in.button = button;
  return in;
}

OverlayInput key(OverlayKey k) {
  OverlayInput in;
  in.kind = OverlayInputKind::Key;
  in.key = k;
  return in;
}

}  // namespace

class FakeOverlayWindows final : public OverlayWindows {
 public:
  FakeOverlayWindows(FakeOverlays& owner, const std::vector<Rect>& monitors) : owner_(owner) {
    for (const auto& r : monitors) {
      Buffer b;
      b.width = r.width;
      b.height = r.height;
      // Four zeroed bytes per pixel; the casts come first so the product is computed in size_t. A
      // 1920 by 1080 monitor takes 8,294,400 bytes.
      b.pixels.assign(size_t(r.width) * size_t(r.height) * 4, 0);
      buffers_.push_back(std::move(b));
    }
  }
  ~FakeOverlayWindows() override {
    std::lock_guard lock(owner_.mutex_);
    owner_.last_.closed = true;
    owner_.changed_.notify_all();
  }

  Outcome<> show(size_t keyboard_window) override {
    std::unique_lock lock(owner_.mutex_);
    if (!owner_.script_.ready) {
      // Blocks until wake() is called; new input alone does not end this wait. The flag is then
      // cleared so that the same wake does not also end a later next_input().
      owner_.changed_.wait(lock, [this] { return woken_; });
      woken_ = false;
      return fail(std::string("overlay windows were never mapped"));
    }
    owner_.last_.shown = true;
    owner_.last_.keyboard_window = keyboard_window;
    for (size_t i = 0; i < buffers_.size(); ++i) {
      // Each window is recorded as fully painted, in coordinates relative to the window, so the
      // entries in puts start with one full-size rectangle per monitor.
      owner_.last_.puts.emplace_back(i, Rect{0, 0, buffers_[i].width, buffers_[i].height});
    }
    // The script is read here, not in open(), so inputs set between the two calls still apply.
    // They go behind anything already pushed since the overlay was opened.
    for (const auto& in : owner_.script_.inputs) owner_.pending_.push_back(in);
    failure_ = owner_.script_.input_error;
    owner_.changed_.notify_all();
    return ok_status();
  }

  Result<std::optional<OverlayInput>> next_input() override {
    std::unique_lock lock(owner_.mutex_);
    owner_.changed_.wait(lock, [this] { return woken_ || !owner_.pending_.empty() || failure_; });
    // A wake goes ahead of queued input and yields an empty optional once; the queued input stays
    // for the next call. A wake sent before the wait began is kept in woken_ and not lost.
    if (woken_) {
      woken_ = false;
      return std::optional<OverlayInput>();
    }
    if (!owner_.pending_.empty()) {
      OverlayInput in = owner_.pending_.front();
      owner_.pending_.pop_front();
      return std::optional<OverlayInput>(in);
    }
    // Reached once the queue is empty. failure_ is not cleared, so further calls fail again until
    // more input or a wake arrives.
    return fail(*failure_);
  }

  void wake() override {
    std::lock_guard lock(owner_.mutex_);
    woken_ = true;
    owner_.changed_.notify_all();
  }

  OverlayBuffer buffer(size_t window) override {
    // at() throws for an index without a window. buffers_ is not resized after construction, so
    // the pixel pointer stays valid as long as this object.
    auto& b = buffers_.at(window);
    return {b.pixels.data(), b.width, b.height, b.width * 4};
  }

  void put(size_t window, Rect area) override {
    std::lock_guard lock(owner_.mutex_);
    owner_.last_.puts.emplace_back(window, area);
  }

 private:
  struct Buffer {
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
  };
  FakeOverlays& owner_;
  std::vector<Buffer> buffers_;
  bool woken_ = false;
  std::optional<std::string> failure_;
};

// Turns a JSON description into a script. The inputs are appended in a fixed order (drag, Escape,
// Enter, right click) whatever the order of the keys in the object. A wrong type or a too short
// array raises a JSON exception, which becomes a failed result.
Result<FakeOverlayScript> FakeOverlays::script_from_json(const json& j) {
  FakeOverlayScript s;
  if (!j.is_object()) return fail(std::string("nativeOverlay must be an object"));
  try {
    s.ready = j.value("ready", true);
    if (j.contains("openError")) s.open_error = j["openError"].get<std::string>();
    if (j.contains("rect")) {
      const auto& r = j["rect"];
      Point a{r.at(0).get<int32_t>(), r.at(1).get<int32_t>()};
      // The third and fourth values are sizes. [10, 20, 100, 50] gives a press at 10,20, motions
      // to 60,45 and 110,70, and a release at 110,70.
      Point b{a.x + r.at(2).get<int32_t>(), a.y + r.at(3).get<int32_t>()};
      s.inputs.push_back(input(OverlayInputKind::Press, a, 1));
      s.inputs.push_back(input(OverlayInputKind::Motion, {(a.x + b.x) / 2, (a.y + b.y) / 2}));
      s.inputs.push_back(input(OverlayInputKind::Motion, b));
      s.inputs.push_back(input(OverlayInputKind::Release, b, 1));
    }
    if (j.value("cancel", false)) s.inputs.push_back(key(OverlayKey::Escape));
    if (j.value("enter", false)) s.inputs.push_back(key(OverlayKey::Enter));
    if (j.contains("rightClick")) {
      Point p{j["rightClick"].at(0).get<int32_t>(), j["rightClick"].at(1).get<int32_t>()};
      s.inputs.push_back(input(OverlayInputKind::Press, p, 3));
    }
    if (j.contains("error")) s.input_error = j["error"].get<std::string>();
  } catch (const json::exception& e) {
    return fail(std::string("invalid nativeOverlay: ") + e.what());
  }
  return s;
}

void FakeOverlays::set_script(FakeOverlayScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

void FakeOverlays::push_input(const OverlayInput& in) {
  std::lock_guard lock(mutex_);
  pending_.push_back(in);
  changed_.notify_all();
}

Result<std::unique_ptr<OverlayWindows>> FakeOverlays::open(const std::vector<Rect>& monitors) {
  {
    std::lock_guard lock(mutex_);
    // Checked before the reset, so a refused open leaves the previous record and the opened count
    // as they were.
    if (script_.open_error) return fail(*script_.open_error);
    last_ = Record{};
    last_.monitors = monitors;
    pending_.clear();
    ++opened_;
  }
  return std::unique_ptr<OverlayWindows>(new FakeOverlayWindows(*this, monitors));
}

FakeOverlays::Record FakeOverlays::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

int FakeOverlays::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

bool FakeOverlays::wait_shown(int timeout_ms) const {
  std::unique_lock lock(mutex_);
  // shown stays true after the windows close, until the next successful open() starts a new
  // record. Wait after that open to be sure of seeing the new overlay.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return last_.shown; });
}

bool FakeOverlays::wait_closed(int timeout_ms) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return opened_ > 0 && last_.closed; });
}

}  // namespace velnor::platform
