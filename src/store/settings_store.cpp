/*
 * Keeps store files as JSON objects in memory and writes them back whole. StoreRegistry maps a
 * resolved path to one shared Store, so its users see the same members. A Store changes data_
 * under mutex_, then calls changed() outside it, which marks the store unsaved, schedules the
 * automatic save and publishes through the ChangeHub. While a mutation is open, the old values of
 * its written members are kept aside, so save() can write them and abandon_mutation() can restore
 * them. The functions at the end apply this to settings.json.
 */
#include "store/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <cerrno>

#include "app/app_handle.h"
#include "app/runtime.h"
#include "logging/logging.h"
#include "store/settings_read.h"
#include "paths/storage_layout.h"
#include "support/json_limits.h"

namespace velnor::store {

namespace {

constexpr std::string_view kLogTarget = "velnor_lib::settings_store";
constexpr std::chrono::milliseconds kSettingsAutoSave{100};

int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One path per file, however it was spelled.
fs::path identity_of(const fs::path& path) {
  // weakly_canonical resolves links in the part of the path that exists, so a file not yet created
  // still gets one identity; if that fails, the path is only cleaned up as text.
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path).lexically_normal() : resolved;
}

// A missing file is told apart from other failures because it loads as the defaults, while an
// unreadable one must fail the load.
Result<std::string> read_whole_file(const fs::path& path, bool& missing) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      missing = true;
      return std::string();
    }
    return fail(storage::os_error_text(errno));
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may overwrite errno, so the read's error is kept first.
      int err = errno;
      ::close(fd);
      return fail(storage::os_error_text(err));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

// write() may take only part of the text: if it takes 4 of 10 bytes, the loop goes on with the
// remaining 6.
Outcome<> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(storage::os_error_text(errno));
    content.remove_prefix(static_cast<size_t>(n));
  }
  return ok_status();
}

// The process id and the counter keep names apart between processes and between calls, as in
// .settings.json.tmp-812-0. The file sits in the target's folder so that the rename stays within
// one file system.
fs::path temporary_sibling(const fs::path& path) {
  static std::atomic<uint64_t> counter{0};
  return path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter.fetch_add(1)));
}

// Appends what turns `before` into `after`, and returns `after` for the caller to store. From
// {a:1, b:2} to {b:3, c:4} it reports b as 3, c as 4, and then a as removed; equal members are not
// reported.
json changes_between(const json& before, const json& after, uint32_t rid, std::vector<StoreChange>& out) {
  for (const auto& [key, value] : after.items()) {
    auto old = before.find(key);
    if (old == before.end() || *old != value) out.push_back({rid, key, true, value});
  }
  for (const auto& [key, value] : before.items()) {
    if (!after.contains(key)) out.push_back({rid, key, false, nullptr});
  }
  return after;
}

}  // namespace

// Delivers changes to the listeners; stores keep it alive after the registry.
class ChangeHub {
 public:
  StoreRegistry::ListenerId add(StoreRegistry::Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.emplace(++next_id_, std::make_shared<StoreRegistry::Listener>(std::move(listener)));
    return next_id_;
  }
  void remove(StoreRegistry::ListenerId id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
  }
  // The listeners are copied and then called without the mutex, so one may add or remove listeners
  // from inside its call. A listener removed during a publish can still receive the rest of that
  // publish.
  void publish(const std::vector<StoreChange>& changes) {
    std::vector<std::shared_ptr<StoreRegistry::Listener>> targets;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, listener] : listeners_) targets.push_back(listener);
    }
    for (const auto& change : changes) {
      for (const auto& listener : targets) (*listener)(change);
    }
  }

 private:
  std::mutex mutex_;
  std::map<StoreRegistry::ListenerId, std::shared_ptr<StoreRegistry::Listener>> listeners_;
  StoreRegistry::ListenerId next_id_ = 0;
};

// ---- files -----------------------------------------------------------------

