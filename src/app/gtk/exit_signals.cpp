#include "app/gtk/exit_signals.h"

#include <glib-unix.h>
#include <signal.h>
#include <string.h>

#include <array>
#include <string>

#include "logging/logging.h"

namespace velnor::app::gtk {
namespace {

constexpr std::array<int, 3> kExitSignals = {SIGTERM, SIGINT, SIGHUP};

struct ExitSignals {
  std::function<void()> orderly_exit;
  std::array<guint, kExitSignals.size()> sources{};
  bool leaving = false;
};

struct SignalWatch {
  ExitSignals* shared;
  size_t index;
};

gboolean on_exit_signal(gpointer data) {
  auto* watch = static_cast<SignalWatch*>(data);
  ExitSignals& state = *watch->shared;
  if (state.leaving) return G_SOURCE_REMOVE;
  state.leaving = true;
  const int received = kExitSignals[watch->index];
  log::info(log::kRootTarget, std::string("[app] ") + strsignal(received) + " received; quitting");
  // From here on the loop stops turning, so a second signal takes the
  // default action and ends the process at once.
  for (size_t i = 0; i < kExitSignals.size(); ++i) {
    if (i != watch->index) g_source_remove(state.sources[i]);
    ::signal(kExitSignals[i], SIG_DFL);
  }
  state.orderly_exit();
  return G_SOURCE_REMOVE;
}

}  // namespace

void install_exit_signals(std::function<void()> orderly_exit) {
  // Lives as long as the process: a signal may come at any time.
  auto* state = new ExitSignals{std::move(orderly_exit), {}, false};
  for (size_t i = 0; i < kExitSignals.size(); ++i) {
    state->sources[i] = g_unix_signal_add(kExitSignals[i], on_exit_signal, new SignalWatch{state, i});
  }
}

}  // namespace velnor::app::gtk
