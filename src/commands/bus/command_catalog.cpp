#include "commands/bus/command_bus_states.h"

namespace velnor::bus {


std::vector<json> native_local_commands() {
  json args_schema = json::object();
  args_schema["additionalProperties"] = false;
  args_schema["type"] = "object";
  json entry = {
      {"id", "debug.nativeWindowLiveness"},
      {"title", "Native window liveness"},
      {"domain", "debug"},
      {"kind", "probe"},
      {"target", "native"},
      {"effect", "read"},
      {"security", "sensitive"},
      {"availability", "diagnostic"},
      {"internal", false},
      {"description",
       "Window and WebView heartbeat diagnostic that runs in the native host alone. "
       "It keeps working after the main window's JavaScript command bus has stopped responding."},
      {"example", json::object()},
      {"labels", {"debug", "native", "window", "liveness", "freeze"}},
      {"auth", nullptr},
      {"argsSchema", args_schema},
      {"resultSchema", nullptr},
      {"timeoutMs", 5000},
      {"execution", "sync"},
      {"transport", {"http"}},
      {"since", nullptr},
      {"deprecated", nullptr},
  };
  return {entry};
}

std::shared_ptr<LocalCommandCatalogState> init_local_command_catalog(int64_t now_ms) {
  auto state = std::make_shared<LocalCommandCatalogState>();
  *state->commands = native_local_commands();
  state->commands_updated_at_ms->store(now_ms < 0 ? 0 : static_cast<uint64_t>(now_ms));
  return state;
}

}  // namespace velnor::bus
