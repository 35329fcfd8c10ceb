// The word highlight: an outline around a screen rectangle, drawn by a window
// that one thread owns and that everyone else drives through a command
// channel; it glides between rectangles in 0.15 s and stays out of the
// screen captures of OCR at the cursor (capture exclusion, counted).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/app_handle.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::ocr {

struct HighlightRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::optional<std::string> color;
};
// The argument check of `rect` (the detail of a mismatch, or nullopt).
std::optional<std::string> check_highlight_rect(const json& value);
HighlightRect read_highlight_rect(const json& value);

// "#B6F000" (a number sign optional, any case, blanks around allowed); the default otherwise.
platform::HighlightStyle highlight_style(const std::optional<std::string>& color);
// The window around a rectangle: 3 pixels of margin, at least 8 x 8, clipped
// to `desktop` plus the margin so that no canvas outgrows the screens.
platform::Rect highlight_frame(const HighlightRect& rect, const platform::Rect& desktop);
// The frame of a glide at time t (0 to 1, ease-out cubic).
platform::Rect glide_frame(const platform::Rect& from, const platform::Rect& to, double t);

struct HighlightShow {
  platform::Rect frame;
  platform::HighlightStyle style;
};
struct HighlightHide {};
struct HighlightExclusion {
  std::shared_ptr<std::promise<Outcome<>>> reply;
  uint64_t generation = 0;
  bool exclude = false;
};
using HighlightCommand = std::variant<HighlightShow, HighlightHide, HighlightExclusion>;

// The command channel: many senders, one receiver (the highlight thread).
class HighlightChannel {
 public:
  // False when the receiver is gone.
  bool send(HighlightCommand command);
  // Waits up to `timeout_ms` for a command; nullopt on time-out or when closed.
  std::optional<HighlightCommand> receive(int timeout_ms);
  // No more commands will be sent: the receiver leaves its loop.
  void close_senders();
  bool senders_closed();
  // The receiver has ended: every later send fails.
  void close_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<HighlightCommand> queue_;
  bool senders_closed_ = false;
  bool receiver_closed_ = false;
};

// The process-wide state of the highlight: the running thread's sender, the
// count of captures in progress and the generation of exclusion requests.
struct HighlightState {
  ~HighlightState();
  std::mutex sender_mutex;
  std::shared_ptr<HighlightChannel> sender;
  std::shared_ptr<std::atomic<uint64_t>> capture_guards = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<uint64_t>> exclusion_generation = std::make_shared<std::atomic<uint64_t>>(0);
  std::mutex exclusion_mutex;
  std::mutex threads_mutex;
  std::vector<std::pair<std::shared_ptr<HighlightChannel>, std::thread>> threads;
};

// The commands.
Outcome<> show_ocr_word_highlight(app::AppHandle& app, const HighlightRect& rect);
void hide_ocr_word_highlight(app::AppHandle& app);
// The hide other areas call when they hide their windows; a failure is only logged.
Outcome<> hide_ocr_highlight(app::AppHandle& app);

Result<std::shared_ptr<HighlightChannel>> start_highlight_thread(app::AppHandle& app);
Outcome<> send_highlight_command(app::AppHandle& app, HighlightCommand command);

Outcome<> begin_highlight_capture_exclusion(app::AppHandle& app);
void end_highlight_capture_exclusion(app::AppHandle& app);
// Asks the running thread to apply or lift the exclusion; applied = false when no thread runs.
Result<bool> set_highlight_capture_exclusion(app::AppHandle& app, bool exclude, uint64_t generation);

}  // namespace velnor::ocr
