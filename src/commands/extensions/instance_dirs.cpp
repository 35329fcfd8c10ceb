/*
 * Treats instance data folders as whole units. Listing walks three levels of real folders and asks
 * instance_dir to accept the names found. Copying discards the target, builds the copy in a
 * staging folder and renames it into place, so a half-made copy does not appear under the target's
 * name.
 */
#include "commands/extensions/instance_dirs.h"

#include <algorithm>

#include "commands/extensions/confined_dir.h"
#include "commands/extensions/package_install.h"
#include "paths/dir_size.h"
#include "paths/storage_layout.h"

namespace velnor::extensions {
namespace {

// The names of the real sub-folders of a folder (links are not folders here).
std::vector<std::string> sub_folders(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error ends the walk and what was found so far is returned, so a missing folder gives an
  // empty list.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // is_directory follows links, so a link to a folder has to be ruled out separately.
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) names.push_back(it->path().filename().string());
  }
  // Directory iteration has no defined order; sorting makes the listing repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Result<std::vector<std::pair<InstanceAddress, uint64_t>>> list_instance_dirs() {
  auto root = instances_dir();
  if (!root) return fail(root.error());
  std::vector<std::pair<InstanceAddress, uint64_t>> out;
  for (const auto& origin : sub_folders(*root)) {
    for (const auto& local_id : sub_folders(*root / origin)) {
      for (const auto& suffix : sub_folders(*root / origin / local_id)) {
        InstanceAddress address{origin, local_id, suffix};
        auto dir = instance_dir(address);
        if (dir) out.emplace_back(std::move(address), storage::dir_size_recursive(*dir));
      }
    }
  }
  return out;
}

Outcome<> copy_instance_dir(const InstanceAddress& from, const InstanceAddress& to) {
  auto source_dir = instance_dir(from);
  if (!source_dir) return fail(source_dir.error());
  auto target_dir = instance_dir(to);
  if (!target_dir) return fail(target_dir.error());
  // Must come before the discard below, which would otherwise delete the source itself.
  if (*source_dir == *target_dir) return ok_status();
  auto source = ConfinedDir::open(*source_dir, false);
  if (auto cleared = discard_folder(*target_dir); !cleared) return cleared;
  std::error_code ec;
  if (!source) {
    // symlink_status does not follow links, so a dangling link counts as present and is reported
    // instead of passing for "no data".
    if (!fs::exists(fs::symlink_status(*source_dir, ec))) return ok_status();
    return fail(source.error());
  }
  // The copy is built in tmp/ and moved into place whole.
  auto tmp = temp_dir();
  if (!tmp) return fail(tmp.error());
  fs::path staging = *tmp / (std::string(kStagingPrefix) + new_v4_uuid());
  auto target = ConfinedDir::open(staging, true);
  if (!target) return fail(target.error());
  auto copied = source->copy_all_into(*target);
  if (copied) {
    // A target in a new origin or localId has no parent folders yet, and the rename needs them. A
    // failure here shows up as the rename's error.
    fs::create_directories(target_dir->parent_path(), ec);
    fs::rename(staging, *target_dir, ec);
    if (ec) copied = fail("Failed to copy instance data: " + storage::os_error_text(ec));
  }
  if (!copied) fs::remove_all(staging, ec);
  return copied;
}

}  // namespace velnor::extensions
