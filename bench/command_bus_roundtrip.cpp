// velnor_command_bus_roundtrip [CALLS]: cross-window request and response
// main -> translation -> main over the host relay, measured on the host: from
// the arrival of the request's `command_bus_emit` to the delivery of its
// `command-bus:response` to main. Two real pages: translation redeems each
// sender proof and answers; main sends CALLS sequential requests. Also
// prints the greet round trip of the same run as the baseline. Needs a
// display: run through bench/command_bus.sh.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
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
#include "logging/runtime_log_state.h"
#include "platform/fake/fake_platform.h"
#include "services/event_service.h"

namespace {

using namespace velnor;
using Clock = std::chrono::steady_clock;
using bench::NoExit;
using bench::percentile;
using bench::report;

// Shared start of both pages. An exchange is one JSON message whose reply holds its result under
// "ok"; another reply shape makes call throw. fail sends the error as bench-failed, which the
// host's message handler takes as the end of the run.
const char* kCommon = R"(
  const ipc = window.webkit.messageHandlers.ipc;
  const call = async (cmd, args) => {
    const reply = JSON.parse(await ipc.postMessage(JSON.stringify({ cmd, args })));
    if (!('ok' in reply)) throw new Error(cmd + ': ' + JSON.stringify(reply));
    return reply.ok;
  };
  const fail = (e) => ipc.postMessage(JSON.stringify({ cmd: 'bench-failed', args: { error: String(e) } }));
)";

// Translation: redeem the proof, then answer the sender with the arguments.
const char* kTranslation = R"(
  window.__VELNOR_EVENTS__ = { deliver: (m) => {
    if (m.event !== 'command-bus') return;
    const msg = m.payload;
    call('command_bus_consume_sender_proof', { sender: msg.sender, senderProof: msg.senderProof, requestId: msg.requestId })
      .then((ok) => call('plugin:event|emit_to', { event: 'command-bus:response', target: msg.sender,
        payload: ok ? { requestId: msg.requestId, result: msg.args } : { requestId: msg.requestId, error: { message: 'refused', name: 'Error' } } }))
      .catch(fail);
  } };
  call('plugin:event|listen', { event: 'command-bus' }).then(() => ipc.postMessage(JSON.stringify({ cmd: 'bench-listening' }))).catch(fail);
)";

// Main: CALLS sequential requests, then as many greet calls for the baseline.
const char* kMain = R"(
  const calls = Number(new URLSearchParams(location.search).get('n'));
  const pending = new Map();
  window.__VELNOR_EVENTS__ = { deliver: (m) => {
    if (m.event !== 'command-bus:response') return;
    const settle = pending.get(m.payload.requestId);
    if (settle) { pending.delete(m.payload.requestId); settle(m.payload); }
  } };
  (async () => {
    await call('plugin:event|listen', { event: 'command-bus:response' });
    for (let i = 0; i < calls; i++) {
      const requestId = crypto.randomUUID();
      const answered = new Promise((resolve) => pending.set(requestId, resolve));
      await call('command_bus_emit', { id: 'bench.echo', args: i, target: 'translation', requestId });
      const response = await answered;
      if (response.result !== i) throw new Error(JSON.stringify(response));
    }
    for (let i = 0; i < calls; i++) await call('greet', { name: 'bench' });
    await ipc.postMessage(JSON.stringify({ cmd: 'bench-done' }));
  })().catch(fail);
)";

// The common part and the page's own part share one script element, common part first, because the
// body uses its ipc, call and fail.
std::string page(const char* body) { return std::string("<!doctype html><html><head><script>") + kCommon + body + "</script></head><body>bus</body></html>"; }


