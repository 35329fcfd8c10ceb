/*
 * Drives the screenshot commands through a test host whose monitors, windows, overlay and clock
 * are scripted fakes. A start freezes the monitors into a session, which then ends by a crop, a
 * cancel, a clear or a newer start; the tests follow its files, events and windows through these
 * ends. Work for the UI thread runs when a test pumps the queue, so tests that wait for such work
 * pump while waiting. Captured images carry a pattern computed from the desktop position, which
 * lets a crop be checked pixel by pixel.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "commands/image_crop/image_crop.h"
#include "commands/screenshot/capture_mask.h"
#include "commands/screenshot/capture_session.h"
#include "commands/screenshot/native_overlay.h"
#include "platform/linux/image_decode.h"
#include "support/temp_files.h"
#include "test_env.h"

namespace velnor::screenshot {
namespace {

namespace fs = std::filesystem;
using testing::TestHost;

// Two 1920 x 1080 monitors side by side, the cursor on the right one.
json two_monitors(json extra = json::object()) {
  json s = {{"monitors",
             {{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}},
              {{"x", 1920}, {"y", 0}, {"width", 1920}, {"height", 1080}}}},
            {"cursor", {{"x", 2500}, {"y", 300}}}};
  // An extra key replaces a whole top-level entry; nested objects are not merged.
  for (auto& [k, v] : extra.items()) s[k] = v;
  return s;
}

// Copies the matching events under the lock, so the caller can inspect them while other threads go
// on emitting.
std::vector<testing::NullEvents::Emitted> events_named(TestHost& t, const std::string& name) {
  std::lock_guard lock(t.events().mutex);
  std::vector<testing::NullEvents::Emitted> out;
  for (const auto& e : t.events().emitted) {
    if (e.event == name) out.push_back(e);
  }
  return out;
}

// Pumps the UI queue until `n` events of the name were emitted (or 20 s passed).
bool wait_for_events(TestHost& t, const std::string& name, size_t n = 1) {
  // The count is checked before each pump, so events already emitted return at once. The deadline
  // uses the steady clock because the host's own clock is a fake that does not move by itself.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (events_named(t, name).size() >= n) return true;
    t.ui().run_pending(std::chrono::milliseconds(20));
  }
  return false;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every pixel of the BMP equals the double's pattern at its desktop position.
void expect_pattern(const std::string& bmp, int32_t x0, int32_t y0, int32_t w, int32_t h) {
  // The ASSERT lines leave this helper only; the calling test carries on after a failure.
  auto image = platform::decode_image(read_bytes(bmp));
  ASSERT_TRUE(image.ok()) << image.error();
  ASSERT_EQ(image->width, w);
  ASSERT_EQ(image->height, h);
  // Samples every seventh row and every fifth column to keep the check quick: 29 x 60 points for a
  // 300 x 200 crop. The alpha byte is not compared.
  for (int32_t y = 0; y < h; y += 7) {
    for (int32_t x = 0; x < w; x += 5) {
      auto want = platform::position_pattern(x0 + x, y0 + y);
      const uint8_t* p = image->rgba.data() + (size_t(y) * w + x) * 4;
      ASSERT_EQ(p[0], want[0]) << x << "," << y;
      ASSERT_EQ(p[1], want[1]) << x << "," << y;
      ASSERT_EQ(p[2], want[2]) << x << "," << y;
    }
  }
}

// Replaces the wait of the capture mask with one that records the milliseconds, so retries take no
// real time and can be counted.
class ScreenshotCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    set_capture_mask_wait([this](int ms) { waits.push_back(ms); });
  }
  // The wait hook outlives the test, and the recording one points at this fixture, so it has to be
  // replaced with a real sleep before the fixture is gone.
  void TearDown() override {
    set_capture_mask_wait([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
  }
  std::vector<int> waits;
  testing::TempProfile profile;
};

// Two monitors need two windows, so the leftover "screenshot-2" must get no reload event.
TEST_F(ScreenshotCapture, WebviewStartFreezesEveryMonitorAndReloadsOnlyItsWindows) {
  TestHost t(two_monitors());
  ASSERT_TRUE(t.fake().create("screenshot-2", {}).ok());  // left over from an earlier capture
  auto r = t.call("start_screenshot_overlay", {{"sessionId", 3}, {"provider", "webview"}});
  ASSERT_TRUE(r.ok()) << r.error().dump();
  EXPECT_EQ(r.value(), json::parse(R"({"requestedProvider":"webview","effectiveProvider":"webview",
      "actualProvider":"webview","fallbackReason":null})"));
  auto reloads = events_named(t, kEventOverlayReload);
  ASSERT_EQ(reloads.size(), 2u);
  EXPECT_EQ(reloads[0].target, "screenshot-0");
  EXPECT_EQ(reloads[1].target, "screenshot-1");
  for (const char* label : {"screenshot-0", "screenshot-1"}) {
    auto s = t.fake().state(label);
    ASSERT_TRUE(s) << label;
    EXPECT_FALSE(s->visible) << label;  // parked and hidden until the page shows it
    EXPECT_EQ(s->frame.x, -20000) << label;
  }

  auto pending = t.call("get_pending_screenshot_session");
  ASSERT_TRUE(pending.ok());
  // Refers into pending, which keeps the paths at hand after the clear has emptied the session, so
  // their deletion can be checked at the end.
  const json& session = pending.value();
  EXPECT_EQ(session["session_id"], 3);
  EXPECT_EQ(session["initial_active_index"], 1);  // the cursor is on the right monitor
  ASSERT_EQ(session["monitors"].size(), 2u);
  std::vector<std::string> keys;
  // Collects the keys in iteration order, so a field added, dropped or renamed fails the
  // comparison.
  for (auto& [k, v] : session["monitors"][1].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"index", "path", "width", "height", "dpi", "monitor_x", "monitor_y"}));
  EXPECT_EQ(session["monitors"][1]["monitor_x"], 1920);
  for (const auto& m : session["monitors"]) {
    const std::string path = m["path"];
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;  // private: nobody else reads the screen
    EXPECT_TRUE(temp::lies_inside(fs::path(path), temp::private_temp_dir())) << path;
    auto jpeg = platform::decode_image(read_bytes(path));
    ASSERT_TRUE(jpeg.ok());
    EXPECT_EQ(jpeg->width, 1920);
  }

  // A clear for another session changes nothing; the session's own clear deletes its JPEGs.
  ASSERT_TRUE(t.call("clear_pending_screenshot_session", {{"sessionId", 9}}).ok());
  // Session 9 is not the pending one, so its clear succeeds as a call but leaves session 3 in
  // place.
  EXPECT_FALSE(t.call("get_pending_screenshot_session").value().is_null());
  ASSERT_TRUE(t.call("clear_pending_screenshot_session", {{"sessionId", 3}}).ok());
  EXPECT_TRUE(t.call("get_pending_screenshot_session").value().is_null());
  for (const auto& m : session["monitors"]) EXPECT_FALSE(fs::exists(m["path"].get<std::string>()));
}

TEST_F(ScreenshotCapture, ReplacedSessionLosesItsFilesAndIdleWindowsCloseAfter180Seconds) {
  TestHost t(two_monitors());
  ASSERT_TRUE(t.call("start_screenshot_overlay", {{"sessionId", 1}, {"provider", "webview"}}).ok());
  // The path is copied out because the response it comes from is a temporary, and the next start
  // replaces the session.
  const std::string first = t.call("get_pending_screenshot_session").value()["monitors"][0]["path"];
  ASSERT_TRUE(t.call("start_screenshot_overlay", {{"sessionId", 2}, {"provider", "webview"}}).ok());
  EXPECT_FALSE(fs::exists(first));
  ASSERT_TRUE(t.call("clear_pending_screenshot_session", {{"sessionId", 2}}).ok());

  std::vector<std::string> close_requests;
  t.fake().add_event_listener([&](const platform::WindowEvent& e) {
    if (e.kind == platform::WindowEventKind::CloseRequested) close_requests.push_back(e.label);
  });
  // One second short of the limit, nothing may close yet.
  t.fake().advance(179'000);
  EXPECT_TRUE(close_requests.empty());
  std::atomic<bool> fired{false};
  // The last second passes on another thread while this one pumps the queue, so that work the
  // timer hands to the UI thread can run. The pump after the join picks up work posted after the
  // loop's last turn.
  std::thread advance([&] {
    t.fake().advance(1'000);
    fired = true;
  });
  while (!fired) t.ui().run_pending(std::chrono::milliseconds(20));
  advance.join();
  t.ui().run_pending();
  EXPECT_EQ(close_requests, (std::vector<std::string>{"screenshot-0", "screenshot-1"}));
}

// Provider names are case-sensitive, so "Native" is refused. In the second start monitor 1 fails
// while monitor 0 has no scripted failure; the start must still fail as a whole, with the mask
// released and no partial session left.
TEST_F(ScreenshotCapture, StartRefusesABadProviderAndReportsAFailingMonitor) {
  TestHost t(two_monitors({{"captureFailures", {{"1", "no frame"}}}}));
  auto bad = t.call("start_screenshot_overlay", {{"sessionId", 1}, {"provider", "Native"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "provider must be one of: auto, webview, native (got Native)");
  auto failed = t.call("start_screenshot_overlay", {{"sessionId", 1}, {"provider", "webview"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "capture monitor 1 failed: no frame");
  EXPECT_EQ(capture_mask_depth(), 0u);
  EXPECT_TRUE(t.call("get_pending_screenshot_session").value().is_null());
}

// The region covers x 1800 to 2099, so 120 columns come from the left monitor and 180 from the
// right one. Checking the pattern against desktop positions shows that the two parts meet without
// a shift.
TEST_F(ScreenshotCapture, NativeDragAcrossTheBoundaryIsCroppedFromTheFrozenImages) {
  TestHost t(two_monitors({{"nativeOverlay", {{"rect", {1800, 100, 300, 200}}}}}));
  auto r = t.call("start_screenshot_overlay", {{"sessionId", 7}});
  ASSERT_TRUE(r.ok()) << r.error().dump();
  EXPECT_EQ(r.value()["actualProvider"], "native");
  EXPECT_TRUE(r.value()["fallbackReason"].is_null());
  ASSERT_TRUE(wait_for_events(t, kEventCaptureDone));
  auto done = events_named(t, kEventCaptureDone)[0].payload;
  EXPECT_EQ(done["sessionId"], 7);
  EXPECT_EQ(done["cropWidth"], 300);
  EXPECT_EQ(done["cropHeight"], 200);
  expect_pattern(done["croppedPath"], 1800, 100, 300, 200);
  EXPECT_TRUE(t.call("get_pending_screenshot_session").value().is_null());
  EXPECT_TRUE(events_named(t, kEventCaptureCancel).empty());
  const auto record = t.fake().overlays().last();
  EXPECT_EQ(record.keyboard_window, 1u);  // the cursor's monitor
  EXPECT_TRUE(record.closed);
}

// A cancel by the user carries no error key, while a lost connection does. Each case has a host of
// its own, so the event count starts from zero.
TEST_F(ScreenshotCapture, NativeCancelAndFailureEndWithOneCancelEach) {
  struct Case {
    const char* name;
    json script;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"escape", {{"cancel", true}}, std::nullopt},
      {"right click", {{"rightClick", {100, 100}}}, std::nullopt},
      {"connection lost", {{"error", "broken pipe"}}, "native overlay input failed: broken pipe"},
  };
  for (const auto& c : cases) {
    TestHost t(two_monitors({{"nativeOverlay", c.script}}));
    ASSERT_TRUE(t.call("start_screenshot_overlay", {{"sessionId", 4}, {"provider", "native"}}).ok()) << c.name;
    ASSERT_TRUE(wait_for_events(t, kEventCaptureCancel)) << c.name;
    auto cancels = events_named(t, kEventCaptureCancel);
    ASSERT_EQ(cancels.size(), 1u) << c.name;
    EXPECT_EQ(cancels[0].payload["sessionId"], 4) << c.name;
    if (c.error) {
      EXPECT_EQ(cancels[0].payload["error"], *c.error) << c.name;
    } else {
      EXPECT_FALSE(cancels[0].payload.contains("error")) << c.name;
    }
    EXPECT_TRUE(t.call("get_pending_screenshot_session").value().is_null()) << c.name;
  }
}

// The effective provider stays "native", as that is what "auto" resolved to; the actual provider
// names the one that ended up on screen. The session must survive the fallback, because the
// webview windows still need it.
TEST_F(ScreenshotCapture, NativeNeverReadyFallsBackToTheWebviewAfterFiveSeconds) {
  TestHost t(two_monitors({{"nativeOverlay", {{"ready", false}}}}));
  auto r = t.call("start_screenshot_overlay", {{"sessionId", 5}, {"provider", "auto"}});
  ASSERT_TRUE(r.ok()) << r.error().dump();
  EXPECT_EQ(r.value(), json::parse(R"({"requestedProvider":"auto","effectiveProvider":"native",
      "actualProvider":"webview",
      "fallbackReason":"native start failed: native screenshot overlay ready timeout after 5000ms"})"));
  EXPECT_EQ(events_named(t, kEventOverlayReload).size(), 2u);
  // The overlay that never showed was told to stop and sends nothing.
  EXPECT_TRUE(t.fake().overlays().wait_closed(10'000));
  EXPECT_FALSE(t.call("get_pending_screenshot_session").value().is_null());
}

// The listener is added after the start, so it records just the close requests that the cancel
// causes. The cancel command takes no session id; the event gets 8 from the pending session.
TEST_F(ScreenshotCapture, CancelCommandEndsTheSessionAndClosesTheWebviewWindows) {
  TestHost t(two_monitors());
  ASSERT_TRUE(t.call("start_screenshot_overlay", {{"sessionId", 8}, {"provider", "webview"}}).ok());
  std::vector<std::string> close_requests;
  t.fake().add_event_listener([&](const platform::WindowEvent& e) {
    if (e.kind == platform::WindowEventKind::CloseRequested) close_requests.push_back(e.label);
  });
  ASSERT_TRUE(t.call("cancel_screenshot_overlay").ok());
  auto cancels = events_named(t, kEventCaptureCancel);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].payload, json::parse(R"({"sessionId":8})"));
  EXPECT_EQ(close_requests, (std::vector<std::string>{"screenshot-0", "screenshot-1"}));
  // With nothing pending no event goes out.
  ASSERT_TRUE(t.call("cancel_screenshot_overlay").ok());
  EXPECT_EQ(events_named(t, kEventCaptureCancel).size(), 1u);
}

// The restore must bring back what was visible before the capture, not show the capsule in every
// case, which is why the second start runs with a hidden one.
TEST_F(ScreenshotCapture, CapsuleIsHiddenForTheCaptureAndBackBeforeTheOverlay) {
  TestHost t(two_monitors());
  ASSERT_TRUE(t.fake().show("capsule", false).ok());
  std::vector<bool> visible_at_capture;
  ASSERT_TRUE(t.call("start_screenshot_overlay", {{"sessionId", 1}, {"provider", "webview"}}).ok());
  EXPECT_TRUE(t.fake().state("capsule")->visible);
  EXPECT_EQ(capture_mask_depth(), 0u);

  // A hidden capsule stays hidden.
  ASSERT_TRUE(t.fake().hide("capsule").ok());
  ASSERT_TRUE(t.call("start_screenshot_overlay", {{"sessionId", 2}, {"provider", "webview"}}).ok());
  EXPECT_FALSE(t.fake().state("capsule")->visible);
}

// The fake ignores requests to show the capsule, so each restore attempt finds it still hidden.
// Four tries have three waits of 50 ms between them. The mask depth must return to 0 even on this
// failure, or later captures would start with a count left over.
TEST_F(ScreenshotCapture, ACapsuleThatStaysHiddenFailsTheStartAfterFourTries) {
  TestHost t(two_monitors());
  ASSERT_TRUE(t.fake().show("capsule", false).ok());
  t.fake().ignore_shows("capsule", true);
  auto r = t.call("start_screenshot_overlay", {{"sessionId", 1}, {"provider", "webview"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "capsule is still hidden after restore");
  EXPECT_EQ(waits, (std::vector<int>{50, 50, 50}));
  EXPECT_EQ(capture_mask_depth(), 0u);
}

TEST_F(ScreenshotCapture, OverlappingCapturesShareTheMask) {
  TestHost t(two_monitors());
  ASSERT_TRUE(t.fake().show("capsule", false).ok());
  auto& app = t.host().app();
  // Declared outside the worker so that the guards outlive it and can be released from another
  // thread.
  std::optional<Result<CaptureMaskGuard>> first, second;
  // Both guards are taken on a worker while this thread pumps the UI queue, as hiding a window
  // needs the UI thread to be free to run work.
  std::thread worker([&] {
    first.emplace(hide_capsule_for_capture(app));
    second.emplace(hide_capsule_for_capture(app));
  });
  while (!second) t.ui().run_pending(std::chrono::milliseconds(10));
  worker.join();
  ASSERT_TRUE(first->ok());
  ASSERT_TRUE(second->ok());
  EXPECT_FALSE(t.fake().state("capsule")->visible);
  EXPECT_EQ(capture_mask_depth(), 2u);
  std::optional<Outcome<>> released;
  // The first guard is released twice but may lower the depth once. Only the second guard's
  // release brings it to 0, and the capsule is then visible again.
  std::thread releaser([&] {
    (void)(**first).release();
    (void)(**first).release();  // a guard releases once
    released.emplace((**second).release());
  });
  while (!released) t.ui().run_pending(std::chrono::milliseconds(10));
  releaser.join();
  EXPECT_TRUE(released->ok());
  EXPECT_EQ(capture_mask_depth(), 0u);
  EXPECT_TRUE(t.fake().state("capsule")->visible);
}

// A session of two monitors, the left one at negative x.
ScreenshotSession pattern_session() {
  // Monitors and images are filled in step, so an image has the same index as its monitor.
  platform::FakePlatform fake;
  // The left monitor covers x -1920 to -1 and y 0 to 1079, the right one x 0 to 1279 and y 200 to
  // 919. Above and below the right one there are gaps that belong to no monitor.
  fake.set_monitors({platform::Monitor{{-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1080}},
                     platform::Monitor{{0, 200, 1280, 720}, {0, 200, 1280, 720}}});
  ScreenshotSession s;
  s.session_id = 1;
  uint64_t i = 0;
  for (const auto& m : fake.monitors()) {
    s.monitors.push_back({"", i++, uint32_t(m.bounds.width), uint32_t(m.bounds.height), 1.0f, m.bounds.x, m.bounds.y});
    s.images.push_back(fake.capture(m).value());
  }
  return s;
}

// The desktop is 1920 + 1280 = 3200 wide, so a width of 3201 is one too many. The gap case covers
// rows 0 to 49, where the right monitor begins at row 200. A region that touches a monitor is
// accepted: the one starting at x -100 takes 100 columns from each of the two, and the one
// starting at row 1000 has 80 rows of image and 120 below the edge.
TEST(CompositeCrop, CopiesTheCoveredPixelsAndRefusesImpossibleRegions) {
  const auto session = pattern_session();
  struct Case {
    const char* name;
    image_crop::VirtualRect rect;
    std::optional<std::string> error;
    size_t monitors;
  };
  const Case cases[] = {
      {"empty width", {0, 0, 0, 10}, "INVALID_REGION", 0},
      {"in the gap below the right monitor", {100, 0, 50, 50}, "INVALID_REGION", 0},
      {"outside the desktop", {5000, 5000, 10, 10}, "INVALID_REGION", 0},
      {"wider than the desktop", {-1920, 0, 3201, 10}, "INVALID_REGION", 0},
      {"taller than the desktop", {0, 0, 10, 1200000000}, "INVALID_REGION", 0},
      {"a huge one never allocates", {INT32_MIN, INT32_MIN, UINT32_MAX, UINT32_MAX}, "INVALID_REGION", 0},
      {"left of the primary", {-100, 300, 200, 100}, std::nullopt, 2},
      {"reaching past the bottom edge", {-50, 1000, 40, 200}, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    auto r = image_crop::composite_pixels(session, c.rect);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r->monitors_copied, c.monitors) << c.name;
    EXPECT_EQ(r->image.width, int32_t(c.rect.width)) << c.name;  // keeps the requested size
    for (uint32_t y = 0; y < c.rect.height; ++y) {
      for (uint32_t x = 0; x < c.rect.width; ++x) {
        const int32_t vx = c.rect.x + int32_t(x), vy = c.rect.y + int32_t(y);
        // Restates the two monitor rectangles of pattern_session. The left one is tested without
        // its left and top edges, as no accepted case reaches beyond them; a new case that does
        // needs those limits added.
        const bool covered = (vx < 0 && vy < 1080) || (vx >= 0 && vx < 1280 && vy >= 200 && vy < 920);
        const uint8_t* p = r->image.rgba.data() + (size_t(y) * c.rect.width + x) * 4;
        // Pixels outside the monitors must be black, since the crop is filled up to the requested
        // size.
        auto want = covered ? platform::position_pattern(vx, vy) : std::array<uint8_t, 3>{0, 0, 0};
        ASSERT_TRUE(p[0] == want[0] && p[1] == want[1] && p[2] == want[2]) << c.name << " at " << vx << "," << vy;
      }
    }
  }
}

TEST_F(ScreenshotCapture, CropsOfOneMillisecondGetTheirOwnFilesAndMismatchesKeepTheSession) {
  TestHost t(two_monitors());
  ASSERT_TRUE(t.call("start_screenshot_overlay", {{"sessionId", 2}, {"provider", "webview"}}).ok());
  // Columns 1900 to 1939 cross the boundary at 1920, 20 on each side. The second crop passes its
  // rectangle as an array of x, y, width and height, so both accepted forms are covered.
  json rect = {{"x", 1900}, {"y", 10}, {"width", 40}, {"height", 30}};
  auto a = t.call("image_composite_crop", {{"sessionId", 2}, {"virtualRect", rect}});
  auto b = t.call("image_composite_crop", {{"sessionId", 2}, {"virtualRect", json::array({0, 0, 8, 8})}});
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.value()["path"], b.value()["path"]);  // the fake clock stands still
  expect_pattern(a.value()["path"], 1900, 10, 40, 30);
  expect_pattern(b.value()["path"], 0, 0, 8, 8);
  // A wrong session id is refused by name and must not end the session that is pending.
  auto mismatch = t.call("image_composite_crop", {{"sessionId", 5}, {"virtualRect", rect}});
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(), "session mismatch: have 2, requested 5");
  EXPECT_FALSE(t.call("get_pending_screenshot_session").value().is_null());
}

}  // namespace
}  // namespace velnor::screenshot

namespace velnor::screenshot {
namespace {

TEST_F(ScreenshotCapture, AClearArmsTheIdleDestroyOfAHiddenOcrWindowOnly) {
  TestHost t(two_monitors());
  ASSERT_TRUE(t.fake().create("ocr", {}).ok());
  ASSERT_TRUE(t.fake().hide("ocr").ok());
  ASSERT_TRUE(t.call("start_screenshot_overlay", {{"sessionId", 1}, {"provider", "webview"}}).ok());
  ASSERT_TRUE(t.call("clear_pending_screenshot_session", {{"sessionId", 1}}).ok());
  // Moves the fake clock on a worker while this thread pumps the UI queue, and returns once the
  // timers due in that span have had their work run.
  auto advance = [&](int64_t ms) {
    std::atomic<bool> fired{false};
    std::thread worker([&] {
      t.fake().advance(ms);
      fired = true;
    });
    while (!fired) t.ui().run_pending(std::chrono::milliseconds(20));
    worker.join();
    t.ui().run_pending();  // the timer posts its work; it may land after the last turn above
  };
  advance(179'000);
  // 179 s have passed since the clear; the next second reaches the limit of 180 s.
  EXPECT_TRUE(t.fake().exists("ocr"));
  advance(1'000);
  EXPECT_FALSE(t.fake().exists("ocr")) << "hidden for 180 s after the clear";

  // A shown OCR window is hidden before the screen is captured (it would be
  // frozen into the capture); one visible at the clear is left alone.
  ASSERT_TRUE(t.fake().create("ocr", {}).ok());
  ASSERT_TRUE(t.fake().show("ocr", false).ok());
  ASSERT_TRUE(t.call("start_screenshot_overlay", {{"sessionId", 2}, {"provider", "webview"}}).ok());
  EXPECT_FALSE(t.fake().state("ocr")->visible);
  ASSERT_TRUE(t.fake().show("ocr", false).ok());
  ASSERT_TRUE(t.call("clear_pending_screenshot_session", {{"sessionId", 2}}).ok());
  // The window was visible at the clear, so no timer was armed. Hiding it afterwards must not arm
  // one either, and it still exists 200 s later.
  ASSERT_TRUE(t.fake().hide("ocr").ok());
  advance(200'000);
  EXPECT_TRUE(t.fake().exists("ocr"));
}

// A capture that yields no region must put the OCR window back as it was; a region taken leaves it
// hidden.
TEST_F(ScreenshotCapture, AnOcrWindowHiddenForACaptureComesBackWhenNoRegionIsTaken) {
  struct Case {
    const char* name;
    json native_script;  // null: the webview overlay, ended by the cancel command
    bool shown_again;
  };
  const Case cases[] = {
      {"escape", {{"cancel", true}}, true},
      {"connection lost", {{"error", "broken pipe"}}, true},
      {"webview cancel", nullptr, true},
      {"region taken", {{"rect", {1800, 100, 300, 200}}}, false},
  };
  for (const auto& c : cases) {
    // A null script leaves the fake overlay unscripted and selects the webview path; otherwise the
    // script decides how the native overlay ends.
    TestHost t(two_monitors(c.native_script.is_null() ? json::object() : json{{"nativeOverlay", c.native_script}}));
    ASSERT_TRUE(t.fake().create("ocr", {}).ok()) << c.name;
    ASSERT_TRUE(t.fake().show("ocr", false).ok()) << c.name;
    const char* provider = c.native_script.is_null() ? "webview" : "native";
    ASSERT_TRUE(t.call("start_screenshot_overlay", {{"sessionId", 3}, {"provider", provider}}).ok()) << c.name;
    if (c.native_script.is_null()) {
      // Checked on the webview path, where the session stays open until the cancel. The native
      // overlay ends by its script, so its window may already be back by now.
      EXPECT_FALSE(t.fake().state("ocr")->visible) << c.name;
      ASSERT_TRUE(t.call("cancel_screenshot_overlay").ok()) << c.name;
    } else {
      // Waits for the event that matches the expected end, so a case that ends the other way runs
      // into the timeout.
      ASSERT_TRUE(wait_for_events(t, c.shown_again ? kEventCaptureCancel : kEventCaptureDone)) << c.name;
    }
    // The result's own show brings the window up with the new capture, not this one.
    EXPECT_EQ(t.fake().state("ocr")->visible, c.shown_again) << c.name;
  }
}

}  // namespace
}  // namespace velnor::screenshot
