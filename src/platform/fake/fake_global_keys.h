// The double's global keys: the chords grabbed, chords held by "another
// application", and presses a test makes.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "platform/global_keys.h"

namespace velnor::platform {

class FakeGlobalKeys final : public GlobalKeys {
 public:
  Result<GrabResult> grab(const KeyChord& chord) override;
  Outcome<> ungrab(const KeyChord& chord) override;
  void set_listener(std::function<void(const KeyChord&, bool)> listener) override;

  std::set<KeyChord> grabbed() const;
  // Another client holds this chord from now on.
  void take_by_other(const KeyChord& chord);
  // Presses and releases the chord; only grabbed chords reach the listener. False when not grabbed.
  bool press(const KeyChord& chord);
  bool release(const KeyChord& chord);

 private:
  bool deliver(const KeyChord& chord, bool pressed);

  mutable std::mutex mutex_;
  std::set<KeyChord> grabbed_;
  std::set<KeyChord> taken_;
  std::function<void(const KeyChord&, bool)> listener_;
};

}  // namespace velnor::platform
