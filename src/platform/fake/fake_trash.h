// The trash of the platform double: what is moved there leaves its place on
// disk and is kept in memory (path, kind, a file's bytes), in order; a switch
// stands for a file system without a trash, and one-shot failures can be set.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velnor::platform {

class FakeTrash final : public Trash {
 public:
  enum class Kind { File, Folder, Link };
  struct Item {
    std::string path;
    Kind kind = Kind::File;
    std::string bytes;  // a file's content; empty for folders and links
  };

  // false: every move fails, as on a file system without a trash.
  void set_available(bool available);
  // Makes the next move fail with `message`.
  void fail_next(const std::string& message);
  // Everything moved to the trash, oldest first.
  std::vector<Item> items() const;

  Outcome<> move_to_trash(const std::string& path) override;

 private:
  mutable std::mutex mutex_;
  bool available_ = true;
  std::optional<std::string> next_failure_;
  std::vector<Item> items_;
};

}  // namespace velnor::platform
