#include "selection_capture/selection_resolve.h"

#include <limits>

#include "logging/logging.h"
#include "support/text.h"

namespace velnor::selection_capture {
namespace {

constexpr std::string_view kTarget = "velnor_lib::selection_capture";
constexpr uint64_t kDefaultMaxAgeMs = 1500;
// How long a quiet read of PRIMARY waits for its owner.
constexpr int kPrimaryReadWaitMs = 200;

SelectionConsumer consumer_of(const std::string& s) {
  if (s == "shortcut") return SelectionConsumer::Shortcut;
  if (s == "capsule") return SelectionConsumer::Capsule;
  if (s == "workflow") return SelectionConsumer::Workflow;
  if (s == "translation") return SelectionConsumer::Translation;
  if (s == "executable") return SelectionConsumer::Executable;
  return SelectionConsumer::Other;
}

const char* consumer_log_name(SelectionConsumer c) {
  switch (c) {
    case SelectionConsumer::Shortcut: return "Shortcut";
    case SelectionConsumer::Capsule: return "Capsule";
    case SelectionConsumer::Workflow: return "Workflow";
    case SelectionConsumer::Translation: return "Translation";
    case SelectionConsumer::Executable: return "Executable";
    case SelectionConsumer::Other: break;
  }
  return "Other";
}

bool may_capture(SelectionConsumer c) {
  return c == SelectionConsumer::Capsule || c == SelectionConsumer::Workflow || c == SelectionConsumer::Translation ||
         c == SelectionConsumer::Executable;
}

std::optional<std::string> check_u64(const json& v, const char* key) {
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) return std::nullopt;
  return std::string("invalid value for `") + key + "`: " + v.dump() + ", expected u64";
}

std::string target_text(const std::optional<SelectionTarget>& t) {
  if (!t) return "none";
  auto num = [](const auto& v) { return v ? std::to_string(*v) : std::string("none"); };
  return "hwnd=" + num(t->hwnd) + ",pid=" + num(t->pid) + ",process=" + t->process.value_or("none") + ",cursor=" +
         (t->cursor ? "(" + std::to_string(t->cursor->x) + "," + std::to_string(t->cursor->y) + ")" : std::string("none"));
}

// The snapshot target rule: does the request's target accept the snapshot's?
bool targets_match(const std::optional<SelectionTarget>& request, const std::optional<SelectionTarget>& snapshot) {
  if (!request) return true;
  if (!snapshot) return false;
  if (request->hwnd && *request->hwnd != 0 && snapshot->hwnd != request->hwnd) return false;
  if (request->pid && *request->pid != 0 && snapshot->pid != request->pid) return false;
  if (request->process) {
    const std::string wanted(text::trim_unicode(*request->process));
    if (!wanted.empty()) {
      if (!snapshot->process || snapshot->process->size() != wanted.size()) return false;
      if (text::ascii_lower(*snapshot->process) != text::ascii_lower(wanted)) return false;
    }
  }
  return true;
}

bool has_identity(const std::optional<SelectionTarget>& t) { return t && t->has_identity(); }

struct Decision {
  SelectionCaptureResult result;
  bool attempted = false;
};

SelectionCaptureResult unavailable_from(const SelectionSnapshot& snapshot, const char* reason) {
  SelectionCaptureResult r;
  r.status = "unavailable";
  r.reason = reason;
  r.target = snapshot.target;
  r.captured_at = snapshot.captured_at;
  r.capture_path = snapshot.capture_path;
  return r;
}

SelectionCaptureResult bare(const char* status, const char* reason, std::optional<SelectionTarget> target = {}) {
  SelectionCaptureResult r;
  r.status = status;
  r.reason = reason;
  r.target = std::move(target);
  return r;
}

// The answer for a selection in a password field: no text, as when nothing is selected.
SelectionCaptureResult password_field(std::optional<SelectionTarget> target) {
  auto r = bare("unavailable", "CAPTURE_FAILED", std::move(target));
  r.capture_path = "password-field";
  return r;
}

Decision active_selection_capture(platform::Platform& p, const SelectionResolveRequest& request,
                                  const std::optional<SelectionTarget>& fallback,
                                  const std::optional<RecentContextMatch>& context, const ActiveCaptureFn& capture) {
  const auto policy = policy_for(request);
  if (policy == SelectionCapturePolicy::SnapshotOnly) return {bare("unavailable", "NO_SNAPSHOT")};
  std::optional<SelectionTarget> active = request.target ? request.target : fallback;
  if (!active) return {bare("unavailable", "NO_SNAPSHOT")};
  if (!active->has_identity()) return {bare("skipped", "TARGET_REQUIRED", active)};
  if (!active->cursor) active->cursor = request.cursor;
  log::info(kTarget, "[selection-capture] active-capture-enter policy=" + std::string(policy_name(policy)) +
                         " requestTarget=" + target_text(request.target) + " snapshotTarget=" + target_text(fallback) +
                         " activeTarget=" + target_text(active) + " contextTrigger=" +
                         (context && context->trigger ? *context->trigger : std::string("none")) + " contextAgeMs=" +
                         (context && context->age_ms ? std::to_string(*context->age_ms) : std::string("none")));
  if (context) {
    log::info(kTarget, "[selection-capture] active-context trigger=" + context->trigger.value_or("none") +
                           " ageMs=" + (context->age_ms ? std::to_string(*context->age_ms) : std::string("none")));
  }
  auto captured = capture(*active, policy, context.value_or(RecentContextMatch{}));
  const std::string trimmed = captured.text ? std::string(text::trim_unicode(*captured.text)) : std::string();
  if (text::masked_text(trimmed)) {
    clear_selection_snapshot();
    return {password_field(active), true};
  }
  if (trimmed.empty()) {
    auto r = bare("unavailable", "CAPTURE_FAILED", active);
    r.capture_path = captured.capture_path;
    return {r, true};
  }
  const uint64_t now = p.clock ? epoch_ms_now(*p.clock) : 0;
  store_selection_snapshot({active, captured.capture_path, trimmed, request.trigger, now, active->cursor,
                            SnapshotOrigin::ActiveCapture});
  SelectionCaptureResult r;
  r.status = "resolved";
  r.text = trimmed;
  r.source = "active";
  r.target = active;
  r.captured_at = now;
  r.capture_path = captured.capture_path;
  return {r, true};
}

// On X11 the PRIMARY selection of the target's process is the selection it
// holds now, whenever the user made it: a snapshot that cannot answer (too
// old, of another window, or none) gives way to a quiet read of it, before
// any simulated copy. Only the target's own PRIMARY counts. A PRIMARY that
// holds a password field's mask ends the resolution: nothing of the field is
// read, copied or kept.
std::optional<SelectionCaptureResult> fresh_primary_read(platform::Platform& p, const SelectionResolveRequest& request) {
  if (!p.clipboard || !request.target || !request.target->pid || *request.target->pid == 0) return std::nullopt;
  const auto read = p.clipboard->read_primary(kPrimaryReadWaitMs);
  if (read.owner_pid != request.target->pid || !read.text || primary_outdated(read.sequence)) {
    return std::nullopt;
  }
  const std::string trimmed(text::trim_unicode(*read.text));
  if (trimmed.empty()) return std::nullopt;
  if (text::masked_text(trimmed)) {
    clear_selection_snapshot();
    return password_field(request.target);
  }
  SelectionTarget target = *request.target;
  if (!target.cursor) target.cursor = request.cursor;
  const uint64_t now = p.clock ? epoch_ms_now(*p.clock) : 0;
  const std::string path = "primary-selection(" + std::to_string(text::count_code_points(trimmed)) + "ch)";
  store_selection_snapshot({target, path, trimmed, request.trigger, now, target.cursor, SnapshotOrigin::UiaEvidence});
  SelectionCaptureResult r;
  r.status = "resolved";
  r.text = trimmed;
  r.source = "active";
  r.target = std::move(target);
  r.captured_at = now;
  r.capture_path = path;
  return r;
}

// The target's selection when PRIMARY got a new owner at or after `after`;
// else unavailable, whatever older text PRIMARY or the snapshot still hold.
Decision published_selection(platform::Platform& p, const SelectionResolveRequest& request, uint64_t after) {
  Decision d;
  if (primary_published_at() >= after) {
    if (auto fresh = fresh_primary_read(p, request)) return {*fresh, true};
  }
  d.result.status = "unavailable";
  d.result.reason = "NOT_PUBLISHED";
  d.result.target = request.target;
  return d;
}

}  // namespace

