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

}  // namespace

Result<std::optional<std::string>> LibsecretStore::get(const std::string& service, const std::string& account) {
  GError* raw = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &raw, "service", service.c_str(),
                                                          "account", account.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return fail(describe(error.get()));
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  std::string secret(data, length);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(secret));
}

Outcome<> LibsecretStore::set(const std::string& service, const std::string& account, const std::string& secret) {
  // Binary form: the secret keeps every byte, embedded NULs included.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  std::string label = "Velnor: " + account;
  GError* raw = nullptr;
  gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                      nullptr, &raw, "service", service.c_str(), "account",
                                                      account.c_str(), nullptr);
  secret_value_unref(value);
  ErrorPtr error(raw);
  if (error) return fail(describe(error.get()));
  if (!stored) return fail(std::string("Credential store error: the secret was not stored"));
  return ok_status();
}

Outcome<> LibsecretStore::remove(const std::string& service, const std::string& account) {
  GError* raw = nullptr;
  // False without an error means there was nothing to remove.
  secret_password_clear_sync(schema(), nullptr, &raw, "service", service.c_str(), "account", account.c_str(),
                             nullptr);
  ErrorPtr error(raw);
  if (error) return fail(describe(error.get()));
  return ok_status();
}

Result<std::vector<std::string>> LibsecretStore::accounts(const std::string& service) {
  GError* raw = nullptr;
  // Attributes are readable on locked items too, so listing needs no unlock.
  GList* found = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &raw, "service",
                                             service.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return fail(describe(error.get()));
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
