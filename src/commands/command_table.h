// The host commands the web UI can call: one row per command with its
// execution mode, argument keys and JSON types, and the caller rule. The
// handlers are bound to rows by name (command_handlers.h).
#pragma once

#include <string_view>
#include <vector>

namespace velnor::commands {

enum class Mode { Ui, Async };

enum class ArgKind {
  String,
  Boolean,
  Byte,    // 0..255
  Int32,
  Uint32,
  Uint64,
  Number,  // any JSON number, read as a double
  Json,    // any JSON value
  StringArray,
  JsonArray,
  ByteArray,
  Record,  // an object; its owner may check its members
  RecordArray,
  Enum,
};

enum class Caller {
  Any,         // ignores who calls
  UsesCaller,  // acts on or records the calling window
  MainOnly,    // refuses every window but `main`
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  bool optional = false;
  std::string_view record = {};  // record name for Record/RecordArray
  std::vector<std::string_view> values = {};  // the strings an Enum accepts
};

struct CommandSpec {
  std::string_view name;
  Mode mode;
  std::vector<ArgSpec> args;
  Caller caller = Caller::Any;
  std::string_view refusal = {};  // answer to a caller other than `main`
};

inline constexpr size_t kMinCommandNameLength = 5;
inline constexpr size_t kMaxCommandNameLength = 38;

// Every command, in table order.
const std::vector<CommandSpec>& command_table();
// The row named exactly `name`, or nullptr.
const CommandSpec* find_command(std::string_view name);

}  // namespace velnor::commands
