// The double's dialogs: records every dialog asked for and lets a test (or a
// scripted tool) answer it later, the way a user would.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/dialogs.h"

namespace velnor::platform {

class FakeDialogs final : public Dialogs {
 public:
  struct Shown {
    std::string parent;
    std::variant<MessageDialogSpec, FileDialogSpec> spec;
  };

  void show_message(const std::string& parent, const MessageDialogSpec& spec, MessageDone done) override;
  void show_file(const std::string& parent, const FileDialogSpec& spec, FileDone done) override;

  // Every dialog shown so far, oldest first.
  std::vector<Shown> shown() const;
  // Number of dialogs still open.
  size_t open_count() const;
  // Answers the oldest open message dialog; false when none is open.
  bool choose_button(std::optional<size_t> index);
  // Answers the oldest open file dialog; false when none is open.
  bool choose_files(std::optional<std::vector<std::string>> paths);

 private:
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
  std::deque<MessageDone> open_messages_;
  std::deque<FileDone> open_files_;
};

}  // namespace velnor::platform
