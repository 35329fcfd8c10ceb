/*
 * Simulates system-wide key grabs with two sets of chords, those grabbed here and those held
 * elsewhere. A simulated press or release goes through one delivery step, which runs the listener
 * on the caller's thread if the chord is grabbed.
 */
#include "platform/fake/fake_global_keys.h"

namespace velnor::platform {

Result<GrabResult> FakeGlobalKeys::grab(const KeyChord& chord) {
  std::lock_guard lock(mutex_);
  if (taken_.count(chord)) return GrabResult::TakenByOther;
  grabbed_.insert(chord);
  return GrabResult::Grabbed;
}

Outcome<> FakeGlobalKeys::ungrab(const KeyChord& chord) {
  std::lock_guard lock(mutex_);
  grabbed_.erase(chord);
  return ok_status();
}

void FakeGlobalKeys::set_listener(std::function<void(const KeyChord&, bool)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::set<KeyChord> FakeGlobalKeys::grabbed() const {
  std::lock_guard lock(mutex_);
  return grabbed_;
}

void FakeGlobalKeys::take_by_other(const KeyChord& chord) {
  std::lock_guard lock(mutex_);
  // Affects later grab() calls; a chord already in grabbed_ stays there and still delivers.
  taken_.insert(chord);
}

bool FakeGlobalKeys::press(const KeyChord& chord) { return deliver(chord, true); }
bool FakeGlobalKeys::release(const KeyChord& chord) { return deliver(chord, false); }

bool FakeGlobalKeys::deliver(const KeyChord& chord, bool pressed) {
  std::function<void(const KeyChord&, bool)> listener;
  {
    std::lock_guard lock(mutex_);
    if (!grabbed_.count(chord)) return false;
    // Copied so that it runs without the lock and may itself call grab() or ungrab(). With no
    // listener set, a grabbed chord still returns true.
    listener = listener_;
  }
  if (listener) listener(chord, pressed);
  return true;
}

}  // namespace velnor::platform
