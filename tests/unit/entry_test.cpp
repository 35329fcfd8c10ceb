/*
 * Checks how the application context is built and what it holds. build_context_on_large_stack
 * takes the builder as a callable, so one test passes a builder that measures the stack it runs on
 * and another passes one that throws. The last test calls build_app_context directly and compares
 * configuration values and sampled icon pixels.
 */
#include "entry.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace velnor {
namespace {

TEST(Entry, ContextIsBuiltOnAnEightMebibyteStack) {
  size_t stack = 0;
  // The lambda measures the thread it runs on. It writes to a local by reference, so the call has
  // to finish before the value is read.
  build_context_on_large_stack([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_app_context(nullptr);
  });
  EXPECT_GE(stack, kContextThreadStack);
}

TEST(Entry, PanickingContextEndsWithStatus101) {
  // The builder ends the process, so gtest runs it in a child and matches the message against its
  // stderr.
  EXPECT_EXIT(build_context_on_large_stack([]() -> AppContext { throw std::runtime_error("broken"); }),
              ::testing::ExitedWithCode(101), "the generated application context panicked during creation");
}

TEST(Entry, ContextValues) {
  auto ctx = build_app_context(nullptr);
  EXPECT_EQ(ctx.config.product_name, "Velnor");
  EXPECT_EQ(ctx.config.version, "0.3.0");
  EXPECT_EQ(ctx.config.identifier, "com.velnor");
  EXPECT_EQ(ctx.config.plugins["deep-link"].dump(), R"({"desktop":{"schemes":["velnor"]}})");
  const auto& endpoints = ctx.config.plugins["updater"]["endpoints"];
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_TRUE(endpoints[0].get<std::string>().ends_with("/updates/windows/direct/stable/from/{{current_version}}.json"));
  EXPECT_TRUE(endpoints[1].get<std::string>().ends_with("/updates/windows/direct/stable/latest.json"));
  // The program's icon: transparent corners, the accent square, the white "V" in its middle.
  const auto& icon = ctx.default_window_icon;
  ASSERT_EQ(icon.size(), static_cast<size_t>(kDefaultWindowIconSize) * kDefaultWindowIconSize * 4);
  // Takes fractions of the width and height from 0 up to but not including 1, and returns the four
  // channel bytes, alpha last. Row times width plus column, times 4, gives the offset.
  auto pixel = [&](double x, double y) {
    size_t at = (static_cast<size_t>(y * kDefaultWindowIconSize) * kDefaultWindowIconSize + static_cast<size_t>(x * kDefaultWindowIconSize)) * 4;
    return std::vector<int>{icon[at], icon[at + 1], icon[at + 2], icon[at + 3]};
  };
  EXPECT_EQ(pixel(0.0, 0.0)[3], 0);
  EXPECT_EQ(pixel(0.15, 0.5), (std::vector<int>{0x3b, 0x82, 0xf6, 0xff}));
  EXPECT_EQ(pixel(0.5, 0.7), (std::vector<int>{0xff, 0xff, 0xff, 0xff}));
}

}  // namespace
}  // namespace velnor
