// velnor-invoke: runs host commands from the shell through the real
// dispatcher and handlers, over the profile that LOCALAPPDATA names.
//
//   velnor-invoke [--window LABEL] [--platform fake|x11] [--fake SCENARIO.json]
//                 [--events] [--dump-state] [--log] COMMAND 'JSON'
//   velnor-invoke [options] --stdin        one call a line, one answer a line
//                                          (a line with an "id" runs without waiting; its answer carries the id;
//                                          once the input ends, the double's clock runs on while such calls wait)
//   velnor-invoke [options] --native-command ID   a command the native host serves itself
//   velnor-invoke [options] --text-at-point X,Y   the accessible text under a screen point, as JSON
//   velnor-invoke --list-unimplemented
//   velnor-invoke [options] --serve [--main FILE]   the loopback command server until killed; FILE scripts
//                                          the main window: {"commands":[CommandInfo…],"replies":{"<id>":R}},
//                                          R an object (the reply), "echo" ({"result":args}), null (never
//                                          answered) or a list used in turn, its last repeated
// --secrets keyring uses the desktop's Secret Service in place of the double's store.
// Log lines go to standard error with --log (at the profile's log level), nowhere without it.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <functional>
#include <thread>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/runtime.h"
#include "app/ui_thread.h"
#include "commands/clipboard/point_probe.h"
#include "commands/media/audio_media_server.h"
#include "commands/window/webview_liveness.h"
#include "context/app_context.h"
#include "host.h"
#include "logging/log_level.h"
#include "logging/logging.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/linux_clock.h"
#include "platform/linux/tesseract_recognition.h"
#include "platform/linux/x11_highlight.h"
#include "platform/linux/secret_store_libsecret.h"
#include "platform/linux/x11_input_hooks.h"
#include "platform/linux/x11_pointer.h"
#include "platform/linux/proc_processes.h"
#include "platform/linux/x11_overlay.h"
#include "platform/linux/x11_screen.h"
#include "platform/linux/x11_system.h"
#include "hooks/hook_threads.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_key_injector.h"
#include "platform/linux/x11_screen.h"
#include "platform/linux/x11_system.h"
#include "paths/storage_layout.h"
#include "plugins/local_command_server/local_command_server.h"
#include "services/event_service.h"
#include "support/json_limits.h"

