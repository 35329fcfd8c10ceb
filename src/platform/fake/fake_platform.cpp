/*
 * Simulates a desktop in memory: windows, monitors, clipboard, keyboard, pointer, timers and
 * launched programs are plain fields that setters or a JSON scenario fill and that the interface
 * methods read or change. Requests with an outside effect, such as opening a path, are recorded
 * for later inspection. One mutex guards this state; helpers ending in _locked, and take_failure,
 * expect the caller to hold it. Listeners, timer callbacks and the link handler are copied or
 * moved out under the lock and called after it is released, so they may call back in. Time moves
 * only through advance() and step_wall_clock().
 */
#include "platform/fake/fake_platform.h"

#include <unistd.h>

#include <cctype>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace velnor::platform {


namespace {

struct DefaultWindow {
  const char* label;
  int32_t width;
  int32_t height;
};
// The core windows exist from start-up, hidden, at their default sizes.
constexpr DefaultWindow kCoreWindows[] = {
    {"main", 1000, 800}, {"translation", 400, 600}, {"capsule", 300, 50}};

// Overrides the fallback field by field, so a partial object is enough: {"width": 500} over {0, 0,
// 1000, 800} gives {0, 0, 500, 800}. A value that is not an object, or a field of the wrong type,
// throws a json exception, which from_scenario turns into a failure.
Rect rect_from(const json& j, const Rect& fallback) {
  Rect r = fallback;
  r.x = j.value("x", r.x);
  r.y = j.value("y", r.y);
  r.width = j.value("width", r.width);
  r.height = j.value("height", r.height);
  return r;
}

WindowEvent focus_event(const std::string& label, WindowEventKind kind) {
  WindowEvent e;
  e.label = label;
  e.kind = kind;
  return e;
}

json rect_json(const Rect& r) { return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

}  // namespace

FakePlatform::FakePlatform() {
  // One monitor at the origin, with a work area 40 pixels shorter than its bounds (1040 against
  // 1080) and a scale of 1.0. A scenario that lists monitors replaces it.
  monitors_.push_back(Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0});
  for (const auto& w : kCoreWindows) {
    WindowState s;
    s.label = w.label;
    s.frame = {0, 0, w.width, w.height};
    windows_[w.label] = s;
  }
}

// Starts from the constructor's defaults and lets each key that is present override its part;
// absent keys leave the default alone. Fields are written without the lock because no other code
// holds the object yet. On failure the half-filled object is dropped with its unique_ptr, so a
// caller gets either a fully loaded fake or an error.
Result<std::unique_ptr<FakePlatform>> FakePlatform::from_scenario(const json& scenario) {
  auto fake = std::make_unique<FakePlatform>();
  if (!scenario.is_object()) return fail(std::string("scenario must be a JSON object"));
  try {
    if (scenario.contains("monitors")) {
      // The listed monitors replace the default one instead of joining it, so an empty list leaves
      // a desktop without monitors.
      fake->monitors_.clear();
      for (const auto& m : scenario.at("monitors")) {
        Monitor mon;
        mon.bounds = rect_from(m, {});
        // The bounds serve as fallback here too, so a workArea that gives only a height keeps the
        // position and width of the monitor.
        mon.work_area = m.contains("workArea") ? rect_from(m.at("workArea"), mon.bounds) : mon.bounds;
        mon.scale = m.value("scale", 1.0);
        mon.page_scale = m.value("pageScale", 1.0);
        fake->monitors_.push_back(mon);
      }
    }
    if (scenario.contains("cursor")) {
      fake->cursor_ = {scenario["cursor"].value("x", 0), scenario["cursor"].value("y", 0)};
    }
    if (scenario.contains("windows")) {
      for (const auto& [label, w] : scenario.at("windows").items()) {
        // operator[] finds a core window or adds a new one. For a core window the unnamed fields
        // keep their start-up values: {"main": {"visible": true}} shows main at 1000 by 800.
        WindowState& s = fake->windows_[label];
        s.label = label;
        s.frame = rect_from(w, s.frame);
        s.visible = w.value("visible", s.visible);
        s.focused = w.value("focused", s.focused);
        s.maximized = w.value("maximized", s.maximized);
        s.always_on_top = w.value("alwaysOnTop", s.always_on_top);
      }
    }
    if (scenario.contains("foreground") && !scenario["foreground"].is_null()) {
      const auto& f = scenario["foreground"];
      fake->foreground_ = ForegroundProcess{f.value("window", uint64_t{0}), f.value("pid", 0u), f.value("exe", ""),
                                            f.value("title", ""), f.value("class", "")};
      // Window 0 stands for no window, so it gets no facts. For another id the facts repeat the
      // foreground's class, pid and title, which keeps window_facts() and foreground() in
      // agreement from the start.
      if (fake->foreground_->window != 0) {
        fake->window_facts_[fake->foreground_->window] = {fake->foreground_->window_class, fake->foreground_->pid,
                                                          "focusHwnd=Some(" +
                                                              std::to_string(fake->foreground_->window) + ")",
                                                          fake->foreground_->title};
      }
    }
    // The clipboard is filled directly, not through take_clipboard_locked, so loading a scenario
    // leaves the sequence counters where they are and can mark the clipboard as hung. The text
    // entry comes before the listed items, which is also the order targets() reports.
    if (scenario.contains("clipboard")) {
      const auto& c = scenario["clipboard"];
      if (c.contains("text") && !c["text"].is_null()) fake->clipboard_.items.push_back({"UTF8_STRING", c["text"]});
      for (const auto& item : c.value("items", json::array())) {
        fake->clipboard_.items.push_back({item.at("target").get<std::string>(), item.at("data").get<std::string>()});
      }
      if (c.contains("ownerPid")) fake->clipboard_owner_ = c["ownerPid"].get<uint32_t>();
      fake->clipboard_hung_ = c.value("hung", false);
    }
    if (scenario.contains("primarySelection") && !scenario["primarySelection"].is_null()) {
      const auto& p = scenario["primarySelection"];
      // A bare string sets just the text. The object form can also name an owner or mark the
      // selection as hung, and it may do so without giving any text.
      if (p.is_string()) {
        fake->primary_selection_ = p.get<std::string>();
      } else {
        if (p.contains("text") && !p["text"].is_null()) fake->primary_selection_ = p["text"].get<std::string>();
        if (p.contains("ownerPid")) fake->primary_owner_ = p["ownerPid"].get<uint32_t>();
        fake->primary_hung_ = p.value("hung", false);
      }
    }
    if (scenario.contains("copyOnKey") && !scenario["copyOnKey"].is_null()) {
      const auto& k = scenario["copyOnKey"];
      // The text is required once copyOnKey is present: at() throws when it is missing and the
      // load fails. The keys are optional and must use the names copy_key() returns, since they
      // are compared as strings.
      fake->copy_on_key_text_ = k.at("text").get<std::string>();
      fake->copy_on_key_keys_ = k.value("keys", std::vector<std::string>{"ctrl+c", "ctrl+insert"});
    }
    if (scenario.contains("heldModifiers")) {
      const auto& h = scenario["heldModifiers"];
      fake->held_ = {h.value("ctrl", false), h.value("shift", false), h.value("alt", false)};
    }
    if (scenario.contains("osVersion")) {
      const auto& v = scenario["osVersion"];
      // An explicit null resets to a default-constructed OsVersion, while leaving the key out
      // keeps the value the object already had. An object sets the first field to true and reads
      // missing numbers as 0.
      fake->os_version_ = v.is_null() ? OsVersion{}
                                      : OsVersion{true, v.value("major", 0u), v.value("minor", 0u),
                                                  v.value("build", 0u)};
    }
    if (scenario.contains("primaryButtonDown")) {
      fake->primary_button_down_ = scenario["primaryButtonDown"].get<bool>();
    }
    if (scenario.contains("processes")) {
      std::vector<ProcessEntry> processes;
      for (const auto& p : scenario.at("processes")) {
        // The name is required; exe_path stays nullopt unless given, so an entry with an unknown
        // path can be told from one with an empty path.
        ProcessEntry entry{p.at("name").get<std::string>(), std::nullopt};
        if (p.contains("exe_path")) entry.exe_path = p["exe_path"].get<std::string>();
        processes.push_back(std::move(entry));
      }
      fake->processes_.set_processes(std::move(processes));
    }
    if (scenario.contains("nowMs")) fake->now_ms_ = scenario["nowMs"].get<int64_t>();
    if (scenario.contains("foreground") && scenario["foreground"].is_object()) {
      // This handle is kept apart from the foreground's "window" id: active_window() reports
      // foreground_handle_, while window_facts() is looked up by the id.
      fake->foreground_handle_ = scenario["foreground"].value("hwnd", fake->foreground_handle_);
    }
    // The list order matters: window_at_point() returns the first match, so earlier entries lie in
    // front of later ones.
    for (const auto& w : scenario.value("foreignWindows", json::array())) {
      fake->foreign_windows_.push_back({w.at("handle").get<int64_t>(), w.value("pid", 0u), w.value("exe", ""),
                                        Rect{w.value("x", 0), w.value("y", 0), w.value("width", 0), w.value("height", 0)}});
      // Facts are stored only when a title or class is given; otherwise window_facts() answers
      // nullopt for this handle, although the window still takes part in hit tests and stacking.
      if (w.contains("title") || w.contains("class")) {
        fake->window_facts_[w.at("handle").get<uint64_t>()] = {w.value("class", ""), w.value("pid", 0u), "",
                                                               w.value("title", "")};
      }
    }
    for (const auto& item : scenario.value("accessibleIds", json::array())) {
      fake->accessibility_.add_identified_text(item.value("pid", 0u), item.value("id", ""), item.value("text", ""));
    }
    const auto texts = scenario.value("accessibleTexts", json::array());
    // Regions are added from last to first, so the first one in the scenario is the last to be
    // registered. Swapping the direction would change the order that accessibility_ receives.
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
      fake->accessibility_.add_region(FakeAccessibility::region_from_json(*it));
    }
    if (scenario.contains("ocrLines")) {
      fake->text_recognition_.set_lines(FakeTextRecognition::lines_from_json(scenario.at("ocrLines")));
    }
    if (scenario.contains("ocrLanguages")) {
      fake->text_recognition_.set_packs(scenario.at("ocrLanguages").get<std::vector<std::string>>());
    }
    if (scenario.contains("nativeOverlay")) {
      auto script = FakeOverlays::script_from_json(scenario["nativeOverlay"]);
      if (!script) return fail(script.error());
      fake->overlays_.set_script(*script);
    }
    if (scenario.contains("captureFailures")) {
      for (const auto& [index, text] : scenario["captureFailures"].items()) {
        // The key is built the way capture() builds it, so index "1" becomes "capture:1" and hits
        // the second monitor. Unlike a failure from inject_failure, these entries are not erased
        // when used, and that monitor keeps failing.
        fake->capture_failures_["capture:" + index] = text.get<std::string>();
      }
    }
    if (scenario.contains("secretStore")) {
      fake->secrets_.set_available(scenario["secretStore"].value("available", true));
    }
  } catch (const json::exception& e) {
    return fail(std::string("invalid scenario: ") + e.what());
  }
  return fake;
}

