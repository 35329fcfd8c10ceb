// Used when the program is built without the web UI (host-only builds).
#include "embedded_assets.h"

namespace velnor::assets {

const EmbeddedAssetTable& embedded_asset_table() {
  static const EmbeddedAssetTable empty;
  return empty;
}

}  // namespace velnor::assets
