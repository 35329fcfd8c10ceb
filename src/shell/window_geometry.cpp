/*
 * Keeps the main window's position, size and maximized flag in a JSON file and puts them back on
 * restore. Move, resize and scale events start a debounced save, while a close request and the
 * `save_window_state` command save at once; all of them end in `save_owner_window_state`. That
 * function rereads the file, replaces the `main` entry, keeps the entries of other labels and
 * swaps the new file in by rename, under one process-wide lock. The strict reader turns a
 * malformed file into an error: a restore then leaves the window alone, and the next save starts
 * from an empty state.
 */
#include "shell/window_geometry.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "app/app_handle.h"
#include "commands/command_handlers.h"
#include "logging/logging.h"
#include "paths/storage_layout.h"
#include "support/json.h"
#include "support/json_limits.h"
#include "support/text.h"

namespace velnor::geometry {
namespace {

namespace fs = std::filesystem;
constexpr const char* kMain = "main";

// A strict reader of the file's two-level shape: it names missing and
// repeated fields, refuses numbers outside their field's range, and tells the
// line and column of the first fault.
class StateReader {
 public:
  explicit StateReader(std::string_view text) : text_(text) {}

  // The root must be an object with exactly one `windows` field; other fields are checked for
  // syntax and dropped, so they are gone after the next save. `{"windows":{}}` gives an empty map,
  // while an empty text is an error.
  Result<WindowStateFile> read() {
    WindowStateFile file;
    bool seen_windows = false;
    ws();
    if (!take('{')) return error("invalid type: " + kind_here() + ", expected struct WindowStateFile");
    auto members = each_member([&](const std::string& key) -> Outcome<> {
      if (key != "windows") return skip_value();
      if (seen_windows) return error("duplicate field `windows`");
      seen_windows = true;
      return read_windows(file);
    });
    if (!members) return fail(members.error());
    if (!seen_windows) return error("missing field `windows`");
    ws();
    // Only whitespace may follow the closing brace.
    if (pos_ < text_.size()) return error("trailing characters");
    return file;
  }

 private:
  Err<std::string> error(const std::string& message) const {
    size_t line = 1, column = 0;
    for (size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return fail(message + " at line " + std::to_string(line) + " column " + std::to_string(column));
  }

  void ws() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
  }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // NUL stands for the end of the text. No token starts with it, so callers can compare the result
  // without a bounds check of their own.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  // Serves the wording of errors only and looks at one byte; whatever matches no case is called a
  // number.
  std::string kind_here() const {
    switch (peek()) {
      case '{': return "map";
      case '[': return "sequence";
      case '"': return "string";
      case 't': case 'f': return "boolean";
      case 'n': return "null";
      case '\0': return "end of input";
      default: return "number";
    }
  }

  // Calls `member` for each key of the object whose "{" was just taken.
  template <class F>
  Outcome<> each_member(F&& member) {
    ws();
    if (take('}')) return ok_status();
    for (;;) {
      ws();
      if (peek() != '"') return error("key must be a string");
      auto key = read_string();
      if (!key) return fail(key.error());
      ws();
      if (!take(':')) return error("expected `:`");
      ws();
      // The callback must consume exactly one value, as the next byte after whitespace has to be a
      // comma or the closing brace.
      if (auto done = member(*key); !done) return done;
      ws();
      // After a comma the loop demands another key, so `{"a":1,}` fails with "key must be a
      // string".
      if (take(',')) continue;
      if (take('}')) return ok_status();
      return error("expected `,` or `}`");
    }
  }

