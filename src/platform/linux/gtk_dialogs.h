// Message and file dialogs on GTK 3 (GtkMessageDialog, GtkFileChooserNative),
// modal to the calling window: the window is found among GTK's toplevels by
// its X11 window id, which the windows seam gives for a label.
#pragma once

#include "platform/dialogs.h"
#include "platform/platform.h"

namespace velnor::platform {

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(Windows& windows) : windows_(windows) {}
  void show_message(const std::string& parent, const MessageDialogSpec& spec, MessageDone done) override;
  void show_file(const std::string& parent, const FileDialogSpec& spec, FileDone done) override;

 private:
  Windows& windows_;
};

}  // namespace velnor::platform
