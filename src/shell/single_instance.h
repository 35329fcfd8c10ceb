// Single instance: at start a process either becomes the running instance or
// hands its launch to the one that runs; the running instance brings `main`
// forward and passes deep links and package files on to its web UI.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/single_instance_socket.h"

namespace velnor {
struct AppContext;
namespace app {
class AppHandle;
}
namespace services {
class DeepLinkService;
}

// What the running instance does with a forwarded launch (on the UI thread).
// `deep_links` is the deep-link service when it is registered.
void on_second_instance(app::AppHandle& app, services::DeepLinkService* deep_links,
                        const std::vector<std::string>& args, const std::string& cwd);

// "{identifier}-{fnv1a of the storage root}": one instance per user and profile.
std::string single_instance_name(std::string_view identifier, const std::filesystem::path& storage_root);

struct SingleInstanceStart {
  std::unique_ptr<platform::SingleInstanceListener> listener;  // this process is the running instance
  bool forwarded = false;                     // handed to the running instance: exit 0
  std::optional<std::string> setup_error;     // single instance unavailable: run on without it
  std::optional<std::string> hand_over_error; // an instance runs but did not take the launch
};

// Claims the instance for this process's launch (its arguments and working directory).
SingleInstanceStart claim_single_instance_at_start(const AppContext& context, const std::vector<std::string>& args);

}  // namespace velnor
