// Extension package paths from the command line: picked out of a launch's
// arguments, queued for the main window (PENDING_INSTALL_FILES) and, for a
// second launch, announced to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velnor::app {
class AppHandle;
}

namespace velnor::launch {

// The text, trimmed and lower-cased, ends with ".velnorext".
bool is_package_file(std::string_view text);

// The package paths among a full argument list (program path included), in
// order, each once: absolute or relative paths as given, `file:` URLs of a
// local file as their path; options ("--…") and other URLs are skipped.
std::vector<std::string> collect_launch_package_files(const std::vector<std::string>& args);

// Makes relative paths absolute against the working directory of the launch
// that named them (a second launch's paths would otherwise point into the
// first process's directory); equal results are kept once.
std::vector<std::string> resolve_against(const std::vector<std::string>& paths, const std::string& cwd);

// Appends the paths the queue does not hold yet, in order.
void queue_pending_install_files(const std::vector<std::string>& paths);
// Moves the whole queue out.
std::vector<std::string> take_pending_install_files();

// Emits `extension:open-install-files` with the paths to `main`.
void forward_install_files(app::AppHandle& app, const std::vector<std::string>& paths, std::string_view source);

}  // namespace velnor::launch
