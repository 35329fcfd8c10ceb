/*
 * Counts the captures that need the capsule off the screen and touches the window at the edges of
 * that count. hide_capsule_for_capture adds a holder and, for the first one, hides a visible
 * capsule and checks that it went; a guard's release or destructor takes the holder off, and the
 * last one out restores what was hidden. Depth and flag change under one mutex, while the window
 * calls run on the UI thread through on_ui.
 */
#include "commands/screenshot/capture_mask.h"

#include <mutex>
#include <thread>

#include "commands/screenshot/capture_session.h"
#include "commands/screenshot/screenshot_states.h"
#include "commands/window/window_visibility.h"
#include "logging/logging.h"

namespace velnor::screenshot {
namespace {

constexpr const char* kCapsule = "capsule";

// `capsule_hidden` is true only while `depth` is above zero: the first holder sets it and the drop
// to zero clears it.
struct CaptureMask {
  std::mutex mutex;
  uint64_t depth = 0;
  bool capsule_hidden = false;
};

CaptureMask& mask() {
  static CaptureMask m;
  return m;
}

std::function<void(int)>& mask_wait() {
  static std::function<void(int)> wait = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  return wait;
}

// nullopt: no capsule window.
Result<std::optional<bool>> capsule_visible(app::AppHandle& app) {
  return on_ui(app, [&app]() -> Result<std::optional<bool>> {
    auto s = app.platform().windows->state(kCapsule);
    // A missing window is a success without a value, so hiding can treat it as nothing to do while
    // a restore reports it as an error.
    if (!s) return std::optional<bool>();
    return std::optional<bool>(s->visible);
  });
}

// Takes one holder off; true when the capsule is to be shown again.
bool drop_holder_locked(CaptureMask& m) {
  // Keeps the unsigned count from wrapping below zero.
  if (m.depth == 0) return false;
  --m.depth;
  // With two overlapping captures the first drop goes 2 to 1 and returns false; the second reaches
  // 0, clears the flag and returns true, so one caller does the restore.
  if (m.depth == 0 && m.capsule_hidden) {
    m.capsule_hidden = false;
    return true;
  }
  return false;
}

Outcome<> restore_once(app::AppHandle& app) {
  auto shown = on_ui(app, [&app]() -> Outcome<> {
    auto r = window::show_window_no_activate(app, kCapsule, true, std::nullopt);
    if (!r) return fail(r.error());
    return ok_status();
  });
  if (!shown) return shown;
  // A show call that succeeded is not enough: the state is read back and must say visible.
  auto visible = capsule_visible(app);
  if (!visible) return fail(visible.error());
  if (!visible->has_value()) return fail(std::string("capsule window not found after restore"));
  if (!**visible) return fail(std::string("capsule is still hidden after restore"));
  return ok_status();
}

}  // namespace

void set_capture_mask_wait(std::function<void(int ms)> wait) { mask_wait() = std::move(wait); }

uint64_t capture_mask_depth() {
  std::lock_guard lock(mask().mutex);
  return mask().depth;
}

Outcome<> restore_capsule_after_capture(app::AppHandle& app) {
  Outcome<> last = ok_status();
  for (int attempt = 0; attempt < 4; ++attempt) {
    last = restore_once(app);
    if (last) return last;
    // No wait follows the fourth try, so a failing restore waits 3 * 50 = 150 ms in all and
    // returns the last error.
    if (attempt < 3) mask_wait()(50);
  }
  return last;
}

Result<CaptureMaskGuard> hide_capsule_for_capture(app::AppHandle& app) {
  auto& m = mask();
  std::unique_lock lock(m.mutex);
  // Counted before the window work, so a failure below has to give the holder back.
  const uint64_t old_depth = m.depth++;
  std::string failure;
  if (old_depth == 0) {
    // The lock is held across the window calls: a second capture waits until the capsule is really gone.
    auto visible = capsule_visible(app);
    if (!visible) {
      failure = "read capsule visibility before screenshot failed: " + visible.error();
    } else if (visible->value_or(false)) {
      auto hidden = on_ui(app, [&app] { return window::hide_window(app, kCapsule); });
      if (!hidden) {
        failure = "hide capsule before screenshot failed: " + hidden.error();
      } else {
        // Set before the check, so that when the check fails drop_holder_locked still asks for a
        // restore.
        m.capsule_hidden = true;
        auto again = capsule_visible(app);
        if (!again) {
          failure = "verify capsule hidden before screenshot failed: " + again.error();
        } else if (again->value_or(false)) {
          failure = "capsule is still visible after hide before screenshot";
        }
      }
    }
  }
  if (failure.empty()) return CaptureMaskGuard(app);
  bool restore = drop_holder_locked(m);
  // Unlocked first, because the restore can wait on the UI thread and sleep between tries.
  lock.unlock();
  if (restore) {
    auto r = restore_capsule_after_capture(app);
    if (!r) log::warn(kLogTarget, "[capture-mask] restore capsule after failed pre-capture hide failed: " + r.error());
  }
  return fail(failure);
}

Outcome<> CaptureMaskGuard::release() {
  if (released_) return ok_status();
  // Marked before the restore, so a failed one cannot make the destructor take a second holder
  // off.
  released_ = true;
  bool restore;
  {
    std::lock_guard lock(mask().mutex);
    restore = drop_holder_locked(mask());
  }
  if (restore) return restore_capsule_after_capture(*app_);
  return ok_status();
}

// A destructor cannot return the error, so it is logged. A moved-from guard counts as released and
// leaves the depth alone.
CaptureMaskGuard::~CaptureMaskGuard() {
  if (released_) return;
  auto r = release();
  if (!r) log::warn(kLogTarget, "[capture-mask] restore capsule after screenshot failed: " + r.error());
}

Outcome<> release_capture_mask(CaptureMaskGuard& guard) { return guard.release(); }

}  // namespace velnor::screenshot
