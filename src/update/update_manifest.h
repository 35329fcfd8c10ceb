// The update manifest the program reads from its update endpoints, and the
// two value types it needs: semantic versions and RFC 3339 dates.
//
// Manifest: {"version", "notes"?, "pub_date"? (RFC 3339),
//            "platforms": {"linux-x86_64": {"url", "signature"}}}
// A manifest may instead carry "url" and "signature" at its top level (one
// package for every platform). "signature" is the Base64 of a whole .minisig.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace velnor::update {

// The package key of this build in a manifest's "platforms".
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped
  std::string text;              // as written (without a leading "v")
};

// "1.2.3", "1.2.3-beta.1+build"; a leading "v" is accepted.
Result<SemVer> parse_semver(std::string_view text);
// Precedence by the semantic-versioning rules (build metadata ignored).
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

struct UpdateDate {
  int64_t year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
  uint32_t nanosecond = 0;
  int32_t offset_seconds = 0;  // east of UTC
};

// RFC 3339 date-time ("2026-12-01T10:00:00Z", "…T10:00:00.5+08:00").
Result<UpdateDate> parse_rfc3339(std::string_view text);
// The RFC 3339 text; fails for a year outside 0..9999 or an offset with a
// seconds part, which the format cannot express.
Result<std::string> format_rfc3339(const UpdateDate& date);

struct UpdateManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<UpdateDate> pub_date;
  json raw = json::object();
};

struct UpdatePackage {
  std::string url;
  std::string signature;  // Base64 of the .minisig text
};

Result<UpdateManifest> parse_manifest(const json& raw);
// The package for `target`, or an error when the manifest offers none.
Result<UpdatePackage> manifest_package(const json& raw, std::string_view target);

}  // namespace velnor::update
