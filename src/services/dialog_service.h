// The "dialog" shell service: native message and file dialogs, modal to the
// calling window. A call returns at once; its answer is sent when the user
// closes the dialog, so no thread waits while a dialog is open.
//
// Commands (page calls "plugin:dialog|NAME"):
//   message {message, title?, kind?: "info"|"warning"|"error",
//            buttons?: "Ok"|"OkCancel"|"YesNo"|"YesNoCancel"|[label, …] (1 to 3 labels)}
//     → the chosen button: "Ok", "Cancel", "Yes", "No", or the chosen custom label.
//       Closing the dialog without a button answers "Cancel" (OkCancel, YesNoCancel),
//       "No" (YesNo), "Ok" (Ok), or null (custom labels).
//   open {title?, filters?: [{name, extensions: ["png", …]}], multiple?, directory?,
//         defaultPath?, recursive?} → null when cancelled, a path, or a list of paths
//         when `multiple` is true. `recursive` is accepted and has no effect: no
//         file-system scope exists to widen.
//   save {title?, filters?, defaultPath?} → the path, or null when cancelled.
#pragma once

#include <string_view>

#include "app/shell_services.h"
#include "app/ui_thread.h"
#include "platform/dialogs.h"

namespace velnor::services {

inline constexpr std::string_view kDialogServiceName = "dialog";

class DialogService final : public app::ShellService {
 public:
  DialogService(app::UiThread& ui, platform::Dialogs& dialogs) : ui_(ui), dialogs_(dialogs) {}
  std::string_view name() const override { return kDialogServiceName; }
  void handle(app::ShellCall call) override;

 private:
  void message(app::ShellCall call);
  void file(app::ShellCall call, platform::FileDialogMode mode);

  app::UiThread& ui_;
  platform::Dialogs& dialogs_;
};

}  // namespace velnor::services