// A command_bus_emit carries the id at the top level, the translation page's emit_to carries it
// inside payload. Arguments with neither, such as those of greet, give an empty string. An id
// inside payload has to be a string, or get throws.
std::string request_id_of(const json& args) {
  if (args.contains("requestId") && args["requestId"].is_string()) return args["requestId"];
  if (args.contains("payload") && args["payload"].is_object() && args["payload"].contains("requestId")) {
    return args["payload"]["requestId"].get<std::string>();
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "velnor_command_bus_roundtrip: cannot open display\n");
    return 2;
  }
  app::gtk::GtkUiThread ui;
  app::Runtime runtime(2, 2);
  // Must outlive the windows, which are given a pointer to its table.
  assets::PackedAssets packed(std::vector<assets::SourceFile>{{"/main.html", page(kMain)}, {"/translation.html", page(kTranslation)}});
  app::gtk::WebviewWindows windows(
      ui, app::gtk::SchemeSources{&packed.table(), VELNOR_CONTENT_SECURITY_POLICY, {}, &runtime, &ui},
      "velnor://localhost");
  auto events = std::make_shared<services::EventService>(windows);
  platform::FakePlatform fake;
  platform::Platform platform = fake.platform();
  platform.windows = &windows;  // the relay addresses the real webviews
  NoExit exit;
  auto context = std::make_shared<const AppContext>(build_app_context(nullptr));
  Host host(HostParts{context, platform, &ui, &runtime, events.get(), &exit},
            std::make_shared<RuntimeLogState>(LogLevelRecord{}), *media::ExtensionAudioMediaState::create());
  host.services().add(events);
  bridge::IpcRouter router(host);

  // Arrival time of each command_bus_emit by request id, looked up again when the response with
  // that id has been handled.
  std::map<std::string, Clock::time_point> emitted;
  std::vector<double> bus_ms;
  std::vector<Clock::time_point> greet_arrivals;
  bool listening = false, finished = false;
  std::string failure;
  windows.set_message_handler([&](const std::string& label, const std::string& url, const std::string& message,
                                  bridge::ReplySender reply) {
    // Taken before the message is parsed, so parsing and routing on the host count towards the
    // round trip.
    auto arrived = Clock::now();
    // With exceptions turned off, bad JSON gives a value that is not an object. The command is
    // then empty and the message goes on to the router.
    json parsed = json::parse(message, nullptr, false);
    std::string cmd = parsed.is_object() ? parsed.value("cmd", "") : "";
    // These three messages belong to the bench and end here. bench-failed sets finished as well,
    // so the failure text is what tells a failed run from a complete one.
    if (cmd == "bench-listening" || cmd == "bench-done" || cmd == "bench-failed") {
      if (cmd == "bench-failed") failure = message;
      (cmd == "bench-listening" ? listening : finished) = true;
      // The page's postMessage promise settles only with a reply, and main awaits the one for
      // bench-done.
      reply(R"({"ok":null})");
      return;
    }
    const json args = parsed.is_object() ? parsed.value("args", json::object()) : json::object();
    bool response = cmd == "plugin:event|emit_to" && args.value("event", "") == "command-bus:response";
    // Stored before the router runs, so the start time is there however soon the response comes
    // back.
    if (cmd == "command_bus_emit") emitted[request_id_of(args)] = arrived;
    if (cmd == "greet") greet_arrivals.push_back(arrived);
    // The callback may outlive this handler call, so it owns the response flag, the id and the
    // reply. What it takes by reference lives in main.
    router.handle(label, url, message, [&, response, id = request_id_of(args), reply = std::move(reply)](std::string text) {
      // The response has been handed to main's page once its emit_to is handled.
      if (response && emitted.count(id)) {
        bus_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - emitted[id]).count());
      }
      reply(std::move(text));
    });
  });

  // Each turn waits for an event of the GTK main context and handles it. The flag, the failure
  // text and the 180 second deadline are looked at between turns.
  auto run_until = [&](bool& flag) {
    auto deadline = Clock::now() + std::chrono::seconds(180);
    while (!flag && failure.empty() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  };
  platform::WindowSpec spec;
  spec.visible = true;
  spec.url = "/translation.html";
  if (auto created = windows.create("translation", spec); !created) {
    std::fprintf(stderr, "velnor_command_bus_roundtrip: %s\n", created.error().c_str());
    return 1;
  }
  // Translation has to be listening before main opens, since main sends its first request as soon
  // as its own listener is registered and then waits for the answer.
  run_until(listening);
  // The page reads the number of calls from this query parameter.
  spec.url = "/main.html?n=" + std::to_string(calls);
  if (auto created = windows.create("main", spec); !created) {
    std::fprintf(stderr, "velnor_command_bus_roundtrip: %s\n", created.error().c_str());
    return 1;
  }
  run_until(finished);
  runtime.shutdown();
  // One greet arrival gives no interval, so at least two are needed.
  if (!finished || !failure.empty() || bus_ms.size() < static_cast<size_t>(calls) || greet_arrivals.size() < 2) {
    std::fprintf(stderr, "velnor_command_bus_roundtrip: the pages did not finish %s\n", failure.c_str());
    return 1;
  }
  std::vector<double> greet_ms;
  for (size_t i = 1; i < greet_arrivals.size(); ++i) {
    // Main awaits each greet before sending the next, so the gap between two arrivals is one full
    // round trip, page time included. 1,000 arrivals give 999 gaps.
    greet_ms.push_back(std::chrono::duration<double, std::milli>(greet_arrivals[i] - greet_arrivals[i - 1]).count());
  }
  report("greet round trip (IPC baseline)", greet_ms);
  report("command bus main->translation->main", bus_ms);
  std::printf("median ratio %.2f (goal <= 4), p99 %.3f ms (goal <= 10 ms)\n",
              percentile(bus_ms, 0.5) / percentile(greet_ms, 0.5), percentile(bus_ms, 0.99));
  return 0;
}
