// The credential store on Linux: the desktop's Secret Service (gnome-keyring,
// KWallet's bridge, KeePassXC, ...) through libsecret. Entries are items of
// the default collection with the attributes "service" and "account".
#pragma once

#include "platform/platform.h"

namespace velnor::platform {

class LibsecretStore final : public SecretStore {
 public:
  // Opening words of the error of every call while no Secret Service answers.
  static constexpr const char* kUnavailablePrefix = "Credential store unavailable: no Secret Service is reachable";
  // Opening words when the keyring has no default collection and cannot make one.
  static constexpr const char* kNoDefaultCollection =
      "The desktop's keyring (Secret Service) has no default keyring to keep the secret in and could not create "
      "one: create or unlock a default keyring (for example in Passwords and Keys) and save again";

  Result<std::optional<std::string>> get(const std::string& service, const std::string& account) override;
  Outcome<> set(const std::string& service, const std::string& account, const std::string& secret) override;
  Outcome<> remove(const std::string& service, const std::string& account) override;
  Result<std::vector<std::string>> accounts(const std::string& service) override;
};

}  // namespace velnor::platform
