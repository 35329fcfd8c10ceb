#include "app_context.h"

#include <algorithm>
#include <array>
#include <cmath>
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

// The distance from (px, py) to the segment from (ax, ay) to (bx, by).
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// The program's icon at one point of the unit square (as scripts/make-icons.py
// draws it): a white "V" on a rounded accent square, transparent around it.
std::array<double, 4> icon_sample(double x, double y) {
  constexpr double kRadius = 0.22, kStroke = 0.09;
  double cx = std::clamp(x, kRadius, 1 - kRadius), cy = std::clamp(y, kRadius, 1 - kRadius);
  if (std::hypot(x - cx, y - cy) > kRadius) return {0, 0, 0, 0};
  bool in_v = segment_distance(x, y, 0.28, 0.27, 0.5, 0.74) <= kStroke || segment_distance(x, y, 0.72, 0.27, 0.5, 0.74) <= kStroke;
  return in_v ? std::array<double, 4>{0xff, 0xff, 0xff, 0xff} : std::array<double, 4>{0x3b, 0x82, 0xf6, 0xff};
}

// The icon as straight RGBA, each pixel averaged over 4x4 samples so that edges are smooth.
std::vector<uint8_t> default_icon() {
  constexpr int kSize = kDefaultWindowIconSize, kSamples = 4;
  std::vector<uint8_t> rgba(static_cast<size_t>(kSize) * kSize * 4, 0);
  for (int j = 0; j < kSize; ++j) {
    for (int i = 0; i < kSize; ++i) {
      std::array<double, 4> acc{};
      for (int sj = 0; sj < kSamples; ++sj) {
        for (int si = 0; si < kSamples; ++si) {
          auto c = icon_sample((i + (si + 0.5) / kSamples) / kSize, (j + (sj + 0.5) / kSamples) / kSize);
          for (int k = 0; k < 3; ++k) acc[k] += c[k] * c[3];
          acc[3] += c[3];
        }
      }
      uint8_t* p = &rgba[(static_cast<size_t>(j) * kSize + i) * 4];
      for (int k = 0; k < 3; ++k) p[k] = acc[3] > 0 ? static_cast<uint8_t>(std::lround(acc[k] / acc[3])) : 0;
      p[3] = static_cast<uint8_t>(std::lround(acc[3] / (kSamples * kSamples)));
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
