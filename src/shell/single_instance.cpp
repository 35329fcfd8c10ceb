/*
 * Claims the single-instance slot at start and, in the running instance, acts on a launch made by
 * another process. The claim offers this process's arguments and working directory under a name
 * made from the identifier and the storage root. It ends in one of four results, each with its own
 * member of the returned struct: a listener, the forwarded flag, a set-up error or a hand-over
 * error. `on_second_instance` takes the same pair of arguments and directory, and raises the
 * window before it passes links and files on.
 */
#include "shell/single_instance.h"

#include <unistd.h>

#include <cstdio>

#include "app/app_handle.h"
#include "context/app_context.h"
#include "shell/deep_link.h"
#include "shell/launch_files.h"
#include "logging/log_files.h"
#include "logging/logging.h"
#include "services/deep_link_service.h"
#include "shell/start_hidden.h"
#include "paths/storage_layout.h"
#include "support/text.h"

namespace velnor {

void on_second_instance(app::AppHandle& app, services::DeepLinkService* deep_links,
                        const std::vector<std::string>& args, const std::string& cwd) {
  if (deep_links) deep_links->handle_cli_arguments(args);
  // An autostart launch leaves the window as it is, but its links and files are still passed on
  // below.
  bool from_autostart = has_autostart_arg(args);
  log_launch_context("single-instance", from_autostart, args, deep_link::summarize_deep_links(args));
  if (!from_autostart) request_show_main(app);

  auto urls = deep_link::deep_link_args(args);
  if (!urls.empty()) {
    log::debug(log::kRootTarget,
               "[single-instance] forwarding " + std::to_string(urls.size()) + " deep-link URL(s) to frontend");
    if (auto sent = app.emit_to("main", "deep-link:single-instance-urls", json(urls)); !sent) {
      log::warn(log::kRootTarget, "[single-instance] deep-link forward failed: " + sent.error());
    }
  }

  // Resolved against the launching process's directory, as this process may have been started in
  // another.
  auto files = launch::resolve_against(launch::collect_launch_package_files(args), cwd);
  if (!files.empty()) {
    launch::queue_pending_install_files(files);
    launch::forward_install_files(app, files, "single-instance");
  }
}

std::string single_instance_name(std::string_view identifier, const std::filesystem::path& storage_root) {
  // Eight hex digits and the terminator. `%08x` pads with zeros, so 0x1a2b becomes "00001a2b" and
  // the suffix keeps its length.
  char hash[9];
  std::snprintf(hash, sizeof hash, "%08x", deep_link::fnv1a32(storage_root.string()));
  return std::string(identifier) + "-" + hash;
}

SingleInstanceStart claim_single_instance_at_start(const AppContext& context, const std::vector<std::string>& args) {
  SingleInstanceStart start;
  auto root = storage::app_root_dir();
  if (!root) {
    start.setup_error = root.error();
    return start;
  }
  auto dir = platform::private_runtime_dir();
  if (!dir) {
    start.setup_error = dir.error();
    return start;
  }
  // With an error code the lookup does not throw; when it fails, the claim goes on with an empty
  // directory.
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  platform::HandOver launch{args, ec ? std::string() : text::sanitize_utf8(cwd.string())};
  auto claim = platform::claim_single_instance(*dir, single_instance_name(context.config.identifier, *root), launch);
  if (!claim) {
    if (claim.error().instance_running) {
      start.hand_over_error = claim.error().message;
    } else {
      start.setup_error = claim.error().message;
    }
    return start;
  }
  if (std::holds_alternative<platform::ForwardedToRunningInstance>(*claim)) {
    start.forwarded = true;
  } else {
    start.listener = std::move(std::get<std::unique_ptr<platform::SingleInstanceListener>>(*claim));
  }
  return start;
}

}  // namespace velnor
