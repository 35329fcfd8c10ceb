/*
 * Keeps a copy of argv for the process; launch_args returns a reference to it, empty until
 * set_launch_args runs.
 */
#include "launch_args.h"

namespace velnor {
namespace {
std::vector<std::string>& storage() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void set_launch_args(int argc, char** argv) {
  storage().assign(argv, argv + argc);
}

const std::vector<std::string>& launch_args() { return storage(); }

}  // namespace velnor
