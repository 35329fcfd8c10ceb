/*
 * Cuts log files down to their last lines and packs them into one bundle under a shared byte
 * budget. The collector offers the newest application log the whole budget and panic.log only what
 * the first section left, so the order of the two reads decides who gets the room. Each read seeks
 * towards the end of the file, passes the bytes through the UTF-8 sanitizer and lets the tail
 * cutter apply the line limit before the byte limit. A missing file simply adds no section, while
 * a failed system call ends the collection with an error.
 */
#include "diagnostics/user_report_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "logging/log_files.h"
#include "paths/storage_layout.h"
#include "support/text.h"

namespace velnor::diagnostics {
namespace fs = std::filesystem;
namespace {

std::string failure(std::string_view step, const fs::path& path, int err) {
  return std::string(step) + " " + text::sanitize_utf8(path.string()) + ": " + storage::os_error_text(err);
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void to_json(json& out, const ReportSection& section) {
  out = json::object();
  out["name"] = section.name;
  out["content"] = section.content;
  out["truncated"] = section.truncated;
}

void to_json(json& out, const UserReportBundle& bundle) {
  out = json::object();
  out["sections"] = bundle.sections;
  out["totalBytes"] = bundle.total_bytes;
}

TailText tail_text(std::string_view text, uint64_t limit) {
  if (text.empty()) return {};
  // Line k starts after the k-th "\n"; a final "\n" ends the last line and
  // starts none. The 200th line end before the last line marks the cut.
  size_t start = 0;
  bool more_lines = false;
  size_t found = 0;
  // Starting before a final line end keeps it from counting as a separator: in "a\nb\n" only the
  // one at index 1 is found.
  size_t pos = text.back() == '\n' ? text.size() - 1 : text.size();
  while (pos > 0) {
    size_t newline = text.rfind('\n', pos - 1);
    if (newline == std::string_view::npos) break;
    // A text of 200 lines has 199 separators and is kept whole; with 201 lines the 200th is
    // reached and the first line is dropped.
    if (++found == kUserReportMaxLines) {
      start = newline + 1;
      more_lines = true;
      break;
    }
    pos = newline;
  }
  std::string_view kept = text.substr(start);
  if (kept.size() > limit) {
    // The cut only moves forward, so the result never exceeds the limit. For "aééé" (7 bytes) and
    // a limit of 5 it lands on byte 2, inside the first é, and moves to byte 3, leaving 4 bytes.
    size_t from = kept.size() - static_cast<size_t>(limit);
    while (from < kept.size() && is_continuation_byte(kept[from])) ++from;
    return {std::string(kept.substr(from)), true};
  }
  return {std::string(kept), more_lines};
}

Result<std::optional<ReportSection>> read_file_tail(const fs::path& path, std::string_view name, uint64_t limit) {
  if (limit == 0) return std::optional<ReportSection>();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<ReportSection>();
    return fail(failure("metadata", path, errno));
  }
  // Tested before opening, because opening a FIFO for reading would block until a writer appears.
  if (!S_ISREG(st.st_mode)) return std::optional<ReportSection>();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(failure("open", path, errno));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // A file of 60,000 bytes with a limit of 48,000 is read from offset 12,000; a smaller file is
  // read from 0.
  const uint64_t take = std::min(limit, size);
  if (::lseek(fd, static_cast<off_t>(size - take), SEEK_SET) < 0) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    return fail(failure("seek", path, err));
  }
  std::string bytes(static_cast<size_t>(take), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(failure("read", path, err));
    }
    if (n == 0) break;  // the file shrank meanwhile
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  // The limit is applied again after sanitizing, so the content stays within it even if that step
  // lengthens the text.
  TailText tail = tail_text(text::sanitize_utf8(bytes), limit);
  if (tail.text.empty()) return std::optional<ReportSection>();
  return std::optional<ReportSection>(ReportSection{std::string(name), std::move(tail.text), size > limit || tail.cut});
}

Result<UserReportBundle> collect_user_report_bundle(const fs::path& logs_dir, std::string_view product) {
  auto files = list_log_files(logs_dir, product);
  if (!files) return fail(files.error());
  UserReportBundle bundle;
  if (!files->empty()) {
    // Relies on list_log_files putting the newest entry first.
    const LogFileEntry& newest = files->front();
    auto section = read_file_tail(logs_dir / newest.name, newest.name, kUserReportBudgetBytes);
    if (!section) return fail(section.error());
    if (*section) {
      bundle.total_bytes += (*section)->content.size();
      bundle.sections.push_back(std::move(**section));
    }
  }
  // The comparison keeps the unsigned subtraction from wrapping. After a first section of 30,000
  // bytes 18,000 are left; a remainder of 0 makes read_file_tail return no section.
  uint64_t left = bundle.total_bytes >= kUserReportBudgetBytes ? 0 : kUserReportBudgetBytes - bundle.total_bytes;
  auto panic = read_file_tail(logs_dir / "panic.log", "panic.log", left);
  if (!panic) return fail(panic.error());
  if (*panic) {
    bundle.total_bytes += (*panic)->content.size();
    bundle.sections.push_back(std::move(**panic));
  }
  return bundle;
}

Result<UserReportBundle> collect_user_report_bundle(std::string_view product) {
  auto logs_dir = storage::client_logs_dir();
  if (!logs_dir) return fail(logs_dir.error());
  return collect_user_report_bundle(*logs_dir, product);
}

}  // namespace velnor::diagnostics