Result<json> load_store_object(const fs::path& path, const json& defaults, int64_t now_ms) {
  bool missing = false;
  auto content = read_whole_file(path, missing);
  if (!content) return fail(content.error());
  if (missing) return defaults;
  json parsed = parse_outside_json_or_discarded(*content);
  if (!parsed.is_discarded() && parsed.is_object()) return parsed;

  // Never start empty over a file we could not understand: the next save
  // would wipe it. Keep it beside the store for the user or a support case.
  fs::path aside = path;
  aside += ".corrupt-" + std::to_string(now_ms);
  std::error_code ec;
  fs::rename(path, aside, ec);
  // Failing here keeps the store from opening with defaults, whose next save would replace the
  // file that could not be moved.
  if (ec) return fail("move aside " + path.string() + ": " + storage::os_error_text(ec));
  log::warn(kLogTarget, "[store] " + path.filename().string() + " is not a JSON object; moved aside to " +
                            aside.filename().string());
  return defaults;
}

Outcome<> write_file_atomically(const fs::path& path, std::string_view content) {
  const fs::path temporary = temporary_sibling(path);
  // Store files hold tokens and sign-in state: readable by the user alone.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("save " + path.string() + ": " + storage::os_error_text(errno));
  auto written = write_all(fd, content);
  // The data reaches the disk before the rename; otherwise a crash could leave the target's name
  // on an incomplete file.
  if (written && ::fsync(fd) != 0) written = fail(storage::os_error_text(errno));
  // The descriptor is closed in either case, but a close error counts only when no earlier step
  // failed, so the first error is the one reported.
  if (::close(fd) != 0 && written) written = fail(storage::os_error_text(errno));
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = fail(storage::os_error_text(errno));
  if (!written) {
    ::unlink(temporary.c_str());
    return fail("save " + path.string() + ": " + written.error());
  }
  // The rename itself reaches the disk with the folder's entry.
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The target is already replaced at this point, so a folder that cannot be opened does not fail
  // the save.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok_status();
}

// ---- Store -----------------------------------------------------------------

Store::Store(uint32_t rid, fs::path path, StoreOptions options, json data, std::shared_ptr<ChangeHub> hub)
    : rid_(rid), path_(std::move(path)), options_(std::move(options)), hub_(std::move(hub)), data_(std::move(data)) {}

// Returns the raw member, so an envelope comes back as an envelope; read() unwraps it.
std::optional<json> Store::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

std::optional<json> Store::read(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return settings::read_store_key(data_, key);
}

bool Store::has(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, value] : data_.items()) out.push_back(key);
  return out;
}

json Store::values() const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const auto& [key, value] : data_.items()) out.push_back(value);
  return out;
}

json Store::entries() const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const auto& [key, value] : data_.items()) out.push_back(json::array({key, value}));
  return out;
}

size_t Store::length() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

json Store::snapshot() const {
  std::lock_guard lock(mutex_);
  return data_;
}

void Store::set(const std::string& key, json value, std::string_view lock) {
  {
    std::lock_guard guard(mutex_);
    // Has to come before the assignment, while data_ still holds the old value.
    remember_before_write(key, lock);
    data_[key] = value;
  }
  // Reported even when the new value equals the old one, unlike replace_all(), which reports only
  // differences.
  changed({{rid_, key, true, std::move(value)}});
}

bool Store::remove(std::string_view key, std::string_view lock) {
  size_t erased = 0;
  {
    std::lock_guard guard(mutex_);
    remember_before_write(key, lock);
    erased = data_.erase(std::string(key));
  }
  if (erased > 0) changed({{rid_, std::string(key), false, nullptr}});
  return erased > 0;
}

// Called with mutex_ held. Writes without a lock name, or with another one than the open
// mutation's, are not recorded and so are not undone with it.
void Store::remember_before_write(std::string_view key, std::string_view lock) {
  if (lock.empty() || !open_mutation_ || open_mutation_->lock != lock) return;
  auto& before = open_mutation_->before;
  for (const auto& [written, value] : before) {
    // Only the value before the first write counts: after 1, 2 and 3 are set in turn, the record
    // still says 1.
    if (written == key) return;
  }
  auto it = data_.find(key);
  // nullopt records that the member did not exist, so undoing the write means erasing it.
  before.emplace_back(std::string(key), it == data_.end() ? std::nullopt : std::optional<json>(*it));
}

// Replaces the records of a mutation still open, whose writes then stay; end or abandon that one
// first.
void Store::begin_mutation(const std::string& lock) {
  std::lock_guard guard(mutex_);
  open_mutation_ = OpenMutation{lock, {}};
}