// The returned struct holds plain pointers to this object and its members and owns nothing, so the
// FakePlatform must outlive every copy of it.
Platform FakePlatform::platform() {
  Platform p{this, this, this, this, this, this};
  p.secrets = &secrets_;
  p.tray = &tray_;
  p.pointer = this;
  p.opener = this;
  p.input = &input_;
  p.probes = &probes_;
  p.processes = &processes_;
  p.trash = &trash_;
  p.accessibility = &accessibility_;
  p.ocr = &text_recognition_;
  p.highlights = &highlights_;
  p.overlays = &overlays_;
  return p;
}

// Moves both clocks forward and runs the timers that fall due on the way, on the calling thread.
// Example from time 0: advance(100) with a timer due at 30 that re-arms itself for 50 fires at 30
// and at 80, leaves the next one due at 130, and ends at 100. A negative ms counts as 0, which
// still fires timers that are already due.
void FakePlatform::advance(int64_t ms) {
  int64_t target;
  {
    std::lock_guard lock(mutex_);
    target = monotonic_ms_ + std::max<int64_t>(ms, 0);
  }
  // Fire due timers one at a time so a callback may schedule or cancel others.
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      // The earliest due time wins, and equal times go by id, so timers set for the same moment
      // run in the order they were scheduled. The search is repeated on each pass because the
      // previous callback may have changed the list.
      auto due = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
        return a.due_monotonic != b.due_monotonic ? a.due_monotonic < b.due_monotonic : a.id < b.id;
      });
      if (due == timers_.end() || due->due_monotonic > target) break;
      // The clocks stop at the due time before the callback runs, so it reads its own moment and a
      // call_after() inside it counts from there, not from the end of the whole advance. now_ms_
      // moves by the same difference, which keeps any offset between the two clocks.
      now_ms_ += due->due_monotonic - monotonic_ms_;
      monotonic_ms_ = due->due_monotonic;
      fn = std::move(due->fn);
      // The timer leaves the list before its callback runs, so cancel() with its own id from
      // inside the callback returns false.
      timers_.erase(due);
    }
    // Runs without the lock, so the callback, or another thread it waits for, can use this object.
    fn();
  }
  std::lock_guard lock(mutex_);
  // Covers what is left after the last timer: with a target of 100 and a last firing at 80, both
  // clocks move by the remaining 20.
  now_ms_ += target - monotonic_ms_;
  monotonic_ms_ = target;
}

// Gives the milliseconds until the earliest timer, or nullopt when none is waiting. Passing the
// result to advance() moves exactly far enough to fire it.
std::optional<int64_t> FakePlatform::next_timer_in() const {
  std::lock_guard lock(mutex_);
  if (timers_.empty()) return std::nullopt;
  auto due = std::min_element(timers_.begin(), timers_.end(),
                              [](const Timer& a, const Timer& b) { return a.due_monotonic < b.due_monotonic; });
  return std::max<int64_t>(due->due_monotonic - monotonic_ms_, 0);
}

void FakePlatform::set_cursor(Point p) {
  std::lock_guard lock(mutex_);
  cursor_ = p;
}

