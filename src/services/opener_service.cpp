/*
 * Opens urls and reveals files through the platform's opener, both for page commands and for
 * external links reported by the windows. Cheap argument and permission checks are answered on the
 * calling thread; anything that touches the file system or the opener moves to a blocking worker,
 * which takes the call along and replies from there.
 */
#include "services/opener_service.h"

#include <filesystem>
#include <system_error>

#include "logging/logging.h"
#include "paths/posix_path.h"
#include "services/shell_args.h"

namespace velnor::services {
namespace {

// Success becomes a null answer, failure its error text.
commands::CommandResult answer(const Outcome<>& done) {
  return done ? commands::CommandResult(json(nullptr)) : commands::error(done.error());
}

const char kNoOpener[] = "no default handler can open files or URLs on this platform";

}  // namespace

// All or nothing: the first relative or nonexistent path fails the whole request. Absoluteness is
// tested on the path as given, existence on its normalized form.
Result<std::vector<std::string>> items_to_reveal(const std::vector<std::string>& paths) {
  if (paths.empty()) return fail("no path to reveal");
  std::vector<std::string> items;
  for (const auto& path : paths) {
    if (!paths::is_absolute(path)) return fail("path is not absolute: " + path);
    std::string item = paths::normalize(path);
    // With an error code, `exists` does not throw; a path that cannot be examined counts as
    // nonexistent.
    std::error_code ec;
    if (!std::filesystem::exists(item, ec)) return fail("path does not exist: " + path);
    items.push_back(std::move(item));
  }
  return items;
}

OpenerService::OpenerService(app::AppHandle& app) : app_(app) {
  platform::Windows* windows = app.platform().windows;
  if (!windows) return;
  // Captures the application, not this service, and looks the opener up for each link. No page
  // call is waiting, so a failure is only logged.
  windows->set_external_link_handler([&app](const std::string& url) {
    platform::Opener* opener = app.platform().opener;
    if (!opener) return;
    app.runtime().spawn_blocking([opener, url] {
      if (auto opened = opener->open_url(url); !opened) {
        log::warn(log::kRootTarget, "[opener] link not opened: " + opened.error());
      }
    });
  });
}

void OpenerService::handle(app::ShellCall call) {
  if (call.command == "open_url") {
    open_url(std::move(call));
  } else if (call.command == "reveal_item_in_dir") {
    reveal_item_in_dir(std::move(call));
  } else {
    call.reply(commands::error("unknown command plugin:opener|" + call.command));
  }
}

void OpenerService::open_url(app::ShellCall call) {
  auto url = ShellArgs(kOpenerServiceName, call).string("url");
  if (!url) return call.reply(commands::error(url.error()));
  if (!permissions::url_in_scope(call.grant, *url)) return call.reply(commands::error("Not allowed to open url " + *url));
  // A page naming the program to run would choose what gets executed.
  if (call.args.contains("with") && !call.args["with"].is_null()) {
    return call.reply(commands::error("opening a url with a named program is not allowed"));
  }
  platform::Opener* opener = app_.platform().opener;
  if (!opener) return call.reply(commands::error(kNoOpener));
  app_.runtime().spawn_blocking([opener, url = *url, call = std::move(call)]() mutable {
    call.reply(answer(opener->open_url(url)));
  });
}

void OpenerService::reveal_item_in_dir(app::ShellCall call) {
  // The single form applies only without "paths"; when both keys are given, the list is used and
  // "path" is ignored.
  bool single = call.args.is_object() && call.args.contains("path") && !call.args.contains("paths");
  Result<std::vector<std::string>> paths = std::vector<std::string>{};
  if (single) {
    auto path = ShellArgs(kOpenerServiceName, call).string("path");
    paths = path ? Result<std::vector<std::string>>(std::vector<std::string>{*path}) : fail(path.error());
  } else {
    paths = ShellArgs(kOpenerServiceName, call).strings("paths");
  }
  if (!paths) return call.reply(commands::error(paths.error()));
  platform::Opener* opener = app_.platform().opener;
  if (!opener) return call.reply(commands::error(kNoOpener));
  // Existence checks may block on a slow disk, so they run on the worker too.
  app_.runtime().spawn_blocking([opener, paths = std::move(*paths), call = std::move(call)]() mutable {
    auto items = items_to_reveal(paths);
    call.reply(items ? answer(opener->reveal(*items)) : commands::error(items.error()));
  });
}

}  // namespace velnor::services
