/*
 * Turns an incoming call, a command name with a JSON payload, into a handler run and one answer.
 * The spec found for the name decides the thread, the accepted callers and the argument checks;
 * run_command then reads the arguments, tests the caller, looks up the handler and replies. The
 * check functions share one convention: nullopt means the value fits, a string says what is wrong,
 * and invalid_args wraps that string with the key and command. The handler table also supplies the
 * checks for record arguments, so it is consulted both while arguments are read and when the
 * command runs.
 */
#include "commands/command_dispatcher.h"

#include <cmath>
#include <limits>

namespace velnor::commands {

// Names a JSON value for an error text. Scalars carry their value, as in "integer `300`", while
// arrays and objects give only their shape. Strings go through dump(), so they appear quoted and
// escaped.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + v.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

// A null where a string belongs gives "invalid type: null, expected a string". This is for a wrong
// JSON type; a number of the right type but out of range is worded "invalid value" by
// check_integer.
std::string mismatch(const json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

namespace {

// One name stands alone, two are joined by "or", and longer lists read "one of `a`, `b`, `c`".
std::string enum_expectation(const std::vector<std::string_view>& values) {
  std::string out;
  if (values.size() == 1) return "`" + std::string(values[0]) + "`";
  if (values.size() == 2) return "`" + std::string(values[0]) + "` or `" + std::string(values[1]) + "`";
  out = "one of ";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(values[i]) + "`";
  }
  return out;
}

// Checks an integer against its width; answers the mismatch detail or nullopt.
std::optional<std::string> check_integer(const json& v, std::string_view name, int64_t min, uint64_t max) {
  // Unsigned must be tested first: is_number_integer() is also true for unsigned values, and
  // reading one above the int64 maximum as int64_t would turn it negative. For u8, 300 ends here
  // as "invalid value: integer `300`, expected u8".
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > max) return "invalid value: " + describe(v) + ", expected " + std::string(name);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    // The i >= 0 test guards the cast. Without it, -5 checked as i32 would become a huge unsigned
    // number and be refused although it is above min.
    if (i < min || (i >= 0 && static_cast<uint64_t>(i) > max)) {
      return "invalid value: " + describe(v) + ", expected " + std::string(name);
    }
    return std::nullopt;
  }
  // Floats land here even when whole: 1.0 for a u8 is a type mismatch and is not rounded or
  // converted.
  return mismatch(v, name);
}

// Checks one value against a scalar kind.
std::optional<std::string> check_scalar(ArgKind kind, const json& v) {
  switch (kind) {
    case ArgKind::String:
      return v.is_string() ? std::nullopt : std::optional(mismatch(v, "a string"));
    case ArgKind::Boolean:
      return v.is_boolean() ? std::nullopt : std::optional(mismatch(v, "a boolean"));
    case ArgKind::Byte:
      return check_integer(v, "u8", 0, 255);
    case ArgKind::Int32:
      return check_integer(v, "i32", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    case ArgKind::Uint32:
      return check_integer(v, "u32", 0, std::numeric_limits<uint32_t>::max());
    case ArgKind::Uint64:
      return check_integer(v, "u64", 0, std::numeric_limits<uint64_t>::max());
    case ArgKind::Number:
      return v.is_number() ? std::nullopt : std::optional(mismatch(v, "f64"));
    default:
      return std::nullopt;
  }
}

// The array form passes only when a handler table is given and lists the record as taking a
// sequence. With no table, or no check bound for the record, the outer shape is all that is tested
// and the fields go unexamined.
std::optional<std::string> check_record(const ArgSpec& arg, const json& v, const HandlerTable* handlers) {
  bool sequence_form = v.is_array() && handlers && handlers->record_takes_sequence(arg.record);
  if (!v.is_object() && !sequence_form) return mismatch(v, "struct " + std::string(arg.record));
  if (handlers) {
    if (const auto* check = handlers->record_check(arg.record)) return (*check)(v);
  }
  return std::nullopt;
}

// Stops at the first element that fails and returns its detail as it stands, without the index. An
// empty array passes.
std::optional<std::string> check_array(const json& v, const std::function<std::optional<std::string>(const json&)>& element) {
  if (!v.is_array()) return mismatch(v, "a sequence");
  for (const auto& item : v) {
    if (auto detail = element(item)) return detail;
  }
  return std::nullopt;
}

// Dispatches on the argument's kind; arrays apply the matching single-value check to each element,
// and Json accepts whatever arrives, null included.
std::optional<std::string> check_value(const ArgSpec& arg, const json& v, const HandlerTable* handlers) {
  switch (arg.kind) {
    case ArgKind::Json:
      return std::nullopt;
    case ArgKind::StringArray:
      return check_array(v, [](const json& e) { return check_scalar(ArgKind::String, e); });
    case ArgKind::ByteArray:
      return check_array(v, [](const json& e) { return check_scalar(ArgKind::Byte, e); });
    case ArgKind::JsonArray:
      return check_array(v, [](const json&) { return std::optional<std::string>(); });
    case ArgKind::Record:
      return check_record(arg, v, handlers);
    case ArgKind::RecordArray:
      return check_array(v, [&](const json& e) { return check_record(arg, e, handlers); });
    case ArgKind::Enum: {
      // A unit variant arrives as its name or as {"name": null}.
      std::string s;
      if (v.is_string()) {
        s = v.get<std::string>();
      } else if (v.is_object() && v.size() == 1) {
        // The payload is tested before the name, so {"x": 1} is reported as "invalid type: integer
        // `1`, expected unit variant" even if x is not a known variant.
        if (!v.begin().value().is_null()) return mismatch(v.begin().value(), "unit variant");
        s = v.begin().key();
      } else {
        return mismatch(v, "variant identifier");
      }
      for (auto value : arg.values) {
        if (s == value) return std::nullopt;
      }
      return "unknown variant `" + s + "`, expected " + enum_expectation(arg.values);
    }
    default:
      return check_scalar(arg.kind, v);
  }
}

}  // namespace

