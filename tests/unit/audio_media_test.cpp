// Audio media sessions through their commands, and the loopback proxy against
// a loopback upstream: tokens, lookups and ageing on the fake clock, redirects
// checked by the network policy, upstream failures kept on the session, the
// headers passed on, a stalled upstream and a client that goes away.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <thread>

#include "commands/media/audio_media_server.h"
#include "commands/media/media_states.h"
#include "test_env.h"

namespace velnor::media {
namespace {

using testing::TestHost;

// The two access settings the tests hand to the prepare command. Unrestricted does not switch the
// policy off: PrepareRefusals expects ftp and file URLs to be refused under it.
const json kUnrestricted = {{"mode", "unrestricted"}};
const json kDeny = {{"mode", "deny"}};

// The upstream the proxy fetches from, on a port of its own.
class Upstream {
 public:
  // The routes have to be in place before the server starts to listen at the end. Only the
  // handlers for /tone.wav, /partial and /hop call remember(), so last_seen() and seen_count() say
  // nothing about requests to the other paths. The handlers run on the server's threads and
  // capture this, hence the mutex around the shared members.
  Upstream() {
    server.Get("/tone.wav", [this](const httplib::Request& req, httplib::Response& res) {
      remember(req);
      res.set_content(std::string(4000, 'w'), "audio/wav");
    });
    server.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.Get("/page", [](const httplib::Request&, httplib::Response& res) { res.set_content("<p>", "text/html"); });
    server.Get("/ogg", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "application/ogg"); });
    server.Get("/caps", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("mp3", "Audio/MPEG; charset=x");
    });
    server.Get("/empty-type", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("raw", "");
    });
    server.Get("/partial", [this](const httplib::Request& req, httplib::Response& res) {
      remember(req);
      // The stub's server cuts the range and answers 206 with its content-range.
      res.set_header("Accept-Ranges", "bytes");
      res.set_content("0123456789", "audio/mpeg");
    });
    // Counts down one redirect at a time: /hop/2 leads to /hop/1, then /hop/0, which answers the
    // audio. So /hop/N costs N redirects and N + 1 requests. Location holds a path without a host,
    // which the proxy must resolve against the URL it just fetched.
    server.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      remember(req);
      int left = std::stoi(req.matches[1]);
      if (left == 0) return res.set_content("end", "audio/mpeg");
      res.status = 302;
      res.set_header("Location", "/hop/" + std::to_string(left - 1));
    });
    // A 3xx status with no Location header, which the proxy has to report as a broken redirect and
    // not follow.
    server.Get("/no-location", [](const httplib::Request&, httplib::Response& res) { res.status = 304; });
    server.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", "ftp://files.example/a.mp3");
    });
    // Holds the answer back for up to 20 seconds. The destructor sets release to end the wait
    // early, and the predicate covers both a spurious wake-up and a release that came before the
    // wait began.
    server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex);
      released.wait_for(lock, std::chrono::seconds(20), [this] { return release; });
      res.set_content("late", "audio/mpeg");
    });
    // The provider is called again for as long as it returns true, so the body has no end of its
    // own. It stops when a write fails because the reader has gone, and the last callback then
    // records that the server let go of the response.
    server.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("audio/mpeg", [this](size_t, httplib::DataSink& sink) {
        std::string chunk(64 * 1024, 'e');
        if (!sink.write(chunk.data(), chunk.size())) return false;
        endless_bytes += chunk.size();
        return true;
      }, [this](bool) { endless_closed = true; });
    });
    // Binding here, before the thread starts, makes the port known by the time the constructor
    // returns. Listening blocks, so it gets a thread of its own.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // A stop before the server listens is ignored, and the join would wait for ever.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The order matters. A handler waiting in /stall must be released first, or stopping and joining
  // could be held up until its 20 seconds run out. Setting the flag under the mutex keeps the
  // wake-up from falling between the handler's check and its wait.
  ~Upstream() {
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    released.notify_all();
    server.stop();
    thread.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  void remember(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    seen.push_back(req.headers);
  }
  // Hands out a copy taken under the lock, so a test can read it while handlers add more. Before
  // the first recorded request it is empty.
  httplib::Headers last_seen() {
    std::lock_guard lock(mutex);
    return seen.empty() ? httplib::Headers{} : seen.back();
  }
  size_t seen_count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }

  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  // One entry per recorded request in order of arrival, guarded by mutex. Every hop of a redirect
  // adds its own, so a fetch of /hop/10 adds 11.
  std::vector<httplib::Headers> seen;
  // These two are atomic because a server thread writes them while the test thread may be polling,
  // without taking the mutex.
  std::atomic<size_t> endless_bytes{0};
  std::atomic<bool> endless_closed{false};
};

