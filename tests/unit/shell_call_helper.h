// Calls a shell service the way the bridge does and waits for its one answer.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "app/shell_services.h"

namespace velnor::testing {

inline commands::CommandResult call_service(app::ShellService& service, const std::string& command, json args,
                                            permissions::Grant grant = {}, const std::string& window = "main") {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<commands::CommandResult> result;
  int answers = 0;
  service.handle(app::ShellCall{command, std::move(args), window,
                                [&](commands::CommandResult r) {
                                  std::lock_guard lock(mutex);
                                  ++answers;
                                  result = std::move(r);
                                  done.notify_one();
                                },
                                std::move(grant)});
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return result.has_value(); });
  return std::move(*result);
}

inline std::string error_text(const commands::CommandResult& r) {
  return r.ok() ? std::string("<ok>") : r.error().get<std::string>();
}

}  // namespace velnor::testing
