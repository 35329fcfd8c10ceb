/*
 * Turns key events from the platform loop into modifier state, gesture input, shortcut triggers
 * and a dismiss event for the light window. start_keyboard_hook_threads() puts the slots, the
 * channel sender and the emitter in place, then opens the loop with keyboard_hook_proc() as its
 * callback. The callback records physical modifiers first and then compares key-downs with the
 * slots, using the modifiers the platform reports. A match is sent as a KeyboardTrigger through
 * g_trigger_slot, whose mutex keeps a send apart from a start that replaces the sender.
 */
#include "hooks/keyboard/keyboard_hook.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "hooks/gesture_state_machine/gesture_state_machine.h"
#include "hooks/hook_log.h"
#include "hooks/hook_platform.h"
#include "hooks/hook_thread.h"
#include "hooks/keyboard/virtual_keys.h"
#include "hooks/mouse/light_window.h"
#include "hooks/mouse/mouse_state.h"
#include "hooks/uia/selection_listener.h"

namespace velnor::hooks {
namespace {

constexpr std::string_view kTarget = "velnor_lib::hooks::keyboard";

std::atomic<bool> g_running{false};  // KEYBOARD_HOOK_RUNNING
std::mutex g_trigger_slot_mutex;
std::optional<TriggerSender> g_trigger_slot;  // KEYBOARD_TRIGGER_SLOT

EmitterSlot& emitter_slot() {  // KEYBOARD_EMITTER_SLOT
  static EmitterSlot slot;
  return slot;
}

HookThread& hook_thread() {
  static HookThread thread;
  return thread;
}

// The mutex guards scope. The deadline is atomic so that an unarmed hook can return without
// locking; its initial 0 lies in the past.
struct CopyDebug {  // KEYBOARD_COPY_DEBUG
  std::mutex mutex;
  std::optional<std::string> scope;
  std::atomic<uint64_t> deadline{0};
};
CopyDebug& copy_debug() {
  static CopyDebug debug;
  return debug;
}

std::string hex(uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", value);
  return buf;
}

const char* message_name(const platform::KeyInput& key) { return key.down ? "keydown" : "keyup"; }

// Win is left out, so a Win press goes on to slot matching and can dismiss the light window.
bool is_modifier_key(uint32_t code) {
  auto family = modifier_family(code);
  return family == ModifierFamily::Ctrl || family == ModifierFamily::Shift || family == ModifierFamily::Alt;
}

void track_modifiers(const platform::KeyInput& key) {
  auto& state = modifier_state();
  const auto family = modifier_family(key.vk);
  if (family == ModifierFamily::None) return;
  // Read before on_key() overwrites it. Key repeat then finds previous equal to down, so holding
  // Ctrl logs one line, not one per repeat.
  const bool previous = family == ModifierFamily::Ctrl    ? state.ctrl()
                        : family == ModifierFamily::Shift ? state.shift()
                        : family == ModifierFamily::Alt   ? state.alt()
                                                          : state.win();
  state.on_key(key.vk, key.down, false);
  if (family == ModifierFamily::Win || previous == key.down) return;
  debug_lazy(kTarget, [&] {
    const char* name = family == ModifierFamily::Ctrl ? "ctrl" : family == ModifierFamily::Shift ? "shift" : "alt";
    return std::string("[modifier-state] source=keyboard-hook msg=") + message_name(key) + " key=" + name +
           " vk=" + hex(key.vk) + " scan=" + hex(key.scan) + " flags=" + hex(key.injected ? 0x10 : 0) +
           " event=" + (key.down ? "down" : "up") + " previous=" + bool_text(previous) + " current=" +
           bool_text(key.down) + " physical=" + describe(state.flags()) + " logical=" + describe(logical_modifier_flags());
  });
}

void log_copy_debug(const platform::KeyInput& key) {
  auto& debug = copy_debug();
  if (wall_clock_ms() > debug.deadline.load()) return;
  // The scan code alone is enough, whatever vk the event carries.
  const bool copy_key = key.vk == vk::kControl || key.vk == vk::kLControl || key.vk == vk::kRControl ||
                        key.vk == vk::kInsert || key.vk == 0x43 || key.scan == 0x52;
  if (!copy_key) return;
  std::optional<std::string> scope;
  {
    std::lock_guard lock(debug.mutex);
    scope = debug.scope;
  }
  if (!scope) return;
  // Rebuilds a flags word from the two booleans: an injected key-up gives 0x90, a physical
  // key-down 0x0.
  const uint32_t flags = (key.injected ? 0x10u : 0u) | (key.down ? 0u : 0x80u);
  log::info(kTarget, "[kb-copy-debug] scope=" + *scope + " msg=" + message_name(key) + " vk=" + hex(key.vk) +
                         " scan=" + hex(key.scan) + " flags=" + hex(flags) + " injected=" + bool_text(key.injected) +
                         " lowerIlInjected=false extended=false altDown=" + bool_text(modifier_state().alt()) +
                         " up=" + bool_text(!key.down) + " physical=" + describe(modifier_state().flags()) +
                         " logical=" + describe(logical_modifier_flags()));
}

KeyboardTrigger build_trigger(const TriggerSlot& slot, uint64_t key_time_ms) {
  KeyboardTrigger trigger;
  // Taken before the queries below: the program may publish what the key selects meanwhile.
  trigger.primary_sequence = primary_publication_count();
  trigger.input_time_ms = key_time_ms;
  trigger.shortcut = slot.name;
  auto* p = hook_platform();
  if (p && p->screen) {
    // A failed cursor query falls back to a default point, so the trigger is still sent.
    auto cursor = p->screen->cursor_position().value_or(platform::Point{});
    trigger.cursor = {cursor.x, cursor.y};
  }
  if (auto* input = hook_input()) trigger.clipboard_sequence = input->clipboard_sequence();
  const auto fg = foreground_root_window();
  trigger.source_hwnd = fg.handle;
  trigger.source_pid = fg.pid;
  return trigger;
}

// True when a trigger key matched (sent or not).
bool match_trigger_keys(const platform::KeyInput& key) {
  const auto logical = logical_modifier_flags();
  const auto slots = trigger_slots();
  if (!slots) return false;
  for (const auto& slot : *slots) {
    // Modifiers must match exactly: a Ctrl+C slot ignores Ctrl+Shift+C. Win is not compared. The
    // first matching slot ends the search, so a later duplicate is not reached.
    if (slot.vk != key.vk || slot.ctrl != logical.ctrl || slot.shift != logical.shift || slot.alt != logical.alt) continue;
    debug_lazy(kTarget, [&] { return "[kb] matched '" + slot.name + "', pass through"; });
    if (foreground_is_light_window()) {
      debug_lazy(kTarget, [&] { return "[kb] skip matched shortcut reason=light-window shortcut=" + slot.name; });
      return true;
    }
    auto trigger = build_trigger(slot, key.time_ms);
    std::lock_guard lock(g_trigger_slot_mutex);
    // The result is dropped because a failed send changes nothing here: the key still counts as
    // matched.
    if (g_trigger_slot) (void)g_trigger_slot->send(std::move(trigger));
    return true;
  }
  return false;
}

}  // namespace

// Asks the platform at the time of the call instead of using the tracked state. Without platform
// input no modifier counts as held, so only slots without modifiers could match.
ModifierFlags logical_modifier_flags() {
  auto* input = hook_input();
  if (!input) return {};
  const auto m = input->logical_modifiers();
  return {m.ctrl(), m.shift(), m.alt()};
}

// Injected keys skip modifier tracking and gestures and do not dismiss the light window, but they
// can still match a trigger. Tracking runs before log_copy_debug() so that the logged physical
// state already includes this key.
void keyboard_hook_proc(const platform::KeyInput& key) {
  if (!key.injected) {
    track_modifiers(key);
    if (auto slot = gesture_slot_of(key.vk)) feed_gesture_key(*slot, key.down);
  }
  log_copy_debug(key);
  if (!key.down || is_modifier_key(key.vk)) return;
  const bool matched = match_trigger_keys(key);
  if (key.injected || matched || foreground_is_light_window()) return;
  (void)emitter_slot().put("light-window-dismiss", json{{"source", "keyboard"}, {"reason", "physical-key"}});
}

TriggerReceiver start_keyboard_hook_threads(std::vector<TriggerSlot> slots) {
  auto [sender, receiver] = make_channel<PipelineTrigger>();
  // The exchange claims the flag in one step, so of two concurrent starts only one goes on to open
  // a hook.
  if (g_running.exchange(true)) {
    set_trigger_slots(std::move(slots));
    return std::move(receiver);  // the sender drops here: a closed channel
  }
  // Slots and sender are set before the hook thread starts, so the first key it sees can already
  // be matched and sent.
  set_trigger_slots(std::move(slots));
  remember_light_window();
  {
    std::lock_guard lock(g_trigger_slot_mutex);
    g_trigger_slot = std::move(sender);
  }
  spawn_gesture_emitter_once();
  emitter_slot().start("keyboard-emitter.emit");
  auto open = []() -> Result<std::unique_ptr<platform::InputLoop>> {
    auto* input = hook_input();
    auto loop = input ? input->open_keyboard(keyboard_hook_proc)
                      : Result<std::unique_ptr<platform::InputLoop>>(fail("desktop input cannot be watched on this platform"));
    // A hook that cannot be installed ends its thread the way a panic does.
    if (!loop) throw std::runtime_error("Failed to set keyboard hook: " + loop.error());
    return loop;
  };
  // No Hooks are needed, as a failed open throws instead of returning an error. HookThread clears
  // g_running when the thread ends, which lets a later start open the hook again.
  hook_thread().start("keyboard-hook", std::move(open), {}, g_running);
  return std::move(receiver);
}

void stop_keyboard_hook_thread() {
  // Done before the running check, so the emitter is cleared even when the hook thread has already
  // ended by itself.
  emitter_slot().clear();
  if (!g_running.load()) return;
  hook_thread().stop("[kb]");
}

bool keyboard_hook_running() { return g_running.load(); }

void arm_keyboard_copy_debug(const std::string& scope, std::chrono::milliseconds duration) {
  const uint64_t duration_ms = uint64_t(duration.count());
  const uint64_t now = wall_clock_ms();
  // Saturates instead of wrapping round: now = 1000 with 500 ms gives 1500, while a sum beyond the
  // 64-bit range becomes UINT64_MAX.
  const uint64_t deadline = now > UINT64_MAX - duration_ms ? UINT64_MAX : now + duration_ms;
  auto& debug = copy_debug();
  {
    std::lock_guard lock(debug.mutex);
    debug.scope = scope;
  }
  // Stored after the scope, so a hook that sees the new deadline also finds the scope that belongs
  // to it.
  debug.deadline.store(deadline);
  log::info(kTarget, "[kb-copy-debug] scope=" + scope + " result=armed durationMs=" + std::to_string(duration_ms) +
                         " hookRunning=" + bool_text(g_running.load()));
}

// The two sets can differ: physical is what the hook tracked from keys that were not injected,
// logical is what the platform reports now.
json debug_modifier_state() {
  const auto physical = modifier_state().flags();
  const auto logical = logical_modifier_flags();
  return json{{"keyboard_hook", g_running.load()},
              {"physical", {{"ctrl", physical.ctrl}, {"shift", physical.shift}, {"alt", physical.alt}}},
              {"logical", {{"ctrl", logical.ctrl}, {"shift", logical.shift}, {"alt", logical.alt}}}};
}

}  // namespace velnor::hooks
