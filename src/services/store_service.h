// The "store" shell service: pages open store files of the config folder and
// read, write and save their members ("plugin:store|…"). Every window and the
// host share one store object per file; each change reaches every window as
// the event `store://change` {resourceId, key, exists, value}.
//
// Commands (arguments → answer):
//   load      {path, options?: {defaults?: object, autoSave?: bool | ms}} → rid
//             (the store already open for the path, whose options then stay)
//   get_store {path} → rid or null
//   get       {rid, key} → [value or null, exists]
//   set       {rid, key, value} → null
//   has       {rid, key} → bool
//   delete    {rid, key} → bool (whether the member existed)
//   clear, reset (back to the first opener's defaults), reload (from the file),
//   save      {rid} → null
//   keys, values, entries ([[key, value], …]), length {rid}
//   lock      {rid} → token, once the file's mutation lock is the caller's
//             (shared by every window; a holder past its lease loses it)
//   unlock    {rid, token} → bool (false when the lease was taken back)
// `set` and `delete` with {lock: token} are refused once that token no longer
// holds the lock, so a writer whose lease was taken back writes nothing more.
// A path is a store file name, or the absolute path of one in the config folder.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/app_handle.h"
#include "app/shell_services.h"
#include "store/mutation_lock.h"
#include "store/settings_store.h"

namespace velnor::services {

inline constexpr std::string_view kStoreChangeEvent = "store://change";

struct StoreEventRelay;

class StoreService final : public app::ShellService {
 public:
  explicit StoreService(app::AppHandle& app, store::StoreRegistry& registry = store::process_store_registry(),
                        std::chrono::milliseconds lock_lease = store::kMutationLockLease);
  ~StoreService() override;
  StoreService(const StoreService&) = delete;
  StoreService& operator=(const StoreService&) = delete;

  std::string_view name() const override { return "store"; }
  void handle(app::ShellCall call) override;

 private:
  commands::CommandResult run(const app::ShellCall& call);
  void lock(app::ShellCall call);
  Result<std::shared_ptr<store::Store>> store_arg(const app::ShellCall& call) const;
  Outcome<> check_lock_token(const app::ShellCall& call, const store::Store& target);
  std::shared_ptr<store::MutationLock> lock_of(const store::Store& store);

  app::AppHandle& app_;
  store::StoreRegistry& registry_;
  const std::chrono::milliseconds lock_lease_;
  std::mutex locks_mutex_;
  std::map<uint32_t, std::shared_ptr<store::MutationLock>> locks_;
  std::shared_ptr<StoreEventRelay> relay_;
  store::StoreRegistry::ListenerId listener_;
};

// A page's store path resolved to a store file of the config folder, or the refusal.
Result<store::fs::path> resolve_store_path(std::string_view path);

}  // namespace velnor::services
