// Test helpers: a private profile folder as LOCALAPPDATA, and a host on the
// platform double.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/runtime.h"
#include "app/ui_thread.h"
#include "context/app_context.h"
#include "host.h"
#include "services/event_service.h"
#include "platform/fake/fake_platform.h"

namespace velnor::testing {

// Waits for a condition with a generous limit (a loaded CI machine), looking
// again every few milliseconds; never a fixed sleep.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A fresh temporary folder used as LOCALAPPDATA.
class TempProfile {
 public:
  TempProfile();
  ~TempProfile();
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path root() const { return dir_ / "Velnor"; }

 private:
  std::filesystem::path dir_;
  ScopedEnv env_;
};

class NullEvents final : public app::EventSink {
 public:
  Outcome<> emit(const std::optional<std::string>& target, const std::string& event,
                const velnor::json& payload) override;
  uint64_t listen_once(const std::string& event, HostListener listener) override {
    return host_listeners.add(event, std::move(listener));
  }
  void remove_listener(uint64_t id) override { host_listeners.remove(id); }
  // A page's emit: reaches the host's listeners.
  void page_emit(const std::string& event, const velnor::json& payload) { host_listeners.fire(event, payload); }
  struct Emitted {
    std::optional<std::string> target;
    std::string event;
    velnor::json payload;
  };
  std::vector<Emitted> emitted;
  std::mutex mutex;
  // Called after each emit is recorded (outside the lock); may answer like a page.
  std::function<void(const Emitted&)> on_emit;
  // Fails every emit with this text when set.
  std::optional<std::string> emit_error;
  services::OnceListeners host_listeners;
};

class NullExit final : public app::ExitControl {
 public:
  void exit(int code) override { exit_code = code; }
  void restart() override { restarted = true; }
  std::optional<int> exit_code;
  bool restarted = false;
};

// A whole host on the double; call() waits for the answer, pumping the UI queue.
class TestHost {
 public:
  explicit TestHost(velnor::json scenario = velnor::json::object());
  // As the program does: the runtime's threads end before the host goes, so
  // no job they still run (a server started at setup) outlives it.
  ~TestHost() { runtime_.shutdown(); }
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;
  commands::CommandResult call(const std::string& command, velnor::json args = velnor::json::object(),
                               const std::string& window = "main");
  platform::FakePlatform& fake() { return *fake_; }
  Host& host() { return *host_; }
  app::QueueUiThread& ui() { return ui_; }
  NullEvents& events() { return events_; }
  NullExit& exits() { return exit_; }

 private:
  std::unique_ptr<platform::FakePlatform> fake_;
  app::Runtime runtime_{2, 2};
  app::QueueUiThread ui_;
  NullEvents events_;
  NullExit exit_;
  std::unique_ptr<Host> host_;
};

}  // namespace velnor::testing
