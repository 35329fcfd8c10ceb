// The audio media proxy against reading the upstream directly: a 10 MB body
// from a loopback upstream, read with HttpTransfer straight from the upstream
// and through the proxy (a prepared session on 127.0.0.1), in the same run.
// Counters: time to first body byte and throughput; the proxy's added first
// byte time and its throughput as a ratio of direct are printed at the end.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "commands/media/audio_media_server.h"
#include "commands/media/media_states.h"
#include "platform/fake/fake_platform.h"
#include "services/http_transfer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBodyBytes = 10 * 1024 * 1024;

// Answers every connection with one fixed audio response, then closes it.
class Upstream {
 public:
  Upstream() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    response_ = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " + std::to_string(kBodyBytes) +
                "\r\nConnection: close\r\n\r\n" + std::string(kBodyBytes, 'a');
    thread_ = std::thread([this] {
      for (;;) {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        std::thread([this, client] {
          char request[4096];
          (void)::recv(client, request, sizeof request, 0);
          for (size_t sent = 0; sent < response_.size();) {
            ssize_t n = ::send(client, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
          }
          ::close(client);
        }).detach();
      }
    });
  }
  ~Upstream() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/tone.mp3"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::string response_;
  std::thread thread_;
};

struct Reading {
  double first_byte_ms = 0;
  size_t bytes = 0;
};

// GETs `url` and reads the whole body; the time until the first body byte.
Reading read_all(const std::string& url, const std::shared_ptr<velnor::services::TransferGroup>& group) {
  velnor::services::HttpRequestConfig config;
  config.method = "GET";
  config.url = url;
  config.decode_body = false;
  auto transfer = std::move(*velnor::services::HttpTransfer::create(std::move(config)));
  auto started = Clock::now();
  std::promise<bool> head;
  transfer->start(group, [&](velnor::Result<velnor::services::HttpResponseHead> h) { head.set_value(h.ok()); });
  if (!head.get_future().get()) return {};
  Reading reading;
  for (;;) {
    std::promise<velnor::Result<velnor::services::BodyChunk>> next;
    transfer->read([&](velnor::Result<velnor::services::BodyChunk> c) { next.set_value(std::move(c)); });
    auto chunk = next.get_future().get();
    if (!chunk || chunk->end) break;
    if (reading.bytes == 0) {
      reading.first_byte_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
    reading.bytes += chunk->bytes.size();
  }
  return reading;
}

struct Fixture {
  Upstream upstream;
  velnor::platform::FakePlatform fake;
  std::shared_ptr<velnor::media::ExtensionAudioMediaState> state = *velnor::media::ExtensionAudioMediaState::create();
  std::unique_ptr<velnor::media::AudioMediaServer> server;
  std::thread serving;
  std::shared_ptr<velnor::services::TransferGroup> group = std::make_shared<velnor::services::TransferGroup>();

  Fixture() {
    server = std::move(velnor::media::AudioMediaServer::bind(state, fake)).value();
    serving = std::thread([this] { (void)server->serve(); });
  }
  ~Fixture() {
    server->stop();
    state->transfers()->stop_all();
    serving.join();
    group->stop_all();
  }
  std::string proxied_url() {
    auto prepared = velnor::media::prepare_audio_media_url(
        *state, upstream.url(), {velnor::net::ExtensionNetworkAccess::Mode::Unrestricted}, fake.monotonic_ms(), fake.now_ms());
    return prepared->url;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

struct Totals {
  double first_byte_ms = 0;
  double seconds = 0;
  size_t rounds = 0;
};
Totals direct_totals, proxy_totals;

void run(benchmark::State& state, bool proxied, Totals& totals) {
  auto& f = fixture();
  for (auto _ : state) {
    std::string url = proxied ? f.proxied_url() : f.upstream.url();
    auto started = Clock::now();
    Reading reading = read_all(url, f.group);
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (reading.bytes != kBodyBytes) state.SkipWithError("short body");
    totals.first_byte_ms += reading.first_byte_ms;
    totals.seconds += seconds;
    totals.rounds += 1;
    state.counters["first_byte_ms"] = reading.first_byte_ms;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}

void BM_AudioBodyDirect(benchmark::State& state) { run(state, false, direct_totals); }
void BM_AudioBodyThroughProxy(benchmark::State& state) { run(state, true, proxy_totals); }

// Interleaved rounds, so that both see the same machine load.
BENCHMARK(BM_AudioBodyDirect)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AudioBodyThroughProxy)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AudioBodyDirect)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AudioBodyThroughProxy)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Summary {
  ~Summary() {
    if (direct_totals.rounds == 0 || proxy_totals.rounds == 0) return;
    double direct_first = direct_totals.first_byte_ms / static_cast<double>(direct_totals.rounds);
    double proxy_first = proxy_totals.first_byte_ms / static_cast<double>(proxy_totals.rounds);
    double direct_rate = static_cast<double>(direct_totals.rounds) / direct_totals.seconds;
    double proxy_rate = static_cast<double>(proxy_totals.rounds) / proxy_totals.seconds;
    std::printf("proxy added first byte: %.2f ms (goal < 1 ms)\n", proxy_first - direct_first);
    std::printf("proxy throughput / direct: %.2f (goal >= 0.6)\n", proxy_rate / direct_rate);
  }
} summary;

}  // namespace
