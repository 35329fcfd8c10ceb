// The configuration compiled into the program: identity, security policy,
// shell-service settings, permission sets and the embedded web UI.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

#include "embedded_assets.h"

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
  std::vector<std::string> asset_protocol_scope;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  // Settings handed to shell services at registration, by service name.
  velnor::json plugins;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  // 16x16 RGBA default window icon (also the tray icon).
  std::vector<uint8_t> default_window_icon;
  std::shared_ptr<const assets::EmbeddedAssetTable> assets;
};

// Builds the context; called once, on the context creation thread.
AppContext build_app_context(std::shared_ptr<const assets::EmbeddedAssetTable> assets);

}  // namespace velnor
