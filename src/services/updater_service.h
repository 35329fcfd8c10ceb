// The "updater" shell service: the main window looks for, downloads and
// installs a new version of the program (only `main` holds the grant).
//
// Commands (page calls "plugin:updater|NAME"):
//   check {headers?, timeout? (ms), target?}
//       -> null, or {rid, currentVersion, version, date, body, rawJson}; the
//          update object stays in the caller's resource table under `rid`
//   download {rid, headers?, timeout?}
//       -> the resource id of the verified package (also kept on the update);
//          progress goes to the caller as "updater://download-progress"
//          {rid, event: "Started"|"Progress"|"Finished", data}, data
//          {contentLength} (null when unknown), {chunkLength} or {}
//   install {rid} or {updateRid, bytesRid?} -> null; replaces the executable
//   download_and_install {rid, headers?, timeout?} -> null
// `headers` is an object or a list of [name, value] pairs. The program is not
// restarted here: the page asks the process service for that.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "app/app_handle.h"
#include "app/resource_table.h"
#include "app/shell_services.h"
#include "update/updater.h"

namespace velnor::services {

inline constexpr std::string_view kUpdaterServiceName = "updater";
inline constexpr std::string_view kDownloadProgressEvent = "updater://download-progress";

// An offered update in a window's resource table; holds the package once it
// has been downloaded and verified.
class UpdateResource final : public app::Resource {
 public:
  explicit UpdateResource(update::Update update) : update_(std::move(update)) {}
  const update::Update& update() const { return update_; }
  std::shared_ptr<const std::string> package() const {
    std::lock_guard lock(mutex_);
    return package_;
  }
  void keep_package(std::shared_ptr<const std::string> bytes) {
    std::lock_guard lock(mutex_);
    package_ = std::move(bytes);
  }

 private:
  const update::Update update_;
  mutable std::mutex mutex_;
  std::shared_ptr<const std::string> package_;
};

// A verified package, answered by `download`.
class UpdatePackageResource final : public app::Resource {
 public:
  UpdatePackageResource(app::ResourceId update_rid, std::shared_ptr<const std::string> bytes)
      : update_rid(update_rid), bytes(std::move(bytes)) {}
  const app::ResourceId update_rid;
  const std::shared_ptr<const std::string> bytes;
};

// {rid, currentVersion, version, date, body, rawJson}, or
// "failed to format updater date: {error}".
Result<json> update_check_result(app::ResourceId rid, const update::Update& update);

class UpdaterService final : public app::ShellService {
 public:
  UpdaterService(app::AppHandle& app, update::UpdaterConfig config) : app_(app), config_(std::move(config)) {}
  std::string_view name() const override { return kUpdaterServiceName; }
  void handle(app::ShellCall call) override;

 private:
  commands::CommandResult run(const app::ShellCall& call);
  commands::CommandResult check(const app::ShellCall& call);
  Result<app::ResourceId> download(const app::ShellCall& call, app::ResourceId rid);
  Outcome<> install(const app::ShellCall& call);

  app::AppHandle& app_;
  const update::UpdaterConfig config_;
};

}  // namespace velnor::services
