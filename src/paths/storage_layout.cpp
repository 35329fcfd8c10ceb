/*
 * Derives the storage paths from a per-user base folder plus the product directory name, and
 * checks names before they become part of a path. The product name lives in an atomic pointer that
 * is set at most once, while the base is read from the environment on each call. app_dirs() builds
 * the whole set and the single-folder accessors pick from it. Computing a path creates nothing;
 * folders appear only through ensure_dir(). Call set_product_dir_name() before any path is used,
 * or earlier paths may carry the default name.
 */
#include "paths/storage_layout.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/text.h"

namespace velnor::storage {
namespace {

// Set-once cell: readers never block, the first writer wins.
std::atomic<const std::string*> g_product_dir_name{nullptr};

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, so the next candidate for the base folder is tried.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// The per-user base folder: LOCALAPPDATA, else the XDG data home.
std::optional<fs::path> local_app_data_base() {
  if (auto v = env_value("LOCALAPPDATA")) return fs::path(*v);
  if (auto v = env_value("XDG_DATA_HOME")) return fs::path(*v);
  if (auto v = env_value("HOME")) return fs::path(*v) / ".local" / "share";
  return std::nullopt;
}

}  // namespace

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  // Values in these two categories are errno numbers on POSIX. Other categories have their own
  // numbering, so an "os error" number would mislead there.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

Result<std::string> check_path_segment(std::string_view value, std::string_view label) {
  std::string_view trimmed = text::trim_unicode(value);
  std::string l(label), v(value);
  if (trimmed.empty()) return fail(l + " cannot be empty");
  // Trimming serves only to detect surrounding whitespace; the value is refused and not quietly
  // corrected.
  if (trimmed.size() != value.size()) return fail(l + " contains surrounding whitespace: " + v);
  if (value == "." || value == "..") return fail(l + " cannot be a relative path segment: " + v);
  // The backslash is refused too, although POSIX allows it in a file name.
  if (value.find('/') != std::string_view::npos || value.find('\\') != std::string_view::npos) {
    return fail(l + " must be a single path segment: " + v);
  }
  return v;
}

Outcome<> set_product_dir_name(std::optional<std::string> name) {
  // No name means the default, which is then fixed just like an explicit one.
  std::string requested = name.value_or(std::string(kDefaultProductDirName));
  auto checked = check_path_segment(requested, "product directory name");
  if (!checked) return fail(checked.error());
  const std::string* stored = g_product_dir_name.load(std::memory_order_acquire);
  if (stored == nullptr) {
    auto* fresh = new std::string(requested);  // lives for the whole process
    // The exchange succeeds only while the pointer is still null. Its release half publishes the
    // finished string to the acquire loads in this file.
    if (g_product_dir_name.compare_exchange_strong(stored, fresh, std::memory_order_acq_rel)) {
      return ok_status();
    }
    // The losing thread may delete its string because the pointer was not published and no other
    // thread can hold it.
    delete fresh;
    return fail("product directory name initialization raced");
  }
  if (*stored == requested) return ok_status();
  return fail("product directory name already initialized as " + *stored + ", cannot change to " +
              requested);
}

std::string product_dir_name() {
  const std::string* stored = g_product_dir_name.load(std::memory_order_acquire);
  // Falling back to the default does not fix it; a later set_product_dir_name() can still choose
  // another name.
  return stored ? *stored : std::string(kDefaultProductDirName);
}

Result<fs::path> app_root_dir() {
  auto base = local_app_data_base();
  if (!base) return fail("LOCALAPPDATA is not set");
  // With only HOME=/home/u set and no name chosen, this gives /home/u/.local/share/Velnor.
  return *base / product_dir_name();
}

Result<AppDirs> app_dirs() {
  auto root = app_root_dir();
  if (!root) return fail(root.error());
  const fs::path& r = *root;
  return AppDirs{r,           r / "config",  r / "data",    r / "logs",
                 r / "cache", r / "webview", r / "plugins", r / "ocr-history"};
}

// Each accessor differs only in the field it returns, and passes on the app_dirs() error when
// there is no base folder.
#define VELNOR_DIR_ACCESSOR(fn, field)        \
  Result<fs::path> fn() {                     \
    auto dirs = app_dirs();                   \
    if (!dirs) return fail(dirs.error());     \
    return dirs->field;                       \
  }
VELNOR_DIR_ACCESSOR(client_config_dir, config)
VELNOR_DIR_ACCESSOR(client_data_dir, data)
VELNOR_DIR_ACCESSOR(client_logs_dir, logs)
VELNOR_DIR_ACCESSOR(client_cache_dir, cache)
VELNOR_DIR_ACCESSOR(client_plugins_dir, plugins)
VELNOR_DIR_ACCESSOR(ocr_history_dir, ocr_history)
#undef VELNOR_DIR_ACCESSOR

Result<fs::path> ensure_dir(const fs::path& path, std::string_view label) {
  // Each missing level is made private to the user (the storage holds tokens,
  // history and window contents).
  fs::path partial;
  // For "/a/b" the steps are "/", "/a" and "/a/b", so a parent exists before its child is made.
  for (const auto& part : path) {
    partial /= part;
    // EEXIST is expected for the upper levels and also covers another process creating the folder
    // first. A folder that already exists keeps its mode.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail("create " + std::string(label) + ": " + os_error_text(errno));
    }
  }
  // EEXIST is also what mkdir reports when a plain file has the name, so the final path must be
  // checked to be a folder.
  if (!fs::is_directory(path)) return fail("create " + std::string(label) + ": " + os_error_text(ENOTDIR));
  return path;
}

