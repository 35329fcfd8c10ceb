/*
 * Turns an update manifest into checked values: versions that can be ordered, dates, and the
 * package for one platform. parse_manifest reads the version, notes and date and keeps the raw
 * JSON; the package entries are left to manifest_package, which looks up one target in that JSON
 * and demands its address and signature. compare_semver relies on what parse_semver has refused,
 * above all numbers with leading zeros. Bad input comes back as an error that names the offending
 * text or key.
 */
#include "update/update_manifest.h"

#include <cstdio>

#include "support/text.h"

namespace velnor::update {
namespace {

bool all_digits(std::string_view s) {
  // Without this an empty part, as in "1..2", would pass for a number.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the end so that the last part is added too. Empty parts are kept, and an
  // empty text gives one empty part, so callers see "1..2" as three parts and can refuse it.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

Result<uint64_t> numeric_part(std::string_view part, std::string_view text) {
  // Leading zeros are not allowed in a version core number.
  if (!all_digits(part) || (part.size() > 1 && part[0] == '0') || part.size() > 19) {
    return fail("invalid version " + std::string(text) + ": `" + std::string(part) + "` is not a version number");
  }
  // Cannot overflow: the largest 19-digit number, 9999999999999999999, is below the 64-bit limit
  // of 18446744073709551615.
  return std::stoull(std::string(part));
}

bool valid_identifier(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Fixed-width decimal field of an RFC 3339 text.
bool read_number(std::string_view text, size_t at, size_t width, unsigned& out) {
  if (at + width > text.size()) return false;
  out = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

bool leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12, as it indexes the table; parse_rfc3339 tests that range first in the
  // same condition.
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

Result<std::optional<std::string>> optional_text(const json& raw, const char* key) {
  // A missing key and null both count as absent, which is a success holding an empty optional;
  // only another type is an error. The key is looked up first because reading a missing key of a
  // const json object is undefined.
  if (!raw.contains(key) || raw[key].is_null()) return std::optional<std::string>{};
  if (!raw[key].is_string()) return fail(std::string("invalid update manifest: `") + key + "` must be a string");
  return std::optional<std::string>(raw[key].get<std::string>());
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  std::string_view rest = text;
  if (!rest.empty() && rest[0] == 'v') rest.remove_prefix(1);
  SemVer v;
  v.text = std::string(rest);
  // Build metadata is cut off before the search for "-", since it may contain hyphens itself:
  // "1.0.0+a-b" has no pre-release part. It is checked, then left out of the ordering, but stays
  // in v.text.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split(rest.substr(plus + 1), '.')) {
      if (!valid_identifier(id)) return fail("invalid version " + std::string(text) + ": bad build metadata");
    }
    rest = rest.substr(0, plus);
  }
  // The first hyphen separates, later ones belong to identifiers. "v1.2.3-beta.1+7" arrives here
  // as "1.2.3-beta.1" and gives pre = {"beta", "1"}. "1.2.3-" gives one empty identifier and is
  // refused.
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      // compare_semver orders numeric identifiers by length first, which holds only while leading
      // zeros are refused here.
      if (!valid_identifier(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) {
        return fail("invalid version " + std::string(text) + ": bad pre-release identifier");
      }
      v.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return fail("invalid version " + std::string(text) + ": expected MAJOR.MINOR.PATCH");
  auto major = numeric_part(core[0], text);
  if (!major) return fail(major.error());
  auto minor = numeric_part(core[1], text);
  if (!minor) return fail(minor.error());
  auto patch = numeric_part(core[2], text);
  if (!patch) return fail(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  // The first differing identifier decides. Numbers are compared as digit strings, so their length
  // is unlimited: in "beta.2" against "beta.11", one digit against two makes 2 the smaller.
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;  // numbers rank lower
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal, so the longer list ranks higher: "1.0.0-beta" comes before
  // "1.0.0-beta.1".
  return a.pre.size() <=> b.pre.size();
}

Result<UpdateDate> parse_rfc3339(std::string_view text) {
  auto bad = [&](const std::string& why) { return fail("invalid RFC 3339 date " + std::string(text) + ": " + why); };
  UpdateDate d;
  unsigned year = 0;
  // The size test must come before the single characters are read: 20 is the 19 characters up to
  // the seconds plus at least a "Z".
  if (!read_number(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' || text[16] != ':' ||
      !read_number(text, 5, 2, d.month) || !read_number(text, 8, 2, d.day) || !read_number(text, 11, 2, d.hour) ||
      !read_number(text, 14, 2, d.minute) || !read_number(text, 17, 2, d.second)) {
    return bad("expected YYYY-MM-DDTHH:MM:SS");
  }
  d.year = year;
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month)) return bad("no such day");
  if (d.hour > 23 || d.minute > 59 || d.second > 60) return bad("no such time");
  if (d.second == 60) d.second = 59;  // a leap second reads as the last second of its minute
  size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    size_t start = ++at;
    uint64_t nanos = 0;
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits past the ninth are read but dropped, so a longer fraction is cut off, not rounded.
      if (digits < 9) nanos = nanos * 10 + static_cast<uint64_t>(text[at] - '0');
      ++digits;
      ++at;
    }
    if (at == start) return bad("empty fraction of a second");
    // Scales a short fraction up to nanoseconds: ".5" gives 5 with one digit, and eight more
    // factors of ten make 500000000.
    for (size_t i = digits; i < 9; ++i) nanos *= 10;
    d.nanosecond = static_cast<uint32_t>(nanos);
  }
  // The zone must be the whole remainder, so trailing text fails here.
  std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") return d;
  unsigned oh = 0, om = 0;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !read_number(zone, 1, 2, oh) ||
      !read_number(zone, 4, 2, om) || oh > 23 || om > 59) {
    return bad("expected Z or an offset +HH:MM");
  }
  // The sign covers hours and minutes together: "-05:30" gives -(18000 + 1800) = -19800.
  d.offset_seconds = (zone[0] == '-' ? -1 : 1) * static_cast<int32_t>(oh * 3600 + om * 60);
  return d;
}

Result<std::string> format_rfc3339(const UpdateDate& d) {
  if (d.year < 0 || d.year > 9999) {
    return fail("the year " + std::to_string(d.year) + " cannot be represented in RFC 3339 (only 0 to 9999)");
  }
  if (d.offset_seconds % 60 != 0) {
    return fail("the UTC offset of " + std::to_string(d.offset_seconds) +
                " seconds has a seconds part, which RFC 3339 cannot represent");
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(d.year), d.month, d.day,
                d.hour, d.minute, d.second);
  std::string out = buf;
  // Being nonzero, the fraction has a digit at which the stripping of zeros stops: ".500000000"
  // becomes ".5".
  if (d.nanosecond) {
    std::snprintf(buf, sizeof buf, ".%09u", d.nanosecond);
    std::string fraction = buf;
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  if (d.offset_seconds == 0) return out + "Z";
  int32_t minutes = d.offset_seconds / 60;
  char sign = minutes < 0 ? '-' : '+';
  // The sign is taken off before dividing, as quotient and remainder would both be negative.
  // -19800 seconds are -330 minutes, then 330, which prints as "-05:30".
  if (minutes < 0) minutes = -minutes;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, minutes / 60, minutes % 60);
  return out + buf;
}

Result<UpdateManifest> parse_manifest(const json& raw) {
  if (!raw.is_object()) return fail("invalid update manifest: expected a JSON object");
  if (!raw.contains("version") || !raw["version"].is_string()) {
    return fail("invalid update manifest: `version` must be a string");
  }
  UpdateManifest m;
  auto version = parse_semver(raw["version"].get<std::string>());
  if (!version) return fail("invalid update manifest: " + version.error());
  m.version = *version;
  auto notes = optional_text(raw, "notes");
  if (!notes) return fail(notes.error());
  m.notes = *notes;
  auto date = optional_text(raw, "pub_date");
  if (!date) return fail(date.error());
  // Two levels: the Result is known to be good here, and this asks whether the manifest has a date
  // at all.
  if (*date) {
    auto parsed = parse_rfc3339(**date);
    if (!parsed) return fail("invalid update manifest: " + parsed.error());
    m.pub_date = *parsed;
  }
  m.raw = raw;
  return m;
}

Result<UpdatePackage> manifest_package(const json& raw, std::string_view target) {
  const json* entry = nullptr;
  // Once "platforms" is an object it alone decides: a top-level "url" does not stand in for a
  // missing target.
  if (raw.contains("platforms") && raw["platforms"].is_object()) {
    auto it = raw["platforms"].find(std::string(target));
    // entry points into raw and copies nothing; the strings are copied only into the returned
    // package.
    if (it != raw["platforms"].end()) entry = &*it;
  } else if (raw.contains("url")) {
    entry = &raw;  // one package for every platform
  }
  if (!entry) return fail("the update manifest offers no package for " + std::string(target));
  if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
      !entry->contains("signature") || !(*entry)["signature"].is_string()) {
    return fail("invalid update manifest: the package for " + std::string(target) + " needs `url` and `signature`");
  }
  // An empty address or signature is no package: nothing could be fetched or verified.
  if (text::trim_unicode((*entry)["url"].get_ref<const std::string&>()).empty() ||
      text::trim_unicode((*entry)["signature"].get_ref<const std::string&>()).empty()) {
    return fail("invalid update manifest: the package for " + std::string(target) + " needs `url` and `signature`");
  }
  return UpdatePackage{(*entry)["url"].get<std::string>(), (*entry)["signature"].get<std::string>()};
}

}  // namespace velnor::update