std::optional<std::string> check_selection_resolve_request(const json& v) {
  if (!v.is_object()) return std::string("invalid type: expected struct SelectionResolveRequest");
  auto c = v.find("consumer");
  if (c == v.end() || c->is_null()) return std::string("missing field `consumer`");
  if (!c->is_string()) return "invalid type for `consumer`: " + c->dump() + ", expected a string";
  for (const char* key : {"intent", "trigger"}) {
    auto it = v.find(key);
    if (it != v.end() && !it->is_null() && !it->is_string()) {
      return std::string("invalid type for `") + key + "`: " + it->dump() + ", expected a string";
    }
  }
  for (const char* key : {"requestedAt", "maxAgeMs", "publishedAfter"}) {
    auto it = v.find(key);
    if (it != v.end() && !it->is_null()) {
      if (auto detail = check_u64(*it, key)) return detail;
    }
  }
  if (auto it = v.find("target"); it != v.end() && !it->is_null()) {
    if (auto t = selection_target_from_json(*it); !t) return t.error();
  }
  if (auto it = v.find("cursor"); it != v.end() && !it->is_null()) {
    if (auto t = selection_target_from_json(json{{"cursor", *it}}); !t) return t.error();
  }
  return std::nullopt;
}

Result<SelectionResolveRequest> read_selection_resolve_request(const json& v) {
  if (auto detail = check_selection_resolve_request(v)) return fail(*detail);
  SelectionResolveRequest r;
  r.consumer = consumer_of(v.at("consumer").get<std::string>());
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
  };
  r.read_selection_intent = text_of("intent") == std::optional<std::string>("read-selection");
  r.trigger = text_of("trigger");
  auto u64 = [&](const char* key) -> std::optional<uint64_t> {
    auto it = v.find(key);
    return it != v.end() && !it->is_null() ? std::optional(it->get<uint64_t>()) : std::nullopt;
  };
  r.requested_at = u64("requestedAt");
  r.max_age_ms = u64("maxAgeMs");
  r.published_after = u64("publishedAfter");
  if (auto it = v.find("target"); it != v.end() && !it->is_null()) r.target = *selection_target_from_json(*it);
  if (auto it = v.find("cursor"); it != v.end() && !it->is_null()) {
    r.cursor = selection_target_from_json(json{{"cursor", *it}})->cursor;
  }
  return r;
}

