#include "hooks/trigger_suppression.h"

#include <chrono>
#include <mutex>
#include <optional>

namespace velnor::hooks {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSuppression = std::chrono::milliseconds(800);

std::mutex suppress_mutex;
std::optional<Clock::time_point> suppress_until;

}  // namespace

void suppress_triggers() {
  std::lock_guard lock(suppress_mutex);
  suppress_until = Clock::now() + kSuppression;
}

bool triggers_suppressed() {
  std::lock_guard lock(suppress_mutex);
  return suppress_until && Clock::now() < *suppress_until;
}

void reset_trigger_suppression_for_tests() {
  std::lock_guard lock(suppress_mutex);
  suppress_until.reset();
}

}  // namespace velnor::hooks
