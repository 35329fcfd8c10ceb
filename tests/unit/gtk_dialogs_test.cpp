// The GTK dialogs on a real X server: modal to the calling window, the
// chosen button or path comes back through the answer callback, and a dialog
// that dies with its window still answers. Runs under tests/cli/dialogs_gtk.sh.
#include <gtest/gtest.h>
// After gtest: the X11 headers define macros (None, Bool) that clash with it.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/linux/gtk_dialogs.h"

namespace velnor::platform {
namespace {

// One GTK window behind the Windows interface, under the label "main".
class OneWindow final : public Windows {
 public:
  // The pointer may be null: the fixture builds this object before GTK is initialised, and each
  // test assigns window_ once SetUp has made the real window.
  explicit OneWindow(GtkWidget* window) : window_(window) {}
  void add_event_listener(WindowEventListener) override {}
  // Answers false while window_ is null, so a test that destroys its window clears the pointer to
  // make "main" disappear for the code under test.
  bool exists(const std::string& label) const override { return label == "main" && window_; }
  std::vector<std::string> labels() const override { return {"main"}; }
  Outcome<> create(const std::string&, const WindowSpec&) override { return fail(std::string("no")); }
  Outcome<> destroy(const std::string&) override { return fail(std::string("no")); }
  std::optional<WindowState> state(const std::string&) const override { return std::nullopt; }
  Outcome<> show(const std::string&, bool) override { return ok_status(); }
  Outcome<> hide(const std::string&) override { return ok_status(); }
  Outcome<> focus(const std::string&) override { return ok_status(); }
  Outcome<> set_position(const std::string&, Point) override { return ok_status(); }
  Outcome<> set_size(const std::string&, int32_t, int32_t) override { return ok_status(); }
  Outcome<> set_always_on_top(const std::string&, bool) override { return ok_status(); }
  Outcome<> set_skip_taskbar(const std::string&, bool) override { return ok_status(); }
  Outcome<> set_focusable(const std::string&, bool) override { return ok_status(); }
  Outcome<> set_maximized(const std::string&, bool) override { return ok_status(); }
  // The X window id exists only once the widget is realized, which is why the fixture shows the
  // parent before a test asks for a dialog. The id is widened to the 64 bits of the interface.
  Result<uint64_t> native_handle(const std::string&) const override {
    return static_cast<uint64_t>(gdk_x11_window_get_xid(gtk_widget_get_window(window_)));
  }
  // Not owned here. The fixture's TearDown destroys whatever widget this still points to.
  GtkWidget* window_;
};

// Runs the GTK loop until `found` gives a toplevel of the type, or gives up.
GtkWindow* wait_for_toplevel(GType type) {
  // A steady clock keeps the five-second limit independent of changes to the system time.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    while (gtk_events_pending()) gtk_main_iteration();
    // GTK hands over the list but not references to the windows in it, so the list is freed below
    // and the windows are left alone. It is fetched anew each round because events may have added
    // or removed toplevels.
    GList* all = gtk_window_list_toplevels();
    GtkWindow* hit = nullptr;
    for (GList* it = all; it; it = it->next) {
      // The type check also accepts subclasses. The visibility check passes over a dialog that
      // exists but is not yet shown or is already hidden. With no break, the last match in the
      // list wins.
      if (G_TYPE_CHECK_INSTANCE_TYPE(it->data, type) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
        hit = GTK_WINDOW(it->data);
      }
    }
    g_list_free(all);
    if (hit) return hit;
    // Ten milliseconds between rounds keeps the wait from spinning on a full core.
    g_usleep(10000);
  }
  return nullptr;
}

// Runs the GTK loop until `done` holds (the save dialog checks the folder asynchronously).
bool pump_until(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < until) {
    while (gtk_events_pending()) gtk_main_iteration();
    // Asked again after the events were handled, so a condition they have just met is not followed
    // by a needless sleep.
    if (!done()) g_usleep(5000);
  }
  // Evaluated once more instead of returning a timeout flag: a condition met in the very last
  // round still counts.
  return done();
}

class GtkDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_setenv("NO_AT_BRIDGE", "1", TRUE);  // no accessibility bridge: see menu_gtk_test.cpp
    // gtk_init_check reports a display it cannot open, where gtk_init would end the whole test
    // program.
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) {
      // On a machine that is meant to have a display, the variable turns a silent skip into a
      // failure.
      if (std::getenv("VELNOR_REQUIRE_X11")) FAIL() << "no X display";
      GTEST_SKIP() << "no X display";
    }
    parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Showing the window realizes it, and handling the pending events lets GTK finish mapping it
    // before a dialog refers to it.
    gtk_widget_show(parent);
    while (gtk_events_pending()) gtk_main_iteration();
  }
  void TearDown() override {
    // Goes through window_ and not through parent: a test that destroyed the window itself has set
    // window_ to null, and parent would then dangle.
    if (windows.window_) gtk_widget_destroy(windows.window_);
    while (gtk_events_pending()) gtk_main_iteration();
  }
  GtkWidget* parent = nullptr;
  // Declared before dialogs, which takes it in its constructor; the members are destroyed in
  // reverse, so it also outlives dialogs.
  OneWindow windows{nullptr};
  GtkDialogs dialogs{windows};
};

