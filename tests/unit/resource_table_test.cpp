/*
 * Checks how resources are kept apart by window label and closed. Resources are added under a
 * label and reached through the returned id, which has to be used with the same label and the
 * right type. A counter raised by close() shows how often a resource was really closed, whichever
 * of close and clear ended it.
 */
#include "app/resource_table.h"

#include <gtest/gtest.h>

namespace velnor::app {
namespace {

struct Counted : Resource {
  explicit Counted(int* closes) : closes(closes) {}
  void close() override { ++*closes; }
  int* closes;
};
// An unrelated type, used to ask for an existing id with the wrong type.
struct Other : Resource {};

TEST(ResourceTables, WindowsOnlyReachTheirOwnResources) {
  ResourceTables tables;
  int closes = 0;
  ResourceId rid = tables.add("main", std::make_shared<Counted>(&closes));
  EXPECT_TRUE(tables.get<Counted>("main", rid).ok());
  auto foreign = tables.get<Counted>("translation", rid);
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), "resource id " + std::to_string(rid) + " is invalid");
  EXPECT_FALSE(tables.get<Other>("main", rid).ok()) << "a resource of another type is not handed out";
  EXPECT_FALSE(tables.close("translation", rid).ok());
  EXPECT_EQ(closes, 0);
}

TEST(ResourceTables, ClosingAndClearingCloseEachResourceOnce) {
  ResourceTables tables;
  int closes = 0;
  ResourceId first = tables.add("main", std::make_shared<Counted>(&closes));
  tables.add("main", std::make_shared<Counted>(&closes));
  ResourceId kept = tables.add("ocr", std::make_shared<Counted>(&closes));
  ASSERT_TRUE(tables.close("main", first).ok());
  EXPECT_FALSE(tables.close("main", first).ok());
  tables.clear("main");
  // One close came from the explicit call and one from clear. A count of 3 would mean that clear
  // closed the first resource again or reached into "ocr".
  EXPECT_EQ(closes, 2);
  EXPECT_TRUE(tables.get<Counted>("ocr", kept).ok());
}

}  // namespace
}  // namespace velnor::app
