/*
 * Builds the text of a log line for the file or for stdout, and masks user names in paths. Both
 * append functions go the same way: split_time gives the date text and the milliseconds,
 * short_target gives the target column, and the parts are added to the caller's buffer; the format
 * functions do this into a new string. The line builders do not mask anything, so a caller must
 * pass the message through redact_user_path first. State kept between calls is the last formatted
 * second of each thread and the four flags, read on first use.
 */
#include "logging/log_format.h"

#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

namespace velnor::log {
namespace {

constexpr std::string_view kUserMask = "<user>";

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Bytes a user name can hold (UTF-8 names count whole).
bool is_name_byte(unsigned char c) {
  // Every byte of a multi-byte UTF-8 character is 0x80 or above, so a non-ASCII name is never cut
  // inside a character.
  return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-' || c == '$' || c == '@' || c >= 0x80;
}

// ASCII case-insensitive search of a lower-case needle.
size_t find_ascii_ci(std::string_view text, std::string_view lower_needle, size_t from) {
  if (lower_needle.size() > text.size()) return std::string_view::npos;
  for (size_t i = from; i + lower_needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < lower_needle.size()) {
      char c = text[i + k];
      // Only the text is folded, so a needle with an upper-case letter would never match.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lower_needle[k]) break;
      ++k;
    }
    if (k == lower_needle.size()) return i;
  }
  return std::string_view::npos;
}

// "/root" only as the home folder itself: not inside a longer path segment
// ("/srv/root", "/rootfs").
size_t find_root_home(std::string_view text, size_t from) {
  constexpr std::string_view kRoot = "/root";
  for (size_t p = text.find(kRoot, from); p != std::string_view::npos; p = text.find(kRoot, p + 1)) {
    // The byte before must not continue a path: "cd /root" passes, while "/srv/root", "//root" and
    // "~/root" do not. The look back may reach before from, so a resumed search still sees what
    // precedes it.
    bool starts_path = p == 0 || !(is_name_byte(static_cast<unsigned char>(text[p - 1])) || text[p - 1] == '/' ||
                                   text[p - 1] == '\\' || text[p - 1] == '~');
    size_t end = p + kRoot.size();
    // "/root/x" and "/root" at the end of the text pass; "/rootfs" and "/root.bak" do not, because
    // 'f' and '.' are name bytes.
    bool ends_name = end == text.size() || !is_name_byte(static_cast<unsigned char>(text[end]));
    if (starts_path && ends_name) return p;
  }
  return std::string_view::npos;
}

enum class HomeKind { Windows, LinuxHome, Root };

struct HomeMatch {
  // npos is the largest size_t, so any real position is smaller and a search without a result
  // never replaces the best one.
  size_t pos = std::string_view::npos;
  HomeKind kind = HomeKind::Windows;
};

// Must stay lower-case, as find_ascii_ci requires of its needle.
constexpr std::string_view kWindowsUsers = "\\users\\";
constexpr std::string_view kLinuxHome = "/home/";

// Picks the leftmost match of the three patterns, so that redact_user_path can copy the text
// between matches in order.
HomeMatch next_home(std::string_view text, size_t from) {
  HomeMatch best;
  auto consider = [&](size_t pos, HomeKind kind) {
    if (pos < best.pos) best = {pos, kind};
  };
  consider(find_ascii_ci(text, kWindowsUsers, from), HomeKind::Windows);
  consider(text.find(kLinuxHome, from), HomeKind::LinuxHome);
  consider(find_root_home(text, from), HomeKind::Root);
  return best;
}

// The target column without allocating when it is a part of the target.
std::string_view short_target(std::string_view target, std::string& scratch) {
  constexpr std::string_view kWebview = "webview";
  constexpr std::string_view kWebviewPrefix = "webview:";
  if (target == kWebview) return target;
  if (target.substr(0, kWebviewPrefix.size()) == kWebviewPrefix) {
    size_t at = target.find('@');
    if (at != std::string_view::npos) {
      std::string_view file = target.substr(at + 1);
      // The slash is cut before the colon: the location may hold colons earlier on, such as after
      // a URL scheme, and only the file name's own colon starts the line number.
      if (size_t slash = file.rfind('/'); slash != std::string_view::npos) file = file.substr(slash + 1);
      if (size_t colon = file.find(':'); colon != std::string_view::npos) file = file.substr(0, colon);
      std::string_view name = file;
      bool hashed = false;
      if (size_t dash = file.rfind('-'); dash != std::string_view::npos) {
        std::string_view tail = file.substr(dash + 1);
        if (tail.size() >= 3 && tail.substr(tail.size() - 3) == ".js") {
          std::string_view hash = tail.substr(0, tail.size() - 3);
          // The tail counts as a hash only with six or more letters, digits or underscores. In
          // "user-card.js" the tail "card" has four, so the name stays "user-card".
          bool word = hash.size() >= 6;
          for (char c : hash) word = word && (is_ascii_alnum(static_cast<unsigned char>(c)) || c == '_');
          if (word) {
            name = file.substr(0, dash);
            hashed = true;
          }
        }
      }
      // A hashed name already lost its ".js" together with the hash.
      if (!hashed && name.size() >= 3 && name.substr(name.size() - 3) == ".js") name.remove_suffix(3);
      scratch.assign("webview/");
      scratch.append(name);
      return scratch;
    }
  }
  if (size_t sep = target.rfind("::"); sep != std::string_view::npos) return target.substr(sep + 2);
  return target;
}

// The local date and time of one second, formatted once per second and
// thread ("YYYY-MM-DD HH:MM:SS"); UTC when the offset is unknown.
struct SecondText {
  // A value no real time is expected to have, so the first call on each thread formats the text.
  int64_t second = INT64_MIN;
  std::string date_time;

