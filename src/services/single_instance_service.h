// The "single-instance" shell service: listens for later launches of the
// program and hands each to the UI thread. It has no commands.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "app/shell_services.h"
#include "platform/linux/single_instance_socket.h"

namespace velnor::services {

class DeepLinkService;

inline constexpr std::string_view kSingleInstanceServiceName = "single-instance";

class SingleInstanceService final : public app::ShellService {
 public:
  // `listener` is null when single instance could not be set up (`setup_error` says why).
  SingleInstanceService(app::AppHandle& app, std::unique_ptr<platform::SingleInstanceListener> listener,
                        std::optional<std::string> setup_error, DeepLinkService* deep_links);
  std::string_view name() const override { return kSingleInstanceServiceName; }
  void handle(app::ShellCall call) override;

  // Starts listening; `peers` replaces the kernel's peer credentials (tests).
  void start(platform::PeerCredentialReader peers = platform::kernel_peer_credentials());
  // The socket later launches hand over to; nullopt when single instance is unavailable.
  std::optional<std::string> listening_at() const;

 private:
  app::AppHandle& app_;
  std::unique_ptr<platform::SingleInstanceListener> listener_;
  std::optional<std::string> setup_error_;
  DeepLinkService* deep_links_;
};

}  // namespace velnor::services
