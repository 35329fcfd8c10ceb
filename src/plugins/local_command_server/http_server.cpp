#include "plugins/local_command_server/http_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include <asio/bind_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>

namespace velnor::plugins::local_command {
namespace {

using asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

class Connection;

// The open connections, so that the listener can count them and close the
// one that has waited longest for a request when it needs room.
class ConnectionRegistry {
 public:
  uint64_t add(std::weak_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    uint64_t id = ++last_id_;
    open_.emplace(id, std::move(connection));
    return id;
  }
  void remove(uint64_t id) {
    std::lock_guard lock(mutex_);
    open_.erase(id);
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return open_.size();
  }
  std::shared_ptr<Connection> oldest_idle() const;

 private:
  mutable std::mutex mutex_;
  uint64_t last_id_ = 0;
  std::unordered_map<uint64_t, std::weak_ptr<Connection>> open_;
};

class ConnectionExchange final : public Exchange {
 public:
  ConnectionExchange(std::shared_ptr<Connection> connection, bool keep_alive)
      : connection_(std::move(connection)), keep_alive_(keep_alive) {}
  void respond(HttpResponse response) override;
  std::shared_ptr<StreamWriter> open_stream(HttpResponse head) override;

 private:
  std::shared_ptr<Connection> connection_;
  bool keep_alive_;
  std::atomic<bool> answered_{false};
};

class ConnectionStream final : public StreamWriter {
 public:
  explicit ConnectionStream(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  void send(std::string bytes, std::function<void(bool)> done) override;
  void finish() override;

 private:
  std::shared_ptr<Connection> connection_;
};

class Connection final : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<const RequestHandler> handler,
             std::shared_ptr<ConnectionRegistry> registry, std::chrono::milliseconds request_wait)
      : socket_(std::move(socket)),
        strand_(asio::make_strand(socket_.get_executor())),
        handler_(std::move(handler)),
        registry_(std::move(registry)),
        request_wait_(request_wait),
        wait_timer_(strand_) {}

  ~Connection() {
    if (registered_) registry_->remove(registry_id_);
  }

  void start() {
    asio::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    // Writes made outside the strand (answer below) must never block their thread.
    socket_.non_blocking(true, ignored);
    registry_id_ = registry_->add(weak_from_this());
    registered_ = true;
    asio::post(strand_, [self = shared_from_this()] {
      self->await_request();
      self->read_more();
    });
  }

  // Waiting for a request (not answering one) since this steady-clock time;
  // nullopt while a request is being answered or streamed.
  std::optional<SteadyClock::time_point> idle_since() const {
    if (!waiting_) return std::nullopt;
    return SteadyClock::time_point(SteadyClock::duration(idle_since_.load()));
  }

  // A request's whole answer, from the thread that answers it. While a
  // request waits for its answer nothing else uses the socket: the next read
  // starts only once the answer is out, and an answer is given once. So the
  // answering thread (often the UI thread, with the main window's reply)
  // sends right away instead of waking a worker for it; what the socket
  // does not take at once, and the next read, go through the strand.
  void answer(std::string bytes, bool keep_alive) {
    asio::error_code ec;
    size_t sent = closed_ ? 0 : socket_.write_some(asio::buffer(bytes), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec.clear();
    bytes.erase(0, sent);
    asio::post(strand_, [self = shared_from_this(), rest = std::move(bytes), keep_alive, ec]() mutable {
      if (ec) return self->close();
      if (rest.empty()) return self->after_response(keep_alive);
      // Weakly: the pending write itself keeps the connection alive.
      self->write(std::move(rest), [weak = self->weak_from_this(), keep_alive](bool delivered) {
        auto connection = weak.lock();
        if (connection && delivered) connection->after_response(keep_alive);
      });
    });
  }

  // All below run on the strand.
  void write(std::string bytes, std::function<void(bool)> done) {
    queue_.push_back({std::move(bytes), std::move(done)});
    if (queue_.size() == 1) write_front();
  }

  void after_response(bool keep_alive) {
    if (!keep_alive) return close();
    next_request();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    waiting_ = false;
    wait_timer_.cancel();
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    registry_->remove(registry_id_);
  }

  bool closed() const { return closed_; }
  asio::strand<asio::any_io_executor>& strand() { return strand_; }

 private:
  struct Pending {
    std::string bytes;
    std::function<void(bool)> done;
  };

  void write_front() {
    if (closed_) return fail_queue();
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(queue_.front().bytes),
                      asio::bind_executor(strand_, [self](const asio::error_code& ec, size_t) {
                        Pending done = std::move(self->queue_.front());
                        self->queue_.pop_front();
                        if (ec) {
                          self->close();
                          if (done.done) done.done(false);
                          return self->fail_queue();
                        }
                        if (done.done) done.done(true);
                        if (!self->queue_.empty()) self->write_front();
                      }));
  }