void FakePlatform::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void FakePlatform::set_foreground(std::optional<ForegroundProcess> fg) {
  std::lock_guard lock(mutex_);
  foreground_ = std::move(fg);
}

void FakePlatform::set_primary_selection(std::optional<std::string> text, std::optional<uint32_t> owner_pid) {
  std::lock_guard lock(mutex_);
  primary_selection_ = std::move(text);
  primary_owner_ = owner_pid;
  // The number goes up on each call, even when the same text is set again or the selection is
  // cleared, so a reader can tell a new claim from an old one.
  ++primary_seq_;
}

bool FakePlatform::publish_primary_selection(std::string text, uint32_t owner_pid, uint64_t claimed_at_ms) {
  // The selection is stored before the owner change is announced, so anything that reads it in
  // response finds the new text. The mutex is free again by the time input_ is called.
  set_primary_selection(std::move(text), owner_pid);
  return input_.primary_owner_changed(claimed_at_ms);
}

void FakePlatform::set_clipboard(ClipboardContents contents, std::optional<uint32_t> owner_pid) {
  std::lock_guard lock(mutex_);
  take_clipboard_locked(std::move(contents), owner_pid);
}

// The common path for each clipboard change after loading: set_clipboard, write_contents and the
// simulated copy key end here. It replaces contents and owner together, clears the hung state,
// since the new owner answers, and then bumps the counters and wakes the waiters. The caller must
// hold mutex_.
void FakePlatform::take_clipboard_locked(ClipboardContents contents, std::optional<uint32_t> owner_pid) {
  clipboard_ = std::move(contents);
  clipboard_owner_ = owner_pid;
  clipboard_hung_ = false;
  ++clipboard_seq_;
  input_.set_clipboard_sequence(input_.clipboard_sequence() + 1);  // the input side counts owner changes too
  // Comes after the increment of clipboard_seq_, because wait_for_change() tests that number when
  // it wakes.
  clipboard_changed_.notify_all();
}

void FakePlatform::set_clipboard_hung(bool hung) {
  std::lock_guard lock(mutex_);
  clipboard_hung_ = hung;
}

void FakePlatform::set_primary_hung(bool hung) {
  std::lock_guard lock(mutex_);
  primary_hung_ = hung;
}

// Arms the simulated copy: when one of these keys goes down with ctrl held, apply_key_locked puts
// the text on the clipboard. Passing nullopt as text turns it off.
void FakePlatform::set_copy_on_key(std::optional<std::string> text, std::vector<std::string> keys) {
  std::lock_guard lock(mutex_);
  copy_on_key_text_ = std::move(text);
  copy_on_key_keys_ = std::move(keys);
}

void FakePlatform::set_held_modifiers(ModifierFlags held) {
  std::lock_guard lock(mutex_);
  held_ = held;
}

std::vector<std::string> FakePlatform::key_strokes() const {
  std::lock_guard lock(mutex_);
  return key_strokes_;
}

void FakePlatform::set_window_facts(uint64_t window, WindowFacts facts) {
  std::lock_guard lock(mutex_);
  window_facts_[window] = std::move(facts);
}

void FakePlatform::set_os_version(OsVersion v) {
  std::lock_guard lock(mutex_);
  os_version_ = v;
}

// Arms a single failure for the named operation. A second call before it is used replaces the
// message, so failures for one operation do not queue up.
void FakePlatform::inject_failure(const std::string& operation, const std::string& message) {
  std::lock_guard lock(mutex_);
  failures_[operation] = message;
}

// Hands out an armed failure once and erases it, so the next call of that operation succeeds
// again. It takes no lock itself; the caller must hold mutex_. The operation names are the
// literals passed in by the methods below, and some are shared: read_text and read_target both use
// "clipboard_read".
std::optional<std::string> FakePlatform::take_failure(const std::string& operation) {
  auto it = failures_.find(operation);
  if (it == failures_.end()) return std::nullopt;
  std::string message = it->second;
  failures_.erase(it);
  return message;
}

std::vector<std::vector<std::string>> FakePlatform::injected_chords() const {
  std::lock_guard lock(mutex_);
  return chords_;
}

// Takes the lock once for the whole snapshot, so the parts agree with each other. Absent values
// are handled in two ways: minSize and webviewBackground are left out until set, while the
// clipboard's text and ownerPid appear as null.
json FakePlatform::dump_state() const {
  std::lock_guard lock(mutex_);
  json windows = json::object();
  for (const auto& [label, s] : windows_) {
    json w = rect_json(s.frame);
    w["visible"] = s.visible;
    w["focused"] = s.focused;
    w["maximized"] = s.maximized;
    w["alwaysOnTop"] = s.always_on_top;
    w["skipTaskbar"] = s.skip_taskbar;
    w["focusable"] = s.focusable;
    auto extra = extras_.find(label);
    if (extra != extras_.end() && extra->second.min_size) {
      w["minSize"] = {{"width", extra->second.min_size->first}, {"height", extra->second.min_size->second}};
    }
    if (extra != extras_.end() && extra->second.webview_background) {
      const auto& c = *extra->second.webview_background;
      w["webviewBackground"] = {{"r", c[0]}, {"g", c[1]}, {"b", c[2]}, {"a", c[3]}};
    }
    windows[label] = w;
  }
  json chords = json::array();
  for (const auto& c : chords_) chords.push_back(c);
  json moves = json::array();
  for (const auto& [label, x, y] : window_moves_) moves.push_back({{"label", label}, {"x", x}, {"y", y}});
  const std::string* text = clipboard_.find("UTF8_STRING");
  json targets = json::array();
  for (const auto& item : clipboard_.items) targets.push_back(item.target);
  json clipboard_json = {{"text", text ? json(*text) : json(nullptr)},
                         {"targets", targets},
                         {"sequence", clipboard_seq_},
                         {"ownerPid", clipboard_owner_ ? json(*clipboard_owner_) : json(nullptr)}};
  return {{"windows", windows},
          {"clipboard", clipboard_json},
          {"keyStrokes", key_strokes_},
          {"cursor", {{"x", cursor_.x}, {"y", cursor_.y}}},
          {"injectedKeys", chords},
          {"windowMoves", moves},
          {"nowMs", now_ms_},
          {"monotonicMs", monotonic_ms_},
          {"primaryButtonDown", primary_button_down_},
          {"opened", opened_paths_},
          {"openedUrls", opened_urls_},
          {"revealed", revealed_}};
}

int64_t FakePlatform::now_ms() const {
  std::lock_guard lock(mutex_);
  return now_ms_;
}

int64_t FakePlatform::monotonic_ms() const {
  std::lock_guard lock(mutex_);
  return monotonic_ms_;
}

// The due time is based on the monotonic clock, so step_wall_clock() cannot bring a timer nearer
// or push it away. A negative delay becomes 0; such a timer still waits for the next advance(),
// and advance(0) is enough to run it.
uint64_t FakePlatform::call_after(int64_t delay_ms, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  uint64_t id = next_timer_id_++;
  timers_.push_back(Timer{monotonic_ms_ + std::max<int64_t>(delay_ms, 0), id, std::move(fn)});
  return id;
}

