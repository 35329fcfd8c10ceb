/*
 * Turns the stored JSON settings into a typed record, keeps one process-wide copy of it and
 * renders it as JSON or as a log line. Loading does not store: a caller has to pass the loaded
 * record on to the store function before readers can see it. Readers receive whole copies taken
 * under a shared lock, so a later store never changes a record already in use.
 */
#include "hooks/capsule_hooks_config.h"

#include <mutex>
#include <shared_mutex>

namespace velnor::hooks {
namespace {

struct SharedConfig {
  std::shared_mutex lock;
  std::optional<CapsuleHooksConfig> config;  // none until setup or the command stores one
};

// CAPSULE_HOOKS_CONFIG: read by every input thread, written by setup and the
// configuration command.
SharedConfig& shared_config() {
  // Constructed on first use, which the language makes safe when several threads arrive at once.
  static SharedConfig shared;
  return shared;
}

// Leaves the field untouched when the key is missing or holds another type, so the record's
// default survives.
void read_bool(const json& object, const char* key, bool& field) {
  auto it = object.find(key);
  if (it != object.end() && it->is_boolean()) field = it->get<bool>();
}

// Drops elements of another type one by one: ["a", 3, "b"] yields "a" and "b". A missing key or a
// value that is no array yields an empty list.
std::vector<std::string> read_strings(const json& object, const char* key) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    // Dumping as JSON quotes and escapes each item; the replace handler keeps invalid UTF-8 from
    // throwing while a log line is built.
    out += json(items[i]).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return out + "]";
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

CapsuleHooksConfig load_capsule_hooks_config(const std::optional<json>& value) {
  CapsuleHooksConfig config;
  if (!value || !value->is_object()) return config;
  const json& o = *value;
  read_bool(o, "enabled", config.enabled);
  auto presets = o.find("presetTriggers");
  if (presets != o.end() && presets->is_object()) {
    // The order of this list, not that of the stored object, fixes the order of the keys: ctrlA
    // and ctrlC both true give "Ctrl+C", "Ctrl+A". Without any preset set to true the list stays
    // empty.
    for (auto [key, name] : {std::pair{"ctrlC", "Ctrl+C"}, {"ctrlX", "Ctrl+X"}, {"ctrlA", "Ctrl+A"}}) {
      auto it = presets->find(key);
      if (it != presets->end() && it->is_boolean() && it->get<bool>()) config.trigger_keys.push_back(name);
    }
  }
  read_bool(o, "mouseDoubleClickEnabled", config.mouse_double_click_enabled);
  read_bool(o, "dragSelectEnabled", config.drag_select_enabled);
  read_bool(o, "mouseTripleClickEnabled", config.mouse_triple_click_enabled);
  read_bool(o, "shiftClickSelectEnabled", config.shift_click_select_enabled);
  read_bool(o, "longPressEnabled", config.long_press_enabled);
  read_bool(o, "textSelectionEnabled", config.text_selection_enabled);
  config.blacklist = read_strings(o, "blacklist");
  config.whitelist = read_strings(o, "whitelist");
  return config;
}

void store_capsule_hooks_config(CapsuleHooksConfig config) {
  auto& shared = shared_config();
  std::unique_lock lock(shared.lock);
  // The record came in by value and is moved here, so no strings are copied while readers are
  // locked out.
  shared.config = std::move(config);
}

CapsuleHooksConfig capsule_hooks_config() { return stored_capsule_hooks_config().value_or(CapsuleHooksConfig{}); }

std::optional<CapsuleHooksConfig> stored_capsule_hooks_config() {
  auto& shared = shared_config();
  std::shared_lock lock(shared.lock);
  return shared.config;
}

// Apart from enabled, blacklist and whitelist, these keys differ from those
// load_capsule_hooks_config looks up, so loading this output would leave the other fields at their
// defaults.
json to_json(const CapsuleHooksConfig& c) {
  return json{{"enabled", c.enabled},
              {"trigger_keys", c.trigger_keys},
              {"mouse_double_click_enabled", c.mouse_double_click_enabled},
              {"drag_select_enabled", c.drag_select_enabled},
              {"mouse_triple_click_enabled", c.mouse_triple_click_enabled},
              {"shift_click_select_enabled", c.shift_click_select_enabled},
              {"long_press_enabled", c.long_press_enabled},
              {"text_selection_enabled", c.text_selection_enabled},
              {"blacklist", c.blacklist},
              {"whitelist", c.whitelist}};
}

namespace {

// Shared by both describe functions, whose lines therefore differ only in their prefix.
std::string config_fields(const CapsuleHooksConfig& c) {
  return std::string("enabled=") + bool_text(c.enabled) +
         " trigger_keys=" + list_text(c.trigger_keys) + ", double_click=" + bool_text(c.mouse_double_click_enabled) +
         ", drag_select=" + bool_text(c.drag_select_enabled) + ", triple_click=" +
         bool_text(c.mouse_triple_click_enabled) + ", shift_click_select=" +
         bool_text(c.shift_click_select_enabled) + ", long_press=" + bool_text(c.long_press_enabled) +
         ", text_selection=" + bool_text(c.text_selection_enabled) + ", blacklist=" + list_text(c.blacklist);
}

}  // namespace

std::string describe_startup_config(const CapsuleHooksConfig& c) { return "[HooksConfig] startup " + config_fields(c); }

std::string describe_config(const CapsuleHooksConfig& c) { return "[HooksConfig] " + config_fields(c); }

}  // namespace velnor::hooks
