// Debug lines of the input threads are built only when debug logging is on.
#pragma once

#include <string_view>

#include "logging/logging.h"

namespace velnor::hooks {

template <class Build>
void debug_lazy(std::string_view target, Build&& build) {
  if (log::enabled(log::Level::Debug, target)) log::debug(target, build());
}

inline const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace velnor::hooks
