/*
 * Runs posted tasks on two sets of threads: workers sharing one io_context, and a separate pool,
 * so a task that blocks there does not hold up the workers.
 */
#include "app/runtime.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

namespace velnor::app {

struct Runtime::Impl {
  asio::io_context io;
  // Keeps run() from returning when the queue is empty, which would end the idle workers.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::vector<std::thread> workers;
  asio::thread_pool blocking;
  bool stopped = false;

  Impl(unsigned worker_count, unsigned blocking_count)
      : guard(asio::make_work_guard(io)), blocking(blocking_count) {
    for (unsigned i = 0; i < worker_count; ++i) {
      workers.emplace_back([this] { io.run(); });
    }
  }
};

// hardware_concurrency() may return 0, hence the floor of 2; 8 cores give 8 workers and 16
// blocking threads by default.
static unsigned cores() { return std::max(2u, std::thread::hardware_concurrency()); }

Runtime::Runtime(unsigned workers, unsigned blocking)
    : impl_(std::make_unique<Impl>(workers ? workers : cores(), blocking ? blocking : 2 * cores())) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { asio::post(impl_->io, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> task) {
  asio::post(impl_->blocking, std::move(task));
}

asio::io_context& Runtime::io() { return impl_->io; }

void Runtime::shutdown() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->guard.reset();
  // Handlers still queued here are dropped, whereas the join() of the blocking pool waits for its
  // queued tasks.
  impl_->io.stop();
  for (auto& t : impl_->workers) {
    if (t.joinable()) t.join();
  }
  impl_->blocking.join();
}

}  // namespace velnor::app
