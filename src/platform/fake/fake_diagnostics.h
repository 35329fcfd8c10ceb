// Doubles of the diagnostic facilities: native window probes answered from
// the double's windows, and a scripted process list with icons.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velnor::platform {

class FakeWindowProbes final : public WindowProbes {
 public:
  explicit FakeWindowProbes(const Windows& windows) : windows_(windows) {}
  // What the windows of the double say of the window with this handle.
  NativeWindowProbe probe(uint64_t native_handle) override;
  // A held UI loop answers no no-op and, after 5 s, counts as hung.
  void set_ui_loop(bool responsive, bool hung);
  void set_thread_id(uint32_t tid);

 private:
  const Windows& windows_;
  std::mutex mutex_;
  bool responsive_ = true;
  bool hung_ = false;
  uint32_t thread_id_ = 1;
};

class FakeProcesses final : public Processes {
 public:
  std::vector<ProcessEntry> snapshot() override;
  std::optional<std::vector<uint8_t>> icon_png(const std::string& exe_path) override;
  void set_processes(std::vector<ProcessEntry> processes);
  void set_icon(const std::string& exe_path, std::vector<uint8_t> png);
  // The paths icons were asked for, oldest first.
  std::vector<std::string> icon_requests() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ProcessEntry> processes_;
  std::map<std::string, std::vector<uint8_t>> icons_;
  std::vector<std::string> icon_requests_;
};

}  // namespace velnor::platform
