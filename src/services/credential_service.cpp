/*
 * Answers page calls that read, write, remove and list secrets in the platform's secret store,
 * under a service name tied to the profile's configuration folder. Each call passes through two
 * stages: plan checks the arguments and returns a closure holding copies of them, and handle then
 * checks the caller, finds the store and runs that closure on the blocking pool. Argument, caller
 * and setup errors are answered at once from the calling thread, while store results are answered
 * from the pool. The closures share one mutex, so two of them never use the store at the same
 * time.
 */
#include "services/credential_service.h"

#include <functional>
#include <string>
#include <vector>

#include "logging/logging.h"
#include "paths/storage_layout.h"

namespace velnor::services {

namespace {

using commands::CommandResult;
using platform::SecretStore;

constexpr std::string_view kLogTarget = "velnor_lib::credentials";

std::string command_key(const std::string& command) { return "plugin:credentials|" + command; }

// The error is already in the JSON form a reply carries, so plan and handle pass it on unchanged.
// For "get" the message names the command as "plugin:credentials|get".
Err<json> invalid(const std::string& command, std::string_view key, std::string_view detail) {
  return commands::error(commands::invalid_args(command_key(command), key, detail));
}

// With allow_empty false an empty string is refused like a missing one; only the "value" of "set"
// passes true, so an empty secret can be stored but an empty account name cannot be used.
Result<std::string, json> text_arg(const app::ShellCall& call, std::string_view key, bool allow_empty) {
  if (!call.args.is_object() || !call.args.contains(key)) return invalid(call.command, key, "missing required key");
  const json& v = call.args.at(key);
  if (!v.is_string()) return invalid(call.command, key, "expected a string");
  // get_ref needs the string check above it, because it throws on a value of another type.
  if (!allow_empty && v.get_ref<const std::string&>().empty()) return invalid(call.command, key, "must not be empty");
  return v.get<std::string>();
}

// One bad item rejects the whole list, so get_many never runs on part of a request. An empty array
// is valid and leads to an empty object as the answer.
Result<std::vector<std::string>, json> accounts_arg(const app::ShellCall& call) {
  if (!call.args.is_object() || !call.args.contains("accounts")) {
    return invalid(call.command, "accounts", "missing required key");
  }
  const json& v = call.args.at("accounts");
  if (!v.is_array()) return invalid(call.command, "accounts", "expected an array of strings");
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string() || item.get_ref<const std::string&>().empty()) {
      return invalid(call.command, "accounts", "expected an array of non-empty strings");
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The work of one call, run later on the blocking pool against the store and
// the profile's service name.
using Work = std::function<CommandResult(SecretStore&, const std::string&)>;

// Logs and answers with the same text, so whatever is passed as `error` reaches both the log and
// the page.
CommandResult failed(const std::string& command, const std::string& error) {
  // The store's messages never carry a secret; the value is never logged.
  log::warn(kLogTarget, "[credentials] " + command + " failed: " + error);
  return commands::error(error);
}

// Touches no store: it only validates and packs the work. The closures capture strings by value
// because they run after handle has returned and its call is gone.
Result<Work, json> plan(const app::ShellCall& call) {
  const std::string& cmd = call.command;
  if (cmd == "get") {
    auto account = text_arg(call, "account", false);
    if (!account) return Err<json>{account.error()};
    return Work([cmd, account = *account](SecretStore& store, const std::string& service) -> CommandResult {
      auto secret = store.get(service, account);
      if (!secret) return failed(cmd, secret.error());
      // Two layers are unpacked here: a failed result is an error, while a successful but empty
      // one means there is no entry and becomes null.
      return *secret ? json(**secret) : json(nullptr);
    });
  }
  if (cmd == "get_many") {
    auto accounts = accounts_arg(call);
    if (!accounts) return Err<json>{accounts.error()};
    return Work([cmd, accounts = *accounts](SecretStore& store, const std::string& service) -> CommandResult {
      json out = json::object();
      for (const auto& account : accounts) {
        auto secret = store.get(service, account);
        // The first failing read abandons the batch and drops the secrets already collected. A
        // missing entry is no failure and shows up as null under its account; an account listed
        // twice is read twice but yields one key.
        if (!secret) return failed(cmd, secret.error());
        out[account] = *secret ? json(**secret) : json(nullptr);
      }
      return out;
    });
  }
  if (cmd == "set") {
    auto account = text_arg(call, "account", false);
    if (!account) return Err<json>{account.error()};
    auto value = text_arg(call, "value", true);
    if (!value) return Err<json>{value.error()};
    return Work([cmd, account = *account, value = *value](SecretStore& store, const std::string& service) -> CommandResult {
      if (auto stored = store.set(service, account, value); !stored) {
        return failed(cmd, stored.error());
      }
      return json(nullptr);
    });
  }
  if (cmd == "delete") {
    auto account = text_arg(call, "account", false);
    if (!account) return Err<json>{account.error()};
    return Work([cmd, account = *account](SecretStore& store, const std::string& service) -> CommandResult {
      if (auto removed = store.remove(service, account); !removed) {
        return failed(cmd, removed.error());
      }
      return json(nullptr);
    });
  }
  if (cmd == "list") {
    return Work([cmd](SecretStore& store, const std::string& service) -> CommandResult {
      auto accounts = store.accounts(service);
      if (!accounts) return failed(cmd, accounts.error());
      return json(*accounts);
    });
  }
  return commands::error("unknown command `" + command_key(cmd) + "`");
}

}  // namespace

// For a folder /home/u/.config/app the name is "velnor.extension-credentials:/home/u/.config/app".
// Entries are looked up by this exact string, so changing the prefix, the separator or the folder
// makes existing entries unreachable.
Result<std::string> credential_secret_service() {
  auto config = storage::client_config_dir();
  if (!config) return fail(config.error());
  return std::string(kCredentialSecretService) + ":" + config->string();
}

void CredentialService::handle(app::ShellCall call) {
  auto work = plan(call);
  if (!work) return call.reply(Err<json>{std::move(work).error()});
  // Arguments first, then the caller, then any work (as for main-only commands).
  if (call.caller != "main") return call.reply(commands::error(kCredentialRefusal));
  SecretStore* store = app_.platform().secrets;
  if (!store) return call.reply(failed(call.command, kCredentialStoreMissing));
  auto service = credential_secret_service();
  if (!service) return call.reply(failed(call.command, service.error()));
  // The closure holds the mutex through a shared pointer and does not capture the service itself,
  // but `store` is a plain pointer and must stay valid until the task has run.
  app_.runtime().spawn_blocking(
      [serial = serial_, store, service = *service, work = std::move(*work), reply = std::move(call.reply)]() {
        // The inner lambda limits the lock to the store work, so the reply is sent after the mutex
        // is released and a slow reply does not hold up the next call.
        CommandResult result = [&] {
          std::lock_guard lock(*serial);
          return work(*store, service);
        }();
        reply(std::move(result));
      });
}

}  // namespace velnor::services
