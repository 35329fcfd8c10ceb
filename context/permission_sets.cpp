/*
 * Decides which window may call which shell-service command, and which URLs that call may use. The
 * grant table names window sets as bits; `build` expands it into entries keyed
 * "plugin:NAME|command", adds the numbered and global URL scopes, and derives the manifests from
 * the same table. `check` then finds the key, keeps the entries that fit the caller's label and
 * origin, and gathers their scopes into a Grant, which `url_in_scope` tests a URL against. A
 * command or label without an entry is refused. After `build`, the lookups only read the
 * authority.
 */
#include "permission_sets.h"

#include <algorithm>
#include <initializer_list>

namespace velnor::permissions {
namespace {

// The four sets, as bits.
enum : uint8_t { kApp = 1, kMainUpdater = 2, kToast = 4, kTrayPopup = 8 };
// The bits are 1 | 4 | 8 = 13. The updater bit is left out, but the main window is still covered
// because "main" is also a label of the kApp set.
constexpr uint8_t kEveryWindow = kApp | kToast | kTrayPopup;

// `labels` is only a view of its strings; the array behind it lasts for the whole program because
// kSets is initialized at namespace scope.
struct SetDefinition {
  uint8_t bit;
  const char* name;
  std::initializer_list<const char*> labels;
};

// A label may stand in several sets: "main" gets the grants of both kApp and kMainUpdater. A new
// window needs its label here, or every command it calls is refused; "screenshot-8", for example,
// matches nothing.
const SetDefinition kSets[] = {
    {kApp, "app-windows",
     {"capsule", "main", "ocr", "screenshot-0", "screenshot-1", "screenshot-2", "screenshot-3", "screenshot-4",
      "screenshot-5", "screenshot-6", "screenshot-7", "translation"}},
    {kMainUpdater, "main-updater", {"main"}},
    {kToast, "toast-surface", {"toast"}},
    {kTrayPopup, "tray-popup-surface", {"tray-popup"}},
};

// `sets` is a mask of the set bits. `scope` is a key into the numbered scopes that `build` fills;
// without it the grant adds no URLs of its own.
struct CommandGrant {
  const char* command;
  uint8_t sets;
  std::optional<uint32_t> scope = std::nullopt;
};

// The two names can differ, as in "event" and "core:event": `service` forms the lookup key, while
// `manifest` only groups the permission names.
struct ServiceGrants {
  const char* service;   // the NAME of "plugin:NAME|command"
  const char* manifest;  // the permission manifest the commands belong to
  std::vector<CommandGrant> commands;
};

// `all` gives a list of commands the same sets and no scope, and `join` appends one list to
// another, so that one service can grant its commands to different sets.
std::vector<ServiceGrants> service_grants() {
  auto all = [](uint8_t sets, std::initializer_list<const char*> names) {
    std::vector<CommandGrant> out;
    for (const char* n : names) out.push_back({n, sets});
    return out;
  };
  auto join = [](std::vector<CommandGrant> a, const std::vector<CommandGrant>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Each set bit becomes one entry. For "log", kApp | kTrayPopup yields entries for the app
  // windows and the tray popup, so the toast window is refused. A scope number used here must also
  // be filled in `build`.
  std::vector<ServiceGrants> services = {
      {"app", "core:app",
       all(kEveryWindow, {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
                          "framework_version"})},
      {"autostart", "autostart", all(kApp, {"disable", "enable", "is_enabled"})},
      {"deep-link", "deep-link", all(kApp, {"get_current"})},
      {"dialog", "dialog", all(kApp, {"message", "open", "save"})},
      {"event", "core:event", all(kEveryWindow, {"emit", "emit_to", "listen", "unlisten"})},
      {"global-shortcut", "global-shortcut",
       all(kApp, {"is_registered", "register", "register_all", "unregister", "unregister_all"})},
      {"http", "http",
       {{"fetch", kApp, 2}, {"fetch_cancel", kApp, 3}, {"fetch_send", kApp, 4}, {"fetch_read_body", kApp, 5},
        {"fetch_cancel_body", kApp, 6}}},
      {"image", "core:image", all(kEveryWindow, {"from_bytes", "from_path", "new", "rgba", "size"})},
      {"log", "log", all(kApp | kTrayPopup, {"log"})},
      {"menu", "core:menu",
       all(kEveryWindow,
           {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
            "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
            "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
            "set_text", "text"})},
      {"notification", "notification",
       all(kApp, {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                  "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                  "register_action_types", "register_listener", "remove_active", "request_permission", "show"})},
      // open_url is granted twice: under the global scope only, and with scope 1.
      {"opener", "opener", {{"open_url", kApp}, {"open_url", kApp, 1}, {"reveal_item_in_dir", kApp}}},
      {"path", "core:path",
       all(kEveryWindow,
           {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"})},
      {"process", "process", all(kApp, {"exit", "restart"})},
      {"resources", "core:resources", all(kEveryWindow, {"close"})},
      {"store", "store",
       all(kEveryWindow, {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load",
                          "lock", "reload", "reset", "save", "set", "unlock", "values"})},
      {"tray", "core:tray",
       all(kEveryWindow, {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                          "set_visible"})},
      {"updater", "updater", all(kMainUpdater, {"check", "download", "download_and_install", "install"})},
      // The program's own services: secrets and the start-up decision are the main window's only.
      {"credentials", "credentials", all(kMainUpdater, {"delete", "get", "get_many", "list", "set"})},
      {"velnor", "velnor", all(kMainUpdater, {"start_hidden_decision"})},
      {"webview", "core:webview",
       all(kEveryWindow, {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"})},
      {"window", "core:window",
       join(join(all(kEveryWindow,
                     {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                      "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme", "title", "hide",
                      "set_position", "set_size", "show"}),
                 all(kApp | kTrayPopup, {"close", "set_skip_taskbar"})),
            all(kApp, {"center", "destroy", "maximize", "minimize", "set_always_on_top", "set_focus",
                       "set_ignore_cursor_events", "set_min_size", "start_dragging", "toggle_maximize",
                       "unmaximize", "unminimize"}))},
  };
  return services;
}

// Permission names use hyphens where commands use underscores: "allow-" and "is_enabled" give
// "allow-is-enabled".
std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  for (char c : command) name += c == '_' ? '-' : c;
  return name;
}

json url_entry(const char* url) { return json{{"url", url}}; }

// The manifests of the shell services: allow-/deny- per command. Only the
// resolved grants decide a call; the defaults are kept for completeness.
std::vector<PermissionManifest> build_manifests(const std::vector<ServiceGrants>& services) {
  // This list fixes which manifests exist and their order. A service whose manifest is not named
  // here still has its grants, but its permissions appear in no manifest.
  const char* names[] = {"autostart",  "core",         "core:app",        "core:event", "core:image",
                         "core:menu",  "core:path",    "core:resources",  "core:tray",  "core:webview",
                         "core:window", "deep-link",   "dialog",          "global-shortcut", "http",
                         "log",        "notification", "opener",          "process",    "store",
                         "updater",    "credentials",  "velnor"};
  std::vector<PermissionManifest> manifests;
  for (const char* name : names) {
    PermissionManifest m{name, {}, {}};
    for (const auto& s : services) {
      if (std::string_view(s.manifest) != name) continue;
      for (const auto& c : s.commands) {
        auto allow = permission_name("allow-", c.command);
        // A command granted more than once is listed once: the two grants of `open_url` give a
        // single allow and deny pair.
        if (std::find(m.permissions.begin(), m.permissions.end(), allow) != m.permissions.end()) continue;
        m.permissions.push_back(allow);
        m.permissions.push_back(permission_name("deny-", c.command));
      }
    }
    // No service uses the manifest "core", so it has no permissions of its own and only refers to
    // the defaults of the nine core manifests. A new core manifest has to be added here as well as
    // to `names`.
    if (m.service == "core") {
      for (const char* core : {"core:app", "core:event", "core:image", "core:menu", "core:path", "core:resources",
                               "core:tray", "core:webview", "core:window"}) {
        m.default_set.push_back(std::string(core) + ":default");
      }
    }
    manifests.push_back(std::move(m));
  }
  return manifests;
}

}  // namespace

// Matches the whole text byte by byte, with case. A '*' first takes nothing and grows by one byte
// at each later mismatch. For "a*bc" and "abbc", the star starts empty, 'c' fails against the
// second 'b', the star takes the first 'b', and the rest matches.
bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Only the latest star is remembered; giving more text to an earlier one could not help once
      // the part between them has matched.
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match the empty rest, so "mailto:*" accepts "mailto:" itself.
  return p == pattern.size();
}

PermissionAuthority PermissionAuthority::build() {
  PermissionAuthority authority;
  const auto services = service_grants();
  for (const auto& service : services) {
    for (const auto& grant : service.commands) {
      std::string key = std::string("plugin:") + service.service + "|" + grant.command;
      // The entries are appended, not replaced, so both grants of `open_url` end up under one key.
      auto& entries = authority.resolved_[key];
      for (const auto& set : kSets) {
        if (!(grant.sets & set.bit)) continue;
        // The `true` is `local_only`, set on every entry, so a page of another origin is refused
        // every command.
        entries.push_back(ResolvedEntry{set.name, {set.labels.begin(), set.labels.end()}, true, grant.scope});
      }
    }
  }
  // The numbers must agree with the grant table: 1 belongs to `open_url`, 2 to 6 to the five fetch
  // commands. A missing number would make `check` throw at `at`.
  authority.scopes_[1] = {{url_entry("ms-settings:privacy")}};
  for (uint32_t number = 2; number <= 6; ++number) {
    authority.scopes_[number] = {
        {url_entry("https://*"), url_entry("https://*:*"), url_entry("http://*"), url_entry("http://*:*")}};
  }
  // The key is the bare service name, as `check` cuts it out of the command. These URLs apply to
  // each granted command of the service, in addition to its own scope.
  authority.global_scopes_["opener"] = {
      {url_entry("mailto:*"), url_entry("tel:*"), url_entry("http://*"), url_entry("https://*")}};
  authority.manifests_ = build_manifests(services);
  return authority;
}

Result<Grant> PermissionAuthority::check(std::string_view invoked, std::string_view label, bool own_origin) const {
  auto refused = [&] { return fail("Command " + std::string(invoked) + " not allowed by ACL"); };
  auto it = resolved_.find(std::string(invoked));
  if (it == resolved_.end()) return refused();
  Grant grant;
  bool matched = false;
  // One matching entry is enough, and the scopes of all matching entries are added up. For "main"
  // calling `open_url`, the unscoped entry adds nothing and scope 1 adds the settings URL.
  for (const auto& entry : it->second) {
    if (entry.local_only && !own_origin) continue;
    bool label_matches = std::any_of(entry.labels.begin(), entry.labels.end(),
                                     [&](const std::string& pattern) { return glob_match(pattern, label); });
    if (!label_matches) continue;
    matched = true;
    if (entry.scope) {
      const auto& allow = scopes_.at(*entry.scope).allow;
      grant.command_allow.insert(grant.command_allow.end(), allow.begin(), allow.end());
    }
  }
  if (!matched) return refused();
  // The key was found, so it has the "plugin:" prefix and a '|'. In "plugin:opener|open_url" the
  // bar is at 13, and 13 - 7 = 6 characters give "opener".
  std::string_view service = invoked.substr(7, invoked.find('|') - 7);  // after "plugin:"
  if (auto global = global_scopes_.find(std::string(service)); global != global_scopes_.end()) {
    grant.global_allow = global->second.allow;
  }
  return grant;
}

// Asks `check` about each known key as a page of the app's own origin, so the list follows the
// same rules as a real call.
std::vector<std::string> PermissionAuthority::allowed_commands(std::string_view label) const {
  std::vector<std::string> keys;
  for (const auto& [key, entries] : resolved_) {
    if (check(key, label, true)) keys.push_back(key);
  }
  return keys;
}

bool url_in_scope(const Grant& grant, std::string_view url) {
  auto matches = [&](const std::vector<json>& entries) {
    return std::any_of(entries.begin(), entries.end(), [&](const json& e) {
      return e.contains("url") && e["url"].is_string() && glob_match(e["url"].get<std::string>(), url);
    });
  };
  return matches(grant.command_allow) || matches(grant.global_allow);
}

}  // namespace velnor::permissions
