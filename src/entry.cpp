/*
 * Runs the launch steps in a fixed order and ends the process when the context or the product
 * directory name cannot be had. The launch arguments are stored first, and the context is then
 * built on a helper thread that is joined before anything else happens. Its product name must be
 * set before the launch record is written and control passes to run_app.
 */
#include "entry.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "shell/launch_args.h"
#include "shell/launch_diagnostics.h"
#include "logging/panic_log.h"
#include "paths/storage_layout.h"

namespace velnor {
namespace {

// Lives on the creating thread's stack and needs no lock, because the creator reads the outcome
// only after the join.
struct ContextJob {
  const std::function<AppContext()>* build;
  std::optional<AppContext> result;
  bool panicked = false;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // An exception leaving the thread's start routine would terminate the process, so it is turned
  // into a flag for the creator.
  try {
    job->result = (*job->build)();
  } catch (...) {
    job->panicked = true;
  }
  return nullptr;
}

}  // namespace

AppContext build_context_on_large_stack(const std::function<AppContext()>& build) {
  ContextJob job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error code instead of setting errno.
  if (rc != 0) panic::fatal("unable to create thread with 8MiB stack: " + storage::os_error_text(rc));
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (job.panicked || !job.result) {
    std::fputs(kContextPanicLine, stderr);
    std::fflush(stderr);
    // Ends the process without running destructors or atexit handlers.
    std::_Exit(101);
  }
  return std::move(*job.result);
}

int main_routine(int argc, char** argv, const std::function<AppContext()>& build,
                 const std::function<int(AppContext)>& run_app) {
  set_launch_args(argc, argv);
  AppContext context = build_context_on_large_stack(build);
  if (auto named = storage::set_product_dir_name(context.config.product_name); !named) {
    panic::fatal("client product directory name unavailable: " + named.error());
  }
  diagnostics::write_deeplink_preflight_log(launch_args());
  return run_app(std::move(context));
}

}  // namespace velnor