// Returns false for an unknown id and also for a timer that has already started or finished,
// because advance() removes it from the list before calling it.
bool FakePlatform::cancel(uint64_t timer_id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == timer_id; });
  if (it == timers_.end()) return false;
  timers_.erase(it);
  return true;
}

std::vector<Monitor> FakePlatform::monitors() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

namespace {

// Colours each pixel from its desktop coordinates, not from its place in the image, so the same
// screen point looks the same in a full capture and in a crop. Callers check that width and height
// are positive before they come here.
SharedRgbaImage pattern_image(const Rect& r) {
  auto image = std::make_shared<RgbaImage>();
  image->width = r.width;
  image->height = r.height;
  // Four bytes per pixel, so 1920 by 1080 needs 8294400. The sides are widened to size_t first, so
  // the product is not computed in 32-bit int.
  image->rgba.resize(size_t(r.width) * size_t(r.height) * 4);
  uint8_t* p = image->rgba.data();
  for (int32_t y = 0; y < r.height; ++y) {
    for (int32_t x = 0; x < r.width; ++x) {
      auto c = position_pattern(r.x + x, r.y + y);
      *p++ = c[0];
      *p++ = c[1];
      *p++ = c[2];
      *p++ = 255;
    }
  }
  return image;
}

}  // namespace

// Clips the request to the box around the monitors and draws what remains. With the default
// monitor, {1900, 1000, 100, 200} is cut to x 1900..1920 and y 1000..1080, giving a 20 by 80
// image, so the result can be smaller than the area asked for.
Result<SharedRgbaImage> FakePlatform::capture_area(const Rect& area) const {
  Rect desktop;
  {
    std::lock_guard lock(mutex_);
    // Recorded before any check, so area_captures() counts failed requests as well.
    captured_areas_.push_back(area);
    // The cast is needed because using up an injected failure changes failures_, while this method
    // is const.
    if (auto f = const_cast<FakePlatform*>(this)->take_failure("capture:area")) return fail(*f);
    // Starts from a real monitor so that the origin is not drawn into the box when no monitor
    // covers it.
    if (!monitors_.empty()) desktop = monitors_.front().bounds;
    for (const auto& m : monitors_) {
      // The right and bottom edges are computed before x and y move, since they depend on the old
      // position. Joining {-1280, 0, 1280, 1024} to {0, 0, 1920, 1080} keeps the right edge at
      // 1920, moves x to -1280 and gives a width of 3200.
      int32_t x2 = std::max(desktop.x + desktop.width, m.bounds.x + m.bounds.width);
      int32_t y2 = std::max(desktop.y + desktop.height, m.bounds.y + m.bounds.height);
      desktop.x = std::min(desktop.x, m.bounds.x);
      desktop.y = std::min(desktop.y, m.bounds.y);
      desktop.width = x2 - desktop.x;
      desktop.height = y2 - desktop.y;
    }
  }
  int32_t x1 = std::max(area.x, desktop.x), y1 = std::max(area.y, desktop.y);
  int32_t x2 = std::min(area.x + area.width, desktop.x + desktop.width);
  int32_t y2 = std::min(area.y + area.height, desktop.y + desktop.height);
  // Rejects an empty request as well as one that misses the desktop; a request that merely touches
  // an edge has x2 equal to x1 or y2 equal to y1 and is refused too.
  if (area.width <= 0 || area.height <= 0 || x2 <= x1 || y2 <= y1) {
    return fail(std::string("area lies outside the screen"));
  }
  return pattern_image({x1, y1, x2 - x1, y2 - y1});
}

int FakePlatform::area_captures() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(captured_areas_.size());
}

std::vector<Rect> FakePlatform::captured_areas() const {
  std::lock_guard lock(mutex_);
  return captured_areas_;
}

// Draws the monitor passed in, using the stored list just to find which failure applies. A monitor
// is matched by its top-left corner, and the operation name carries its index, such as
// "capture:0". If nothing matches, the index equals the number of monitors and the capture still
// goes ahead.
Result<SharedRgbaImage> FakePlatform::capture(const Monitor& monitor) const {
  std::string operation = "capture:";
  {
    std::lock_guard lock(mutex_);
    size_t index = 0;
    while (index < monitors_.size() && (monitors_[index].bounds.x != monitor.bounds.x ||
                                        monitors_[index].bounds.y != monitor.bounds.y)) {
      ++index;
    }
    operation += std::to_string(index);
    // The one-time failure is taken before the standing one from the scenario, so its message
    // shows first when both are set.
    if (auto f = const_cast<FakePlatform*>(this)->take_failure(operation)) return fail(*f);
    if (auto it = capture_failures_.find(operation); it != capture_failures_.end()) return fail(it->second);
  }
  const Rect& r = monitor.bounds;
  if (r.width <= 0 || r.height <= 0) return fail(std::string("monitor has no pixels"));
  return pattern_image(r);
}

std::optional<Point> FakePlatform::cursor_position() const {
  std::lock_guard lock(mutex_);
  return cursor_;
}

void FakePlatform::add_event_listener(WindowEventListener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void FakePlatform::fire_window_event(const WindowEvent& event) {
  std::vector<WindowEventListener> listeners;
  {
    std::lock_guard lock(mutex_);
    // A copy is taken so the listeners run without the lock and may add others while the loop is
    // running. A listener added that way first hears the next event.
    listeners = listeners_;
  }
  for (const auto& l : listeners) l(event);
}

bool FakePlatform::exists(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return windows_.count(label) > 0;
}

std::vector<std::string> FakePlatform::labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, _] : windows_) out.push_back(label);
  return out;
}

Outcome<> FakePlatform::create(const std::string& label, const WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  // The injected failure is looked at before the label, so it is used up even when the label
  // already exists.
  if (auto f = take_failure("create")) return fail(*f);
  if (windows_.count(label)) return fail("a window with label `" + label + "` already exists");
  WindowState s = initial_window_state(label, spec);
  s.visible = spec.visible;
  windows_[label] = s;
  return ok_status();
}

Outcome<> FakePlatform::destroy(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (!windows_.erase(label)) return fail("window not found: " + label);
  // Dropping the extras along with the window means that a new window under the same label starts
  // without old scripts, menus or minimum size and gets a new native handle.
  extras_.erase(label);
  return ok_status();
}

std::optional<WindowState> FakePlatform::state(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

// Shared path for the simple window setters: injected failure first, then the lookup, then the
// change. The callback runs under the lock with a reference into windows_, so it should just edit
// the state. Events belong after this method returns, as hide() does it.
Outcome<> FakePlatform::with_window(const std::string& label, const std::string& operation,
                                   const std::function<void(WindowState&)>& change) {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure(operation)) return fail(*f);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found: " + label);
  change(it->second);
  return ok_status();
}

Outcome<> FakePlatform::show(const std::string& label, bool activate) {
  bool ignored;
  {
    std::lock_guard lock(mutex_);
    ignored = ignored_shows_.count(label) > 0;
  }
  // For an ignored label a hidden window stays hidden, yet the call still reports success, which
  // imitates a show request that has no effect. A window that is already visible stays visible
  // either way.
  auto r = with_window(label, "show", [ignored](WindowState& s) { s.visible = s.visible || !ignored; });
  // Once the window is shown, the outcome of focus() replaces that of the show, so an injected
  // "focus" failure reaches the caller even though the window is already visible.
  if (r && activate) return focus(label);
  return r;
}