  // The caller must have seen the opening quote, as it is skipped unchecked. On success `pos_`
  // stands behind the closing quote and the escapes are resolved.
  Result<std::string> read_string() {
    ++pos_;  // the opening quote
    std::string out;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') {
        // Written back as it was read, so it must be text: a label that is not
        // UTF-8 would come back under another name.
        if (!text::is_utf8(out)) return error("invalid unicode code point");
        return out;
      }
      // JSON allows control characters in strings only as escapes.
      if (static_cast<unsigned char>(c) < 0x20) return error("control character in string");
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last byte leaves the loop and ends in the EOF error below.
      if (pos_ >= text_.size()) break;
      char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = read_hex4();
          if (!cp) return error("invalid escape");
          uint32_t code = *cp;
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (!take('\\') || !take('u')) return error("lone leading surrogate in hex escape");
            auto low = read_hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return error("lone leading surrogate in hex escape");
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return error("lone trailing surrogate in hex escape");
          }
          append_utf8(out, code);
          break;
        }
        default:
          return error("invalid escape");
      }
    }
    return error("EOF while parsing a string");
  }

  // Needs four hex digits in either case at `pos_`; it gives nothing when fewer bytes remain or
  // one is not a hex digit.
  std::optional<uint32_t> read_hex4() {
    if (pos_ + 4 > text_.size()) return std::nullopt;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return std::nullopt;
    }
    return v;
  }

  // The lead byte tells the length and each following byte carries six bits: 0x20AC becomes E2 82
  // AC. Surrogates must have been joined or refused before.
  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // A JSON number token; `is_integer` when it has no fraction or exponent.
  Result<std::string> read_number(bool& is_integer) {
    size_t start = pos_;
    take('-');
    if (!std::isdigit(static_cast<unsigned char>(peek()))) return error("invalid number");
    // Nothing is read after a leading zero: for `012` the token is `0`, and the caller then fails
    // on the `1` where it expects a comma or a closing bracket.
    if (!take('0')) {
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
    }
    is_integer = true;
    if (take('.')) {
      is_integer = false;
      if (!std::isdigit(static_cast<unsigned char>(peek()))) return error("invalid number");
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      is_integer = false;
      ++pos_;
      // Takes at most one sign, either plus or minus.
      if (!take('+')) take('-');
      if (!std::isdigit(static_cast<unsigned char>(peek()))) return error("invalid number");
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  // Does not look at what follows the word; for `truex` the caller fails on the `x` when it looks
  // for a comma or a closing bracket.
  bool take_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // A dropped value must still be valid JSON: a syntax error inside an unknown field fails the
  // whole file.
  Outcome<> skip_value() {
    ws();
    char c = peek();
    if (c == '"') {
      auto s = read_string();
      return s ? ok_status() : Outcome<>(fail(s.error()));
    }
    if (c == '{' || c == '[') {
      // Unknown values are skipped by recursion: bound it.
      if (depth_ >= kMaxJsonDepth) return error("recursion limit exceeded");
      ++depth_;
      auto skipped = skip_container();
      --depth_;
      return skipped;
    }
    if (take_word("true") || take_word("false") || take_word("null")) return ok_status();
    bool integer = false;
    auto n = read_number(integer);
    return n ? ok_status() : Outcome<>(fail(n.error()));
  }

  // Entered with `pos_` on the opening bracket, as checked by `skip_value`. The two call each
  // other for nested values; repeated keys are not refused here, since the names are ignored.
  Outcome<> skip_container() {
    if (take('{')) return each_member([&](const std::string&) { return skip_value(); });
    ++pos_;  // '['
    ws();
    if (take(']')) return ok_status();
    for (;;) {
      if (auto v = skip_value(); !v) return v;
      ws();
      if (take(',')) continue;
      if (take(']')) return ok_status();
      return error("expected `,` or `]`");
    }
  }

  template <class T>
  Result<T> read_integer(const char* type_name) {
    // Checked before the token is read, so that a string or a null is reported by its type and not
    // as an invalid number.
    if (peek() != '-' && !std::isdigit(static_cast<unsigned char>(peek()))) {
      return error("invalid type: " + kind_here() + ", expected " + type_name);
    }
    bool integer = false;
    auto token = read_number(integer);
    if (!token) return fail(token.error());
    // Decided by the form and not the value: `1.0` and `1e2` are refused too.
    if (!integer) return error("invalid type: floating point `" + *token + "`, expected " + type_name);
    // `strtoll` sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    long long value = std::strtoll(token->c_str(), nullptr, 10);
    // `long long` holds the full range of both types used here, so one comparison serves both: for
    // u32, -5 is refused and 4294967295 is accepted.
    if (errno == ERANGE || value < static_cast<long long>(std::numeric_limits<T>::min()) ||
        value > static_cast<long long>(std::numeric_limits<T>::max())) {
      return error("invalid value: integer `" + *token + "`, expected " + type_name);
    }
    return static_cast<T>(value);
  }

  Result<bool> read_bool() {
    if (take_word("true")) return true;
    if (take_word("false")) return false;
    return error("invalid type: " + kind_here() + ", expected a boolean");
  }

  Outcome<> read_windows(WindowStateFile& file) {
    if (!take('{')) return error("invalid type: " + kind_here() + ", expected a map");
    return each_member([&](const std::string& label) -> Outcome<> {
      auto entry = read_entry();
      if (!entry) return fail(entry.error());
      file.windows[label] = *entry;  // a later entry of the same label wins
      return ok_status();
    });
  }

  // All five fields are required, in any order and once each; unknown ones are skipped. An entry
  // is taken whole or refused, and one bad entry fails the whole file.
  Result<WindowStateEntry> read_entry() {
    if (!take('{')) return error("invalid type: " + kind_here() + ", expected struct WindowStateEntry");
    // The order is tied to the switch below: 0 and 1 are signed positions, 2 and 3 unsigned sizes,
    // and the last is the flag. A new field needs a case there and a larger `seen`.
    static constexpr std::array<const char*, 5> kFields = {"x", "y", "width", "height", "maximized"};
    std::array<bool, 5> seen{};
    WindowStateEntry entry;
    auto members = each_member([&](const std::string& key) -> Outcome<> {
      size_t i = 0;
      while (i < kFields.size() && key != kFields[i]) ++i;
      if (i == kFields.size()) return skip_value();
      if (seen[i]) return error(std::string("duplicate field `") + kFields[i] + "`");
      seen[i] = true;
      switch (i) {
        case 0: case 1: {
          auto v = read_integer<int32_t>("i32");
          if (!v) return fail(v.error());
          (i == 0 ? entry.x : entry.y) = *v;
          return ok_status();
        }
        case 2: case 3: {
          auto v = read_integer<uint32_t>("u32");
          if (!v) return fail(v.error());
          (i == 2 ? entry.width : entry.height) = *v;
          return ok_status();
        }
        default: {
          auto v = read_bool();
          if (!v) return fail(v.error());
          entry.maximized = *v;
          return ok_status();
        }
      }
    });
    if (!members) return fail(members.error());
    for (size_t i = 0; i < kFields.size(); ++i) {
      if (!seen[i]) return error(std::string("missing field `") + kFields[i] + "`");
    }
    return entry;
  }

  // A view, so the text must outlive the reader.
  std::string_view text_;
  size_t pos_ = 0;
  // Containers open around the value being skipped (the file's own two levels not counted).
  size_t depth_ = 0;
};

// Every read-modify-write of the file goes through this lock, so saves from
// the UI thread and from timer threads never interleave.
std::mutex& file_lock() {
  static std::mutex lock;
  return lock;
}

// Writes the whole text to a fresh file beside `path`, then renames it over
// `path`: a reader sees the old file or the new one, never a torn one.
Outcome<> replace_file(const fs::path& path, const std::string& text) {
  // Process id and counter keep the names of parallel writers apart, both between processes and
  // within this one. Being in the same folder, the file can be renamed without crossing file
  // systems.
  static std::atomic<uint64_t> counter{0};
  fs::path temp = path.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  // O_EXCL fails on a name that already exists instead of writing into that file; mode 0600 keeps
  // the file to its owner.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("write " + path.string() + ": " + storage::os_error_text(errno));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write cut off by a signal before any byte went out is repeated; a short write goes on from
    // `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Kept aside, since the clean-up calls may overwrite errno before the message is built.
      int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return fail("write " + path.string() + ": " + storage::os_error_text(err));
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail("write " + path.string() + ": " + storage::os_error_text(err));
  }
  return ok_status();
}

