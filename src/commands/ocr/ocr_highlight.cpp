/*
 * Draws an outline on the screen from one thread that owns its window, while other threads steer
 * it by queued commands. A rectangle is widened by a margin, clipped to the monitors and sent as a
 * show command; the thread shows it at once, or glides there from the frame last drawn. Showing or
 * hiding starts the thread when none is registered, and once more when its channel proves closed.
 * A count of running captures decides whether the outline is kept out of them, and a generation
 * number marks requests that a newer one has replaced. Each successful begin of an exclusion needs
 * one end.
 */
#include "commands/ocr/ocr_highlight.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "commands/command_dispatcher.h"
#include "logging/logging.h"
#include "support/rounding.h"
#include "support/text.h"

namespace velnor::ocr {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "velnor_lib::commands::ocr_cursor";
constexpr int kMargin = 3;
// The wait for a command doubles as the frame clock: at 16 ms a tick, a glide of 0.15 s is drawn
// in about nine steps.
constexpr int kTickMs = 16;
constexpr double kGlideSeconds = 0.15;
// In pixels, limit included: 5000 x 4000 still passes, 5001 x 4000 does not.
constexpr int64_t kAreaLimit = 20'000'000;

void warn(const std::string& line) { log::warn(kTarget, line); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A movement under way. `from` is the frame last drawn, not the previous target, so a new target
// in mid-glide causes no jump.
struct Glide {
  platform::HighlightStyle style;
  Clock::time_point start;
  platform::Rect from;
  platform::Rect to;
};

// The thread that owns the outline window.
void highlight_thread_main(platform::HighlightSurfaces* surfaces, std::shared_ptr<HighlightChannel> channel,
                           std::shared_ptr<std::atomic<uint64_t>> guards,
                           std::shared_ptr<std::atomic<uint64_t>> generation,
                           std::shared_ptr<std::promise<Outcome<>>> ready) {
  auto made = surfaces ? surfaces->create() : Result<std::unique_ptr<platform::HighlightSurface>>(
                                                  fail(std::string("no outline window on this platform")));
  // `ready` must be answered on each way out, since the starter waits for it; the channel is
  // closed first so that nothing can be queued for a thread that is ending.
  if (!made) {
    channel->close_receiver();
    ready->set_value(fail(made.error()));
    return;
  }
  std::unique_ptr<platform::HighlightSurface> surface = std::move(*made);
  // Captures may have begun before this thread existed, so the count is read here and not awaited
  // as a command.
  bool applied = guards->load() != 0;
  if (auto set = surface->set_capture_excluded(applied); !set) {
    // Failing to hide from a capture in progress ends the thread, as the outline could appear in
    // that capture. With no capture running the failure is only logged.
    if (applied) {
      channel->close_receiver();
      ready->set_value(fail(set.error()));
      return;
    }
    warn("[ocr-cursor] set initial highlight capture affinity failed: " + set.error());
  }
  ready->set_value(ok_status());
  bool visible = false;
  platform::Rect current{};
  std::optional<Glide> glide;
  for (;;) {
    surface->pump();
    auto command = channel->receive(kTickMs);
    // Closed senders alone do not end the loop: commands still queued are taken first, and it
    // leaves once a wait brings nothing.
    if (!command && channel->senders_closed()) break;
    if (command) {
      if (auto* show = std::get_if<HighlightShow>(&*command)) {
        // The count is compared again before each show, which makes up for an exclusion request
        // that failed or was passed over. When the change fails, `applied` keeps its old value and
        // the next show tries again.
        bool exclude = guards->load() != 0;
        if (exclude != applied) {
          if (auto set = surface->set_capture_excluded(exclude); set) applied = exclude;
          else warn("[ocr-cursor] set highlight capture affinity failed: " + set.error());
        }
        if (!visible) {
          if (auto shown = surface->show(show->frame, show->style); !shown) {
            warn("[ocr-cursor] update native OCR highlight failed: " + shown.error());
            // `visible` stays false, so the next show is again drawn directly and not as a glide.
            continue;
          }
          visible = true;
          current = show->frame;
        } else {
          // Replaces a glide still running: the new one sets out from the frame reached so far,
          // with its full duration and the new style from its first step.
          glide = Glide{show->style, Clock::now(), current, show->frame};
        }
      } else if (std::get_if<HighlightHide>(&*command)) {
        // Without this reset the glide step below would draw the outline again right after the
        // hide. With `visible` false, the next show appears in place instead of gliding from the
        // old position.
        glide.reset();
        visible = false;
        surface->hide();
      } else if (auto* request = std::get_if<HighlightExclusion>(&*command)) {
        // Only the newest request is carried out. If request 5 timed out at its caller and 6
        // followed, 5 is answered with success but changes nothing, and 6 decides.
        if (request->generation == generation->load()) {
          auto set = surface->set_capture_excluded(request->exclude);
          if (set) applied = request->exclude;
          request->reply->set_value(set);
        } else {
          request->reply->set_value(ok_status());
        }
      }
    }
    if (!glide) continue;
    // Progress follows the clock and not the number of ticks, so late ticks skip ahead and the
    // glide still ends on time: 0.075 s after the start, t is 0.5.
    double t = std::min(std::chrono::duration<double>(Clock::now() - glide->start).count() / kGlideSeconds, 1.0);
    platform::Rect frame = glide_frame(glide->from, glide->to, t);
    if (auto shown = surface->show(frame, glide->style); !shown) {
      warn("[ocr-cursor] render animated highlight bitmap failed");
      // The glide is given up, not retried at each tick; `current` remains the last frame that was
      // drawn.
      glide.reset();
      continue;
    }
    if (t >= 1.0) glide.reset();
    visible = true;
    current = frame;
  }
  channel->close_receiver();
}

// The smallest rectangle around all monitors. One of 1920 x 1080 at 0,0 and one of 1280 x 1024 at
// -1280,0 give -1280,0 with 3200 x 1080. An empty result means the monitors are unknown, and
// highlight_frame then clips nothing.
platform::Rect desktop_bounds(app::AppHandle& app) {
  if (!app.platform().screen) return {0, 0, 0, 0};
  auto monitors = app.platform().screen->monitors();
  if (monitors.empty()) return {0, 0, 0, 0};
  int64_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  for (const auto& m : monitors) {
    x0 = std::min<int64_t>(x0, m.bounds.x);
    y0 = std::min<int64_t>(y0, m.bounds.y);
    x1 = std::max<int64_t>(x1, int64_t{m.bounds.x} + m.bounds.width);
    y1 = std::max<int64_t>(y1, int64_t{m.bounds.y} + m.bounds.height);
  }
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
          static_cast<int32_t>(y1 - y0)};
}

}  // namespace

