// Key chords grabbed for the whole desktop (global shortcuts). Calls come
// from any thread; presses and releases reach the listener on a thread of the
// implementation's own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "support/result.h"

namespace velnor::platform {

enum KeyModifier : uint32_t {
  kModCtrl = 1u << 0,
  kModShift = 1u << 1,
  kModAlt = 1u << 2,
  kModSuper = 1u << 3,
};

// A chord: modifiers and one key named by its X keysym name ("d", "F5", "Return", "KP_Add").
struct KeyChord {
  uint32_t modifiers = 0;
  std::string key;
  friend bool operator==(const KeyChord&, const KeyChord&) = default;
  friend auto operator<=>(const KeyChord&, const KeyChord&) = default;
};

enum class GrabResult {
  Grabbed,
  TakenByOther,  // another client holds the chord
};

class GlobalKeys {
 public:
  virtual ~GlobalKeys() = default;
  // Grabs the chord; fails when the key does not exist on this keyboard.
  virtual Result<GrabResult> grab(const KeyChord& chord) = 0;
  // Releases a chord grabbed before; releasing an unknown chord does nothing.
  virtual Outcome<> ungrab(const KeyChord& chord) = 0;
  // Where presses (pressed=true) and releases of grabbed chords go. Set once, before grabbing.
  virtual void set_listener(std::function<void(const KeyChord& chord, bool pressed)> listener) = 0;
};

}  // namespace velnor::platform
