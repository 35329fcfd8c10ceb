// The credential store of the platform double: entries in memory, a switch
// that makes the whole store unreachable, and one-shot failures per operation.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace velnor::platform {

class FakeSecretStore final : public SecretStore {
 public:
  // The message every call fails with while the store is unreachable; the
  // Linux store uses the same opening words.
  static constexpr const char* kUnavailable =
      "Credential store unavailable: no Secret Service is reachable (fake platform)";

  // false: every call fails as when no Secret Service runs.
  void set_available(bool available);
  // Makes the next call of `operation` ("get", "set", "remove", "accounts") fail with `message`.
  void fail_next(const std::string& operation, const std::string& message);
  // (service, account) of every entry, in order; never the secrets.
  std::vector<std::pair<std::string, std::string>> entries() const;
  // Puts an entry in place without going through the checks (test set-up).
  void seed(const std::string& service, const std::string& account, const std::string& secret);

  Result<std::optional<std::string>> get(const std::string& service, const std::string& account) override;
  Outcome<> set(const std::string& service, const std::string& account, const std::string& secret) override;
  Outcome<> remove(const std::string& service, const std::string& account) override;
  Result<std::vector<std::string>> accounts(const std::string& service) override;

 private:
  std::optional<std::string> refusal(const std::string& operation);

  mutable std::mutex mutex_;
  bool available_ = true;
  std::map<std::string, std::string> failures_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace velnor::platform