void FakePlatform::ignore_shows(const std::string& label, bool ignore) {
  std::lock_guard lock(mutex_);
  if (ignore) {
    ignored_shows_.insert(label);
  } else {
    ignored_shows_.erase(label);
  }
}

Outcome<> FakePlatform::hide(const std::string& label) {
  bool was_focused = false;
  auto r = with_window(label, "hide", [&](WindowState& s) {
    was_focused = s.focused;
    s.visible = false;
    s.focused = false;
  });
  // The event is sent once the state has changed and the lock is free, so a listener that asks for
  // the state sees the window hidden and unfocused. No other window receives the focus in its
  // place.
  if (r && was_focused) fire_all({focus_event(label, WindowEventKind::Blurred)});
  return r;
}

Outcome<> FakePlatform::focus(const std::string& label) {
  std::vector<WindowEvent> events;
  {
    std::lock_guard lock(mutex_);
    if (auto f = take_failure("focus")) return fail(*f);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail("window not found: " + label);
    // A window that refuses focus is not an error: the call succeeds, the current focus stays
    // where it is and no event is sent.
    if (!it->second.focusable) return ok_status();
    events = move_focus_locked(label);
  }
  fire_all(events);
  return ok_status();
}

// Shifts the wall clock alone, in either direction, like a user changing the system time. The
// monotonic clock and the timers do not notice.
void FakePlatform::step_wall_clock(int64_t ms) {
  std::lock_guard lock(mutex_);
  now_ms_ += ms;
}

void FakePlatform::focus_elsewhere() {
  std::vector<WindowEvent> events;
  {
    std::lock_guard lock(mutex_);
    events = move_focus_locked(std::nullopt);
  }
  fire_all(events);
}

// Makes the given window the single focused one, or leaves none focused for nullopt, and returns
// the events instead of sending them, because the caller still holds the lock. Focusing the window
// that already has the focus yields no events.
std::vector<WindowEvent> FakePlatform::move_focus_locked(const std::optional<std::string>& label) {
  std::vector<WindowEvent> events;
  for (auto& [name, s] : windows_) {
    bool focus_here = label && name == *label;
    if (s.focused && !focus_here) events.push_back(focus_event(name, WindowEventKind::Blurred));
    if (!s.focused && focus_here) events.push_back(focus_event(name, WindowEventKind::Focused));
    s.focused = focus_here;
  }
  // Blurs first, the way a focus change reaches the windows.
  std::stable_partition(events.begin(), events.end(),
                        [](const WindowEvent& e) { return e.kind == WindowEventKind::Blurred; });
  return events;
}

void FakePlatform::fire_all(const std::vector<WindowEvent>& events) {
  for (const auto& e : events) fire_window_event(e);
}

Outcome<> FakePlatform::set_position(const std::string& label, Point p) {
  return with_window(label, "set_position", [this, &label, p](WindowState& s) {
    s.frame.x = p.x;
    s.frame.y = p.y;
    // Each successful move is logged, even to the same place, and dump_state() lists them as
    // windowMoves. A failed call never reaches this line.
    window_moves_.emplace_back(label, p.x, p.y);
  });
}

Outcome<> FakePlatform::set_size(const std::string& label, int32_t width, int32_t height) {
  return with_window(label, "set_size", [=](WindowState& s) {
    s.frame.width = width;
    s.frame.height = height;
  });
}

Outcome<> FakePlatform::set_always_on_top(const std::string& label, bool on) {
  return with_window(label, "set_always_on_top", [on](WindowState& s) { s.always_on_top = on; });
}

Outcome<> FakePlatform::set_skip_taskbar(const std::string& label, bool skip) {
  return with_window(label, "set_skip_taskbar", [skip](WindowState& s) { s.skip_taskbar = skip; });
}

Outcome<> FakePlatform::set_focusable(const std::string& label, bool focusable) {
  return with_window(label, "set_focusable", [focusable](WindowState& s) { s.focusable = focusable; });
}

// Changes just the flag; the frame keeps its size, so it does not show the maximized extent.
Outcome<> FakePlatform::set_maximized(const std::string& label, bool maximized) {
  return with_window(label, "set_maximized", [maximized](WindowState& s) { s.maximized = maximized; });
}

// Only tells the listeners. The window stays in the list until destroy() is called, which leaves a
// listener free to refuse the close.
Outcome<> FakePlatform::request_close(const std::string& label) {
  if (!exists(label)) return fail("window not found: " + label);
  fire_window_event(WindowEvent{label, WindowEventKind::CloseRequested});
  return ok_status();
}

Outcome<> FakePlatform::set_minimized(const std::string& label, bool minimized) {
  return with_window(label, "set_minimized", [minimized](WindowState& s) { s.minimized = minimized; });
}

// The flag is not stored. The empty change still gives the call its label check and its injected
// failure; start_drag works the same way.
Outcome<> FakePlatform::set_ignore_cursor_events(const std::string& label, bool) {
  return with_window(label, "set_ignore_cursor_events", [](WindowState&) {});
}

Outcome<> FakePlatform::start_drag(const std::string& label) {
  return with_window(label, "start_drag", [](WindowState&) {});
}

Outcome<> FakePlatform::unminimize(const std::string& label) {
  return with_window(label, "unminimize", [](WindowState& s) { s.minimized = false; });
}

void FakePlatform::minimize(const std::string& label) {
  (void)with_window(label, "minimize", [](WindowState& s) { s.minimized = true; });
}

// Creates the extras of a window on first use and gives it a native handle; 0 marks one not yet
// assigned. The handle then stays the same until destroy(). Callers make sure that the window
// exists first, as otherwise an entry without a window would be left behind. Needs mutex_ held.
FakePlatform::WindowExtras& FakePlatform::extras_locked(const std::string& label) {
  auto& e = extras_[label];
  if (e.native_handle == 0) e.native_handle = next_native_handle_++;
  return e;
}

Result<uint64_t> FakePlatform::native_handle(const std::string& label) const {
  std::lock_guard lock(mutex_);
  // Handles are assigned on first request, so even this const query may have to write to extras_.
  auto* self = const_cast<FakePlatform*>(this);
  if (auto f = self->take_failure("native_handle")) return fail(*f);
  if (!windows_.count(label)) return fail("window not found: " + label);
  return self->extras_locked(label).native_handle;
}

std::map<std::string, uint64_t> FakePlatform::native_handles() const {
  std::lock_guard lock(mutex_);
  auto* self = const_cast<FakePlatform*>(this);
  std::map<std::string, uint64_t> out;
  for (const auto& [label, state] : windows_) out[label] = self->extras_locked(label).native_handle;
  return out;
}

