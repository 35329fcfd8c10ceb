/*
 * Simulates a trash by deleting the entry from disk and keeping a record of it in memory. Under
 * one lock, a move looks at the one-shot failure first, then at availability, then at the entry
 * itself. The record is added only after the deletion succeeded.
 */
#include "platform/fake/fake_trash.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace velnor::platform {

namespace fs = std::filesystem;

void FakeTrash::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

void FakeTrash::fail_next(const std::string& message) {
  std::lock_guard lock(mutex_);
  next_failure_ = message;
}

std::vector<FakeTrash::Item> FakeTrash::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

Outcome<> FakeTrash::move_to_trash(const std::string& path) {
  std::lock_guard lock(mutex_);
  const std::string prefix = "Failed to move " + path + " to the trash: ";
  if (next_failure_) {
    std::string message = *next_failure_;
    // Cleared before returning, so it affects one move only; it is used up even while the trash is
    // unavailable.
    next_failure_.reset();
    return fail(std::move(message));
  }
  if (!available_) return fail(prefix + "Unable to find or create trash directory");
  std::error_code ec;
  // The entry itself: a link is trashed as a link, never its target.
  auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return fail(prefix + "No such file or directory");
  Item item{path, Kind::File, {}};
  if (fs::is_symlink(status)) {
    item.kind = Kind::Link;
  } else if (fs::is_directory(status)) {
    item.kind = Kind::Folder;
  } else {
    // The bytes have to be read before remove_all below deletes the file.
    std::ifstream in(path, std::ios::binary);
    item.bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  fs::remove_all(path, ec);
  if (ec) return fail(prefix + ec.message());
  items_.push_back(std::move(item));
  return ok_status();
}

}  // namespace velnor::platform
