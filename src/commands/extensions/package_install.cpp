/*
 * Takes a package file through hashing, extraction into a UUID-named folder under tmp, and a
 * rename to its installed place. install_package_file returns the temp id that finalize_install
 * needs, and between the two calls InstallFolders keeps that id so cleanup_temp_dirs passes the
 * folder by. A successful finalize releases the id; a failed one leaves it held. Old trees are
 * deleted from within tmp, so whatever an interrupted delete leaves there can be picked up by a
 * later cleanup.
 */
#include "commands/extensions/package_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "commands/extensions/confined_dir.h"
#include "commands/extensions/plugin_layout.h"
#include "logging/logging.h"
#include "paths/storage_layout.h"
#include "shell/launch_files.h"
#include "support/text.h"

namespace velnor::extensions {
namespace {

constexpr std::string_view kLogTarget = "velnor_lib::extensions::packages";
constexpr uint64_t kMaxAppcastBytes = 4ull << 20;

// Looks at the entry itself, so a dangling symlink still counts as existing.
bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A symlink to a folder answers false, which keeps finalize_install and cleanup_temp_dirs from
// acting on links.
bool is_real_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

// A failed delete is only logged, because by then the caller's own result is already decided.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) log::warn(kLogTarget, "failed to delete " + path.string() + ": " + storage::os_error_text(ec));
}

}  // namespace

json to_json(const PackageTemp& temp) {
  json out = json::object();
  out["tempId"] = temp.temp_id;
  out["manifestStr"] = temp.manifest_str;
  out["packageHash"] = temp.package_hash;
  return out;
}

json to_json(const PackageInfo& info) {
  json out = json::object();
  out["manifestStr"] = info.manifest_str;
  out["packageHash"] = info.package_hash;
  return out;
}

// Ids form a set, so holding one twice is the same as once and a single release ends it.
void InstallFolders::hold(const std::string& temp_id) {
  std::lock_guard lock(mutex_);
  held_.insert(temp_id);
}

void InstallFolders::release(const std::string& temp_id) {
  std::lock_guard lock(mutex_);
  held_.erase(temp_id);
}

bool InstallFolders::held(const std::string& temp_id) const {
  std::lock_guard lock(mutex_);
  return held_.count(temp_id) > 0;
}

// Turns the -1 and errno of renameat2 into one return value, which finalize_install compares with
// specific errno codes.
PackageRenames system_renames() {
  return {
      [](const fs::path& from, const fs::path& to) {
        // RENAME_EXCHANGE swaps the two names atomically and needs both paths to exist.
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
      },
      [](const fs::path& from, const fs::path& to) {
        // RENAME_NOREPLACE fails with EEXIST when the target exists, where a plain rename would
        // silently replace an empty folder.
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
      },
  };
}

// Passes no destination, so the package is checked without writing its entries. The hash is
// computed only once the package has passed.
Result<PackageInfo> inspect_package_file(const fs::path& package, const PackageLimits& limits) {
  auto manifest = read_package(package, limits);
  if (!manifest) return fail(manifest.error());
  auto hash = sha256_file(package);
  if (!hash) return fail(hash.error());
  return PackageInfo{std::move(*manifest), std::move(*hash)};
}

Result<PackageTemp> install_package_file(const fs::path& package, InstallFolders& folders,
                                         const std::optional<std::string>& expected_sha256,
                                         const ExtractProgress& progress, const PackageLimits& limits) {
  // Hashing comes before the folder is made, so a mismatch leaves nothing to clean up.
  auto hash = sha256_file(package);
  if (!hash) return fail(hash.error());
  // sha256_file answers lower-case hex, so the expected value is trimmed and lowered first: "
  // AB12.. " matches "ab12..".
  if (expected_sha256 && text::ascii_lower(text::trim_unicode(*expected_sha256)) != *hash) {
    return fail("Package hash mismatch: expected " + *expected_sha256 + ", got " + *hash);
  }
  std::string temp_id = new_v4_uuid();
  auto folder = install_temp_dir(temp_id);
  if (!folder) return fail(folder.error());
  // Held before the folder exists, so a cleanup running at the same time cannot find it unheld.
  folders.hold(temp_id);
  // Shared exit for failures after the hold: the folder is deleted while the id is still held, and
  // only then released.
  auto refuse = [&](std::string message) -> Result<PackageTemp> {
    remove_quietly(*folder);
    folders.release(temp_id);
    return fail(std::move(message));
  };
  if (::mkdir(folder->c_str(), 0755) != 0) return refuse("Failed to create install folder: " + storage::os_error_text(errno));
  auto destination = ConfinedDir::open(*folder, false);
  if (!destination) return refuse(destination.error());
  auto manifest = read_package(package, limits, &*destination, progress);
  if (!manifest) return refuse(manifest.error());
  log::info(kLogTarget, "extracted package " + package.filename().string() + " into install folder " + temp_id);
  // The id stays held on success; finalize_install is what releases it.
  return PackageTemp{temp_id, std::move(*manifest), std::move(*hash)};
}

