// The "process" shell service: pages end and restart the program through the
// application's exit control.
#include "services/process_service.h"

#include <gtest/gtest.h>

#include "shell_call_helper.h"
#include "test_env.h"

namespace velnor::services {
namespace {

using testing::call_service;
using testing::error_text;

// Members are built in the order written, so the host exists before the service takes its app, and
// the service is destroyed first.
class ProcessServiceTest : public ::testing::Test {
 protected:
  testing::TempProfile profile;
  testing::TestHost t;
  ProcessService service{t.host().app()};
};

// The second call passes no code and must replace the recorded 3 with the default 0.
TEST_F(ProcessServiceTest, ExitLeavesWithTheGivenCode) {
  EXPECT_EQ(*call_service(service, "exit", {{"code", 3}}), json(nullptr));
  EXPECT_EQ(t.exits().exit_code, 3);
  EXPECT_TRUE(call_service(service, "exit", json::object()).ok());
  EXPECT_EQ(t.exits().exit_code, 0);
  EXPECT_FALSE(t.exits().restarted);
}

// The three values are a string, a fraction and an integer too large for 32 bits. The empty exit
// code afterwards shows that a refused call never reached the exit control.
TEST_F(ProcessServiceTest, ExitRefusesACodeThatIsNoIntegerAndStays) {
  for (const json& code : {json("1"), json(1.5), json(int64_t{1} << 40)}) {
    EXPECT_EQ(error_text(call_service(service, "exit", {{"code", code}})),
              "invalid args `code` for command `plugin:process|exit`: expected a 32-bit integer")
        << code.dump();
  }
  EXPECT_FALSE(t.exits().exit_code.has_value());
}

// A restart is recorded apart from an exit, so no exit code may appear.
TEST_F(ProcessServiceTest, RestartRestarts) {
  EXPECT_EQ(*call_service(service, "restart", json::object()), json(nullptr));
  EXPECT_TRUE(t.exits().restarted);
  EXPECT_FALSE(t.exits().exit_code.has_value());
}

}  // namespace
}  // namespace velnor::services