  void fail_queue() {
    auto pending = std::move(queue_);
    queue_.clear();
    for (auto& p : pending) {
      if (p.done) p.done(false);
    }
  }

  // Starts the wait for the next request; the connection is closed when no
  // whole request has come when it runs out.
  void await_request() {
    waiting_ = true;
    idle_since_ = SteadyClock::now().time_since_epoch().count();
    wait_timer_.expires_after(request_wait_);
    wait_timer_.async_wait([weak = weak_from_this(), generation = ++wait_generation_](const asio::error_code& ec) {
      auto self = weak.lock();
      if (ec || !self || generation != self->wait_generation_ || !self->waiting_) return;
      self->close();
    });
  }

  void next_request() {
    if (closed_) return;
    await_request();
    auto state = reader_.feed({});
    if (state == RequestReader::State::NeedMore) return read_more();
    dispatch(state);
  }

  void read_more() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_),
                            asio::bind_executor(strand_, [self](const asio::error_code& ec, size_t n) {
                              if (ec) return self->close();
                              auto state = self->reader_.feed(std::string_view(self->buffer_.data(), n));
                              if (state == RequestReader::State::NeedMore) return self->read_more();
                              self->dispatch(state);
                            }));
  }

  void dispatch(RequestReader::State state) {
    waiting_ = false;
    wait_timer_.cancel();
    if (state == RequestReader::State::Failed) {
      // The queued callback holds the connection weakly: a write still pending
      // when the server stops must not keep the connection alive for ever.
      write(serialize_response(reader_.failure(), false), [weak = weak_from_this()](bool) {
        if (auto self = weak.lock()) self->close();
      });
      return;
    }
    HttpRequest request = reader_.take();
    auto exchange = std::make_shared<ConnectionExchange>(shared_from_this(), request.keep_alive());
    (*handler_)(std::move(request), std::move(exchange));
  }

  tcp::socket socket_;
  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<const RequestHandler> handler_;
  RequestReader reader_;
  std::array<char, 16 * 1024> buffer_{};
  std::deque<Pending> queue_;
  std::atomic<bool> closed_{false};
  std::shared_ptr<ConnectionRegistry> registry_;
  uint64_t registry_id_ = 0;
  bool registered_ = false;
  std::chrono::milliseconds request_wait_;
  asio::steady_timer wait_timer_;
  uint64_t wait_generation_ = 0;
  std::atomic<bool> waiting_{false};
  std::atomic<SteadyClock::rep> idle_since_{0};
};

std::shared_ptr<Connection> ConnectionRegistry::oldest_idle() const {
  // Looked at outside the lock: the last owner of a connection may be the
  // copy taken here, and its end removes it from the registry.
  std::vector<std::weak_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    open.reserve(open_.size());
    for (const auto& entry : open_) open.push_back(entry.second);
  }
  std::shared_ptr<Connection> oldest;
  std::optional<SteadyClock::time_point> oldest_since;
  for (const auto& weak : open) {
    auto connection = weak.lock();
    if (!connection) continue;
    auto since = connection->idle_since();
    if (since && (!oldest_since || *since < *oldest_since)) {
      oldest = std::move(connection);
      oldest_since = since;
    }
  }
  return oldest;
}

// Closes the connection that has waited longest for a request, on its own
// strand; false when every open connection is busy.
bool close_oldest_idle(const ConnectionRegistry& registry) {
  auto oldest = registry.oldest_idle();
  if (!oldest) return false;
  asio::post(oldest->strand(), [oldest] { oldest->close(); });
  return true;
}

size_t open_descriptor_count() {
  std::error_code ec;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++count;
  }
  return count;
}

bool out_of_descriptors(const asio::error_code& ec) {
  if (ec == asio::error::no_descriptors) return true;
  return ec.category() == asio::system_category() &&
         (ec.value() == ENFILE || ec.value() == ENOBUFS || ec.value() == ENOMEM);
}

void ConnectionExchange::respond(HttpResponse response) {
  if (answered_.exchange(true)) return;
  for (auto& header : extra_headers) response.headers.push_back(header);
  connection_->answer(serialize_response(response, keep_alive_), keep_alive_);
}

