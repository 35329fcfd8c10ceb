// The host command `direct_updater_check`: the main page names platform,
// track and the two manifest endpoints; the host checks them against the
// fixed endpoint scheme and runs the updater against exactly those two,
// under a deadline.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "commands/command_dispatcher.h"
#include "update/updater.h"

namespace velnor::commands {

// The two endpoints, in order, ready for the updater (placeholder
// percent-encoded, scheme lower case); or the first rule they break.
Result<std::vector<std::string>> validate_updater_endpoints(const json& request);

struct DirectCheckOptions {
  std::chrono::milliseconds deadline = std::chrono::seconds(12);
  update::HttpPolicy http;  // tests only: loopback http
};

// Runs the check against validated endpoints and stores an offered update in
// `caller`'s resource table: null or {rid, currentVersion, version, date, body, rawJson}.
CommandResult run_direct_update_check(app::AppHandle& app, const std::string& caller,
                                      std::vector<std::string> endpoints, const DirectCheckOptions& options = {});

void register_updater_commands(HandlerTable& table);

}  // namespace velnor::commands
