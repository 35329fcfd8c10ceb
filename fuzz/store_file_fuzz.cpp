// Store files that users and other versions edit: the host's read of one key
// by the read rule, and the store service's load of the whole file. A file
// that is not a JSON object is moved aside and the store starts from its
// defaults; nothing of a refused file is taken over.
#include <filesystem>

#include "fuzz_support.h"
#include "store/settings_read.h"
#include "store/settings_store.h"
#include "support/json_limits.h"

using namespace velnor;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path path = fuzz::scratch_dir() / "settings.json";
  static const json defaults = {{"theme", "system"}};
  std::string_view text = fuzz::as_text(data, size);
  fuzz::write_file(path, text);

  auto file = settings::load_store_file(path);
  json parsed = parse_outside_json_or_discarded(text);
  fuzz::check(file.ok() == !parsed.is_discarded(), "the host reads what the store can parse");
  if (file && (*file)->is_object()) {
    size_t looked_at = 0;
    for (const auto& [key, value] : (*file)->items()) {
      if (++looked_at > 64) break;
      auto read = settings::read_store_key(**file, key);
      if (read) read->dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }

  auto loaded = store::load_store_object(path, defaults, 1);
  fuzz::check(loaded.ok(), "a store file always loads");
  fuzz::check(loaded->is_object(), "a store is an object");
  if (!parsed.is_object()) {
    fuzz::check(*loaded == defaults, "a refused file leaves the defaults");
    fuzz::check(!fs::exists(path) && fs::exists(fs::path(path.string() + ".corrupt-1")), "a refused file is kept aside");
  }
  loaded->dump(2, ' ', false, json::error_handler_t::replace);
  return 0;
}
