#include "hooks/hook_threads.h"

#include <mutex>
#include <optional>

#include "hooks/capsule_hooks_config.h"
#include "hooks/keyboard/keyboard_hook.h"
#include "hooks/mouse/mouse_hook.h"
#include "hooks/mouse/mouse_shortcuts.h"
#include "hooks/raw_input/raw_input_listener.h"
#include "logging/logging.h"
#include "logging/thread_guard.h"

namespace velnor::hooks {
namespace {

constexpr std::string_view kTarget = "velnor_lib::hooks";

struct PipelineReceivers {
  TriggerReceiver keyboard;
  TriggerReceiver mouse;
  TriggerReceiver selection;
};
std::mutex g_pipeline_mutex;
std::optional<PipelineReceivers> g_pipeline;

}  // namespace

bool set_hook_app_handle(app::AppHandle& app) { return velnor::set_hook_app_handle(app); }

app::AppHandle* hook_app_handle() { return velnor::hook_app_handle(); }

TriggerReceiver spawn_uia_thread() {
  log::info(kTarget, "[hooks] selection listener thread not available yet");
  return make_channel<PipelineTrigger>().second;
}

void start_pipeline_listeners(TriggerReceiver keyboard, TriggerReceiver mouse, TriggerReceiver selection) {
  log::info(kTarget, "[hooks] pipeline listeners not available yet; triggers wait in their channels");
  std::lock_guard lock(g_pipeline_mutex);
  g_pipeline.emplace(PipelineReceivers{std::move(keyboard), std::move(mouse), std::move(selection)});
}

void start_input_hooks(const std::vector<std::string>& trigger_keys) {
  auto keyboard = start_keyboard_hook_threads(build_trigger_slots(trigger_keys));
  auto mouse = start_mouse_hook_threads();
  auto selection = spawn_uia_thread();
  start_pipeline_listeners(std::move(keyboard), std::move(mouse), std::move(selection));
}

void stop_input_hooks() {
  stop_keyboard_hook_thread();
  stop_mouse_hook_thread();
}

void shutdown_input_hooks() {
  stop_input_hooks();
  stop_raw_input_thread();
}

json hooks_status() {
  const auto config = stored_capsule_hooks_config();
  return json{{"keyboard_hook", keyboard_hook_running()},
              {"mouse_hook", mouse_hook_running()},
              {"mouse_shortcuts", active_mouse_shortcuts()},
              {"config", config ? to_json(*config) : json(nullptr)}};
}

}  // namespace velnor::hooks