// Lists hidden windows too, with mapped set to false. Asking for the list also assigns a handle to
// each window that has none, so the handles can be used at once with window_frame() or
// top_level_of().
std::vector<OwnWindowInfo> FakePlatform::own_windows() const {
  std::lock_guard lock(mutex_);
  auto* self = const_cast<FakePlatform*>(this);
  std::vector<OwnWindowInfo> out;
  for (const auto& [label, s] : windows_) {
    OwnWindowInfo w;
    w.handle = self->extras_locked(label).native_handle;
    w.title = s.title;
    w.window_class = "Velnor";
    w.mapped = s.visible;
    w.frame = s.frame;
    w.decorated = s.decorations;
    w.keep_above = s.always_on_top;
    w.accepts_input = s.focusable;
    w.skip_taskbar = s.skip_taskbar;
    w.rgba_visual = s.transparent;
    out.push_back(std::move(w));
  }
  return out;
}

Outcome<> FakePlatform::set_min_size(const std::string& label, int32_t width, int32_t height) {
  // The lock is held here and taken again inside with_window, so this relies on mutex_ being
  // re-entrant. Holding it throughout keeps the window from being destroyed between the check and
  // the write to its extras.
  std::lock_guard lock(mutex_);
  auto r = with_window(label, "set_min_size", [](WindowState&) {});
  if (r) extras_locked(label).min_size = std::pair(width, height);
  return r;
}

Outcome<> FakePlatform::set_decorations(const std::string& label, bool on) {
  return with_window(label, "set_decorations", [on](WindowState& s) { s.decorations = on; });
}

Outcome<> FakePlatform::run_script(const std::string& label, const std::string& script) {
  std::lock_guard lock(mutex_);
  auto r = with_window(label, "run_script", [](WindowState&) {});
  // The script is recorded, not executed; scripts_run() returns the list in call order.
  if (r) extras_locked(label).scripts.push_back(script);
  return r;
}

std::optional<std::pair<int32_t, int32_t>> FakePlatform::min_size(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = extras_.find(label);
  // nullopt covers both an unknown window and one without a minimum size.
  return it == extras_.end() ? std::nullopt : it->second.min_size;
}

std::vector<std::string> FakePlatform::scripts_run(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = extras_.find(label);
  return it == extras_.end() ? std::vector<std::string>{} : it->second.scripts;
}

// The order of the checks decides the error: an injected failure first, then a hung owner as
// kClipboardOccupied, then missing text as kClipboardNotAvailable. A clipboard that holds other
// targets but no UTF8_STRING counts as not available.
Result<std::string> FakePlatform::read_text() {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure("clipboard_read")) return fail(*f);
  if (clipboard_hung_) return fail(kClipboardOccupied);
  if (const auto* text = clipboard_.find("UTF8_STRING")) return *text;
  return fail(kClipboardNotAvailable);
}

// Replaces the whole clipboard, so targets offered before are gone afterwards and just UTF8_STRING
// remains.
Outcome<> FakePlatform::write_text(const std::string& text) {
  ClipboardContents contents;
  contents.items.push_back({"UTF8_STRING", text});
  return write_contents(contents);
}

Result<std::vector<std::string>> FakePlatform::targets() {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure("clipboard_targets")) return fail(*f);
  if (clipboard_hung_) return fail(kClipboardOccupied);
  if (clipboard_.empty()) return fail(kClipboardNotAvailable);
  std::vector<std::string> out;
  for (const auto& item : clipboard_.items) out.push_back(item.target);
  return out;
}

Result<std::string> FakePlatform::read_target(const std::string& target) {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure("clipboard_read")) return fail(*f);
  if (clipboard_hung_) return fail(kClipboardOccupied);
  if (const auto* data = clipboard_.find(target)) return *data;
  return fail(kClipboardNotAvailable);
}

Outcome<> FakePlatform::write_contents(const ClipboardContents& contents) {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure("clipboard_write")) return fail(*f);
  // The process's own pid becomes the owner, as after a real copy by this program. The hung state
  // is not tested, so a write succeeds on a hung clipboard and ends that state.
  take_clipboard_locked(contents, static_cast<uint32_t>(getpid()));
  return ok_status();
}

uint32_t FakePlatform::sequence() {
  std::lock_guard lock(mutex_);
  return clipboard_seq_;
}

// Blocks until the sequence differs from seen or the timeout runs out, and returns the current
// number in both cases; a result equal to seen means timeout. If the number already differs it
// returns at once. The timeout is real time, not the simulated clock, so advance() does not
// shorten it. Do not call it with mutex_ already held, since the wait releases only the lock taken
// here.
Result<uint32_t> FakePlatform::wait_for_change(uint32_t seen, int timeout_ms) {
  std::unique_lock lock(mutex_);
  clipboard_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return clipboard_seq_ != seen; });
  return clipboard_seq_;
}

std::optional<uint32_t> FakePlatform::owner_pid() {
  std::lock_guard lock(mutex_);
  // An empty clipboard has no owner to report, even if one was set along with the empty contents.
  return clipboard_.empty() ? std::nullopt : clipboard_owner_;
}

// The argument is unused, so a hung owner costs no waiting: the result carries the sequence and
// the owner but no text, which separates it from an ordinary read.
PrimaryRead FakePlatform::read_primary(int) {
  std::lock_guard lock(mutex_);
  PrimaryRead out;
  out.sequence = primary_seq_;
  out.owner_pid = primary_owner_;
  if (!primary_hung_) out.text = primary_selection_;
  return out;
}

// Just records the chord. Unlike send_keys, it changes no held modifiers and cannot trigger the
// simulated copy.
Outcome<> FakePlatform::send_chord(const std::vector<std::string>& keys) {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure("send_chord")) return fail(*f);
  chords_.push_back(keys);
  return ok_status();
}

namespace {

// Builds the text stored in the key log, for example "down:ctrl", "up:c", "down:scan:0x2E" or, for
// an extended scan code, "down:scan:e0:0x52".
std::string stroke_name(const KeyStroke& s) {
  std::string key;
  switch (s.kind) {
    case KeyStroke::Kind::Modifier: {
      static const char* names[] = {"ctrl", "shift", "alt", "super"};
      // The modifier's enum value is the index, so the order of the names must follow the order of
      // ModifierKey.
      key = names[static_cast<int>(s.modifier)];
      break;
    }
    case KeyStroke::Kind::Keysym: key = s.keysym; break;
    case KeyStroke::Kind::ScanCode: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "scan:%s0x%02X", s.extended ? "e0:" : "", s.scan_code);
      key = buf;
      break;
    }
  }
  return (s.down ? "down:" : "up:") + key;
}

// The copy keys a program reacts to, by the key's own name.
std::optional<std::string> copy_key(const KeyStroke& s) {
  // Only the press counts, so pressing and releasing the key copies once.
  if (!s.down) return std::nullopt;
  // The extended flag is part of the match: 0x2E must come without it and 0x52 with it. The
  // returned name includes ctrl, but whether ctrl is held is checked by apply_key_locked.
  if ((s.kind == KeyStroke::Kind::Keysym && s.keysym == "c") ||
      (s.kind == KeyStroke::Kind::ScanCode && !s.extended && s.scan_code == 0x2E)) {
    return "ctrl+c";
  }
  if ((s.kind == KeyStroke::Kind::Keysym && s.keysym == "Insert") ||
      (s.kind == KeyStroke::Kind::ScanCode && s.extended && s.scan_code == 0x52)) {
    return "ctrl+insert";
  }
  return std::nullopt;
}

}  // namespace