namespace {


using namespace velnor;

// The defaults describe a run with no flags: window `main`, the doubles for both platform and
// secrets, and `{}` as the arguments. `command` stays empty whenever a mode flag takes the place
// of a positional command.
struct Options {
  std::string window = "main";
  std::string platform = "fake";
  std::string secrets = "fake";
  std::optional<std::string> scenario_path;
  bool events = false;
  bool stdin_mode = false;
  bool dump_state = false;
  bool log = false;
  bool list_unimplemented = false;
  bool serve = false;
  std::optional<std::string> main_script;
  std::optional<std::string> native_command;
  std::optional<platform::Point> text_at_point;
  std::string command;
  std::string args = "{}";
};

constexpr const char* kUsage =
    "usage: velnor-invoke [--window LABEL] [--platform fake|x11] [--fake SCENARIO.json] [--secrets fake|keyring]\n"
    "                     [--events] [--dump-state] [--log]\n"
    "                     (COMMAND 'JSON' | --stdin | --native-command ID | --text-at-point X,Y | --list-unimplemented\n"
    "                      | --serve [--main FILE])\n";

// Returns nullopt for a usage error, which main answers with the usage text and exit code 2. An
// argument that matches no flag counts as positional, even one that starts with dashes, so a
// misspelled flag is either taken as the command name or turned down by the positional count at
// the end.
std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the value after the current flag by moving the loop's own index, so the loop doesn't
    // see that value again as an argument. For `--window aux CMD`, i goes from 1 to 2 here and the
    // loop goes on at 3 with CMD. A flag that ends the line gets nullopt.
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--window") {
      auto v = next();
      if (!v) return std::nullopt;
      o.window = *v;
    } else if (a == "--platform") {
      auto v = next();
      if (!v || (*v != "fake" && *v != "x11")) return std::nullopt;
      o.platform = *v;
    } else if (a == "--secrets") {
      auto v = next();
      if (!v || (*v != "fake" && *v != "keyring")) return std::nullopt;
      o.secrets = *v;
    } else if (a == "--fake") {
      o.scenario_path = next();
      if (!o.scenario_path) return std::nullopt;
    } else if (a == "--events") {
      o.events = true;
    } else if (a == "--stdin") {
      o.stdin_mode = true;
    } else if (a == "--dump-state") {
      o.dump_state = true;
    } else if (a == "--log") {
      o.log = true;
    } else if (a == "--native-command") {
      o.native_command = next();
      if (!o.native_command) return std::nullopt;
    } else if (a == "--text-at-point") {
      auto v = next();
      int x = 0, y = 0;
      char comma = 0;
      // A missing value becomes an empty string, so it fails the extraction just as a malformed
      // one does. `120,45` gives x 120, the comma and y 45. `120 45` would read `4` into the
      // comma's place and 5 into y, which is why the separator is compared as well.
      std::istringstream in(v.value_or(""));
      if (!(in >> x >> comma >> y) || comma != ',') return std::nullopt;
      o.text_at_point = platform::Point{x, y};
    } else if (a == "--serve") {
      o.serve = true;
    } else if (a == "--main") {
      o.main_script = next();
      if (!o.main_script) return std::nullopt;
    } else if (a == "--list-unimplemented") {
      o.list_unimplemented = true;
    } else {
      positional.push_back(a);
    }
  }
  if (o.main_script && !o.serve) return std::nullopt;
  // A mode flag replaces the command, so no positional may stand beside it. Several mode flags
  // together do pass; main then runs the first that matches in its own order: list, native
  // command, text at point, serve, stdin.
  if (o.list_unimplemented || o.stdin_mode || o.native_command || o.text_at_point || o.serve) return positional.empty() ? std::optional(o) : std::nullopt;
  if (positional.empty() || positional.size() > 2) return std::nullopt;
  o.command = positional[0];
  // With a single positional the arguments keep their default, so `CMD` runs the same as `CMD
  // '{}'`.
  if (positional.size() == 2) o.args = positional[1];
  return o;
}

// Held over a whole line, its newline and the flush, because events and answers can be printed
// from different threads and each must stay on a line of its own.
std::mutex g_out_mutex;

