// The window service (`plugin:window|…`): a page's queries and requests about
// its own window (or the window named by `label`), over platform::Windows and
// platform::Screen. Positions and sizes are physical pixels unless the call
// says `"unit": "logical"`. Runs on the UI thread.
#pragma once

#include "app/app_handle.h"
#include "app/shell_services.h"

namespace velnor::bridge {

class WindowService final : public app::ShellService {
 public:
  explicit WindowService(app::AppHandle& app) : app_(app) {}
  std::string_view name() const override { return "window"; }
  void handle(app::ShellCall call) override;

  // Serves one call; public for tests.
  commands::CommandResult answer(const app::ShellCall& call);

 private:
  app::AppHandle& app_;
};

// A monitor as pages see it.
velnor::json monitor_json(const platform::Monitor& monitor, size_t index);

}  // namespace velnor::bridge
