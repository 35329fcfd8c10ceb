#include "services/store_service.h"

#include "logging/logging.h"
#include "paths/storage_layout.h"

namespace velnor::services {

namespace {

using commands::CommandResult;
using commands::error;

constexpr std::string_view kLogTarget = "velnor_lib::services::store";

std::string command_name(const app::ShellCall& call) { return "plugin:store|" + call.command; }

Result<std::string> string_arg(const app::ShellCall& call, std::string_view key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) {
    return fail(commands::invalid_args(command_name(call), key, "missing required key " + std::string(key)));
  }
  if (!it->is_string()) return fail(commands::invalid_args(command_name(call), key, "expected a string"));
  return it->get<std::string>();
}

Result<store::StoreOptions> options_arg(const app::ShellCall& call, app::AppHandle& app) {
  store::StoreOptions options;
  auto it = call.args.find("options");
  if (it == call.args.end() || it->is_null()) return options;
  if (!it->is_object()) return fail(commands::invalid_args(command_name(call), "options", "expected an object"));
  if (auto defaults = it->find("defaults"); defaults != it->end() && !defaults->is_null()) {
    if (!defaults->is_object()) {
      return fail(commands::invalid_args(command_name(call), "options", "defaults must be an object"));
    }
    options.defaults = *defaults;
  }
  if (auto auto_save = it->find("autoSave"); auto_save != it->end() && !auto_save->is_null()) {
    if (auto_save->is_boolean()) {
      if (auto_save->get<bool>()) options.auto_save = std::chrono::milliseconds(100);
    } else if (auto_save->is_number_integer() && auto_save->get<int64_t>() >= 0) {
      options.auto_save = std::chrono::milliseconds(auto_save->get<int64_t>());
    } else {
      return fail(commands::invalid_args(command_name(call), "options",
                                         "autoSave must be a boolean or a number of milliseconds"));
    }
  }
  if (options.auto_save) options.scheduler = store::runtime_scheduler(app.runtime());
  return options;
}

bool runs_blocking(std::string_view command) { return command == "load" || command == "reload" || command == "save"; }

}  // namespace

Result<store::fs::path> resolve_store_path(std::string_view path) {
  store::fs::path requested(path);
  if (!requested.has_parent_path()) return storage::client_store_file_path(path);
  if (!requested.is_absolute()) return fail("store path must be absolute: " + std::string(path));
  auto expected = storage::client_store_file_path(requested.filename().string());
  if (!expected) return fail(expected.error());
  std::error_code ec1, ec2;
  auto a = store::fs::weakly_canonical(requested, ec1);
  auto b = store::fs::weakly_canonical(*expected, ec2);
  if (ec1 || ec2 || a != b) return fail("store path is outside the config folder: " + std::string(path));
  return *expected;
}

// Emits on behalf of a live service; a change published while the service is
// being destroyed is dropped instead of reaching a dead handle.
struct StoreEventRelay {
  std::mutex mutex;
  app::AppHandle* app = nullptr;

  void relay(const store::StoreChange& change) {
    std::lock_guard lock(mutex);
    if (!app) return;
    json payload = {{"resourceId", change.rid}, {"key", change.key}, {"exists", change.exists}, {"value", change.value}};
    if (auto sent = app->emit(std::string(kStoreChangeEvent), payload); !sent) {
      log::debug(kLogTarget, "[store] change event not delivered: " + sent.error());
    }
  }
};

namespace {
std::shared_ptr<StoreEventRelay> make_relay(app::AppHandle& app) {
  auto relay = std::make_shared<StoreEventRelay>();
  relay->app = &app;
  return relay;
}
}  // namespace

StoreService::StoreService(app::AppHandle& app, store::StoreRegistry& registry) : app_(app), registry_(registry) {
  relay_ = make_relay(app);
  listener_ = registry_.add_listener([relay = relay_](const store::StoreChange& change) { relay->relay(change); });
}

StoreService::~StoreService() {
  registry_.remove_listener(listener_);
  std::lock_guard lock(relay_->mutex);
  relay_->app = nullptr;
}

void StoreService::handle(app::ShellCall call) {
  if (!runs_blocking(call.command)) {
    call.reply(run(call));
    return;
  }
  app_.runtime().spawn_blocking([this, call = std::move(call)]() mutable { call.reply(run(call)); });
}

CommandResult StoreService::run(const app::ShellCall& call) {
  const std::string& command = call.command;
  if (command == "load" || command == "get_store") {
    auto path_arg = string_arg(call, "path");
    if (!path_arg) return error(path_arg.error());
    auto path = resolve_store_path(*path_arg);
    if (!path) return error(path.error());
    if (command == "get_store") {
      auto open = registry_.find_path(*path);
      return open ? json(open->rid()) : json(nullptr);
    }
    auto options = options_arg(call, app_);
    if (!options) return error(options.error());
    auto opened = registry_.open(*path, std::move(*options));
    if (!opened) return error(opened.error());
    return json((*opened)->rid());
  }

  auto rid = call.args.find("rid");
  if (rid == call.args.end() || !rid->is_number_integer() || rid->get<int64_t>() < 0 ||
      rid->get<int64_t>() > UINT32_MAX) {
    return error(commands::invalid_args(command_name(call), "rid", "expected a store resource id"));
  }
  auto target = registry_.find(rid->get<uint32_t>());
  if (!target) return error("store resource " + std::to_string(rid->get<int64_t>()) + " not found");
  store::Store& s = *target;

  if (command == "get" || command == "has" || command == "delete" || command == "set") {
    auto key = string_arg(call, "key");
    if (!key) return error(key.error());
    if (command == "get") {
      auto value = s.get(*key);
      return json::array({value ? *value : json(nullptr), value.has_value()});
    }
    if (command == "has") return json(s.has(*key));
    if (command == "delete") return json(s.remove(*key));
    auto value = call.args.find("value");
    if (value == call.args.end()) {
      return error(commands::invalid_args(command_name(call), "value", "missing required key value"));
    }
    s.set(*key, *value);
    return json(nullptr);
  }
  if (command == "keys") return json(s.keys());
  if (command == "values") return s.values();
  if (command == "entries") return s.entries();
  if (command == "length") return json(s.length());
  if (command == "clear") {
    s.clear();
    return json(nullptr);
  }
  if (command == "reset") {
    s.reset();
    return json(nullptr);
  }
  if (command == "reload" || command == "save") {
    auto done = command == "reload" ? s.reload() : s.save();
    if (!done) return error(done.error());
    return json(nullptr);
  }
  return error("unknown store command: " + command);
}

}  // namespace velnor::services