void print_line(const std::string& line) {
  std::lock_guard lock(g_out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class PrintingEvents final : public app::EventSink {
 public:
  using Hook = std::function<void(const std::optional<std::string>&, const std::string&, const json&)>;
  explicit PrintingEvents(bool enabled) : enabled_(enabled) {}
  // Printing depends on the flag, but the listeners and the hook hear the event either way. The
  // line is printed first, so whatever a listener or the hook prints in response comes after the
  // event that caused it.
  Outcome<> emit(const std::optional<std::string>& target, const std::string& event, const json& payload) override {
    if (enabled_) {
      json line = {{"event", event}, {"target", target ? json(*target) : json(nullptr)}, {"payload", payload}};
      print_line(line.dump());
    }
    listeners_.fire(event, payload);
    if (hook_) hook_(target, event, payload);
    return ok_status();
  }
  // The id returned here is the one remove_listener takes.
  uint64_t listen_once(const std::string& event, HostListener listener) override {
    return listeners_.add(event, std::move(listener));
  }
  void remove_listener(uint64_t id) override { listeners_.remove(id); }
  // What a page's emit does: the host's listeners hear it.
  void page_emit(const std::string& event, const json& payload) { listeners_.fire(event, payload); }
  // Set once before anything emits.
  void set_hook(Hook hook) { hook_ = std::move(hook); }

 private:
  bool enabled_;
  services::OnceListeners listeners_;
  Hook hook_;
};

std::optional<json> read_json_file(const std::string& path, std::string& error);

// A scripted main window for --serve: pushes its catalogue, redeems each
// forwarded request's proof as `main` and answers from its script.
class ScriptedMain {
 public:
  // A script without `commands` pushes an empty catalogue. `replies` that is missing or not an
  // object leaves the map empty, and then each request is answered with the 404 from next_reply.
  ScriptedMain(Host& host, PrintingEvents& events, json script) : host_(host), events_(events) {
    commands_ = script.contains("commands") ? script["commands"] : json::array();
    if (script.contains("replies") && script["replies"].is_object()) {
      for (auto& [id, reply] : script["replies"].items()) replies_[id] = reply;
    }
  }

  // Runs inside PrintingEvents::emit, on the thread of whoever emitted. The answer is therefore
  // spawned on the runtime instead of being worked out within the emitter's call, and the payload
  // is copied because the reference is only good until emit returns.
  void on_event(const std::optional<std::string>& target, const std::string& event, const json& payload) {
    if (event == plugins::kServerReadyEvent) return push_commands();
    // An event without a target is passed over too: nullopt doesn't compare equal to `main`.
    if (event != "local-command:request" || target != std::optional<std::string>("main")) return;
    json request = payload;
    host_.app().runtime().spawn([this, request] { answer(request); });
  }

  // Called by run_serve before the server starts and again on each server-ready event. The
  // dispatch isn't waited for; a failure shows only as a line on standard error.
  void push_commands() {
    host_.dispatcher().dispatch(commands::InvokeRequest{
        "local_command_sync_commands", json{{"commands", commands_}}, false, "main", [](commands::CommandResult r) {
          if (!r.ok()) std::fprintf(stderr, "local_command_sync_commands: %s\n", r.error().dump().c_str());
        }});
  }

 private:
  // Redeems the proof first and looks up the reply in the callback of that call. A request whose
  // proof is turned down therefore uses up no turn of a scripted list. Missing ids or proof become
  // empty strings and are left for the consuming command to judge.
  void answer(const json& request) {
    std::string id = request.value("id", "");
    std::string request_id = request.value("requestId", "");
    json args = {{"requestId", request_id}, {"id", id}, {"requestProof", request.value("requestProof", "")}};
    json call_args = request.contains("args") ? request["args"] : json(nullptr);
    host_.dispatcher().dispatch(commands::InvokeRequest{
        "local_command_consume_request_proof", args, false, "main",
        [this, id, request_id, call_args](commands::CommandResult r) {
          json reply;
          // Only a literal JSON true counts as redeemed. An error, false, null or any other value
          // leads to the 403 reply.
          if (!r.ok() || r.value() != json(true)) {
            reply = {{"error", "Rejected unauthenticated local command request: " + id}, {"status", 403}};
          } else {
            auto next = next_reply(id, call_args);
            if (!next) return;  // a main that never answers
            reply = *next;
          }
          // Goes through page_emit and not emit, so the reply reaches the host's listeners without
          // being printed as an event or coming back through the hook. The request id in the event
          // name ties the reply to its request.
          events_.page_emit("local-command:response:" + request_id, reply);
        }});
  }

  // Returns nullopt when the script says to stay silent, which differs from an unknown id: that
  // one gets a 404 reply. The lock covers the turn counters, since requests are answered from
  // spawned tasks and two of them may ask for the same id at once.
  std::optional<json> next_reply(const std::string& id, const json& args) {
    std::lock_guard lock(mutex_);
    auto it = replies_.find(id);
    if (it == replies_.end()) return json{{"error", "Command not found: " + id}, {"status", 404}};
    json r = it->second;
    if (r.is_array()) {
      if (r.empty()) return std::nullopt;
      size_t& used = turns_[id];
      // With a list of two, the counter values 0, 1 and 2 pick entries 0, 1 and 1: the index stops
      // at the last entry while the counter runs on. The empty list was handled above, so size() -
      // 1 can't wrap around.
      json pick = r[std::min(used, r.size() - 1)];
      ++used;
      r = pick;
    }
    // Tested after the list pick, so null and `echo` work as entries of a list as well. `[null,
    // {...}]` leaves the first request unanswered and replies to the second.
    if (r.is_null()) return std::nullopt;
    if (r == json("echo")) return json{{"result", args}};
    return r;
  }

  Host& host_;
  PrintingEvents& events_;
  json commands_;
  std::mutex mutex_;
  std::map<std::string, json> replies_;
  std::map<std::string, size_t> turns_;
};

// Written by the signal handlers and polled by run_serve. The handlers do nothing but set it; the
// stopping itself happens on the main thread.
std::atomic<bool> g_stop{false};

int run_serve(Host& host, app::QueueUiThread& ui, PrintingEvents& events, const std::optional<std::string>& script_path) {
  std::optional<ScriptedMain> main_window;
  if (script_path) {
    std::string error;
    auto script = read_json_file(*script_path, error);
    if (!script) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    // Must be filled before the hook is set, because the hook dereferences the optional without a
    // test.
    main_window.emplace(host, events, *script);
    events.set_hook([&main_window](const std::optional<std::string>& target, const std::string& event, const json& payload) {
      main_window->on_event(target, event, payload);
    });
    main_window->push_commands();
  }
  // Installed before the server starts, so a signal that arrives during the start isn't lost: the
  // loop below then ends at its first test and the server is still stopped in the usual way.
  std::signal(SIGTERM, [](int) { g_stop = true; });
  std::signal(SIGINT, [](int) { g_stop = true; });
  auto server = plugins::start_local_command_server(host.app());
  if (!server) return 1;
  while (!g_stop) ui.run_pending(std::chrono::milliseconds(50));
  server->stop();
  return 0;
}

// Only notes an exit or restart that a command asks for, so the process lives on to print its
// answer, and main can add the request to the dumped state.
class RecordingExit final : public app::ExitControl {
 public:
  void exit(int code) override { requested = code; }
  void restart() override { restart_requested = true; }
  std::optional<int> requested;
  bool restart_requested = false;
};

// Sends one call and pumps the UI queue until its answer arrives.
commands::CommandResult call(Host& host, app::QueueUiThread& ui, std::string command, json payload,
                             std::string window) {
  // Shared with the callback, because this function can return as soon as it sees the answer,
  // while the callback is still releasing the mutex on another thread. With plain locals that
  // mutex could be gone by then.
  auto done = std::make_shared<std::optional<commands::CommandResult>>();
  auto mutex = std::make_shared<std::mutex>();
  commands::InvokeRequest request{std::move(command), std::move(payload), false, std::move(window),
                                  [done, mutex, &ui](commands::CommandResult r) {
                                    {
                                      std::lock_guard lock(*mutex);
                                      *done = std::move(r);
                                    }
                                    ui.post([] {});  // wake the pump
                                  }};
  host.dispatcher().dispatch(std::move(request));
  for (;;) {
    {
      std::lock_guard lock(*mutex);
      if (done->has_value()) return std::move(**done);
    }
    // A blocking wait in place of the pump could hang: a handler may need work done on the UI
    // queue before it can answer, and this thread is the one that runs that queue.
    ui.run_pending(std::chrono::milliseconds(50));
  }
}

// Runs a native catalogue command on a worker, as the loopback command server
// does, and pumps the UI queue (which its window queries wait for) meanwhile.
Result<json> run_native(Host& host, app::QueueUiThread& ui, const std::string& id) {
  // The task holds the promise too, so it stays alive until set_value has finished, even if this
  // function has already seen the future become ready and returned.
  auto answer = std::make_shared<std::promise<Result<json>>>();
  auto done = answer->get_future();
  app::AppHandle* app = &host.app();
  host.app().runtime().spawn([app, id, answer] {
    auto result = window::run_native_command(*app, id);
    // An empty result means that no native command has this id. It is turned into an ordinary
    // error, so callers handle one kind of failure.
    answer->set_value(result ? std::move(*result) : Result<json>(fail("native command not found: " + id)));
  });
  // The zero wait only asks whether the future is ready; the pause between two tests comes from
  // the pump, at up to 5 ms a round.
  while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    ui.run_pending(std::chrono::milliseconds(5));
  }
  return done.get();
}

// `error` is written only when nullopt is returned. A file holding just `null` parses to a JSON
// null and counts as a success, since only the discarded value marks a parse failure.
std::optional<json> read_json_file(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  json parsed = parse_outside_json_or_discarded(buffer.str());
  if (parsed.is_discarded()) {
    error = "invalid JSON in " + path;
    return std::nullopt;
  }
  return parsed;
}

// Standard input read on a thread of its own, so that the UI queue keeps
// running between lines (background tasks wait on it, as on the program's
// toolkit loop).
class StdinLines {
 public:
  StdinLines() {
    // Started in the constructor's body and not in an initializer: reader_ is declared first, so
    // an initializer would start the thread before the mutex, the queue and the flag it uses are
    // built.
    reader_ = std::thread([this] {
      std::string line;
      while (std::getline(std::cin, line)) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
      }
      std::lock_guard lock(mutex_);
      // Set under the same lock and after the last line was queued. next() looks at the queue
      // before this flag, so lines still waiting are handed out before the end is reported.
      eof_ = true;
    });
  }
  // Reached only after the end of the input, where the reader has ended too.
  ~StdinLines() { reader_.join(); }
  // The next line, running `idle` while none is there; nullopt at the end.
  std::optional<std::string> next(const std::function<void()>& idle) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!lines_.empty()) {
          std::string line = std::move(lines_.front());
          lines_.pop_front();
          return line;
        }
        if (eof_) return std::nullopt;
      }
      // Runs with the lock released; otherwise the reader could not queue a line while the UI work
      // is going on.
      idle();
    }
  }

 private:
  std::thread reader_;
  std::mutex mutex_;
  std::deque<std::string> lines_;
  bool eof_ = false;
};

