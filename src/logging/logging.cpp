/*
 * Decides which records are written and hands them to the outputs of one process-wide service. A
 * record must pass the global maximum, then the level cell of the current service, then the info
 * limit on quiet targets. The service pointer is atomic and is swapped whole by build_service and
 * shutdown_service; while it is null, a standard error fallback takes the records. A service masks
 * user paths, passes the record to each sink in turn and has a timer thread that flushes between
 * warnings.
 */
#include "logging/logging.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "logging/log_format.h"
#include "logging/log_sinks.h"

namespace velnor::log {
namespace {

constexpr uint8_t kInfoCell = static_cast<uint8_t>(LevelFilter::Info);

std::atomic<uint8_t> g_max_level{static_cast<uint8_t>(LevelFilter::Trace)};

// The outputs, the level cell they obey and the timer that flushes them.
class Service {
 public:
  Service(std::shared_ptr<LevelCell> cell, std::vector<spdlog::sink_ptr> sinks,
          std::shared_ptr<RotatingFileSink> file, std::chrono::milliseconds flush_interval)
      : cell_(std::move(cell)), sinks_(std::move(sinks)), file_(std::move(file)) {
    // An interval of 0 starts no thread, so close has nothing to join. The thread uses this object
    // until close has joined it.
    if (flush_interval.count() > 0) flusher_ = std::thread([this, flush_interval] { run_flusher(flush_interval); });
  }

  // A value above Trace counts as Info.
  uint8_t cell_value() const {
    // Relaxed order is enough, because the byte stands alone and no other data is published
    // through it.
    uint8_t value = cell_->load(std::memory_order_relaxed);
    return value > static_cast<uint8_t>(LevelFilter::Trace) ? kInfoCell : value;
  }

  void write(Level level, std::string_view target, std::string_view message) {
    // No line carries a user name in a path, whichever module wrote it.
    std::string masked;
    // message may be redirected to masked, so masked has to live until the last sink is done with
    // it.
    if (contains_user_path(message)) {
      masked = redact_user_path(message);
      message = masked;
    }
    // One log_msg serves the whole loop, so the outputs show the same time for a record.
    spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                                 to_spdlog_level(level), spdlog::string_view_t(message.data(), message.size()));
    for (const auto& sink : sinks_) {
      try {
        sink->log(msg);
        // Lower numbers are more severe: Error (1) and Warn (2) are flushed here, while the rest
        // wait for the timer.
        if (level <= Level::Warn) sink->flush();
      } catch (...) {
        // A record an output cannot write is lost for that output only.
      }
    }
  }

  void flush() {
    for (const auto& sink : sinks_) {
      try {
        sink->flush();
      } catch (...) {
      }
    }
  }

  void close() {
    {
      // Setting the flag under the mutex keeps the flusher from missing the notification between
      // testing stopping_ and going to sleep.
      std::lock_guard lock(flusher_mutex_);
      stopping_ = true;
    }
    flusher_cv_.notify_all();
    // The thread is joined before the file is closed, so no timed flush runs during or after the
    // closing.
    if (flusher_.joinable()) flusher_.join();
    flush();
    if (file_) file_->close();
  }

 private:
  void run_flusher(std::chrono::milliseconds interval) {
    std::unique_lock lock(flusher_mutex_);
    // wait_for returns false on a timeout, which leads to a flush, and true once stopping_ is set.
    // The flag is tested before each wait, so a stop that comes during a flush is noticed without
    // waiting another interval.
    while (!flusher_cv_.wait_for(lock, interval, [this] { return stopping_; })) {
      // Released so that close can set stopping_ while a slow output is being flushed.
      lock.unlock();
      flush();
      lock.lock();
    }
  }

  std::shared_ptr<LevelCell> cell_;
  std::vector<spdlog::sink_ptr> sinks_;
  std::shared_ptr<RotatingFileSink> file_;
  std::mutex flusher_mutex_;
  std::condition_variable flusher_cv_;
  bool stopping_ = false;
  std::thread flusher_;
};

// Standard error at info, for tools and tests that never build the service.
Service* fallback_service() {
  // Not freed either, so records written while the process exits still have an output.
  static Service* fallback = new Service(std::make_shared<LevelCell>(kInfoCell),
                                         {std::make_shared<StreamSink>(stderr)}, nullptr, std::chrono::milliseconds(0));
  return fallback;
}

// Replaced services are closed but never freed: another thread may still be
// in the middle of a write through the old pointer.
std::atomic<Service*> g_service{nullptr};

Service* current_service() {
  Service* service = g_service.load(std::memory_order_acquire);
  // Pairs with the exchange in build_service: a thread that sees the new pointer also sees the
  // finished service behind it.
  return service != nullptr ? service : fallback_service();
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "TRACE";
}

bool is_quiet_target(std::string_view target) {
  for (std::string_view quiet : kQuietTargets) {
    // A bare prefix is not enough: "gtk" and "gtk::window" are quiet, "gtk4" is not. "curl_multi"
    // does not match "curl" and needs its own entry.
    if (target.size() < quiet.size() || target.compare(0, quiet.size(), quiet) != 0) continue;
    std::string_view rest = target.substr(quiet.size());
    if (rest.empty() || rest.substr(0, 2) == "::") return true;
  }
  return false;
}

void set_max_level(LevelFilter level) { g_max_level.store(static_cast<uint8_t>(level), std::memory_order_relaxed); }

LevelFilter max_level() { return static_cast<LevelFilter>(g_max_level.load(std::memory_order_relaxed)); }

bool enabled(Level level, std::string_view target) {
  auto number = static_cast<uint8_t>(level);
  if (number > g_max_level.load(std::memory_order_relaxed)) return false;
  if (number > current_service()->cell_value()) return false;
  // Info and more severe records pass for quiet targets too. With the cell at Debug (4), a debug
  // line for "curl" passes both limits above and is dropped here.
  return number <= kInfoCell || !is_quiet_target(target);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  current_service()->write(level, target, message);
}

Outcome<> build_service(ServiceSettings settings) {
  std::vector<spdlog::sink_ptr> sinks;
  if (settings.to_stdout) sinks.push_back(std::make_shared<StreamSink>(stdout));
  if (settings.to_stderr) sinks.push_back(std::make_shared<StreamSink>(stderr));
  std::shared_ptr<RotatingFileSink> file;
  Outcome<> opened = ok_status();
  if (!settings.logs_dir.empty()) {
    file = std::make_shared<RotatingFileSink>(settings.logs_dir, settings.product_name, settings.max_file_bytes,
                                              settings.rotated_files_kept);
    opened = file->open_at_start();
    // Added even if opening failed, since the sink tries to open the file again at the next
    // record.
    sinks.push_back(file);
  }
  auto cell = settings.level_cell ? settings.level_cell : std::make_shared<LevelCell>(kInfoCell);
  auto* fresh = new Service(std::move(cell), std::move(sinks), std::move(file), settings.flush_interval);
  // Swapped first and closed afterwards, so new records already go to the fresh service while the
  // old one drains.
  if (Service* old = g_service.exchange(fresh, std::memory_order_acq_rel)) old->close();
  set_max_level(LevelFilter::Trace);
  static std::once_flag at_exit;
  // Registered once however often the service is rebuilt; the handler flushes whichever service is
  // current at exit.
  std::call_once(at_exit, [] { std::atexit([] { flush(); }); });
  return opened;
}

void flush() { current_service()->flush(); }

void shutdown_service() {
  if (Service* old = g_service.exchange(nullptr, std::memory_order_acq_rel)) old->close();
}

}  // namespace velnor::log