json to_json(const SelectionCaptureResult& r) {
  json out = json::object();
  out["status"] = r.status;
  if (r.text) out["text"] = *r.text;
  if (r.source) out["source"] = *r.source;
  if (r.reason) out["reason"] = *r.reason;
  if (r.target) out["target"] = to_json(*r.target);
  if (r.captured_at) out["capturedAt"] = *r.captured_at;
  if (r.capture_path) out["capturePath"] = *r.capture_path;
  return out;
}

SelectionCapturePolicy policy_for(const SelectionResolveRequest& request) {
  switch (request.consumer) {
    case SelectionConsumer::Capsule: return SelectionCapturePolicy::ActiveUia;
    case SelectionConsumer::Workflow:
      return request.read_selection_intent ? SelectionCapturePolicy::ActiveCopySoft : SelectionCapturePolicy::ActiveUia;
    case SelectionConsumer::Translation:
    case SelectionConsumer::Executable: return SelectionCapturePolicy::ActiveCopyFull;
    case SelectionConsumer::Shortcut:
    case SelectionConsumer::Other: break;
  }
  return SelectionCapturePolicy::SnapshotOnly;
}

SelectionCaptureResult resolve_selection(platform::Platform& p, const SelectionResolveRequest& request,
                                         const ActiveCaptureFn& capture) {
  const int64_t start = p.clock ? p.clock->monotonic_ms() : 0;
  const uint64_t requested_at = request.requested_at.value_or(p.clock ? epoch_ms_now(*p.clock) : 0);
  const uint64_t max_age = request.max_age_ms.value_or(kDefaultMaxAgeMs);
  const auto snapshot = selection_snapshot();
  const bool identity = has_identity(request.target);
  std::string outcome;
  Decision d;
  auto active = [&](const std::optional<SelectionTarget>& fallback, const std::optional<RecentContextMatch>& context) {
    return active_selection_capture(p, request, fallback, context, capture);
  };
  if (request.published_after) {
    outcome = "published-after";
    d = published_selection(p, request, *request.published_after);
  } else if (!snapshot) {
    outcome = "none";
    if (auto fresh = fresh_primary_read(p, request)) {
      d = {*fresh, true};
    } else {
      d = active(std::nullopt, std::nullopt);
    }
  } else {
    const uint64_t age = requested_at > snapshot->captured_at ? requested_at - snapshot->captured_at : 0;
    const bool stale = age > max_age;
    if (stale || !targets_match(request.target, snapshot->target)) {
      outcome = stale ? "stale" : "target-mismatch";
      if (auto fresh = fresh_primary_read(p, request)) {
        d = {*fresh, true};
      } else if (may_capture(request.consumer) && identity) {
        d = active(std::nullopt, std::nullopt);
      } else {
        d.result = unavailable_from(*snapshot, stale ? "STALE_SNAPSHOT" : "TARGET_MISMATCH");
      }
    } else if (!snapshot->text || text::trim_unicode(*snapshot->text).empty()) {
      outcome = "empty";
      if (auto fresh = fresh_primary_read(p, request)) {
        d = {*fresh, true};
      } else if (may_capture(request.consumer)) {
        std::optional<RecentContextMatch> context;
        if (snapshot->trigger) context = RecentContextMatch{age, snapshot->trigger};
        d = active(snapshot->target, context);
      } else {
        d.result = unavailable_from(*snapshot, "CAPTURE_FAILED");
      }
    } else {
      const bool keyboard = request.trigger && text::ascii_lower(*request.trigger) == "keyboard";
      const bool refused = request.consumer == SelectionConsumer::Translation && identity &&
                           (keyboard || snapshot->origin == SnapshotOrigin::ActiveCapture);
      if (refused) {
        outcome = "ignored";
        d = active(std::nullopt, std::nullopt);
      } else {
        outcome = "hit";
        d.result.status = "resolved";
        d.result.text = std::string(text::trim_unicode(*snapshot->text));
        d.result.source = "snapshot";
        d.result.target = snapshot->target;
        d.result.captured_at = snapshot->captured_at;
        d.result.capture_path = snapshot->capture_path;
      }
    }
  }
  const auto& r = d.result;
  std::string status = r.status;
  if (!status.empty()) status[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(status[0])));
  log::info(kTarget, std::string("[selection-capture] consumer=") + consumer_log_name(request.consumer) +
                         " trigger=" + request.trigger.value_or("unknown") + " policy=" +
                         std::string(policy_name(policy_for(request))) + " targetPresent=" + (identity ? "true" : "false") +
                         " snapshot=" + outcome + " activeAttempted=" + (d.attempted ? "true" : "false") +
                         " status=" + status + " source=" + r.source.value_or("none") + " reason=" +
                         r.reason.value_or("none") + " capturePath=" + r.capture_path.value_or("none") + " duration=" +
                         std::to_string(p.clock ? p.clock->monotonic_ms() - start : 0) + "ms textLen=" +
                         std::to_string(r.text ? r.text->size() : 0));
  return r;
}

}  // namespace velnor::selection_capture