Result<fs::path> webview_data_dir(std::string_view label) {
  // The check comes before the join so that a label such as "../data" cannot lead out of the
  // webview folder.
  auto checked = check_path_segment(label, "webview label");
  if (!checked) return fail(checked.error());
  auto dirs = app_dirs();
  if (!dirs) return fail(dirs.error());
  return ensure_dir(dirs->webview / *checked, "webview data dir");
}

Result<fs::path> check_store_file_name(std::string_view name) {
  // The config folder is resolved first, so a missing base folder is reported ahead of any fault
  // in the name.
  auto config = client_config_dir();
  if (!config) return fail(config.error());
  std::string n(name);
  std::string_view trimmed = text::trim_unicode(name);
  if (trimmed.empty()) return fail(std::string("store file name cannot be empty"));
  if (trimmed.size() != name.size()) return fail("store file name contains surrounding whitespace: " + n);
  if (name == "." || name == "..") return fail("store file name must be a file name: " + n);
  // A colon is refused along with both slashes, a stricter rule than check_path_segment() applies.
  if (name.find_first_of("/\\:") != std::string_view::npos) {
    return fail("store file name must not contain path separators: " + n);
  }
  if (!text::ends_with(name, ".json")) return fail("store file name must end with .json: " + n);
  return *config / n;
}

Result<fs::path> client_store_file_path(std::string_view name) {
  auto path = check_store_file_name(name);
  if (!path) return path;
  // Only the config folder is created; the store file itself may still be absent when its path is
  // returned.
  auto dir = ensure_dir(path->parent_path(), "config dir");
  if (!dir) return fail(dir.error());
  return path;
}

Result<std::string> client_db_url() {
  auto data = client_data_dir();
  if (!data) return fail(data.error());
  // This builds the text alone: neither the data folder nor the database is created here.
  return "sqlite:" + text::sanitize_utf8((*data / "velnor.db").string());
}

Result<fs::path> extensions_root_dir() {
  auto plugins = client_plugins_dir();
  if (!plugins) return plugins;
  auto ensured = ensure_dir(*plugins, "plugins dir");
  if (!ensured) return fail(ensured.error());
  return plugins;
}

}  // namespace velnor::storage
