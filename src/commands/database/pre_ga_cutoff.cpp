/*
 * Decides from a marker file whether the client database belongs to an earlier epoch and, if so,
 * deletes the database with its side files and writes the marker. The reset runs under one
 * process-wide lock: read the state, check that no file is in use, delete, write the marker, read
 * the state again. The marker comes after the deletions, so a reset that fails part way is still
 * due on the next call. The debug query shares the state reader but neither takes the lock nor
 * creates the directory.
 */
#include "commands/database/pre_ga_cutoff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <mutex>

#include "commands/database/connection_pool.h"
#include "commands/database/open_file_probe.h"
#include "commands/database/sqlite_path_policy.h"
#include "paths/storage_layout.h"
#include "support/text.h"

namespace velnor::database {
namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return text::sanitize_utf8(path.string()); }

// The process-wide lock of the reset. A call that ends by an exception while
// holding it leaves it poisoned for the rest of the process.
struct CutoffLock {
  std::mutex mutex;
  bool poisoned = false;
};
CutoffLock& cutoff_lock() {
  static CutoffLock lock;
  return lock;
}

// Holds the mutex for one reset and notes whether the scope ends by an exception. The destructor
// body runs before the members are destroyed, so `poisoned` is set while the mutex is still held.
// Comparing with the count taken at construction keeps an exception already in flight at that time
// from poisoning the lock.
class CutoffLockGuard {
 public:
  explicit CutoffLockGuard(CutoffLock& lock)
      : lock_(lock), hold_(lock.mutex), exceptions_(std::uncaught_exceptions()) {}
  ~CutoffLockGuard() {
    if (std::uncaught_exceptions() > exceptions_) lock_.poisoned = true;
  }

 private:
  CutoffLock& lock_;
  std::lock_guard<std::mutex> hold_;
  int exceptions_;
};

// False covers both a missing file and one that stat cannot reach.
bool metadata_readable(const fs::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0;
}

// The marker's text, nullopt when the file does not exist.
Result<std::optional<std::string>> read_marker(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail("read " + path_text(path) + ": " + storage::os_error_text(errno));
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail("read " + path_text(path) + ": " + storage::os_error_text(err));
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // Text that sanitizing would change is reported as an error rather than as a different epoch, so
  // a damaged marker stops the reset before anything is deleted.
  if (text::sanitize_utf8(content) != content) {
    return fail("read " + path_text(path) + ": stream did not contain valid UTF-8");
  }
  return std::optional<std::string>(std::move(content));
}

Outcome<> write_marker(const fs::path& path) {
  // Private like every other file of the profile; a marker an older version
  // left readable to others is tightened as it is rewritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("write " + path_text(path) + ": " + storage::os_error_text(errno));
  // The mode passed to open counts only when the file is created, so an existing marker needs this
  // call.
  if (::fchmod(fd, 0600) != 0) {
    int err = errno;
    ::close(fd);
    return fail("write " + path_text(path) + ": " + storage::os_error_text(err));
  }
  std::string_view epoch = kPreGaSqliteCutoffEpoch;
  size_t written = 0;
  while (written < epoch.size()) {
    // write may accept only part of the buffer, so the loop continues from the first byte not yet
    // written.
    ssize_t n = ::write(fd, epoch.data() + written, epoch.size() - written);
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail("write " + path_text(path) + ": " + storage::os_error_text(err));
    }
    written += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides whether the
  // marker counts as written.
  if (::close(fd) != 0) return fail("write " + path_text(path) + ": " + storage::os_error_text(errno));
  return ok_status();
}

// The comparison by path items needs no file on disk. Device and inode then catch two different
// paths that lead to the same file, and a failed stat means not the same.
bool same_file(const fs::path& a, const fs::path& b) {
  if (split_path_items(a.string()) == split_path_items(b.string())) return true;
  struct stat sa{}, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool registered_pool_uses(const ClientSqliteState& state, const fs::path& db) {
  for (const auto& pool : state.snapshot()) {
    if (!pool->options().in_memory && same_file(pool->options().filename, db)) return true;
  }
  return false;
}

// Why a file of the database must not be deleted now, or nullopt.
std::optional<std::string> open_reason(const fs::path& path, const PreGaSqliteCutoffPaths& paths,
                                       const ClientSqliteState& state) {
  constexpr std::string_view kOpen = "the database is open in a running process";
  // The order matters. The pool and descriptor checks cover this process too, and only when they
  // find nothing does the lock probe run. Probing a file this process has open would drop its own
  // locks when the probe descriptor closes.
  if (path == paths.db && registered_pool_uses(state, paths.db)) return std::string(kOpen);
  if (process_holds_file_open(path)) return std::string(kOpen);
  if (path == paths.db && lock_held_elsewhere(path, kSqliteDbLockStart, kSqliteDbLockLength)) {
    return std::string(kOpen);
  }
  // The write-ahead log and the rollback journal get only the descriptor check, because SQLite
  // keeps its locks in the database file and the shared-memory index.
  if (path == paths.shm && lock_held_elsewhere(path, kSqliteShmLockStart, kSqliteShmLockLength)) {
    return std::string(kOpen);
  }
  return std::nullopt;
}

// Deletes the database files in order; stops at the first failure. Nothing
// is deleted while any of the files is held open.
Outcome<> delete_database_files(const PreGaSqliteCutoffPaths& paths, const ClientSqliteState& state,
                                std::vector<std::string>& deleted) {
  const fs::path* files[] = {&paths.db, &paths.wal, &paths.shm, &paths.journal};
  // All four files are checked before the first unlink, so a busy index file also saves the
  // database file. A file that does not exist gives no reason and passes.
  for (const fs::path* path : files) {
    if (auto reason = open_reason(*path, paths, state)) return fail("delete " + path_text(*path) + ": " + *reason);
  }
  for (const fs::path* path : files) {
    // A file already gone is neither an error nor listed in `deleted`. This lets a repeated reset
    // pass over what an earlier, interrupted one removed.
    if (::unlink(path->c_str()) == 0) {
      deleted.push_back(path_text(*path));
    } else if (errno != ENOENT) {
      return fail("delete " + path_text(*path) + ": " + storage::os_error_text(errno));
    }
  }
  return ok_status();
}

Result<PreGaSqliteCutoffPrepareResult> prepare_locked(const ClientSqliteState& state) {
  auto data = storage::client_data_dir();
  if (!data) return fail(data.error());
  auto dir = storage::ensure_dir(*data, "SQLite dir");
  if (!dir) return fail(dir.error());
  PreGaSqliteCutoffPaths paths = cutoff_paths(*dir);
  auto before = read_cutoff_state(paths);
  if (!before) return fail(before.error());
  PreGaSqliteCutoffPrepareResult result;
  // With the current epoch in the marker nothing is touched, and the result keeps its empty list
  // and `marker_written` false.
  if (!before->reset_required) {
    result.state = std::move(*before);
    return result;
  }
  auto deleted = delete_database_files(paths, state, result.deleted_paths);
  if (!deleted) return fail(deleted.error());
  // Reached only when every file is gone. Writing the marker earlier would make a failed deletion
  // look finished, and the old database would stay in use.
  auto written = write_marker(paths.marker);
  if (!written) return fail(written.error());
  // Read again so that the reported state shows the new marker and the files as they are after the
  // deletion.
  auto after = read_cutoff_state(paths);
  if (!after) return fail(after.error());
  result.state = std::move(*after);
  result.marker_written = true;
  return result;
}

}  // namespace