// Handles lines in input order. A call without an id is answered before the next line is taken,
// while tagged calls are only dispatched and may answer later, in any order. After the input ends,
// it keeps pumping until no tagged call is open.
int run_stdin(Host& host, app::QueueUiThread& ui, platform::FakePlatform* fake, const std::string& window) {
  // Counts the tagged calls that haven't answered yet. The callbacks share ownership of it with
  // this function, and the loop at the end waits for the count to reach zero.
  struct Tagged {
    std::mutex mutex;
    int open = 0;
  };
  auto tagged = std::make_shared<Tagged>();
  StdinLines input;
  std::string line;
  while (auto next = input.next([&ui] { ui.run_pending(std::chrono::milliseconds(20)); })) {
    line = std::move(*next);
    // Blank lines get no answer at all, whereas a malformed line gets an `err` line.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json request = parse_outside_json_or_discarded(line);
    // Tested before `cmd`, so a line with both runs only the native command. It is waited for even
    // when the line has an id, and its answer doesn't carry that id.
    if (request.is_object() && request.contains("native") && request["native"].is_string()) {
      auto result = run_native(host, ui, request["native"].get<std::string>());
      print_line(result.ok() ? json{{"ok", result.value()}}.dump() : json{{"err", result.error()}}.dump());
      continue;
    }
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      print_line(json{{"err", "invalid request line"}}.dump());
      continue;
    }
    // Moves the double's clock before the command on this line is dispatched, then runs what that
    // put on the UI queue. With `"afterMs": 200`, work that falls due within those 200 ms comes
    // ahead of the command, for tagged and untagged calls alike.
    if (request.contains("afterMs") && request["afterMs"].is_number() && fake) {
      fake->advance(request["afterMs"].get<int64_t>());
      ui.run_pending();
    }
    std::string label = request.value("window", window);
    if (request.contains("id")) {
      // Tagged calls run without waiting; their answers carry the id.
      {
        std::lock_guard lock(tagged->mutex);
        // Counted before the dispatch, because the answer may come at once and its callback takes
        // the count down again.
        ++tagged->open;
      }
      commands::InvokeRequest call_request{request["cmd"].get<std::string>(), request.value("args", json::object()),
                                           false, label, [tagged, id = request["id"], &ui](commands::CommandResult r) {
                                             json line = {{"id", id}};
                                             line[r.ok() ? "ok" : "err"] = r.ok() ? r.value() : r.error();
                                             // Printed before the count goes down. The other way
                                             // round, the final loop could see zero and let the
                                             // run finish with this line still unwritten.
                                             print_line(line.dump());
                                             std::lock_guard lock(tagged->mutex);
                                             --tagged->open;
                                             // Wakes the pump so the final loop notices the new
                                             // count promptly. The lock is still held here, so
                                             // that loop can't read zero and return before this
                                             // use of `ui` is over.
                                             ui.post([] {});
                                           }};
      host.dispatcher().dispatch(std::move(call_request));
      continue;
    }
    auto result = call(host, ui, request["cmd"].get<std::string>(), request.value("args", json::object()), label);
    print_line(result.ok() ? json{{"ok", result.value()}}.dump() : json{{"err", result.error()}}.dump());
  }
  for (;;) {
    {
      std::lock_guard lock(tagged->mutex);
      if (tagged->open == 0) break;
    }
    ui.run_pending(std::chrono::milliseconds(50));
    // Once the input has ended, the double's time passes for the calls still
    // waiting on it (an animation's steps), one due timer at a time.
    if (fake) {
      // Advances by exactly the time to the next timer and then runs the queue, so that a step can
      // set its follow-up timer before time moves on. With a timer due in 16 ms the clock moves
      // 16, not further, and the next round asks again.
      if (auto next = fake->next_timer_in()) {
        fake->advance(*next);
        ui.run_pending();
      }
    }
  }
  return 0;
}

}  // namespace

