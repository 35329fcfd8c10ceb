/*
 * Sorts a link click by its modifiers first and its URL scheme second, reading the scheme only
 * when the click asks to leave the page.
 */
#include "app/link_clicks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace velnor::app {
namespace {

// The scheme of `url`, lower-cased; empty when it has none.
std::string scheme_of(std::string_view url) {
  size_t colon = url.find(':');
  // A leading colon is rejected too, so front() below has a character to read.
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme(url.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return {};
  for (char& c : scheme) {
    auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return {};
    c = static_cast<char>(std::tolower(u));
  }
  return scheme;
}

}  // namespace

LinkClickAction decide_link_click(const LinkClick& click) {
  if (!click.new_window && !click.ctrl && !click.shift) return LinkClickAction::Navigate;
  static constexpr std::array<std::string_view, 4> kOutside = {"http", "https", "mailto", "tel"};
  std::string scheme = scheme_of(click.url);
  bool outside = std::find(kOutside.begin(), kOutside.end(), scheme) != kOutside.end();
  return outside ? LinkClickAction::OpenExternally : LinkClickAction::Ignore;
}

}  // namespace velnor::app
