/*
 * Draws a rounded outline in a borderless X11 window that floats over other programs. Showing it
 * paints the outline with cairo into a pixel vector, cuts the window's shape from the alpha of
 * those pixels, then keeps the vector so that later redraws need no repaint. Two flags, shown and
 * excluded, together decide whether the window is mapped, and the calls that change them finish
 * with a round trip to the server. The owner has to call the pump regularly, since nothing else
 * here answers Expose events.
 */
#include "platform/linux/x11_highlight.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/linux/x11_errors.h"

namespace velnor::platform {
namespace {

// A compositing manager announces itself by owning a selection named after its screen, so for
// screen 0 the owner of "_NET_WM_CM_S0" is looked up; no owner means no compositor.
bool compositor_running(Display* display) {
  std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  Atom selection = XInternAtom(display, name.c_str(), False);
  return XGetSelectionOwner(display, selection) != None;
}

// Cairo's y axis points down, so growing angles turn clockwise: the path starts at the top right
// corner and runs round to the top left. Only the corners are given, because cairo_arc itself
// draws the straight edge from the previous corner's end.
void rounded_rectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

class X11HighlightSurface final : public HighlightSurface {
 public:
  static Result<std::unique_ptr<HighlightSurface>> open() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return fail(std::string("XOpenDisplay: cannot open display"));
    register_quiet_display(display);
    // The surface owns the connection from here on, so when make_window fails the destructor
    // closes it, skipping the window or colormap that was not created.
    auto surface = std::unique_ptr<X11HighlightSurface>(new X11HighlightSurface(display));
    if (!surface->make_window()) return fail(std::string("XCreateWindow OCR highlight: window not created"));
    return std::unique_ptr<HighlightSurface>(std::move(surface));
  }

  ~X11HighlightSurface() override {
    if (window_) XDestroyWindow(display_, window_);
    if (colormap_) XFreeColormap(display_, colormap_);
    XSync(display_, False);
    unregister_quiet_display(display_);
    XCloseDisplay(display_);
  }

  Outcome<> show(const Rect& frame, const HighlightStyle& style) override {
    // Painting comes first, so a size out of range or a failed allocation returns before the
    // window or the stored outline has changed.
    auto pixels = paint_highlight_pixels(frame.width, frame.height, style);
    if (!pixels) return fail(pixels.error());
    XMoveResizeWindow(display_, window_, frame.x, frame.y, static_cast<unsigned>(frame.width),
                      static_cast<unsigned>(frame.height));
    // The shape has to be cut before draw() runs: on an opaque visual draw() sets every alpha to
    // 255, and the outline could no longer be told from the empty middle.
    cut_shape(*pixels, frame.width, frame.height);
    shown_ = true;
    pixels_ = std::move(*pixels);
    width_ = frame.width;
    height_ = frame.height;
    // While excluded, the window stays unmapped but the new outline and the shown flag are still
    // recorded, so lifting the exclusion maps the latest outline. A hide() in the meantime clears
    // the flag, and then nothing is mapped.
    if (!excluded_) XMapRaised(display_, window_);
    draw();
    XSync(display_, False);
    return ok_status();
  }

  void hide() override {
    shown_ = false;
    XUnmapWindow(display_, window_);
    XSync(display_, False);
  }