std::optional<std::string> check_highlight_rect(const json& value) {
  if (!value.is_object()) return commands::mismatch(value, "struct HighlightRect");
  for (const char* key : {"x", "y", "width", "height"}) {
    auto it = value.find(key);
    if (it == value.end()) return "missing field `" + std::string(key) + "`";
    if (auto detail = commands::check_integer_value(*it, "i32", std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max())) {
      return detail;
    }
  }
  if (auto it = value.find("color"); it != value.end() && !it->is_null() && !it->is_string()) {
    return commands::mismatch(*it, "a string");
  }
  return std::nullopt;
}

// Expects a value that check_highlight_rect has accepted: `at` and `get` throw on a missing or
// mistyped field. A null color is left unset and leads to the default style.
HighlightRect read_highlight_rect(const json& value) {
  HighlightRect r;
  r.x = value.at("x").get<int32_t>();
  r.y = value.at("y").get<int32_t>();
  r.width = value.at("width").get<int32_t>();
  r.height = value.at("height").get<int32_t>();
  if (auto it = value.find("color"); it != value.end() && it->is_string()) r.color = it->get<std::string>();
  return r;
}

// Parses into `v` first and sets the style only when all six digits are valid, so a bad digit
// never leaves a half-changed color. "#B6F000" gives red 11 * 16 + 6 = 182, green 240 and blue 0.
platform::HighlightStyle highlight_style(const std::optional<std::string>& color) {
  platform::HighlightStyle style;
  if (!color) return style;
  std::string_view c = text::trim_unicode(*color);
  if (!c.empty() && c.front() == '#') c.remove_prefix(1);
  if (c.size() != 6) return style;
  int v[6];
  for (int i = 0; i < 6; ++i) {
    v[i] = hex_digit(c[i]);
    if (v[i] < 0) return style;
  }
  style.red = static_cast<uint8_t>(v[0] * 16 + v[1]);
  style.green = static_cast<uint8_t>(v[2] * 16 + v[3]);
  style.blue = static_cast<uint8_t>(v[4] * 16 + v[5]);
  return style;
}

// Works on edges in 64 bits, since position plus size can exceed 32. A 40 x 20 rectangle at 100,50
// becomes 46 x 26 at 97,47. On a desktop starting at 0, a left edge of -53 is moved to -3, so the
// outline's side lies just off the screen.
platform::Rect highlight_frame(const HighlightRect& rect, const platform::Rect& desktop) {
  int64_t x0 = int64_t{rect.x} - kMargin, y0 = int64_t{rect.y} - kMargin;
  int64_t x1 = int64_t{rect.x} + rect.width + kMargin, y1 = int64_t{rect.y} + rect.height + kMargin;
  if (desktop.width > 0 && desktop.height > 0) {
    x0 = std::max<int64_t>(x0, int64_t{desktop.x} - kMargin);
    y0 = std::max<int64_t>(y0, int64_t{desktop.y} - kMargin);
    x1 = std::min<int64_t>(x1, int64_t{desktop.x} + desktop.width + kMargin);
    y1 = std::min<int64_t>(y1, int64_t{desktop.y} + desktop.height + kMargin);
  }
  int64_t w = x1 - x0, h = y1 - y0;
  // Also catches a width or height that clipping has made negative, when the rectangle lies
  // outside the desktop.
  if (w < 9) w = 8;
  if (h < 9) h = 8;
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(std::min<int64_t>(w, 32767)),
          static_cast<int32_t>(std::min<int64_t>(h, 32767))};
}

