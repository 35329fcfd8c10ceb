// How transparent windows are drawn with and without a compositor, and the
// opaque area of a page snapshot that cuts a window without one.
#include "app/gtk/see_through.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velnor::app::gtk {
namespace {

TEST(SurfaceModeTest, LayersOnlyWhereTheyShowAndShapesOnlyWithoutACompositor) {
  struct Case {
    bool transparent, shown, compositor, has_layers;
    bool layers, shaped;
  };
  const Case cases[] = {
      {true, true, true, false, true, false},    // a window on show, blended by the compositor
      {true, false, true, false, false, false},  // never shown: nothing to composite
      {true, true, false, false, false, true},   // no compositor: cut to the page, painted plainly
      {true, false, false, false, false, true},  // hidden without one: the shape is ready for the next show
      {true, false, true, true, true, false},    // hidden after a show: its layers stay for the next one
      {true, true, false, true, true, true},     // the compositor gone: cut, and still drawn with its layers
      {false, true, true, false, false, false},  // an opaque window needs neither
      {false, true, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "transparent " << c.transparent << " shown " << c.shown << " compositor "
                                    << c.compositor << " has layers " << c.has_layers);
    SurfaceMode mode = surface_mode(c.transparent, c.shown, c.compositor, c.has_layers);
    EXPECT_EQ(mode.composited_layers, c.layers);
    EXPECT_EQ(mode.shaped, c.shaped);
    EXPECT_EQ(acceleration_policy(mode),
              c.layers ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

// A transparent 300 x 56 snapshot with a rounded bar of `alpha` at (10, 10) 200 x 36, radius 18.
cairo_surface_t* capsule_snapshot(double alpha, double scale = 1) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(300 * scale), int(56 * scale));
  cairo_surface_set_device_scale(surface, scale, scale);
  cairo_t* cr = cairo_create(surface);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 28, 28, 18, M_PI / 2, 3 * M_PI / 2);
  cairo_arc(cr, 192, 28, 18, -M_PI / 2, M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, 0.9, 0.9, 0.9, alpha);
  cairo_fill(cr);
  cairo_destroy(cr);
  return surface;
}

bool covers(const Region& region, int x, int y) { return cairo_region_contains_point(region.get(), x, y); }

TEST(OpaqueRegionTest, FollowsTheRoundedBarAndLeavesTheRestOut) {
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(testing::Message() << "scale " << scale);
    cairo_surface_t* snapshot = capsule_snapshot(1, scale);
    Region region = opaque_region(snapshot);
    cairo_surface_destroy(snapshot);
    cairo_rectangle_int_t extents;
    cairo_region_get_extents(region.get(), &extents);
    EXPECT_EQ(extents.x, 10);
    EXPECT_EQ(extents.y, 10);
    EXPECT_EQ(extents.width, 200);
    EXPECT_EQ(extents.height, 36);
    EXPECT_TRUE(covers(region, 100, 28));  // the bar's middle
    EXPECT_TRUE(covers(region, 11, 28));   // the middle of its left end
    EXPECT_FALSE(covers(region, 11, 11));  // the rounded corner's outside
    EXPECT_FALSE(covers(region, 208, 45));
    EXPECT_FALSE(covers(region, 250, 28));  // beside the bar
    EXPECT_FALSE(covers(region, 100, 5));   // above it
  }
}

TEST(OpaqueRegionTest, FaintPixelsAreLeftOutAndNothingOpaqueGivesAnEmptyRegion) {
  struct Case {
    double alpha;
    bool kept;
  };
  for (auto [alpha, kept] : {Case{0.3, false}, Case{0.6, true}, Case{0.0, false}}) {
    SCOPED_TRACE(testing::Message() << "alpha " << alpha);
    cairo_surface_t* snapshot = capsule_snapshot(alpha);
    Region region = opaque_region(snapshot);
    cairo_surface_destroy(snapshot);
    EXPECT_EQ(covers(region, 100, 28), kept);
    if (!kept) EXPECT_TRUE(cairo_region_is_empty(region.get()));
  }
}

TEST(OpaqueRegionTest, ASurfaceOfAnotherKindIsReadThroughAnImage) {
  cairo_surface_t* bar = capsule_snapshot(1);
  cairo_rectangle_t extents{0, 0, 300, 56};
  cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
  cairo_t* cr = cairo_create(recording);
  cairo_set_source_surface(cr, bar, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  Region region = opaque_region(recording);
  cairo_surface_destroy(recording);
  cairo_surface_destroy(bar);
  EXPECT_TRUE(covers(region, 100, 28));
  EXPECT_FALSE(covers(region, 250, 28));
}

TEST(OpaqueRegionTest, SameRegionComparesPixelsAndNoShape) {
  Region a(cairo_region_create()), b(cairo_region_create());
  cairo_rectangle_int_t left{0, 0, 10, 10}, right{10, 0, 10, 10}, both{0, 0, 20, 10};
  cairo_region_union_rectangle(a.get(), &left);
  cairo_region_union_rectangle(a.get(), &right);
  cairo_region_union_rectangle(b.get(), &both);
  EXPECT_TRUE(same_region(a.get(), b.get()));
  EXPECT_TRUE(same_region(nullptr, nullptr));
  EXPECT_FALSE(same_region(a.get(), nullptr));
  cairo_region_subtract_rectangle(b.get(), &left);
  EXPECT_FALSE(same_region(a.get(), b.get()));
}

}  // namespace
}  // namespace velnor::app::gtk
