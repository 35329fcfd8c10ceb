// Shell services: the program's own services that pages call as
// "plugin:NAME|command" (log, store, opener, dialog, ...). The IPC bridge
// checks a call against the window's permission set before it gets here.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_dispatcher.h"
#include "permission_sets.h"

namespace velnor::app {

struct ShellCall {
  std::string command;  // the part after "|"
  json args = json::object();
  std::string caller;   // label of the calling window
  commands::ReplyChannel reply;  // answer exactly once, from any thread
  // URL allow entries of the grants that let the call through (opener, http).
  permissions::Grant grant = {};
};

class ShellService {
 public:
  virtual ~ShellService() = default;
  virtual std::string_view name() const = 0;
  virtual void handle(ShellCall call) = 0;
};

// The registered services, in registration order.
class ShellServiceRegistry {
 public:
  void add(std::shared_ptr<ShellService> service) {
    std::lock_guard lock(mutex_);
    services_.push_back(std::move(service));
  }
  std::shared_ptr<ShellService> find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    for (const auto& s : services_) {
      if (s->name() == name) return s;
    }
    return nullptr;
  }
  std::vector<std::string> order() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& s : services_) names.emplace_back(s->name());
    return names;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<ShellService>> services_;
};

}  // namespace velnor::app
