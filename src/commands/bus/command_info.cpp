/*
 * Converts catalogue entries between JSON and structs, and checks types on the way in. Reading
 * goes through `Fields`, which hides whether the entry came as an object or as an array, then
 * through small typed readers whose results `Reader` collects until the first error. Writing
 * starts from the shared head and adds the optional parts only when they hold something. Free-form
 * JSON values are written through `sorted_keys`, so their member order does not depend on the
 * sender.
 */
#include "commands/bus/command_info.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "commands/command_dispatcher.h"

namespace velnor::bus {
namespace {

using commands::describe;
using commands::mismatch;

// The position here is both the slot in the array form and the index used in
// `command_info_from_json`. Inserting or moving a key shifts those indices, and the count is also
// spelled out in the length error.
constexpr std::array<std::string_view, 20> kKeys = {
    "id",          "title",   "domain",     "kind",     "target",      "effect",    "security",
    "availability", "internal", "description", "example", "labels",      "auth",      "argsSchema",
    "resultSchema", "timeoutMs", "execution", "transport", "since",       "deprecated"};

// Looks a key up in either form: by name in an object, by position in an array.
class Fields {
 public:
  explicit Fields(const json& value) : value_(value) {}
  // The array branch does no bounds check and relies on the length test in
  // `command_info_from_json`. It never answers nullptr, so a "missing field" error can only come
  // from the object form; an array marks an absent value with null.
  const json* find(size_t index) const {
    if (value_.is_array()) return &value_[index];
    auto it = value_.find(kKeys[index]);
    return it == value_.end() ? nullptr : &*it;
  }

