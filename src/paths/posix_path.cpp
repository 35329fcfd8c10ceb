/*
 * Works on paths purely as text by cutting them into components at slashes and building the answer
 * from those pieces. normalize() is the common last step: join() glues and then normalises, and
 * resolve() and join_inside() both go through join(). The views passed between the helpers point
 * into the caller's text, and results are copied into new strings before they are returned.
 */
#include "paths/posix_path.h"

namespace velnor::paths {
namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    // Empty pieces are dropped, so "//a///b/" yields "a" and "b", and "/" yields nothing.
    if (end > i) out.push_back(path.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// The last remaining character is kept, so "///" becomes "/" and not an empty path.
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
  auto parts = components(path);
  if (parts.empty()) return fail("path has no file name: " + std::string(path));
  std::string_view name = parts.back();
  // The strict size test keeps a name equal to the suffix whole: ".txt" without ".txt" stays
  // ".txt", while "b.txt" becomes "b".
  if (ext && !ext->empty() && name.size() > ext->size() && name.substr(name.size() - ext->size()) == *ext) {
    name.remove_suffix(ext->size());
  }
  return std::string(name);
}

Result<std::string> dirname(std::string_view path) {
  if (path.empty()) return fail("path is empty");
  std::string_view trimmed = without_trailing_slashes(path);
  size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return std::string(".");
  // The slash is kept in the cut so that "/a" leaves "/". For "/a//b" the cut is "/a//", trimmed
  // to "/a".
  std::string_view parent = without_trailing_slashes(trimmed.substr(0, slash + 1));
  return std::string(parent);
}

Result<std::string> extname(std::string_view path) {
  auto name = basename(path);
  if (!name) return fail(name.error());
  size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name->size() || *name == "..") {
    return fail("path has no extension: " + std::string(path));
  }
  return name->substr(dot + 1);
}

std::string normalize(std::string_view path) {
  bool absolute = is_absolute(path);
  std::vector<std::string_view> kept;
  for (std::string_view part : components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // A kept ".." cannot be cancelled by another, so "a/../../../b" becomes "../../b". On an
      // absolute path a surplus ".." is dropped.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(part);  // a relative path may start above its base
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string glued;
  for (const auto& part : parts) {
    // Skipping empty parts stops a leading "" from turning "b" into "/b". A later absolute part
    // does not restart the path: "a" and "/b" give "a/b".
    if (part.empty()) continue;
    if (!glued.empty()) glued += '/';
    glued += part;
  }
  return normalize(glued);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::vector<std::string> used;
  bool anchored = false;
  // The parts "/a", "/c", "d" stop at "/c" and give "/c/d"; "/a" and cwd are ignored.
  for (auto it = parts.rbegin(); it != parts.rend() && !anchored; ++it) {
    if (it->empty()) continue;
    used.insert(used.begin(), *it);
    anchored = is_absolute(*it);
  }
  if (!anchored) used.insert(used.begin(), std::string(cwd));
  return normalize(join(used));
}

Result<std::string> join_inside(std::string_view base, std::string_view relative, std::string_view folder) {
  if (is_absolute(relative)) {
    return fail("path must be relative to the " + std::string(folder) + " folder: " + std::string(relative));
  }
  int depth = 0;
  for (std::string_view part : components(relative)) {
    if (part == ".") continue;
    depth += part == ".." ? -1 : 1;
    // The depth is tested after each component because the final sum can hide an escape: "../x"
    // ends at 0 but has already been at -1. "a/../b" runs 1, 0, 1 and passes.
    if (depth < 0) return fail("path leaves the " + std::string(folder) + " folder: " + std::string(relative));
  }
  return join({std::string(base), std::string(relative)});
}

}  // namespace velnor::paths
