/*
 * Presses Ctrl plus a letter through the platform's key injector and hides a window beforehand
 * when asked. allowed_key filters the letter, hide_for_shortcut hides the window and answers its
 * handle, wait_until_not_foreground takes that handle and waits for the focus to move, and
 * ctrl_key_chord sends the keys. The functions do not call each other, so the caller keeps that
 * order.
 */
#include "commands/clipboard/key_simulation.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "commands/clipboard/keyboard_link.h"
#include "commands/clipboard/simulated_copy.h"
#include "hooks/trigger_suppression.h"
#include "support/text.h"

namespace velnor::clipboard {
namespace {

using platform::KeyStroke;
using platform::ModifierKey;

std::mutex chord_mutex;

KeyStroke modifier(ModifierKey key, bool down) {
  KeyStroke s;
  s.kind = KeyStroke::Kind::Modifier;
  s.modifier = key;
  s.down = down;
  return s;
}

KeyStroke letter(const std::string& keysym, bool down) {
  KeyStroke s;
  s.kind = KeyStroke::Kind::Keysym;
  s.keysym = keysym;
  s.down = down;
  return s;
}

}  // namespace

Result<std::string> allowed_key(const std::string& key) {
  std::string lower = text::ascii_lower(key);
  if (lower == "x" || lower == "v" || lower == "c" || lower == "a" || lower == "z") return lower;
  return fail("Key '" + key + "' is not allowed");
}

Outcome<> ctrl_key_chord(platform::Platform& platform, const std::string& key) {
  std::lock_guard serial(chord_mutex);
  // Comes before the first injected key, so that suppression is already on when the chord goes
  // out.
  hooks::suppress_triggers();
  if (!platform.keys) return fail("Failed to initialize the keyboard simulator: no keyboard simulator on this display");
  platform::KeyInjector& keys = *platform.keys;
  // Read before the releases below, which would wipe this state. It stands in for the physical
  // state when no hook reports one.
  platform::ModifierFlags held = keys.logical_modifiers();
  for (ModifierKey m : {ModifierKey::Ctrl, ModifierKey::Shift, ModifierKey::Alt, ModifierKey::Super}) {
    keys.send_keys({modifier(m, false)});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  keys.send_keys({modifier(ModifierKey::Ctrl, true)});
  // An empty key becomes "c"; a longer one is cut to its first byte, so "paste" would send "p".
  std::string keysym = key.empty() ? "c" : key.substr(0, 1);
  keys.send_keys({letter(keysym, true)});
  keys.send_keys({letter(keysym, false)});
  keys.send_keys({modifier(ModifierKey::Ctrl, false)});
  // Asked again after the chord: a modifier the user let go in the meantime must not be pressed
  // again, or it would stay down.
  platform::ModifierFlags still = physical_modifiers().value_or(held);
  if (still.ctrl) keys.send_keys({modifier(ModifierKey::Ctrl, true)});
  if (still.shift) keys.send_keys({modifier(ModifierKey::Shift, true)});
  if (still.alt) keys.send_keys({modifier(ModifierKey::Alt, true)});
  release_stale_alt(keys, "Ctrl+action");
  return ok_status();
}

// The outer layer of hidden is empty when the UI thread does not answer within 5 s; the inner
// result carries the window errors. The handle is read before the window is hidden.
Result<std::optional<uint64_t>> hide_for_shortcut(app::AppHandle& app, const std::string& label) {
  auto hidden = app.ui().run_sync(
      [&app, label]() -> Result<std::optional<uint64_t>> {
        platform::Windows* windows = app.platform().windows;
        if (!windows || !windows->exists(label)) return fail("Window '" + label + "' not found");
        auto handle = windows->native_handle(label);
        if (!handle) return fail(handle.error());
        auto done = windows->hide(label);
        if (!done) return fail(done.error());
        return std::optional<uint64_t>(*handle);
      },
      std::chrono::seconds(5));
  if (!hidden) return fail("Window '" + label + "' could not be hidden: the window thread did not answer");
  return std::move(*hidden);
}

// Looks every 5 ms and also returns when there is no foreground window. Running out of time is not
// reported to the caller.
void wait_until_not_foreground(platform::System* system, std::optional<uint64_t> window) {
  if (!system || !window) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < deadline) {
    auto fg = system->foreground();
    if (!fg || fg->window != *window) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace velnor::clipboard