// The caller must hold `file_lock()`. The mutex is not recursive, so a save calls this function
// and not `load_window_state_file`, which would lock it a second time.
Result<WindowStateFile> load_unlocked() {
  auto path = window_state_path();
  if (!path) return fail(path.error());
  std::ifstream in(*path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // A file that does not exist is an empty state and not an error, as before the first save.
    if (!fs::exists(*path, ec) && !ec) return WindowStateFile{};
    int err = errno;
    return fail("read " + path->string() + ": " + storage::os_error_text(err ? err : EIO));
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto parsed = parse_window_state(buffer.str());
  if (!parsed) return fail("parse " + path->string() + ": " + parsed.error());
  return parsed;
}

// Number of the latest scheduled save. The event listener and each pending timer share ownership,
// so it lives as long as one of them can still read it.
struct SaveGeneration {
  std::atomic<uint64_t> value{0};
};

// Each call makes the earlier timers stale instead of cancelling them. Three moves in quick
// succession get the numbers 1, 2 and 3; when the first two timers fire they find 3 and return,
// and only the third saves.
void schedule_window_state_save(app::AppHandle& app, const std::shared_ptr<SaveGeneration>& counter) {
  uint64_t generation = ++counter->value;
  auto* clock = app.platform().clock;
  // Without a clock there is no debounced save; saves on close and by command still work.
  if (!clock) return;
  app::AppHandle* handle = &app;
  clock->call_after(kSaveDebounceMs, [handle, counter, generation] {
    if (counter->value.load() != generation) return;  // a later move or resize follows
    // The save queries the window, which belongs on the UI thread, so the timer callback only
    // posts it there.
    handle->ui().post([handle] {
      if (auto saved = save_owner_window_state(*handle); !saved) {
        log::warn(kLogTarget, "[window-state] debounced save failed: " + saved.error());
      }
    });
  });
}

}  // namespace

Result<WindowStateFile> parse_window_state(std::string_view text) { return StateReader(text).read(); }

