#include "app/gtk/gtk_shell.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include "launch_args.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/linux_clock.h"
#include "platform/linux/x11_screen.h"

namespace velnor::app {
namespace {

class GtkUiThread final : public UiThread {
 public:
  GtkUiThread() : owner_(std::this_thread::get_id()) {}
  void post(std::function<void()> fn) override {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
  bool is_ui_thread() const override { return std::this_thread::get_id() == owner_; }

 private:
  std::thread::id owner_;
};

class GtkExit final : public ExitControl {
 public:
  void exit(int code) override {
    code_ = code;
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  void restart() override {
    // Re-executes the program with the arguments it was started with.
    std::vector<char*> argv;
    std::vector<std::string> args = launch_args();
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
  }
  int code() const { return code_; }

 private:
  std::atomic<int> code_{0};
};

// Events go to the pages once windows carry webviews; until a page bridge is
// attached there is nobody to deliver to.
class GtkEvents final : public EventSink {
 public:
  Outcome<> emit(const std::optional<std::string>&, const std::string&, const velnor::json&) override {
    return ok_status();
  }
};

class GtkShell final : public Shell {
 public:
  GtkShell(Runtime& runtime, std::unique_ptr<platform::X11Screen> screen)
      : clock_(runtime.io()), screen_(std::move(screen)) {}
  UiThread& ui() override { return ui_; }
  EventSink& events() override { return events_; }
  ExitControl& exit_control() override { return exit_; }
  platform::Platform platform() override {
    platform::Platform p = memory_.platform();
    p.clock = &clock_;
    p.screen = screen_.get();
    return p;
  }
  void attach(Host&) override {}
  int run_event_loop() override {
    gtk_main();
    return exit_.code();
  }

 private:
  GtkUiThread ui_;
  GtkEvents events_;
  GtkExit exit_;
  platform::LinuxClock clock_;
  std::unique_ptr<platform::X11Screen> screen_;
  // Windows, clipboard and keys stay in memory until their X11 backends exist.
  platform::FakePlatform memory_;
};

}  // namespace

std::unique_ptr<Shell> make_gtk_shell(Runtime& runtime, std::string& error) {
  XInitThreads();
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "cannot open display";
    return nullptr;
  }
  auto screen = platform::X11Screen::open();
  if (!screen) {
    error = "cannot open display";
    return nullptr;
  }
  return std::make_unique<GtkShell>(runtime, std::move(screen));
}

}  // namespace velnor::app
