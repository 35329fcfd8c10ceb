// The two outputs of the log service, as spdlog sinks with our own line
// formatters: a terminal stream (standard output, or standard error before the
// service exists) and the size-rotated log file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "logging/log_format.h"
#include "support/result.h"

namespace velnor::log {

Level from_spdlog_level(spdlog::level::level_enum level);
spdlog::level::level_enum to_spdlog_level(Level level);

// Formats a record as a file line; the record's logger name is its target.
class FileLineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  std::string line_;
};

class StdoutLineFormatter final : public spdlog::formatter {
 public:
  explicit StdoutLineFormatter(bool styled) : styled_(styled) {}
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  bool styled_;
  std::string line_;
};

// Writes stdout-format lines to a stream; styled only when it is a terminal.
class StreamSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit StreamSink(std::FILE* stream);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  std::FILE* stream_;
  bool terminal_;
};

// "{product}_{YYYY-MM-DD_HH-MM-SS}.log" for a UTC time.
std::string rotated_log_name(std::string_view product, Clock::time_point time);
// The stamps of the folder's rotated copies, ascending.
std::vector<std::string> rotated_log_stamps(const std::filesystem::path& dir, std::string_view product);

// "{product}.log" in the folder: moved to a stamped copy before a write that
// would take it past the size limit; at most `kept` copies are kept.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  using Now = std::function<Clock::time_point()>;
  RotatingFileSink(std::filesystem::path dir, std::string product, uint64_t max_bytes, size_t kept,
                   Now now = [] { return Clock::now(); });
  ~RotatingFileSink() override;

  // Opens the file at start: a full file is rotated first, then copies beyond
  // the kept number are deleted.
  Outcome<> open_at_start();
  // Flushes and closes; later records are dropped.
  void close();
  std::filesystem::path current_path() const;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  Outcome<> open_current();
  void close_current();
  Outcome<> rotate();
  void prune_rotated(size_t keep);

  std::filesystem::path dir_;
  std::string product_;
  uint64_t max_bytes_;
  size_t kept_;
  Now now_;
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;
  bool closed_ = false;
  bool reported_failure_ = false;
};

}  // namespace velnor::log
