// The webview service (`plugin:webview|…`): every window holds one webview
// that fills it, labelled like the window. Position and size are the
// webview's inside its window; the inspector toggles through the shell.
#pragma once

#include <functional>

#include "app/app_handle.h"
#include "app/shell_services.h"

namespace velnor::bridge {

class WebviewService final : public app::ShellService {
 public:
  using ToggleInspector = std::function<Outcome<>(const std::string& label)>;
  WebviewService(app::AppHandle& app, ToggleInspector toggle_inspector)
      : app_(app), toggle_inspector_(std::move(toggle_inspector)) {}
  std::string_view name() const override { return "webview"; }
  void handle(app::ShellCall call) override;
  commands::CommandResult answer(const app::ShellCall& call);

 private:
  app::AppHandle& app_;
  ToggleInspector toggle_inspector_;
};

}  // namespace velnor::bridge
