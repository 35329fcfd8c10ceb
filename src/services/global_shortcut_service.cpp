/*
 * Turns page commands into key grabs and routes the resulting key events back to the window that
 * asked for them. A command goes from handle to a blocking task, where run takes operation_mutex_
 * and works on registered_. Key events come in through the listener set in the constructor and
 * meet the commands only at that table, which mutex_ guards. Where both locks are needed,
 * operation_mutex_ is taken first, and mutex_ is not held across a grab, an ungrab or an emit.
 */
#include "services/global_shortcut_service.h"

#include <set>

#include "logging/logging.h"
#include "services/accelerator.h"
#include "services/shell_args.h"

namespace velnor::services {
namespace {

using commands::CommandResult;
using commands::error;

constexpr std::string_view kLogTarget = "velnor_lib::services::global_shortcut";

// {shortcuts: [...]} or {shortcut: "..."}.
Result<std::vector<std::string>> shortcut_list(const ShellArgs& args) {
  if (args.find("shortcuts")) return args.strings("shortcuts");
  auto one = args.string("shortcut");
  if (!one) return fail(args.invalid("shortcuts", "missing required key shortcuts"));
  return std::vector<std::string>{*one};
}

}  // namespace

GlobalShortcutService::GlobalShortcutService(app::AppHandle& app, platform::GlobalKeys& keys) : app_(app), keys_(keys) {
  keys_.set_listener([this](const platform::KeyChord& chord, bool pressed) { on_key(chord, pressed); });
}

// Key events are cut off first; taking operation_mutex_ then waits for a command that is already
// running, so the loop sees a settled table.
GlobalShortcutService::~GlobalShortcutService() {
  keys_.set_listener(nullptr);
  std::lock_guard op(operation_mutex_);
  for (const auto& [chord, entry] : registered_) release(chord);
}

void GlobalShortcutService::handle(app::ShellCall call) {
  // Grabs wait for a round trip to the display server: keep them off the calling thread.
  app_.runtime().spawn_blocking([this, call = std::move(call)]() mutable { call.reply(run(call)); });
}

void GlobalShortcutService::release(const platform::KeyChord& chord) {
  if (auto done = keys_.ungrab(chord); !done) log::warn(kLogTarget, "[global-shortcut] ungrab failed: " + done.error());
}

CommandResult GlobalShortcutService::register_shortcuts(const std::vector<std::string>& texts,
                                                        const std::string& owner) {
  // The whole list is checked before the first grab, so a bad accelerator or a duplicate returns
  // with nothing to undo. seen catches a chord named twice in one call, which registered_ can't
  // show yet.
  std::vector<std::pair<platform::KeyChord, std::string>> wanted;
  std::set<platform::KeyChord> seen;
  {
    std::lock_guard lock(mutex_);
    for (const auto& text : texts) {
      auto chord = parse_accelerator(text);
      if (!chord) return error(chord.error());
      if (registered_.count(*chord) || !seen.insert(*chord).second) {
        return error("shortcut \"" + text + "\" is already registered");
      }
      wanted.emplace_back(*chord, text);
    }
  }
  std::vector<platform::KeyChord> grabbed;
  for (const auto& [chord, text] : wanted) {
    auto result = keys_.grab(chord);
    if (!result || *result == platform::GrabResult::TakenByOther) {
      // Undoes the grabs made before the failing one: if the third of three chords is taken, the
      // first two are ungrabbed and the table was never touched.
      for (const auto& undo : grabbed) release(undo);
      if (!result) return error("shortcut \"" + text + "\" cannot be registered: " + result.error());
      return error("shortcut \"" + text + "\" is already registered by another application");
    }
    grabbed.push_back(chord);
  }
  std::lock_guard lock(mutex_);
  // The duplicate check above still holds here because run keeps operation_mutex_ locked
  // throughout. A key pressed between its grab and this insert finds no entry and is dropped by
  // on_key.
  for (const auto& [chord, text] : wanted) registered_[chord] = Entry{text, owner};
  return json(nullptr);
}

CommandResult GlobalShortcutService::run(const app::ShellCall& call) {
  ShellArgs args(kGlobalShortcutServiceName, call);
  std::lock_guard op(operation_mutex_);
  if (call.command == "register" || call.command == "register_all") {
    auto texts = shortcut_list(args);
    if (!texts) return error(texts.error());
    return register_shortcuts(*texts, call.caller);
  }
  if (call.command == "unregister") {
    auto texts = shortcut_list(args);
    if (!texts) return error(texts.error());
    // Every text is parsed before anything is erased, so one bad accelerator leaves all shortcuts
    // registered.
    std::vector<platform::KeyChord> chords;
    for (const auto& text : *texts) {
      auto chord = parse_accelerator(text);
      if (!chord) return error(chord.error());
      chords.push_back(*chord);
    }
    for (const auto& chord : chords) {
      bool held = false;
      {
        std::lock_guard lock(mutex_);
        // A chord listed twice is released once, since the second erase returns 0.
        held = registered_.erase(chord) > 0;
      }
      if (held) release(chord);
    }
    return json(nullptr);
  }
  if (call.command == "unregister_all") {
    std::map<platform::KeyChord, Entry> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(registered_);
    }
    for (const auto& [chord, entry] : all) release(chord);
    return json(nullptr);
  }
  if (call.command == "is_registered") {
    auto text = args.string("shortcut");
    if (!text) return error(text.error());
    auto chord = parse_accelerator(*text);
    if (!chord) return error(chord.error());
    std::lock_guard lock(mutex_);
    return json(registered_.count(*chord) > 0);
  }
  return error("unknown command plugin:global-shortcut|" + call.command);
}

void GlobalShortcutService::on_key(const platform::KeyChord& chord, bool pressed) {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    auto it = registered_.find(chord);
    if (it == registered_.end()) return;
    // Copied so that the emit below runs without the lock and a concurrent unregister can't pull
    // the entry away.
    entry = it->second;
  }
  json payload = {{"shortcut", entry.shortcut}, {"state", pressed ? "Pressed" : "Released"}};
  if (auto sent = app_.emit_to(entry.owner, std::string(kGlobalShortcutEvent), payload); !sent) {
    log::debug(kLogTarget, "[global-shortcut] event not delivered to " + entry.owner + ": " + sent.error());
  }
}

}  // namespace velnor::services
