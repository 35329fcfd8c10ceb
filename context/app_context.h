// The configuration compiled into the program: identity, security policy,
// shell-service settings, permission sets and the embedded web UI.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

#include "embedded_assets.h"
#include "permission_sets.h"

namespace velnor {

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppConfig {
  std::optional<std::string> product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::string content_security_policy;
  // Folders whose files the `velnor-asset` scheme serves (see assets/local_files.h).
  std::vector<std::string> asset_protocol_scope;
  // Loaded instead of the asset table in development builds only.
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  // Settings handed to shell services at registration, by service name.
  velnor::json plugins;
  // The installer kind of this build, answered by `plugin:app|bundle_type`.
  std::string bundle_type;
};

// The side of the default window icon: large enough to stay sharp in any tray.
inline constexpr int kDefaultWindowIconSize = 64;

struct AppContext {
  AppConfig config;
  PackageInfo package;
  // The program's icon, kDefaultWindowIconSize pixels square, RGBA (also the
  // tray icon, which the tray scales down to its own size).
  std::vector<uint8_t> default_window_icon;
  std::shared_ptr<const assets::EmbeddedAssetTable> assets;
  // Which window may call which shell-service command.
  std::shared_ptr<const permissions::PermissionAuthority> permissions;
};

// Builds the context; called once, on the context creation thread.
AppContext build_app_context(std::shared_ptr<const assets::EmbeddedAssetTable> assets);

}  // namespace velnor