// A port nothing listens on: bound once, then let go.
int unused_port() {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which asks the kernel to pick a free one. getsockname then reads back the
  // number that was chosen.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(sock);
  return ntohs(addr.sin_port);
}

// Answers each connection with the same bytes, as written.
class RawUpstream {
 public:
  // The socket is already listening when the thread starts, so a client that connects right after
  // construction waits in the backlog and is not refused. The answer does not change after this
  // point, so the thread reads it without a lock.
  explicit RawUpstream(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(listener_, 8);
    socklen_t len = sizeof(addr);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      // Serves one connection at a time until accept fails, which is how the destructor ends the
      // loop.
      for (;;) {
        int conn = ::accept(listener_, nullptr, nullptr);
        if (conn < 0) return;
        // The request is read once and its content ignored. MSG_NOSIGNAL turns a write to a client
        // that has gone into an error return, where a SIGPIPE would end the whole test process.
        char buf[4096];
        (void)::recv(conn, buf, sizeof(buf), 0);
        (void)::send(conn, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        ::close(conn);
      }
    });
  }
  // On Linux the shutdown makes a blocked accept return with an error, and the thread leaves its
  // loop. Closing the descriptor alone would not wake it, and the join would hang.
  ~RawUpstream() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/raw"; }

 private:
  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Runs the real proxy on its own thread against the stub upstream, with the host's fake clock
// deciding how old a session is. Members are destroyed in reverse order, so the host, which owns
// that clock, goes after the server that was bound to it.
class AudioMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = host.host().app().state_handle<ExtensionAudioMediaState>();
    // Binding has to come before any prepare call, because a state without a bound server answers
    // that the server is not ready.
    auto bound = AudioMediaServer::bind(state, *host.host().app().platform().clock);
    ASSERT_TRUE(bound) << bound.error();
    server = std::move(*bound);
    serving = std::thread([this] { (void)server->serve(); });
  }
  // The join waits for serve() to return, so both stop calls have to come before it.
  void TearDown() override {
    server->stop();
    state->transfers()->stop_all();
    serving.join();
  }

  // A refusal is recorded as a test failure and answered with null, so the test runs on and
  // whatever it does next with the result fails too.
  json prepare(const std::string& url, const json& access = kUnrestricted) {
    auto answer = host.call("extension_prepare_audio_media_url", {{"url", url}, {"networkAccess", access}});
    EXPECT_TRUE(answer) << answer.error().dump();
    return answer ? *answer : json();
  }
  // The mirror of prepare(): success is the failure here, and the error json comes back for
  // inspection.
  json prepare_error(const std::string& url, const json& access = kUnrestricted) {
    auto answer = host.call("extension_prepare_audio_media_url", {{"url", url}, {"networkAccess", access}});
    EXPECT_FALSE(answer);
    return answer ? json() : answer.error();
  }
  httplib::Result get(const std::string& loopback, httplib::Headers headers = {}) {
    std::smatch parts;
    std::regex shape(R"(^http://127\.0\.0\.1:(\d+)(/.*)$)");
    EXPECT_TRUE(std::regex_match(loopback, parts, shape)) << loopback;
    httplib::Client client("127.0.0.1", std::stoi(parts[1]));
    // Longer than the 20 seconds /stall can wait, so a test sees the proxy's answer and not a
    // timeout of its own client.
    client.set_read_timeout(60);
    return client.Get(parts[2].str(), headers);
  }
  // Answers null when the session has no failure on record, and also when the session is unknown.
  json media_error(const json& prepared) {
    return *host.call("extension_get_audio_media_error", {{"id", prepared["id"]}});
  }

  TestHost host;
  std::shared_ptr<ExtensionAudioMediaState> state;
  std::unique_ptr<AudioMediaServer> server;
  std::thread serving;
  Upstream upstream;
};

