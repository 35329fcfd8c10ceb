/*
 * Looks up accessible objects at screen points and reduces what they report to text that may be
 * used. read_text_at_point describes a single point in full, while read_point_selection walks
 * several points and stops at the first that settles the question. Both test for a password field
 * before they take any text, by role or by masked content, and both answer an empty result when
 * the platform has no accessibility service. The small helpers above them do the role tests and
 * the trimming.
 */
#include "commands/clipboard/point_probe.h"

#include <algorithm>
#include <array>

#include "commands/clipboard/capture_checks.h"
#include "commands/clipboard/clipboard_lock.h"
#include "logging/logging.h"
#include "support/text.h"

namespace velnor::clipboard {
namespace {

// Compared exactly, so the spelling and lower case must match the role names the accessibility
// layer reports.
constexpr std::array<std::string_view, 13> kInteractiveRoles = {
    "combo box", "list item",  "list",      "list box",  "menu",      "menu item",  "check menu item",
    "radio menu item", "page tab", "page tab list", "tree", "tree item", "tree table"};

bool word_edge(char32_t cp) {
  static constexpr std::u32string_view kPunctuation =
      U".,;:!?\"'()[]{}<>\u00AB\u00BB\u201C\u201D\u2018\u2019\u2026\u3001\u3002\uFF0C\uFF0E\uFF01\uFF1F";
  return text::is_unicode_white_space(cp) || kPunctuation.find(cp) != std::u32string_view::npos;
}

void log_point(const std::string& label, const std::string& line) {
  log::debug(kClipboardLogTarget, "UIA-point-surface [AT-SPI/" + label + "]: " + line);
}

bool any_role(const std::vector<std::string>& roles, bool (*test)(std::string_view)) {
  return std::any_of(roles.begin(), roles.end(), [&](const std::string& r) { return test(r); });
}

std::optional<std::string> usable_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return clean_captured_text(*text);
}

}  // namespace

bool interactive_selection_role(std::string_view role) {
  return std::find(kInteractiveRoles.begin(), kInteractiveRoles.end(), role) != kInteractiveRoles.end();
}

bool password_role(std::string_view role) { return role == "password text"; }

// Trims from both ends by code point, so a multi-byte quotation mark is removed whole. "(don't),"
// becomes "don't", because punctuation inside the word stays; a word of punctuation alone gives
// nullopt.
std::optional<std::string> bare_word(std::string_view word) {
  std::vector<std::pair<char32_t, std::string_view>> points;
  text::for_each_code_point(word, [&](char32_t cp, std::string_view bytes) { points.emplace_back(cp, bytes); });
  size_t first = 0, last = points.size();
  while (first < last && word_edge(points[first].first)) ++first;
  while (last > first && word_edge(points[last - 1].first)) --last;
  if (first == last) return std::nullopt;
  std::string out;
  for (size_t i = first; i < last; ++i) out.append(points[i].second);
  return out;
}

// Missing texts are written as null, so the keys are present in every answer.
json to_json(const TextAtPoint& at) {
  auto optional = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
  return json{{"text", optional(at.text)},     {"word", optional(at.word)}, {"line", optional(at.line)},
              {"textSurface", at.text_surface}, {"password", at.password},   {"pid", at.pid},
              {"roles", at.roles}};
}

TextAtPoint read_text_at_point(platform::Platform& platform, platform::Point point) {
  TextAtPoint out;
  if (!platform.accessibility) return out;
  auto found = platform.accessibility->text_at_point(point, kPointProbeTimeoutMs);
  if (!found) return out;
  out.pid = found->pid;
  out.roles = found->roles;
  out.text_surface = found->text_surface;
  // A password field's role, or what it shows instead of its text.
  out.password = any_role(found->roles, password_role) || (found->selection && masked_text(*found->selection)) ||
                 (found->word && masked_text(*found->word));
  // Returns before any text field is filled; the caller gets only the pid, the roles and the two
  // flags.
  if (out.password) return out;
  out.word = found->word ? bare_word(*found->word) : std::nullopt;
  out.line = usable_text(found->line);
  const auto selection = usable_text(found->selection);
  // Uses the cleaned selection, so one that cleaning rejects falls back to the word.
  out.text = selection ? selection : out.word;
  return out;
}

PointSelectionRead read_point_selection(platform::Platform& platform, const std::vector<platform::Point>& points,
                                        std::optional<uint32_t> expected_pid) {
  PointSelectionRead out;
  if (!platform.accessibility) return out;
  std::vector<platform::Point> distinct;
  for (const auto& p : points) {
    // Keeps the first of equal points and their order: (5,5), (5,5), (9,5) leads to two probes.
    // Each probe can cost up to 300 ms, so repeats are worth removing.
    if (std::none_of(distinct.begin(), distinct.end(), [&](const platform::Point& d) { return d.x == p.x && d.y == p.y; })) {
      distinct.push_back(p);
    }
  }
  for (size_t i = 0; i < distinct.size(); ++i) {
    const std::string label = "point-" + std::to_string(i);
    auto found = platform.accessibility->text_at_point(distinct[i], kPointProbeTimeoutMs);
    if (!found) {
      log_point(label, "ElementFromPoint failed");
      continue;
    }
    // Tested before the process check, so a password field of another process also ends the probe.
    // No later point is tried, and the flag tells the caller why there is no text.
    if (any_role(found->roles, password_role) || (found->selection && masked_text(*found->selection))) {
      log_point(label, "skipped password field");
      out.password = true;
      out.read.text_surface = true;
      return out;
    }
    // Without an expected pid, objects of any process count.
    const bool same_process = !expected_pid || found->pid == *expected_pid;
    if (same_process && any_role(found->roles, interactive_selection_role)) {
      // front() is valid here, since any_role found a match and the list therefore has an entry.
      log_point(label, "skipped interactive selection control role=" + found->roles.front());
      continue;
    }
    if (!same_process) {
      log_point(label, "skipped pid=" + std::to_string(found->pid) + " expected=" + some_or_none(expected_pid));
      continue;
    }
    if (!found->text_surface) {
      log_point(label, "no Text interface role=" + (found->roles.empty() ? std::string() : found->roles.front()));
      continue;
    }
    out.read.text_surface = true;
    out.read.text = usable_text(found->selection);
    if (out.read.text) {
      log_point(label, "→ " + std::to_string(out.read.text->size()) + " chars");
    } else {
      log_point(label, "range text was empty");
    }
    // The first object with a text surface ends the search even when its selection is empty, so
    // text stays unset while text_surface is true.
    return out;
  }
  return out;
}

}  // namespace velnor::clipboard
