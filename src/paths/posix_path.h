// Path arithmetic for pages, on POSIX rules: lexical only (nothing here looks
// at the disk), "/" the one separator. Where no answer exists the function
// fails with a message instead of inventing one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace velnor::paths {

// Last component, trailing separators ignored; `ext` is cut off its end when
// the name is longer than it. "/" and "" have no file name.
Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext = std::nullopt);
// Everything before the last component: "a" -> ".", "/a" -> "/", "/" -> "/".
Result<std::string> dirname(std::string_view path);
// Extension of the file name without its dot ("a.tar.gz" -> "gz"); a name
// without one, a dot file (".bashrc") and a trailing dot have none.
Result<std::string> extname(std::string_view path);
bool is_absolute(std::string_view path);
// "." and ".." folded, repeated separators merged, no trailing separator;
// ".." at the root stays at the root; "" -> ".".
std::string normalize(std::string_view path);
// The parts glued with "/" (empty parts skipped), then normalised; none -> ".".
std::string join(const std::vector<std::string>& parts);
// Right to left until a part is absolute, `cwd` in front when none is; normalised.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
// `relative` joined under `base` when it stays inside it: an absolute path or
// one that climbs above `base` with ".." is refused. `folder` names the base in messages.
Result<std::string> join_inside(std::string_view base, std::string_view relative, std::string_view folder);

}  // namespace velnor::paths
