/*
 * Carries out page calls on shared store files, mostly by finding the store for a path or `rid`
 * and calling it. `handle` has three routes: `lock` is answered once the lock is granted; load,
 * reload and save run on a runtime thread; the rest is answered at once. Locked writing goes lock,
 * then set or delete with the token, then unlock. Changes come back from the registry through a
 * relay that can outlive the service. `locks_` holds one mutation lock per store, behind its own
 * mutex.
 */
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
  // true means 100 ms, a number is taken as milliseconds, and false or null leaves auto-save as
  // StoreOptions has it; -1 and 1.5 are refused.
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
  // An autoSave of 0 gets a scheduler too: the option is set, only its delay is zero.
  if (options.auto_save) options.scheduler = store::runtime_scheduler(app.runtime());
  return options;
}

bool runs_blocking(std::string_view command) { return command == "load" || command == "reload" || command == "save"; }

}  // namespace

Result<std::shared_ptr<store::Store>> StoreService::store_arg(const app::ShellCall& call) const {
  auto rid = call.args.find("rid");
  // The range is tested before the cast to 32 bits; otherwise 4294967297 would turn into 1 and
  // reach another store.
  if (rid == call.args.end() || !rid->is_number_integer() || rid->get<int64_t>() < 0 ||
      rid->get<int64_t>() > UINT32_MAX) {
    return fail(commands::invalid_args(command_name(call), "rid", "expected a store resource id"));
  }
  auto target = registry_.find(rid->get<uint32_t>());
  if (!target) return fail("store resource " + std::to_string(rid->get<int64_t>()) + " not found");
  return target;
}

// A write that names a lock token goes through only while that token holds the lock.
Outcome<> StoreService::check_lock_token(const app::ShellCall& call, const store::Store& target) {
  auto token = call.args.find("lock");
  if (token == call.args.end() || token->is_null()) return ok_status();
  if (!token->is_string()) return fail(commands::invalid_args(command_name(call), "lock", "expected a lock token"));
  if (lock_of(target)->holds(token->get<std::string>())) return ok_status();
  return fail("the mutation lock of " + target.path().filename().string() + " was taken back after its lease");
}

Result<store::fs::path> resolve_store_path(std::string_view path) {
  store::fs::path requested(path);
  // A bare name such as `a.json` has no parent path and is resolved directly; `sub/a.json` has
  // one, is not absolute, and is refused next.
  if (!requested.has_parent_path()) return storage::client_store_file_path(path);
  if (!requested.is_absolute()) return fail("store path must be absolute: " + std::string(path));
  // The path is rebuilt from its last part alone and must come out as the same file.
  // weakly_canonical resolves links and `..` on both sides, so a linked config folder still
  // matches, while a path that climbs out of it does not.
  auto expected = storage::client_store_file_path(requested.filename().string());
  if (!expected) return fail(expected.error());
  // Each call clears its error code on success, so sharing one would lose a failure of the first.
  std::error_code ec1, ec2;
  auto a = store::fs::weakly_canonical(requested, ec1);
  auto b = store::fs::weakly_canonical(*expected, ec2);
  if (ec1 || ec2 || a != b) return fail("store path is outside the config folder: " + std::string(path));
  // The rebuilt path is returned, not the page's spelling, so the registry sees one form for a
  // file however it was asked for.
  return *expected;
}

// Emits on behalf of a live service; a change published while the service is
// being destroyed is dropped instead of reaching a dead handle.
struct StoreEventRelay {
  std::mutex mutex;
  app::AppHandle* app = nullptr;

