// Commands of the capsule trigger: the configuration the light window
// pushes, the debug trigger, the selection session status and the
// resolution of the current selection.
#include "commands/clipboard/capture_chain.h"
#include "commands/command_handlers.h"
#include "hooks/capsule_hooks_config.h"
#include "hooks/keyboard/trigger_keys.h"
#include "hooks/pipeline/capsule_trigger.h"
#include "hooks/selection_session/selection_session_manager.h"
#include "logging/logging.h"
#include "selection_capture/selection_resolve.h"

namespace velnor::commands {
namespace {

constexpr std::string_view kTarget = "velnor_lib::commands::capsule";

// Required keys, then the keys that read true, then the one that reads false when absent.
constexpr const char* kRequiredKeys[] = {"trigger_keys", "mouse_double_click_enabled", "text_selection_enabled",
                                         "blacklist", "whitelist"};
// This list serves only the type check, so it also holds two keys that are required above. Every
// flag that `read_capsule_hooks_config` reads belongs here, because reading a value of another
// type as a boolean throws.
constexpr const char* kBoolKeys[] = {"enabled", "mouse_double_click_enabled", "drag_select_enabled",
                                     "mouse_triple_click_enabled", "shift_click_select_enabled", "long_press_enabled",
                                     "text_selection_enabled"};
constexpr const char* kListKeys[] = {"trigger_keys", "blacklist", "whitelist"};

// Answers the first problem found, or nothing when the value can be read. Presence is tested
// before types, so a config with both a missing key and a wrongly typed one reports the missing
// key.
std::optional<std::string> check_capsule_hooks_config(const json& v) {
  for (const char* key : kRequiredKeys) {
    if (!v.contains(key)) return std::string("missing field `") + key + "`";
  }
  for (const char* key : kBoolKeys) {
    auto it = v.find(key);
    // An absent flag passes, but an explicit null does not, since null is not a boolean.
    if (it != v.end() && !it->is_boolean()) return mismatch(*it, "a boolean");
  }
  for (const char* key : kListKeys) {
    // `at` cannot throw here, because all three list keys are among the required ones tested
    // first.
    const json& list = v.at(key);
    if (!list.is_array()) return mismatch(list, "a sequence");
    // An empty list passes; every element must be a string, and the first that is not ends the
    // check.
    for (const auto& e : list) {
      if (!e.is_string()) return mismatch(e, "a string");
    }
  }
  return std::nullopt;
}

// Expects a value that `check_capsule_hooks_config` accepts, since `at` and `get` throw on missing
// keys or wrong types. With only the five required keys present, `drag_select_enabled` reads false
// while the other optional flags read true, so a new flag needs its default chosen here.
hooks::CapsuleHooksConfig read_capsule_hooks_config(const json& v) {
  hooks::CapsuleHooksConfig c;
  c.enabled = v.value("enabled", true);
  c.trigger_keys = v.at("trigger_keys").get<std::vector<std::string>>();
  c.mouse_double_click_enabled = v.at("mouse_double_click_enabled").get<bool>();
  c.drag_select_enabled = v.value("drag_select_enabled", false);
  c.mouse_triple_click_enabled = v.value("mouse_triple_click_enabled", true);
  c.shift_click_select_enabled = v.value("shift_click_select_enabled", true);
  c.long_press_enabled = v.value("long_press_enabled", true);
  c.text_selection_enabled = v.at("text_selection_enabled").get<bool>();
  c.blacklist = v.at("blacklist").get<std::vector<std::string>>();
  c.whitelist = v.at("whitelist").get<std::vector<std::string>>();
  return c;
}

// Every field is optional, and null counts as absent, which is more lenient than the config check.
// Keys not named here are not looked at.
std::optional<std::string> check_debug_args(const json& value) {
  for (const char* key : {"text", "trigger", "source_process", "window_title"}) {
    auto it = value.find(key);
    if (it != value.end() && !it->is_null() && !it->is_string()) return mismatch(*it, "a string");
  }
  // The handle may be any signed 64-bit value, negative ones included, whereas the process id
  // below is limited to 0 through 4294967295.
  if (auto it = value.find("source_hwnd"); it != value.end() && !it->is_null()) {
    if (auto detail = check_integer_value(*it, "i64", std::numeric_limits<int64_t>::min(),
                                          std::numeric_limits<int64_t>::max())) {
      return detail;
    }
  }
  if (auto it = value.find("source_pid"); it != value.end() && !it->is_null()) {
    if (auto detail = check_integer_value(*it, "u32", 0, std::numeric_limits<uint32_t>::max())) return detail;
  }
  return std::nullopt;
}

CommandResult set_capsule_hooks_config(CommandCall& call) {
  auto config = read_capsule_hooks_config(call.args.at("config"));
  log::debug(kTarget, hooks::describe_config(config));
  // `config` is read again on the next line, so it must not be moved into this call.
  hooks::store_capsule_hooks_config(config);
  // The slots are derived from the trigger keys and set separately from the stored config. Both
  // calls are needed when the keys change, or the slots would still reflect the previous list.
  hooks::set_trigger_slots(hooks::build_trigger_slots(config.trigger_keys));
  return json(nullptr);
}

// Parses the request first, so an unreadable one returns its error before any capture can start.
// The resolver receives the clipboard capture as a callback and its answer is written back as
// JSON.
CommandResult resolve_selection_capture(CommandCall& call) {
  auto request = selection_capture::read_selection_resolve_request(call.args.at("request"));
  if (!request) return error(request.error());
  auto& platform = call.app.platform();
  // Adapts the clipboard chain to the resolver's callback form, passing on the capture path and
  // the text. It holds `platform` by reference, so it must not be kept beyond the platform's
  // lifetime.
  auto capture = [&platform](const selection_capture::SelectionTarget& target,
                             selection_capture::SelectionCapturePolicy policy,
                             const selection_capture::RecentContextMatch& context) {
    auto result = clipboard::capture_active_selection(platform, target, policy, context);
    return selection_capture::ActiveCapture{result.capture_path, result.text};
  };
  return selection_capture::to_json(selection_capture::resolve_selection(platform, *request, capture));
}

}  // namespace

// Checks are bound under record names and handlers under command names. The config check and
// `read_capsule_hooks_config` have to change together, because the reader does not repeat the
// tests.
void register_capsule_commands(HandlerTable& table) {
  table.bind_record_check("CapsuleHooksConfig", check_capsule_hooks_config);
  table.bind_record_check("DebugCapsuleTriggerArgs", check_debug_args);
  table.bind_record_check("SelectionResolveRequest", selection_capture::check_selection_resolve_request);
  table.bind("set_capsule_hooks_config", set_capsule_hooks_config);
  table.bind("debug_capsule_trigger", [](CommandCall& call) -> CommandResult {
    // A call without `args` is treated like one with an empty object, which fits a check that
    // requires no field.
    const json args = call.has("args") ? call.args.at("args") : json::object();
    return json(hooks::debug_capsule_trigger(call.app.platform(), hooks::read_debug_capsule_trigger_args(args)));
  });
  table.bind("debug_selection_session_status", [](CommandCall&) -> CommandResult {
    auto status = hooks::selection_session_manager().status();
    // Having no status to report is not an error: the answer is then null.
    return status ? hooks::to_json(*status) : json(nullptr);
  });
  table.bind("resolve_selection_capture", resolve_selection_capture);
}

}  // namespace velnor::commands