std::shared_ptr<StreamWriter> ConnectionExchange::open_stream(HttpResponse head) {
  answered_ = true;
  for (auto& header : extra_headers) head.headers.push_back(header);
  // The stream's end is the connection's end.
  std::string bytes = serialize_response(head, false, true);
  auto connection = connection_;
  asio::post(connection->strand(), [connection, bytes = std::move(bytes)]() mutable {
    connection->write(std::move(bytes), nullptr);
  });
  return std::make_shared<ConnectionStream>(connection_);
}

void ConnectionStream::send(std::string bytes, std::function<void(bool)> done) {
  auto connection = connection_;
  asio::post(connection->strand(), [connection, bytes = std::move(bytes), done = std::move(done)]() mutable {
    connection->write(std::move(bytes), std::move(done));
  });
}

void ConnectionStream::finish() {
  auto connection = connection_;
  asio::post(connection->strand(), [connection] {
    connection->write(std::string(), [connection](bool) { connection->close(); });
  });
}

class Listener final : public HttpServer, public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, RequestHandler handler, ConnectionLimits limits)
      : acceptor_(io),
        handler_(std::make_shared<const RequestHandler>(std::move(handler))),
        limits_(limits),
        pause_timer_(io) {}

  Outcome<> open(uint16_t port) {
    asio::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor_.open(endpoint.protocol(), ec);
    // SO_REUSEADDR only (lets a restart bind past TIME_WAIT); never SO_REUSEPORT.
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("Failed to bind 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    return ok_status();
  }

  uint16_t port() const override {
    asio::error_code ec;
    auto endpoint = acceptor_.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
  }

  size_t open_connections() const override { return registry_->count(); }

  void serve(std::function<void(std::string)> on_error) override {
    on_error_ = std::move(on_error);
    cap_ = limits_.max_connections;
    if (cap_ == 0) {
      rlimit limit{};
      uint64_t soft = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 1024;
      cap_ = connection_cap(soft, open_descriptor_count());
    }
    accept();
  }

  void stop() override {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      asio::error_code ignored;
      self->stopped_ = true;
      self->pause_timer_.cancel();
      self->acceptor_.close(ignored);
    });
  }

 private:
  void accept() {
    auto self = shared_from_this();
    acceptor_.async_accept([self](const asio::error_code& ec, tcp::socket socket) {
      if (self->stopped_ || ec == asio::error::operation_aborted) return;
      if (ec) {
        if (ec == asio::error::connection_aborted) return self->accept();
        // Out of descriptors: the waiting client stays queued and accepting
        // again at once would fail again at once. Make room and pause.
        if (out_of_descriptors(ec)) {
          close_oldest_idle(*self->registry_);
          return self->accept_after_pause();
        }
        if (self->on_error_) self->on_error_("Server error: " + ec.message());
        return;
      }
      if (self->registry_->count() >= self->cap_ && !close_oldest_idle(*self->registry_)) {
        // Every open connection is busy with a request: no room for another.
        asio::error_code ignored;
        socket.close(ignored);
        return self->accept();
      }
      std::make_shared<Connection>(std::move(socket), self->handler_, self->registry_, self->limits_.request_wait)->start();
      self->accept();
    });
  }

  void accept_after_pause() {
    pause_timer_.expires_after(limits_.descriptor_pause);
    pause_timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (ec || self->stopped_) return;
      self->accept();
    });
  }

  tcp::acceptor acceptor_;
  std::shared_ptr<const RequestHandler> handler_;
  std::function<void(std::string)> on_error_;
  std::atomic<bool> stopped_{false};
  ConnectionLimits limits_;
  size_t cap_ = 0;
  asio::steady_timer pause_timer_;
  std::shared_ptr<ConnectionRegistry> registry_ = std::make_shared<ConnectionRegistry>();
};

}  // namespace

size_t connection_cap(uint64_t descriptor_limit, uint64_t descriptors_open) {
  uint64_t left = descriptor_limit > descriptors_open ? descriptor_limit - descriptors_open : 0;
  return static_cast<size_t>(std::clamp<uint64_t>(left / 2, 4, 512));
}

Result<std::shared_ptr<HttpServer>> HttpServer::bind(asio::io_context& io, uint16_t port, RequestHandler handler,
                                                     ConnectionLimits limits) {
  auto listener = std::make_shared<Listener>(io, std::move(handler), limits);
  auto opened = listener->open(port);
  if (!opened) return fail(opened.error());
  return std::shared_ptr<HttpServer>(listener);
}

}  // namespace velnor::plugins::local_command
