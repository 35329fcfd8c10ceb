/*
 * Drives command calls end to end and compares the answers, error texts word for word. Calls go in
 * through the call helper of TestHost or as an InvokeRequest holding name, arguments, a bytes
 * flag, the calling window and a reply function that receives the result. The tests pin an order:
 * arguments are read first, and only then is a caller rule or a missing handler reported. Tests
 * that need their own handlers build a second dispatcher on the app of the host.
 */
#include "commands/command_dispatcher.h"

#include <gtest/gtest.h>

#include "test_env.h"

namespace velnor::commands {
namespace {

using velnor::testing::TempProfile;
using velnor::testing::TestHost;

// An unexpected success is recorded as a failure and gives an empty string, so error() is not read
// on a good result. A string error comes back without JSON quotes, another type as its JSON text.
std::string error_text(const CommandResult& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() ? "" : (r.error().is_string() ? r.error().get<std::string>() : r.error().dump());
}

TEST(Dispatcher, GreetAndNotFound) {
  TestHost t;
  auto greet = t.call("greet", {{"name", "x"}});
  ASSERT_TRUE(greet.ok());
  EXPECT_NE(greet.value().get<std::string>().find("x"), std::string::npos);
  EXPECT_EQ(greet.value().get<std::string>().find('\n'), std::string::npos);
  // Near misses: other case, trailing space, prefix, empty. The message repeats the name
  // untrimmed, so the empty one leaves two spaces in a row.
  for (const char* name : {"Greet", "greet ", "gree", ""}) {
    EXPECT_EQ(error_text(t.call(name, {{"name", "x"}})), "Command " + std::string(name) + " not found");
  }
  EXPECT_EQ(error_text(t.call("extension_read_source", {{"path", "x"}})), "Command extension_read_source not found");
}

// An enum argument may be a string or an object with the variant as its key. {"shown": null} fails
// on the key, while {"show": 1} has a known key and fails on its value, since a unit variant
// carries none. An array payload has no keys, so greet with ["x"] reports name as missing.
TEST(Dispatcher, ArgumentRules) {
  TestHost t;
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  // One problem is reported per call, so whatever comes before the argument a row is about has to
  // be valid. With r at 255, the largest u8, reading moves on and the message names g with -1; 256
  // already stops at r. A fraction such as 1.5 is a wrong type, not a wrong value, and 2147483648
  // is one above the largest i32.
  const Case cases[] = {
      {"get_cursor_info_for_point", {{"x", 1}},
       "invalid args `y` for command `get_cursor_info_for_point`: command get_cursor_info_for_point missing "
       "required key y"},
      {"set_acrylic_tint", {{"label", "main"}, {"r", 256}, {"g", 0}, {"b", 0}, {"a", 0}},
       "invalid args `r` for command `set_acrylic_tint`: invalid value: integer `256`, expected u8"},
      {"set_acrylic_tint", {{"label", "main"}, {"r", 1.5}, {"g", 0}, {"b", 0}, {"a", 0}},
       "invalid args `r` for command `set_acrylic_tint`: invalid type: floating point `1.5`, expected u8"},
      {"set_acrylic_tint", {{"label", "main"}, {"r", 255}, {"g", -1}, {"b", 0}, {"a", 0}},
       "invalid args `g` for command `set_acrylic_tint`: invalid value: integer `-1`, expected u8"},
      {"greet", {{"name", 5}}, "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string"},
      {"greet", {{"name", nullptr}}, "invalid args `name` for command `greet`: invalid type: null, expected a string"},
      {"greet", json::array({"x"}),
       "invalid args `name` for command `greet`: command greet missing required key name"},
      {"show_translation_near_cursor", {{"x", 2147483648LL}, {"y", 0}},
       "invalid args `x` for command `show_translation_near_cursor`: invalid value: integer `2147483648`, expected "
       "i32"},
      {"hide_window_if_lifecycle_current", {{"label", "main"}, {"expectedVersion", 1}, {"expectedIntent", "shown"}},
       "invalid args `expectedIntent` for command `hide_window_if_lifecycle_current`: unknown variant `shown`, "
       "expected `show` or `hide`"},
      {"ocr_cursor_capture", {{"x", 0}, {"y", 0}, {"scope", "line"}, {"lang", "en"}, {"cjkLatinSpace", true}},
       "invalid args `scope` for command `ocr_cursor_capture`: unknown variant `line`, expected one of `word`, "
       "`sentence`, `paragraph`"},
      {"hide_window_if_lifecycle_current", {{"label", "main"}, {"expectedVersion", -3}, {"expectedIntent", "show"}},
       "invalid args `expectedVersion` for command `hide_window_if_lifecycle_current`: invalid value: integer `-3`, "
       "expected u64"},
      {"set_mouse_shortcuts", {{"shortcuts", {"a", 1}}},
       "invalid args `shortcuts` for command `set_mouse_shortcuts`: invalid type: integer `1`, expected a string"},
      {"debug_report_webview_heartbeat", {{"payload", "x"}},
       "invalid args `payload` for command `debug_report_webview_heartbeat`: invalid type: string \"x\", expected "
       "struct WebviewHeartbeatPayload"},
      {"detect_language", json::object(),
       "invalid args `text` for command `detect_language`: command detect_language missing required key text"},
      {"hide_window_if_lifecycle_current", {{"label", "main"}, {"expectedVersion", 1}, {"expectedIntent", {{"shown", nullptr}}}},
       "invalid args `expectedIntent` for command `hide_window_if_lifecycle_current`: unknown variant `shown`, "
       "expected `show` or `hide`"},
      {"hide_window_if_lifecycle_current", {{"label", "main"}, {"expectedVersion", 1}, {"expectedIntent", {{"show", 1}}}},
       "invalid args `expectedIntent` for command `hide_window_if_lifecycle_current`: invalid type: integer `1`, "
       "expected unit variant"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(t.call(c.command, c.args)), c.error) << c.command;
}

TEST(Dispatcher, NullOptionalCountsAsAbsentAndExtrasAreIgnored) {
  TestHost t;
  HandlerTable table;
  // The handler hands back the arguments it was given, which shows what reading them left: targetX
  // with null and the unknown extra are both gone.
  table.bind("show_translation_near_cursor", [](CommandCall& call) -> CommandResult { return call.args; });
  CommandDispatcher dispatcher(t.host().app(), std::move(table));
  std::optional<CommandResult> result;
  dispatcher.dispatch(InvokeRequest{"show_translation_near_cursor",
                                    {{"x", 1}, {"y", 2}, {"targetX", nullptr}, {"extra", true}},
                                    false,
                                    "main",
                                    [&](CommandResult r) { result = r; }});
  ASSERT_TRUE(result && result->ok());
  EXPECT_EQ(result->value(), json({{"x", 1}, {"y", 2}}));
  dispatcher.dispatch(InvokeRequest{"show_translation_near_cursor",
                                    {{"x", 1}, {"y", 2}, {"openIntent", {{"explicitOpen", nullptr}}}},
                                    false,
                                    "main",
                                    [&](CommandResult r) { result = r; }});
  ASSERT_TRUE(result && result->ok()) << "a unit variant may come as an object";
  auto d = t.call("detect_language", {{"text", "bonjour"}, {"whatever", 1}});
  ASSERT_TRUE(d.ok());
  // Comparing the dumped text also fixes the key order and the number kind: an integer zero would
  // print as 0, not 0.0.
  EXPECT_EQ(d.value().dump(), R"({"lang":"","confidence":0.0})");
}

TEST(Dispatcher, RowsWithoutHandlerSayNotImplementedAfterReadingArguments) {
  TestHost t;
  // With an empty handler table the command is known but has nothing to run. The second call shows
  // that a missing label is reported before the missing handler.
  CommandDispatcher dispatcher(t.host().app(), HandlerTable{});
  std::optional<CommandResult> result;
  auto reply = [&](CommandResult r) { result = r; };
  dispatcher.dispatch(InvokeRequest{"hide_window", {{"label", "main"}}, false, "main", reply});
  EXPECT_EQ(error_text(*result), "command hide_window is not implemented yet");
  dispatcher.dispatch(InvokeRequest{"hide_window", json::object(), false, "main", reply});
  EXPECT_EQ(error_text(*result),
            "invalid args `label` for command `hide_window`: command hide_window missing required key label");
  EXPECT_EQ(dispatcher.unimplemented().size(), command_table().size());
}

TEST(Dispatcher, CommandsWithoutArgumentsAcceptAnyPayload) {
  TempProfile profile;
  TestHost t;
  for (json payload : {json("text"), json(nullptr), json::array({1}), json::object({{"x", 1}})}) {
    auto r = t.call("extension_take_pending_install_files", payload);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), json::array());
  }
}

TEST(Dispatcher, BytesPayloadFailsTheFirstArgument) {
  TestHost t;
  std::optional<CommandResult> result;
  // The true after the arguments marks a bytes payload. It has no keys to search, so the first
  // argument fails with a wording of its own, not the one for a missing key.
  t.host().dispatcher().dispatch(
      InvokeRequest{"greet", json(), true, "main", [&](CommandResult r) { result = std::move(r); }});
  ASSERT_TRUE(result);
  EXPECT_EQ(error_text(*result),
            "invalid args `name` for command `greet`: command greet expected a value for key name but the IPC call "
            "used a bytes payload");
}

TEST(Dispatcher, MainOnlyRefusesAfterReadingArguments) {
  TestHost t;
  // The third parameter is the label of the calling window. With valid arguments the caller rule
  // answers; with the key missing the argument error wins, although the window is wrong in both
  // calls.
  EXPECT_EQ(error_text(t.call("set_mouse_shortcuts", {{"shortcuts", json::array()}}, "capsule")),
            "set_mouse_shortcuts is only allowed from the main window");
  EXPECT_EQ(error_text(t.call("set_mouse_shortcuts", json::object(), "capsule")),
            "invalid args `shortcuts` for command `set_mouse_shortcuts`: command set_mouse_shortcuts missing required "
            "key shortcuts");
  EXPECT_EQ(error_text(t.call("get_pre_ga_sqlite_cutoff_debug_info", json::object(), "ocr")),
            "pre-GA SQLite cutoff is only available from the main window");
  // Labels are compared with their case, so Main is not the main window.
  EXPECT_EQ(error_text(t.call("account_secure_token_get", {{"namespace", "n"}}, "Main")),
            "account secure token is only available from the main window");
}

TEST(Dispatcher, CallerlessWebviewIsRefusedForCallerCommands) {
  TestHost t;
  // An empty label means that no window is behind the call, which a command acting on its caller
  // can't do without.
  EXPECT_EQ(error_text(t.call("start_window_drag", json::object(), "")), "current webview is not a WebviewWindow");
}

TEST(Dispatcher, AsyncCommandsAnswerFromTheirTask) {
  TestHost t;
  std::atomic<bool> answered{false};
  std::optional<CommandResult> result;
  std::mutex m;
  bool handled = t.host().dispatcher().handle_invoke(InvokeRequest{
      "write_clipboard", json::object(), false, "main", [&](CommandResult r) {
        // The reply may run on another thread. The result is stored before the flag is set, and
        // both sides take the mutex, so the test doesn't read a half-written result.
        std::lock_guard lock(m);
        result = std::move(r);
        answered = true;
      }});
  EXPECT_TRUE(handled);
  // Waits at most 200 times 5 ms, about one second, so a lost reply fails the assertion below
  // instead of hanging.
  for (int i = 0; i < 200 && !answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::lock_guard lock(m);
  ASSERT_TRUE(result);
  EXPECT_EQ(error_text(*result),
            "invalid args `text` for command `write_clipboard`: command write_clipboard missing required key text");
}

TEST(Dispatcher, HandleInvokeReturnsFalseWithoutReplyingForUnknownNames) {
  TestHost t;
  bool replied = false;
  // For handle_invoke the return value alone tells that a name is unknown; no not found error is
  // sent.
  EXPECT_FALSE(t.host().dispatcher().handle_invoke(
      InvokeRequest{"nope_nope", json::object(), false, "main", [&](CommandResult) { replied = true; }}));
  EXPECT_FALSE(replied);
}

TEST(Dispatcher, ThrowingHandlerAnswersWithAnError) {
  TestHost t;
  HandlerTable table;
  // The exception must not escape dispatch: it becomes an error answer, and its text also goes to
  // the reporter.
  table.bind("greet", [](CommandCall&) -> CommandResult { throw std::runtime_error("boom"); });
  CommandDispatcher dispatcher(t.host().app(), std::move(table));
  std::string reported;
  // The text arrives as a string_view, so it is copied into a string that stays valid after the
  // exception is gone.
  dispatcher.set_panic_reporter([&](std::string_view, std::string_view what) { reported = what; });
  std::optional<CommandResult> result;
  dispatcher.dispatch(InvokeRequest{"greet", {{"name", "x"}}, false, "main", [&](CommandResult r) { result = r; }});
  ASSERT_TRUE(result);
  EXPECT_EQ(error_text(*result), "command greet panicked: boom");
  EXPECT_EQ(reported, "boom");
}

TEST(Dispatcher, StoragePathCommands) {
  TempProfile profile;
  TestHost t;
  auto url = t.call("get_client_sqlite_db_url");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url.value(), "sqlite:" + (profile.root() / "data" / "velnor.db").string());
  EXPECT_TRUE(std::filesystem::is_directory(profile.root() / "data"));
  auto store = t.call("get_client_store_file_path", {{"fileName", "local.json"}});
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(store.value(), (profile.root() / "config" / "local.json").string());
  // A name with a separator could lead out of the config folder, so it is refused, not normalised.
  EXPECT_EQ(error_text(t.call("get_client_store_file_path", {{"fileName", "../x.json"}})),
            "store file name must not contain path separators: ../x.json");
}

}  // namespace
}  // namespace velnor::commands
