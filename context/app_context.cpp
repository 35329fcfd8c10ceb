#include "app_context.h"

#include <stdexcept>

#include "content_security_policy.h"

#ifndef VELNOR_UPDATE_HOST
#define VELNOR_UPDATE_HOST "https://downloads.velnor.invalid"
#endif
#ifndef VELNOR_BUNDLE_TYPE
#define VELNOR_BUNDLE_TYPE "deb"
#endif
#ifndef VELNOR_UPDATER_PUBKEY
#define VELNOR_UPDATER_PUBKEY ""
#endif

namespace velnor {
namespace {

// The version must parse as a semantic version; anything else is a build error.
void require_semver(const std::string& v) {
  int parts = 0;
  size_t i = 0;
  while (i < v.size()) {
    size_t start = i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
    if (i == start) throw std::logic_error("invalid version: " + v);
    ++parts;
    if (i == v.size()) break;
    if (v[i] != '.' || parts == 3) throw std::logic_error("invalid version: " + v);
    ++i;
  }
  if (parts != 3) throw std::logic_error("invalid version: " + v);
}

std::vector<uint8_t> default_icon() {
  // A flat accent-coloured square with a transparent one-pixel border.
  std::vector<uint8_t> rgba(16 * 16 * 4, 0);
  for (int y = 1; y < 15; ++y) {
    for (int x = 1; x < 15; ++x) {
      uint8_t* p = &rgba[(y * 16 + x) * 4];
      p[0] = 0x3b, p[1] = 0x82, p[2] = 0xf6, p[3] = 0xff;
    }
  }
  return rgba;
}

}  // namespace

AppContext build_app_context(std::shared_ptr<const assets::EmbeddedAssetTable> assets) {
  AppContext ctx;
  AppConfig& c = ctx.config;
  c.product_name = "Velnor";
  c.main_binary_name = "velnor";
  c.version = "0.3.0";
  c.identifier = "com.velnor";
  c.content_security_policy = VELNOR_CONTENT_SECURITY_POLICY;
  // Local files reach the web UI only from the folders it must show: the OCR
  // history, the site-icon cache and the private capture folder. A blanket
  // "**" would hand every file of the user to any script of the pages.
  c.asset_protocol_scope = {"$OCR_HISTORY/**", "$CACHE/site-icons/**", "$PRIVATE_TEMP/**"};
  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  std::string host = VELNOR_UPDATE_HOST;
  c.plugins = {
      {"deep-link", {{"desktop", {{"schemes", {"velnor"}}}}}},
      {"updater",
       {{"endpoints",
         {host + "/updates/windows/direct/stable/from/{{current_version}}.json",
          host + "/updates/windows/direct/stable/latest.json"}},
        {"pubkey", VELNOR_UPDATER_PUBKEY},
        {"windows", {{"installMode", "passive"}}}}},
  };
  c.bundle_type = VELNOR_BUNDLE_TYPE;
  require_semver(c.version);
  ctx.package = {"Velnor", c.version, "you", "A desktop translation tool", "velnor"};
  ctx.default_window_icon = default_icon();
  ctx.assets = std::move(assets);
  ctx.permissions = std::make_shared<const permissions::PermissionAuthority>(permissions::PermissionAuthority::build());
  return ctx;
}

}  // namespace velnor