// Fast at first, then slowing: at t = 0.5, e is 1 - 0.125 = 0.875, so x going from 100 to 300 is
// already at 275. Sizes are kept at 1 or more.
platform::Rect glide_frame(const platform::Rect& from, const platform::Rect& to, double t) {
  t = std::clamp(t, 0.0, 1.0);
  double e = 1.0 - std::pow(1.0 - t, 3.0);
  auto mix = [e](int32_t a, int32_t b) { return round_to_i32(a + (static_cast<double>(b) - a) * e); };
  return {mix(from.x, to.x), mix(from.y, to.y), std::max(mix(from.width, to.width), 1),
          std::max(mix(from.height, to.height), 1)};
}

bool HighlightChannel::send(HighlightCommand command) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_closed_) return false;
    queue_.push_back(std::move(command));
  }
  ready_.notify_one();
  return true;
}

std::optional<HighlightCommand> HighlightChannel::receive(int timeout_ms) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before waiting too, so a command queued earlier is returned at once
  // and early wake-ups are ignored.
  ready_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !queue_.empty() || senders_closed_; });
  if (queue_.empty()) return std::nullopt;
  HighlightCommand command = std::move(queue_.front());
  queue_.pop_front();
  return command;
}

void HighlightChannel::close_senders() {
  {
    std::lock_guard lock(mutex_);
    senders_closed_ = true;
  }
  ready_.notify_all();
}

bool HighlightChannel::senders_closed() {
  std::lock_guard lock(mutex_);
  return senders_closed_;
}

// Closing and emptying happen under one lock, so a command is either refused by `send` or found
// here. The askers hold their own reference to the promise, so merely dropping a request would
// leave them waiting until their time-out.
void HighlightChannel::close_receiver() {
  std::deque<HighlightCommand> dropped;
  {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    dropped.swap(queue_);
  }
  // Requests still waiting for an answer learn that none will come.
  for (auto& c : dropped) {
    if (auto* r = std::get_if<HighlightExclusion>(&c)) {
      r->reply->set_exception(std::make_exception_ptr(std::runtime_error("channel is empty and sending half is closed")));
    }
  }
}

// Ends and joins each thread ever started, including those that timed out or were replaced.
// Holding the mutex while joining cannot deadlock, because the threads do not take it.
HighlightState::~HighlightState() {
  std::lock_guard lock(threads_mutex);
  for (auto& [channel, thread] : threads) {
    channel->close_senders();
    if (thread.joinable()) thread.join();
  }
}

Result<std::shared_ptr<HighlightChannel>> start_highlight_thread(app::AppHandle& app) {
  auto& state = app.state<HighlightState>();
  {
    std::lock_guard lock(state.sender_mutex);
    if (state.sender) return state.sender;
  }
  auto channel = std::make_shared<HighlightChannel>();
  auto ready = std::make_shared<std::promise<Outcome<>>>();
  auto started = ready->get_future();
  {
    std::lock_guard lock(state.threads_mutex);
    // The thread gets shared copies of the channel, the counters and the promise, so it never
    // reaches into HighlightState, and the promise outlives a starter that gave up waiting.
    state.threads.emplace_back(channel, std::thread([surfaces = app.platform().highlights, channel,
                                                     guards = state.capture_guards,
                                                     generation = state.exclusion_generation, ready] {
      try {
        highlight_thread_main(surfaces, channel, guards, generation, ready);
      } catch (const std::exception& e) {
        log::error(kTarget, std::string("[ocr-highlight-thread] panicked: ") + e.what());
        channel->close_receiver();
        // The exception may come after `ready` was answered; a second answer throws future_error,
        // which is ignored here.
        try {
          ready->set_value(fail(std::string("OCR highlight thread panicked")));
        } catch (const std::future_error&) {
        }
      }
    }));
  }
  if (started.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    channel->close_senders();  // a thread that becomes ready later finds no sender and ends
    return fail(std::string("start OCR highlight thread: timed out waiting on channel"));
  }
  auto outcome = started.get();
  if (!outcome) return fail(outcome.error());
  // The channel is published only after the window is ready, so other callers never find the
  // sender of a thread that failed to start.
  std::lock_guard lock(state.sender_mutex);
  state.sender = channel;
  return channel;
}

