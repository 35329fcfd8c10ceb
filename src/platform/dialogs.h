// Native message and file dialogs. Both calls run on the UI thread and return
// at once; the answer comes later through `done` (on the UI thread), exactly
// once, so nothing waits while a dialog is open.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velnor::platform {

enum class MessageKind { Info, Warning, Error };

struct MessageDialogSpec {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  std::vector<std::string> buttons;  // labels, left to right; at least one
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" matches every file
};

enum class FileDialogMode { Open, Save };

struct FileDialogSpec {
  FileDialogMode mode = FileDialogMode::Open;
  std::string title;
  std::vector<FileFilter> filters;
  bool multiple = false;   // Open only
  bool directory = false;  // Open only: pick folders
  std::string default_path;  // a folder, or a file (Save: its name is proposed)
};

// The chosen button's index, or nullopt when the dialog was closed without one.
using MessageDone = std::function<void(std::optional<size_t>)>;
// The chosen paths, or nullopt when the dialog was cancelled.
using FileDone = std::function<void(std::optional<std::vector<std::string>>)>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // `parent`: label of the window the dialog is modal to; an unknown label
  // (or a window without a native window) gives a dialog without a parent.
  virtual void show_message(const std::string& parent, const MessageDialogSpec& spec, MessageDone done) = 0;
  virtual void show_file(const std::string& parent, const FileDialogSpec& spec, FileDone done) = 0;
};

}  // namespace velnor::platform
