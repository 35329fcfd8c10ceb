// The permission sets of the shell-service commands and their check.
#include <gtest/gtest.h>

#include "context/permission_sets.h"

namespace velnor::permissions {
namespace {

// Built on the first call and shared by the tests after that. It is const, so no test can change
// what another one sees.
const PermissionAuthority& authority() {
  static const PermissionAuthority a = PermissionAuthority::build();
  return a;
}

// Asks as the program's own origin, which is what the last argument says, and drops the grant with
// its scopes. Tests that need the scopes call check themselves.
bool allowed(std::string_view key, std::string_view label) { return authority().check(key, label, true).ok(); }

// The shell services' 164 commands plus the program's own six (credentials and
// the start-up decision), which only the main window may call.
TEST(PermissionSets, CommandCountsPerWindow) {
  // 164 and 6 make 170, and the main window may call them all. The totals here are exact, so a
  // command added to or taken from a set must be matched by new numbers.
  EXPECT_EQ(authority().resolved().size(), 170u);
  EXPECT_EQ(authority().allowed_commands("main").size(), 170u);
  for (const char* key : {"plugin:credentials|get", "plugin:credentials|set", "plugin:velnor|start_hidden_decision"}) {
    EXPECT_TRUE(allowed(key, "main")) << key;
    EXPECT_FALSE(allowed(key, "translation")) << key;
    EXPECT_FALSE(allowed(key, "tray-popup")) << key;
  }
  // Numbered windows form a bounded set: screenshot-0 and screenshot-7 get the same 160 commands
  // as the other tool windows, while screenshot-8 below gets none. An unknown label gives an empty
  // list, not an error.
  for (const char* label : {"translation", "capsule", "ocr", "screenshot-0", "screenshot-7"}) {
    EXPECT_EQ(authority().allowed_commands(label).size(), 160u) << label;
  }
  EXPECT_EQ(authority().allowed_commands("toast").size(), 108u);
  EXPECT_EQ(authority().allowed_commands("tray-popup").size(), 111u);
  EXPECT_TRUE(authority().allowed_commands("screenshot-8").empty());
  EXPECT_TRUE(authority().allowed_commands("Main").empty()) << "labels match exactly";
}

TEST(PermissionSets, GrantsAndRefusals) {
  struct Case {
    const char* key;
    const char* label;
    bool allowed;
  };
  // The toast may show, hide, move and resize itself but not close, and the tray popup may close
  // but not take the focus. The keys that no set knows are refused even to the main window.
  const Case cases[] = {
      {"plugin:updater|check", "main", true},
      {"plugin:updater|check", "translation", false},
      {"plugin:window|show", "toast", true},
      {"plugin:window|hide", "toast", true},
      {"plugin:window|set_position", "toast", true},
      {"plugin:window|set_size", "toast", true},
      {"plugin:window|close", "toast", false},
      {"plugin:window|close", "tray-popup", true},
      {"plugin:window|set_skip_taskbar", "tray-popup", true},
      {"plugin:window|set_focus", "tray-popup", false},
      {"plugin:log|log", "toast", false},
      {"plugin:log|log", "tray-popup", true},
      {"plugin:app|version", "screenshot-3", true},
      {"plugin:http|fetch", "capsule", true},
      {"plugin:http|fetch", "toast", false},
      {"plugin:store|load", "toast", true},
      {"plugin:app|nonexistent", "main", false},
      {"plugin:unknown|x", "main", false},
      {"get_latest_log_file", "main", false},  // host commands are not shell-service commands
  };
  for (const auto& c : cases) EXPECT_EQ(allowed(c.key, c.label), c.allowed) << c.key << " from " << c.label;
  // The refusal names the command but not the window that asked.
  auto refused = authority().check("plugin:updater|check", "translation", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command plugin:updater|check not allowed by ACL");
}

TEST(PermissionSets, OtherOriginsGetNothing) {
  // The main window may call this command, as the counts above show, so the refusal comes from the
  // origin flag alone. The message is the same as for a window without the permission.
  auto refused = authority().check("plugin:app|version", "main", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command plugin:app|version not allowed by ACL");
}

TEST(PermissionSets, OpenerScopes) {
  auto grant = authority().check("plugin:opener|open_url", "main", true);
  ASSERT_TRUE(grant);
  // The scope can be narrower than a scheme: "ms-settings:privacy" passes here, and
  // "ms-settings:display" is refused below.
  for (const char* url : {"ms-settings:privacy", "mailto:a@b.c", "tel:+123", "http://x.y/z", "https://x.y:8443/z"}) {
    EXPECT_TRUE(url_in_scope(*grant, url)) << url;
  }
  for (const char* url : {"ms-settings:display", "file:///etc/passwd", "ftp://x.y", "javascript:alert(1)"}) {
    EXPECT_FALSE(url_in_scope(*grant, url)) << url;
  }
  auto reveal = authority().check("plugin:opener|reveal_item_in_dir", "main", true);
  ASSERT_TRUE(reveal);
  // This command has no scope entries of its own; the four it carries are in the separate global
  // list. Code that reads just command_allow would find nothing.
  EXPECT_TRUE(reveal->command_allow.empty());
  EXPECT_EQ(reveal->global_allow.size(), 4u);
}

TEST(PermissionSets, HttpScopesAdmitEveryHttpUrl) {
  // Each command of a fetch is checked by itself, as each one gets its own grant and has to carry
  // the four entries.
  for (const char* command : {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"}) {
    auto grant = authority().check(std::string("plugin:http|") + command, "main", true);
    ASSERT_TRUE(grant) << command;
    EXPECT_EQ(grant->command_allow.size(), 4u);
    EXPECT_TRUE(url_in_scope(*grant, "https://api.example.com:8443/v1")) << command;
    EXPECT_TRUE(url_in_scope(*grant, "http://127.0.0.1/x")) << command;
    EXPECT_FALSE(url_in_scope(*grant, "ftp://example.com/file")) << command;
  }
}

TEST(PermissionSets, ResolvedEntriesAndManifests) {
  const auto& open_url = authority().resolved().at("plugin:opener|open_url");
  // ASSERT, since the next lines index both entries. Their order is part of the check: the plain
  // grant comes first, the scoped one second.
  ASSERT_EQ(open_url.size(), 2u);
  EXPECT_FALSE(open_url[0].scope.has_value());
  // Compares an optional with a number, so an entry without a scope would fail here too.
  EXPECT_EQ(open_url[1].scope, 1u);
  EXPECT_EQ(authority().resolved().at("plugin:app|version").size(), 3u);
  EXPECT_EQ(authority().scopes().size(), 6u);
  EXPECT_EQ(authority().manifests().size(), 23u);  // 21 shell services and the program's own two
  // Manifests name this service "core:window", whereas the command keys above write it as
  // "plugin:window|...".
  const auto& window = *std::find_if(authority().manifests().begin(), authority().manifests().end(),
                                     [](const PermissionManifest& m) { return m.service == "core:window"; });
  EXPECT_EQ(window.permissions.size(), 88u);
  EXPECT_NE(std::find(window.permissions.begin(), window.permissions.end(), "allow-set-skip-taskbar"),
            window.permissions.end());
}

// "*" takes any run of characters, even an empty one, and "?" takes exactly one, so "a?c" misses
// "ac". The pattern must cover the whole text: "main" doesn't match "main2", which keeps window
// labels exact.
TEST(PermissionSets, GlobMatch) {
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*c", "abbbc"));
  EXPECT_TRUE(glob_match("a?c", "abc"));
  EXPECT_FALSE(glob_match("a?c", "ac"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("https://*:*", "https://h:1"));
  EXPECT_FALSE(glob_match("https://*:*", "https://h"));
}

}  // namespace
}  // namespace velnor::permissions
