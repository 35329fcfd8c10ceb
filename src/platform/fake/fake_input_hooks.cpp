/*
 * Runs input handlers on the thread that runs an input loop, while the caller that injects an
 * event waits for the result. Opening a source stores its handler and registers a Loop; an
 * injected event copies the handler, wraps it in a task, posts it to the registered loop and
 * blocks until it has run. The owner's mutex guards the registry and the scripted state, and each
 * loop has a second mutex for its task queue. Where both are needed, the owner's is taken first. A
 * loop refers to its owner and must be destroyed before it.
 */
#include "platform/fake/fake_input_hooks.h"

#include <chrono>
#include <deque>
#include <future>

namespace velnor::platform {

class FakeInputHooks::Loop final : public InputLoop {
 public:
  Loop(FakeInputHooks& owner, FakeInputSource source) : owner_(owner), source_(source) {}
  // Unregistering takes the owner's mutex, which deliver() holds while it posts. A loop found in
  // the registry therefore cannot finish its destruction in the middle of a post.
  ~Loop() override { owner_.closed(source_, this); }

  void run() override {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return stopped_ || !tasks_.empty(); });
      // Stop is checked before the queue, so tasks still waiting are not run. Nothing resets
      // stopped_, so a later run() returns at once.
      if (stopped_) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The task runs unlocked, so a handler can call stop() or post more work without deadlock.
      lock.unlock();
      task();
      lock.lock();
    }
  }
  void stop() override {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    ready_.notify_all();
  }
  bool post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      // Refusing here spares deliver() a wait for a task that would not run.
      if (stopped_) return false;
      tasks_.push_back(std::move(task));
    }
    ready_.notify_all();
    return true;
  }

 private:
  FakeInputHooks& owner_;
  FakeInputSource source_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopped_ = false;
};

FakeInputHooks::FakeInputHooks(std::function<void(Point)> move_cursor) : move_cursor_(std::move(move_cursor)) {}

FakeInputHooks::~FakeInputHooks() = default;

Result<std::unique_ptr<InputLoop>> FakeInputHooks::open(FakeInputSource source) {
  std::lock_guard lock(mutex_);
  if (auto it = failures_.find(source); it != failures_.end()) {
    auto message = it->second;
    // A scripted failure is used up by one open; the next open of that source succeeds unless
    // another is set.
    failures_.erase(it);
    return fail(message);
  }
  auto loop = std::make_unique<Loop>(*this, source);
  // A second open of the same source replaces the first entry, so new events go to the newer loop.
  loops_[source] = loop.get();
  changed_.notify_all();
  return std::unique_ptr<InputLoop>(std::move(loop));
}

Result<std::unique_ptr<InputLoop>> FakeInputHooks::open_keyboard(KeyHandler handler) {
  {
    std::lock_guard lock(mutex_);
    // Stored before open(), so the handler is in place once the loop is registered. It stays
    // stored even if open() then fails.
    key_handler_ = std::move(handler);
  }
  return open(FakeInputSource::Keyboard);
}

Result<std::unique_ptr<InputLoop>> FakeInputHooks::open_mouse(MouseHandler handler) {
  {
    std::lock_guard lock(mutex_);
    mouse_handler_ = std::move(handler);
  }
  return open(FakeInputSource::Mouse);
}

Result<std::unique_ptr<InputLoop>> FakeInputHooks::open_raw_buttons(RawButtonHandler handler) {
  {
    std::lock_guard lock(mutex_);
    raw_handler_ = std::move(handler);
  }
  return open(FakeInputSource::RawButtons);
}

Result<std::unique_ptr<InputLoop>> FakeInputHooks::open_primary_owner_watch(SelectionOwnerHandler handler) {
  {
    std::lock_guard lock(mutex_);
    primary_handler_ = std::move(handler);
  }
  return open(FakeInputSource::PrimaryOwner);
}

bool FakeInputHooks::primary_owner_changed(uint64_t time_ms) {
  SelectionOwnerHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = primary_handler_;
  }
  return deliver(FakeInputSource::PrimaryOwner, [handler, time_ms] { handler(time_ms); });
}

void FakeInputHooks::closed(FakeInputSource source, Loop* loop) {
  std::lock_guard lock(mutex_);
  // The pointer comparison protects a newer loop: if A was opened, then B for the same source,
  // destroying A leaves B registered.
  if (auto it = loops_.find(source); it != loops_.end() && it->second == loop) loops_.erase(it);
  changed_.notify_all();
}

