// Installing, updating and removing extension packages. A package is
// checked and extracted into tmp/<tempId>/ first; finalize moves that folder
// into extensions/<scope>/<localId>/ (an update swaps the two trees in one
// step and then deletes the old one) and puts the old version back on any
// failure. Removal moves the package into tmp/ before deleting it, so a
// half-deleted package never looks installed; it also deletes the data
// folders of the extension's instances.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/extensions/package_archive.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::extensions {

namespace fs = std::filesystem;

// {tempId, manifestStr, packageHash}
struct PackageTemp {
  std::string temp_id;
  std::string manifest_str;
  std::string package_hash;
};
json to_json(const PackageTemp& temp);

// {manifestStr, packageHash}
struct PackageInfo {
  std::string manifest_str;
  std::string package_hash;
};
json to_json(const PackageInfo& info);

// Install folders that an install of this process still owns; cleanup
// leaves them alone until they are finalized or refused.
class InstallFolders {
 public:
  void hold(const std::string& temp_id);
  void release(const std::string& temp_id);
  bool held(const std::string& temp_id) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> held_;
};

// The renames that put a package in place: 0 or an errno value. Tests
// replace them to make a step fail.
struct PackageRenames {
  std::function<int(const fs::path& from, const fs::path& to)> exchange;
  std::function<int(const fs::path& from, const fs::path& to)> rename;
};
PackageRenames system_renames();

Result<PackageInfo> inspect_package_file(const fs::path& package, const PackageLimits& limits = {});
// Checks and extracts a package file into a new install folder. The
// package's hash must equal `expected_sha256` when one is given.
Result<PackageTemp> install_package_file(const fs::path& package, InstallFolders& folders,
                                         const std::optional<std::string>& expected_sha256 = std::nullopt,
                                         const ExtractProgress& progress = {}, const PackageLimits& limits = {});
Outcome<> finalize_install(const std::string& temp_id, const std::string& scope, const std::string& local_id,
                           bool is_update, InstallFolders& folders, const PackageRenames& renames = system_renames());
Outcome<> remove_extension(const std::string& origin, const std::string& local_id);
// Deletes the install folders no install holds and what removals and
// copies left behind; partial downloads stay.
Outcome<> cleanup_temp_dirs(const InstallFolders& folders);
// Moves a folder into tmp/ and deletes it there; nothing when it is absent.
Outcome<> discard_folder(const fs::path& folder);

// A file of an installed package, by its path inside the package.
Result<std::string> read_extension_file(const std::string& scope, const std::string& local_id,
                                        const std::string& file_name);
// The package file names (".velnorext") in a folder, sorted.
Result<std::vector<std::string>> scan_package_dir(const fs::path& dir);
// The text of a local appcast file, which must hold JSON.
Result<std::string> read_local_appcast(const fs::path& path);

}  // namespace velnor::extensions
