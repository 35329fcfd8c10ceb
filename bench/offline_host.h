// A host for benchmarks: no pages (events go nowhere), no exit, a queued UI
// thread, and the platform it is given.
#pragma once

#include <memory>

#include "app/runtime.h"
#include "app/ui_thread.h"
#include "context/app_context.h"
#include "host.h"

namespace velnor::bench {

// Reports success for every event, so code that checks the outcome does not take the lack of a
// page for an error.
class NullEvents final : public app::EventSink {
 public:
  Outcome<> emit(const std::optional<std::string>&, const std::string&, const velnor::json&) override {
    return ok_status();
  }
};

// Both requests return at once, so the benchmark goes on running after code under test has asked
// to exit.
class NullExit final : public app::ExitControl {
 public:
  void exit(int) override {}
  void restart() override {}
};

// The host gets the addresses of the four references, so those objects must outlive it.
inline std::unique_ptr<Host> make_host(platform::Platform platform, app::UiThread& ui, app::Runtime& runtime,
                                       app::EventSink& events, app::ExitControl& exit) {
  auto context = std::make_shared<const AppContext>(build_app_context(nullptr));
  return std::make_unique<Host>(HostParts{context, platform, &ui, &runtime, &events, &exit},
                                std::make_shared<RuntimeLogState>(LogLevelRecord{}),
                                *media::ExtensionAudioMediaState::create());
}

class OfflineHost {
 public:
  explicit OfflineHost(platform::Platform platform, unsigned workers = 1, unsigned blocking = 1)
      : runtime_(workers, blocking), host_(make_host(platform, ui_, runtime_, events_, exit_)) {}
  // The host goes first, while the runtime, the UI thread and the sinks it points to still exist;
  // only then does the runtime stop.
  ~OfflineHost() {
    host_.reset();
    runtime_.shutdown();
  }
  Host& host() { return *host_; }
  app::QueueUiThread& ui() { return ui_; }

 private:
  // Members are built in this order, so host_ must stay last.
  app::Runtime runtime_;
  app::QueueUiThread ui_;
  NullEvents events_;
  NullExit exit_;
  std::unique_ptr<Host> host_;
};

}  // namespace velnor::bench
