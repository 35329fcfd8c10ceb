// The double of desktop input: tests deliver key, mouse and raw button events
// to the loop that a hook opened, on that loop's own thread, and wait until
// the hook has handled them. The modifier keys' system state follows the
// delivered keys (injected ones included); cursor shape, metrics and the
// left-button grabs are scriptable and readable.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/input_hooks.h"

namespace velnor::platform {

enum class FakeInputSource { Keyboard, Mouse, RawButtons, PrimaryOwner };

class FakeInputHooks final : public InputHooks {
 public:
  // Called with each mouse event's point before delivery (the double's cursor follows it).
  explicit FakeInputHooks(std::function<void(Point)> move_cursor = {});
  ~FakeInputHooks() override;

  Result<std::unique_ptr<InputLoop>> open_keyboard(KeyHandler handler) override;
  Result<std::unique_ptr<InputLoop>> open_mouse(MouseHandler handler) override;
  Result<std::unique_ptr<InputLoop>> open_raw_buttons(RawButtonHandler handler) override;
  Result<std::unique_ptr<InputLoop>> open_primary_owner_watch(SelectionOwnerHandler handler) override;
  void set_left_button_grabs(uint8_t modifier_sets) override;
  bool text_cursor() override;
  LogicalModifiers logical_modifiers() override;
  bool left_button_down() override;
  PointerMetrics pointer_metrics() override;
  uint32_t clipboard_sequence() override;

  // Delivery: false (nullopt) when no loop of that source runs.
  bool key(KeyInput key);
  std::optional<InputVerdict> mouse(MouseInput event);
  bool raw_button(uint32_t button);
  // A PRIMARY owner change at `time_ms`; false when no watch runs.
  bool primary_owner_changed(uint64_t time_ms);

  // Waits until a loop of the source runs (or stops); false on time-out.
  bool wait_running(FakeInputSource source, bool running, int timeout_ms = 10000);
  bool running(FakeInputSource source) const;
  void fail_next_open(FakeInputSource source, const std::string& message);
  void set_text_cursor(bool on);
  void set_metrics(PointerMetrics metrics);
  void set_clipboard_sequence(uint32_t sequence);
  uint8_t left_button_grabs() const;

  class Loop;

 private:
  friend class Loop;
  Result<std::unique_ptr<InputLoop>> open(FakeInputSource source);
  bool deliver(FakeInputSource source, std::function<void()> task);
  void closed(FakeInputSource source, Loop* loop);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<FakeInputSource, Loop*> loops_;
  std::map<FakeInputSource, std::string> failures_;
  std::set<uint32_t> keys_down_;
  std::function<void(Point)> move_cursor_;
  bool text_cursor_ = false;
  bool left_down_ = false;
  PointerMetrics metrics_;
  uint32_t clipboard_sequence_ = 1;
  uint8_t grabs_ = 0;
  KeyHandler key_handler_;
  MouseHandler mouse_handler_;
  RawButtonHandler raw_handler_;
  SelectionOwnerHandler primary_handler_;
};

}  // namespace velnor::platform
