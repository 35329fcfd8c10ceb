// velnor: the desktop program.
#include "context/app_context.h"
#include "entry.h"
#include "run.h"
#include "support/malloc_arenas.h"

int main(int argc, char** argv) {
  velnor::support::limit_malloc_arenas();
  return velnor::main_routine(
      argc, argv,
      [] {
        // The empty deleter makes this a non-owning pointer: the table comes by reference and must
        // not be deleted when the last copy goes.
        auto table = std::shared_ptr<const velnor::assets::EmbeddedAssetTable>(
            &velnor::assets::embedded_asset_table(), [](const velnor::assets::EmbeddedAssetTable*) {});
        return velnor::build_app_context(table);
      },
      velnor::run);
}
