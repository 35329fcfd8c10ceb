/*
 * Runs a capture as a chain of ever more intrusive steps and stops at the first one that yields
 * text. One Chain object lives for the whole call: it collects the path string, holds the start
 * time and turns each ending into a logged result. Because the user can switch windows at any
 * moment, the foreground check runs before the first step, after text is obtained and on both
 * sides of Ctrl+C; text obtained when that check fails is dropped. Terminal detection looks at the
 * window in front at that moment, not at the target.
 */
#include "commands/clipboard/capture_chain.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string_view>

#include "commands/clipboard/capture_checks.h"
#include "commands/clipboard/clipboard_lock.h"
#include "commands/clipboard/selection_read.h"
#include "commands/clipboard/simulated_copy.h"
#include "logging/logging.h"
#include "support/text.h"

namespace velnor::clipboard {
namespace {

using selection_capture::SelectionCapturePolicy;
using Steady = std::chrono::steady_clock;

// Window classes of terminals (Windows consoles, then X11 WM_CLASS values).
constexpr std::array<std::string_view, 2> kConsoleClasses = {"consolewindowclass", "cascadia_hosting_window_class"};
// Terminal programs, by executable base name without ".exe" (Windows names,
// then Linux ones); X11 terminals also use these as their WM_CLASS.
constexpr std::array<std::string_view, 38> kTerminalNames = {
    "wt", "cmd", "wsl", "pwsh", "bash", "hyper", "tabby", "mintty", "conhost", "wezterm", "alacritty",
    "powershell", "openconsole", "wezterm-gui", "windowsterminal", "xterm", "uxterm", "gnome-terminal-server",
    "gnome-terminal", "konsole", "kitty", "tilix", "terminator", "xfce4-terminal", "urxvt", "rxvt", "foot", "st",
    "st-256color", "org.wezfurlong.wezterm", "kgx", "lxterminal", "mate-terminal", "qterminal", "guake", "tilda",
    "org.gnome.console", "footclient"};

// Expects a lower-case name, since the table is lower case and the comparison is exact. "cmd.exe"
// is cut to "cmd" and matches, while a name that merely contains an entry does not.
bool is_terminal_name(std::string name) {
  if (text::ends_with(name, ".exe")) name.resize(name.size() - 4);
  return std::find(kTerminalNames.begin(), kTerminalNames.end(), name) != kTerminalNames.end();
}

int64_t ms_since(Steady::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

// A failed step carries the cross inside the bracket: "simulate-copy(120ms)" for text,
// "simulate-copy(✗120ms)" for none.
std::string step_piece(const char* name, bool got_text, int64_t ms) {
  return std::string(name) + (got_text ? "(" : "(✗") + std::to_string(ms) + "ms)";
}

// Keeps references to the platform and the target, so it must not outlive the call that made it.
// Each way out of the capture ends in hit, empty or target_changed, and these write the one info
// line through finish.
class Chain {
 public:
  Chain(platform::Platform& platform, const selection_capture::SelectionTarget& target,
        SelectionCapturePolicy policy)
      : platform_(platform), target_(target), policy_(policy) {}

  bool still_foreground(std::string_view reason) { return target_still_foreground(*platform_.system, target_, reason); }

  // Only the size of the text is logged, never its content. The size is a byte count, although the
  // line says "chars".
  void add_step(const char* name, const std::optional<std::string>& text, int64_t ms) {
    if (!path_.empty()) path_ += "→";
    path_ += step_piece(name, text.has_value(), ms);
    if (text) {
      log::debug(kClipboardLogTarget, std::string(name) + " → OK (" + std::to_string(ms) + "ms, " +
                                          std::to_string(text->size()) + " chars)");
    } else {
      log::debug(kClipboardLogTarget, std::string(name) + " → failed (" + std::to_string(ms) + "ms)");
    }
  }
  // Appends as is, so the caller's string brings its own arrow, as in
  // "->target-changed-after-capture".
  void add_ending(std::string_view ending) { path_ += ending; }
  // Puts "->" in front only when a step is already recorded. The plain arrow marks how the chain
  // ended or what it skipped, while "→" joins steps that really ran.
  void add_arrow_ending(std::string_view ending) {
    if (!path_.empty()) path_ += "->";
    path_ += ending;
  }

  // The log line reads the text's size before the text is moved into the result, so the order of
  // these two statements matters.
  ActiveCaptureResult finish(const char* result, std::optional<std::string> text) {
    log::info(kClipboardLogTarget, "[selection-capture-active] policy=" + std::string(policy_name(policy_)) +
                                       " result=" + result + " path=" + path_ + " duration=" +
                                       std::to_string(ms_since(started_)) +
                                       "ms textLen=" + std::to_string(text ? text->size() : 0));
    return {path_, std::move(text)};
  }
  ActiveCaptureResult hit(std::string text) { return finish("hit", std::move(text)); }
  ActiveCaptureResult empty() { return finish("empty", std::nullopt); }
  ActiveCaptureResult target_changed() { return finish("target-changed", std::nullopt); }
  void set_path(std::string path) { path_ = std::move(path); }

 private:
  platform::Platform& platform_;
  const selection_capture::SelectionTarget& target_;
  SelectionCapturePolicy policy_;
  // Set when the chain is constructed, so the logged duration also covers the first foreground
  // check.
  Steady::time_point started_ = Steady::now();
  std::string path_;
};

}  // namespace

std::optional<TerminalMatch> is_terminal_like_target(platform::System& system) {
  auto fg = system.foreground();
  if (!fg) return std::nullopt;
  TerminalMatch out;
  out.window_class = describe_window_class(system, fg->window);
  // These two words are the answers of describe_window_class for a window it could not name. The
  // class that came with the foreground snapshot then serves instead, if there is one.
  if (out.window_class == "unknown" || out.window_class == "none") {
    out.window_class = fg->window_class.empty() ? out.window_class : fg->window_class;
  }
  // Only the base name is compared: "/usr/bin/kitty" becomes "kitty". An empty path stays empty
  // and is reported as "none".
  std::string exe = fg->exe.empty() ? std::string() : std::filesystem::path(fg->exe).filename().string();
  out.process = exe.empty() ? "none" : exe;
  std::string cls = text::ascii_lower(out.window_class);
  std::string process = text::ascii_lower(exe);
  bool console_class = std::find(kConsoleClasses.begin(), kConsoleClasses.end(), cls) != kConsoleClasses.end();
  // The window class is tested before the process, so a window that matches both reports
  // "window-class". Mintty is searched as a substring, the other names must match whole.
  if (console_class || cls.find("mintty") != std::string::npos || is_terminal_name(cls)) {
    out.detail = "window-class";
  } else if (!process.empty() && is_terminal_name(process)) {
    out.detail = "process";
  } else {
    return std::nullopt;
  }
  return out;
}

ActiveCaptureResult capture_active_selection(platform::Platform& platform,
                                             const selection_capture::SelectionTarget& target,
                                             SelectionCapturePolicy policy,
                                             const selection_capture::RecentContextMatch& context) {
  Chain chain(platform, target, policy);
  if (!chain.still_foreground("target no longer foreground; skipping active capture")) {
    // No step has run yet, so the path is this single word without timings.
    chain.set_path("target-not-foreground");
    return chain.target_changed();
  }
  auto step_started = Steady::now();
  // A fresh double-click may not have its selection ready yet, so that case uses the retrying read
  // and passes the click's age along.
  const UiaSelectionRead read = double_click_pending(context)
                                    ? read_uia_selection_with_double_click_retry(platform, context.age_ms)
                                    : read_uia_selection(platform);
  // Text that cleans down to nothing counts as a failed read, so the path shows the cross and the
  // copy steps still get their turn.
  std::optional<std::string> text = read.text ? clean_captured_text(*read.text) : std::nullopt;
  chain.add_step("UIA-focused-selection", text, ms_since(step_started));
  // A password field: no copy is even tried, so its mask never reaches the clipboard.
  if (read.password) {
    chain.add_arrow_ending("password-field");
    return chain.empty();
  }

  bool copies = policy == SelectionCapturePolicy::ActiveCopySoft || policy == SelectionCapturePolicy::ActiveCopyFull;
  // Ctrl+Insert types an escape sequence into a terminal's job: the copy steps skip it.
  std::optional<TerminalMatch> terminal;
  // Looked up only when a copy would follow; a successful read or a policy without copies needs no
  // terminal check here.
  if (!text && copies) terminal = is_terminal_like_target(*platform.system);
  if (terminal) {
    log::info(kClipboardLogTarget, "[selection-capture-active] step=simulate-copy result=skipped "
                                   "reason=terminal-like-target detail=" + terminal->detail +
                                       " class=" + terminal->window_class + " process=" + terminal->process);
    chain.add_arrow_ending("simulate-copy-skipped(" + terminal->detail + ")");
  } else if (!text && copies) {
    step_started = Steady::now();
    text = simulate_copy(platform, target, context, policy);
    chain.add_step("simulate-copy", text, ms_since(step_started));
  }
  if (text) {
    // The steps above take time, and text read after a window switch may belong to another window.
    // It is therefore reported as target-changed, without the text.
    if (!chain.still_foreground("target changed after capture_selection_chain")) {
      chain.add_ending("->target-changed-after-capture");
      return chain.target_changed();
    }
    log::debug(kClipboardLogTarget, "[selection-capture-active] succeeded");
    return chain.hit(std::move(*text));
  }
  // Only the full policy goes on to Ctrl+C. A soft copy that found nothing, or a policy that
  // allows no copy, ends as empty here.
  if (policy != SelectionCapturePolicy::ActiveCopyFull) return chain.empty();

  // An earlier match is reused, but an earlier "not a terminal" is asked again, because the front
  // window may have changed during the soft copy. With a terminal found before, the path reads
  // "UIA-focused-selection(✗3ms)->simulate-copy-skipped(process)->ctrl-c-skipped(process)".
  if (!terminal) terminal = is_terminal_like_target(*platform.system);
  if (terminal) {
    log::info(kClipboardLogTarget, "[selection-capture-active] step=ctrl-c result=skipped reason=terminal-like-target "
                                   "detail=" + terminal->detail + " class=" + terminal->window_class +
                                       " process=" + terminal->process + " uiaNamePresent=false");
    chain.add_arrow_ending("ctrl-c-skipped(" + terminal->detail + ")");
    return chain.empty();
  }
  log::debug(kClipboardLogTarget, "[selection-capture-active] capture_selection_chain failed, trying Ctrl+C");
  // Last check before keys are sent: the chord goes to whatever window has the focus, so a changed
  // target must end the chain first.
  if (!chain.still_foreground("target changed before Ctrl+C fallback")) {
    chain.add_ending("->target-changed-before-ctrl-c");
    return chain.target_changed();
  }
  auto copied = simulate_ctrl_c(platform, target);
  if (!copied) {
    chain.add_arrow_ending("ctrl-c(empty)");
    log::debug(kClipboardLogTarget, "[selection-capture-active] all paths failed");
    return chain.empty();
  }
  // Checked once more, since the window can also change while the copy is awaited.
  if (!chain.still_foreground("target changed after Ctrl+C fallback")) {
    chain.add_ending("->ctrl-c-target-changed");
    return chain.target_changed();
  }
  chain.add_arrow_ending("ctrl-c(hit)");
  return chain.hit(std::move(*copied));
}

}  // namespace velnor::clipboard
