#include "hooks/capture_pointer.h"

#include <atomic>

namespace velnor::hooks {
namespace {

// The capture session whose overlay holds the pointer; 0 for none (the web UI
// counts its sessions from 1).
std::atomic<uint64_t> g_holder{0};

}  // namespace

void hold_pointer_for_capture(uint64_t session_id) { g_holder.store(session_id); }

void release_pointer_for_capture(uint64_t session_id) {
  uint64_t expected = session_id;
  g_holder.compare_exchange_strong(expected, 0);
}

bool pointer_held_by_capture() { return g_holder.load() != 0; }

}  // namespace velnor::hooks
