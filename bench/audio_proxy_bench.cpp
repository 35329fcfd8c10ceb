// The audio media proxy against reading the upstream directly: a 10 MB body
// from a loopback upstream, read with HttpTransfer straight from the upstream
// and through the proxy (a prepared session on 127.0.0.1), in the same run.
// Counters: time to first body byte and throughput; the proxy's added first
// byte time and its throughput as a ratio of direct are printed at the end.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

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
  long first_byte_switches = 0;  // the process's voluntary context switches until then
  size_t bytes = 0;
};

// Each is a thread that waited for another's hand-over (or the network): on a
// loaded machine every one may wait for a core, whatever the load does to the times.
long voluntary_switches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

// GETs `url` and reads the whole body; the time until the first body byte.
Reading read_all(const std::string& url, const std::shared_ptr<velnor::services::TransferGroup>& group) {
  velnor::services::HttpRequestConfig config;
  config.method = "GET";
  config.url = url;
  config.decode_body = false;
  auto transfer = std::move(*velnor::services::HttpTransfer::create(std::move(config)));
  auto started = Clock::now();
  long switches = voluntary_switches();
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
      reading.first_byte_switches = voluntary_switches() - switches;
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

// Every round's figures: on a busy machine a few rounds wait for a core, so
// the medians are printed beside the means.
struct Totals {
  std::vector<double> first_byte_ms;
  std::vector<double> first_byte_switches;
  double seconds = 0;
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
    totals.first_byte_ms.push_back(reading.first_byte_ms);
    totals.first_byte_switches.push_back(static_cast<double>(reading.first_byte_switches));
    totals.seconds += seconds;
    state.counters["first_byte_ms"] = reading.first_byte_ms;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}

void BM_AudioBodyDirect(benchmark::State& state) { run(state, false, direct_totals); }
void BM_AudioBodyThroughProxy(benchmark::State& state) { run(state, true, proxy_totals); }

// Interleaved rounds, so that both see the same machine load.
constexpr int kPairs = 6;
[[maybe_unused]] const bool registered = [] {
  for (int i = 0; i < kPairs; ++i) {
    benchmark::RegisterBenchmark("BM_AudioBodyDirect", BM_AudioBodyDirect)
        ->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BM_AudioBodyThroughProxy", BM_AudioBodyThroughProxy)
        ->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  return true;
}();

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double mean(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

struct Summary {
  ~Summary() {
    const auto& direct = direct_totals.first_byte_ms;
    const auto& proxy = proxy_totals.first_byte_ms;
    if (direct.empty() || proxy.empty()) return;
    double direct_rate = static_cast<double>(direct.size()) / direct_totals.seconds;
    double proxy_rate = static_cast<double>(proxy.size()) / proxy_totals.seconds;
    std::printf("first byte, direct: median %.2f ms, mean %.2f ms (%zu rounds)\n", median(direct), mean(direct),
                direct.size());
    std::printf("first byte, proxy: median %.2f ms, mean %.2f ms (%zu rounds)\n", median(proxy), mean(proxy),
                proxy.size());
    std::printf("proxy added first byte: median %.2f ms, mean %.2f ms (goal < 1 ms)\n", median(proxy) - median(direct),
                mean(proxy) - mean(direct));
    std::printf("context switches until the first byte (median): direct %.0f, proxy %.0f\n",
                median(direct_totals.first_byte_switches), median(proxy_totals.first_byte_switches));
    std::printf("proxy throughput / direct: %.2f (goal >= 0.6)\n", proxy_rate / direct_rate);
  }
} summary;

}  // namespace
