/*
 * Extends a policy given as text: page_policy() parses it into directives, appends hash sources to
 * the script and style ones, and joins the result again. Directives and sources keep their order,
 * while extra white space and empty directives disappear.
 */
#include "assets/content_security_policy.h"

#include <algorithm>

namespace velnor::assets {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

}  // namespace

CspDirectives parse_csp(std::string_view policy) {
  CspDirectives directives;
  size_t start = 0;
  // start may equal the size, which covers the empty piece after a closing ";". For "a b;" the
  // pieces are "a b" and "", the second yields no words and is dropped, and start = 5 ends the
  // loop.
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    auto words = split_words(policy.substr(start, end - start));
    if (!words.empty()) {
      CspDirective d{words.front(), {words.begin() + 1, words.end()}};
      directives.push_back(std::move(d));
    }
    start = end + 1;
  }
  return directives;
}

std::string serialize_csp(const CspDirectives& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

void append_sources(CspDirectives& directives, std::string_view name, const std::vector<std::string_view>& sources) {
  // With nothing to add, an absent directive must stay absent: an empty one would match no source
  // and override default-src.
  if (sources.empty()) return;
  // The first directive of that name takes the sources; browsers ignore later duplicates.
  auto it = std::find_if(directives.begin(), directives.end(), [&](const CspDirective& d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back({std::string(name), {}});
    // push_back may have moved the elements, so the iterator is taken again.
    it = directives.end() - 1;
  }
  for (auto s : sources) it->sources.emplace_back(s);
}

std::string page_policy(std::string_view policy, const std::vector<std::string_view>& script_hashes,
                        const std::vector<std::string_view>& style_hashes) {
  auto directives = parse_csp(policy);
  append_sources(directives, "script-src", script_hashes);
  append_sources(directives, "style-src", style_hashes);
  return serialize_csp(directives);
}

}  // namespace velnor::assets