PreGaSqliteCutoffPaths cutoff_paths(const fs::path& dir) {
  PreGaSqliteCutoffPaths paths;
  paths.db = dir / "velnor.db";
  paths.marker = dir / "velnor.db.pre-ga-cutoff-epoch";
  paths.wal = dir / "velnor.db-wal";
  paths.shm = dir / "velnor.db-shm";
  paths.journal = dir / "velnor.db-journal";
  return paths;
}

Result<PreGaSqliteCutoffDebugInfo> read_cutoff_state(const PreGaSqliteCutoffPaths& paths) {
  auto marker = read_marker(paths.marker);
  if (!marker) return fail(marker.error());
  PreGaSqliteCutoffDebugInfo info;
  // A marker holding only white space counts as no stored epoch, the same as a missing file.
  // Trimming lets an epoch followed by a line break still match.
  if (*marker) {
    std::string_view trimmed = text::trim_unicode(**marker);
    if (!trimmed.empty()) info.stored_epoch = std::string(trimmed);
  }
  info.marker_path = path_text(paths.marker);
  info.db_path = path_text(paths.db);
  info.wal_path = path_text(paths.wal);
  info.shm_path = path_text(paths.shm);
  info.journal_path = path_text(paths.journal);
  info.db_exists = metadata_readable(paths.db);
  info.wal_exists = metadata_readable(paths.wal);
  info.shm_exists = metadata_readable(paths.shm);
  info.journal_exists = metadata_readable(paths.journal);
  // Any difference asks for a reset, not just an older epoch: the two are compared as plain text,
  // without order.
  info.reset_required = !info.stored_epoch || *info.stored_epoch != kPreGaSqliteCutoffEpoch;
  return info;
}

json to_json(const PreGaSqliteCutoffDebugInfo& info) {
  json out = json::object();
  out["enabled"] = info.enabled;
  out["currentEpoch"] = info.current_epoch;
  out["storedEpoch"] = info.stored_epoch ? json(*info.stored_epoch) : json(nullptr);
  out["markerPath"] = info.marker_path;
  out["dbPath"] = info.db_path;
  out["walPath"] = info.wal_path;
  out["shmPath"] = info.shm_path;
  out["journalPath"] = info.journal_path;
  out["dbExists"] = info.db_exists;
  out["walExists"] = info.wal_exists;
  out["shmExists"] = info.shm_exists;
  out["journalExists"] = info.journal_exists;
  out["resetRequired"] = info.reset_required;
  return out;
}

json to_json(const PreGaSqliteCutoffPrepareResult& result) {
  json out = to_json(result.state);
  // Tells whether files were really deleted. In a fresh profile there are none, so this is false
  // while "markerWritten" is true.
  out["performedReset"] = !result.deleted_paths.empty();
  json deleted = json::array();
  for (const auto& path : result.deleted_paths) deleted.push_back(json{{"path", path}});
  out["deletedPaths"] = std::move(deleted);
  out["markerWritten"] = result.marker_written;
  return out;
}

Result<PreGaSqliteCutoffDebugInfo> get_pre_ga_sqlite_cutoff_debug_info() {
  auto data = storage::client_data_dir();
  if (!data) return fail(data.error());
  // The directory is not created here. If it is missing, so is the marker, and the state reports a
  // reset as required.
  return read_cutoff_state(cutoff_paths(*data));
}

Result<PreGaSqliteCutoffPrepareResult> prepare_pre_ga_sqlite_cutoff(const ClientSqliteState& state) {
  CutoffLock& lock = cutoff_lock();
  CutoffLockGuard guard(lock);
  // Tested after the guard is taken, so the flag is read under the mutex. Only an exception sets
  // it; a reset that returns a failure can be tried again.
  if (lock.poisoned) return fail("pre-GA SQLite cutoff lock poisoned");
  return prepare_locked(state);
}

}  // namespace velnor::database
