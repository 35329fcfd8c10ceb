// The asynchronous runtime: a worker pool for asynchronous commands, timers
// and servers, and a separate blocking pool for file, clipboard, credential
// and database work.
#pragma once

#include <functional>
#include <memory>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

namespace velnor::app {

class Runtime {
 public:
  // workers = 0 means one per core.
  explicit Runtime(unsigned workers = 0, unsigned blocking = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);
  asio::io_context& io();
  // Stops accepting work and joins the threads.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velnor::app
