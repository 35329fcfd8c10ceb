/*
 * Turns key strokes and chords into XTest requests, and reads back which modifiers are down. A
 * chord is expanded into presses followed by releases and handed to the batch sender, which
 * resolves each stroke to a keycode under the mutex and then waits for the server. Keycode 0
 * stands for "no such key" throughout, so a lookup that fails makes its stroke count as unsent.
 * Modifier releases and the modifier query both match the server's key bitmap against the modifier
 * map.
 */
#include "platform/linux/x11_key_injector.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <map>

#include "platform/linux/x11_errors.h"

namespace velnor::platform {
namespace {

// X modifier-map rows of each modifier (Mod1 is Alt and Mod4 Super on
// every common layout).
int modifier_row(ModifierKey key) {
  switch (key) {
    case ModifierKey::Ctrl: return ControlMapIndex;
    case ModifierKey::Shift: return ShiftMapIndex;
    case ModifierKey::Alt: return Mod1MapIndex;
    case ModifierKey::Super: return Mod4MapIndex;
  }
  return ControlMapIndex;
}

KeySym left_keysym(ModifierKey key) {
  switch (key) {
    case ModifierKey::Ctrl: return XK_Control_L;
    case ModifierKey::Shift: return XK_Shift_L;
    case ModifierKey::Alt: return XK_Alt_L;
    case ModifierKey::Super: return XK_Super_L;
  }
  return XK_Control_L;
}

// Keycodes of the 0xE0-prefixed keys that evdev does not number as scan + 8.
KeyCode extended_keycode(uint16_t scan) {
  // For example, extended 0x4B yields 113, where adding 8 would give 83, another key. A scan code
  // absent from the table yields 0, which the sender reports as a failure.
  static const std::map<uint16_t, KeyCode> table = {
      {0x1D, 105}, {0x38, 108}, {0x47, 110}, {0x48, 111}, {0x49, 112}, {0x4B, 113}, {0x4D, 114},
      {0x4F, 115}, {0x50, 116}, {0x51, 117}, {0x52, 118}, {0x53, 119}, {0x5B, 133}, {0x5C, 134}};
  auto it = table.find(scan);
  return it == table.end() ? 0 : it->second;
}

// The bitmap holds one bit per keycode, so keycode 37 is bit 5 of byte 4. Unused modifier map
// slots hold 0 and must never count as down.
bool key_down(const std::array<char, 32>& keymap, KeyCode code) {
  return code != 0 && (keymap[code / 8] & (1 << (code % 8))) != 0;
}

}  // namespace

std::unique_ptr<X11KeyInjector> X11KeyInjector::open(const char* display_name) {
  Display* d = XOpenDisplay(display_name);
  if (!d) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(d);
    return nullptr;
  }
  register_quiet_display(d);
  return std::unique_ptr<X11KeyInjector>(new X11KeyInjector(d));
}

X11KeyInjector::~X11KeyInjector() {
  unregister_quiet_display(display_);
  XCloseDisplay(display_);
}

// The caller must hold mutex_. True means the request was issued, or that a modifier to release
// was not down in the first place.
bool X11KeyInjector::send_locked(const KeyStroke& stroke) {
  Display* d = display_;
  if (stroke.kind == KeyStroke::Kind::Modifier) {
    if (stroke.down) {
      KeyCode code = XKeysymToKeycode(d, left_keysym(stroke.modifier));
      return code != 0 && XTestFakeKeyEvent(d, code, True, CurrentTime);
    }
    // Releasing a modifier lets go of every key of it that is down (left and right).
    std::array<char, 32> keymap{};
    // This query travels on the same connection as the fake events, so the server handles it after
    // the presses sent earlier in the batch.
    XQueryKeymap(d, keymap.data());
    XModifierKeymap* map = XGetModifierMapping(d);
    if (!map) return false;
    bool sent = true;
    int row = modifier_row(stroke.modifier);
    for (int i = 0; i < map->max_keypermod; ++i) {
      // The map is a flat array of rows: with 4 keys per modifier, Mod1 (row 3) occupies entries
      // 12 to 15.
      KeyCode code = map->modifiermap[row * map->max_keypermod + i];
      // The send stands before "&& sent" so that one failure does not stop the remaining keys from
      // being released.
      if (key_down(keymap, code)) sent = XTestFakeKeyEvent(d, code, False, CurrentTime) && sent;
    }
    XFreeModifiermap(map);
    return sent;
  }
  KeyCode code = 0;
  if (stroke.kind == KeyStroke::Kind::Keysym) {
    KeySym sym = XStringToKeysym(stroke.keysym.c_str());
    if (sym == NoSymbol) return false;
    // Only the key is looked up, not its shift level: a symbol that needs Shift gets none added
    // here, so the caller has to send it as its own stroke.
    code = XKeysymToKeycode(d, sym);
  } else {
    code = stroke.extended ? extended_keycode(stroke.scan_code) : static_cast<KeyCode>(stroke.scan_code + 8);
  }
  return code != 0 && XTestFakeKeyEvent(d, code, stroke.down ? True : False, CurrentTime);
}

// The lock spans the whole batch, so concurrent batches cannot interleave. A failed stroke is
// skipped and the rest still go out, and XSync returns once the server has processed them.
size_t X11KeyInjector::send_keys(const std::vector<KeyStroke>& strokes) {
  std::lock_guard lock(mutex_);
  size_t sent = 0;
  for (const auto& stroke : strokes) {
    if (send_locked(stroke)) ++sent;
  }
  XSync(display_, False);
  return sent;
}

Outcome<> X11KeyInjector::send_chord(const std::vector<std::string>& keys) {
  std::vector<KeyStroke> strokes;
  for (const auto& key : keys) {
    KeyStroke s;
    if (key == "ctrl" || key == "shift" || key == "alt" || key == "super") {
      s.kind = KeyStroke::Kind::Modifier;
      s.modifier = key == "ctrl"    ? ModifierKey::Ctrl
                   : key == "shift" ? ModifierKey::Shift
                   : key == "alt"   ? ModifierKey::Alt
                                    : ModifierKey::Super;
    } else {
      s.keysym = key;
    }
    strokes.push_back(s);
  }
  // Releases mirror the presses: "ctrl", "c" becomes ctrl down, c down, c up, ctrl up, and 4
  // strokes must be sent for success.
  std::vector<KeyStroke> all = strokes;
  for (auto it = strokes.rbegin(); it != strokes.rend(); ++it) {
    KeyStroke up = *it;
    up.down = false;
    all.push_back(up);
  }
  size_t sent = send_keys(all);
  if (sent != all.size()) return fail("sent " + std::to_string(sent) + " of " + std::to_string(all.size()) + " keys");
  return ok_status();
}

ModifierFlags X11KeyInjector::logical_modifiers() {
  std::lock_guard lock(mutex_);
  std::array<char, 32> keymap{};
  XQueryKeymap(display_, keymap.data());
  XModifierKeymap* map = XGetModifierMapping(display_);
  ModifierFlags out;
  if (!map) return out;
  // Either side's key is enough, since the row lists every keycode bound to the modifier.
  auto held = [&](ModifierKey key) {
    int row = modifier_row(key);
    for (int i = 0; i < map->max_keypermod; ++i) {
      if (key_down(keymap, map->modifiermap[row * map->max_keypermod + i])) return true;
    }
    return false;
  };
  out.ctrl = held(ModifierKey::Ctrl);
  out.shift = held(ModifierKey::Shift);
  out.alt = held(ModifierKey::Alt);
  XFreeModifiermap(map);
  return out;
}

}  // namespace velnor::platform
