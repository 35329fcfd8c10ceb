// Extension package paths from the command line, queued for the main window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velnor::launch {

// The text, trimmed and lower-cased, ends with ".velnorext".
bool is_package_file(std::string_view text);
// Appends the paths the queue does not hold yet, in order.
void queue_pending_install_files(const std::vector<std::string>& paths);
// Moves the whole queue out.
std::vector<std::string> take_pending_install_files();

}  // namespace velnor::launch
