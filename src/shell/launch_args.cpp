/*
 * Keeps the arguments and the executable's path in function-local statics; set_launch_args has to
 * run before the readers, which until then see an empty list and "/proc/self/exe".
 */
#include "shell/launch_args.h"

#include <filesystem>
#include <system_error>

namespace velnor {
namespace {
std::vector<std::string>& storage() {
  static std::vector<std::string> args;
  return args;
}
std::string& executable() {
  static std::string path = "/proc/self/exe";
  return path;
}
}  // namespace

void set_launch_args(int argc, char** argv) {
  storage().assign(argv, argv + argc);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) executable() = exe.string();
}

const std::string& launch_executable() { return executable(); }

const std::vector<std::string>& launch_args() { return storage(); }

}  // namespace velnor
