// The folders of extension packages inside the plugins folder, and the only
// names that may become their path segments:
//   extensions/<scope>/<localId>/            installed packages
//   instances/<origin>/<localId>/<suffix>/   one data folder per service instance
//   tmp/<tempId>/                            install folders (a v4 UUID each)
//   tmp/removing-<uuid>/                     folders on their way out
//   tmp/staging-<uuid>/                      copies being built
//   tmp/<hash>.part                          partial data-file downloads (kept)
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace velnor::extensions {

namespace fs = std::filesystem;

inline constexpr std::string_view kRemovingPrefix = "removing-";
inline constexpr std::string_view kStagingPrefix = "staging-";

// The triple that names a service instance's data folder.
struct InstanceAddress {
  std::string origin;
  std::string local_id;
  std::string suffix;
};

// "official" or "community".
Result<std::string> check_origin(std::string_view value, std::string_view label = "extension origin");
// `^[a-z0-9][a-z0-9.-]*$`, and never "." or "..".
Result<std::string> check_local_id(std::string_view value);
bool is_v4_uuid(std::string_view value);
std::string new_v4_uuid();

// Each creates nothing but the plugins folder itself.
Result<fs::path> extension_dir(std::string_view scope, std::string_view local_id);
Result<fs::path> extension_scope_dir(std::string_view scope);
Result<fs::path> instances_dir();
Result<fs::path> instance_dir(const InstanceAddress& address);
// The tmp folder, created when missing.
Result<fs::path> temp_dir();
// tmp/<tempId> for a well-formed tempId.
Result<fs::path> install_temp_dir(std::string_view temp_id);

}  // namespace velnor::extensions
