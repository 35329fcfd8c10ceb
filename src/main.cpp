// velnor: the desktop program.
#include "context/app_context.h"
#include "entry.h"
#include "run.h"

int main(int argc, char** argv) {
  return velnor::main_routine(
      argc, argv,
      [] {
        auto table = std::shared_ptr<const velnor::assets::EmbeddedAssetTable>(
            &velnor::assets::embedded_asset_table(), [](const velnor::assets::EmbeddedAssetTable*) {});
        return velnor::build_app_context(table);
      },
      velnor::run);
}
