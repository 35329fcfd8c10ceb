#include "plugins/local_command_server/local_command_server.h"

#include "app/app_handle.h"
#include "commands/bus/proof_policy.h"
#include "logging/logging.h"
#include "plugins/local_command_server/routes.h"
#include "store/settings_store.h"

namespace velnor::plugins {
namespace {

using namespace local_command;

constexpr std::string_view kStartTarget = log::kRootTarget;

// Keeps the accepted token in the file: the web UI's first start writes its
// default for absent keys from a snapshot taken before the token was added.
void keep_token_stored(const std::shared_ptr<store::Store>& settings, app::AppHandle& app, const std::string& token) {
  std::weak_ptr<store::Store> weak = settings;
  uint32_t rid = settings->rid();
  app::Runtime* runtime = &app.runtime();
  store::process_store_registry().add_listener([weak, rid, token, runtime](const store::StoreChange& change) {
    if (change.rid != rid || change.key != kSettingsKey) return;
    // Written again outside the change notification, which holds the store's hub.
    runtime->spawn([weak, token] {
      auto store = weak.lock();
      if (!store) return;
      if (read_server_config(store->read(kSettingsKey)).token) return;
      store->set(std::string(kSettingsKey), with_token_stored(store->snapshot(), token));
      (void)store->save();
    });
  });
}

}  // namespace

std::shared_ptr<HttpServer> start_local_command_server(app::AppHandle& app) {
  auto settings = store::open_settings_store(app);
  if (!settings) {
    log::error(kStartTarget, "[LocalCommandHttp] Failed to open store: " + settings.error());
    return nullptr;
  }
  ServerConfig config = read_server_config((*settings)->read(kSettingsKey));
  if (!config.enabled) {
    log::info(kStartTarget, "[LocalCommandHttp] Disabled by config");
    return nullptr;
  }
  std::string token;
  if (config.token) {
    token = *config.token;
  } else {
    token = bus::new_proof_text();
    (*settings)->set(std::string(kSettingsKey), with_token_stored((*settings)->snapshot(), token));
    (void)(*settings)->save();  // a failed save: the token serves this run only
    log::debug(kStartTarget, "[LocalCommandHttp] Generated initial token");
  }
  keep_token_stored(*settings, app, token);

  auto catalog = app.state_handle<bus::LocalCommandCatalogState>();
  auto auth = app.state_handle<bus::CommandBusAuthState>();
  if (!catalog || !auth) {
    log::error(kStartTarget, "[LocalCommandHttp] Failed to start: command states are not registered");
    return nullptr;
  }
  ServerState state = make_server_state(&app, *catalog, auth, config, token);
  state.io = &app.runtime().io();
  auto server = HttpServer::bind(app.runtime().io(), config.port, [state](HttpRequest request, std::shared_ptr<Exchange> exchange) {
    route_request(state, std::move(request), std::move(exchange));
  });
  if (!server) {
    log::error(kStartTarget, "[LocalCommandHttp] Failed to start: " + server.error());
    return nullptr;
  }
  log::info(bus::kServerLogTarget, "[LocalCommandHttp] Listening on http://127.0.0.1:" + std::to_string(config.port));
  (void)app.emit(std::string(kServerReadyEvent), nullptr);
  (*server)->serve([](std::string reason) {
    log::error(kStartTarget, "[LocalCommandHttp] Failed to start: " + reason);
  });
  return *server;
}

void run_local_command_server(app::AppHandle& app) {
  // The listener lives as long as its pending accept; nothing else holds it.
  (void)start_local_command_server(app);
}

}  // namespace velnor::plugins
