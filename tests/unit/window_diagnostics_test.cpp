// The process list and icons of the process picker, and the debug window list.
#include <gtest/gtest.h>

#include "commands/window/debug_window_list.h"
#include "commands/window/running_processes.h"
#include "test_env.h"

namespace velnor::window {
namespace {

using platform::ProcessEntry;
using testing::TestHost;

// Keeps the list's order, which the sorting test depends on. Each entry must have a string under
// "name".
std::vector<std::string> names_of(const json& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e["name"].get<std::string>());
  return out;
}

TEST(RunningProcesses, OneRecordPerNameSortedByLowerCase) {
  TestHost host;
  host.fake().processes().set_processes({
      {"sleep", "/usr/bin/sleep"},
      {"Beta", std::nullopt},
      {"sleep", "/opt/other/sleep"},
      {"charlie", "/usr/bin/charlie"},
      {"alpha", std::nullopt},
      {"alpha", "/usr/bin/alpha"},  // a later path does not replace a first record without one
      {"SLEEP", "/usr/bin/SLEEP"},
      {"ΟΔΟΣ", std::nullopt},
      {"οδος", std::nullopt},
  });
  auto r = host.call("list_running_processes");
  ASSERT_TRUE(r.ok());
  // Names are merged only when they match exactly, so sleep and SLEEP both stay. Their sort keys
  // are equal, and such ties keep the snapshot's order; comparing raw bytes would put SLEEP first.
  // The Greek pair ties too, but only if the capital sigma at a word's end is lowered to its final
  // form; the plain form would sort after it.
  EXPECT_EQ(names_of(r.value()), (std::vector<std::string>{"alpha", "Beta", "charlie", "sleep", "SLEEP", "ΟΔΟΣ", "οδος"}));
  EXPECT_EQ(r.value()[0].dump(), R"({"name":"alpha"})");  // no exe_path key at all
  EXPECT_EQ(r.value()[3].dump(), R"({"name":"sleep","exe_path":"/usr/bin/sleep"})");
}

TEST(RunningProcesses, EmptySnapshotGivesAnEmptyList) {
  TestHost host;
  auto r = host.call("list_running_processes");
  ASSERT_TRUE(r.ok());
  // An empty array and not null, so a caller can loop over the result without a check.
  EXPECT_EQ(r.value(), json::array());
}

TEST(ProcessIcons, Base64OfThePngOrNull) {
  TestHost host;
  host.fake().processes().set_icon("/usr/bin/editor", {0x89, 'P', 'N', 'G', 0x0D});
  auto icon = host.call("get_process_icon", {{"path", "/usr/bin/editor"}});
  ASSERT_TRUE(icon.ok());
  // Five bytes make one full group of three and a rest of two, hence eight characters with one
  // "=".
  EXPECT_EQ(icon.value(), "iVBORw0=");
  auto none = host.call("get_process_icon", {{"path", "/usr/bin/missing"}});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().is_null());
  auto empty = host.call("get_process_icon", {{"path", ""}});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().is_null());
  // The empty path is answered with null before the icon source is asked, so it is not among the
  // requests. Leaving the path out altogether is an error.
  EXPECT_EQ(host.fake().processes().icon_requests(), (std::vector<std::string>{"/usr/bin/editor", "/usr/bin/missing"}));
  EXPECT_FALSE(host.call("get_process_icon", json::object()).ok());
}

TEST(ProcessIcons, Base64IsStandardAndPadded) {
  EXPECT_EQ(base64_encode({}), "");
  EXPECT_EQ(base64_encode({'f'}), "Zg==");
  EXPECT_EQ(base64_encode({'f', 'o'}), "Zm8=");
  // These 24 bits split into the values 62, 63, 62, 63, the two places where the standard alphabet
  // differs from the URL-safe one.
  EXPECT_EQ(base64_encode({0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(DebugWindowList, StylesFromX11State) {
  platform::OwnWindowInfo popup;
  popup.mapped = true;
  popup.decorated = false;
  // 0x80000000 is POPUP and 0x10000000 is WS_VISIBLE; the remaining bit, 0x04000000, gets no name
  // in the flag list below.
  EXPECT_EQ(style_text(synthesized_style(popup)), "0x94000000");
  platform::OwnWindowInfo tool;
  tool.keep_above = true;
  tool.skip_taskbar = true;
  tool.accepts_input = false;
  // The sum of 0x08 for topmost, 0x80 for a tool window and 0x08000000 for no activation.
  EXPECT_EQ(style_text(synthesized_ex_style(tool)), "0x08000088");
  EXPECT_EQ(style_flags(synthesized_style(popup), synthesized_ex_style(tool)),
            (std::vector<std::string>{"TOPMOST", "NOACTIVATE", "TOOLWINDOW", "POPUP", "WS_VISIBLE"}));
  EXPECT_EQ(style_text(0), "0x00000000");
  platform::OwnWindowInfo layered;
  layered.rgba_visual = true;
  layered.empty_input_shape = true;
  layered.sensitive = false;
  // APPWINDOW comes from skip_taskbar being left off, and WS_VISIBLE is missing because the window
  // is not mapped.
  EXPECT_EQ(style_flags(synthesized_style(layered), synthesized_ex_style(layered)),
            (std::vector<std::string>{"EX_TRANSPARENT", "LAYERED", "APPWINDOW", "DISABLED"}));
}

TEST(DebugWindowList, VisibleWindowsFirstWithLabels) {
  TestHost host(json{{"windows", {{"screenshot-5", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}}}});
  ASSERT_TRUE(host.call("show_main_window").ok());
  auto r = host.call("debug_list_windows");
  ASSERT_TRUE(r.ok());
  const json& list = r.value();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["label"], "main");
  EXPECT_EQ(list[0]["visible"], true);
  std::vector<std::string> keys;
  for (const auto& [key, value] : list[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"class", "exStyle", "flags", "height", "hwnd", "label", "style", "title",
                                            "visible", "width", "x", "y"}));
  char hwnd[32];
  // The cast makes the argument match %llX wherever uint64_t is a plain unsigned long.
  std::snprintf(hwnd, sizeof hwnd, "0x%llX", static_cast<unsigned long long>(*host.fake().native_handle("main")));
  EXPECT_EQ(list[0]["hwnd"], hwnd);
  // Holds json and not strings because one of the labels is null.
  std::vector<json> hidden_labels;
  for (size_t i = 1; i < list.size(); ++i) {
    EXPECT_EQ(list[i]["visible"], false);
    hidden_labels.push_back(list[i]["label"]);
  }
  EXPECT_EQ(hidden_labels, (std::vector<json>{"capsule", nullptr, "translation"}));  // screenshot-5 has no label
}

}  // namespace
}  // namespace velnor::window