// Runs without a handler table, so a record must be an object here and no bound record check is
// applied.
std::optional<std::string> check_argument_value(const ArgSpec& arg, const json& value) {
  return check_value(arg, value, nullptr);
}

std::optional<std::string> check_integer_value(const json& value, std::string_view name, int64_t min, uint64_t max) {
  return check_integer(value, name, min, max);
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(detail);
}

std::string not_implemented(std::string_view command) {
  return "command " + std::string(command) + " is not implemented yet";
}

std::string not_found(std::string_view command) { return "Command " + std::string(command) + " not found"; }

void HandlerTable::bind(std::string_view command, Handler handler) { handlers_[command] = std::move(handler); }

void HandlerTable::bind_deferred(std::string_view command, DeferredHandler handler) {
  deferred_handlers_[command] = std::move(handler);
}

// The check receives the value in the form it arrived, so one bound with takes_sequence has to
// cope with an array as well as an object.
void HandlerTable::bind_record_check(std::string_view record, RecordCheck check, bool takes_sequence) {
  record_checks_[record] = std::move(check);
  if (takes_sequence) sequence_records_[record] = true;
}

bool HandlerTable::record_takes_sequence(std::string_view record) const { return sequence_records_.count(record) > 0; }

// Returns a pointer into the table, or null when nothing is bound; the pointer must not outlive
// the table.
const Handler* HandlerTable::find(std::string_view command) const {
  auto it = handlers_.find(command);
  return it == handlers_.end() ? nullptr : &it->second;
}

const DeferredHandler* HandlerTable::find_deferred(std::string_view command) const {
  auto it = deferred_handlers_.find(command);
  return it == deferred_handlers_.end() ? nullptr : &it->second;
}

const RecordCheck* HandlerTable::record_check(std::string_view record) const {
  auto it = record_checks_.find(record);
  return it == record_checks_.end() ? nullptr : &it->second;
}

// Three outcomes: an error, an empty optional for an optional argument that is absent or null, or
// a copy of the checked value. A bytes payload is an error even for an optional argument.
Result<std::optional<json>> read_argument(std::string_view command, const ArgSpec& arg, const json& payload,
                                          bool bytes_payload, const HandlerTable* handlers) {
  if (bytes_payload) {
    return fail(invalid_args(command, arg.key,
                             "command " + std::string(command) + " expected a value for key " + std::string(arg.key) +
                                 " but the IPC call used a bytes payload"));
  }
  const json* value = nullptr;
  // A payload that is not an object counts as having no keys, so required arguments are reported
  // missing and optional ones are left out.
  if (payload.is_object()) {
    auto it = payload.find(arg.key);
    if (it != payload.end()) value = &*it;
  }
  // Null stands for absence only when the argument is optional. A required one goes on to
  // check_value, where a string argument fails on its type but a Json argument accepts the null.
  if (value == nullptr || (arg.optional && value->is_null())) {
    if (arg.optional) return std::optional<json>();
    return fail(invalid_args(command, arg.key,
                             "command " + std::string(command) + " missing required key " + std::string(arg.key)));
  }
  if (auto detail = check_value(arg, *value, handlers)) return fail(invalid_args(command, arg.key, *detail));
  return std::optional<json>(*value);
}

