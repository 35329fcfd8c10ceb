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
// A path is a store file name, or the absolute path of one in the config folder.
#pragma once

#include <memory>
#include <string_view>

#include "app/app_handle.h"
#include "app/shell_services.h"
#include "store/settings_store.h"

namespace velnor::services {

inline constexpr std::string_view kStoreChangeEvent = "store://change";

struct StoreEventRelay;

class StoreService final : public app::ShellService {
 public:
  explicit StoreService(app::AppHandle& app, store::StoreRegistry& registry = store::process_store_registry());
  ~StoreService() override;
  StoreService(const StoreService&) = delete;
  StoreService& operator=(const StoreService&) = delete;

  std::string_view name() const override { return "store"; }
  void handle(app::ShellCall call) override;

 private:
  commands::CommandResult run(const app::ShellCall& call);

  app::AppHandle& app_;
  store::StoreRegistry& registry_;
  std::shared_ptr<StoreEventRelay> relay_;
  store::StoreRegistry::ListenerId listener_;
};

// A page's store path resolved to a store file of the config folder, or the refusal.
Result<store::fs::path> resolve_store_path(std::string_view path);

}  // namespace velnor::services
