// The one dispatcher through which every web-UI call reaches the host: name
// matching, argument reading, the two execution modes and the reply forms.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/json.h"

#include "app/app_handle.h"
#include "commands/command_table.h"
#include "support/result.h"

namespace velnor::commands {


// Success value, or the error value (a string, or an owner's error record).
using CommandResult = Result<json, json>;

inline Err<json> error(std::string message) { return Err<json>{json(std::move(message))}; }

// Answers one call exactly once, from any thread.
using ReplyChannel = std::function<void(CommandResult)>;

struct InvokeRequest {
  std::string command;
  json payload = json::object();
  bool bytes_payload = false;  // a raw byte body, which no command accepts
  std::string caller;          // label of the calling window; empty when unknown
  ReplyChannel reply;
};

// One call as a handler sees it: arguments already read and type-checked.
struct CommandCall {
  app::AppHandle& app;
  const CommandSpec& spec;
  std::string caller;
  json args = json::object();  // only the keys that were given (not null)

  bool has(std::string_view key) const { return args.contains(key); }
  template <class T>
  T get(std::string_view key) const {
    return args.at(key).get<T>();
  }
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    if (!args.contains(key)) return std::nullopt;
    return args.at(key).get<T>();
  }
};

using Handler = std::function<CommandResult(CommandCall&)>;
// A handler that answers later through the channel, so that a wait for the
// network holds no worker thread.
using DeferredHandler = std::function<void(CommandCall&, ReplyChannel)>;
// Checks a record argument's members; answers the mismatch detail, or nullopt.
using RecordCheck = std::function<std::optional<std::string>(const json&)>;

// Handlers and record checks, bound by the areas that own them.
class HandlerTable {
 public:
  void bind(std::string_view command, Handler handler);
  void bind_deferred(std::string_view command, DeferredHandler handler);
  // A record whose check takes the sequence form too (its members in order,
  // as an array) gets arrays as well as objects.
  void bind_record_check(std::string_view record, RecordCheck check, bool takes_sequence = false);
  bool record_takes_sequence(std::string_view record) const;
  const Handler* find(std::string_view command) const;
  const DeferredHandler* find_deferred(std::string_view command) const;
  const RecordCheck* record_check(std::string_view record) const;

 private:
  std::unordered_map<std::string_view, Handler> handlers_;
  std::unordered_map<std::string_view, DeferredHandler> deferred_handlers_;
  std::unordered_map<std::string_view, RecordCheck> record_checks_;
  std::unordered_map<std::string_view, bool> sequence_records_;
};

// Reads one argument by the argument rules; nullopt for an absent optional one.
Result<std::optional<json>> read_argument(std::string_view command, const ArgSpec& arg,
                                          const json& payload, bool bytes_payload,
                                          const HandlerTable* handlers = nullptr);

// The detail of a value that does not fit the argument's kind (records
// unchecked), or nullopt: what an owner's record check reports of a member.
std::optional<std::string> check_argument_value(const ArgSpec& arg, const json& value);
// The detail of a value that is not an integer in [min, max] (`name`: the type, "i64"), or nullopt.
std::optional<std::string> check_integer_value(const json& value, std::string_view name, int64_t min, uint64_t max);

// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail);
std::string not_implemented(std::string_view command);
// How a JSON value is named in a reader's detail ("integer `5`", "map", ...).
std::string describe(const json& v);
// "invalid type: {described value}, expected {expected}"
std::string mismatch(const json& v, std::string_view expected);
std::string not_found(std::string_view command);

class CommandDispatcher {
 public:
  using PanicReporter = std::function<void(std::string_view command, std::string_view what)>;

  CommandDispatcher(app::AppHandle& app, HandlerTable handlers);

  // Called on the UI thread. True when the name is in the table (the command
  // then replies); false, without replying, when it is not.
  bool handle_invoke(InvokeRequest request);
  // handle_invoke plus the not-found answer the framework sends on false.
  void dispatch(InvokeRequest request);

  // Names of the rows that have no handler yet, in table order.
  std::vector<std::string_view> unimplemented() const;
  void set_panic_reporter(PanicReporter reporter) { panic_reporter_ = std::move(reporter); }

 private:
  void run_command(const CommandSpec& spec, InvokeRequest& request);
  Result<CommandCall, json> take_parameters(const CommandSpec& spec, const InvokeRequest& request);

  app::AppHandle& app_;
  HandlerTable handlers_;
  PanicReporter panic_reporter_;
};

}  // namespace velnor::commands