// Logs the stroke, updates the held modifiers, and then lets the foreground program react.
// Example: ctrl down sets held_.ctrl, then c down puts the armed text on the clipboard under the
// foreground's pid and raises the sequence by 1. The caller must hold mutex_.
void FakePlatform::apply_key_locked(const KeyStroke& s) {
  key_strokes_.push_back(stroke_name(s));
  bool is_ctrl = (s.kind == KeyStroke::Kind::Modifier && s.modifier == ModifierKey::Ctrl) ||
                 (s.kind == KeyStroke::Kind::ScanCode && s.scan_code == 0x1D);
  // Follows the stroke's direction, so releasing ctrl before the copy key goes down prevents the
  // copy. Ctrl is recognised by scan code too, extended or not, while shift and alt are tracked
  // only as Modifier strokes.
  if (is_ctrl) held_.ctrl = s.down;
  if (s.kind == KeyStroke::Kind::Modifier && s.modifier == ModifierKey::Shift) held_.shift = s.down;
  if (s.kind == KeyStroke::Kind::Modifier && s.modifier == ModifierKey::Alt) held_.alt = s.down;
  auto key = copy_key(s);
  // A copy needs someone to make it, so without a foreground process nothing happens; its pid
  // becomes the clipboard owner. The stroke has been logged by then in any case.
  if (!key || !held_.ctrl || !copy_on_key_text_ || !foreground_) return;
  if (std::find(copy_on_key_keys_.begin(), copy_on_key_keys_.end(), *key) == copy_on_key_keys_.end()) return;
  ClipboardContents copied;
  copied.items.push_back({"UTF8_STRING", *copy_on_key_text_});
  take_clipboard_locked(std::move(copied), foreground_->pid);
}

size_t FakePlatform::send_keys(const std::vector<KeyStroke>& strokes) {
  std::lock_guard lock(mutex_);
  // A count of 0 reports the failure, and none of the strokes is logged or applied.
  if (auto f = take_failure("send_keys")) return 0;
  // The lock covers the whole batch, so no other thread can slip a stroke or a clipboard change in
  // between.
  for (const auto& s : strokes) apply_key_locked(s);
  return strokes.size();
}

ModifierFlags FakePlatform::logical_modifiers() {
  std::lock_guard lock(mutex_);
  return held_;
}

std::optional<WindowFacts> FakePlatform::window_facts(uint64_t window) const {
  std::lock_guard lock(mutex_);
  auto it = window_facts_.find(window);
  if (it == window_facts_.end()) return std::nullopt;
  return it->second;
}

std::optional<ForegroundProcess> FakePlatform::foreground() const {
  std::lock_guard lock(mutex_);
  return foreground_;
}

OsVersion FakePlatform::os_version() const {
  std::lock_guard lock(mutex_);
  return os_version_;
}

}  // namespace velnor::platform

namespace velnor::platform {

Outcome<> FakePlatform::set_webview_background(const std::string& label, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure("set_webview_background")) return fail(*f);
  if (!windows_.count(label)) return fail("window not found: " + label);
  extras_locked(label).webview_background = std::array<uint8_t, 4>{r, g, b, a};
  return ok_status();
}

std::optional<std::array<uint8_t, 4>> FakePlatform::webview_background(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = extras_.find(label);
  if (it == extras_.end()) return std::nullopt;
  return it->second.webview_background;
}

Outcome<> FakePlatform::popup_menu(const std::string& label, const MenuSpec& menu, std::optional<Point> at,
                                   MenuActivation activation) {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure("popup_menu")) return fail(*f);
  if (!windows_.count(label)) return fail("window not found: " + label);
  // Returns at once and keeps the menu together with its activation callback, so the holder of
  // last_popup() can choose an entry later. A newer popup replaces the older one.
  extras_locked(label).popup = ShownMenu{menu, at, std::move(activation)};
  return ok_status();
}

Outcome<> FakePlatform::set_menu_bar(const std::string& label, const std::optional<MenuSpec>& menu,
                                     MenuActivation activation) {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure("set_menu_bar")) return fail(*f);
  if (!windows_.count(label)) return fail("window not found: " + label);
  auto& bar = extras_locked(label).menu_bar;
  if (menu) {
    // A menu bar has no position of its own, hence the nullopt. Passing no menu removes the bar,
    // after which menu_bar() answers as if none had been set.
    bar = ShownMenu{*menu, std::nullopt, std::move(activation)};
  } else {
    bar.reset();
  }
  return ok_status();
}

Outcome<> FakePlatform::run_editing_command(const std::string& label, const std::string& command) {
  std::lock_guard lock(mutex_);
  if (!windows_.count(label)) return fail("window not found: " + label);
  extras_locked(label).editing_commands.push_back(command);
  return ok_status();
}

std::optional<FakePlatform::ShownMenu> FakePlatform::last_popup(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = extras_.find(label);
  return it == extras_.end() ? std::nullopt : it->second.popup;
}

std::optional<FakePlatform::ShownMenu> FakePlatform::menu_bar(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = extras_.find(label);
  return it == extras_.end() ? std::nullopt : it->second.menu_bar;
}

std::vector<std::string> FakePlatform::editing_commands(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = extras_.find(label);
  return it == extras_.end() ? std::vector<std::string>{} : it->second.editing_commands;
}

Result<Point> FakePlatform::position() {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure("pointer_position")) return fail(*f);
  return cursor_;
}

Result<bool> FakePlatform::primary_button_down() {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure("primary_button")) return fail(*f);
  return primary_button_down_;
}

// Own windows are searched before foreign ones. An own window can be found only once its handle
// has been given out, since extras_ holds no handle for it until then.
Result<Rect> FakePlatform::window_frame(uint64_t native_handle) {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure("window_frame")) return fail(*f);
  for (const auto& [label, extra] : extras_) {
    if (extra.native_handle != native_handle) continue;
    auto it = windows_.find(label);
    if (it != windows_.end()) return it->second.frame;
  }
  for (const auto& w : foreign_windows_) {
    if (uint64_t(w.handle) == native_handle) return w.frame;
  }
  return fail("no window has the native handle " + std::to_string(native_handle));
}

void FakePlatform::set_primary_button(bool down) {
  std::lock_guard lock(mutex_);
  primary_button_down_ = down;
}

Outcome<> FakePlatform::open_path(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure("open_path")) return fail(*f);
  opened_paths_.push_back(path);
  return ok_status();
}

std::vector<std::string> FakePlatform::opened_paths() const {
  std::lock_guard lock(mutex_);
  return opened_paths_;
}

Outcome<> FakePlatform::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure("open_url")) return fail(*f);
  opened_urls_.push_back(url);
  return ok_status();
}

std::vector<std::string> FakePlatform::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

void FakePlatform::set_default_browser(std::optional<DefaultBrowser> browser) {
  std::lock_guard lock(mutex_);
  default_browser_ = std::move(browser);
}

Result<DefaultBrowser> FakePlatform::default_browser() {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure("default_browser")) return fail(*f);
  // Until a browser is set, the query fails, which lets callers be run against a system without a
  // default application.
  if (!default_browser_) return fail(std::string("no application is set to open https: links"));
  return *default_browser_;
}