  Outcome<> set_capture_excluded(bool excluded) override {
    excluded_ = excluded;
    if (excluded) {
      XUnmapWindow(display_, window_);
      XSync(display_, False);
      // A compositor shows the last frame until it draws the next one.
      if (composited_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (shown_) {
      XMapRaised(display_, window_);
      draw();  // an unmapped window keeps no pixels
      XSync(display_, False);
    }
    return ok_status();
  }

  void pump() override {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      // One exposure can arrive as several events whose count falls to 0; redrawing on the last
      // one is enough, as draw() sends the whole outline.
      if (event.type == Expose && event.xexpose.count == 0 && shown_) draw();
    }
  }

 private:
  explicit X11HighlightSurface(Display* display) : display_(display) {}

  bool make_window() {
    int screen = DefaultScreen(display_);
    Window root = RootWindow(display_, screen);
    XVisualInfo info{};
    composited_ = compositor_running(display_);
    Visual* visual = DefaultVisual(display_, screen);
    depth_ = DefaultDepth(display_, screen);
    XSetWindowAttributes attributes{};
    unsigned long mask = CWOverrideRedirect | CWBorderPixel | CWBackPixel | CWEventMask;
    if (composited_ && XMatchVisualInfo(display_, screen, 32, TrueColor, &info)) {
      visual = info.visual;
      depth_ = 32;
      // A window whose depth differs from the root's cannot inherit its colormap or border, and
      // the server would refuse it with BadMatch. Hence the colormap of its own here and the
      // explicit border pixel below.
      colormap_ = XCreateColormap(display_, root, visual, AllocNone);
      attributes.colormap = colormap_;
      mask |= CWColormap;
    }
    visual_ = visual;
    attributes.override_redirect = True;
    attributes.border_pixel = 0;
    attributes.background_pixel = 0;
    attributes.event_mask = ExposureMask;
    // The window starts unmapped, one pixel large and far off the screen; show() gives it its real
    // place and size.
    window_ = XCreateWindow(display_, root, -20000, -20000, 1, 1, 0, depth_, InputOutput, visual, mask, &attributes);
    if (!window_) return false;
    XStoreName(display_, window_, "Velnor word highlight");
    XClassHint hint{const_cast<char*>("velnor-highlight"), const_cast<char*>("VelnorWordHighlight")};
    XSetClassHint(display_, window_, &hint);
    XRectangle none{};
    // A count of 0 makes the region empty, so the rectangle passed along contributes nothing.
    XserverRegion empty = XFixesCreateRegion(display_, &none, 0);
    XFixesSetWindowShapeRegion(display_, window_, ShapeInput, 0, 0, empty);
    XFixesDestroyRegion(display_, empty);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XSync(display_, False);
    return true;
  }

  // The window keeps only the pixels the outline covers.
  void cut_shape(const std::vector<uint32_t>& pixels, int32_t width, int32_t height) {
    std::vector<XRectangle> spans;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width;) {
        if ((pixels[size_t(y) * width + x] >> 24) == 0) {
          ++x;
          continue;
        }
        // Each run of pixels with any alpha becomes one rectangle, one row high. A row with the
        // alphas 0, 0, 90, 255, 0 gives a single span at x 2, two pixels wide. The casts fit
        // because painting refuses sides above 32767.
        int32_t start = x;
        while (x < width && (pixels[size_t(y) * width + x] >> 24) != 0) ++x;
        spans.push_back({static_cast<short>(start), static_cast<short>(y), static_cast<unsigned short>(x - start), 1});
      }
    }
    XShapeCombineRectangles(display_, window_, ShapeBounding, 0, 0, spans.data(), static_cast<int>(spans.size()),
                            ShapeSet, Unsorted);
  }

  void draw() {
    std::vector<uint32_t>& pixels = pixels_;
    const int32_t width = width_, height = height_;
    if (pixels.empty()) return;
    if (depth_ != 32) {
      // An opaque window: the shape alone cuts the outline out.
      for (auto& p : pixels) p |= 0xFF000000u;
    }
    XImage* image = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 32, width * 4);
    if (!image) return;
    XPutImage(display_, window_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // XDestroyImage frees whatever data still points to, which would release the vector's memory a
    // second time.
    image->data = nullptr;  // the pixels belong to the vector
    XDestroyImage(image);
  }

  Display* display_;
  Window window_ = 0;
  Colormap colormap_ = 0;
  Visual* visual_ = nullptr;
  GC gc_ = nullptr;
  int depth_ = 24;
  bool composited_ = false;
  bool shown_ = false;
  bool excluded_ = false;
  std::vector<uint32_t> pixels_;  // the outline as last drawn
  int32_t width_ = 0;
  int32_t height_ = 0;
};

}  // namespace

Result<std::vector<uint32_t>> paint_highlight_pixels(int32_t width, int32_t height, const HighlightStyle& style) {
  // The upper limit keeps coordinates within the signed 16 bits that X rectangles use, and the
  // lower one rules out an empty canvas.
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) {
    return fail("highlight canvas " + std::to_string(width) + "x" + std::to_string(height) + " out of range");
  }
  std::vector<uint32_t> pixels;
  try {
    pixels.assign(size_t(width) * height, 0);
  } catch (const std::bad_alloc&) {
    return fail(std::string("highlight canvas cannot be allocated"));
  }
  cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                                 CAIRO_FORMAT_ARGB32, width, height, width * 4);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return fail(std::string("cairo surface failed"));
  }
  cairo_t* cr = cairo_create(surface);
  // A stroke is centred on its path, so the path is inset by half the border to keep the whole
  // line on the canvas. With a width of 100 and a border of 4 it runs from 2 to 98, and the ink
  // covers 0 to 100.
  const double half = style.border_width / 2.0;
  const double w = width - style.border_width, h = height - style.border_width;
  // The radius is limited twice, by the canvas and then by the inset path. With a height of 20, a
  // border of 4 and a wish for 12 on a wide frame, the canvas allows 9 and the path, 16 high,
  // allows 8, so 8 is used.
  const double radius = std::max(0.0, std::min<double>(style.corner_radius, std::min(width, height) / 2.0 - 1.0));
  rounded_rectangle(cr, half, half, w, h, std::min(radius, std::min(w, h) / 2.0));
  cairo_set_source_rgb(cr, style.red / 255.0, style.green / 255.0, style.blue / 255.0);
  cairo_set_line_width(cr, style.border_width);
  cairo_stroke(cr);
  cairo_destroy(cr);
  // Cairo draws straight into the vector's memory, so its pending work is flushed and the surface
  // released before the vector is returned.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return pixels;
}

Result<std::unique_ptr<HighlightSurface>> X11Highlights::create() { return X11HighlightSurface::open(); }

}  // namespace velnor::platform
