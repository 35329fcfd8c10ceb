// The process's own argument list, program path first; kept once at entry.
#pragma once

#include <string>
#include <vector>

namespace velnor {

void set_launch_args(int argc, char** argv);
const std::vector<std::string>& launch_args();

}  // namespace velnor
