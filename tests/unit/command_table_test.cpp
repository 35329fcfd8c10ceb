// Walks every row of the command table against the reference list in
// tests/fixtures/command_table.tsv, so a typo in a name, a key, a type, a
// mode or a caller rule fails here.
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace velnor::commands {
namespace {

// Spells an argument type the way the fixture does: a record by its own name, a list with [] after
// it, an enum with its values in order, as in enum(show|hide). A kind without a case falls through
// to "?", which makes the row comparison fail.
std::string kind_name(const ArgSpec& a) {
  switch (a.kind) {
    case ArgKind::String: return "string";
    case ArgKind::Boolean: return "boolean";
    case ArgKind::Byte: return "byte";
    case ArgKind::Int32: return "int32";
    case ArgKind::Uint32: return "uint32";
    case ArgKind::Uint64: return "uint64";
    case ArgKind::Number: return "number";
    case ArgKind::Json: return "json";
    case ArgKind::StringArray: return "string[]";
    case ArgKind::JsonArray: return "json[]";
    case ArgKind::ByteArray: return "byte[]";
    case ArgKind::Record: return std::string(a.record);
    case ArgKind::RecordArray: return std::string(a.record) + "[]";
    case ArgKind::Enum: {
      std::string out = "enum(";
      for (size_t i = 0; i < a.values.size(); ++i) out += (i ? "|" : "") + std::string(a.values[i]);
      return out + ")";
    }
  }
  return "?";
}

// Builds one line of four columns split by tabs: name, mode, caller rule, arguments. A required
// string called name gives name:string, an optional one name:string?, and a dash fills an empty
// caller or argument column.
std::string describe_row(const CommandSpec& spec) {
  std::string args;
  for (const auto& a : spec.args) {
    if (!args.empty()) args += ",";
    args += std::string(a.key) + ":" + kind_name(a) + (a.optional ? "?" : "");
  }
  const char* caller = spec.caller == Caller::MainOnly ? "main-only" : spec.caller == Caller::UsesCaller ? "uses-caller" : "-";
  return std::string(spec.name) + "\t" + (spec.mode == Mode::Ui ? "ui" : "async") + "\t" + caller + "\t" +
         (args.empty() ? "-" : args);
}

// A fixture that can't be opened gives no rows, and the count check in the test then fails.
std::vector<std::string> reference_rows() {
  std::ifstream in(std::string(VELNOR_TEST_FIXTURES) + "/command_table.tsv");
  std::vector<std::string> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') rows.push_back(line);
  }
  return rows;
}

TEST(CommandTable, EveryRowMatchesTheReference) {
  auto reference = reference_rows();
  const auto& table = command_table();
  // The size checks are fatal because the loop indexes reference with positions of the table.
  // Order counts too, and a new command needs a fixture row and a new total here.
  ASSERT_EQ(reference.size(), 159u);
  ASSERT_EQ(table.size(), reference.size());
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(describe_row(table[i]), reference[i]);
}

TEST(CommandTable, CountsNamesAndRefusals) {
  size_t ui = 0, async = 0, main_only = 0;
  std::set<std::string_view> names;
  for (const auto& spec : command_table()) {
    (spec.mode == Mode::Ui ? ui : async)++;
    EXPECT_TRUE(names.insert(spec.name).second) << "duplicate " << spec.name;
    EXPECT_GE(spec.name.size(), kMinCommandNameLength);
    EXPECT_LE(spec.name.size(), kMaxCommandNameLength);
    // Compares addresses: the lookup must return the row of the table itself, not a copy.
    EXPECT_EQ(find_command(spec.name), &spec);
    if (spec.caller == Caller::MainOnly) {
      ++main_only;
      // A main-only command answers a wrong window with this text, so an empty one would refuse
      // without a reason.
      EXPECT_FALSE(spec.refusal.empty()) << spec.name;
    }
  }
  // 83 and 76 add up to the 159 rows, so a change of mode moves both numbers.
  EXPECT_EQ(ui, 83u);
  EXPECT_EQ(async, 76u);
  EXPECT_EQ(main_only, 9u);
  EXPECT_EQ(find_command("set_mouse_shortcuts")->refusal, "set_mouse_shortcuts is only allowed from the main window");
  EXPECT_EQ(find_command("account_web_login_ticket_set")->refusal,
            "account secure token is only available from the main window");
  EXPECT_EQ(find_command("get_pre_ga_sqlite_cutoff_debug_info")->refusal,
            "pre-GA SQLite cutoff is only available from the main window");
}

TEST(CommandTable, NamesMatchByteForByte) {
  for (const char* name : {"Greet", "greet ", "gree", "", "x_very_long_command_name_that_is_not_here"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  EXPECT_NE(find_command("greet"), nullptr);
}

}  // namespace
}  // namespace velnor::commands
