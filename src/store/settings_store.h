// Open store files: one in-memory store object per file path for the whole
// process, shared by every window (through the store service) and by the
// host's own readers and writers. Saving replaces the file atomically.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace velnor::app {
class AppHandle;
class Runtime;
}  // namespace velnor::app

namespace velnor::store {

namespace fs = std::filesystem;

// Runs a task once after a delay; the program uses its runtime's timers.
using DelayScheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

// Fixed by whoever opens a path first.
struct StoreOptions {
  // Save this long after the last change; nullopt = only when asked.
  std::optional<std::chrono::milliseconds> auto_save;
  // Members of a store whose file is missing, and what reset() goes back to.
  json defaults = json::object();
  DelayScheduler scheduler;
};

// One change of one member; `value` is null when the member was removed.
struct StoreChange {
  uint32_t rid = 0;
  std::string key;
  bool exists = false;
  json value;
};

class ChangeHub;

class Store : public std::enable_shared_from_this<Store> {
 public:
  Store(uint32_t rid, fs::path path, StoreOptions options, json data, std::shared_ptr<ChangeHub> hub);

  uint32_t rid() const { return rid_; }
  const fs::path& path() const { return path_; }

  // The member stored under a top-level name, or nullopt.
  std::optional<json> get(std::string_view key) const;
  // The member by the single-key read rule of the store layer (envelopes
  // count only when committed and not deleted), or nullopt when absent.
  std::optional<json> read(std::string_view key) const;
  bool has(std::string_view key) const;
  std::vector<std::string> keys() const;
  json values() const;
  // [[key, value], ...] in the store's order.
  json entries() const;
  size_t length() const;
  // The whole object.
  json snapshot() const;

  // `lock` names the open mutation the write belongs to, if any.
  void set(const std::string& key, json value, std::string_view lock = {});
  // Removes a member; answers whether it existed.
  bool remove(std::string_view key, std::string_view lock = {});

  // A mutation made of several writes, under the file's mutation lock. Until it
  // ends, a save writes the members as they were before it, so the file never
  // holds half of a mutation; an abandoned mutation's writes are undone.
  void begin_mutation(const std::string& lock);
  void end_mutation(const std::string& lock);
  void abandon_mutation(const std::string& lock);
  void clear();
  // Back to the defaults of the first opener.
  void reset();
  // Reads the file again (a missing file gives the defaults).
  Outcome<> reload();
  // Writes the whole object to the file, replacing it atomically.
  Outcome<> save();
  bool has_pending_save() const { return pending_save_.load(); }
  // Changed since the last save (whoever saves it: a timer, a page, or nobody yet).
  bool has_unsaved_changes() const { return unsaved_.load(); }

 private:
  struct OpenMutation {
    std::string lock;
    // The value of each written member before the mutation's first write to it.
    std::vector<std::pair<std::string, std::optional<json>>> before;
  };
  void remember_before_write(std::string_view key, std::string_view lock);
  json saved_view() const;
  void changed(std::vector<StoreChange> changes);
  void replace_all(json next);
  void schedule_save();

  const uint32_t rid_;
  const fs::path path_;
  const StoreOptions options_;
  std::shared_ptr<ChangeHub> hub_;
  mutable std::mutex mutex_;
  json data_;
  std::optional<OpenMutation> open_mutation_;
  std::mutex save_mutex_;
  std::atomic<uint64_t> change_generation_{0};
  std::atomic<bool> pending_save_{false};
  std::atomic<bool> unsaved_{false};
};

class StoreRegistry {
 public:
  using ListenerId = uint64_t;
  using Listener = std::function<void(const StoreChange&)>;

  // `now_ms` stamps the names of files moved aside; the system clock by default.
  explicit StoreRegistry(std::function<int64_t()> now_ms = {});

  // The store of a path: the one already open, or a new one loaded from the
  // file. A file that is not a JSON object is moved aside first; a file that
  // cannot be read fails the open.
  Result<std::shared_ptr<Store>> open(const fs::path& path, StoreOptions options);
  std::shared_ptr<Store> find(uint32_t rid) const;
  std::shared_ptr<Store> find_path(const fs::path& path) const;

  // Called for every change of every store, after the change is made.
  ListenerId add_listener(Listener listener);
  void remove_listener(ListenerId id);

  // Saves every store changed since its last save, including the stores whose
  // pages save them on their own schedule (before the process ends).
  void save_pending();

 private:
  std::function<int64_t()> now_ms_;
  std::shared_ptr<ChangeHub> hub_;
  mutable std::mutex mutex_;
  std::map<fs::path, std::shared_ptr<Store>> by_path_;
  uint32_t next_rid_ = 1;
};

// The stores of this process.
StoreRegistry& process_store_registry();

// Reads a store file into an object. Missing: `defaults`. Not a JSON object:
// the file is renamed to "<name>.corrupt-<now_ms>" (logged) and `defaults`
// are answered. Unreadable, or the rename fails: the error text.
Result<json> load_store_object(const fs::path& path, const json& defaults, int64_t now_ms);

// Writes a file through a temporary file in the same folder: written, flushed
// to disk, then renamed over the target, so the target is always complete.
Outcome<> write_file_atomically(const fs::path& path, std::string_view content);

// A scheduler on the runtime's timers.
DelayScheduler runtime_scheduler(app::Runtime& runtime);

// The store of settings.json, shared with the web UI's windows (opened with
// an automatic save 100 ms after the last change when the host opens it first).
Result<std::shared_ptr<Store>> open_settings_store(app::AppHandle& app);

// A single key of settings.json by the read rule; a store that cannot be
// opened counts as a missing key.
std::optional<json> read_settings_key(app::AppHandle& app, std::string_view key);

// Sets a top-level key of settings.json to a plain value in the shared store
// and saves the file; the web UI's keys stay as they are.
Outcome<> write_settings_key(app::AppHandle& app, const std::string& key, json value);

}  // namespace velnor::store
