// Calls a shell service the way the bridge does and waits for its one answer.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "app/shell_services.h"

namespace velnor::testing {

// Turns a shell service's callback-style answer into a plain return value, so tests can call a
// command and look at its result on the next line. call_service passes the request in and blocks
// until the callback has stored an answer; ServiceCaller builds on it for fixtures that name their
// service through target(). The service has to answer exactly once, because the callback writes to
// locals of the waiting call.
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
                                  // Notifies with the lock still held: the waiting thread cannot
                                  // return and destroy these locals before the callback releases
                                  // it.
                                  done.notify_one();
                                },
                                std::move(grant)});
  std::unique_lock lock(mutex);
  // The condition also covers an answer given before handle returned, when the notification came
  // too early to be heard.
  done.wait(lock, [&] { return result.has_value(); });
  return std::move(*result);
}

// A success gives "<ok>", so a comparison with an expected error text fails readably. The error
// itself must be a JSON string.
inline std::string error_text(const commands::CommandResult& r) {
  return r.ok() ? std::string("<ok>") : r.error().get<std::string>();
}

// Mixed into a service's test fixture: calls its service from `window` and
// checks the answer's kind.
class ServiceCaller {
 public:
  virtual ~ServiceCaller() = default;

 protected:
  virtual app::ShellService& target() = 0;

  commands::CommandResult call(const std::string& command, json args = json::object(),
                               const std::string& window = "main") {
    return call_service(target(), command, std::move(args), {}, window);
  }
  // EXPECT is used because ASSERT needs a function returning void. After a failure the caller gets
  // a null value and the test goes on.
  json ok(const std::string& command, json args = json::object(), const std::string& window = "main") {
    auto result = call(command, std::move(args), window);
    EXPECT_TRUE(result.ok()) << command << ": " << (result.ok() ? "" : result.error().dump());
    return result.ok() ? *result : json();
  }
  std::string refusal(const std::string& command, json args, const std::string& window = "main") {
    auto result = call(command, std::move(args), window);
    EXPECT_FALSE(result.ok()) << command;
    return result.ok() ? "" : result.error().get<std::string>();
  }
};

}  // namespace velnor::testing