Outcome<> send_highlight_command(app::AppHandle& app, HighlightCommand command) {
  auto sender = start_highlight_thread(app);
  if (!sender) return fail(sender.error());
  // Sends a copy, because the command is needed again if this channel is closed and a new thread
  // has to be started. There is one retry only.
  if ((*sender)->send(command)) return ok_status();
  auto& state = app.state<HighlightState>();
  {
    std::lock_guard lock(state.sender_mutex);
    // Another caller may have registered a new thread meanwhile; its sender must not be dropped.
    if (state.sender == *sender) state.sender.reset();
  }
  sender = start_highlight_thread(app);
  if (!sender) return fail(sender.error());
  if ((*sender)->send(std::move(command))) return ok_status();
  return fail(std::string("send OCR highlight command: sending on a closed channel"));
}

Outcome<> show_ocr_word_highlight(app::AppHandle& app, const HighlightRect& rect) {
  // An empty rectangle counts as success and leaves an outline already shown as it is.
  if (rect.width <= 0 || rect.height <= 0) return ok_status();
  if (int64_t{rect.width} * rect.height > kAreaLimit) {
    return fail("OCR highlight rect too large: " + std::to_string(rect.width) + "x" + std::to_string(rect.height));
  }
  return send_highlight_command(app, HighlightShow{highlight_frame(rect, desktop_bounds(app)), highlight_style(rect.color)});
}

Outcome<> hide_ocr_highlight(app::AppHandle& app) {
  if (auto sent = send_highlight_command(app, HighlightHide{}); !sent) {
    warn("[ocr-cursor] hide native OCR highlight failed: " + sent.error());
  }
  return ok_status();
}

void hide_ocr_word_highlight(app::AppHandle& app) { (void)hide_ocr_highlight(app); }

// Returns false when no thread is there to ask, true when the thread has answered, even if it
// passed over an outdated request. A request that times out stays queued, so the caller must raise
// the generation to cancel it.
Result<bool> set_highlight_capture_exclusion(app::AppHandle& app, bool exclude, uint64_t generation) {
  auto& state = app.state<HighlightState>();
  std::shared_ptr<HighlightChannel> sender;
  {
    std::lock_guard lock(state.sender_mutex);
    sender = state.sender;
  }
  if (!sender) return false;
  auto reply = std::make_shared<std::promise<Outcome<>>>();
  auto answer = reply->get_future();
  if (!sender->send(HighlightExclusion{reply, generation, exclude})) {
    std::lock_guard lock(state.sender_mutex);
    if (state.sender == sender) state.sender.reset();
    return false;
  }
  if (answer.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) {
    return fail(std::string("set OCR highlight capture exclusion: timed out waiting on channel"));
  }
  try {
    auto outcome = answer.get();
    if (!outcome) return fail(outcome.error());
    return true;
  } catch (const std::exception&) {
    return fail(std::string("set OCR highlight capture exclusion: channel is empty and sending half is closed"));
  }
}

Outcome<> begin_highlight_capture_exclusion(app::AppHandle& app) {
  auto& state = app.state<HighlightState>();
  std::lock_guard lock(state.exclusion_mutex);
  // Counted before asking, so that a thread starting now or a show handled meanwhile already sees
  // the capture. Nested captures only count; the first has settled the exclusion under the same
  // mutex.
  if (state.capture_guards->fetch_add(1) != 0) return ok_status();
  auto first = set_highlight_capture_exclusion(app, true, state.exclusion_generation->fetch_add(1) + 1);
  // A result of false, with no thread running, is success too: a thread started later reads the
  // count itself.
  if (first) return ok_status();
  state.capture_guards->fetch_sub(1);
  // The new generation outdates the failed request, which may still be queued and would otherwise
  // hide the outline after the count has dropped.
  auto rollback = set_highlight_capture_exclusion(app, false, state.exclusion_generation->fetch_add(1) + 1);
  if (!rollback) warn("[ocr-cursor] rollback highlight capture exclusion failed: " + rollback.error());
  return fail(first.error());
}

void end_highlight_capture_exclusion(app::AppHandle& app) {
  auto& state = app.state<HighlightState>();
  std::lock_guard lock(state.exclusion_mutex);
  uint64_t old = state.capture_guards->fetch_sub(1);
  if (old == 0) {
    state.capture_guards->store(0);
    warn("[ocr-cursor] own capture guard underflow while restoring highlight");
    return;
  }
  // Other captures are still running; only the last one to end, with a count going from 1 to 0,
  // lifts the exclusion.
  if (old != 1) return;
  auto lifted = set_highlight_capture_exclusion(app, false, state.exclusion_generation->fetch_add(1) + 1);
  if (!lifted) warn("[ocr-cursor] restore highlight capture visibility failed: " + lifted.error());
}

}  // namespace velnor::ocr
