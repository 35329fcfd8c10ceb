/*
 * Keeps secrets in memory under a (service, account) pair and lets a test script refusals. The
 * get, set, remove and accounts calls first ask refusal() under the same lock and touch the
 * entries only when it answers nothing. seed() and entries() skip that check, so a test can
 * prepare and inspect the store even while it is unavailable.
 */
#include "platform/fake/fake_secret_store.h"

namespace velnor::platform {

void FakeSecretStore::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

void FakeSecretStore::fail_next(const std::string& operation, const std::string& message) {
  std::lock_guard lock(mutex_);
  // A second call for the same operation replaces a message still pending.
  failures_[operation] = message;
}

std::vector<std::pair<std::string, std::string>> FakeSecretStore::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, secret] : entries_) out.push_back(key);
  return out;
}

void FakeSecretStore::seed(const std::string& service, const std::string& account, const std::string& secret) {
  std::lock_guard lock(mutex_);
  entries_[{service, account}] = secret;
}

// Called with the lock held.
std::optional<std::string> FakeSecretStore::refusal(const std::string& operation) {
  // Unavailability comes first and leaves a scripted failure pending: after fail_next("get", "x"),
  // a get while unavailable answers kUnavailable, and the next get once available fails with "x".
  if (!available_) return std::string(kUnavailable);
  auto it = failures_.find(operation);
  if (it == failures_.end()) return std::nullopt;
  std::string message = std::move(it->second);
  // Erasing makes the failure fire once; the message is moved out first because erase invalidates
  // the iterator.
  failures_.erase(it);
  return message;
}

Result<std::optional<std::string>> FakeSecretStore::get(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  if (auto refused = refusal("get")) return fail(*refused);
  auto it = entries_.find({service, account});
  // A missing entry is a success holding nullopt, distinct from a refusal.
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Outcome<> FakeSecretStore::set(const std::string& service, const std::string& account, const std::string& secret) {
  std::lock_guard lock(mutex_);
  if (auto refused = refusal("set")) return fail(*refused);
  entries_[{service, account}] = secret;
  return ok_status();
}

Outcome<> FakeSecretStore::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  if (auto refused = refusal("remove")) return fail(*refused);
  // Removing an absent pair also succeeds.
  entries_.erase({service, account});
  return ok_status();
}

Result<std::vector<std::string>> FakeSecretStore::accounts(const std::string& service) {
  std::lock_guard lock(mutex_);
  if (auto refused = refusal("accounts")) return fail(*refused);
  std::vector<std::string> out;
  for (const auto& [key, secret] : entries_) {
    if (key.first == service) out.push_back(key.second);
  }
  return out;
}

}  // namespace velnor::platform
