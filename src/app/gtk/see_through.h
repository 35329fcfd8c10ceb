// Transparent windows on X11, with and without a compositing manager.
//
// With a compositor a transparent window blends with what is behind it, and
// its page needs WebKit's composited layer tree (without it WebKit lays each
// update over the old pixels, so parts that turn transparent keep what was
// painted there). That tree is drawn through software GL where there is no
// GPU and costs the web process some 100 MB, so only a window that shows
// under a compositor gets it (a window never shown there never makes it).
// Without a compositor transparent pixels are black: the window is cut to
// its page's opaque pixels with the X Shape extension instead, and the plain
// (non-composited) painting is enough for a window that has no layers yet,
// since every pixel left in the shape is painted over by the page.
// Layers once made are kept, hidden or not, compositor or not: going back to
// plain painting gives no memory back, and a page switched from layers to
// plain painting and back within a moment (a compositor restart) goes on
// showing its last frame while it follows clicks.
#pragma once

#include <cairo.h>
#include <gdk/gdk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace velnor::app::gtk {

// What a window's page is drawn with.
struct SurfaceMode {
  bool composited_layers = false;  // WebKit's GL layer tree ("always") instead of plain painting ("never")
  bool shaped = false;             // cut to the page's opaque area (X Shape)
};

// `transparent`: the window's spec; `shown`: shown now; `compositor`: the
// screen has a compositing manager; `has_layers`: its page made them before.
SurfaceMode surface_mode(bool transparent, bool shown, bool compositor, bool has_layers);

WebKitHardwareAccelerationPolicy acceleration_policy(const SurfaceMode& mode);

// With composited layers, a box that scrolls (CSS overflow) on WebKit's
// scrolling thread moves only its scroll bar on screen: its content stays
// where it was. Such boxes scroll on the page's main thread instead, which
// draws every scroll.
void scroll_boxes_on_main_thread(WebKitSettings* settings);

struct RegionDeleter {
  void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using Region = std::unique_ptr<cairo_region_t, RegionDeleter>;

// The pixels of `snapshot` that are at least half opaque, in its logical
// coordinates (a surface drawn at scale 2 gives the same region as at 1).
Region opaque_region(cairo_surface_t* snapshot);

// The same X shape: two regions cover exactly the same pixels (null is "no shape").
bool same_region(const cairo_region_t* a, const cairo_region_t* b);

// Cuts the X window of `window` to `region` (null: the whole window) on the
// server only. GDK is not told: it clips its own painting to a shape it
// knows, and once the window is painted through GL (WebKit's layers have
// drawn in it) the page inside such a shape never reaches the screen
// (measured: the window's pixels stayed 00000000 inside the shape while the
// page drew its card).
void set_bounding_shape(GdkWindow* window, const cairo_region_t* region);

// A host script for transparent pages: it tells the host (through the
// `velnorLayout` message handler) when what the page shows may have changed,
// so that the window's shape follows it. A burst of changes makes one
// message, once the page is still.
extern const char* const kLayoutWatchScript;
inline constexpr const char* kLayoutMessageHandler = "velnorLayout";

}  // namespace velnor::app::gtk
