// The clipboard commands of the web UI: read and write, the monitor, the
// OCR import payload and the simulated Ctrl+key chords. The clipboard and
// key work runs on the blocking pool.
#include <future>

#include "assets/local_files.h"
#include "commands/clipboard/clipboard_access.h"
#include "commands/clipboard/clipboard_import.h"
#include "commands/clipboard/clipboard_monitor.h"
#include "commands/clipboard/key_simulation.h"
#include "commands/command_handlers.h"

namespace velnor::commands {
namespace {

// Runs `work` on the blocking pool and waits for its answer; an exception
// escaping it answers "Task failed: …".
CommandResult run_blocking(app::AppHandle& app, std::function<CommandResult()> work) {
  // Shared between this function and the task, because std::promise cannot be copied and the task
  // keeps its own hold on it.
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto answer = promise->get_future();
  app.runtime().spawn_blocking([promise, work = std::move(work)] {
    try {
      promise->set_value(work());
    } catch (const std::exception& e) {
      // The promise must be given a value on this way out too, or the caller would not get the
      // error as an ordinary answer.
      promise->set_value(error(std::string("Task failed: ") + e.what()));
    } catch (...) {
      promise->set_value(error("Task failed: unknown error"));
    }
  });
  // Blocks until the task has answered. Work passed in may therefore refer to objects of the
  // waiting handler, such as the app.
  return answer.get();
}

// May be null, when the display offers no clipboard; the handlers test for that before they start
// any work.
platform::Clipboard* clipboard_of(app::AppHandle& app) { return app.platform().clipboard; }

// The monitor's state lives with the application from its first use on.
clipboard::ClipboardMonitorState& monitor_state(app::AppHandle& app) {
  // The state is created on first need, so stopping a monitor that was never started also works on
  // a real object.
  if (auto state = app.state_handle<clipboard::ClipboardMonitorState>()) return *state;
  app.states().manage(std::make_shared<clipboard::ClipboardMonitorState>(), "ClipboardMonitorState");
  return app.state<clipboard::ClipboardMonitorState>();
}

// The verb completes the sentence, "read" or "write", so the message begins like the one a failed
// clipboard call gives.
CommandResult no_clipboard(const char* verb) {
  return error(std::string("Failed to ") + verb + " clipboard: " +
               platform::clipboard_other_error("no clipboard on this display"));
}

}  // namespace

void register_clipboard_commands(HandlerTable& table) {
  table.bind("read_clipboard", [](CommandCall& call) -> CommandResult {
    auto* clipboard = clipboard_of(call.app);
    if (!clipboard) return no_clipboard("read");
    return run_blocking(call.app, [clipboard]() -> CommandResult {
      auto text = clipboard::read_clipboard(*clipboard);
      if (!text) return error(text.error());
      return json(*text);
    });
  });
  table.bind("write_clipboard", [](CommandCall& call) -> CommandResult {
    auto* clipboard = clipboard_of(call.app);
    if (!clipboard) return no_clipboard("write");
    // Taken out of the call before the work is queued, and copied into the task, so the task does
    // not touch the call itself.
    std::string text = call.get<std::string>("text");
    return run_blocking(call.app, [clipboard, text]() -> CommandResult {
      auto written = clipboard::write_clipboard(*clipboard, text);
      if (!written) return error(written.error());
      return json(nullptr);
    });
  });
  table.bind("start_clipboard_monitor", [](CommandCall& call) -> CommandResult {
    // Starting and stopping run directly on the calling thread, unlike the clipboard reads and
    // writes.
    auto started = monitor_state(call.app).start(call.app);
    if (!started) return error(started.error());
    return json(nullptr);
  });
  table.bind("stop_clipboard_monitor", [](CommandCall& call) -> CommandResult {
    monitor_state(call.app).stop();
    return json(nullptr);
  });
  table.bind("read_clipboard_import_payload", [](CommandCall& call) -> CommandResult {
    auto* clipboard = clipboard_of(call.app);
    // Without a clipboard this command answers with a default payload instead of an error, unlike
    // plain read and write.
    if (!clipboard) return to_json(clipboard::ClipboardImportPayload{});
    return run_blocking(call.app, [clipboard]() -> CommandResult {
      auto payload = clipboard::read_clipboard_import_payload(*clipboard);
      if (!payload) return error(payload.error());
      // Listed files may be shown by the OCR window: each one by its exact path.
      for (const auto& path : payload->paths) assets::local_file_grants().grant(path);
      return to_json(*payload);
    });
  });
  table.bind("simulate_keyboard_shortcut", [](CommandCall& call) -> CommandResult {
    // Only a key that allowed_key accepts goes further; its error is returned before any work is
    // queued.
    auto key = clipboard::allowed_key(call.get<std::string>("key"));
    if (!key) return error(key.error());
    auto& app = call.app;
    // The app is captured by reference, which holds because run_blocking returns only after the
    // task has answered.
    return run_blocking(app, [&app, key = *key]() -> CommandResult {
      auto done = clipboard::ctrl_key_chord(app.platform(), key);
      if (!done) return error(done.error());
      return json(nullptr);
    });
  });
  // The order is check the key, hide the window, wait, then send the chord. A refused key returns
  // before the hiding, so the window stays as it was.
  table.bind("hide_and_simulate_shortcut", [](CommandCall& call) -> CommandResult {
    auto key = clipboard::allowed_key(call.get<std::string>("key"));
    if (!key) return error(key.error());
    auto& app = call.app;
    // Runs on the calling thread and yields the window that the task then waits for.
    auto hidden = clipboard::hide_for_shortcut(app, call.get<std::string>("label"));
    if (!hidden) return error(hidden.error());
    return run_blocking(app, [&app, key = *key, window = *hidden]() -> CommandResult {
      // The chord goes to the window that has the focus, so it is sent only after this wait; sent
      // earlier it could land in the window being hidden.
      clipboard::wait_until_not_foreground(app.platform().system, window);
      auto done = clipboard::ctrl_key_chord(app.platform(), key);
      if (!done) return error(done.error());
      return json(nullptr);
    });
  });
}

}  // namespace velnor::commands
