/*
 * Turns spdlog records into the log's own line formats and writes them to a stream or to a
 * size-limited file. spdlog's base_sink takes the sink's mutex before it calls sink_it_ or flush_,
 * so the line buffers and the file state need no further lock there. For the file, a record is
 * formatted first, because its length decides whether the full file is moved to a time-stamped
 * copy before the write. Copies are found again by their names alone, and the oldest are deleted
 * by count.
 */
#include "logging/log_sinks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "paths/storage_layout.h"

namespace velnor::log {
namespace fs = std::filesystem;

Level from_spdlog_level(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::err:
    case spdlog::level::critical:
      return Level::Error;
    case spdlog::level::warn:
      return Level::Warn;
    case spdlog::level::info:
      return Level::Info;
    case spdlog::level::debug:
      return Level::Debug;
    // Takes spdlog's trace and also its off, which has no counterpart in Level.
    default:
      return Level::Trace;
  }
}

spdlog::level::level_enum to_spdlog_level(Level level) {
  switch (level) {
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
  }
  return spdlog::level::trace;
}

namespace {

std::string_view view(spdlog::string_view_t s) { return {s.data(), s.size()}; }

void append_to(spdlog::memory_buf_t& dest, const std::string& line) { dest.append(line.data(), line.data() + line.size()); }

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD_HH-MM-SS", the year with at least four digits.
bool is_rotation_stamp(std::string_view stamp) {
  constexpr std::string_view kTail = "-MM-DD_HH-MM-SS";
  // The tail has 15 characters, so the shortest stamp has 19: "2024-05-06_07-08-09" splits into
  // "2024" and "-05-06_07-08-09". One more character means a five-digit year.
  if (stamp.size() < 4 + kTail.size()) return false;
  std::string_view year = stamp.substr(0, stamp.size() - kTail.size());
  std::string_view rest = stamp.substr(year.size());
  if (!all_digits(year)) return false;
  for (size_t i = 0; i < kTail.size(); ++i) {
    char want = kTail[i];
    char got = rest[i];
    // Separators must match exactly, while a letter in kTail stands for one digit. Only the shape
    // is tested, not the range of a month or an hour.
    if (want == '-' || want == '_') {
      if (got != want) return false;
    } else if (got < '0' || got > '9') {
      return false;
    }
  }
  return true;
}

// Uses UTC, so a change of local time cannot make a later copy sort before an earlier one. tm_year
// counts from 1900 and tm_mon from 0: 124 and 4 give "2024-05".
std::string stamp_of(Clock::time_point time) {
  std::time_t t = Clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace

void FileLineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  // The buffer is a member so that its capacity is reused from record to record; one formatter
  // must therefore not serve two threads at once.
  line_.clear();
  append_file_line(line_, msg.time, from_spdlog_level(msg.level), view(msg.logger_name), view(msg.payload));
  append_to(dest, line_);
}

std::unique_ptr<spdlog::formatter> FileLineFormatter::clone() const { return std::make_unique<FileLineFormatter>(); }

void StdoutLineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  line_.clear();
  append_stdout_line(line_, msg.time, from_spdlog_level(msg.level), view(msg.logger_name), view(msg.payload),
                     styled_);
  append_to(dest, line_);
}

std::unique_ptr<spdlog::formatter> StdoutLineFormatter::clone() const {
  return std::make_unique<StdoutLineFormatter>(styled_);
}

// The stream is borrowed: the sink flushes it but does not close it.
StreamSink::StreamSink(std::FILE* stream) : stream_(stream), terminal_(isatty(fileno(stream)) == 1) {
  formatter_ = std::make_unique<StdoutLineFormatter>(terminal_);
}

void StreamSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t buf;
  formatter_->format(msg, buf);
  std::fwrite(buf.data(), 1, buf.size(), stream_);
  // A terminal shows each line at once; a pipe is flushed by the service.
  if (terminal_) std::fflush(stream_);
}

void StreamSink::flush_() { std::fflush(stream_); }

std::string rotated_log_name(std::string_view product, Clock::time_point time) {
  return std::string(product) + "_" + stamp_of(time) + ".log";
}

std::vector<std::string> rotated_log_stamps(const fs::path& dir, std::string_view product) {
  std::vector<std::string> stamps;
  std::error_code ec;
  const std::string prefix = std::string(product) + "_";
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The 4 is the length of ".log". For product "Velnor" the prefix has 7 characters, so
    // "Velnor_.log" with its 11 is skipped, as it has no room for a stamp.
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.compare(name.size() - 4, 4, ".log") != 0) continue;
    std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (is_rotation_stamp(stamp)) stamps.push_back(std::move(stamp));
  }
  // The fields have fixed widths, so for four-digit years text order is time order and the oldest
  // copy comes first.
  std::sort(stamps.begin(), stamps.end());
  return stamps;
}

