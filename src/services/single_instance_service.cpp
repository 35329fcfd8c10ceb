/*
 * Passes launches received by the socket listener to the UI thread, where `on_second_instance`
 * deals with them. Nothing is received until `start` is called, and without a listener `start`
 * merely logs why.
 */
#include "services/single_instance_service.h"

#include "logging/logging.h"
#include "services/deep_link_service.h"
#include "shell/single_instance.h"

namespace velnor::services {

SingleInstanceService::SingleInstanceService(app::AppHandle& app,
                                             std::unique_ptr<platform::SingleInstanceListener> listener,
                                             std::optional<std::string> setup_error, DeepLinkService* deep_links)
    : app_(app), listener_(std::move(listener)), setup_error_(std::move(setup_error)), deep_links_(deep_links) {}

void SingleInstanceService::handle(app::ShellCall call) {
  call.reply(commands::error("unknown command plugin:single-instance|" + call.command));
}

std::optional<std::string> SingleInstanceService::listening_at() const {
  if (!listener_) return std::nullopt;
  return listener_->socket_path().string();
}

void SingleInstanceService::start(platform::PeerCredentialReader peers) {
  if (!listener_) {
    log::warn(log::kRootTarget,
              "[single-instance] unavailable, later launches start their own instance: " + setup_error_.value_or("-"));
    return;
  }
  // The callback holds plain pointers to the app handle and the deep link service, not to this
  // object, so both must outlive any launch still waiting in the UI queue.
  app::AppHandle* app = &app_;
  DeepLinkService* deep_links = deep_links_;
  listener_->start(
      [app, deep_links](platform::HandOver launch) {
        // The launch is moved into the posted task, so its arguments and folder outlive the
        // listener's callback.
        app->ui().post([app, deep_links, launch = std::move(launch)] {
          on_second_instance(*app, deep_links, launch.args, launch.cwd);
        });
      },
      std::move(peers));
}

}  // namespace velnor::services
