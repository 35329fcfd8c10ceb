// Global key chords on X11: passive key grabs on the root window, made on a
// connection and a thread of this object's own (XCB, so that a refused grab
// comes back as a value instead of through Xlib's process-wide error handler).
// Each chord is grabbed four times, with and without CapsLock and NumLock, so
// that the lock keys do not hide it. Auto-repeat is filtered: a held chord is
// one press and one release.
#pragma once

#include <memory>

#include "platform/global_keys.h"

namespace velnor::platform {

class X11GlobalKeys final : public GlobalKeys {
 public:
  // `display`: empty for $DISPLAY. The connection opens on first use.
  explicit X11GlobalKeys(std::string display = "");
  ~X11GlobalKeys() override;
  X11GlobalKeys(const X11GlobalKeys&) = delete;
  X11GlobalKeys& operator=(const X11GlobalKeys&) = delete;

  Result<GrabResult> grab(const KeyChord& chord) override;
  Outcome<> ungrab(const KeyChord& chord) override;
  void set_listener(std::function<void(const KeyChord&, bool)> listener) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velnor::platform
