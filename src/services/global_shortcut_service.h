// The "global-shortcut" shell service: key chords that reach the program
// whichever application has the focus. A shortcut belongs to the window that
// registered it; its presses and releases go to that window as the event
//   "global-shortcut://event" {shortcut, state: "Pressed" | "Released"}
// where `shortcut` is the string the page registered.
//
// Commands (page calls "plugin:global-shortcut|NAME"; arguments → answer):
//   register, register_all {shortcuts: [accelerator, …]} (or {shortcut}) → null.
//     All or nothing: a bad accelerator, a shortcut this program already holds
//     ("shortcut \"…\" is already registered") or one another application holds
//     ("shortcut \"…\" is already registered by another application") registers none.
//   unregister {shortcuts} (or {shortcut}) → null; shortcuts not registered are skipped
//   unregister_all {} → null: every shortcut of the program
//   is_registered {shortcut} → bool
// Accelerators: see accelerator.h; two spellings of one chord are one shortcut.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "app/shell_services.h"
#include "platform/global_keys.h"

namespace velnor::services {

inline constexpr std::string_view kGlobalShortcutServiceName = "global-shortcut";
inline constexpr std::string_view kGlobalShortcutEvent = "global-shortcut://event";

class GlobalShortcutService final : public app::ShellService {
 public:
  GlobalShortcutService(app::AppHandle& app, platform::GlobalKeys& keys);
  ~GlobalShortcutService() override;
  GlobalShortcutService(const GlobalShortcutService&) = delete;
  GlobalShortcutService& operator=(const GlobalShortcutService&) = delete;

  std::string_view name() const override { return kGlobalShortcutServiceName; }
  void handle(app::ShellCall call) override;

 private:
  struct Entry {
    std::string shortcut;  // as the page wrote it
    std::string owner;     // window label
  };

  commands::CommandResult run(const app::ShellCall& call);
  commands::CommandResult register_shortcuts(const std::vector<std::string>& texts, const std::string& owner);
  void release(const platform::KeyChord& chord);
  void on_key(const platform::KeyChord& chord, bool pressed);

  app::AppHandle& app_;
  platform::GlobalKeys& keys_;
  std::mutex operation_mutex_;  // one command at a time: grabs and the table change together
  std::mutex mutex_;            // the table, also read by the key thread
  std::map<platform::KeyChord, Entry> registered_;
};

}  // namespace velnor::services
