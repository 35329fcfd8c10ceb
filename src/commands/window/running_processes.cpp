/*
 * Turns a snapshot of processes into a list for display and fetches one executable's icon as text.
 * The list is first thinned to one entry per exact name, then ordered by lower-cased name. Icon
 * extraction runs on the blocking pool while the calling thread waits on a future for the bytes.
 */
#include "commands/window/running_processes.h"

#include <sodium.h>

#include <algorithm>
#include <future>
#include <unordered_set>

#include "support/text.h"
#include "support/unicode_case.h"

namespace velnor::window {

json to_json(const platform::ProcessEntry& process) {
  json out = json::object();
  out["name"] = text::sanitize_utf8(process.name);
  if (process.exe_path) out["exe_path"] = text::sanitize_utf8(*process.exe_path);
  return out;
}

std::vector<platform::ProcessEntry> list_running_processes(platform::Processes* processes) {
  if (!processes) return {};
  std::vector<platform::ProcessEntry> distinct;
  std::unordered_set<std::string> seen;
  for (auto& process : processes->snapshot()) {
    // Names are compared byte for byte here, so two that differ only in case both stay and become
    // neighbours after the sort.
    if (!seen.insert(process.name).second) continue;
    distinct.push_back(std::move(process));
  }
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(distinct.size());
  // Each name is lower-cased once instead of in every comparison; the index leads back to the
  // entry to move out.
  for (size_t i = 0; i < distinct.size(); ++i) keys.emplace_back(text::unicode_lower(distinct[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<platform::ProcessEntry> sorted;
  sorted.reserve(distinct.size());
  for (const auto& key : keys) sorted.push_back(std::move(distinct[key.second]));
  return sorted;
}

std::string base64_encode(const std::vector<uint8_t>& bytes) {
  // The length reported by libsodium counts the terminating NUL: 3 input bytes ask for 5
  // characters, of which 4 remain.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> get_process_icon(app::AppHandle& app, const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto* processes = app.platform().processes;
  if (!processes) return std::nullopt;
  auto promise = std::make_shared<std::promise<std::optional<std::vector<uint8_t>>>>();
  auto answer = promise->get_future();
  app.runtime().spawn_blocking([processes, path, promise] {
    // An exception must still settle the promise, because the caller is waiting on its future.
    try {
      promise->set_value(processes->icon_png(path));
    } catch (...) {
      promise->set_value(std::nullopt);  // failed extraction work gives no icon
    }
  });
  std::optional<std::vector<uint8_t>> png;
  try {
    png = answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the pool dropped the work
  }
  if (!png || png->empty()) return std::nullopt;
  return base64_encode(*png);
}

}  // namespace velnor::window
