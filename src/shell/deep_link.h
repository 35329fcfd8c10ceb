// Deep links of the `velnor:` scheme among launch arguments, and the one-line
// summary that launch logs carry instead of the link itself (the state as
// length and hash, the code as present or not, the error as a known word).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnor::deep_link {

inline constexpr std::string_view kScheme = "velnor";

// True when the text parses as an absolute URL whose scheme is `velnor`.
bool is_deep_link(std::string_view arg);

// The arguments that are deep links, in order, unchanged.
std::vector<std::string> deep_link_args(const std::vector<std::string>& args);

// 32-bit FNV-1a of the bytes.
uint32_t fnv1a32(std::string_view bytes);
// "{length}:{hash}" with the hash as 8 lower-case hex digits.
std::string length_and_hash(std::string_view value);

// "#{index}:host={host} path={path} state={state} code_present={bool} error={error}";
// nullopt when the argument is not a deep link.
std::optional<std::string> summarize_deep_link(size_t index, std::string_view arg);
// One summary per deep link, indexed by its position in the whole list.
std::vector<std::string> summarize_deep_links(const std::vector<std::string>& args);
// The summaries joined by " | ", or "none".
std::string join_summaries(const std::vector<std::string>& summaries);

}  // namespace velnor::deep_link
