// The process's own argument list, program path first; kept once at entry.
#pragma once

#include <string>
#include <vector>

namespace velnor {

void set_launch_args(int argc, char** argv);
const std::vector<std::string>& launch_args();
// The program's executable as /proc/self/exe named it when the arguments were
// kept, before an update could rename a new file over it; "/proc/self/exe"
// when it could not be read.
const std::string& launch_executable();

}  // namespace velnor
