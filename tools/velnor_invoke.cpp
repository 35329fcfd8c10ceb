// velnor-invoke: runs host commands from the shell through the real
// dispatcher and handlers, over the profile that LOCALAPPDATA names.
//
//   velnor-invoke [--window LABEL] [--platform fake|x11] [--fake SCENARIO.json]
//                 [--events] [--dump-state] COMMAND 'JSON'
//   velnor-invoke [options] --stdin        one call a line, one answer a line
//   velnor-invoke --list-unimplemented
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "app/runtime.h"
#include "app/ui_thread.h"
#include "context/app_context.h"
#include "host.h"
#include "logging/log_level.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/linux_clock.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_key_injector.h"
#include "platform/linux/x11_screen.h"
#include "platform/linux/x11_system.h"
#include "paths/storage_layout.h"

namespace {


using namespace velnor;

struct Options {
  std::string window = "main";
  std::string platform = "fake";
  std::optional<std::string> scenario_path;
  bool events = false;
  bool stdin_mode = false;
  bool dump_state = false;
  bool list_unimplemented = false;
  std::string command;
  std::string args = "{}";
};

constexpr const char* kUsage =
    "usage: velnor-invoke [--window LABEL] [--platform fake|x11] [--fake SCENARIO.json] [--events]\n"
    "                     [--dump-state] (COMMAND 'JSON' | --stdin | --list-unimplemented)\n";

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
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
    } else if (a == "--fake") {
      o.scenario_path = next();
      if (!o.scenario_path) return std::nullopt;
    } else if (a == "--events") {
      o.events = true;
    } else if (a == "--stdin") {
      o.stdin_mode = true;
    } else if (a == "--dump-state") {
      o.dump_state = true;
    } else if (a == "--list-unimplemented") {
      o.list_unimplemented = true;
    } else {
      positional.push_back(a);
    }
  }
  if (o.list_unimplemented || o.stdin_mode) return positional.empty() ? std::optional(o) : std::nullopt;
  if (positional.empty() || positional.size() > 2) return std::nullopt;
  o.command = positional[0];
  if (positional.size() == 2) o.args = positional[1];
  return o;
}

std::mutex g_out_mutex;

void print_line(const std::string& line) {
  std::lock_guard lock(g_out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class PrintingEvents final : public app::EventSink {
 public:
  explicit PrintingEvents(bool enabled) : enabled_(enabled) {}
  Outcome<> emit(const std::optional<std::string>& target, const std::string& event, const json& payload) override {
    if (enabled_) {
      json line = {{"event", event}, {"target", target ? json(*target) : json(nullptr)}, {"payload", payload}};
      print_line(line.dump());
    }
    return ok_status();
  }

 private:
  bool enabled_;
};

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
    ui.run_pending(std::chrono::milliseconds(50));
  }
}

std::optional<json> read_json_file(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  json parsed = json::parse(buffer.str(), nullptr, false);
  if (parsed.is_discarded()) {
    error = "invalid JSON in " + path;
    return std::nullopt;
  }
  return parsed;
}

int run_stdin(Host& host, app::QueueUiThread& ui, platform::FakePlatform* fake, const std::string& window) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json request = json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      print_line(json{{"err", "invalid request line"}}.dump());
      continue;
    }
    if (request.contains("afterMs") && request["afterMs"].is_number() && fake) {
      fake->advance(request["afterMs"].get<int64_t>());
      ui.run_pending();
    }
    std::string label = request.value("window", window);
    auto result = call(host, ui, request["cmd"].get<std::string>(), request.value("args", json::object()), label);
    print_line(result.ok() ? json{{"ok", result.value()}}.dump() : json{{"err", result.error()}}.dump());
  }
  return 0;
}

}  // namespace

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
  std::unique_ptr<platform::LinuxClock> clock;
  std::unique_ptr<platform::X11Screen> screen;
  std::unique_ptr<platform::X11Clipboard> clipboard;
  std::unique_ptr<platform::X11KeyInjector> keys;
  std::unique_ptr<platform::X11System> system;
  if (options->platform == "x11") {
    screen = platform::X11Screen::open();
    if (!screen) {
      std::fputs("x11 platform: cannot open display\n", stderr);
      return 1;
    }
    clock = std::make_unique<platform::LinuxClock>(runtime.io());
    platform.clock = clock.get();
    platform.screen = screen.get();
    clipboard = platform::X11Clipboard::open();
    keys = platform::X11KeyInjector::open();
    system = platform::X11System::open();
    platform.clipboard = clipboard.get();
    platform.keys = keys.get();
    if (system) platform.system = system.get();
  }

  HostParts parts{context, platform, &ui, &runtime, &events, &exit_control};
  auto audio = media::ExtensionAudioMediaState::create();
  Host host(parts, std::make_shared<RuntimeLogState>(read_startup_log_level()), *audio);

  int status = 0;
  if (options->list_unimplemented) {
    for (auto name : host.dispatcher().unimplemented()) print_line(std::string(name));
  } else if (options->stdin_mode) {
    status = run_stdin(host, ui, fake->get(), options->window);
  } else {
    json payload = json::parse(options->args, nullptr, false);
    if (payload.is_discarded()) {
      std::fputs("invalid JSON arguments\n", stderr);
      return 2;
    }
    auto result = call(host, ui, options->command, payload, options->window);
    if (result.ok()) {
      print_line(result.value().dump());
    } else {
      const json& err = result.error();
      std::string text = err.is_string() ? err.get<std::string>() : err.dump();
      std::fprintf(stderr, "%s\n", text.c_str());
      status = 1;
    }
  }
  ui.run_pending();
  if (options->dump_state) {
    json state = (*fake)->dump_state();
    if (exit_control.requested) state["exitRequested"] = *exit_control.requested;
    if (exit_control.restart_requested) state["restartRequested"] = true;
    print_line(json{{"state", state}}.dump());
  }
  runtime.shutdown();
  return status;
}
