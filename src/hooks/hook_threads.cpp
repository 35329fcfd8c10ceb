#include "hooks/hook_threads.h"

#include <atomic>

#include "logging/logging.h"

namespace velnor::hooks {
namespace {

constexpr std::string_view kTarget = "velnor_lib::hooks";

std::atomic<app::AppHandle*> g_hook_app_handle{nullptr};

}  // namespace

bool set_hook_app_handle(app::AppHandle& app) {
  app::AppHandle* expected = nullptr;
  return g_hook_app_handle.compare_exchange_strong(expected, &app);
}

app::AppHandle* hook_app_handle() { return g_hook_app_handle.load(); }

HookEventReceiver start_keyboard_hook_threads(const std::vector<std::string>& trigger_keys) {
  log::info(kTarget, "[hooks] keyboard hook threads not available yet (trigger keys: " +
                         std::to_string(trigger_keys.size()) + ")");
  return {"keyboard", false};
}

HookEventReceiver start_mouse_hook_threads() {
  log::info(kTarget, "[hooks] mouse hook threads not available yet");
  return {"mouse", false};
}

HookEventReceiver spawn_uia_thread() {
  log::info(kTarget, "[hooks] selection listener thread not available yet");
  return {"selection", false};
}

void start_pipeline_listeners(HookEventReceiver, HookEventReceiver, HookEventReceiver) {
  log::info(kTarget, "[hooks] pipeline listeners not available yet");
}

}  // namespace velnor::hooks