// Dropping the records lets the next save include the writes; no save is started here. A lock name
// that is not the open mutation's changes nothing.
void Store::end_mutation(const std::string& lock) {
  std::lock_guard guard(mutex_);
  if (open_mutation_ && open_mutation_->lock == lock) open_mutation_.reset();
}

void Store::abandon_mutation(const std::string& lock) {
  std::vector<StoreChange> changes;
  {
    std::lock_guard guard(mutex_);
    if (!open_mutation_ || open_mutation_->lock != lock) return;
    // The records are moved out first because the reset destroys them.
    auto before = std::move(open_mutation_->before);
    open_mutation_.reset();
    for (auto it = before.rbegin(); it != before.rend(); ++it) {
      if (it->second) {
        data_[it->first] = *it->second;
        changes.push_back({rid_, it->first, true, *it->second});
      } else if (data_.erase(it->first) > 0) {
        // A member that the mutation both created and removed is already gone, so it yields no
        // change.
        changes.push_back({rid_, it->first, false, nullptr});
      }
    }
  }
  if (!changes.empty()) changed(std::move(changes));
}

// The members as a save writes them: without the writes of an open mutation.
json Store::saved_view() const {
  // The caller holds mutex_. If a was 1 and the open mutation set a to 2 and created b, the view
  // has a as 1 and no b, while get() already answers the new values.
  if (!open_mutation_ || open_mutation_->before.empty()) return data_;
  json view = data_;
  for (const auto& [key, value] : open_mutation_->before) {
    if (value) {
      view[key] = *value;
    } else {
      view.erase(key);
    }
  }
  return view;
}

void Store::clear() { replace_all(json::object()); }

void Store::reset() { replace_all(options_.defaults); }

Outcome<> Store::reload() {
  auto loaded = load_store_object(path_, options_.defaults, system_now_ms());
  // A failed load leaves the members in memory as they were.
  if (!loaded) return fail(loaded.error());
  replace_all(std::move(*loaded));
  return ok_status();
}

Outcome<> Store::save() {
  // Saves run one at a time and each takes the newest contents, so an older
  // snapshot never lands after a newer one.
  std::lock_guard saving(save_mutex_);
  // Cleared before the contents are taken, so a change arriving during the write can set it again.
  pending_save_ = false;
  std::string text;
  {
    // The unsaved flag and the text are settled under one lock. A write that comes later calls
    // changed() after that, which marks the store unsaved again.
    std::lock_guard lock(mutex_);
    // An open mutation's writes stay unsaved until it ends.
    unsaved_ = open_mutation_.has_value() && !open_mutation_->before.empty();
    // Replace rather than throw on a string that is not UTF-8: a save must not fail on one bad value.
    text = open_mutation_ ? saved_view().dump(2, ' ', false, json::error_handler_t::replace)
                          : data_.dump(2, ' ', false, json::error_handler_t::replace);
  }
  // The disk work runs without mutex_, so members can be read and changed meanwhile; only other
  // saves wait.
  auto written = write_file_atomically(path_, text);
  // Keeps the store on the list for save_pending(), which then tries again.
  if (!written) unsaved_ = true;
  return written;
}

void Store::replace_all(json next) {
  std::vector<StoreChange> changes;
  {
    std::lock_guard lock(mutex_);
    data_ = changes_between(data_, next, rid_, changes);
  }
  // Contents that turn out the same cause neither a save nor a notification.
  if (!changes.empty()) changed(std::move(changes));
}

// Call it without mutex_ held: listeners run inside it and may read the store, which would
// deadlock on a mutex that is not recursive.
void Store::changed(std::vector<StoreChange> changes) {
  unsaved_ = true;
  schedule_save();
  if (hub_) hub_->publish(changes);
}

void Store::schedule_save() {
  if (!options_.auto_save || !options_.scheduler) return;
  // Each change takes a new number and only the task carrying the latest one saves. With a delay
  // of 100 ms and changes at 0 and 60 ms, the task at 100 ms finds a newer number and stops, and
  // the one at 160 ms saves.
  const uint64_t generation = ++change_generation_;
  pending_save_ = true;
  // A waiting task must not keep the store alive; it does nothing once the store is gone.
  std::weak_ptr<Store> weak = weak_from_this();
  options_.scheduler(*options_.auto_save, [weak, generation] {
    auto self = weak.lock();
    if (!self || self->change_generation_.load() != generation) return;
    if (auto saved = self->save(); !saved) {
      log::warn(kLogTarget, "[store] automatic save failed: " + saved.error());
    }
  });
}

