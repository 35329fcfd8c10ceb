/*
 * Queues the completion callback of each dialog until a caller supplies the answer. Message and
 * file dialogs wait in separate queues, so answers follow the order within one kind, not across
 * both. The list of shown dialogs only grows; answering shortens just the queue.
 */
#include "platform/fake/fake_dialogs.h"

namespace velnor::platform {

void FakeDialogs::show_message(const std::string& parent, const MessageDialogSpec& spec, MessageDone done) {
  std::lock_guard lock(mutex_);
  shown_.push_back({parent, spec});
  open_messages_.push_back(std::move(done));
}

void FakeDialogs::show_file(const std::string& parent, const FileDialogSpec& spec, FileDone done) {
  std::lock_guard lock(mutex_);
  shown_.push_back({parent, spec});
  open_files_.push_back(std::move(done));
}

std::vector<FakeDialogs::Shown> FakeDialogs::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

size_t FakeDialogs::open_count() const {
  std::lock_guard lock(mutex_);
  return open_messages_.size() + open_files_.size();
}

bool FakeDialogs::choose_button(std::optional<size_t> index) {
  MessageDone done;
  {
    std::lock_guard lock(mutex_);
    if (open_messages_.empty()) return false;
    // Taken off the queue before the call, so open_count() no longer includes this dialog while
    // its callback runs.
    done = std::move(open_messages_.front());
    open_messages_.pop_front();
  }
  done(index);  // outside the lock: the answer may open the next dialog
  return true;
}

bool FakeDialogs::choose_files(std::optional<std::vector<std::string>> paths) {
  FileDone done;
  {
    std::lock_guard lock(mutex_);
    if (open_files_.empty()) return false;
    done = std::move(open_files_.front());
    open_files_.pop_front();
  }
  // Called after the lock is released, since a callback that shows another dialog takes mutex_
  // again.
  done(std::move(paths));
  return true;
}

}  // namespace velnor::platform
