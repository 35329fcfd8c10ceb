#include "entry.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace velnor {
namespace {

TEST(Entry, ContextIsBuiltOnAnEightMebibyteStack) {
  size_t stack = 0;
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
  EXPECT_EQ(ctx.default_window_icon.size(), 1024u);
}

}  // namespace
}  // namespace velnor
