#include "app/gtk/see_through.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velnor::app::gtk {

SurfaceMode surface_mode(bool transparent, bool shown, bool compositor, bool has_layers) {
  if (!transparent) return {};
  return {has_layers || (shown && compositor), !compositor};
}

WebKitHardwareAccelerationPolicy acceleration_policy(const SurfaceMode& mode) {
  return mode.composited_layers ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

void scroll_boxes_on_main_thread(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "AsyncOverflowScrolling") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

namespace {

struct Run {
  int start = 0;
  int end = 0;  // one past the last pixel
  bool operator==(const Run& other) const { return start == other.start && end == other.end; }
};

// Runs of at least half opaque pixels in one row of premultiplied ARGB32.
std::vector<Run> opaque_runs(const uint32_t* row, int width) {
  std::vector<Run> runs;
  int x = 0;
  while (x < width) {
    while (x < width && (row[x] >> 24) < 128) ++x;
    if (x == width) break;
    int start = x;
    while (x < width && (row[x] >> 24) >= 128) ++x;
    runs.push_back({start, x});
  }
  return runs;
}

// An ARGB32 image of `surface`, drawn into one when it is of another kind
// (null when it has no bounded size).
cairo_surface_t* argb_image_of(cairo_surface_t* surface) {
  if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE &&
      cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) {
    return cairo_surface_reference(surface);
  }
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_t* probe = cairo_create(surface);
  cairo_clip_extents(probe, &x1, &y1, &x2, &y2);
  cairo_destroy(probe);
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(surface, &sx, &sy);
  // An unbounded surface has no size to read; no window is that large.
  constexpr double kLargest = 16384;
  double width = std::ceil((x2 - x1) * sx), height = std::ceil((y2 - y1) * sy);
  if (!(width > 0 && height > 0 && width <= kLargest && height <= kLargest)) return nullptr;
  cairo_surface_t* image =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  cairo_surface_set_device_scale(image, sx, sy);
  cairo_t* cr = cairo_create(image);
  cairo_set_source_surface(cr, surface, -x1, -y1);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  return image;
}

}  // namespace

Region opaque_region(cairo_surface_t* snapshot) {
  Region region(cairo_region_create());
  if (!snapshot || cairo_surface_status(snapshot) != CAIRO_STATUS_SUCCESS) return region;
  cairo_surface_t* image = argb_image_of(snapshot);
  if (!image) return region;
  cairo_surface_flush(image);
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(image, &sx, &sy);
  const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  // Rows with the same runs become one band of rectangles.
  auto add_band = [&](const std::vector<Run>& runs, int top, int bottom) {
    for (const Run& run : runs) {
      int x = static_cast<int>(std::floor(run.start / sx)), right = static_cast<int>(std::ceil(run.end / sx));
      int y = static_cast<int>(std::floor(top / sy)), low = static_cast<int>(std::ceil(bottom / sy));
      cairo_rectangle_int_t rect{x, y, right - x, low - y};
      cairo_region_union_rectangle(region.get(), &rect);
    }
  };
  std::vector<Run> band;
  int band_top = 0;
  for (int y = 0; data && y < height; ++y) {
    auto runs = opaque_runs(reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride), width);
    if (runs == band) continue;
    add_band(band, band_top, y);
    band = std::move(runs);
    band_top = y;
  }
  add_band(band, band_top, height);
  cairo_surface_destroy(image);
  return region;
}

bool same_region(const cairo_region_t* a, const cairo_region_t* b) {
  if (!a || !b) return a == b;
  return cairo_region_equal(a, b);
}

void set_bounding_shape(GdkWindow* window, const cairo_region_t* region) {
  Display* display = GDK_WINDOW_XDISPLAY(window);
  Window xid = GDK_WINDOW_XID(window);
  if (!region) {
    XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  // cairo keeps a region's rectangles in bands sorted by y, then x.
  std::vector<XRectangle> rects(static_cast<size_t>(cairo_region_num_rectangles(region)));
  for (size_t i = 0; i < rects.size(); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, static_cast<int>(i), &r);
    rects[i] = {static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                static_cast<unsigned short>(r.height)};
  }
  XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                          YXBanded);
}

const char* const kLayoutWatchScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velnorLayout;
  if (!handler) return;
  let timer = 0;
  // Once the page has been still for a moment: a snapshot renders the page
  // again in its web process, which should not slow a burst of updates.
  // A timer rather than an animation frame: a hidden page gets no frames.
  const changed = () => {
    clearTimeout(timer);
    timer = setTimeout(() => handler.postMessage(0), 60);
  };
  new MutationObserver(changed).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  for (const name of ['load', 'resize', 'transitionend', 'animationend', 'transitioncancel', 'animationcancel']) {
    window.addEventListener(name, changed, true);
  }
})();)JS";

}  // namespace velnor::app::gtk
