// Simulated keys on X11 through XTest, on a Display connection of its own.
// Keysyms map to keycodes of the current layout; scan codes press the same
// physical keys whatever the layout (evdev keycode = scan code + 8). The
// modifiers held right now come from XQueryKeymap and the modifier map.
#pragma once

#include <memory>
#include <mutex>

#include "platform/platform.h"

typedef struct _XDisplay Display;

namespace velnor::platform {

class X11KeyInjector final : public KeyInjector {
 public:
  // nullptr when there is no display or it lacks XTest.
  static std::unique_ptr<X11KeyInjector> open(const char* display_name = nullptr);
  ~X11KeyInjector() override;

  Outcome<> send_chord(const std::vector<std::string>& keys) override;
  size_t send_keys(const std::vector<KeyStroke>& strokes) override;
  ModifierFlags logical_modifiers() override;

 private:
  explicit X11KeyInjector(Display* display) : display_(display) {}
  bool send_locked(const KeyStroke& stroke);
  Display* display_;
  std::mutex mutex_;
};

}  // namespace velnor::platform
