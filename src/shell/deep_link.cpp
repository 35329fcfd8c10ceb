/*
 * Recognises `velnor:` links among launch arguments and condenses each into one line of text.
 * Filtering and summarising both go through parse_deep_link, so they agree on what counts as a
 * link. A summary copies host and path as parsed, but takes state, code and error from the decoded
 * query pairs and reduces them to a hash, a flag and a word. No state is kept between calls.
 */
#include "shell/deep_link.h"

#include <array>
#include <cstdio>

#include "shell/deep_link_url.h"
#include "support/text.h"

namespace velnor::deep_link {
namespace {

constexpr std::array<std::string_view, 4> kKnownErrors = {"access_denied", "cancelled", "user_cancelled",
                                                          "state_mismatch"};

std::optional<url::Url> parse_deep_link(std::string_view arg) {
  auto parsed = url::parse(arg);
  // The parser has already lower-cased the scheme, so "VELNOR:x" matches too.
  if (!parsed || parsed->scheme != kScheme) return std::nullopt;
  return parsed;
}

// Text outside the known words is shown by size and hash alone. The match is case-sensitive:
// "Cancelled" becomes "custom:9:" and its hash.
std::string describe_error(std::string_view raw) {
  std::string_view trimmed = text::trim_unicode(raw);
  if (trimmed.empty()) return "-";
  for (auto known : kKnownErrors) {
    if (trimmed == known) return std::string(known);
  }
  return "custom:" + length_and_hash(trimmed);
}

}  // namespace

bool is_deep_link(std::string_view arg) { return parse_deep_link(arg).has_value(); }

std::vector<std::string> deep_link_args(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const auto& a : args) {
    if (is_deep_link(a)) links.push_back(a);
  }
  return links;
}

uint32_t fnv1a32(std::string_view bytes) {
  uint32_t hash = 0x811c9dc5u;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x01000193u;
  }
  return hash;
}

std::string length_and_hash(std::string_view value) {
  // Eight hex digits and the terminating zero; an empty value gives "0:811c9dc5".
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", fnv1a32(value));
  return std::to_string(value.size()) + ":" + hex;
}

std::optional<std::string> summarize_deep_link(size_t index, std::string_view arg) {
  auto link = parse_deep_link(arg);
  if (!link) return std::nullopt;
  auto pairs = url::parse_form_urlencoded(link->query.value_or(""));
  std::optional<std::string> state, error;
  bool code_present = false;
  for (const auto& [name, value] : pairs) {
    // For a repeated name the first state and the first error win, while a single non-blank code
    // among several sets the flag.
    if (name == "state" && !state) state = length_and_hash(value);
    if (name == "code" && !text::trim_unicode(value).empty()) code_present = true;
    if (name == "error" && !error) error = describe_error(value);
  }
  return "#" + std::to_string(index) + ":host=" + link->host.value_or("-") + " path=" + link->path +
         " state=" + state.value_or("-") + " code_present=" + (code_present ? "true" : "false") +
         " error=" + error.value_or("-");
}

std::vector<std::string> summarize_deep_links(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (auto s = summarize_deep_link(i, args[i])) out.push_back(std::move(*s));
  }
  return out;
}

std::string join_summaries(const std::vector<std::string>& summaries) {
  if (summaries.empty()) return "none";
  std::string out;
  for (size_t i = 0; i < summaries.size(); ++i) {
    if (i) out += " | ";
    out += summaries[i];
  }
  return out;
}

}  // namespace velnor::deep_link
