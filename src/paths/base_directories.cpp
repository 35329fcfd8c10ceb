/*
 * Turns a folder name into a path by one of three routes: the storage layout for the program's own
 * folders, an environment variable with a default under HOME, or the user's user-dirs.dirs file.
 * The environment and that file are read again on each call, so a change shows at once and no
 * state has to be refreshed. Failures travel back as messages in the Result; the helpers use an
 * empty string for a value that is absent or unusable.
 */
#include "paths/base_directories.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "paths/storage_layout.h"

namespace velnor::paths {
namespace {

// An XDG variable counts only when it holds an absolute path.
std::string absolute_env(const char* name) {
  // HOME and TMPDIR pass through here too. A relative or empty value reads as unset, so callers
  // test for the empty string alone.
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? std::string(value) : std::string();
}

Result<std::string> home_dir() {
  std::string home = absolute_env("HOME");
  if (home.empty()) return fail("HOME is not set");
  return home;
}

Result<std::string> xdg_base(const char* variable, const char* fallback_under_home) {
  // HOME is consulted only after the variable fails, so a set variable works without it. With
  // XDG_CACHE_HOME unset and HOME=/home/u, ".cache" gives /home/u/.cache.
  if (auto set = absolute_env(variable); !set.empty()) return set;
  auto home = home_dir();
  if (!home) return fail(home.error());
  return *home + "/" + fallback_under_home;
}

Result<std::string> from_storage(Result<storage::fs::path> dir) {
  if (!dir) return fail(dir.error());
  return dir->string();
}

// A folder of ~/.config/user-dirs.dirs ("download", "document", ...).
Result<std::string> user_dir(std::string_view name, const char* key) {
  // HOME is needed even when the entry is absolute, since it is fetched before the file is read.
  auto home = home_dir();
  if (!home) return fail(home.error());
  auto config = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!config) return fail(config.error());
  std::ifstream in(*config + "/user-dirs.dirs");
  std::stringstream text;
  // A file that cannot be opened leaves the text empty, which then counts as having no entry.
  text << in.rdbuf();
  std::string dir = user_dir_from_file(text.str(), key, *home);
  if (!dir.empty()) return dir;
  if (name == "desktop") return *home + "/Desktop";  // the one folder with a fixed default
  return fail("no " + std::string(name) + " folder is set for this user");
}

}  // namespace

const std::vector<std::string_view>& directory_names() {
  // A name added here needs a branch in base_directory() as well, or asking for it fails as
  // unknown.
  static const std::vector<std::string_view> names = {
      "appConfig", "appData", "appLocalData", "appCache", "appLog", "home",    "temp",    "download", "document",
      "desktop",   "picture", "audio",        "video",    "cache",  "config",  "data",    "runtime"};
  return names;
}

std::string user_dir_from_file(std::string_view file_text, std::string_view key, std::string_view home) {
  std::istringstream lines{std::string(file_text)};
  std::string line;
  std::string prefix = std::string(key) + "=\"";
  while (std::getline(lines, line)) {
    // The key must start the line and the closing quote must end it, so comments and indented
    // entries are passed over. The size test turns away a line whose last quote is the opening
    // one.
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // Character 5 must be a slash or the end, so "$HOMEX/a" is not expanded. With home /home/u,
    // "$HOME/Music" becomes /home/u + "/Music".
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      return std::string(home) + value.substr(5);
    }
    // The first well-formed line for the key decides: a relative value ends the search with an
    // empty answer, and later lines are not tried.
    return value.rfind('/', 0) == 0 ? value : std::string();
  }
  return {};
}

Result<std::string> base_directory(std::string_view name) {
  if (name == "appConfig") return from_storage(storage::client_config_dir());
  if (name == "appData") return from_storage(storage::client_data_dir());
  if (name == "appLocalData") return from_storage(storage::app_root_dir());
  if (name == "appCache") return from_storage(storage::client_cache_dir());
  if (name == "appLog") return from_storage(storage::client_logs_dir());
  if (name == "home") return home_dir();
  if (name == "temp") {
    std::string tmp = absolute_env("TMPDIR");
    return tmp.empty() ? std::string("/tmp") : tmp;
  }
  if (name == "cache") return xdg_base("XDG_CACHE_HOME", ".cache");
  if (name == "config") return xdg_base("XDG_CONFIG_HOME", ".config");
  if (name == "data") return xdg_base("XDG_DATA_HOME", ".local/share");
  // No default exists for the runtime folder, unlike the cache, config and data folders.
  if (name == "runtime") {
    std::string runtime = absolute_env("XDG_RUNTIME_DIR");
    if (runtime.empty()) return fail("XDG_RUNTIME_DIR is not set");
    return runtime;
  }
  if (name == "download") return user_dir(name, "XDG_DOWNLOAD_DIR");
  if (name == "document") return user_dir(name, "XDG_DOCUMENTS_DIR");
  if (name == "desktop") return user_dir(name, "XDG_DESKTOP_DIR");
  if (name == "picture") return user_dir(name, "XDG_PICTURES_DIR");
  if (name == "audio") return user_dir(name, "XDG_MUSIC_DIR");
  if (name == "video") return user_dir(name, "XDG_VIDEOS_DIR");
  return fail("unknown directory " + std::string(name));
}

}  // namespace velnor::paths
