// The content security policy of a served page: the configured policy with
// the table's script hashes added to `script-src`.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velnor::assets {

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

using CspDirectives = std::vector<CspDirective>;

// Splits a policy text into directives, in their order; empty ones are dropped.
CspDirectives parse_csp(std::string_view policy);
// Directives joined with "; ", sources with single spaces.
std::string serialize_csp(const CspDirectives& directives);

// Appends `sources` to the named directive (added at the end when absent).
void append_sources(CspDirectives& directives, std::string_view name, const std::vector<std::string_view>& sources);

// The header value of an HTML page: `policy` plus the hashes, script hashes
// in `script-src` and style hashes (none in practice) in `style-src`.
std::string page_policy(std::string_view policy, const std::vector<std::string_view>& script_hashes,
                        const std::vector<std::string_view>& style_hashes = {});

}  // namespace velnor::assets
