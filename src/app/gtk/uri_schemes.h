// The two URI schemes of every web context: `velnor` serves the embedded web
// UI (pages at velnor://localhost/…), `velnor-asset` serves the local files
// the web UI shows. Both count as secure and CORS-enabled, so the pages get
// crypto.subtle, randomUUID, Web Locks, CompressionStream and local storage.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "app/runtime.h"
#include "app/ui_thread.h"
#include "assets/local_files.h"
#include "context/embedded_assets.h"

namespace velnor::app::gtk {

inline constexpr const char* kAppScheme = "velnor";
inline constexpr const char* kFileScheme = "velnor-asset";
inline constexpr const char* kAppHost = "localhost";

// What the scheme handlers serve from; outlives every web context.
struct SchemeSources {
  const assets::EmbeddedAssetTable* table = nullptr;
  std::string policy;
  // The folders local files may come from, asked at each request.
  std::function<std::vector<assets::fs::path>()> file_roots;
  Runtime* runtime = nullptr;  // requests are served on its blocking pool
  UiThread* ui = nullptr;      // and finished on the UI thread
};

// Registers both schemes on `context` and marks them secure and CORS-enabled.
void register_app_schemes(WebKitWebContext* context, SchemeSources* sources);

}  // namespace velnor::app::gtk