// Spawned commands look up the table without a lock, so bindings belong in it before it is handed
// over.
CommandDispatcher::CommandDispatcher(app::AppHandle& app, HandlerTable handlers)
    : app_(app), handlers_(std::move(handlers)) {}

// Reads arguments in spec order and stops at the first error, so the caller hears of one problem
// at a time.
Result<CommandCall, json> CommandDispatcher::take_parameters(const CommandSpec& spec,
                                                             const InvokeRequest& request) {
  if (spec.caller != Caller::Any && request.caller.empty()) {
    return Err<json>{json("current webview is not a WebviewWindow")};
  }
  CommandCall call{app_, spec, request.caller};
  for (const auto& arg : spec.args) {
    auto value = read_argument(spec.name, arg, request.payload, request.bytes_payload, &handlers_);
    if (!value) return Err<json>{json(value.error())};
    // An omitted optional argument leaves no entry in args, so a handler has to test for the key.
    if (value->has_value()) call.args[std::string(arg.key)] = std::move(**value);
  }
  return call;
}

// The order decides which error is seen: bad arguments come before the caller refusal, and the
// refusal comes before "not implemented yet".
void CommandDispatcher::run_command(const CommandSpec& spec, InvokeRequest& request) {
  auto call = take_parameters(spec, request);
  if (!call) {
    request.reply(Err<json>{call.error()});
    return;
  }
  if (spec.caller == Caller::MainOnly && call->caller != "main") {
    request.reply(error(std::string(spec.refusal)));
    return;
  }
  const Handler* handler = handlers_.find(spec.name);
  const DeferredHandler* deferred = handlers_.find_deferred(spec.name);
  if (handler == nullptr && deferred == nullptr) {
    request.reply(error(not_implemented(spec.name)));
    return;
  }
  try {
    // A deferred handler wins if both kinds are bound, and it is given the reply channel to answer
    // through. The try covers only this call, and the CommandCall is local, ending when
    // run_command returns; work continued later needs its own error handling and data.
    if (deferred) (*deferred)(*call, request.reply);
    else request.reply((*handler)(*call));
  } catch (const std::exception& e) {
    // A failing handler answers its call; it never takes the process down.
    if (panic_reporter_) panic_reporter_(spec.name, e.what());
    request.reply(error("command " + std::string(spec.name) + " panicked: " + e.what()));
  } catch (...) {
    if (panic_reporter_) panic_reporter_(spec.name, "unknown exception");
    request.reply(error("command " + std::string(spec.name) + " panicked"));
  }
}

// False means the name is unknown and no reply was sent, which leaves the answer to whoever
// called. True means the command was taken on, possibly before it has run.
bool CommandDispatcher::handle_invoke(InvokeRequest request) {
  const CommandSpec* spec = find_command(request.command);
  if (spec == nullptr) return false;
  // Ui commands run on the calling thread and finish before this returns, so a slow handler holds
  // that thread up.
  if (spec->mode == Mode::Ui) {
    run_command(*spec, request);
    return true;
  }
  // The task captures this, so the dispatcher must outlive spawned commands. The lambda is mutable
  // because run_command takes the request by non-const reference.
  app_.runtime().spawn([this, spec, request = std::move(request)]() mutable { run_command(*spec, request); });
  return true;
}

void CommandDispatcher::dispatch(InvokeRequest request) {
  // Name and reply channel are copied first because the request is moved into handle_invoke and is
  // gone by the time a false result needs answering.
  std::string name = request.command;
  ReplyChannel reply = request.reply;
  if (!handle_invoke(std::move(request))) reply(error(not_found(name)));
}

// Lists, in command table order, the commands that run_command would answer with the
// not_implemented text; either kind of handler counts as bound.
std::vector<std::string_view> CommandDispatcher::unimplemented() const {
  std::vector<std::string_view> out;
  for (const auto& spec : command_table()) {
    if (!handlers_.find(spec.name) && !handlers_.find_deferred(spec.name)) out.push_back(spec.name);
  }
  return out;
}

}  // namespace velnor::commands
