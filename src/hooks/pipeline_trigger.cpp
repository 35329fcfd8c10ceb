#include "hooks/pipeline_trigger.h"

namespace velnor::hooks {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

json cursor_json(const std::optional<CursorPosition>& p) {
  return p ? json{{"x", p->x}, {"y", p->y}} : json(nullptr);
}

std::string trigger_name(const PipelineTrigger& trigger) {
  return std::visit(Overload{
                        [](const KeyboardTrigger&) { return std::string("keyboard"); },
                        [](const MouseTripleClick&) { return std::string("triple-click"); },
                        [](const MouseLongPress&) { return std::string("long-press"); },
                        [](const SelectionSession& s) {
                          switch (s.trigger) {
                            case SessionTrigger::DoubleClick: return std::string("double-click");
                            case SessionTrigger::DragSelect: return std::string("drag-select");
                            case SessionTrigger::ShiftClickSelect: break;
                          }
                          return std::string("shift-click-select");
                        },
                        [](const TextSelection&) { return std::string("text-selection"); },
                    },
                    trigger);
}

bool trigger_allowed(const PipelineTrigger& trigger, const CapsuleHooksConfig& config) {
  return std::visit(Overload{
                        [&](const KeyboardTrigger&) { return !config.trigger_keys.empty(); },
                        [&](const MouseTripleClick&) { return config.mouse_triple_click_enabled; },
                        [&](const MouseLongPress&) { return config.long_press_enabled; },
                        [&](const SelectionSession& s) {
                          switch (s.trigger) {
                            case SessionTrigger::DoubleClick: return config.mouse_double_click_enabled;
                            case SessionTrigger::DragSelect: return config.drag_select_enabled;
                            case SessionTrigger::ShiftClickSelect: break;
                          }
                          return config.shift_click_select_enabled;
                        },
                        [&](const TextSelection&) { return config.text_selection_enabled; },
                    },
                    trigger);
}

}  // namespace velnor::hooks
