// Links the web UI hands to the desktop: the host's own check of a link's
// scheme and shape before the default handler of its scheme opens it, and the
// default browser started plain or with a search.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

#include "support/result.h"

namespace velnor::commands {

// The trimmed link when its scheme is http, https or eudic (followed by "//"),
// mailto or tel; otherwise the refusal text.
Result<std::string> check_external_url(std::string_view url);

// A desktop entry's Exec line split into arguments: blanks separate, double
// quotes group, a backslash takes the next character as it is.
Result<std::vector<std::string>> split_exec_line(std::string_view line);

struct BrowserLaunch {
  std::string program;
  std::vector<std::string> args;
};

// How the default browser is started to search for `query` (trimmed, not
// empty): Firefox and its kin with "-search" and the query; any other browser
// from its Exec line, the link placeholder replaced by "? " and the query.
Result<BrowserLaunch> browser_search_launch(const platform::DefaultBrowser& browser, std::string_view query);

}  // namespace velnor::commands
