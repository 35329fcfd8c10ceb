// Links the web UI hands to the desktop: the host's own check of a link's
// scheme and shape before the default handler of its scheme opens it.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace velnor::commands {

// The trimmed link when its scheme is http, https or eudic (followed by "//"),
// mailto or tel; otherwise the refusal text.
Result<std::string> check_external_url(std::string_view url);

}  // namespace velnor::commands