// Writes the shape that `parse_window_state` reads, with all five fields in each entry; leaving
// one out would make the file unreadable to it.
std::string serialize_window_state(const WindowStateFile& file) {
  json windows = json::object();
  for (const auto& [label, e] : file.windows) {
    json entry = json::object();
    entry["x"] = e.x;
    entry["y"] = e.y;
    entry["width"] = e.width;
    entry["height"] = e.height;
    entry["maximized"] = e.maximized;
    windows[label] = std::move(entry);
  }
  json root = json::object();
  root["windows"] = std::move(windows);
  // Bytes that are not UTF-8 are replaced in the output; the library's default handler would throw
  // on them.
  return root.dump(2, ' ', false, json::error_handler_t::replace);
}

Result<fs::path> window_state_path() {
  auto config = storage::client_config_dir();
  if (!config) return fail(config.error());
  return *config / kFileName;
}

Result<WindowStateFile> load_window_state_file() {
  std::lock_guard lock(file_lock());
  return load_unlocked();
}

// Nothing is written while the window is minimized, so the last stored place stays, and that
// counts as success. The window is queried before the lock is taken; the lock then covers reading,
// changing and writing, so that a parallel save cannot lose its entry.
Outcome<> save_owner_window_state(app::AppHandle& app) {
  auto& windows = *app.platform().windows;
  if (!windows.exists(kMain)) return fail("main window not found");
  auto state = windows.state(kMain);
  if (!state) return fail("main window not found");
  if (state->minimized) return ok_status();
  // Clamped before the cast, as -1 would otherwise turn into a width of 4294967295.
  WindowStateEntry entry{state->frame.x, state->frame.y, static_cast<uint32_t>(std::max(state->frame.width, 0)),
                         static_cast<uint32_t>(std::max(state->frame.height, 0)), state->maximized};

  std::lock_guard lock(file_lock());
  // An unreadable or malformed file is replaced by one with this entry only.
  auto loaded = load_unlocked();
  WindowStateFile file = loaded ? std::move(*loaded) : WindowStateFile{};
  file.windows[kMain] = entry;
  auto path = window_state_path();
  if (!path) return fail(path.error());
  std::error_code ec;
  // Creates the folder for the first save; one that already exists is no error.
  fs::create_directories(path->parent_path(), ec);
  if (ec) return fail("create window state dir: " + storage::os_error_text(ec));
  return replace_file(*path, serialize_window_state(file));
}

// Without a window, a readable file or a `main` entry, the window stays as it is.
void restore_owner_window_state(app::AppHandle& app) {
  auto& windows = *app.platform().windows;
  if (!windows.exists(kMain)) return;
  auto file = load_window_state_file();
  if (!file) return;
  auto it = file->windows.find(kMain);
  if (it == file->windows.end()) return;
  const auto& e = it->second;
  // Each step runs only if the one before succeeded, and the first error is the one logged.
  // Maximizing comes last, after the normal position and size have been set.
  Outcome<> step = windows.set_position(kMain, {e.x, e.y});
  // The file allows sizes up to 4294967295 but the window call takes signed ones, so 3000000000 is
  // cut to 2147483647.
  if (step) step = windows.set_size(kMain, static_cast<int32_t>(std::min<uint32_t>(e.width, INT32_MAX)),
                                    static_cast<int32_t>(std::min<uint32_t>(e.height, INT32_MAX)));
  if (step && e.maximized) step = windows.set_maximized(kMain, true);
  if (!step) log::warn(kLogTarget, "[window-state] restore failed: " + step.error());
}

// The listener keeps a plain pointer to the app, which must therefore outlive it. One counter
// serves all three geometry events, so a resize also replaces a pending save from a move.
void track_main_window_state(app::AppHandle& app) {
  auto& windows = *app.platform().windows;
  if (!windows.exists(kMain)) return;
  auto counter = std::make_shared<SaveGeneration>();
  app::AppHandle* handle = &app;
  windows.add_event_listener([handle, counter](const platform::WindowEvent& event) {
    if (event.label != kMain) return;
    switch (event.kind) {
      case platform::WindowEventKind::Resized:
      case platform::WindowEventKind::Moved:
      case platform::WindowEventKind::ScaleChanged:
        schedule_window_state_save(*handle, counter);
        break;
      case platform::WindowEventKind::CloseRequested:
        // Saved at once, because a pending timer might not fire before the window is gone.
        if (auto saved = save_owner_window_state(*handle); !saved) {
          log::warn(kLogTarget, "[window-state] save on close failed: " + saved.error());
        }
        break;
      default:
        break;
    }
  });
}

}  // namespace velnor::geometry

namespace velnor::commands {

void register_window_geometry_commands(HandlerTable& table) {
  // Saves without the debounce and replies null on success; for a minimized window that is also
  // the reply, though nothing was written.
  table.bind("save_window_state", [](CommandCall& call) -> CommandResult {
    if (auto saved = geometry::save_owner_window_state(call.app); !saved) return error(saved.error());
    return json(nullptr);
  });
}

}  // namespace velnor::commands
