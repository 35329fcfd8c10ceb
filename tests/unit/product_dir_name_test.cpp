// The product directory name is process-wide and set once, so these checks
// run in child processes of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "paths/storage_layout.h"

namespace velnor::storage {
namespace {

// The body runs in the child process of a gtest exit test, and its result becomes the exit code, 0
// for true. A name set there is gone with the child, so the parent and the other tests are
// unaffected; everything a check depends on must therefore happen inside one body.
void expect_exit_ok(const std::function<bool()>& body) {
  EXPECT_EXIT({ std::exit(body() ? 0 : 1); }, ::testing::ExitedWithCode(0), "");
}

TEST(ProductDirName, SameNameAgainIsAcceptedOtherNameRefused) {
  expect_exit_ok([] {
    if (!set_product_dir_name(std::string("Velnor")).ok()) return false;
    if (!set_product_dir_name(std::string("Velnor")).ok()) return false;
    auto other = set_product_dir_name(std::string("Other"));
    return !other.ok() &&
           other.error() == "product directory name already initialized as Velnor, cannot change to Other" &&
           product_dir_name() == "Velnor";
  });
}

TEST(ProductDirName, NoneMeansDefault) {
  expect_exit_ok([] { return set_product_dir_name(std::nullopt).ok() && product_dir_name() == "Velnor"; });
}

// Setting "Custom" at the end is the proof: had either rejected name been stored, this call would
// be refused as a change.
TEST(ProductDirName, RejectedNamesStoreNothing) {
  expect_exit_ok([] {
    auto spaces = set_product_dir_name(std::string("   "));
    auto leading = set_product_dir_name(std::string(" Velnor"));
    return !spaces.ok() && spaces.error() == "product directory name cannot be empty" && !leading.ok() &&
           leading.error() == "product directory name contains surrounding whitespace:  Velnor" &&
           set_product_dir_name(std::string("Custom")).ok() && product_dir_name() == "Custom";
  });
}

// Eight threads offer different names, so exactly one may succeed. A loser sees one of two
// messages, depending on whether it met the setter midway or came after it. Another error is
// counted in neither total, so raced stays below 7 and the check fails.
TEST(ProductDirName, ConcurrentSettersOneWins) {
  expect_exit_ok([] {
    std::atomic<int> ok{0}, raced{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        auto r = set_product_dir_name("Name" + std::to_string(i));
        if (r.ok()) ++ok;
        else if (r.error() == "product directory name initialization raced" ||
                 r.error().rfind("product directory name already initialized", 0) == 0) ++raced;
      });
    }
    for (auto& t : threads) t.join();
    return ok == 1 && raced == 7;
  });
}

}  // namespace
}  // namespace velnor::storage