Outcome<> FakePlatform::spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure("spawn_detached")) return fail(*f);
  // The program comes first, followed by its arguments, so one entry reads like a command line.
  // Nothing is started.
  std::vector<std::string> call{program};
  call.insert(call.end(), args.begin(), args.end());
  spawned_.push_back(std::move(call));
  return ok_status();
}

std::vector<std::vector<std::string>> FakePlatform::spawned() const {
  std::lock_guard lock(mutex_);
  return spawned_;
}

Outcome<> FakePlatform::reveal(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure("reveal")) return fail(*f);
  // The paths of one call stay together as one entry, so a call with three paths can be told from
  // three calls.
  revealed_.push_back(paths);
  return ok_status();
}

std::vector<std::vector<std::string>> FakePlatform::revealed() const {
  std::lock_guard lock(mutex_);
  return revealed_;
}

void FakePlatform::set_external_link_handler(std::function<void(const std::string& url)> handler) {
  std::lock_guard lock(mutex_);
  external_link_handler_ = std::move(handler);
}

bool FakePlatform::follow_external_link(const std::string& url) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    // The handler is copied out so that it runs without the lock and may even replace itself
    // through set_external_link_handler().
    handler = external_link_handler_;
  }
  // false means that no handler is set and the link went nowhere; true says just that the handler
  // was called.
  if (!handler) return false;
  handler(url);
  return true;
}

}  // namespace velnor::platform

namespace velnor::platform {
namespace {

std::string lower(std::string s) {
  // The cast to unsigned char matters because std::tolower is undefined for negative values, which
  // bytes above 127 become where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

uint32_t own_pid() { return static_cast<uint32_t>(::getpid()); }

}  // namespace

// Finds an own window by its handle, without ever assigning one: a handle not yet given out cannot
// match. Expects mutex_ to be held.
std::optional<std::pair<std::string, uint64_t>> FakePlatform::own_window_locked(uint64_t native_handle) const {
  for (const auto& [label, extra] : extras_) {
    if (extra.native_handle == native_handle && windows_.count(label)) return std::pair{label, native_handle};
  }
  return std::nullopt;
}

// Own visible windows win over foreign ones, matching the default order of stacking_order(). An
// order set with set_stacking_order() is not consulted here. If several foreign windows contain
// the point, the one added first is returned.
TopLevelWindow FakePlatform::window_at_point(Point p) const {
  std::lock_guard lock(mutex_);
  auto* self = const_cast<FakePlatform*>(this);
  for (const auto& [label, state] : windows_) {
    if (state.visible && state.frame.contains(p)) return {int64_t(self->extras_locked(label).native_handle), own_pid()};
  }
  for (const auto& w : foreign_windows_) {
    if (w.frame.contains(p)) return {w.handle, w.pid};
  }
  return {};
}

// A visible, focused own window comes before the configured foreground process, so focusing an own
// window hides that process from this query until the focus leaves. With neither, a default
// TopLevelWindow is returned.
TopLevelWindow FakePlatform::active_window() const {
  std::lock_guard lock(mutex_);
  auto* self = const_cast<FakePlatform*>(this);
  for (const auto& [label, state] : windows_) {
    if (state.visible && state.focused) return {int64_t(self->extras_locked(label).native_handle), own_pid()};
  }
  if (!foreground_) return {};
  return {foreground_handle_, foreground_->pid};
}

TopLevelWindow FakePlatform::top_level_of(uint64_t native_handle) const {
  std::lock_guard lock(mutex_);
  if (own_window_locked(native_handle)) return {int64_t(native_handle), own_pid()};
  for (const auto& w : foreign_windows_) {
    if (uint64_t(w.handle) == native_handle) return {w.handle, w.pid};
  }
  // An unknown handle is returned as its own top level, with pid 0; process_name() answers nullopt
  // for that pid.
  return {int64_t(native_handle), 0};
}

// Knows the own process, the foreground process and the owners of foreign windows, in that order,
// and gives the names in lower case. An entry with an empty exe is passed over, so a later one
// with the same pid can still supply the name.
std::optional<std::string> FakePlatform::process_name(uint32_t pid) const {
  std::lock_guard lock(mutex_);
  if (pid == 0) return std::nullopt;
  if (pid == own_pid()) return std::string("velnor");
  if (foreground_ && foreground_->pid == pid && !foreground_->exe.empty()) return lower(foreground_->exe);
  for (const auto& w : foreign_windows_) {
    if (w.pid == pid && !w.exe.empty()) return lower(w.exe);
  }
  return std::nullopt;
}

bool FakePlatform::window_visible(uint64_t native_handle) const {
  std::lock_guard lock(mutex_);
  auto own = own_window_locked(native_handle);
  // Foreign windows are never reported as visible here, since just the own ones carry that state.
  return own && windows_.at(own->first).visible;
}

void FakePlatform::add_foreign_window(ForeignWindow window) {
  std::lock_guard lock(mutex_);
  foreign_windows_.push_back(std::move(window));
}

// Lists windows from bottom to top. By default foreign windows lie below the own ones: with
// foreign handles 11 and 12 added in that order and a visible own window 5, the result is 12, 11,
// 5. Hidden own windows are left out.
std::vector<StackedWindow> FakePlatform::stacking_order() const {
  std::lock_guard lock(mutex_);
  auto* self = const_cast<FakePlatform*>(this);
  std::vector<StackedWindow> own, foreign;
  for (const auto& [label, state] : windows_) {
    if (state.visible) own.push_back({self->extras_locked(label).native_handle, state.frame});
  }
  // The foreign list runs from front to back, so it is walked in reverse to put its first window
  // nearest the top.
  for (auto w = foreign_windows_.rbegin(); w != foreign_windows_.rend(); ++w) {
    foreign.push_back({uint64_t(w->handle), w->frame});
  }
  if (!stacking_order_) {
    foreign.insert(foreign.end(), own.begin(), own.end());
    return foreign;
  }
  std::vector<StackedWindow> out;
  // An explicit order also selects: a window whose handle is not named is omitted, and a handle
  // that matches no listed window is skipped. With the windows above, an order of {5, 11} returns
  // 5, 11 without 12.
  for (uint64_t handle : *stacking_order_) {
    for (const auto* list : {&own, &foreign}) {
      for (const auto& w : *list) {
        if (w.handle == handle) out.push_back(w);
      }
    }
  }
  return out;
}

uint64_t FakePlatform::stacked_window_of(uint64_t native_handle) const {
  std::lock_guard lock(mutex_);
  if (own_window_locked(native_handle)) return native_handle;
  for (const auto& w : foreign_windows_) {
    if (uint64_t(w.handle) == native_handle) return native_handle;
  }
  // 0 says that the handle belongs to no known window. This differs from top_level_of(), which
  // hands an unknown handle back.
  return 0;
}

void FakePlatform::set_stacking_order(std::vector<uint64_t> bottom_to_top) {
  std::lock_guard lock(mutex_);
  // Once set, the order stays in force and an empty list gives an empty stack, since
  // stacking_order() tests whether an order exists and not whether it has entries.
  stacking_order_ = std::move(bottom_to_top);
}

}  // namespace velnor::platform