TEST_F(AudioMediaTest, PrepareAnswersALoopbackUrlWithTheProcessToken) {
  json a = prepare(upstream.url("/tone.wav"));
  json b = prepare(upstream.url("/tone.wav"));
  std::regex shape(R"(^http://127\.0\.0\.1:([0-9]+)/extension-audio/([0-9a-f-]{36})\?token=([0-9a-f-]{36})$)");
  std::smatch ma, mb;
  std::string ua = a["url"], ub = b["url"];
  ASSERT_TRUE(std::regex_match(ua, ma, shape)) << ua;
  ASSERT_TRUE(std::regex_match(ub, mb, shape));
  EXPECT_EQ(std::stoi(ma[1]), server->port());
  EXPECT_EQ(ma[2], a["id"].get<std::string>());
  // The same upstream URL prepared twice gives two sessions with ids of their own, while the token
  // is shared.
  EXPECT_NE(a["id"], b["id"]);
  EXPECT_EQ(ma[3], mb[3]);
  // The expiry is wall-clock time plus 900,000 ms, the same 900 seconds after which an unused
  // session is dropped.
  EXPECT_EQ(a["expiresAtMs"].get<int64_t>(), host.fake().now_ms() + 900000);
  // The keys must come out in this order. Sorted by name they would start with expiresAtMs, so the
  // check also depends on json keeping insertion order.
  EXPECT_EQ(std::vector<std::string>({"id", "url", "expiresAtMs"}),
            (std::vector<std::string>{a.begin().key(), std::next(a.begin()).key(), std::next(a.begin(), 2).key()}));
}

TEST_F(AudioMediaTest, PrepareRefusals) {
  struct Case {
    std::string url;
    json access;
  };
  for (const Case& c : {Case{"https://example.com/a.mp3", kDeny}, Case{"ftp://example.com/a.mp3", kUnrestricted},
                        Case{"file:///tmp/a.mp3", kUnrestricted}}) {
    json err = prepare_error(c.url, c.access);
    EXPECT_EQ(err["kind"], "NetworkPermissionBlocked") << c.url;
    EXPECT_EQ(err["reason"], "initial-url-not-allowed");
    // No redirect has happened yet, so the blocked URL is the one that was asked for.
    EXPECT_EQ(err["initialUrl"], err["blockedUrl"]);
  }
  // Text that does not parse as a URL is a general error, since the network policy has nothing to
  // judge.
  json invalid = prepare_error("not a url");
  EXPECT_EQ(invalid["kind"], "General");
  EXPECT_TRUE(invalid["message"].get<std::string>().starts_with("Invalid audio URL: ")) << invalid;
  EXPECT_EQ(state->session_count(), 0u);
}

TEST_F(AudioMediaTest, StoresTheSerialisedUrl) {
  // The upper-case scheme and the absent path are both deliberate: the session must hold the
  // normalised form, with a lower-case scheme and "/" as the path.
  json prepared = prepare("HTTP://127.0.0.1:" + std::to_string(upstream.port));
  auto session = state->lookup_audio_session(prepared["id"], host.fake().monotonic_ms());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->url, "http://127.0.0.1:" + std::to_string(upstream.port) + "/");
}

TEST(AudioMediaStateTest, PrepareBeforeTheServerIsBoundRegistersNothing) {
  auto state = *ExtensionAudioMediaState::create();
  auto prepared = prepare_audio_media_url(*state, "https://example.com/a.mp3", {net::ExtensionNetworkAccess::Mode::Unrestricted},
                                          0, 0);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message, "Audio media server is not ready");
  EXPECT_EQ(state->session_count(), 0u);
}

TEST(AudioMediaStateTest, RegistrationPrunesIdleThenTheOldestAbove64) {
  auto state = *ExtensionAudioMediaState::create();
  auto session_at = [](int64_t t) { return AudioMediaSession{"https://a/", std::nullopt, t, {}}; };
  // Pruning runs before the new session is added. When s64 arrives there are 64 sessions, which is
  // not above the limit, so 65 remain. When s65 arrives the 65 are cut to 64 by dropping s0, and
  // adding s65 makes 65 again.
  for (int i = 0; i < 65; ++i) ASSERT_TRUE(state->register_audio_session("s" + std::to_string(i), session_at(1000 + i), 1000 + i));
  EXPECT_EQ(state->session_count(), 65u);
  ASSERT_TRUE(state->register_audio_session("s65", session_at(2000), 2000));
  EXPECT_EQ(state->session_count(), 65u);
  EXPECT_FALSE(state->lookup_audio_session("s0", 2000));  // the oldest went
  // A lookup counts as a use, so s1 is now as recent as s65, at 2000. At 902,000 both have been
  // idle for exactly 900 s, which is already enough to be pruned.
  EXPECT_TRUE(state->lookup_audio_session("s1", 2000));
  // 900 s after their last use, the untouched ones are pruned at the next registration.
  ASSERT_TRUE(state->register_audio_session("late", session_at(2000 + 900000), 2000 + 900000));
  EXPECT_EQ(state->session_count(), 1u);  // every earlier one was last used 900 s ago or more
}

