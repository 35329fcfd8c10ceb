// Throughput of a 100 MB response body read through the "http" service's
// fetch_read_body, byte arrays and all, from a loopback server of its own;
// beside it the same body through the extension HTTP fallback's body reads.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "app/resource_table.h"
#include "commands/extension_http/fallback.h"
#include "permission_sets.h"
#include "platform/fake/fake_platform.h"
#include "services/http_service.h"

namespace {

using velnor::json;
// 104,857,600 bytes. The server sends this many and both benchmarks compare their totals with it,
// so a truncated body is reported as an error.
constexpr size_t kBodyBytes = 100 * 1024 * 1024;

// Answers every connection with one fixed response, then closes it.
class FixedServer {
 public:
  // The address leaves its port at 0, so the kernel picks a free one at bind and getsockname reads
  // it back for url(). The thread starts last because serve() uses the listening socket and the
  // finished response_.
  FixedServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Content-Length counts the body alone, not the headers. Headers and body are joined once
    // here, so serving a request only has to send.
    response_ = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                std::to_string(kBodyBytes) + "\r\nConnection: close\r\n\r\n" + std::string(kBodyBytes, 'x');
    thread_ = std::thread([this] { serve(); });
  }
  // The flag is set before the shutdown, which wakes a thread blocked in accept so that serve()
  // returns. The join has to finish before the members go away, since the thread reads them.
  ~FixedServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/body"; }

 private:
  // Handles one connection at a time and never parses the request: after a single recv, any path
  // or method gets the same response.
  void serve() {
    while (!stopping_) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char request[4096];
      (void)::recv(client, request, sizeof request, 0);
      // send may take only part of the buffer, so the loop resumes at sent. MSG_NOSIGNAL turns a
      // client that hung up into an error return, where SIGPIPE would end the process.
      for (size_t sent = 0; sent < response_.size();) {
        ssize_t n = ::send(client, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::string response_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Makes the callback-style handle() blocking. The callback refers to the local promise, which
// stays alive because get() waits for the reply. A failed command comes back as null JSON, with
// its error dropped.
json call(velnor::services::HttpService& service, const std::string& command, json args,
          const velnor::permissions::Grant& grant) {
  std::promise<velnor::commands::CommandResult> promise;
  auto future = promise.get_future();
  service.handle(velnor::app::ShellCall{command, std::move(args), "main",
                                        [&](velnor::commands::CommandResult r) { promise.set_value(std::move(r)); },
                                        grant});
  auto result = future.get();
  return result ? *result : json();
}

void BM_ReadHundredMegabyteBody(benchmark::State& state) {
  FixedServer server;
  velnor::app::ResourceTables resources;
  velnor::services::HttpService service(resources);
  // The wildcard is needed because the server's port is known only at run time.
  velnor::permissions::Grant grant{{json{{"url", "http://*"}}}, {}};
  for (auto _ : state) {
    json config = {{"method", "GET"}, {"url", server.url()}, {"headers", json::array()}, {"data", nullptr}};
    json rid = call(service, "fetch", {{"clientConfig", config}}, grant);
    // The rid from fetch is only good for sending; the body is read through the separate rid in
    // the response head.
    json head = call(service, "fetch_send", {{"rid", rid}}, grant);
    size_t total = 0;
    for (;;) {
      json piece = call(service, "fetch_read_body", {{"rid", head["rid"]}}, grant);
      // A piece is an array of byte values followed by a flag, where 1 marks the end; 4 bytes
      // arrive as 5 elements and add 4. A failed read gives null, which also ends the loop and
      // shows up as a short total.
      if (!piece.is_array() || piece.empty() || piece.back() == 1) break;
      total += piece.size() - 1;
    }
    if (total != kBodyBytes) state.SkipWithError("short body");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_ReadHundredMegabyteBody)->Unit(benchmark::kMillisecond);

// The counterpart of call() for functions that take only a reply callback: call receives the
// callback, and this thread blocks until it is invoked.
template <class Call>
json wait_for(Call call) {
  std::promise<velnor::Result<json>> promise;
  auto future = promise.get_future();
  call([&](velnor::Result<json> r) { promise.set_value(std::move(r)); });
  auto result = future.get();
  return result ? *result : json();
}

void BM_ReadHundredMegabyteBodyThroughFallback(benchmark::State& state) {
  namespace eh = velnor::extension_http;
  FixedServer server;
  velnor::platform::FakePlatform clock;
  // Shared by all iterations, so its setup is not timed; the transfers are stopped once, after the
  // loop.
  auto fallback = std::make_shared<eh::ExtensionHttpFallbackState>(clock);
  for (auto _ : state) {
    json request = {{"method", "GET"}, {"url", server.url()}, {"headers", json::array()}};
    json head = wait_for([&](eh::FallbackReply reply) { eh::fallback_request(fallback, "bench", request, reply); });
    std::string id = head.value("bodyStreamId", "");
    size_t total = 0;
    for (;;) {
      json piece = wait_for([&](eh::FallbackReply reply) { eh::fallback_read_body(fallback, id, reply); });
      if (!piece.is_array() || piece.empty() || piece.back() == 1) break;
      total += piece.size() - 1;
    }
    if (total != kBodyBytes) state.SkipWithError("short body");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
  fallback->transfers()->stop_all();
}
BENCHMARK(BM_ReadHundredMegabyteBodyThroughFallback)->Unit(benchmark::kMillisecond);

}  // namespace
