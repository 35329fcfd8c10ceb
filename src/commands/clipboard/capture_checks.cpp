/*
 * Answers the small questions the capture chain asks between its steps and builds the descriptions
 * that go into its logs. Captured text is described by its lengths and a keyed hash, so that two
 * log lines can be compared without showing the text. The hash key is the only state kept here; it
 * is made on first use and stays the same until the process ends.
 */
#include "commands/clipboard/capture_checks.h"

#include <sys/random.h>

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "commands/clipboard/clipboard_lock.h"
#include "logging/logging.h"
#include "support/text.h"

namespace velnor::clipboard {
namespace {

// Needs b between 1 and 63, because a shift by 64 is undefined for a 64-bit value.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Mixes the four state words in place. Each line uses results of the lines before it, so
// reordering them changes every hash.
void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

// SipHash-1-3 with a 64-bit result.
uint64_t siphash13(const uint64_t key[2], std::string_view data) {
  uint64_t v0 = 0x736f6d6570736575ULL ^ key[0], v1 = 0x646f72616e646f6dULL ^ key[1];
  uint64_t v2 = 0x6c7967656e657261ULL ^ key[0], v3 = 0x7465646279746573ULL ^ key[1];
  // Length covered by full 8-byte blocks: 20 bytes give 16, leaving 4 for the closing block.
  size_t whole = data.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = 0;
    // Goes from byte 7 down to 0, which reads the block as little-endian on any machine. The cast
    // keeps bytes above 0x7F from being sign-extended.
    for (int k = 7; k >= 0; --k) m = (m << 8) | static_cast<unsigned char>(data[i + k]);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The closing block holds the low byte of the length on top and up to 7 leftover bytes below.
  // For 20 bytes that is 0x14 in the top byte and bytes 16 to 19 in the lowest four. It is mixed
  // in even when nothing is left over.
  uint64_t last = static_cast<uint64_t>(data.size() & 0xFF) << 56;
  for (size_t k = 0; k < data.size() - whole; ++k) last |= uint64_t{static_cast<unsigned char>(data[whole + k])} << (8 * k);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

const uint64_t* fingerprint_key() {
  static uint64_t key[2] = {0, 0};
  static std::once_flag made;
  // Threads that ask at the same time wait for one key; a second key would make equal texts hash
  // differently.
  std::call_once(made, [] {
    if (getrandom(key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) {
      key[0] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&key)) ^ 0x9E3779B97F4A7C15ULL;
    }
  });
  return key;
}

}  // namespace

bool target_still_foreground(platform::System& system, const SelectionTarget& target, std::string_view reason) {
  bool answer = false;
  if (auto fg = system.foreground()) {
    // A missing handle and a handle of 0 both mean that no window is known.
    bool has_hwnd = target.hwnd && *target.hwnd != 0;
    // A known window must match first, and a known process must then match as well. Without a
    // window the process alone decides; with neither the answer is false, as it is when nothing is
    // in front.
    if (has_hwnd && static_cast<uint64_t>(*target.hwnd) != fg->window) {
      answer = false;
    } else if (target.pid && *target.pid != 0) {
      answer = fg->pid != 0 && fg->pid == *target.pid;
    } else {
      answer = has_hwnd;
    }
  }
  if (!answer) log::debug(kClipboardLogTarget, "[selection-capture-active] " + std::string(reason));
  return answer;
}

bool double_click_pending(const RecentContextMatch& context) {
  // 12 is the length of "double-click", so other triggers are rejected before any lower-casing. A
  // context without an age is never pending.
  return context.trigger && context.trigger->size() == 12 && text::ascii_lower(*context.trigger) == "double-click" &&
         context.age_ms && *context.age_ms < 1501;
}

std::optional<std::string> clean_captured_text(std::string_view input) {
  std::string kept;
  text::for_each_code_point(input, [&](char32_t cp, std::string_view bytes) {
    if (!text::invisible_format_character(cp)) kept.append(bytes);
  });
  // Trimming comes after the removal, so white space that stood behind an invisible character at
  // the edge goes too. The result is a view into kept and has to be copied before returning.
  std::string_view trimmed = text::trim_unicode(kept);
  if (trimmed.empty() || masked_text(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

// A missing b equals nothing, not even an empty a.
bool trimmed_text_equals(std::string_view a, const std::optional<std::string>& b) {
  return b && text::trim_unicode(a) == text::trim_unicode(*b);
}

std::string text_fingerprint(std::string_view input) {
  std::string_view trimmed = text::trim_unicode(input);
  std::string bytes(trimmed);
  // The closing 0xFF byte goes into the hash only; the reported byte count leaves it out.
  bytes.push_back(static_cast<char>(0xFF));
  // 16 hex digits and the terminating zero.
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(siphash13(fingerprint_key(), bytes)));
  return "bytes=" + std::to_string(trimmed.size()) + " chars=" + std::to_string(text::count_code_points(trimmed)) +
         " hash=" + hash;
}

// "none" keeps missing text apart from empty text, which gets a regular fingerprint with bytes=0.
std::string text_fingerprint(const std::optional<std::string>& input) {
  return input ? text_fingerprint(std::string_view(*input)) : "none";
}

// "none" means there was no window to ask about, "unknown" that it gave no class.
// is_terminal_like_target compares with both words, so they must change together.
std::string describe_window_class(platform::System& system, std::optional<uint64_t> window) {
  if (!window || *window == 0) return "none";
  auto facts = system.window_facts(*window);
  if (!facts || facts->window_class.empty()) return "unknown";
  return facts->window_class;
}

std::string focus_diagnostics(platform::System& system, std::optional<uint64_t> window) {
  if (!window || *window == 0) return "foregroundHwnd=None error=foreground-null";
  std::string head = "foregroundHwnd=" + std::to_string(*window);
  auto facts = system.window_facts(*window);
  if (!facts) return head + " pid=0 error=window-gone";
  // The class is looked up in a second query, so a window that closes in between shows as
  // "unknown" beside a valid pid.
  return head + " pid=" + std::to_string(facts->pid) + " activeClass=" + describe_window_class(system, window) + " " +
         facts->focus_detail;
}

}  // namespace velnor::clipboard