RotatingFileSink::RotatingFileSink(fs::path dir, std::string product, uint64_t max_bytes, size_t kept, Now now)
    : dir_(std::move(dir)), product_(std::move(product)), max_bytes_(max_bytes), kept_(kept), now_(std::move(now)) {
  formatter_ = std::make_unique<FileLineFormatter>();
}

RotatingFileSink::~RotatingFileSink() { close_current(); }

fs::path RotatingFileSink::current_path() const { return dir_ / (product_ + ".log"); }

Outcome<> RotatingFileSink::open_at_start() {
  // mutex_ is the lock base_sink holds around sink_it_ and flush_. It is not recursive, so the
  // private helpers count on the caller holding it and must not take it themselves.
  std::lock_guard lock(mutex_);
  if (auto opened = open_current(); !opened) return opened;
  if (size_ >= max_bytes_) {
    if (auto rotated = rotate(); !rotated) return rotated;
  }
  // Also needed when nothing was rotated, as an earlier run may have left more copies than kept_.
  prune_rotated(kept_);
  return ok_status();
}

void RotatingFileSink::close() {
  std::lock_guard lock(mutex_);
  close_current();
  // Without this flag the next record would find file_ null and open the file again.
  closed_ = true;
}

// Expects file_ to be null, otherwise the earlier stream would leak. A folder that cannot be made
// is not reported here, since the fopen that follows then fails and gives the error.
Outcome<> RotatingFileSink::open_current() {
  (void)storage::ensure_dir(dir_, "logs dir");
  fs::path path = current_path();
  // "e": close-on-exec, so programs we start never inherit the log file.
  file_ = std::fopen(path.c_str(), "ae");
  if (file_ == nullptr) return fail("open " + path.string() + ": " + storage::os_error_text(errno));
  ::fchmod(fileno(file_), 0600);  // logs name the user's files and windows
  struct stat st {};
  // Appending continues an existing file, so counting starts from its present size and not from 0.
  size_ = fstat(fileno(file_), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return ok_status();
}

void RotatingFileSink::close_current() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

void RotatingFileSink::prune_rotated(size_t keep) {
  auto stamps = rotated_log_stamps(dir_, product_);
  // With 7 stamps and keep 5, indexes 0 and 1 go. The sum stands on the left because stamps.size()
  // - keep would wrap around when there are fewer stamps than keep.
  for (size_t i = 0; i + keep < stamps.size(); ++i) {
    std::error_code ec;
    fs::remove(dir_ / (product_ + "_" + stamps[i] + ".log"), ec);
  }
}

Outcome<> RotatingFileSink::rotate() {
  // Leaves room for the copy about to be made: with kept_ 5, four old ones stay and the new one is
  // the fifth.
  prune_rotated(kept_ > 0 ? kept_ - 1 : 0);
  Clock::time_point now = now_();
  fs::path target = dir_ / rotated_log_name(product_, now);
  std::error_code ec;
  // Two rotations within one second give the same name, and the rename below would overwrite the
  // earlier copy.
  if (fs::exists(target, ec)) {
    fs::path bak = target;
    bak.replace_extension(".bak");
    fs::rename(target, bak, ec);
  }
  // Closing before the rename writes the buffered lines out, so they end up in the copy they
  // belong to.
  close_current();
  fs::rename(current_path(), target, ec);
  std::string rename_error = ec ? storage::os_error_text(ec) : std::string();
  if (auto opened = open_current(); !opened) return opened;
  if (!rename_error.empty()) {
    // Keep writing to the full file rather than retrying at every line.
    size_ = 0;
    return fail("rotate " + current_path().string() + ": " + rename_error);
  }
  return ok_status();
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (closed_) return;
  spdlog::memory_buf_t buf;
  formatter_->format(msg, buf);
  Outcome<> ready = ok_status();
  if (file_ == nullptr) ready = open_current();
  // With a limit of 100 and 90 bytes written, a line of 10 still fits and a line of 11 rotates. An
  // empty file is not rotated, so a line longer than the limit is written whole.
  if (ready && size_ > 0 && size_ + buf.size() > max_bytes_) ready = rotate();
  if (!ready && !reported_failure_) {
    // Said once on standard error; the record is lost for this output only.
    std::fprintf(stderr, "log file: %s\n", ready.error().c_str());
    reported_failure_ = true;
  }
  // A failed rotation can still leave the file open again; the record is then written to it.
  if (file_ == nullptr) return;
  if (std::fwrite(buf.data(), 1, buf.size(), file_) == buf.size()) {
    size_ += buf.size();
    reported_failure_ = false;
  }
}

void RotatingFileSink::flush_() {
  if (file_ != nullptr) std::fflush(file_);
}

}  // namespace velnor::log