// ---- StoreRegistry -----------------------------------------------------------

StoreRegistry::StoreRegistry(std::function<int64_t()> now_ms)
    : now_ms_(now_ms ? std::move(now_ms) : system_now_ms), hub_(std::make_shared<ChangeHub>()) {}

Result<std::shared_ptr<Store>> StoreRegistry::open(const fs::path& path, StoreOptions options) {
  const fs::path identity = identity_of(path);
  // Held through the load, so two callers opening the same file at once cannot end up with
  // separate stores.
  std::lock_guard lock(mutex_);
  // An open store is returned as it is; the options passed now are ignored.
  if (auto it = by_path_.find(identity); it != by_path_.end()) return it->second;
  auto loaded = load_store_object(identity, options.defaults, now_ms_());
  if (!loaded) return fail(loaded.error());
  auto store = std::make_shared<Store>(next_rid_++, identity, std::move(options), std::move(*loaded), hub_);
  by_path_.emplace(identity, store);
  return store;
}

std::shared_ptr<Store> StoreRegistry::find(uint32_t rid) const {
  std::lock_guard lock(mutex_);
  for (const auto& [path, store] : by_path_) {
    if (store->rid() == rid) return store;
  }
  return nullptr;
}

std::shared_ptr<Store> StoreRegistry::find_path(const fs::path& path) const {
  const fs::path identity = identity_of(path);
  std::lock_guard lock(mutex_);
  auto it = by_path_.find(identity);
  return it == by_path_.end() ? nullptr : it->second;
}

StoreRegistry::ListenerId StoreRegistry::add_listener(Listener listener) { return hub_->add(std::move(listener)); }

void StoreRegistry::remove_listener(ListenerId id) { hub_->remove(id); }

void StoreRegistry::save_pending() {
  // The list is copied so that the disk writes do not hold up the registry's mutex.
  std::vector<std::shared_ptr<Store>> stores;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [path, store] : by_path_) stores.push_back(store);
  }
  for (const auto& store : stores) {
    if (!store->has_unsaved_changes()) continue;
    // A failure is logged and the loop goes on, so one store cannot keep the others from being
    // saved.
    if (auto saved = store->save(); !saved) log::warn(kLogTarget, "[store] save before exit failed: " + saved.error());
  }
}

StoreRegistry& process_store_registry() {
  // Built on the first call; the language makes that initialization happen once even when threads
  // race for it.
  static StoreRegistry registry;
  return registry;
}

// ---- the host's opener -----------------------------------------------------------

DelayScheduler runtime_scheduler(app::Runtime& runtime) {
  // The runtime is captured by reference, so it has to outlive the scheduler and its copies.
  return [&runtime](std::chrono::milliseconds delay, std::function<void()> task) {
    auto timer = std::make_shared<asio::steady_timer>(runtime.io(), delay);
    // The handler holds the timer, which would otherwise be destroyed on return and cancel the
    // wait.
    timer->async_wait([timer, task = std::move(task)](const std::error_code& ec) {
      // A cancelled wait arrives with an error, and its task is dropped.
      if (!ec) task();
    });
  };
}

// The options take effect only if this call is the first to open the file.
Result<std::shared_ptr<Store>> open_settings_store(app::AppHandle& app) {
  auto path = storage::client_store_file_path("settings.json");
  if (!path) return fail(path.error());
  StoreOptions options;
  options.auto_save = kSettingsAutoSave;
  options.scheduler = runtime_scheduler(app.runtime());
  return process_store_registry().open(*path, std::move(options));
}

// Goes through read(), so an uncommitted or deleted envelope counts as missing here.
std::optional<json> read_settings_key(app::AppHandle& app, std::string_view key) {
  auto store = open_settings_store(app);
  if (!store) return std::nullopt;
  return (*store)->read(key);
}

Outcome<> write_settings_key(app::AppHandle& app, const std::string& key, json value) {
  auto store = open_settings_store(app);
  if (!store) return fail(store.error());
  (*store)->set(key, std::move(value));
  // Saving at once gives the caller the write's error, which the automatic save would only log.
  return (*store)->save();
}

}  // namespace velnor::store
