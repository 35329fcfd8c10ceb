/*
 * Keeps the references it is built from, which must outlive the handle, and forwards events to the
 * sink: a broadcast passes no target, a directed one its label, and the sink's outcome comes back
 * unchanged.
 */
#include "app/app_handle.h"

namespace velnor::app {

AppHandle::AppHandle(std::shared_ptr<const AppContext> context, platform::Platform platform,
                     UiThread& ui, Runtime& runtime, EventSink& events, ExitControl& exit)
    : context_(std::move(context)),
      platform_(platform),
      ui_(ui),
      runtime_(runtime),
      events_(events),
      exit_(exit) {}

Outcome<> AppHandle::emit(const std::string& event, const velnor::json& payload) {
  return events_.emit(std::nullopt, event, payload);
}

Outcome<> AppHandle::emit_to(const std::string& label, const std::string& event,
                            const velnor::json& payload) {
  return events_.emit(label, event, payload);
}

}  // namespace velnor::app
