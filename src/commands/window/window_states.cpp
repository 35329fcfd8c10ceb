/*
 * Converts window lifecycle records and their intents to and from JSON. The record reader checks
 * field types and hands the intents to the two parsers, passing their errors on unchanged. What
 * to_json writes is meant to be read back by from_json, so a key or intent spelling has to change
 * on both sides together.
 */
#include "commands/window/window_states.h"

namespace velnor::window {

std::string_view to_string(WindowLifecycleIntent intent) {
  return intent == WindowLifecycleIntent::Show ? "show" : "hide";
}

Result<WindowLifecycleIntent> parse_lifecycle_intent(const json& value) {
  // A value that is not a string equals neither word and ends in the error, which quotes the JSON
  // it got.
  if (value == "show") return WindowLifecycleIntent::Show;
  if (value == "hide") return WindowLifecycleIntent::Hide;
  return fail("unknown lifecycle intent " + value.dump() + ", expected `show` or `hide`");
}

Result<WindowOpenIntent> parse_open_intent(const json& value) {
  if (value == "explicitOpen") return WindowOpenIntent::ExplicitOpen;
  // The tagged form of the same unit value.
  if (value.is_object() && value.size() == 1 && value.contains("explicitOpen") && value["explicitOpen"].is_null()) {
    return WindowOpenIntent::ExplicitOpen;
  }
  return fail("unknown open intent " + value.dump() + ", expected `explicitOpen`");
}

json to_json(const WindowLifecycleRecord& record) {
  json out = json::object();
  out["label"] = record.label;
  out["version"] = record.version;
  out["intent"] = to_string(record.intent);
  // ExplicitOpen is the enum's one value, so the text is fixed here; a second value would need a
  // real conversion.
  if (record.open_intent) out["openIntent"] = "explicitOpen";
  if (record.settling_until_ms) out["settlingUntilMs"] = *record.settling_until_ms;
  return out;
}

Result<WindowLifecycleRecord> from_json(const json& value) {
  if (!value.is_object()) return fail(std::string("lifecycle record must be an object"));
  WindowLifecycleRecord record;
  auto label = value.find("label");
  auto version = value.find("version");
  auto intent = value.find("intent");
  if (label == value.end() || !label->is_string()) return fail(std::string("lifecycle record needs a string `label`"));
  // Negative numbers, fractions and numeric strings are refused; 0 is accepted.
  if (version == value.end() || !version->is_number_unsigned()) {
    return fail(std::string("lifecycle record needs an unsigned `version`"));
  }
  if (intent == value.end()) return fail(std::string("lifecycle record needs an `intent`"));
  auto parsed_intent = parse_lifecycle_intent(*intent);
  if (!parsed_intent) return fail(parsed_intent.error());
  record.label = label->get<std::string>();
  record.version = version->get<uint64_t>();
  record.intent = *parsed_intent;
  // Null counts as absent for both optional fields, although to_json leaves them out instead; a
  // value of the wrong form fails the whole record.
  if (auto it = value.find("openIntent"); it != value.end() && !it->is_null()) {
    auto open = parse_open_intent(*it);
    if (!open) return fail(open.error());
    record.open_intent = *open;
  }
  if (auto it = value.find("settlingUntilMs"); it != value.end() && !it->is_null()) {
    if (!it->is_number_unsigned()) return fail(std::string("`settlingUntilMs` must be an unsigned integer"));
    record.settling_until_ms = it->get<uint64_t>();
  }
  return record;
}

}  // namespace velnor::window