  // "HH:MM:SS" is the last 8 characters, so this works for a year of any length, but only once
  // date_time is filled.
  std::string_view time_of_day() const { return std::string_view(date_time).substr(date_time.size() - 8); }
};

struct SplitTime {
  // Refers to the thread's cache, so it holds only until the next split_time call on the same
  // thread.
  const SecondText& second;
  int millis = 0;
};

SplitTime split_time(Clock::time_point time) {
  // One cache per thread needs no lock, and lines within the same second skip the time zone
  // conversion and the formatting.
  thread_local SecondText cached;
  auto since = time.time_since_epoch();
  // floor, unlike a plain cast, rounds down for times before 1970 too, so the remainder stays
  // within 0 to 999: -1 ms becomes second -1 and 999 ms.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  int millis = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count());
  int64_t second = seconds.count();
  if (second != cached.second) {
    std::time_t t = static_cast<std::time_t>(second);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) gmtime_r(&t, &tm);
    cached.date_time = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                   tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Set after the text is built: if formatting throws, the cache does not claim a second whose
    // text it lacks.
    cached.second = second;
  }
  return {cached, millis};
}

// Needs 0 to 999, as split_time gives; 7 becomes ".007".
void append_millis(std::string& out, int millis) {
  out.push_back('.');
  out.push_back(static_cast<char>('0' + millis / 100));
  out.push_back(static_cast<char>('0' + millis / 10 % 10));
  out.push_back(static_cast<char>('0' + millis % 10));
}

std::string_view level_style(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[1;31m";
    case Level::Warn:
      return "\x1b[1;33m";
    case Level::Info:
      return "\x1b[1;32m";
    case Level::Debug:
      return "\x1b[1;36m";
    case Level::Trace:
      return "\x1b[2;37m";
  }
  return "";
}

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

std::string shorten_log_target(std::string_view target) {
  std::string scratch;
  // Copied into a string because the view may point into the local scratch.
  return std::string(short_target(target, scratch));
}

bool contains_user_path(std::string_view text) {
  // A plain loop: find_first_of calls memchr once per character.
  bool has_separator = false;
  for (char c : text) has_separator = has_separator || c == '/' || c == '\\';
  // Each home pattern contains a slash or a backslash, so text with neither skips the three
  // searches.
  if (!has_separator) return false;
  return next_home(text, 0).pos != std::string_view::npos;
}

// Each round copies the text up to the next home folder, adds the mask and moves cur past the
// name. In "open /home/ann/a.txt" the match is at 5, the name runs from 11 to 14, and copying
// resumes at "/a.txt".
std::string redact_user_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t cur = 0;
  for (;;) {
    HomeMatch m = next_home(text, cur);
    if (m.pos == std::string_view::npos) {
      out.append(text.substr(cur));
      return out;
    }
    switch (m.kind) {
      case HomeKind::Windows: {
        size_t name_start = m.pos + kWindowsUsers.size();
        out.append(text.substr(cur, name_start - cur));
        out.append(kUserMask);
        // Only a backslash ends a Windows name, since such names may hold spaces; without one the
        // end of the name is unknown.
        size_t next = text.find('\\', name_start);
        if (next == std::string_view::npos) return out;  // the rest of the text is dropped
        // The backslash itself is left for the next round, where it is copied and may begin
        // another match.
        cur = next;
        break;
      }
      case HomeKind::LinuxHome: {
        size_t name_start = m.pos + kLinuxHome.size();
        out.append(text.substr(cur, name_start - cur));
        size_t end = name_start;
        while (end < text.size() && is_name_byte(static_cast<unsigned char>(text[end]))) ++end;
        // "/home/" with no name after it gets no mask.
        if (end > name_start) out.append(kUserMask);
        cur = end;
        break;
      }
      case HomeKind::Root:
        out.append(text.substr(cur, m.pos - cur));
        out.append("/");
        out.append(kUserMask);
        // 5 is the length of "/root"; what follows, such as "/x", is copied in the next round.
        cur = m.pos + 5;
        break;
    }
  }
}

