// The empty table of host-only builds (tools, tests). Weak, so that the
// program's generated table replaces it at link time.
#include "embedded_assets.h"

namespace velnor::assets {

__attribute__((weak)) const EmbeddedAssetTable& embedded_asset_table() {
  static const EmbeddedAssetTable empty;
  return empty;
}

}  // namespace velnor::assets
