#include "platform/linux/secret_store_libsecret.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <memory>

namespace velnor::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.velnor.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// No bus, no secrets service on the bus, or a service that cannot start: the
// store as a whole is missing, which the user must hear about as such.
bool service_missing(const GError* e) {
  if (e->domain == G_IO_ERROR) return true;  // no session bus (connect or autolaunch failed)
  if (e->domain != G_DBUS_ERROR) return false;
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_DISCONNECTED:
      return true;
    default:
      return false;
  }
}

std::string describe(const GError* e) {
  std::string message = e->message ? e->message : "unknown error";
  if (service_missing(e)) return std::string(LibsecretStore::kUnavailablePrefix) + " (" + message + ")";
  return "Credential store error: " + message;
}

// The keyring daemon went away and came back (or dropped our session): the
// cached connection's session is gone, and the next call must open a new one.
bool worth_a_new_session(const GError* e) {
  return !(e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CANCELLED);
}

// The default alias names a collection the daemon does not have (a keyring
// without its "login" collection).
bool missing_collection(const GError* e) {
  std::string_view message = e->message ? e->message : "";
  return message.find("/collection/") != std::string_view::npos &&
         (message.find("does not exist") != std::string_view::npos || message.find("No such") != std::string_view::npos);
}

// Runs one call; when it fails, drops the cached service connection (and its
// session) and runs it once more on a new one.
template <typename Call>
auto with_fresh_session_retry(Call call) {
  auto result = call();
  if (result.error && worth_a_new_session(result.error.get())) {
    secret_service_disconnect();
    result = call();
  }
  return result;
}

// Makes the collection behind the "default" alias where the service allows it
// (the service may ask the user through its own prompt).
ErrorPtr create_default_collection() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
  if (!service) return ErrorPtr(raw);
  SecretCollection* created = secret_collection_create_sync(service, "Default keyring", SECRET_COLLECTION_DEFAULT,
                                                            SECRET_COLLECTION_CREATE_NONE, nullptr, &raw);
  g_object_unref(service);
  if (created) g_object_unref(created);
  return ErrorPtr(raw);
}

struct CallOutcome {
  gboolean ok = FALSE;
  ErrorPtr error;
};

CallOutcome store_once(const std::string& service, const std::string& account, const std::string& secret) {
  // Binary form: the secret keeps every byte, embedded NULs included.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  std::string label = "Velnor: " + account;
  GError* raw = nullptr;
  gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                      nullptr, &raw, "service", service.c_str(), "account",
                                                      account.c_str(), nullptr);
  secret_value_unref(value);
  return {stored, ErrorPtr(raw)};
}

}  // namespace

Result<std::optional<std::string>> LibsecretStore::get(const std::string& service, const std::string& account) {
  SecretValue* value = nullptr;
  auto looked_up = with_fresh_session_retry([&] {
    GError* raw = nullptr;
    value = secret_password_lookup_binary_sync(schema(), nullptr, &raw, "service", service.c_str(), "account",
                                               account.c_str(), nullptr);
    return CallOutcome{value != nullptr, ErrorPtr(raw)};
  });
  if (looked_up.error) return fail(describe(looked_up.error.get()));
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  std::string secret(data, length);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(secret));
}

Outcome<> LibsecretStore::set(const std::string& service, const std::string& account, const std::string& secret) {
  CallOutcome outcome = with_fresh_session_retry([&] { return store_once(service, account, secret); });
  if (outcome.error && missing_collection(outcome.error.get())) {
    ErrorPtr not_created = create_default_collection();
    if (not_created) {
      return fail(std::string(kNoDefaultCollection) + " (" + describe(outcome.error.get()) + "; creating one: " +
                  (not_created->message ? not_created->message : "unknown error") + ")");
    }
    outcome = store_once(service, account, secret);
  }
  if (outcome.error) return fail(describe(outcome.error.get()));
  if (!outcome.ok) return fail(std::string("Credential store error: the secret was not stored"));
  return ok_status();
}

Outcome<> LibsecretStore::remove(const std::string& service, const std::string& account) {
  // False without an error means there was nothing to remove.
  auto cleared = with_fresh_session_retry([&] {
    GError* raw = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &raw, "service", service.c_str(), "account",
                                                  account.c_str(), nullptr);
    return CallOutcome{removed, ErrorPtr(raw)};
  });
  if (cleared.error) return fail(describe(cleared.error.get()));
  return ok_status();
}

Result<std::vector<std::string>> LibsecretStore::accounts(const std::string& service) {
  GList* found = nullptr;
  auto searched = with_fresh_session_retry([&] {
    GError* raw = nullptr;
    // Attributes are readable on locked items too, so listing needs no unlock.
    found = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &raw, "service", service.c_str(),
                                        nullptr);
    return CallOutcome{found != nullptr, ErrorPtr(raw)};
  });
  if (searched.error) return fail(describe(searched.error.get()));
  std::vector<std::string> out;
  for (GList* it = found; it; it = it->next) {
    GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(it->data));
    auto* account = static_cast<const char*>(g_hash_table_lookup(attributes, "account"));
    if (account) out.emplace_back(account);
    g_hash_table_unref(attributes);
  }
  g_list_free_full(found, g_object_unref);
  // The same account can sit in more than one collection.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace velnor::platform