std::string sensitive_text(std::string_view) { return std::string(); }

bool debug_flag_enabled(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return false;
  std::string_view v(value);
  return v == "1" || v == "on" || v == "ON" || v == "true" || v == "TRUE";
}

std::string_view debug_flag_variable(DebugFlag flag) {
  switch (flag) {
    case DebugFlag::MouseVerbose:
      return "VELNOR_DEBUG_MOUSE_VERBOSE";
    case DebugFlag::GestureVerbose:
      return "VELNOR_DEBUG_GESTURE_VERBOSE";
    case DebugFlag::UiaVerbose:
      return "VELNOR_DEBUG_UIA_VERBOSE";
    case DebugFlag::SelectionVerbose:
      return "VELNOR_DEBUG_SELECTION_VERBOSE";
  }
  return "";
}

bool debug_flag(DebugFlag flag) {
  // Read once per process: a change of the environment needs a restart.
  static const bool mouse = debug_flag_enabled("VELNOR_DEBUG_MOUSE_VERBOSE");
  // Static initialisation runs once even when several threads make the first call together. That
  // first call reads all four variables, whichever flag was asked for.
  static const bool gesture = debug_flag_enabled("VELNOR_DEBUG_GESTURE_VERBOSE");
  static const bool uia = debug_flag_enabled("VELNOR_DEBUG_UIA_VERBOSE");
  static const bool selection = debug_flag_enabled("VELNOR_DEBUG_SELECTION_VERBOSE");
  switch (flag) {
    case DebugFlag::MouseVerbose:
      return mouse;
    case DebugFlag::GestureVerbose:
      return gesture;
    case DebugFlag::UiaVerbose:
      return uia;
    case DebugFlag::SelectionVerbose:
      return selection;
  }
  return false;
}

// Adds to out without clearing it, so a caller can gather several lines in one buffer.
void append_file_line(std::string& out, Clock::time_point time, Level level, std::string_view target,
                      std::string_view message) {
  SplitTime t = split_time(time);
  std::string scratch;
  std::string_view name = level_name(level);
  out.append(t.second.date_time);
  append_millis(out, t.millis);
  out.push_back(' ');
  out.append(name);
  // INFO gets two spaces and ERROR one. A level name longer than six characters would wrap this
  // unsigned subtraction into a huge count.
  out.append(6 - name.size(), ' ');  // the level padded to five, then the separator
  out.append(short_target(target, scratch));
  out.push_back(' ');
  out.append(message);
  out.push_back('\n');
}

void append_stdout_line(std::string& out, Clock::time_point time, Level level, std::string_view target,
                        std::string_view message, bool styled) {
  SplitTime t = split_time(time);
  std::string scratch;
  std::string_view shown = short_target(target, scratch);
  // Each styled part is closed by its own reset, so the message and the following lines keep the
  // terminal's normal look.
  if (styled) out.append(kDim);
  out.append(t.second.time_of_day());
  append_millis(out, t.millis);
  if (styled) out.append(kReset);
  out.push_back(' ');
  if (styled) out.append(level_style(level));
  out.append(level_name(level));
  if (styled) out.append(kReset);
  out.push_back(' ');
  if (styled) out.append(kDim);
  out.append(shown);
  if (styled) out.append(kReset);
  out.push_back(' ');
  out.append(message);
  out.push_back('\n');
}

std::string format_file_line(Clock::time_point time, Level level, std::string_view target,
                             std::string_view message) {
  std::string out;
  append_file_line(out, time, level, target, message);
  return out;
}

std::string format_stdout_line(Clock::time_point time, Level level, std::string_view target,
                               std::string_view message, bool styled) {
  std::string out;
  append_stdout_line(out, time, level, target, message, styled);
  return out;
}

}  // namespace velnor::log