TEST_F(GtkDialogsTest, MessageIsModalToItsWindowAndAnswersTheButton) {
  windows.window_ = parent;
  // The outer optional tells whether the callback ran, the inner one which button it named, so "no
  // answer yet" and "answered without a button" stay apart.
  std::optional<std::optional<size_t>> answer;
  // GTK reads an underscore in a mnemonic label as an accelerator mark and hides it, so "Keep_it"
  // shows whether the text is passed on literally.
  dialogs.show_message("main", {"Velnor", "Replace it?", MessageKind::Warning, {"Keep_it", "Replace"}},
                       [&](std::optional<size_t> chosen) { answer = chosen; });
  GtkWindow* dialog = wait_for_toplevel(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(dialog), GTK_WINDOW(parent));
  EXPECT_TRUE(gtk_window_get_modal(dialog));
  EXPECT_STREQ(gtk_window_get_title(dialog), "Velnor");
  // Response ids are the button indices: 0 is "Keep_it" and 1 is "Replace".
  GtkWidget* first = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(first)), "Keep_it");  // shown as written
  EXPECT_FALSE(answer.has_value());
  // The response signal is emitted inside this call, so the answer can be checked right after it
  // without running the loop.
  gtk_dialog_response(GTK_DIALOG(dialog), 1);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, std::optional<size_t>(1));
}

TEST_F(GtkDialogsTest, MessageClosedWithItsWindowAnswersNoButton) {
  windows.window_ = parent;
  int calls = 0;
  // Starts at 7 so that the empty value expected at the end must have been written by the
  // callback.
  std::optional<size_t> answer = 7;
  dialogs.show_message("main", {"", "Still there?", MessageKind::Info, {"OK"}}, [&](std::optional<size_t> chosen) {
    ++calls;
    answer = chosen;
  });
  ASSERT_NE(wait_for_toplevel(GTK_TYPE_MESSAGE_DIALOG), nullptr);
  gtk_widget_destroy(parent);
  // Cleared at once: TearDown would otherwise destroy the same widget a second time.
  windows.window_ = nullptr;
  while (gtk_events_pending()) gtk_main_iteration();
  // Counted because closing could be reported along more than one path, while the caller must hear
  // exactly one answer.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(answer, std::nullopt);
}

TEST_F(GtkDialogsTest, SaveProposesTheDefaultNameAndAnswersThePath) {
  windows.window_ = parent;
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  auto folder = std::filesystem::temp_directory_path() / ("velnor-dialog-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // Three states in one value: nothing (no answer yet), an empty inner optional (cancelled), and a
  // list of paths (accepted).
  std::optional<std::optional<std::vector<std::string>>> answer;
  FileDialogSpec spec;
  spec.mode = FileDialogMode::Save;
  spec.default_path = (folder / "out.txt").string();
  spec.filters = {{"Text", {"txt"}}};
  dialogs.show_file("main", spec, [&](std::optional<std::vector<std::string>> paths) { answer = paths; });
  GtkWindow* dialog = wait_for_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(dialog), GTK_WINDOW(parent));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, std::vector<std::string>{(folder / "out.txt").string()});

  // Without the reset, the wait after the second dialog would be satisfied by the first dialog's
  // answer.
  answer.reset();
  spec.mode = FileDialogMode::Open;
  dialogs.show_file("", spec, [&](std::optional<std::vector<std::string>> paths) { answer = paths; });
  dialog = wait_for_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(dialog), nullptr);  // no window asked: no parent
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, std::nullopt);
  std::filesystem::remove_all(folder);
}

TEST_F(GtkDialogsTest, FileChooserIsTitledByItsPageOrByWhatItDoes) {
  windows.window_ = parent;
  // An empty title asks for the one chosen from mode and directory; a title that is given replaces
  // it, as the last case shows.
  struct Case {
    FileDialogMode mode;
    bool directory;
    std::string title;
    const char* shown;
  };
  for (const Case& c : {Case{FileDialogMode::Open, false, "", "Open File"}, Case{FileDialogMode::Open, true, "", "Select Folder"},
                        Case{FileDialogMode::Save, false, "", "Save File"}, Case{FileDialogMode::Open, false, "Install from file", "Install from file"}}) {
    std::optional<std::optional<std::vector<std::string>>> answer;
    FileDialogSpec spec;
    spec.mode = c.mode;
    spec.directory = c.directory;
    spec.title = c.title;
    dialogs.show_file("main", spec, [&](std::optional<std::vector<std::string>> paths) { answer = paths; });
    GtkWindow* dialog = wait_for_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(dialog), c.shown);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    // The answer must be in before the next case starts, since the callback refers to this round's
    // local variable.
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
  }
}

}  // namespace
}  // namespace velnor::platform
