#include "store/settings_keys.h"

#include "store/settings_store.h"

namespace velnor::window {

std::optional<json> read_settings_key(app::AppHandle& app, const std::string& key) {
  auto store = store::open_settings_store(app);
  if (!store) return std::nullopt;
  return (*store)->get(key);  // the member itself: the host's keys are plain values
}

Outcome<> write_settings_key(app::AppHandle& app, const std::string& key, const json& value) {
  return store::write_settings_key(app, key, value);
}

}  // namespace velnor::window
