// Desktop input on X11: XInput 2.2 raw key, button and motion events on the
// root window, one Display connection and thread per source. An event is
// injected when its source device is an XTEST device. Raw events carry no
// position: presses, releases and (coalesced) motions read XQueryPointer.
// Left-button shortcuts are held by synchronous passive grabs on the root and
// released with XAllowEvents once the hook has decided: AsyncPointer swallows
// the press and its release, ReplayPointer hands them to the program below.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "platform/input_hooks.h"

typedef struct _XDisplay Display;

namespace velnor::platform {

class X11InputHooks final : public InputHooks {
 public:
  // nullptr when the display cannot be opened or lacks XInput 2.2.
  static std::unique_ptr<X11InputHooks> open(PointerMetrics metrics, const char* display_name = nullptr);
  ~X11InputHooks() override;

  Result<std::unique_ptr<InputLoop>> open_keyboard(KeyHandler handler) override;
  Result<std::unique_ptr<InputLoop>> open_mouse(MouseHandler handler) override;
  Result<std::unique_ptr<InputLoop>> open_raw_buttons(RawButtonHandler handler) override;
  // XFixes owner notifications of PRIMARY on a connection and thread of their own.
  Result<std::unique_ptr<InputLoop>> open_primary_owner_watch(SelectionOwnerHandler handler) override;
  void set_left_button_grabs(uint8_t modifier_sets) override;
  bool text_cursor() override;
  LogicalModifiers logical_modifiers() override;
  bool left_button_down() override;
  PointerMetrics pointer_metrics() override { return metrics_; }
  uint32_t clipboard_sequence() override { return clipboard_sequence_.load(); }

  // How long a grabbed press held the pointer frozen: from the first read of
  // the press (raw or grabbed) to the flushed XAllowEvents. For benchmarks;
  // set before open_mouse. Without an observer no clock is read.
  using FreezeObserver = std::function<void(std::chrono::steady_clock::duration)>;
  void set_freeze_observer(FreezeObserver observer) { freeze_observer_ = std::move(observer); }

  class Loop;
  class MouseLoop;

 private:
  X11InputHooks(Display* query, std::string display_name, PointerMetrics metrics);
  // A connection of its own for one source, with the XInput opcode.
  Result<std::pair<Display*, int>> open_source();
  friend class Loop;
  friend class MouseLoop;

  Display* query_;  // the connection of the queries, used under query_mutex_
  std::mutex query_mutex_;
  // The core font's I-beam (XC_xterm) as the server draws it: programs that
  // take their pointer from the cursor font (xterm, other X toolkits) give
  // it no name. Read once, under query_mutex_.
  struct FontCursorShape {
    unsigned width = 0, height = 0, xhot = 0, yhot = 0;
    std::vector<bool> opaque;  // row by row
  };
  std::optional<std::optional<FontCursorShape>> core_ibeam_;
  std::string display_name_;
  PointerMetrics metrics_;
  std::atomic<uint8_t> grabs_{0};
  std::atomic<uint32_t> clipboard_sequence_{1};
  std::mutex mouse_mutex_;
  MouseLoop* mouse_loop_ = nullptr;  // the running mouse loop, told of grab changes
  FreezeObserver freeze_observer_;
};

}  // namespace velnor::platform