  void relay(const store::StoreChange& change) {
    // Held through the emit as well, so the destructor cannot clear `app` halfway through a
    // delivery.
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

StoreService::StoreService(app::AppHandle& app, store::StoreRegistry& registry, std::chrono::milliseconds lock_lease)
    : app_(app), registry_(registry), lock_lease_(lock_lease) {
  relay_ = make_relay(app);
  // The listener shares ownership of the relay and does not capture the service, so a change
  // arriving late still finds a live object to ask.
  listener_ = registry_.add_listener([relay = relay_](const store::StoreChange& change) { relay->relay(change); });
}

StoreService::~StoreService() {
  registry_.remove_listener(listener_);
  // A change may still be on its way through the relay; taking its mutex waits for that one, and
  // later ones see a null `app`.
  std::lock_guard lock(relay_->mutex);
  relay_->app = nullptr;
}

void StoreService::handle(app::ShellCall call) {
  if (call.command == "lock") {
    lock(std::move(call));
    return;
  }
  if (!runs_blocking(call.command)) {
    call.reply(run(call));
    return;
  }
  app_.runtime().spawn_blocking([this, call = std::move(call)]() mutable { call.reply(run(call)); });
}

// Finds or creates the lock of a store. The mutex makes two first callers get the same object;
// otherwise both could hold a lock on one store.
std::shared_ptr<store::MutationLock> StoreService::lock_of(const store::Store& target) {
  std::lock_guard guard(locks_mutex_);
  auto& lock = locks_[target.rid()];
  if (!lock) {
    // A holder that lost its lease leaves no half of its mutation behind.
    std::weak_ptr<store::Store> weak = std::const_pointer_cast<store::Store>(target.shared_from_this());
    // The store is held weakly because `locks_` keeps the lock, and this callback with it, for the
    // life of the service; a strong pointer would keep the store alive just as long.
    auto taken_back = [weak](const std::string& token) {
      if (auto s = weak.lock()) s->abandon_mutation(token);
    };
    lock = std::make_shared<store::MutationLock>(target.path().filename().string(), lock_lease_,
                                                 store::runtime_scheduler(app_.runtime()), store::MutationLock::Clock{},
                                                 std::move(taken_back));
  }
  return lock;
}

// The answer waits until the lock is the caller's.
void StoreService::lock(app::ShellCall call) {
  auto target = store_arg(call);
  if (!target) {
    call.reply(error(target.error()));
    return;
  }
  // The reply is copied because the callback may run long after this method returns, once an
  // earlier holder lets go.
  auto reply = call.reply;
  std::weak_ptr<store::Store> weak = *target;
  lock_of(**target)->acquire(call.caller, [reply, weak](const std::string& token) {
    // The mutation starts before the token is sent, so the page's first write with it finds the
    // mutation begun. If the store is gone by then, the token still goes out.
    if (auto s = weak.lock()) s->begin_mutation(token);
    reply(json(token));
  });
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

  auto target = store_arg(call);
  if (!target) return error(target.error());
  store::Store& s = **target;
  if (command == "unlock") {
    auto token = string_arg(call, "token");
    if (!token) return error(token.error());
    // Ending comes before releasing: the other way round, the next waiter could begin its mutation
    // before this one is finished.
    s.end_mutation(*token);
    return json(lock_of(s)->release(*token));
  }

  if (command == "get" || command == "has" || command == "delete" || command == "set") {
    auto key = string_arg(call, "key");
    if (!key) return error(key.error());
    if (command == "get") {
      auto value = s.get(*key);
      // The second item tells a stored null from a missing key: [null, true] against [null,
      // false].
      return json::array({value ? *value : json(nullptr), value.has_value()});
    }
    if (command == "has") return json(s.has(*key));
    if (auto refused = check_lock_token(call, s); !refused) return error(refused.error());
    auto token = call.args.find("lock");
    const std::string lock = token != call.args.end() && token->is_string() ? token->get<std::string>() : "";
    if (command == "delete") return json(s.remove(*key, lock));
    // Null is a value to store here, so only an absent `value` is refused, unlike the keys read by
    // `string_arg`.
    auto value = call.args.find("value");
    if (value == call.args.end()) {
      return error(commands::invalid_args(command_name(call), "value", "missing required key value"));
    }
    s.set(*key, *value, lock);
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
