// The "credentials" shell service: the main window's way to the desktop's
// credential store for the secret fields of extension instances. The store
// file credentials.json keeps only markers; the values live here.
//
// Commands (page calls "plugin:credentials|NAME"):
//   get      {account}          -> string, or null when there is no entry
//   get_many {accounts: [...]}  -> {account: string or null}
//   set      {account, value}   -> null
//   delete   {account}          -> null (a missing entry counts as deleted)
//   list     {}                 -> [account, ...] that have an entry
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "app/app_handle.h"
#include "app/shell_services.h"

namespace velnor::services {

// Secret Service "service" attribute of these entries is this prefix and the
// profile's configuration folder: credentials.json is per profile while the
// desktop's store is per user, and one profile must never see (or, clearing
// its orphans, delete) another's secrets. The account sign-in keeps its token
// under a name of its own.
inline constexpr const char* kCredentialSecretService = "velnor.extension-credentials";
inline constexpr std::string_view kCredentialServiceName = "credentials";
inline constexpr const char* kCredentialRefusal = "credential store is only available from the main window";
inline constexpr const char* kCredentialStoreMissing =
    "Credential store unavailable: no Secret Service is reachable";

// The service name of this profile's entries; fails like the storage layout.
Result<std::string> credential_secret_service();

class CredentialService final : public app::ShellService {
 public:
  explicit CredentialService(app::AppHandle& app) : app_(app) {}
  std::string_view name() const override { return kCredentialServiceName; }
  // Checks the arguments and the caller at once, then does the store work on
  // the blocking pool and replies from there.
  void handle(app::ShellCall call) override;

 private:
  app::AppHandle& app_;
  // One store operation at a time, so calls take effect in arrival order.
  std::shared_ptr<std::mutex> serial_ = std::make_shared<std::mutex>();
};

}  // namespace velnor::services
