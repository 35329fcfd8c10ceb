// The application handle: what every command handler and background task
// reaches the rest of the program through (states, platform, UI thread,
// runtime, events, exit).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/json.h"

#include "app/resource_table.h"
#include "app/runtime.h"
#include "app/state_registry.h"
#include "app/ui_thread.h"
#include "platform/platform.h"
#include "support/result.h"

namespace velnor {
struct AppContext;
}

namespace velnor::app {

// Delivers host events to the pages. target nullopt = every window.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual Outcome<> emit(const std::optional<std::string>& target, const std::string& event,
                        const velnor::json& payload) = 0;
  // The host's own listener for the next event of that name from any source
  // (a page's emit or the host's); it removes itself when it fires. Answers
  // an id for remove_listener, 0 when the sink carries no events back.
  using HostListener = std::function<void(const velnor::json& payload)>;
  virtual uint64_t listen_once(const std::string&, HostListener) { return 0; }
  // Removes a listener that has not fired; unknown ids are ignored.
  virtual void remove_listener(uint64_t) {}
};

// How the process leaves: the program exits its loop, tools record the request.
class ExitControl {
 public:
  virtual ~ExitControl() = default;
  virtual void exit(int code) = 0;
  virtual void restart() = 0;
};

class AppHandle {
 public:
  AppHandle(std::shared_ptr<const AppContext> context, platform::Platform platform, UiThread& ui,
            Runtime& runtime, EventSink& events, ExitControl& exit);

  const AppContext& context() const { return *context_; }
  platform::Platform& platform() { return platform_; }
  UiThread& ui() { return ui_; }
  Runtime& runtime() { return runtime_; }
  StateRegistry& states() { return states_; }
  ResourceTables& resources() { return resources_; }

  // The registered state of type T; every state is registered at start-up.
  template <class T>
  T& state() {
    auto s = states_.try_get<T>();
    if (!s) throw std::logic_error("application state not registered");
    return *s;
  }
  template <class T>
  std::shared_ptr<T> state_handle() {
    return states_.try_get<T>();
  }

  Outcome<> emit(const std::string& event, const velnor::json& payload);
  Outcome<> emit_to(const std::string& label, const std::string& event, const velnor::json& payload);
  uint64_t listen_once(const std::string& event, EventSink::HostListener listener) {
    return events_.listen_once(event, std::move(listener));
  }
  void remove_listener(uint64_t id) { events_.remove_listener(id); }
  // Labels of every existing webview window, shown or hidden, loaded or not.
  std::vector<std::string> webview_labels() const { return platform_.windows->labels(); }
  void exit(int code) { exit_.exit(code); }
  void restart() { exit_.restart(); }

 private:
  std::shared_ptr<const AppContext> context_;
  platform::Platform platform_;
  UiThread& ui_;
  Runtime& runtime_;
  EventSink& events_;
  ExitControl& exit_;
  StateRegistry states_;
  ResourceTables resources_;
};

}  // namespace velnor::app