// Exit codes: 0 for success, 1 when setup or the command fails, 2 for bad usage or arguments that
// aren't JSON. Until the audio thread starts, errors return directly; after that they go into
// `status`, so that the shutdown steps at the end are still run.
int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  auto context = std::make_shared<const AppContext>(build_app_context(
      std::shared_ptr<const assets::EmbeddedAssetTable>(&assets::embedded_asset_table(), [](auto*) {})));
  if (auto named = storage::set_product_dir_name(context->config.product_name); !named) {
    std::fprintf(stderr, "%s\n", named.error().c_str());
    return 1;
  }

  json scenario = json::object();
  if (options->scenario_path) {
    std::string error;
    auto parsed = read_json_file(*options->scenario_path, error);
    if (!parsed) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    scenario = *parsed;
  }
  // Built for x11 runs too. Its platform is the base, and the x11 branch replaces single members
  // of it; whatever isn't replaced is still served by the double.
  auto fake = platform::FakePlatform::from_scenario(scenario);
  if (!fake) {
    std::fprintf(stderr, "%s\n", fake.error().c_str());
    return 1;
  }

  app::Runtime runtime;
  app::QueueUiThread ui;
  PrintingEvents events(options->events);
  RecordingExit exit_control;
  platform::Platform platform = (*fake)->platform();
  // `platform` gets bare pointers to these objects, so they are declared here and not inside the
  // x11 branch, and ahead of the host. Locals are destroyed in reverse order, so the host goes
  // first and the objects it points to afterwards.
  std::unique_ptr<platform::LinuxClock> clock;
  std::unique_ptr<platform::X11Screen> screen;
  std::unique_ptr<platform::X11System> system;
  std::unique_ptr<platform::X11Pointer> pointer;
  std::unique_ptr<platform::X11InputHooks> input;
  platform::ProcProcesses processes;
  platform::X11Overlays overlays;
  std::unique_ptr<platform::X11Clipboard> clipboard;
  std::unique_ptr<platform::X11KeyInjector> keys;
  std::unique_ptr<platform::AtspiAccessibility> accessibility;
  platform::TesseractRecognition text_recognition;
  platform::X11Highlights highlights;
  if (options->platform == "x11") {
    screen = platform::X11Screen::open();
    // Without a screen the x11 run ends here. A system or pointer that fails to open is milder:
    // the tests below then leave the double's version in place.
    if (!screen) {
      std::fputs("x11 platform: cannot open display\n", stderr);
      return 1;
    }
    clock = std::make_unique<platform::LinuxClock>(runtime.io());
    platform.clock = clock.get();
    platform.screen = screen.get();
    // The desktop's input, windows, processes, clipboard and keys; click settings are GTK's defaults.
    system = platform::X11System::open();
    pointer = platform::X11Pointer::open();
    input = platform::X11InputHooks::open(platform::PointerMetrics{400, 10, 10, 8, 8});
    if (system) platform.system = system.get();
    if (pointer) platform.pointer = pointer.get();
    platform.input = input.get();
    platform.processes = &processes;
    clipboard = platform::X11Clipboard::open();
    keys = platform::X11KeyInjector::open();
    platform.clipboard = clipboard.get();
    platform.keys = keys.get();
    // Lets the accessibility part ask which process owns the window under a point, with 0 standing
    // for no X11 system. It keeps a bare pointer to `system`, which is declared earlier and so is
    // destroyed later.
    accessibility = std::make_unique<platform::AtspiAccessibility>(
        [s = system.get()](platform::Point at) { return s ? s->window_at_point(at).pid : 0u; });
    platform.accessibility = accessibility.get();
    platform.ocr = &text_recognition;
    platform.highlights = &highlights;
    platform.overlays = &overlays;
  }

  // Declared outside the condition, so the pointer stored in `platform` stays valid for as long as
  // the host exists.
  platform::LibsecretStore keyring;
  if (options->secrets == "keyring") platform.secrets = &keyring;

  HostParts parts{context, platform, &ui, &runtime, &events, &exit_control};
  auto audio = media::ExtensionAudioMediaState::create();
  auto log_state = std::make_shared<RuntimeLogState>(read_startup_log_level());
  // Standard error carries failed answers; log lines join them only when asked for.
  (void)log::build_service(
      {.to_stdout = false, .level_cell = log_state->level_cell(), .flush_interval = {}, .to_stderr = options->log});
  Host host(parts, log_state, *audio);
  // Hook events reach the printed events as they reach the windows.
  hooks::set_hook_app_handle(host.app());
  // The audio proxy is up before the first call, so that a shell can fetch
  // what a call prepared; it stops with the program.
  auto audio_server = media::AudioMediaServer::bind(*audio, *platform.clock);
  // Remains without a thread if the bind fails. That failure is logged and the run goes on; the
  // joinable() test at the end tells the two cases apart.
  std::thread audio_serving;
  if (audio_server) {
    log::info(media::kAudioLogTarget, "[audio-media] server started port=" + std::to_string((*audio_server)->port()));
    audio_serving = std::thread([server = audio_server->get()] { (void)server->serve(); });
  } else {
    log::error(log::kRootTarget, "[audio-media] failed to start: " + audio_server.error());
  }

  int status = 0;
  if (options->list_unimplemented) {
    for (auto name : host.dispatcher().unimplemented()) print_line(std::string(name));
  } else if (options->native_command) {
    auto result = run_native(host, ui, *options->native_command);
    if (result.ok()) {
      print_line(result.value().dump());
    } else {
      std::fprintf(stderr, "%s\n", result.error().c_str());
      status = 1;
    }
  } else if (options->text_at_point) {
    // Reads straight from the platform, without going through the dispatcher, so the window label
    // plays no part here.
    print_line(clipboard::to_json(clipboard::read_text_at_point(platform, *options->text_at_point)).dump());
  } else if (options->serve) {
    status = run_serve(host, ui, events, options->main_script);
  } else if (options->stdin_mode) {
    status = run_stdin(host, ui, fake->get(), options->window);
  } else {
    json payload = parse_outside_json_or_discarded(options->args);
    if (payload.is_discarded()) {
      // Not a return: the audio proxy's thread still has to be stopped below.
      std::fputs("invalid JSON arguments\n", stderr);
      status = 2;
    } else if (auto result = call(host, ui, options->command, payload, options->window); result.ok()) {
      print_line(result.value().dump());
    } else {
      const json& err = result.error();
      // An error that is a plain string is printed without its JSON quotes; any other shape is
      // printed as JSON.
      std::string text = err.is_string() ? err.get<std::string>() : err.dump();
      std::fprintf(stderr, "%s\n", text.c_str());
      status = 1;
    }
  }
  // Runs work that was posted but not yet handled when the answer came, so that its effects are in
  // the state dumped below.
  ui.run_pending();
  if (options->dump_state) {
    json state = (*fake)->dump_state();
    if (exit_control.requested) state["exitRequested"] = *exit_control.requested;
    if (exit_control.restart_requested) state["restartRequested"] = true;
    print_line(json{{"state", state}}.dump());
  }
  // Shutdown goes from the outside in: first the input hooks, then the audio proxy, then the
  // runtime. The host and the platform objects still exist through all of it and are destroyed
  // only when main returns.
  hooks::shutdown_input_hooks();
  if (audio_serving.joinable()) {
    (*audio_server)->stop();
    (*audio)->transfers()->stop_all();  // ends the answers that still stream
    // serve() has to be told to stop before this, or the join would not return. Leaving the join
    // out would end the program through std::terminate when the thread object is destroyed.
    audio_serving.join();
  }
  // Comes while the host is alive, since spawned tasks hold bare pointers to the host's app.
  runtime.shutdown();
  return status;
}