 private:
  const json& value_;
};

std::string missing(size_t index) { return "missing field `" + std::string(kKeys[index]) + "`"; }

// Null is a type error here, not a missing field, unlike in the optional readers.
Result<std::string> required_text(const Fields& f, size_t index) {
  const json* v = f.find(index);
  if (!v) return fail(missing(index));
  if (!v->is_string()) return fail(mismatch(*v, "a string"));
  return v->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const Fields& f, size_t index) {
  const json* v = f.find(index);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return fail(mismatch(*v, "a string"));
  return std::optional(v->get<std::string>());
}

std::optional<json> optional_value(const Fields& f, size_t index) {
  const json* v = f.find(index);
  if (!v || v->is_null()) return std::nullopt;
  return *v;
}

// An absent list reads as empty, but an explicit null is refused because it is not an array.
Result<std::vector<std::string>> text_list(const Fields& f, size_t index) {
  const json* v = f.find(index);
  std::vector<std::string> out;
  if (!v) return out;
  if (!v->is_array()) return fail(mismatch(*v, "a sequence"));
  for (const auto& item : *v) {
    if (!item.is_string()) return fail(mismatch(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::optional<uint64_t>> optional_u64(const Fields& f, size_t index) {
  const json* v = f.find(index);
  if (!v || v->is_null()) return std::optional<uint64_t>();
  if (v->is_number_unsigned()) return std::optional(v->get<uint64_t>());
  // A non-negative number can still be stored as a signed integer when the JSON was built in code,
  // so it is accepted here. A float such as 5.0 is neither kind and is refused.
  if (v->is_number_integer()) {
    if (v->get<int64_t>() < 0) return fail("invalid value: " + describe(*v) + ", expected u64");
    return std::optional(static_cast<uint64_t>(v->get<int64_t>()));
  }
  return fail(mismatch(*v, "u64"));
}

// Copies each reader's value into `out`, or keeps the first error.
struct Reader {
  std::optional<std::string> error;
  template <class T, class U>
  void take(Result<T> r, U& out) {
    // Once an error is held, later values are ignored. The arguments of later `take` calls are
    // still evaluated, so the readers must cope with being run after a failure.
    if (error) return;
    if (!r) {
      error = r.error();
      return;
    }
    out = std::move(*r);
  }
};

// Leaving out an empty list loses nothing, since `text_list` reads an absent key as an empty list.
void put_text_list(json& out, const char* key, const std::vector<std::string>& list) {
  if (!list.empty()) out[key] = list;
}

template <class T>
void put_optional(json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

void put_sorted(json& out, const char* key, const std::optional<json>& value) {
  if (value) out[key] = sorted_keys(*value);
}

// Takes the base type, so the full form and the list form share the same opening keys.
json head_json(const CommandHead& head) {
  return json{{"id", head.id},         {"title", head.title},
              {"domain", head.domain}, {"kind", head.kind},
              {"target", head.target}, {"effect", head.effect},
              {"security", head.security}, {"availability", head.availability},
              {"internal", head.internal}, {"description", head.description}};
}

}  // namespace

// Fields are read in key order, and that order decides which error is reported: an object without
// `id` and `title` names `id`. Unknown keys in an object are ignored.
Result<CommandInfo> command_info_from_json(const json& value) {
  if (!value.is_object() && !value.is_array()) return fail(mismatch(value, "struct CommandInfo"));
  // The array form must have every slot filled, with null for absent optional values; 19 elements
  // fail just as 21 do. This also keeps `Fields::find` within bounds.
  if (value.is_array() && value.size() != kKeys.size()) {
    return fail("invalid length " + std::to_string(value.size()) + ", expected struct CommandInfo with 20 elements");
  }
  Fields f(value);
  CommandInfo info;
  Reader r;
  r.take(required_text(f, 0), info.id);
  r.take(required_text(f, 1), info.title);
  r.take(required_text(f, 2), info.domain);
  r.take(required_text(f, 3), info.kind);
  r.take(required_text(f, 4), info.target);
  r.take(required_text(f, 5), info.effect);
  r.take(required_text(f, 6), info.security);
  // An object may omit `availability` and keep the default "all". If the key is present it must be
  // a string, so null fails, as it does in the array form.
  if (!r.error && f.find(7)) r.take(required_text(f, 7), info.availability);
  // This field bypasses `take`, so it has to test for an earlier error itself, or it would
  // overwrite the first one.
  if (!r.error) {
    const json* internal = f.find(8);
    if (!internal) {
      r.error = missing(8);
    } else if (!internal->is_boolean()) {
      r.error = mismatch(*internal, "a boolean");
    } else {
      info.internal = internal->get<bool>();
    }
  }
  r.take(required_text(f, 9), info.description);
  // Any JSON value is acceptable here, so there is no error to collect. After a failure the
  // assignment is harmless because `info` is discarded below.
  info.example = optional_value(f, 10);
  r.take(text_list(f, 11), info.labels);
  r.take(optional_text(f, 12), info.auth);
  info.args_schema = optional_value(f, 13);
  info.result_schema = optional_value(f, 14);
  r.take(optional_u64(f, 15), info.timeout_ms);
  r.take(optional_text(f, 16), info.execution);
  r.take(text_list(f, 17), info.transport);
  r.take(optional_text(f, 18), info.since);
  info.deprecated = optional_value(f, 19);
  if (r.error) return fail(*r.error);
  return info;
}

// The result is all or nothing: one bad element discards the entries already read, while an empty
// array gives an empty list.
Result<std::vector<CommandInfo>> command_infos_from_json(const json& value) {
  if (!value.is_array()) return fail(mismatch(value, "a sequence"));
  std::vector<CommandInfo> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto info = command_info_from_json(element);
    if (!info) return fail(info.error());
    out.push_back(std::move(*info));
  }
  return out;
}

// The calls below follow the order of `kKeys`; keep the two aligned when adding a field.
json to_json(const CommandInfo& info) {
  json out = head_json(info);
  put_sorted(out, "example", info.example);
  put_text_list(out, "labels", info.labels);
  put_optional(out, "auth", info.auth);
  put_sorted(out, "argsSchema", info.args_schema);
  put_sorted(out, "resultSchema", info.result_schema);
  put_optional(out, "timeoutMs", info.timeout_ms);
  put_optional(out, "execution", info.execution);
  put_text_list(out, "transport", info.transport);
  put_optional(out, "since", info.since);
  put_sorted(out, "deprecated", info.deprecated);
  return out;
}

CommandListItem to_list_item(const CommandInfo& info) {
  CommandListItem item;
  // Assigns only the base part, which copies the whole head at once. The other shared fields are
  // copied one by one, so a new one needs its own line here.
  static_cast<CommandHead&>(item) = info;
  item.labels = info.labels;
  item.auth = info.auth;
  item.example = info.example;
  item.args_schema = info.args_schema;
  item.result_schema = info.result_schema;
  item.execution = info.execution;
  item.transport = info.transport;
  return item;
}

// Unlike in the full form, `example` comes after `labels` and `auth` here.
json to_json(const CommandListItem& item) {
  json out = head_json(item);
  put_text_list(out, "labels", item.labels);
  put_optional(out, "auth", item.auth);
  put_sorted(out, "example", item.example);
  put_sorted(out, "argsSchema", item.args_schema);
  put_sorted(out, "resultSchema", item.result_schema);
  put_optional(out, "execution", item.execution);
  put_text_list(out, "transport", item.transport);
  return out;
}

// Recurses through arrays and objects, but array elements keep their places because their order
// carries meaning: {"b":1,"a":[{"d":2,"c":3}]} becomes {"a":[{"c":3,"d":2}],"b":1}.
json sorted_keys(const json& value) {
  if (value.is_array()) {
    json out = json::array();
    for (const auto& item : value) out.push_back(sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  json out = json::object();
  for (const auto& key : keys) out[key] = sorted_keys(value.at(key));
  return out;
}

}  // namespace velnor::bus
