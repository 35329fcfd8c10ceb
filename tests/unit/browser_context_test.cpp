/*
 * Checks how a foreground program and its window title become a browser's tab title and address.
 * The executable path is reduced to an image name, which selects a browser row; that row supplies
 * the title suffix to strip and the id of the address field. The last test runs the same path
 * through the command on a scripted desktop, where each missing piece turns into a JSON null
 * instead of an error.
 */
#include "commands/browser_context/browser_context.h"

#include <gtest/gtest.h>

#include "test_env.h"

namespace velnor {
namespace {

using browser_context::browser_row;
using browser_context::image_name;
using browser_context::tab_title;

TEST(BrowserContext, KnowsBrowsersByImageName) {
  struct Case {
    std::string exe;
    bool known;
  };
  // Directories with either slash are cut off and letter case is ignored, but the whole remaining
  // name must match: "chrome beta.exe" and "chrome.exe.bak" are not browsers.
  std::vector<Case> cases = {
      {"C:\\Program Files\\Google\\CHROME.EXE", true}, {"/usr/lib/firefox-esr/firefox-esr", true},
      {"/usr/bin/firefox", true},                      {"/usr/lib/chromium/chromium", true},
      {"/opt/arc/arc.exe", true},                      {"/usr/bin/chrome beta.exe", false},
      {"/usr/bin/chrome.exe.bak", false},              {"/usr/bin/gedit", false},
  };
  for (const auto& c : cases) EXPECT_EQ(browser_row(image_name(c.exe)).has_value(), c.known) << c.exe;
  EXPECT_EQ(browser_row("firefox-esr")->address_field_id, "urlbar-input");
  EXPECT_EQ(browser_row("arc.exe")->address_field_id, "view_1020");
}

TEST(BrowserContext, TitleSuffixes) {
  struct Case {
    std::string image;
    std::string title;
    std::optional<std::string> tab;
  };
  // The suffix match is case sensitive, and Firefox is accepted with a hyphen or an en dash. A
  // title with nothing before the suffix gives no tab, while Arc titles pass through whole.
  std::vector<Case> cases = {
      {"chrome.exe", "Docs - Google Chrome", "Docs"},
      {"chrome.exe", "Docs - google chrome", "Docs - google chrome"},
      {"firefox", "Docs \u2013 Mozilla Firefox", "Docs"},
      {"firefox.exe", "Docs - Mozilla Firefox", "Docs"},
      {"brave.exe", " - Brave", std::nullopt},
      {"arc.exe", "Docs - Arc", "Docs - Arc"},
      {"chromium", "Docs - Chromium", "Docs"},
      {"chrome", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tab_title(c.title, *browser_row(c.image)), c.tab) << c.title;
}

TEST(BrowserContext, CommandReadsTheForegroundWindowAndItsAddressField) {
  testing::TestHost firefox(json{{"foreground", {{"window", 7}, {"pid", 42}, {"exe", "/usr/bin/firefox"}, {"title", "Docs \u2013 Mozilla Firefox"}}},
                                 {"accessibleIds", {{{"pid", 42}, {"id", "urlbar-input"}, {"text", "https://example.org/"}}}}});
  auto got = firefox.call("get_browser_context", json::object());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), (json{{"url", "https://example.org/"}, {"tabTitle", "Docs"}}));

  testing::TestHost no_field(json{{"foreground", {{"window", 7}, {"pid", 42}, {"exe", "/usr/bin/firefox"}, {"title", "Docs \u2013 Mozilla Firefox"}}}});
  EXPECT_EQ(no_field.call("get_browser_context", json::object()).value(), (json{{"url", nullptr}, {"tabTitle", "Docs"}}));

  // The title ends like Firefox's, yet the executable decides, so both values stay null.
  testing::TestHost editor(json{{"foreground", {{"window", 7}, {"pid", 43}, {"exe", "/usr/bin/gedit"}, {"title", "x - Mozilla Firefox"}}}});
  EXPECT_EQ(editor.call("get_browser_context", json::object()).value(), (json{{"url", nullptr}, {"tabTitle", nullptr}}));
}

}  // namespace
}  // namespace velnor
