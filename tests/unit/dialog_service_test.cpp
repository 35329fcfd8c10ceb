// The "dialog" shell service on the dialog double: what it asks the dialog
// for, what the page gets for each choice, and the arguments it refuses.
#include "services/dialog_service.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/fake/fake_dialogs.h"

namespace velnor::services {
namespace {

using platform::FileDialogMode;
using platform::FileDialogSpec;
using platform::MessageDialogSpec;

// Stands in for the page, the UI thread and the user. A call goes to the service, the queued UI
// work opens a dialog on the double, and a later choose_button or choose_files delivers the answer
// through the callback. The service is built from ui and dialogs, so both have to be declared
// before it.
class DialogServiceTest : public ::testing::Test {
 protected:
  app::QueueUiThread ui;
  platform::FakeDialogs dialogs;
  DialogService service{ui, dialogs};
  // Stays empty while a dialog is open, which is how the tests tell a pending call from an
  // answered one.
  std::optional<commands::CommandResult> answer;

  // Sends the call and lets the UI thread open the dialog; the answer waits for the user.
  void call(const std::string& command, json args, const std::string& window = "main") {
    // Without the reset, an answer left by an earlier call could pass for the answer to this one.
    answer.reset();
    service.handle(app::ShellCall{command, std::move(args), window, [this](commands::CommandResult r) { answer = std::move(r); }});
    ui.run_pending();
  }
  // Gives the error text. If the call is unanswered or succeeded, it records a failure and returns
  // an empty text instead of reading a missing error, so a table loop can go on.
  std::string refusal() {
    EXPECT_TRUE(answer && !answer->ok());
    return answer && !answer->ok() ? answer->error().get<std::string>() : "";
  }
  // Needs at least one dialog shown. std::get throws if the latest one was a file dialog, so a
  // wrong kind of dialog fails the test.
  MessageDialogSpec last_message() { return std::get<MessageDialogSpec>(dialogs.shown().back().spec); }
  FileDialogSpec last_file() { return std::get<FileDialogSpec>(dialogs.shown().back().spec); }
};

// The dialog gets its buttons in reverse of the set's name: YesNo arrives as No, Yes. Index 1 is
// therefore Yes, and the page gets the label, not the index.
TEST_F(DialogServiceTest, MessageAnswersOnlyWhenTheUserChooses) {
  call("message", {{"message", "Delete it?"}, {"title", "Velnor"}, {"kind", "warning"}, {"buttons", "YesNo"}},
       "translation");
  EXPECT_FALSE(answer.has_value());  // nothing waits while the dialog is open
  ASSERT_EQ(dialogs.open_count(), 1u);
  EXPECT_EQ(dialogs.shown().back().parent, "translation");
  auto spec = last_message();
  EXPECT_EQ(spec.title, "Velnor");
  EXPECT_EQ(spec.message, "Delete it?");
  EXPECT_EQ(spec.kind, platform::MessageKind::Warning);
  EXPECT_EQ(spec.buttons, (std::vector<std::string>{"No", "Yes"}));
  dialogs.choose_button(1);
  ASSERT_TRUE(answer && answer->ok());
  // The first star opens the optional, the second the command result.
  EXPECT_EQ(**answer, json("Yes"));
}

// The chosen index counts in the dialog's own order, so for OkCancel 0 is Cancel and 1 is Ok.
// nullopt stands for closing the dialog without a button. That answers Cancel where the set has
// it, No for YesNo, Ok for a lone Ok, and null for custom labels, where no label is known to mean
// refusal.
TEST_F(DialogServiceTest, MessageButtonSetsAndDismissal) {
  struct Case {
    json buttons;
    std::optional<size_t> chosen;
    json expected;
  };
  const Case cases[] = {
      {nullptr, 0, "Ok"},
      {nullptr, std::nullopt, "Ok"},
      {"Ok", 0, "Ok"},
      {"OkCancel", 1, "Ok"},
      {"OkCancel", 0, "Cancel"},
      {"OkCancel", std::nullopt, "Cancel"},
      {"YesNo", std::nullopt, "No"},
      {"YesNoCancel", 1, "No"},
      {"YesNoCancel", std::nullopt, "Cancel"},
      {json::array({"Keep", "Replace"}), 1, "Replace"},
      {json::array({"Keep", "Replace"}), std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    json args = {{"message", "m"}};
    // A null row leaves the key out, which tests the default button set rather than an explicit
    // null.
    if (!c.buttons.is_null()) args["buttons"] = c.buttons;
    call("message", args);
    dialogs.choose_button(c.chosen);
    ASSERT_TRUE(answer && answer->ok()) << c.buttons.dump();
    // The failure text shows -1 for a dismissed dialog.
    EXPECT_EQ(**answer, c.expected) << c.buttons.dump() << " chosen " << (c.chosen ? int(*c.chosen) : -1);
  }
}

// The shape of the answer follows the request: one string for a single choice, a list when
// multiple is set, and null when the user dismisses the dialog.
TEST_F(DialogServiceTest, OpenAnswersAPathAListOrNull) {
  call("open", {{"title", "Pick"}, {"filters", {{{"name", "Images"}, {"extensions", {"png", "jpg"}}}}},
                {"defaultPath", "/home/u/pics"}, {"recursive", true}});
  auto spec = last_file();
  EXPECT_EQ(spec.mode, FileDialogMode::Open);
  EXPECT_EQ(spec.title, "Pick");
  ASSERT_EQ(spec.filters.size(), 1u);
  EXPECT_EQ(spec.filters[0].name, "Images");
  EXPECT_EQ(spec.filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
  EXPECT_EQ(spec.default_path, "/home/u/pics");
  // The request does not mention multiple, so it has to default to false.
  EXPECT_FALSE(spec.multiple);
  dialogs.choose_files(std::vector<std::string>{"/home/u/pics/a.png"});
  EXPECT_EQ(**answer, json("/home/u/pics/a.png"));

  call("open", {{"multiple", true}, {"directory", true}});
  EXPECT_TRUE(last_file().multiple);
  EXPECT_TRUE(last_file().directory);
  dialogs.choose_files(std::vector<std::string>{"/a", "/b"});
  EXPECT_EQ(**answer, json({"/a", "/b"}));

  call("open", json::object());
  dialogs.choose_files(std::nullopt);
  EXPECT_EQ(**answer, json(nullptr));
}

// The flags are sent as true and must arrive as false. They are dropped without an error, and the
// answer stays a single string.
TEST_F(DialogServiceTest, SaveIgnoresOpenOnlyFlags) {
  call("save", {{"defaultPath", "/tmp/out.txt"}, {"multiple", true}, {"directory", true}});
  auto spec = last_file();
  EXPECT_EQ(spec.mode, FileDialogMode::Save);
  EXPECT_FALSE(spec.multiple);
  EXPECT_FALSE(spec.directory);
  dialogs.choose_files(std::vector<std::string>{"/tmp/out.txt"});
  EXPECT_EQ(**answer, json("/tmp/out.txt"));
  call("save", json::object());
  dialogs.choose_files(std::nullopt);
  EXPECT_EQ(**answer, json(nullptr));
}

TEST_F(DialogServiceTest, RefusesBadArgumentsWithoutOpeningADialog) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"message", json::object(), "invalid args `message` for command `plugin:dialog|message`: missing required key message"},
      {"message", {{"message", 3}}, "invalid args `message` for command `plugin:dialog|message`: expected a string"},
      {"message", {{"message", "m"}, {"kind", "fatal"}},
       "invalid args `kind` for command `plugin:dialog|message`: expected info, warning or error"},
      {"message", {{"message", "m"}, {"buttons", "OkMaybe"}},
       "invalid args `buttons` for command `plugin:dialog|message`: unknown button set OkMaybe"},
      {"message", {{"message", "m"}, {"buttons", json::array({"a", "b", "c", "d"})}},
       "invalid args `buttons` for command `plugin:dialog|message`: expected Ok, OkCancel, YesNo, YesNoCancel or 1 to 3 labels"},
      {"message", {{"message", "m"}, {"buttons", json::array({""})}},
       "invalid args `buttons` for command `plugin:dialog|message`: a button label is empty"},
      {"open", {{"filters", "png"}},
       "invalid args `filters` for command `plugin:dialog|open`: expected a list of {name, extensions}"},
      {"open", {{"filters", {{{"name", "x"}, {"extensions", {"../*"}}}}}},
       "invalid args `filters` for command `plugin:dialog|open`: invalid extension ../*"},
      {"open", {{"multiple", "yes"}}, "invalid args `multiple` for command `plugin:dialog|open`: expected a boolean"},
      {"save", {{"defaultPath", 1}}, "invalid args `defaultPath` for command `plugin:dialog|save`: expected a string"},
      {"ask", json::object(), "unknown command plugin:dialog|ask"},
  };
  for (const auto& c : cases) {
    call(c.command, c.args);
    // No choice is made before this, so the refusal must have arrived by the time call returns.
    EXPECT_EQ(refusal(), c.error) << c.command << " " << c.args.dump();
  }
  // Checked after the loop, so a dialog opened by whichever row is caught here.
  EXPECT_TRUE(dialogs.shown().empty());
}

}  // namespace
}  // namespace velnor::services
