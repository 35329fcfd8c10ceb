/*
 * Turns selection targets into JSON and back, and capture policies into names and back. A target
 * is read field by field: one helper finds the value by key or array position and treats null as
 * absent, the other checks type and range. The first bad field ends the read with an error, and
 * the fields read before it are dropped.
 */
#include "selection_capture/selection_types.h"

#include <limits>

namespace velnor::selection_capture {
namespace {

// The caller must pass an object or an array, since indexing a plain value throws. An array may be
// shorter than the record: [42, 7] gives hwnd 42 and pid 7 and leaves process and cursor absent.
const velnor::json* member(const velnor::json& j, const char* key, size_t index) {
  if (j.is_object()) {
    auto it = j.find(key);
    return it == j.end() || it->is_null() ? nullptr : &*it;
  }
  return index < j.size() && !j[index].is_null() ? &j[index] : nullptr;
}

// Takes JSON integers only, so 3.0 is refused although it is whole. For a pid the range is 0 to
// 4294967295; -1 and 4294967296 both fail, which keeps the caller's narrowing cast lossless.
Result<int64_t> whole_number(const velnor::json& j, const char* key, int64_t min, int64_t max) {
  bool in_range = (j.is_number_integer() && j.get<int64_t>() >= min && j.get<int64_t>() <= max) ||
                  (j.is_number_unsigned() && j.get<uint64_t>() <= static_cast<uint64_t>(max));
  if (!in_range) return fail(std::string("invalid value for `") + key + "`: " + j.dump());
  return j.is_number_unsigned() ? static_cast<int64_t>(j.get<uint64_t>()) : j.get<int64_t>();
}

}  // namespace

velnor::json to_json(const SelectionTarget& t) {
  velnor::json out = velnor::json::object();
  out["hwnd"] = t.hwnd ? velnor::json(*t.hwnd) : velnor::json(nullptr);
  // A pid of 0 is written as 0 and not as null, even though has_identity counts it as no process.
  out["pid"] = t.pid ? velnor::json(*t.pid) : velnor::json(nullptr);
  out["process"] = t.process ? velnor::json(*t.process) : velnor::json(nullptr);
  out["cursor"] = t.cursor ? velnor::json{{"x", t.cursor->x}, {"y", t.cursor->y}} : velnor::json(nullptr);
  return out;
}

Result<SelectionTarget> selection_target_from_json(const velnor::json& j) {
  if (!j.is_object() && !j.is_array()) return fail("invalid SelectionTarget: expected an object");
  SelectionTarget out;
  if (const auto* v = member(j, "hwnd", 0)) {
    auto n = whole_number(*v, "hwnd", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    if (!n) return fail(n.error());
    out.hwnd = *n;
  }
  if (const auto* v = member(j, "pid", 1)) {
    auto n = whole_number(*v, "pid", 0, std::numeric_limits<uint32_t>::max());
    if (!n) return fail(n.error());
    out.pid = static_cast<uint32_t>(*n);
  }
  if (const auto* v = member(j, "process", 2)) {
    if (!v->is_string()) return fail("invalid value for `process`: " + v->dump());
    out.process = v->get<std::string>();
  }
  if (const auto* v = member(j, "cursor", 3)) {
    if (!v->is_object() && !v->is_array()) return fail("invalid value for `cursor`: " + v->dump());
    const auto* x = member(*v, "x", 0);
    const auto* y = member(*v, "y", 1);
    // Half a cursor is an error for the whole target, not an absent cursor: {"x": 5} and [5, null]
    // both fail here.
    if (!x || !y) return fail("invalid value for `cursor`: " + v->dump());
    auto nx = whole_number(*x, "x", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    auto ny = whole_number(*y, "y", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    if (!nx) return fail(nx.error());
    if (!ny) return fail(ny.error());
    out.cursor = SelectionCursor{static_cast<int32_t>(*nx), static_cast<int32_t>(*ny)};
  }
  return out;
}

std::string_view policy_name(SelectionCapturePolicy policy) {
  switch (policy) {
    case SelectionCapturePolicy::SnapshotOnly: return "snapshot-only";
    case SelectionCapturePolicy::ActiveUia: return "active-uia";
    case SelectionCapturePolicy::ActiveCopySoft: return "active-copy-soft";
    case SelectionCapturePolicy::ActiveCopyFull: return "active-copy-full";
  }
  return "snapshot-only";
}

std::optional<SelectionCapturePolicy> parse_policy(std::string_view name) {
  // Comparing with policy_name keeps one spelling for both directions. A new policy must be added
  // to this list as well, or its name is not recognised; case has to match.
  for (auto p : {SelectionCapturePolicy::SnapshotOnly, SelectionCapturePolicy::ActiveUia,
                 SelectionCapturePolicy::ActiveCopySoft, SelectionCapturePolicy::ActiveCopyFull}) {
    if (policy_name(p) == name) return p;
  }
  return std::nullopt;
}

}  // namespace velnor::selection_capture
