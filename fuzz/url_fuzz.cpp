// URLs from extensions, parsed as browsers parse them: a URL that parses
// serialises to a text that parses again to the same URL. The first line is
// the URL, an optional second line the base it is relative to.
#include <string>

#include "fuzz_support.h"
#include "net/url.h"

using namespace velnor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split(fuzz::as_text(data, size), '\n', 2);
  std::optional<net::Url> base;
  if (!parts[1].empty()) {
    if (auto parsed = net::parse_url(parts[1])) base = *parsed;
  }
  auto url = net::parse_url(parts[0], base ? &*base : nullptr);
  if (!url) {
    fuzz::check(!net::url_error_text(url.error()).empty(), "a refused URL says why");
    return 0;
  }
  std::string href = url->href();
  url->pathname();
  url->host_and_port();
  auto again = net::parse_url(href);
  fuzz::check(again.ok(), "a serialised URL parses");
  fuzz::check(again->href() == href, "a serialised URL is stable");
  return 0;
}
