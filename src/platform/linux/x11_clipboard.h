// The desktop clipboard on X11. One Display connection and one thread own
// an unmapped window: a write makes that window the CLIPBOARD owner, which
// then serves the data to every program that asks (INCR for large data)
// until another program takes the selection. Reads ask the owner for a
// conversion and wait a bounded time; an owner that does not answer makes
// the read fail instead of hanging the caller. XFixes owner notifications
// count the changes of CLIPBOARD and PRIMARY. At exit the contents go to a
// running clipboard manager (SAVE_TARGETS); without one they go with us.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace velnor::platform {

class X11Clipboard final : public Clipboard {
 public:
  // Opens its own connection; nullptr when there is no display or no XFixes.
  static std::unique_ptr<X11Clipboard> open(const char* display_name = nullptr);
  ~X11Clipboard() override;

  Result<std::string> read_text() override;
  Outcome<> write_text(const std::string& text) override;
  Result<std::vector<std::string>> targets() override;
  Result<std::string> read_target(const std::string& target) override;
  Outcome<> write_contents(const ClipboardContents& contents) override;
  uint32_t sequence() override;
  Result<uint32_t> wait_for_change(uint32_t seen, int timeout_ms) override;
  std::optional<uint32_t> owner_pid() override;
  PrimaryRead read_primary(int timeout_ms) override;

  struct Impl;

 private:
  explicit X11Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The process behind an X11 window: its _NET_WM_PID, else the client pid the
// X-Resource extension reports; nullopt when neither can be had.
std::optional<uint32_t> x11_window_pid(void* display, unsigned long window);

}  // namespace velnor::platform
