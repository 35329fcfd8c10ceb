/*
 * Deletes the folders named after an app identifier in the user's config and data locations, and
 * two old installer files in the current storage root. Each deletion stands alone: an error goes
 * into the report with its path and the next entry is still tried. Entries that do not exist leave
 * no trace in the report. log_cleanup_report then writes the collected outcome to the log.
 */
#include "shell/legacy_cleanup.h"

#include <cstdlib>
#include <system_error>

#include "logging/logging.h"
#include "paths/storage_layout.h"

namespace velnor::legacy {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotARoot = "refusing to delete a path that is not a legacy identity root";
constexpr const char* kDirectoryNotFile = "expected a legacy install file, found a directory";
constexpr const char* kLegacyInstallFiles[] = {"velnor.exe", "uninstall.exe"};

std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to an empty string counts as unset, so the next candidate is tried.
  if (!v || !*v) return std::nullopt;
  return fs::path(v);
}

// The first variable that is set decides. With only HOME=/home/u the result is /home/u/.config.
std::optional<fs::path> config_base() {
  if (auto v = env_path("APPDATA")) return v;
  if (auto v = env_path("XDG_CONFIG_HOME")) return v;
  if (auto home = env_path("HOME")) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> data_base() {
  if (auto v = env_path("LOCALAPPDATA")) return v;
  if (auto v = env_path("XDG_DATA_HOME")) return v;
  if (auto home = env_path("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

// The entry's own type, without following a link at its end; nullopt when missing.
std::optional<fs::file_status> own_status(const fs::path& p, LegacyCleanupReport& report) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  // A missing entry may also set the error code, but it is the normal case and must not be
  // reported as a failure.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    report.failed.emplace_back(p.string(), storage::os_error_text(ec));
    return std::nullopt;
  }
  if (!fs::exists(st)) return std::nullopt;
  return st;
}

void remove_root(const fs::path& root, std::string_view identifier, LegacyCleanupReport& report) {
  // Last check before a recursive delete: the path has to end in the identifier itself, so a bare
  // base folder such as ~/.config is refused.
  if (root.filename().string() != identifier) {
    report.failed.emplace_back(root.string(), kNotARoot);
    return;
  }
  auto st = own_status(root, report);
  if (!st) return;
  std::error_code ec;
  // The type is the entry's own, so a link to a folder takes the other branch, where the link is
  // removed and its target stays.
  if (fs::is_directory(*st)) {
    fs::remove_all(root, ec);  // entries inside that are links are removed as links
  } else {
    fs::remove(root, ec);
  }
  if (ec) {
    report.failed.emplace_back(root.string(), storage::os_error_text(ec));
  } else {
    report.deleted.push_back(root.string());
  }
}

void remove_install_files(const fs::path& root, LegacyCleanupReport& report) {
  for (const char* name : kLegacyInstallFiles) {
    fs::path file = root / name;
    auto st = own_status(file, report);
    if (!st) continue;
    // fs::remove would delete an empty folder of this name, so folders are reported and left in
    // place.
    if (fs::is_directory(*st)) {
      report.failed.emplace_back(file.string(), kDirectoryNotFile);
      continue;
    }
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) {
      report.failed.emplace_back(file.string(), storage::os_error_text(ec));
    } else {
      report.deleted.push_back(file.string());
    }
  }
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  // equivalent needs existing paths and fails otherwise; the comparison of the normalised text
  // then decides.
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

Result<std::vector<fs::path>> legacy_identity_roots(std::string_view identifier) {
  // The identifier becomes part of a path that is deleted recursively; a separator or ".." in it
  // would lead out of the base folder.
  auto checked = storage::check_path_segment(identifier, "app identifier");
  if (!checked) return fail(checked.error());
  std::vector<fs::path> roots;
  // A base that cannot be determined is left out, so the list holds between zero and two roots.
  if (auto base = config_base()) roots.push_back(*base / *checked);
  if (auto base = data_base()) roots.push_back(*base / *checked);
  return roots;
}

LegacyCleanupReport cleanup_legacy_identity(std::string_view identifier, const fs::path& running_exe) {
  LegacyCleanupReport report;
  auto roots = legacy_identity_roots(identifier);
  if (!roots) {
    report.failed.emplace_back(std::string(identifier), roots.error());
    return report;
  }
  auto storage_root = storage::app_root_dir();
  for (const auto& root : *roots) remove_root(root, identifier, report);
  // A program started from the storage root may itself be one of the files to remove, so they are
  // left alone in that case. An empty running_exe counts as running from elsewhere.
  bool running_from_root = !running_exe.empty() && storage_root && same_folder(running_exe.parent_path(), *storage_root);
  if (storage_root && !running_from_root) remove_install_files(*storage_root, report);
  return report;
}

void log_cleanup_report(const LegacyCleanupReport& report) {
  for (const auto& path : report.deleted) log::info(log::kRootTarget, "[path-cutoff] deleted " + path);
  for (const auto& [path, error] : report.failed) {
    log::warn(log::kRootTarget, "[path-cutoff] failed to delete " + path + ": " + error);
  }
}

}  // namespace velnor::legacy
