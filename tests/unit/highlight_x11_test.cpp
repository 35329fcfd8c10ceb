// The outline window on a real X display: drawn where asked, pointer events
// pass through to the window below, and excluded from captures while asked.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>

#include "platform/linux/image_decode.h"
#include "platform/linux/tesseract_recognition.h"
#include "platform/linux/x11_highlight.h"
#include "platform/linux/x11_screen.h"
#include "test_env.h"

namespace velnor::platform {
namespace {

// They draw on the display and click on it: only on a display of their own.
bool enabled() {
  // The value must be exactly "1": with "0" or "true" the display tests are skipped, as they are
  // without DISPLAY.
  const char* flag = std::getenv("VELNOR_X11_HIGHLIGHT_TESTS");
  return flag && std::string(flag) == "1" && std::getenv("DISPLAY");
}

// Pixels of the outline's colour in the grabbed area.
int outline_pixels(const Screen& grab, const Rect& area) {
  // A failed grab gives -1, which meets neither "more than 50" nor "equal to 0", so it cannot pass
  // for a visible or a hidden outline.
  auto pixels = grab.capture_area(area);
  if (!pixels) return -1;
  int n = 0;
  // Four bytes make one pixel, and the i + 3 bound stops before an incomplete one at the end.
  for (size_t i = 0; i + 3 < (*pixels)->rgba.size(); i += 4) {
    const uint8_t* p = &(*pixels)->rgba[i];
    // The bounds surround the colour 0xB6F000, which is red 182, green 240, blue 0. Black fails on
    // red and green, white fails on blue, and softly blended edge pixels may drop out, so the
    // tests compare with a low count instead of an exact one.
    n += p[0] > 150 && p[1] > 200 && p[2] < 60;
  }
  return n;
}

TEST(HighlightX11, DrawnClickThroughAndExcludedFromCaptures) {
  if (!enabled()) GTEST_SKIP() << "draws on the display: run tests/cli/highlight_x11.sh";
  auto grab = X11Screen::open();
  Display* dpy = XOpenDisplay(nullptr);
  if (!grab || !dpy) GTEST_SKIP() << "no display";
  // A window below the outline that records clicks.
  XSetWindowAttributes attributes{};
  // Keeps a window manager from moving or framing the window, so the coordinates below stay true.
  attributes.override_redirect = True;
  // Black does not match the outline's colour test, so this window adds nothing to the count.
  attributes.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
  attributes.event_mask = ButtonPressMask | ExposureMask;
  // Covers x 50 to 349 and y 50 to 249, which holds the whole outline at x 97 to 142 and y 97 to
  // 114.
  Window below = XCreateWindow(dpy, DefaultRootWindow(dpy), 50, 50, 300, 200, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XMapRaised(dpy, below);
  // Waits until the server has handled the map request, so the outline shown next lies above this
  // window.
  XSync(dpy, False);

  X11Highlights highlights;
  auto surface = highlights.create();
  ASSERT_TRUE(surface) << surface.error();
  const Rect frame{97, 97, 46, 18};
  ASSERT_TRUE((*surface)->show(frame, HighlightStyle{}));
  // Grabs repeatedly, since the drawing may reach the screen a little after show has returned. The
  // same holds for the other polled checks.
  EXPECT_TRUE(testing::eventually([&] { return outline_pixels(*grab, frame) > 50; }));

  // A click on the outline's border reaches the window below.
  XTestFakeMotionEvent(dpy, -1, frame.x + 1, frame.y + 9, 0);
  // The pointer stands at (98, 106), one pixel inside the left edge and half way down. XTest
  // events enter at the server, which picks the receiving window as it does for a real mouse. The
  // release keeps the button from staying pressed for later tests.
  XTestFakeButtonEvent(dpy, 1, True, 0);
  XTestFakeButtonEvent(dpy, 1, False, 0);
  XSync(dpy, False);
  bool clicked = testing::eventually([&] {
    // Takes press events of the lower window alone, so exposure events in the queue do not count
    // as a click.
    XEvent e;
    while (XCheckTypedWindowEvent(dpy, below, ButtonPress, &e)) return true;
    return false;
  });
  EXPECT_TRUE(clicked);

  ASSERT_TRUE((*surface)->set_capture_excluded(true));
  // Checked once, without polling: a capture taken straight after the call returns must already be
  // free of the outline.
  EXPECT_EQ(outline_pixels(*grab, frame), 0);
  ASSERT_TRUE((*surface)->set_capture_excluded(false));
  EXPECT_TRUE(testing::eventually([&] { return outline_pixels(*grab, frame) > 50; }));
  (*surface)->hide();
  EXPECT_TRUE(testing::eventually([&] { return outline_pixels(*grab, frame) == 0; }));

  XDestroyWindow(dpy, below);
  XCloseDisplay(dpy);
}

TEST(HighlightX11, OutlinePixelsAreARoundedRingOfTheStyleColour) {
  auto pixels = paint_highlight_pixels(46, 18, HighlightStyle{});
  ASSERT_TRUE(pixels);
  // Pixels lie row by row, so (23, 9) is at index 9 * 46 + 23 = 437.
  auto at = [&](int x, int y) { return (*pixels)[size_t(y) * 46 + x]; };
  EXPECT_EQ(at(23, 9), 0u);                  // inside: transparent
  EXPECT_EQ(at(23, 0) >> 24, 0xFFu);         // the top edge: opaque
  // The top byte is alpha and the low 24 bits are the colour. At full alpha the colour is the same
  // whether or not it is premultiplied.
  EXPECT_EQ(at(23, 0) & 0xFFFFFFu, 0xB6F000u);
  // Less than half opaque, because the rounding cuts the corner pixel away.
  EXPECT_LT(at(0, 0) >> 24, 0x80u);          // the rounded corner
  // A zero width and a width of 40000 both give an empty result instead of a buffer.
  EXPECT_FALSE(paint_highlight_pixels(0, 5, HighlightStyle{}));
  EXPECT_FALSE(paint_highlight_pixels(40000, 5, HighlightStyle{}));
}

// The commands on a host whose screen reads and outline window are X11's.
TEST(HighlightX11, CursorRegionScreenshotHasNoOutlineAndTheOutlineComesBack) {
  if (!enabled()) GTEST_SKIP() << "draws on the display: run tests/cli/highlight_x11.sh";
  auto grab = X11Screen::open();
  Display* dpy = XOpenDisplay(nullptr);
  if (!grab || !dpy) GTEST_SKIP() << "no display";
  // The faked monitor list below must match the real display, because the screen reads in this
  // test are real.
  const int width = DisplayWidth(dpy, DefaultScreen(dpy)), height = DisplayHeight(dpy, DefaultScreen(dpy));
  XCloseDisplay(dpy);
  testing::TempProfile profile;
  json monitor{{"x", 0}, {"y", 0}, {"width", width}, {"height", height}, {"scale", 1.0}};
  auto fake = std::move(FakePlatform::from_scenario(json{{"monitors", json::array({monitor})}}).value());
  X11Highlights highlights;
  // Starts from the fake platform and swaps in the X11 parts. The pointers do not own them, so
  // grab and highlights are declared before the host and outlive it.
  Platform p = fake->platform();
  p.screen = grab.get();
  p.highlights = &highlights;
  app::Runtime runtime{2, 2};
  app::QueueUiThread ui;
  testing::NullEvents events;
  testing::NullExit exits;
  auto context = std::make_shared<const AppContext>(build_app_context(nullptr));
  HostParts parts{context, p, &ui, &runtime, &events, &exits};
  auto host = std::make_unique<Host>(parts, std::make_shared<RuntimeLogState>(LogLevelRecord{}),
                                     *media::ExtensionAudioMediaState::create());
  // Sends one command through the dispatcher and waits for its result. The promise is shared with
  // the reply callback, which may run on another thread.
  auto call = [&](const std::string& command, json args) {
    auto answer = std::make_shared<std::promise<commands::CommandResult>>();
    auto future = answer->get_future();
    host->dispatcher().dispatch(commands::InvokeRequest{
        command, std::move(args), false, "main", [answer](commands::CommandResult r) { answer->set_value(std::move(r)); }});
    // This thread plays the UI thread, so it has to run the queued UI work while it waits;
    // blocking on the future would leave that work undone.
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      ui.run_pending(std::chrono::milliseconds(5));
    }
    return future.get();
  };
  // The word rectangle sent below, grown by 3 pixels on each side: 100 - 3 = 97, 40 + 6 = 46 and
  // 12 + 6 = 18.
  const Rect frame{97, 97, 46, 18};
  ASSERT_TRUE(call("show_ocr_word_highlight", {{"rect", {{"x", 100}, {"y", 100}, {"width", 40}, {"height", 12}}}}).ok());
  ASSERT_TRUE(testing::eventually([&] { return outline_pixels(*grab, frame) > 50; }));

  // (120, 106) is the middle of the highlighted word, so the captured region lies where the
  // outline is on screen.
  auto shot = call("screenshot_cursor_region", {{"x", 120}, {"y", 106}, {"scope", "word"}});
  ASSERT_TRUE(shot.ok()) << shot.error().dump();
  std::string path = shot.value()["path"].get<std::string>();
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = decode_image(bytes);
  ASSERT_TRUE(image) << image.error();
  // Uses the same colour bounds as outline_pixels, here on the decoded file instead of a screen
  // grab.
  int seen = 0;
  for (size_t i = 0; i + 3 < image->rgba.size(); i += 4) {
    seen += image->rgba[i] > 150 && image->rgba[i + 1] > 200 && image->rgba[i + 2] < 60;
  }
  EXPECT_EQ(seen, 0);
  std::filesystem::remove(path);
  // The outline left the screenshot only for its duration and has to reappear without another show
  // command.
  EXPECT_TRUE(testing::eventually([&] { return outline_pixels(*grab, frame) > 50; }));
  ASSERT_TRUE(call("hide_ocr_word_highlight", json::object()).ok());
  // The host goes first, while the runtime, the UI queue and the platform parts it was given still
  // exist.
  host.reset();
}

// Real screen, real engine: the word under the pointer in a window showing
// rendered text, with its outline rectangle around that word.
TEST(HighlightX11, CursorOcrReadsTheWordUnderThePointer) {
  if (!enabled()) GTEST_SKIP() << "draws on the display: run tests/cli/highlight_x11.sh";
  auto grab = X11Screen::open();
  Display* dpy = XOpenDisplay(nullptr);
  if (!grab || !dpy) GTEST_SKIP() << "no display";
  const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
  // The window covers x 40 to 939 and y 300 to 379 on the screen.
  const int W = 900, H = 80, left = 40, top = 300;
  const std::string sentence = "The quick brown fox jumps";
  // The text drawn with cairo, and where "brown" lies in it.
  std::vector<uint32_t> pixels(size_t(W) * H, 0xFFFFFFFFu);
  // Cairo draws straight into the vector, four bytes a pixel and 3600 a row. The same memory backs
  // the X image later, so the vector must not be resized.
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_RGB24, W, H, W * 4);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
  // An absolute size gives 32 device units whatever the resolution setting of the display.
  pango_font_description_set_absolute_size(font, 32 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, sentence.c_str(), -1);
  cairo_move_to(cr, 20, 15);
  pango_cairo_show_layout(cr, layout);
  PangoRectangle start{}, end{};
  // Pango takes byte indices: "brown" starts at 10 and its last letter is at 14. The positions
  // come back in Pango units, hence the divisions by PANGO_SCALE.
  pango_layout_index_to_pos(layout, static_cast<int>(sentence.find("brown")), &start);
  pango_layout_index_to_pos(layout, static_cast<int>(sentence.find("brown") + 4), &end);
  // Finishes pending drawing before the pixels are read without cairo.
  cairo_surface_flush(surface);
  // Screen position = window left + text offset 20 + position in the layout.
  const int word_left = left + 20 + start.x / PANGO_SCALE;
  const int word_right = left + 20 + (end.x + end.width) / PANGO_SCALE;
  // Horizontally the middle of the word; vertically 300 + 15 + 20 = 335, inside the single line of
  // text.
  const int pointer_x = (word_left + word_right) / 2, pointer_y = top + 15 + 20;
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);

  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  Window window = XCreateWindow(dpy, DefaultRootWindow(dpy), left, top, W, H, 0, 24, InputOutput,
                                DefaultVisual(dpy, DefaultScreen(dpy)), CWOverrideRedirect, &attributes);
  XMapRaised(dpy, window);
  GC gc = XCreateGC(dpy, window, 0, nullptr);
  // The image borrows the vector's memory and does not copy it. Depth 24 agrees with the window,
  // which XPutImage requires.
  XImage* image = XCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), W, H, 32, W * 4);
  const Rect text_area{left, top, W, H};
  ASSERT_TRUE(testing::eventually([&] {
    // Put again on every try, since what is drawn before the window is visible may be lost. Black
    // pixels bring zero bytes for red, green and blue, so about 334 of them pass the limit of
    // 1000.
    XPutImage(dpy, window, gc, image, 0, 0, 0, 0, W, H);
    XSync(dpy, False);
    auto shot = grab->capture_area(text_area);
    return shot && std::count((*shot)->rgba.begin(), (*shot)->rgba.end(), 0) > 1000;
  }));

  testing::TempProfile profile;
  json monitor{{"x", 0}, {"y", 0}, {"width", sw}, {"height", sh}, {"scale", 1.0}};
  auto fake = std::move(FakePlatform::from_scenario(json{{"monitors", json::array({monitor})}}).value());
  TesseractRecognition tesseract;
  Platform p = fake->platform();
  p.screen = grab.get();
  p.ocr = &tesseract;
  app::Runtime runtime{2, 2};
  app::QueueUiThread ui;
  testing::NullEvents events;
  testing::NullExit exits;
  auto context = std::make_shared<const AppContext>(build_app_context(nullptr));
  HostParts parts{context, p, &ui, &runtime, &events, &exits};
  auto host = std::make_unique<Host>(parts, std::make_shared<RuntimeLogState>(LogLevelRecord{}),
                                     *media::ExtensionAudioMediaState::create());
  auto answer = std::make_shared<std::promise<commands::CommandResult>>();
  auto future = answer->get_future();
  host->dispatcher().dispatch(commands::InvokeRequest{
      "ocr_cursor_capture",
      {{"x", pointer_x}, {"y", pointer_y}, {"scope", "sentence"}, {"lang", "en"}, {"cjkLatinSpace", false}},
      false, "main", [answer](commands::CommandResult r) { answer->set_value(std::move(r)); }});
  // The UI queue is not run here, so the command has to finish without it. The long limit leaves
  // time for the recognition.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto reply = future.get();
  ASSERT_TRUE(reply.ok()) << reply.error().dump();
  // One reply carries both levels: the word under the pointer in the package and the whole
  // sentence as the text.
  const json& word = reply.value()["scope_package"]["word"];
  EXPECT_EQ(word["text"], "brown");
  EXPECT_EQ(reply.value()["text"], sentence);
  const json& r = word["highlight_rect"];
  // Six pixels of tolerance, because Pango's boxes include the space around the letters while the
  // recogniser finds its own edges.
  EXPECT_NEAR(r["x"].get<int>(), word_left, 6);
  EXPECT_NEAR(r["x"].get<int>() + r["width"].get<int>(), word_right, 6);
  EXPECT_GT(r["y"].get<int>(), top);
  EXPECT_LT(r["y"].get<int>() + r["height"].get<int>(), top + H);
  host.reset();
  // XDestroyImage frees the data along with the image, but this memory belongs to the vector, so
  // it is detached first.
  image->data = nullptr;
  XDestroyImage(image);
  XFreeGC(dpy, gc);
  XDestroyWindow(dpy, window);
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace velnor::platform