// Posts the task to the source's loop and waits up to 10 seconds for it to finish. It returns
// false when no loop is registered, the loop has stopped, or the time runs out, for instance
// because run() is not being executed. Calling it from the loop's own thread would block the very
// thread that has to run the task.
bool FakeInputHooks::deliver(FakeInputSource source, std::function<void()> task) {
  // Shared with the task, because after a time-out the task may still run and set the promise when
  // this call has already returned.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  {
    std::lock_guard lock(mutex_);
    auto it = loops_.find(source);
    if (it == loops_.end()) return false;
    if (!it->second->post([task = std::move(task), done] {
          task();
          done->set_value();
        })) {
      return false;
    }
  }
  return finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

bool FakeInputHooks::key(KeyInput key) {
  KeyHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (key.down) {
      // Key state is updated before delivery and even when no keyboard loop is open, so a handler
      // that asks for logical_modifiers() sees the current key included.
      keys_down_.insert(key.vk);
    } else {
      keys_down_.erase(key.vk);
    }
    handler = key_handler_;
  }
  return deliver(FakeInputSource::Keyboard, [handler, key] { handler(key); });
}

std::optional<InputVerdict> FakeInputHooks::mouse(MouseInput event) {
  MouseHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (event.kind == MouseInputKind::LeftDown) left_down_ = true;
    if (event.kind == MouseInputKind::LeftUp) left_down_ = false;
    handler = mouse_handler_;
  }
  // Moves the cursor on the caller's thread and outside the lock, before the handler runs, and
  // also when no mouse loop exists.
  if (move_cursor_) move_cursor_(event.point);
  // On the heap so that a handler finishing after the time-out still writes to valid memory.
  auto verdict = std::make_shared<InputVerdict>(InputVerdict::PassOn);
  if (!deliver(FakeInputSource::Mouse, [handler, event, verdict] { *verdict = handler(event); })) return std::nullopt;
  return *verdict;
}

bool FakeInputHooks::raw_button(uint32_t button) {
  RawButtonHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = raw_handler_;
  }
  return deliver(FakeInputSource::RawButtons, [handler, button] { handler(button); });
}

bool FakeInputHooks::wait_running(FakeInputSource source, bool running, int timeout_ms) {
  std::unique_lock lock(mutex_);
  // Counts registration, not execution: a loop is "running" from open until its destruction,
  // whether or not run() has been entered. Both events notify changed_.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return loops_.count(source) == (running ? 1u : 0u); });
}

bool FakeInputHooks::running(FakeInputSource source) const {
  std::lock_guard lock(mutex_);
  return loops_.count(source) == 1;
}

void FakeInputHooks::fail_next_open(FakeInputSource source, const std::string& message) {
  std::lock_guard lock(mutex_);
  failures_[source] = message;
}

void FakeInputHooks::set_left_button_grabs(uint8_t modifier_sets) {
  std::lock_guard lock(mutex_);
  grabs_ = modifier_sets;
}

uint8_t FakeInputHooks::left_button_grabs() const {
  std::lock_guard lock(mutex_);
  return grabs_;
}

bool FakeInputHooks::text_cursor() {
  std::lock_guard lock(mutex_);
  return text_cursor_;
}

void FakeInputHooks::set_text_cursor(bool on) {
  std::lock_guard lock(mutex_);
  text_cursor_ = on;
}

LogicalModifiers FakeInputHooks::logical_modifiers() {
  std::lock_guard lock(mutex_);
  auto down = [&](uint32_t vk) { return keys_down_.count(vk) == 1; };
  LogicalModifiers m;
  // The virtual-key codes without a side (0x11, 0x10, 0x12) count as the left key. With only 0x11
  // down, left_ctrl is true and right_ctrl is false.
  m.left_ctrl = down(0xA2) || down(0x11);
  m.right_ctrl = down(0xA3);
  m.left_shift = down(0xA0) || down(0x10);
  m.right_shift = down(0xA1);
  m.left_alt = down(0xA4) || down(0x12);
  m.right_alt = down(0xA5);
  return m;
}

bool FakeInputHooks::left_button_down() {
  std::lock_guard lock(mutex_);
  return left_down_;
}

PointerMetrics FakeInputHooks::pointer_metrics() {
  std::lock_guard lock(mutex_);
  return metrics_;
}

void FakeInputHooks::set_metrics(PointerMetrics metrics) {
  std::lock_guard lock(mutex_);
  metrics_ = metrics;
}

uint32_t FakeInputHooks::clipboard_sequence() {
  std::lock_guard lock(mutex_);
  return clipboard_sequence_;
}

void FakeInputHooks::set_clipboard_sequence(uint32_t sequence) {
  std::lock_guard lock(mutex_);
  clipboard_sequence_ = sequence;
}

}  // namespace velnor::platform