TEST(AudioMediaStateTest, LookupRefreshesAndExpiresAt900Seconds) {
  auto state = *ExtensionAudioMediaState::create();
  ASSERT_TRUE(state->register_audio_session("a", {"https://a/", std::nullopt, 0, {}}, 0));
  ASSERT_TRUE(state->register_audio_session("b", {"https://b/", std::nullopt, 0, {}}, 0));
  EXPECT_TRUE(state->lookup_audio_session("a", 899'999));  // 899 whole seconds
  // Exactly 900 s without use is too old. The failed lookup also removes the session, which is why
  // the count drops to one.
  EXPECT_FALSE(state->lookup_audio_session("b", 900'000));
  EXPECT_EQ(state->session_count(), 1u);
  // The earlier lookup moved the last use of a to 899,999, so at 1,798,999 it has been idle for
  // 899 s only. Measured from its registration it would be long expired.
  EXPECT_TRUE(state->lookup_audio_session("a", 899'999 + 899'000));  // kept alive by use
}

TEST_F(AudioMediaTest, ProxiesTheUpstreamWithItsHeaders) {
  json prepared = prepare(upstream.url("/tone.wav"));
  auto res = get(prepared["url"]);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, std::string(4000, 'w'));
  EXPECT_EQ(res->get_header_value("access-control-allow-origin"), "*");
  EXPECT_EQ(res->get_header_value("cache-control"), "no-store");
  EXPECT_EQ(res->get_header_value("content-type"), "audio/wav");
  EXPECT_EQ(res->get_header_value("content-length"), "4000");
  auto seen = upstream.last_seen();
  EXPECT_EQ(seen.find("User-Agent")->second, "Velnor/1.0");
  EXPECT_EQ(seen.count("Range"), 0u);
  // Accept-Encoding is sent only together with a range, as the next test shows.
  EXPECT_EQ(seen.count("Accept-Encoding"), 0u);
  EXPECT_EQ(media_error(prepared), json(nullptr));
}

TEST_F(AudioMediaTest, PassesTheRangeOnAndTheUpstream206Back) {
  json prepared = prepare(upstream.url("/partial"));
  auto res = get(prepared["url"], {{"Range", "bytes=2-5"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 206);
  EXPECT_EQ(res->body, "2345");
  EXPECT_EQ(res->get_header_value("content-range"), "bytes 2-5/10");
  EXPECT_EQ(res->get_header_value("accept-ranges"), "bytes");
  EXPECT_EQ(res->get_header_value("content-length"), "4");
  auto seen = upstream.last_seen();
  EXPECT_EQ(seen.find("Range")->second, "bytes=2-5");
  // Asking for the identity encoding keeps the offsets meaningful: bytes 2 to 5 have to be those
  // of the audio itself, not of a compressed form of it.
  EXPECT_EQ(seen.find("Accept-Encoding")->second, "identity");
}

TEST_F(AudioMediaTest, WrongTokenOrUnknownSessionIsNotFound) {
  json prepared = prepare(upstream.url("/tone.wav"));
  std::string url = prepared["url"];
  // The token is the last 36 characters of the URL, so cutting those off leaves everything up to
  // "token=".
  std::string wrong_token = url.substr(0, url.size() - 36) + "00000000-0000-4000-8000-000000000000";
  std::string unknown_id = std::regex_replace(url, std::regex("/extension-audio/[0-9a-f-]{36}"),
                                              "/extension-audio/00000000-0000-4000-8000-000000000000");
  // Both mistakes must give the same answer, so a caller cannot tell a wrong token from an unknown
  // id. Neither answer carries the cross-origin header.
  for (const auto& u : {wrong_token, unknown_id}) {
    auto res = get(u);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, "Audio media session not found");
    EXPECT_EQ(res->get_header_value("content-type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(res->has_header("access-control-allow-origin"));
    EXPECT_FALSE(res->has_header("cache-control"));
  }
  EXPECT_EQ(upstream.seen_count(), 0u);
  // A missing token is a malformed request, answered 400, and not a failed lookup.
  auto no_token = get(url.substr(0, url.find('?')));
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 400);
}

TEST_F(AudioMediaTest, AWrongTokenDoesNotRefreshTheSession) {
  json prepared = prepare(upstream.url("/tone.wav"));
  std::string url = prepared["url"];
  host.fake().advance(899'000);
  // Had this request refreshed the session, it would be only 1 s idle at the next fetch and still
  // be served. Instead it reaches the full 900 s and is gone.
  ASSERT_TRUE(get(url.substr(0, url.size() - 36) + "00000000-0000-4000-8000-000000000000"));
  host.fake().advance(1'000);
  auto res = get(url);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

TEST_F(AudioMediaTest, UpstreamFailuresAreAnsweredAndKept) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // Each upstream answer with the status and exact text the page should get. An empty Content-Type
  // is refused here, although an absent one is accepted in PlayableTypesAndRedirects. /hop/11
  // needs one redirect more than the ten that are followed. Only the policy refusal is a 403, the
  // rest are 502.
  const std::vector<Case> cases = {
      {"/missing", 502, "Audio request failed: HTTP 404 Not Found"},
      {"/page", 502, "Audio URL did not return playable content: Content-Type text/html"},
      {"/ogg", 502, "Audio URL did not return playable content: Content-Type application/ogg"},
      {"/empty-type", 502, "Audio URL did not return playable content: Content-Type "},
      {"/hop/11", 502, "Audio request failed: too many redirects"},
      {"/no-location", 502, "Audio redirect missing Location header"},
      {"/to-ftp", 403, "Network permission blocked (redirect-url-not-allowed): ftp://files.example/a.mp3"},
  };
  for (const auto& c : cases) {
    json prepared = prepare(upstream.url(c.path));
    auto res = get(prepared["url"]);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->body, c.body) << c.path;
    EXPECT_FALSE(res->has_header("access-control-allow-origin"));
    // The page may see no more than a failed media load, so the same failure has to be readable by
    // session id afterwards, with the message equal to the body that was sent.
    json failure = media_error(prepared);
    if (c.status == 403) {
      EXPECT_EQ(failure["kind"], "NetworkPermissionBlocked");
      EXPECT_EQ(failure["reason"], "redirect-url-not-allowed");
      EXPECT_EQ(failure["blockedUrl"]["scheme"], "ftp");
      EXPECT_EQ(failure["initialUrl"]["path"], "/to-ftp");
    } else {
      EXPECT_EQ(failure, json({{"kind", "General"}, {"message", c.body}})) << c.path;
    }
    // Releasing the session discards its kept failure as well, so the next question about it is
    // answered with null.
    EXPECT_EQ(*host.call("extension_release_audio_media_url", {{"id", prepared["id"]}}), json(nullptr));
    EXPECT_EQ(media_error(prepared), json(nullptr));
  }
}

TEST_F(AudioMediaTest, PlayableTypesAndRedirects) {
  // Ten redirects are the most that still succeed. The open range over the three bytes of "end"
  // covers the whole body, yet the status stays 206.
  json ten = prepare(upstream.url("/hop/10"));
  auto res = get(ten["url"], {{"Range", "bytes=0-"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 206);
  EXPECT_EQ(res->body, "end");
  EXPECT_EQ(upstream.last_seen().find("Range")->second, "bytes=0-");  // every hop carries it

  json caps = prepare(upstream.url("/caps"));
  res = get(caps["url"]);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The type is compared without regard to case or parameters but passed on exactly as the
  // upstream wrote it.
  EXPECT_EQ(res->get_header_value("content-type"), "Audio/MPEG; charset=x");

  // An upstream answer without any type (written by hand: the stub's server always names one).
  RawUpstream raw("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nraw");
  json untyped = prepare(raw.url());
  res = get(untyped["url"]);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "raw");
  // The proxy must not invent a type when the upstream gave none.
  EXPECT_FALSE(res->has_header("content-type"));
}

TEST_F(AudioMediaTest, SendsOnlyTheAgentAndTheRangeUpstream) {
  json prepared = prepare(upstream.url("/tone.wav"));
  ASSERT_TRUE(get(prepared["url"]));
  auto seen = upstream.last_seen();
  EXPECT_EQ(seen.count("User-Agent"), 1u);
  // The test's client adds an Accept header by default, so finding none upstream shows that the
  // headers of the incoming request are not simply copied.
  EXPECT_EQ(seen.count("Accept"), 0u);
  EXPECT_EQ(seen.count("Range"), 0u);
}

TEST_F(AudioMediaTest, OtherMethodsOnTheRouteAreNotAllowed) {
  json prepared = prepare(upstream.url("/tone.wav"));
  // Drops the scheme and address first and then the port, which leaves the path and query for a
  // client that already knows the port.
  std::string path = prepared["url"].get<std::string>().substr(std::string("http://127.0.0.1:").size());
  path = path.substr(path.find('/'));
  httplib::Client client("127.0.0.1", server->port());
  const std::vector<std::function<httplib::Result()>> others = {
      [&] { return client.Post(path.c_str()); }, [&] { return client.Put(path.c_str()); },
      [&] { return client.Delete(path.c_str()); }, [&] { return client.Options(path.c_str()); }};
  for (const auto& send : others) {
    auto res = send();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 405);
  }
  // Off the route the answer is 404 even for POST, so 405 is tied to the audio path.
  auto other = client.Post("/elsewhere");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
  EXPECT_EQ(upstream.seen_count(), 0u);  // nothing went upstream
}

TEST_F(AudioMediaTest, AFailureStaysAfterALaterSuccess) {
  json prepared = prepare(upstream.url("/missing"));
  ASSERT_TRUE(get(prepared["url"]));
  // Replaces the failure left by the fetch of /missing. The lookup that follows must not clear it.
  state->record_audio_session_error(prepared["id"], net::extension_error_from_message("kept"));
  auto session = state->lookup_audio_session(prepared["id"], host.fake().monotonic_ms());
  ASSERT_TRUE(session);
  EXPECT_EQ(media_error(prepared)["message"], "kept");
  // Asking about or releasing an unknown id is answered with null and is not an error, so
  // releasing twice does no harm.
  EXPECT_EQ(*host.call("extension_get_audio_media_error", {{"id", "nobody"}}), json(nullptr));
  EXPECT_EQ(*host.call("extension_release_audio_media_url", {{"id", "nobody"}}), json(nullptr));
}

TEST_F(AudioMediaTest, BothAttemptsFailingAnswersTheFirstError) {
  int closed_port = unused_port();
  json prepared = prepare("http://127.0.0.1:" + std::to_string(closed_port) + "/a.mp3");
  auto res = get(prepared["url"]);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502);
  EXPECT_TRUE(res->body.starts_with("Audio request failed: ")) << res->body;
  // The message goes to the page, so it must not contain the upstream URL. The path is what gives
  // it away here.
  EXPECT_EQ(res->body.find("/a.mp3"), std::string::npos) << res->body;
}

TEST_F(AudioMediaTest, AStalledUpstreamEndsAfterTheIdleLimit) {
  // Far below the 20 seconds of /stall, so it is this limit that ends the fetch. It has to be set
  // before the fetch starts.
  state->set_idle_timeout_ms(1000);
  json prepared = prepare(upstream.url("/stall"));
  auto res = get(prepared["url"]);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502);
  EXPECT_TRUE(res->body.starts_with("Audio request failed: ")) << res->body;
  EXPECT_EQ(media_error(prepared)["message"], res->body);
}

TEST_F(AudioMediaTest, AClientThatGoesAwayEndsTheUpstream) {
  json prepared = prepare(upstream.url("/endless"));
  std::string url = prepared["url"];
  {
    // The inner block destroys the client at its end, which closes the connection before the wait
    // below begins.
    httplib::Client client("127.0.0.1", server->port());
    size_t got = 0;
    // Returning false cancels the download after 512 KiB, the size of eight upstream chunks. Since
    // the upstream body never ends, only the proxy dropping its own connection can finish it.
    client.Get(url.substr(url.find("/extension-audio/")), [&](const char*, size_t n) {
      got += n;
      return got < 512 * 1024;  // then the client stops reading and closes
    });
  }
  // The proxy notices the lost client on a thread of its own, so the test polls, with a limit that
  // turns a leaked transfer into a failure and not a hang.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!upstream.endless_closed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(upstream.endless_closed);
}

TEST(AudioContentTypeTest, PlayableTypes) {
  EXPECT_TRUE(is_playable_content_type(std::nullopt));
  // The part before the semicolon is trimmed and lower-cased first: " AUDIO/WAV ; x=1" is judged
  // as audio/wav.
  for (const char* yes : {"audio/mpeg", " AUDIO/WAV ; x=1", "application/octet-stream", "Binary/Octet-Stream"})
    EXPECT_TRUE(is_playable_content_type(std::string(yes))) << yes;
  // With nothing before the semicolon the type is empty, and empty is refused, unlike the absent
  // type above.
  for (const char* no : {"", ";charset=utf-8", "application/ogg", "text/html", "video/mp4"})
    EXPECT_FALSE(is_playable_content_type(std::string(no))) << no;
}

}  // namespace
}  // namespace velnor::media
