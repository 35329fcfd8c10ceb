// The native drag on a real X server: XTest holds the primary button and
// moves the pointer; the window must move by exactly the pointer's way.
// Runs where a display is reachable (tests/cli/drag_x11.sh starts Xvfb);
// skipped elsewhere unless VELNOR_REQUIRE_X11 is set.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/ui_thread.h"
#include "commands/window/window_drag.h"
#include "platform/linux/x11_pointer.h"

namespace velnor::window {
namespace {

using platform::Point;

// One plain X window behind the Windows interface; moves go to the server.
class PlainX11Windows final : public platform::Windows {
 public:
  // Borrows the display and the window; the test that made them also closes them.
  PlainX11Windows(Display* d, ::Window w) : d_(d), w_(w) {}
  void add_event_listener(platform::WindowEventListener) override {}
  bool exists(const std::string& label) const override { return label == "probe"; }
  std::vector<std::string> labels() const override { return {"probe"}; }
  Outcome<> create(const std::string&, const platform::WindowSpec&) override { return fail(std::string("no")); }
  Outcome<> destroy(const std::string&) override { return fail(std::string("no")); }
  std::optional<platform::WindowState> state(const std::string&) const override { return std::nullopt; }
  Outcome<> show(const std::string&, bool) override { return ok_status(); }
  Outcome<> hide(const std::string&) override { return ok_status(); }
  Outcome<> focus(const std::string&) override { return ok_status(); }
  // Xlib buffers requests, so without the flush the move could stay on the client side. Errors
  // from the server arrive later, so the result is ok in every case.
  Outcome<> set_position(const std::string&, Point p) override {
    XMoveWindow(d_, w_, p.x, p.y);
    XFlush(d_);
    return ok_status();
  }
  Outcome<> set_size(const std::string&, int32_t, int32_t) override { return ok_status(); }
  Outcome<> set_always_on_top(const std::string&, bool) override { return ok_status(); }
  Outcome<> set_skip_taskbar(const std::string&, bool) override { return ok_status(); }
  Outcome<> set_focusable(const std::string&, bool) override { return ok_status(); }
  Outcome<> set_maximized(const std::string&, bool) override { return ok_status(); }

 private:
  Display* d_;
  ::Window w_;
};

void motion(Display* d, int x, int y) {
  // Screen -1 means the one the pointer is on, and CurrentTime asks for no delay.
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XFlush(d);
}

TEST(X11Drag, XTestDragMovesTheWindowByThePointersWay) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    if (std::getenv("VELNOR_REQUIRE_X11")) FAIL() << "no X display";
    GTEST_SKIP() << "no X display";
  }
  int event_base, error_base, major, minor;
  ASSERT_TRUE(XTestQueryExtension(d, &event_base, &error_base, &major, &minor));
  ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 200, 150, 300, 200, 0, 0, 0xFFFFFF);
  XMapRaised(d, w);
  // The frame is read without going through this connection, so the server must have handled the
  // map request first.
  XSync(d, False);
  auto pointer = platform::X11Pointer::open();
  ASSERT_TRUE(pointer);
  auto start = pointer->window_frame(w);
  ASSERT_TRUE(start) << start.error();
  // The end position checked below builds on this exact start, so a window manager that shifts the
  // window makes the test stop here.
  ASSERT_EQ(start->x, 200);
  ASSERT_EQ(start->y, 150);

  // Puts the pointer inside the window, which covers 200 to 500 across and 150 to 350 down.
  motion(d, 250, 200);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XSync(d, False);
  ASSERT_TRUE(*pointer->primary_button_down());

  app::QueueUiThread ui;
  PlainX11Windows windows(d, w);
  DragIo io{pointer.get(), MoveTarget{&windows, "probe", static_cast<uint64_t>(w)},
            std::make_shared<AppUiDispatch>(ui)};
  std::atomic<bool> ended{false};
  std::optional<DragSummary> summary;
  std::thread drag([&] {
    summary = run_window_drag(io);
    ended = true;
  });
  // Waits while running the queued moves; a plain sleep would hold them back, since they run on
  // this thread.
  auto pump_for = [&](int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) ui.run_pending(std::chrono::milliseconds(2));
  };
  for (int step = 1; step <= 6; ++step) {
    // Pumping before the motion gives the drag thread time to read its start position at
    // (250,200). If it started later, the measured way would come out short.
    pump_for(20);
    // Multiplying before dividing makes y advance by 6, 13, 20, 26, 33 and finally exactly 40; x
    // ends 120 further on.
    motion(d, 250 + 20 * step, 200 + 40 * step / 6);
  }
  // Leaves time for the loop to see the last position before the button goes up.
  pump_for(40);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
  while (!ended) ui.run_pending(std::chrono::milliseconds(2));
  drag.join();
  ui.run_pending();
  // Makes sure that the server has carried out the last move before the frame is read again.
  XSync(d, False);

  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->reason, "button-released");
  EXPECT_EQ(summary->delta.x, 120);
  EXPECT_EQ(summary->delta.y, 40);
  auto end = pointer->window_frame(w);
  ASSERT_TRUE(end) << end.error();
  // 200 + 120 and 150 + 40: the window went exactly the pointer's way.
  EXPECT_EQ(end->x, 320);
  EXPECT_EQ(end->y, 190);
  EXPECT_FALSE(*pointer->primary_button_down());
  XDestroyWindow(d, w);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace velnor::window
