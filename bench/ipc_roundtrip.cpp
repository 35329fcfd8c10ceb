// velnor_ipc_roundtrip [CALLS]: the round trip of `greet` calls from a real
// page through the IPC bridge and the dispatcher, measured on the host side
// (performance.now() is rounded to 1 ms in pages). The page makes CALLS
// sequential calls; the time between two consecutive calls arriving at the
// host is one full round trip (reply to the page, promise, next message).
// Prints median and p99 (goals: median < 0.5 ms, p99 < 3 ms). Needs a display:
// run through bench/ipc.sh.
// velnor_ipc_roundtrip CALLS PAUSE_MS: each call waits PAUSE_MS first, both
// processes idle: the page holds a call that the host answers after the
// pause, and the round trip runs from that answer to the next call's
// arrival (host to page to host, as a request from outside starts one).
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/bridge/ipc_bridge.h"
#include "app/gtk/gtk_ui_thread.h"
#include "app/gtk/webview_windows.h"
#include "app/runtime.h"
#include "assets/asset_packing.h"
#include "commands/media/media_states.h"
#include "context/app_context.h"
#include "context/content_security_policy.h"
#include "host.h"
#include "page_bench.h"
#include "platform/fake/fake_platform.h"
#include "logging/runtime_log_state.h"

namespace {

using namespace velnor;
using Clock = std::chrono::steady_clock;
using bench::NoExit;
using bench::percentile;
using bench::report;

const char* kPage = R"(<!doctype html><html><head><script>
  const ipc = window.webkit.messageHandlers.ipc;
  const query = new URLSearchParams(location.search);
  const calls = Number(query.get('n'));
  const paced = query.get('paced') === '1';
  (async () => {
    for (let i = 0; i < calls; i++) {
      if (paced) await ipc.postMessage(JSON.stringify({cmd: 'bench-wait'}));
      const reply = JSON.parse(await ipc.postMessage(JSON.stringify({cmd: 'greet', args: {name: 'bench'}})));
      if (!('ok' in reply)) throw new Error(JSON.stringify(reply));
    }
    await ipc.postMessage(JSON.stringify({cmd: 'bench-done'}));
  })().catch((e) => ipc.postMessage(JSON.stringify({cmd: 'bench-failed', args: {error: String(e)}})));
</script></head><body>ipc</body></html>)";

class SilentEvents final : public app::EventSink {
 public:
  Outcome<> emit(const std::optional<std::string>&, const std::string&, const json&) override { return ok_status(); }
};

}  // namespace

struct PausedAnswer {
  bridge::ReplySender reply;
  Clock::time_point* answered_at;
};

// Answers the held call once the pause is over.
gboolean answer_after_pause(gpointer data) {
  auto* held = static_cast<PausedAnswer*>(data);
  *held->answered_at = Clock::now();
  held->reply(R"({"ok":null})");
  delete held;
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  int pause_ms = argc > 2 ? std::atoi(argv[2]) : 0;
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "velnor_ipc_roundtrip: cannot open display\n");
    return 2;
  }
  app::gtk::GtkUiThread ui;
  app::Runtime runtime(2, 2);
  platform::FakePlatform fake;
  SilentEvents events;
  NoExit exit;
  auto context = std::make_shared<const AppContext>(build_app_context(nullptr));
  Host host(HostParts{context, fake.platform(), &ui, &runtime, &events, &exit},
            std::make_shared<RuntimeLogState>(LogLevelRecord{}), *media::ExtensionAudioMediaState::create());
  bridge::IpcRouter router(host);

  assets::PackedAssets packed(std::vector<assets::SourceFile>{{"/index.html", kPage}});
  app::gtk::WebviewWindows windows(
      ui, app::gtk::SchemeSources{&packed.table(), VELNOR_CONTENT_SECURITY_POLICY, {}, &runtime, &ui},
      "velnor://localhost");

  std::vector<Clock::time_point> arrivals;
  std::vector<double> paced_ms;
  Clock::time_point answered_at{};
  std::vector<double> handling_ms;
  bool finished = false;
  std::string failure;
  windows.set_message_handler([&](const std::string& label, const std::string& url, const std::string& message,
                                  bridge::ReplySender reply) {
    auto arrived = Clock::now();
    if (message.find("\"bench-done\"") != std::string::npos || message.find("\"bench-failed\"") != std::string::npos) {
      if (message.find("bench-failed") != std::string::npos) failure = message;
      finished = true;
      reply(R"({"ok":null})");
      return;
    }
    if (message.find("\"bench-wait\"") != std::string::npos) {
      g_timeout_add(static_cast<guint>(pause_ms), answer_after_pause, new PausedAnswer{std::move(reply), &answered_at});
      return;
    }
    if (pause_ms > 0) paced_ms.push_back(std::chrono::duration<double, std::milli>(arrived - answered_at).count());
    arrivals.push_back(arrived);
    router.handle(label, url, message, [&handling_ms, arrived, reply = std::move(reply)](std::string text) {
      handling_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - arrived).count());
      reply(std::move(text));
    });
  });

  platform::WindowSpec spec;
  spec.url = "/?n=" + std::to_string(calls) + (pause_ms > 0 ? "&paced=1" : "");
  spec.visible = true;
  if (auto created = windows.create("main", spec); !created) {
    std::fprintf(stderr, "velnor_ipc_roundtrip: %s\n", created.error().c_str());
    return 1;
  }
  auto deadline = Clock::now() + std::chrono::seconds(120);
  while (!finished && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  runtime.shutdown();
  if (!finished || !failure.empty() || arrivals.size() < 2) {
    std::fprintf(stderr, "velnor_ipc_roundtrip: the page did not finish its calls %s\n", failure.c_str());
    return 1;
  }
  if (pause_ms > 0) {
    std::string what = "round trip after " + std::to_string(pause_ms) + " ms idle";
    report(what.c_str(), paced_ms);
    return 0;
  }
  std::vector<double> round_trips;
  for (size_t i = 1; i < arrivals.size(); ++i) {
    round_trips.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
  }
  report("greet round trip (page-host-page)", round_trips);
  report("host handling (message to reply)", handling_ms);
  return 0;
}