// Moves the extracted folder to its installed place. An update with nothing installed takes the
// plain install path, while an install over an existing entry is refused.
Outcome<> finalize_install(const std::string& temp_id, const std::string& scope, const std::string& local_id,
                           bool is_update, InstallFolders& folders, const PackageRenames& renames) {
  auto source = install_temp_dir(temp_id);
  if (!source) return fail(source.error());
  auto target = extension_dir(scope, local_id);
  if (!target) return fail(target.error());
  if (!is_real_dir(*source)) return fail("Install folder not found: " + temp_id);
  std::string name = scope + "/" + local_id;
  // The scope folder must exist before the rename, which does not create parent folders.
  auto scope_dir = storage::ensure_dir(target->parent_path(), "extension scope dir");
  if (!scope_dir) return fail(scope_dir.error());
  bool installed = exists_no_follow(*target);
  if (installed && !is_update) return fail("Extension is already installed: " + name);

  if (!installed) {
    // With the system renames, a package that appeared after the check above makes this fail
    // instead of being overwritten.
    if (int err = renames.rename(*source, *target)) return fail("Failed to install " + name + ": " + storage::os_error_text(err));
  } else if (int err = renames.exchange(*source, *target); err == 0) {
    remove_quietly(*source);  // the old version now sits in the install folder
  } else if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
    // No atomic exchange on this file system: move the old tree aside first.
    auto tmp = temp_dir();
    if (!tmp) return fail(tmp.error());
    // The removing prefix lets cleanup_temp_dirs recognise the old tree if deleting it below is
    // cut short.
    fs::path backup = *tmp / (std::string(kRemovingPrefix) + new_v4_uuid());
    // The target has to be vacated first, since the plain rename does not replace an existing
    // entry.
    if (int moved = renames.rename(*target, backup)) {
      return fail("Failed to update " + name + ": " + storage::os_error_text(moved));
    }
    if (int placed = renames.rename(*source, *target)) {
      if (int restored = renames.rename(backup, *target)) {
        log::error(kLogTarget, "failed to restore " + name + " from " + backup.string() + ": " + storage::os_error_text(restored));
      }
      return fail("Failed to update " + name + ": " + storage::os_error_text(placed) + "; the installed version was kept");
    }
    remove_quietly(backup);
  } else {
    // Any other error means the exchange did not happen, so both trees are still where they were.
    return fail("Failed to update " + name + ": " + storage::os_error_text(err) + "; the installed version was kept");
  }
  // Released last. If deleting the swapped-out tree failed, the next cleanup can now take that
  // folder.
  folders.release(temp_id);
  log::info(kLogTarget, std::string(is_update ? "updated " : "installed ") + name);
  return ok_status();
}

// An absent folder counts as success, so an interrupted removal can be repeated.
Outcome<> discard_folder(const fs::path& folder) {
  if (!exists_no_follow(folder)) return ok_status();
  auto tmp = temp_dir();
  if (!tmp) return fail(tmp.error());
  fs::path doomed = *tmp / (std::string(kRemovingPrefix) + new_v4_uuid());
  std::error_code ec;
  // One rename takes the whole tree out of its place; if it fails, nothing has been deleted.
  fs::rename(folder, doomed, ec);
  if (ec) return fail("Failed to delete " + folder.string() + ": " + storage::os_error_text(ec));
  remove_quietly(doomed);
  return ok_status();
}

Outcome<> remove_extension(const std::string& origin, const std::string& local_id) {
  auto package = extension_dir(origin, local_id);
  if (!package) return fail(package.error());
  // Resolved before the package is touched, so a failure here leaves both trees in place.
  auto instances = instances_dir();
  if (!instances) return fail(instances.error());
  if (auto removed = discard_folder(*package); !removed) return removed;
  // Stops above the suffix level, so the data of every instance of this extension goes at once. If
  // this step fails, a second call skips the missing package and tries again.
  if (auto removed = discard_folder(*instances / origin / local_id); !removed) return removed;
  log::info(kLogTarget, "removed " + origin + "/" + local_id);
  return ok_status();
}

Outcome<> cleanup_temp_dirs(const InstallFolders& folders) {
  auto tmp = temp_dir();
  if (!tmp) return fail(tmp.error());
  std::error_code ec;
  // A listing error sets ec and ends the loop, and is reported after it; folders deleted up to
  // then stay deleted.
  for (fs::directory_iterator it(*tmp, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    bool install_folder = is_v4_uuid(name) && !folders.held(name);
    // "removing-<uuid>" fails the UUID test but matches here; "<hash>.part" matches neither and is
    // kept.
    bool leftover = text::starts_with(name, kRemovingPrefix) || text::starts_with(name, kStagingPrefix);
    if ((install_folder || leftover) && is_real_dir(it->path())) remove_quietly(it->path());
  }
  if (ec) return fail("Failed to list " + tmp->string() + ": " + storage::os_error_text(ec));
  return ok_status();
}

Result<std::string> read_extension_file(const std::string& scope, const std::string& local_id,
                                        const std::string& file_name) {
  auto dir = extension_dir(scope, local_id);
  if (!dir) return fail(dir.error());
  auto package = ConfinedDir::open(*dir, false);
  // The file name is handed to ConfinedDir and not joined to the path here.
  if (!package) return fail(package.error());
  return package->read(file_name);
}

Result<std::vector<std::string>> scan_package_dir(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code, because ec is the loop condition: an entry whose type cannot be read
    // is skipped without ending the scan.
    std::error_code type_ec;
    std::string name = it->path().filename().string();
    if (launch::is_package_file(name) && it->is_regular_file(type_ec)) names.push_back(std::move(name));
  }
  if (ec) return fail("Failed to read folder " + dir.string() + ": " + storage::os_error_text(ec));
  // Directory iteration has no defined order, so sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::string> read_local_appcast(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return fail("Failed to read appcast " + path.string() + ": " + storage::os_error_text(ec));
  // Checked before reading, so an oversized file is not loaded. Exactly 4194304 bytes still
  // passes.
  if (size > kMaxAppcastBytes) return fail("Appcast is larger than 4 MiB: " + path.string());
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return fail("Failed to read appcast " + path.string());
  // Parsing runs without exceptions and serves only as a check; the caller gets the original text,
  // not a reformatted one.
  if (json::parse(text, nullptr, false).is_discarded()) return fail("Appcast is not valid JSON: " + path.string());
  return text;
}

}  // namespace velnor::extensions
