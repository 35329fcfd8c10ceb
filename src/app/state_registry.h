// Application states: one instance per type, registered once at start-up in a
// fixed order and reached by type from anywhere in the host.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace velnor::app {

class StateRegistry {
 public:
  // Registers a fully built state; a second state of one type is refused.
  template <class T>
  bool manage(std::shared_ptr<T> state, std::string name) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(state));
    if (inserted) order_.push_back(std::move(name));
    return inserted;
  }

  // The state of type T, or nullptr when none is registered.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // Names in registration order.
  std::vector<std::string> order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::string> order_;
};

}  // namespace velnor::app
