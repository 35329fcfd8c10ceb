#include "commands/clipboard/keyboard_link.h"

#include <mutex>

namespace velnor::clipboard {
namespace {

std::mutex link_mutex;
KeyboardHookLink hook_link;

}  // namespace

void set_keyboard_hook_link(KeyboardHookLink link) {
  std::lock_guard lock(link_mutex);
  hook_link = std::move(link);
}

std::optional<platform::ModifierFlags> physical_modifiers() {
  std::function<platform::ModifierFlags()> read;
  {
    std::lock_guard lock(link_mutex);
    read = hook_link.physical_modifiers;
  }
  if (!read) return std::nullopt;
  return read();
}

void arm_keyboard_copy_debug(std::string_view scope, int duration_ms) {
  std::function<void(std::string_view, int)> arm;
  {
    std::lock_guard lock(link_mutex);
    arm = hook_link.arm_copy_debug;
  }
  if (arm) arm(scope, duration_ms);
}

}  // namespace velnor::clipboard
