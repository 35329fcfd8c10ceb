// The one guard every worker thread body (or each unit of work of a long
// running thread) runs through: a body that throws is recorded by the panic
// hook, logged once as "[thread-panic] {label} panicked; panic hook should
// have written panic.log", and the process goes on.
//
// Also the event emitter threads that carry hook events to every window.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "support/json.h"

namespace velnor::app {
class AppHandle;
}

namespace velnor {

namespace guard_detail {
// Records the exception being handled under the label.
void record_guarded_panic(std::string_view label) noexcept;
}  // namespace guard_detail

// Runs the body; true when it ended by an exception (which never leaves).
template <class Body>
bool run_guarded(std::string_view label, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
    return false;
  } catch (...) {
    guard_detail::record_guarded_panic(label);
    return true;
  }
}

// Starts a thread whose whole body runs under the guard. Threads carry no
// name of their own; the label names them in the log.
template <class Body>
std::thread spawn_guarded(std::string label, Body body) {
  return std::thread([label = std::move(label), body = std::move(body)]() mutable { run_guarded(label, body); });
}

// HOOK_APP_HANDLE: the application handle the emitters and hook threads use,
// filled once by setup before any input thread starts; read without a lock.
// A second fill is refused (answers false).
bool set_hook_app_handle(app::AppHandle& app);
// Empties it when it holds `app`, whose application is going away.
void clear_hook_app_handle(app::AppHandle& app);
app::AppHandle* hook_app_handle();

// One event for every window, pushed by a hook thread.
struct HookEmitItem {
  std::string event;
  json payload;
};

namespace guard_detail {
struct HookEmitChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<HookEmitItem> items;
  std::optional<size_t> capacity;
  bool closed = false;
};
// Closes the channel when the last sending end is dropped.
struct SenderToken {
  explicit SenderToken(std::shared_ptr<HookEmitChannel> c) : channel(std::move(c)) {}
  ~SenderToken();
  std::shared_ptr<HookEmitChannel> channel;
};
}  // namespace guard_detail

class HookEmitReceiver;

// A sending end; copies share it. The queue closes when every copy is gone.
class HookEmitSender {
 public:
  // False when the queue is full (a bounded queue never blocks a hook).
  bool send(HookEmitItem item) const;

 private:
  friend std::pair<HookEmitSender, HookEmitReceiver> hook_emit_channel(std::optional<size_t>);
  explicit HookEmitSender(std::shared_ptr<guard_detail::SenderToken> token) : token_(std::move(token)) {}
  std::shared_ptr<guard_detail::SenderToken> token_;
};

// The receiving end, owned by one emitter thread.
class HookEmitReceiver {
 public:
  // The next item; nullopt once the queue is closed and empty.
  std::optional<HookEmitItem> receive();

 private:
  friend std::pair<HookEmitSender, HookEmitReceiver> hook_emit_channel(std::optional<size_t>);
  explicit HookEmitReceiver(std::shared_ptr<guard_detail::HookEmitChannel> c) : channel_(std::move(c)) {}
  std::shared_ptr<guard_detail::HookEmitChannel> channel_;
};

// A queue of hook events; unbounded unless a capacity is given.
std::pair<HookEmitSender, HookEmitReceiver> hook_emit_channel(std::optional<size_t> capacity = std::nullopt);

// Letters, digits, "-", "/", ":" and "_"; not empty.
bool is_valid_event_name(std::string_view event);

// Emits one item to every window under the guard with the label; an item
// arriving before HOOK_APP_HANDLE is filled, or one that cannot be emitted,
// is dropped without a log line. True when the guard caught a panic.
bool emit_to_all_guarded(std::string_view label, const HookEmitItem& item);
// The same with an explicit handle (null: dropped).
bool emit_to_app_guarded(std::string_view label, const HookEmitItem& item, app::AppHandle* app);

// Where an emitter finds the application (HOOK_APP_HANDLE unless told otherwise).
using AppLookup = app::AppHandle* (*)();

// The body of an emitter thread: emits every item until the queue closes.
void run_event_emitter(std::string_view label, HookEmitReceiver receiver, AppLookup app = hook_app_handle);
// Starts an emitter thread (the label names both the thread and each emission).
std::thread spawn_event_emitter(std::string label, HookEmitReceiver receiver, AppLookup app = hook_app_handle);

}  // namespace velnor
