// Per-window resource tables: objects a page refers to by number (HTTP
// requests and bodies, images, menus, tray icons, updates). A page can only
// reach the resources of its own window; closing a window drops them all.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "support/result.h"

namespace velnor::app {

using ResourceId = uint32_t;

class Resource {
 public:
  virtual ~Resource() = default;
  // Called once when the page closes the resource or its window goes away.
  virtual void close() {}
};

class ResourceTables {
 public:
  ResourceId add(const std::string& label, std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    ResourceId rid = next_id_++;
    tables_[label][rid] = std::move(resource);
    return rid;
  }

  // The resource `rid` of window `label` as T, or an error when the window
  // holds no such resource or it has another type.
  template <class T>
  Result<std::shared_ptr<T>> get(const std::string& label, ResourceId rid) const {
    std::lock_guard lock(mutex_);
    auto table = tables_.find(label);
    if (table != tables_.end()) {
      auto entry = table->second.find(rid);
      if (entry != table->second.end()) {
        if (auto typed = std::dynamic_pointer_cast<T>(entry->second)) return typed;
      }
    }
    return fail(invalid(rid));
  }

  Outcome<> close(const std::string& label, ResourceId rid) {
    std::shared_ptr<Resource> taken;
    {
      std::lock_guard lock(mutex_);
      auto table = tables_.find(label);
      if (table == tables_.end() || !table->second.count(rid)) return fail(invalid(rid));
      taken = std::move(table->second[rid]);
      table->second.erase(rid);
    }
    taken->close();  // outside the lock: closing may call back into the table
    return ok_status();
  }

  // Drops every resource of a window (its page reloaded or the window closed).
  void clear(const std::string& label) {
    std::map<ResourceId, std::shared_ptr<Resource>> taken;
    {
      std::lock_guard lock(mutex_);
      auto table = tables_.find(label);
      if (table == tables_.end()) return;
      taken = std::move(table->second);
      tables_.erase(table);
    }
    for (auto& [rid, resource] : taken) resource->close();
  }

  static std::string invalid(ResourceId rid) { return "resource id " + std::to_string(rid) + " is invalid"; }

 private:
  mutable std::mutex mutex_;
  ResourceId next_id_ = 1;
  std::map<std::string, std::map<ResourceId, std::shared_ptr<Resource>>> tables_;
};

}  // namespace velnor::app
