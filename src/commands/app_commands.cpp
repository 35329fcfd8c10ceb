// Small commands of the application shell: the greeting, the language
// placeholder, web-UI debug lines, the pending package queue and the
// storage paths the web UI asks for.
#include "commands/command_handlers.h"
#include "shell/launch_files.h"
#include "logging/logging.h"
#include "paths/storage_layout.h"

namespace velnor::commands {
namespace {

// Lets a handler return a path lookup directly: a failure becomes the command's error with its
// text unchanged, a success becomes a JSON string.
CommandResult from_path(const Result<storage::fs::path>& path) {
  if (!path) return error(path.error());
  return json(path->string());
}

}  // namespace

void register_app_commands(HandlerTable& table) {
  table.bind("greet", [](CommandCall& call) -> CommandResult {
    return json("Hello, " + call.get<std::string>("name") + "! You've been greeted from the Velnor host!");
  });
  // The answer is fixed and takes no input: an empty language with confidence 0.0, in the object
  // shape a caller would read.
  table.bind("detect_language", [](CommandCall&) -> CommandResult {
    json result = json::object();
    result["lang"] = "";
    result["confidence"] = 0.0;
    return result;
  });
  table.bind("debug_log", [](CommandCall& call) -> CommandResult {
    log::debug("velnor_lib::commands::window", call.get<std::string>("msg"));
    return json(nullptr);
  });
  table.bind("extension_take_pending_install_files", [](CommandCall&) -> CommandResult {
    return json(launch::take_pending_install_files());
  });
  // The data folder is ensured before the URL is asked for, so a caller that receives a URL knows
  // the folder step succeeded. Each of the three steps can end the command with its own error.
  table.bind("get_client_sqlite_db_url", [](CommandCall&) -> CommandResult {
    auto data = storage::client_data_dir();
    if (!data) return error(data.error());
    auto ensured = storage::ensure_dir(*data, "SQLite dir");
    if (!ensured) return error(ensured.error());
    auto url = storage::client_db_url();
    if (!url) return error(url.error());
    return json(*url);
  });
  table.bind("get_client_store_file_path", [](CommandCall& call) -> CommandResult {
    return from_path(storage::client_store_file_path(call.get<std::string>("fileName")));
  });
  // The path returned is the one ensure_dir hands back, so a folder that cannot be ensured yields
  // an error and no path.
  table.bind("get_app_data_dir", [](CommandCall&) -> CommandResult {
    auto data = storage::client_data_dir();
    if (!data) return error(data.error());
    return from_path(storage::ensure_dir(*data, "data dir"));
  });
}

}  // namespace velnor::commands
