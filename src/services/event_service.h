// Events between the host and the pages: the host's emit/emit_to (the
// EventSink), and the pages' own `plugin:event|listen|unlisten|emit|emit_to`.
// A page subscribes to an event name; an event reaches the windows that
// listen to it as a script evaluated into the page's event API
// (window.__VELNOR_EVENTS__.deliver({event, payload})). A new document in a
// window starts without subscriptions.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "app/shell_services.h"

namespace velnor::services {

// Runs scripts in the page of a window; the webview layer implements it.
class PageScripts {
 public:
  virtual ~PageScripts() = default;
  // Any thread; the implementation moves to the UI thread itself.
  virtual void evaluate(const std::string& label, std::string script) = 0;
};

// Host listeners that fire once, on the next event of their name.
class OnceListeners {
 public:
  uint64_t add(const std::string& event, app::EventSink::HostListener listener);
  void remove(uint64_t id);
  // Takes out every listener of `event` and calls it (outside the lock).
  void fire(const std::string& event, const velnor::json& payload);
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<uint64_t, std::pair<std::string, app::EventSink::HostListener>> listeners_;
  uint64_t next_id_ = 1;
};

class EventService final : public app::ShellService, public app::EventSink {
 public:
  explicit EventService(PageScripts& pages) : pages_(pages) {}

  std::string_view name() const override { return "event"; }
  void handle(app::ShellCall call) override;

  // The host's events: every listening window, or only `target`.
  Outcome<> emit(const std::optional<std::string>& target, const std::string& event,
                 const velnor::json& payload) override;
  uint64_t listen_once(const std::string& event, HostListener listener) override {
    return host_listeners_.add(event, std::move(listener));
  }
  void remove_listener(uint64_t id) override { host_listeners_.remove(id); }

  // The window's page was replaced (or the window is gone): its listeners go.
  void forget_window(const std::string& label);
  // Windows with at least one listener for `event`.
  std::vector<std::string> listening_windows(const std::string& event) const;

  // The script that hands one event to a page.
  static std::string delivery_script(const std::string& event, const velnor::json& payload);

 private:
  commands::CommandResult listen(const app::ShellCall& call);
  commands::CommandResult unlisten(const app::ShellCall& call);
  commands::CommandResult emit_from_page(const app::ShellCall& call, bool to_target);
  void deliver(const std::optional<std::string>& target, const std::string& event, const velnor::json& payload);

  PageScripts& pages_;
  mutable std::mutex mutex_;
  // label -> event -> listener ids
  std::map<std::string, std::map<std::string, std::set<uint64_t>>> listeners_;
  uint64_t next_id_ = 1;
  OnceListeners host_listeners_;
};

}  // namespace velnor::services
