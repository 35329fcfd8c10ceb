/*
 * Turns an exception that escapes a guarded body into log records, and carries hook events from
 * hook threads to the application. A sender puts items in a mutex-guarded queue, and the emitter
 * loop takes them out and emits each one under the guard. The queue closes when the last copy of
 * the sender lets go of the shared token, and the loop ends once the remaining items are out. The
 * application handle is one atomic pointer, looked up again for each item.
 */
#include "logging/thread_guard.h"

#include <atomic>

#include "app/app_handle.h"
#include "logging/logging.h"
#include "logging/panic_log.h"

namespace velnor {
namespace {

constexpr std::string_view kGuardTarget = "velnor_lib::thread_guard";

std::atomic<app::AppHandle*> g_hook_app_handle{nullptr};

}  // namespace

namespace guard_detail {

// Has to run inside a catch block, because the message is taken from the exception being handled.
void record_guarded_panic(std::string_view label) noexcept {
  try {
    panic::report(panic::current_exception_message());
    if (log::max_level() != log::LevelFilter::Off) {
      log::error(kGuardTarget,
                 "[thread-panic] " + std::string(label) + " panicked; panic hook should have written panic.log");
    }
  } catch (...) {
    // Nothing may leave the guard.
  }
}

SenderToken::~SenderToken() {
  {
    // The flag changes under the mutex so that a receiver between its check and its wait cannot
    // miss the wake-up.
    std::lock_guard lock(channel->mutex);
    channel->closed = true;
  }
  channel->ready.notify_all();
}

}  // namespace guard_detail

bool set_hook_app_handle(app::AppHandle& app) {
  app::AppHandle* expected = nullptr;
  return g_hook_app_handle.compare_exchange_strong(expected, &app, std::memory_order_release);
}

void clear_hook_app_handle(app::AppHandle& app) {
  // The exchange fails when another handle is stored, so a late clear cannot remove a newer one.
  app::AppHandle* expected = &app;
  g_hook_app_handle.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

app::AppHandle* hook_app_handle() { return g_hook_app_handle.load(std::memory_order_acquire); }

bool HookEmitSender::send(HookEmitItem item) const {
  auto& channel = *token_->channel;
  {
    std::lock_guard lock(channel.mutex);
    // With a capacity of 2 and two items waiting, a third is refused and not queued.
    if (channel.capacity && channel.items.size() >= *channel.capacity) return false;
    channel.items.push_back(std::move(item));
  }
  channel.ready.notify_one();
  return true;
}

std::optional<HookEmitItem> HookEmitReceiver::receive() {
  std::unique_lock lock(channel_->mutex);
  channel_->ready.wait(lock, [this] { return !channel_->items.empty() || channel_->closed; });
  // Waiting items come before the closed flag, so an empty queue here means closed and drained.
  if (channel_->items.empty()) return std::nullopt;
  HookEmitItem item = std::move(channel_->items.front());
  channel_->items.pop_front();
  return item;
}

std::pair<HookEmitSender, HookEmitReceiver> hook_emit_channel(std::optional<size_t> capacity) {
  auto channel = std::make_shared<guard_detail::HookEmitChannel>();
  channel->capacity = capacity;
  // The receiver gets the channel and not the token, since a token in its hands would keep the
  // queue open.
  return {HookEmitSender(std::make_shared<guard_detail::SenderToken>(channel)), HookEmitReceiver(channel)};
}

bool is_valid_event_name(std::string_view event) {
  if (event.empty()) return false;
  for (char c : event) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool emit_to_app_guarded(std::string_view label, const HookEmitItem& item, app::AppHandle* app) {
  return run_guarded(label, [&] {
    if (app == nullptr) return;
    if (!is_valid_event_name(item.event)) return;
    (void)app->emit(item.event, item.payload);  // a failed emission is dropped silently
  });
}

bool emit_to_all_guarded(std::string_view label, const HookEmitItem& item) {
  return emit_to_app_guarded(label, item, hook_app_handle());
}

void run_event_emitter(std::string_view label, HookEmitReceiver receiver, AppLookup app) {
  while (auto item = receiver.receive()) (void)emit_to_app_guarded(label, *item, app());
}

std::thread spawn_event_emitter(std::string label, HookEmitReceiver receiver, AppLookup app) {
  return std::thread([label = std::move(label), receiver = std::move(receiver), app]() mutable {
    run_event_emitter(label, std::move(receiver), app);
  });
}

}  // namespace velnor
