// Whether a file is held open. Linux lets an open file be deleted, so code
// that deletes database files asks first: any process whose descriptors we
// can read, or an SQLite lock that another process holds.
#pragma once

#include <filesystem>
#include <sys/types.h>

namespace velnor::database {

// True when a process of this user (this one included) has the file open.
bool process_holds_file_open(const std::filesystem::path& path);

// True when another process holds a POSIX lock in [start, start + length).
// Only call it when this process has the file nowhere open: closing the probe
// descriptor drops every lock this process holds on the file.
bool lock_held_elsewhere(const std::filesystem::path& path, off_t start, off_t length);

// SQLite's lock bytes in a database file and in its "-shm" index.
inline constexpr off_t kSqliteDbLockStart = 0x40000000;  // pending, reserved, shared
inline constexpr off_t kSqliteDbLockLength = 2 + 510;
inline constexpr off_t kSqliteShmLockStart = 120;  // WAL locks and the dead-man switch
inline constexpr off_t kSqliteShmLockLength = 16;

}  // namespace velnor::database
