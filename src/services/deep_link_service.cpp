/*
 * Picks links with a configured scheme out of command-line arguments and keeps the latest one. The
 * constructor stores the launch link silently, while handle_cli_arguments stores a later one and
 * also emits it to the pages. A page that loads after the event can still ask for the link with
 * get_current, which does not clear it.
 */
#include "services/deep_link_service.h"

#include <algorithm>

#include "shell/deep_link_url.h"
#include "support/text.h"

namespace velnor::services {

// A missing or wrongly typed level gives an empty list, with which no argument ever counts as a
// link. Entries that are not strings are skipped.
std::vector<std::string> configured_deep_link_schemes(const json& plugin_settings) {
  std::vector<std::string> schemes;
  auto deep_link = plugin_settings.find("deep-link");
  if (deep_link == plugin_settings.end() || !deep_link->is_object()) return schemes;
  auto desktop = deep_link->find("desktop");
  if (desktop == deep_link->end() || !desktop->is_object()) return schemes;
  auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const auto& s : *list) {
    if (s.is_string()) schemes.push_back(text::ascii_lower(s.get<std::string>()));
  }
  return schemes;
}

DeepLinkService::DeepLinkService(app::AppHandle& app, std::vector<std::string> schemes,
                                 const std::vector<std::string>& launch_args)
    : app_(app), schemes_(std::move(schemes)) {
  // Pages do not exist yet: the start link is only remembered, for get_current.
  if (auto link = first_link(launch_args)) current_ = std::vector<std::string>{*link};
}

// Returns the argument as it was given, not a rebuilt URL. The earliest match wins and later links
// in the same arguments are ignored.
std::optional<std::string> DeepLinkService::first_link(const std::vector<std::string>& args) const {
  for (const auto& arg : args) {
    auto parsed = url::parse(arg);
    if (parsed && std::find(schemes_.begin(), schemes_.end(), parsed->scheme) != schemes_.end()) return arg;
  }
  return std::nullopt;
}

void DeepLinkService::handle_cli_arguments(const std::vector<std::string>& args) {
  auto link = first_link(args);
  if (!link) return;
  {
    // The link is stored before the event goes out, so a page reacting to it reads the new value,
    // and the lock is released before emit so that listeners can call current().
    std::lock_guard lock(mutex_);
    current_ = std::vector<std::string>{*link};
  }
  (void)app_.emit(kNewUrlEvent, json::array({*link}));
}

std::optional<std::vector<std::string>> DeepLinkService::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void DeepLinkService::handle(app::ShellCall call) {
  if (call.command == "get_current") {
    auto links = current();
    call.reply(links ? json(*links) : json(nullptr));
    return;
  }
  call.reply(commands::error("unknown command plugin:deep-link|" + call.command));
}

}  // namespace velnor::services
