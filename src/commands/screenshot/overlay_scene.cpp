/*
 * Paints one monitor's share of the overlay into a window buffer with cairo. The first look is
 * converted straight from the captured RGBA rows, while later repaints start from a FrozenImage
 * that already has the buffer's byte order. A repaint lays down the image, dims it, restores the
 * brightness inside the selection and draws the frame last, so the frame is not covered. The
 * canvas clip confines a repaint to the damaged area.
 */
#include "commands/screenshot/overlay_scene.h"

#include <cairo.h>

#include <algorithm>

#include "commands/screenshot/overlay_selection.h"
#include "support/pixel_order.h"

namespace velnor::screenshot {
namespace {

void fill(cairo_t* cr, double x, double y, double w, double h) {
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

void dim(cairo_t* cr) {
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  // 115 / 255 is about 0.45, so a white value of 255 comes out near 140.
  cairo_set_source_rgba(cr, 0, 0, 0, kDimAlpha / 255.0);
  cairo_paint(cr);
}

void paint_image(cairo_t* cr, const FrozenImage& image) {
  // SOURCE replaces the pixels instead of blending, so painting the image over a dimmed area
  // brings back its full brightness.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(image.surface()), 0, 0);
  cairo_paint(cr);
}

// The frame inside the visible part v (window coordinates), on the edges of s
// that lie on monitor m: a selection crossing into the next monitor has no
// line along the boundary.
void draw_frame(cairo_t* cr, const platform::Rect& v, const platform::Rect& s, const platform::Rect& m) {
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(cr, kFrameRgb[0] / 255.0, kFrameRgb[1] / 255.0, kFrameRgb[2] / 255.0);
  const double x0 = v.x, y0 = v.y, w = v.width, h = v.height, k = kFrameWidth;
  // Example: monitors span x 0 to 1920 and 1920 to 3840, and the selection runs from x 1800 to
  // 2100. The first monitor draws the left line but no right one, since 1920 < 2100; the second
  // draws the right line but no left one, since 1800 < 1920. The min() calls keep the lines inside
  // a part thinner than the frame.
  if (s.y >= m.y) fill(cr, x0, y0, w, std::min(k, h));
  if (int64_t(m.y) + m.height >= int64_t(s.y) + s.height) fill(cr, x0, y0 + h - std::min(k, h), w, std::min(k, h));
  if (s.x >= m.x) fill(cr, x0, y0, std::min(k, w), h);
  if (int64_t(m.x) + m.width >= int64_t(s.x) + s.width) fill(cr, x0 + w - std::min(k, w), y0, std::min(k, w), h);
}

// The RGBA rows of the image into rows of blue, green, red, unused bytes.
void copy_rows(const platform::RgbaImage& image, uint8_t* dst, int32_t stride) {
  for (int32_t y = 0; y < image.height; ++y) {
    // Source rows are packed at width * 4 bytes, while the target advances by its own stride,
    // which may include padding.
    pixels::swap_red_blue_opaque(image.rgba.data() + size_t(y) * size_t(image.width) * 4, dst + size_t(y) * stride,
                                 size_t(image.width));
  }
}

// Cairo over the buffer's rows, clipped to `clip`.
struct BufferCanvas {
  BufferCanvas(const platform::OverlayBuffer& target, const platform::Rect& clip)
      : surface(cairo_image_surface_create_for_data(target.data, CAIRO_FORMAT_RGB24, target.width, target.height,
                                                    target.stride)),
        cr(cairo_create(surface)) {
    cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
    cairo_clip(cr);
  }
  ~BufferCanvas() {
    cairo_destroy(cr);
    // Pending drawing must reach the buffer's memory before the surface is given up.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
  }
  BufferCanvas(const BufferCanvas&) = delete;
  BufferCanvas& operator=(const BufferCanvas&) = delete;
  // Declared before cr because members are initialised in this order and cr is created from the
  // surface.
  cairo_surface_t* surface;
  cairo_t* cr;
};

}  // namespace

FrozenImage::FrozenImage(const platform::RgbaImage& image) : width_(image.width), height_(image.height) {
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width_);
  pixels_.resize(size_t(stride) * size_t(height_));
  copy_rows(image, pixels_.data(), stride);
  // The surface uses pixels_ in place without copying, so the vector must not be resized while the
  // surface exists. The destructor body destroys the surface before the vector is freed.
  surface_ = cairo_image_surface_create_for_data(pixels_.data(), CAIRO_FORMAT_RGB24, width_, height_, stride);
}

FrozenImage::~FrozenImage() { cairo_surface_destroy(static_cast<cairo_surface_t*>(surface_)); }

void draw_overlay_scene(const platform::OverlayBuffer& target, const SceneWindow& window,
                        const std::optional<platform::Rect>& selection, size_t active_monitor,
                        const platform::Rect& clip) {
  if (target.data == nullptr || window.image == nullptr) return;
  BufferCanvas canvas(target, clip);
  cairo_t* cr = canvas.cr;
  const platform::Rect& m = window.monitor;
  // Starting from the undimmed image means that dimming does not build up over repeated repaints.
  paint_image(cr, *window.image);
  if (selection) {
    dim(cr);
    // A selection that misses this monitor leaves it dimmed and without a frame.
    if (auto v = intersect_rect(*selection, m)) {
      const platform::Rect local{v->x - m.x, v->y - m.y, v->width, v->height};
      cairo_save(cr);
      cairo_rectangle(cr, local.x, local.y, local.width, local.height);
      cairo_clip(cr);
      paint_image(cr, *window.image);
      cairo_restore(cr);
      draw_frame(cr, local, *selection, m);
    }
  } else if (window.monitor_index != active_monitor) {
    dim(cr);
  } else {
    // With the monitor passed as its own selection, all four edge tests hold and the full frame is
    // drawn.
    draw_frame(cr, {0, 0, m.width, m.height}, m, m);
  }
}

void draw_first_look(const platform::OverlayBuffer& target, const platform::RgbaImage& image,
                     const platform::Rect& monitor, bool active) {
  if (target.data == nullptr || image.width != target.width || image.height != target.height) return;
  // The rows are written before cairo wraps the buffer, so the surface starts out with them.
  copy_rows(image, target.data, target.stride);
  BufferCanvas canvas(target, {0, 0, target.width, target.height});
  if (active) {
    draw_frame(canvas.cr, {0, 0, monitor.width, monitor.height}, monitor, monitor);
  } else {
    dim(canvas.cr);
  }
}

}  // namespace velnor::screenshot
