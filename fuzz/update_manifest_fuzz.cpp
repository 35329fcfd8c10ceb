// Update manifests from the network, with the versions and RFC 3339 dates in
// them. The whole input is tried as a manifest, its first line also as a date
// and its first two lines as versions. A date that formats parses back to the
// same fields, and versions order consistently.
#include <string>

#include "fuzz_support.h"
#include "support/json_limits.h"
#include "update/update_manifest.h"

using namespace velnor;

namespace {

bool same_date(const update::UpdateDate& a, const update::UpdateDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.nanosecond == b.nanosecond && a.offset_seconds == b.offset_seconds;
}

void check_date(std::string_view text) {
  auto date = update::parse_rfc3339(text);
  if (!date) return;
  auto formatted = update::format_rfc3339(*date);
  if (!formatted) return;
  auto again = update::parse_rfc3339(*formatted);
  fuzz::check(again.ok(), "a formatted date parses");
  fuzz::check(same_date(*again, *date), "a formatted date parses to the same fields");
}

void check_versions(std::string_view a_text, std::string_view b_text) {
  auto a = update::parse_semver(a_text);
  auto b = update::parse_semver(b_text);
  if (!a || !b) return;
  fuzz::check(update::compare_semver(*a, *a) == 0, "a version equals itself");
  auto ab = update::compare_semver(*a, *b);
  auto ba = update::compare_semver(*b, *a);
  fuzz::check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "versions order both ways alike");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  json raw = parse_outside_json_or_discarded(text);
  if (!raw.is_discarded()) {
    auto manifest = update::parse_manifest(raw);
    if (manifest && manifest->pub_date) update::format_rfc3339(*manifest->pub_date);
    auto package = update::manifest_package(raw, update::kUpdateTarget);
    if (package) fuzz::check(!package->url.empty(), "a package has an address");
  }
  auto lines = fuzz::split(text, '\n', 2);
  check_date(lines[0]);
  check_versions(lines[0], lines[1]);
  return 0;
}
