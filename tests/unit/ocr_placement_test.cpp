// Where the OCR window goes beside a captured region.
#include <gtest/gtest.h>

#include "commands/ocr/ocr_placement.h"

namespace velnor::ocr {
namespace {

using platform::Point;
using platform::Rect;

// Checks two geometry functions the OCR window relies on. place_beside_region turns a region, a
// work area, a window size and a gap into the window's top-left corner, tested row by row from a
// table. monitor_of_region picks the monitor a region belongs to, by overlap first and by distance
// when nothing overlaps.
struct Case {
  const char* name;
  Rect region;
  Rect area;
  int32_t width, height;
  Point want;
};

TEST(OcrPlacement, TheWindowGoesBesideTheRegionInsideTheWorkArea) {
  const Rect left{0, 0, 1920, 1040};
  // This area starts at x 1920, so its rows fail if a result is taken relative to the area instead
  // of the desktop.
  const Rect right{1920, 0, 1920, 1040};
  const Case cases[] = {
      {"right of the region", {100, 200, 300, 100}, left, 900, 600, {412, 200}},
      {"left when the right has no room", {1500, 300, 300, 100}, left, 900, 600, {588, 300}},
      {"below when neither side has room", {500, 100, 900, 100}, left, 900, 600, {500, 212}},
      {"above when only above has room", {500, 800, 900, 200}, left, 900, 600, {500, 188}},
      {"kept inside the bottom edge", {100, 900, 300, 100}, left, 900, 600, {412, 440}},
      {"on the right monitor", {2000, 100, 400, 200}, right, 900, 600, {2412, 100}},
      {"left of a region at the right monitor's edge", {3500, 400, 300, 100}, right, 900, 600, {2588, 400}},
      {"a region over the whole area: the first side, clamped", {0, 0, 1920, 1040}, left, 900, 600, {1020, 0}},
      {"a window larger than the area: its top-left corner", {100, 100, 50, 50}, {0, 0, 800, 500}, 900, 600, {0, 0}},
  };
  for (const auto& c : cases) {
    // The gap is 12. To the right, x is 100 + 300 + 12 = 412; to the left, 1500 - 12 - 900 = 588;
    // below, y is 100 + 100 + 12 = 212; above, 800 - 12 - 600 = 188.
    const Point at = place_beside_region(c.region, c.area, c.width, c.height, 12);
    EXPECT_EQ(at.x, c.want.x) << c.name;
    EXPECT_EQ(at.y, c.want.y) << c.name;
  }
}

TEST(OcrPlacement, TheRegionsMonitorHoldsMostOfItElseTheNearest) {
  platform::Monitor a, b;
  a.bounds = {0, 0, 1920, 1080};
  b.bounds = {1920, 0, 1920, 1080};
  const std::vector<platform::Monitor> both{a, b};
  EXPECT_EQ(monitor_of_region(both, {2000, 100, 50, 50})->bounds.x, 1920);
  EXPECT_EQ(monitor_of_region(both, {1800, 100, 300, 50})->bounds.x, 1920);  // 180 px on the right, 120 on the left
  EXPECT_EQ(monitor_of_region(both, {1850, 100, 100, 50})->bounds.x, 0);     // 70 px on the left, 30 on the right
  EXPECT_EQ(monitor_of_region(both, {1870, 100, 100, 50})->bounds.x, 0);     // a tie: the first
  EXPECT_EQ(monitor_of_region(both, {5000, 100, 10, 10})->bounds.x, 1920);  // outside: the nearest
  // With no monitors there is nothing to choose, so the result is empty and must be tested before
  // it is dereferenced.
  EXPECT_FALSE(monitor_of_region({}, {0, 0, 10, 10}));
}

}  // namespace
}  // namespace velnor::ocr
