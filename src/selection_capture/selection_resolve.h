// Resolution of the current selection for a consumer (`resolve_selection_capture`):
// from the selection snapshot when it is fresh, belongs to the asked window
// and holds text, else by an active capture as deep as the consumer allows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "selection_capture/selection_snapshot.h"
#include "selection_capture/selection_types.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::selection_capture {

enum class SelectionConsumer { Shortcut, Capsule, Workflow, Translation, Executable, Other };

struct SelectionResolveRequest {
  SelectionConsumer consumer = SelectionConsumer::Other;
  bool read_selection_intent = false;  // intent "read-selection"
  std::optional<std::string> trigger;
  std::optional<SelectionTarget> target;
  std::optional<uint64_t> requested_at;
  std::optional<uint64_t> max_age_ms;
  std::optional<SelectionCursor> cursor;
  // Only a selection the target published at or after this time (ms since the
  // epoch) counts: what a program selected just now, never an older one.
  std::optional<uint64_t> published_after;
};
// The argument's member check; answers the reader's message ("missing field `consumer`").
std::optional<std::string> check_selection_resolve_request(const json& value);
Result<SelectionResolveRequest> read_selection_resolve_request(const json& value);

struct SelectionCaptureResult {
  std::string status;  // "resolved", "unavailable", "skipped"
  std::optional<std::string> text;
  std::optional<std::string> source;  // "snapshot", "active"
  std::optional<std::string> reason;
  std::optional<SelectionTarget> target;
  std::optional<uint64_t> captured_at;
  std::optional<std::string> capture_path;
};
// Absent keys are left out.
json to_json(const SelectionCaptureResult& result);

SelectionCapturePolicy policy_for(const SelectionResolveRequest& request);

// The active capture (the clipboard area's chain); replaceable for tests.
struct ActiveCapture {
  std::string capture_path;
  std::optional<std::string> text;
};
using ActiveCaptureFn = std::function<ActiveCapture(const SelectionTarget&, SelectionCapturePolicy,
                                                    const RecentContextMatch&)>;

SelectionCaptureResult resolve_selection(platform::Platform& platform, const SelectionResolveRequest& request,
                                         const ActiveCaptureFn& capture);

}  // namespace velnor::selection_capture
