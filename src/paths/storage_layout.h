// Where Velnor keeps its files: one root folder per user, the folders in it,
// and the name checks every path segment and store file name passes first.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace velnor::storage {

namespace fs = std::filesystem;

inline constexpr std::string_view kDefaultProductDirName = "Velnor";

struct AppDirs {
  fs::path root;
  fs::path config;
  fs::path data;
  fs::path logs;
  fs::path cache;
  fs::path webview;
  fs::path plugins;
  fs::path ocr_history;
};

// Fixes the product directory name once per process; the same name again is accepted.
Outcome<> set_product_dir_name(std::optional<std::string> name);
std::string product_dir_name();

Result<fs::path> app_root_dir();
Result<AppDirs> app_dirs();
Result<fs::path> client_config_dir();
Result<fs::path> client_data_dir();
Result<fs::path> client_logs_dir();
Result<fs::path> client_cache_dir();
Result<fs::path> client_plugins_dir();
Result<fs::path> ocr_history_dir();

// root/webview/<label>, created with its parents.
Result<fs::path> webview_data_dir(std::string_view label);
// Creates the folder and its parents; failure reads "create {label}: {error}".
Result<fs::path> ensure_dir(const fs::path& path, std::string_view label);

Result<std::string> check_path_segment(std::string_view value, std::string_view label);
Result<fs::path> check_store_file_name(std::string_view name);
Result<fs::path> client_store_file_path(std::string_view name);
Result<std::string> client_db_url();

// The plugins folder, created with its parents (the extensions' root).
Result<fs::path> extensions_root_dir();

// "message (os error N)", the form every operating-system error takes in messages.
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

}  // namespace velnor::storage
