/*
 * Exposes the site-icon cache to the command table and turns its results into JSON replies.
 * Fetching answers later through a callback, while removing, clearing and measuring answer when
 * their handler returns.
 */
#include "commands/command_handlers.h"
#include "commands/site_icon_cache/site_icon_cache.h"

namespace velnor::commands {
namespace {

// Success without a value is sent as null, and a failure passes its text on.
CommandResult null_or_error(Outcome<> done) {
  if (!done) return error(done.error());
  return json(nullptr);
}

}  // namespace

void register_site_icon_cache_commands(HandlerTable& table) {
  // The download waits on its own thread, so no worker of the runtime is held.
  table.bind_deferred("site_icon_cache_fetch", [](CommandCall& call, ReplyChannel reply) {
    // The reply channel moves into the callback because the callback can run after this handler
    // has returned.
    site_icons::fetch_site_icon(
        call.get<std::string>("cacheKey"), call.get<std::string>("url"),
        [reply = std::move(reply)](Result<site_icons::SiteIconFetchResult, site_icons::SiteIconCacheError> fetched) {
          if (fetched) reply(to_json(*fetched));
          else reply(Err<json>{site_icons::serialize_site_icon_error(fetched.error())});
        });
  });
  table.bind("site_icon_cache_remove", [](CommandCall& call) {
    return null_or_error(site_icons::remove_site_icons(call.get<std::vector<std::string>>("cacheKeys")));
  });
  table.bind("site_icon_cache_clear", [](CommandCall&) { return null_or_error(site_icons::clear_site_icons()); });
  table.bind("site_icon_cache_size", [](CommandCall&) -> CommandResult {
    auto size = site_icons::site_icon_cache_size();
    if (!size) return error(size.error());
    return json(*size);
  });
}

}  // namespace velnor::commands
