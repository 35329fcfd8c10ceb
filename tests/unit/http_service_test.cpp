// The "http" shell service against a server of the test's own on 127.0.0.1:
// requests and their heads, redirects, bodies read in pieces, cancellation,
// time-outs and the URL checks.
#include "services/http_service.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "test_env.h"
#include "test_gate.h"

namespace velnor::services {
namespace {

using namespace std::chrono_literals;

using testing::Gate;

// Test data in which a lost, repeated or swapped piece shows. i * 31 alone would repeat every 256
// bytes; the i / 251 term shifts it, so byte 0 is 0 but byte 256 is (7936 + 1) & 0xff = 1.
std::string pattern_bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 251) & 0xff);
  return s;
}

class HttpServiceTest : public ::testing::Test {
 protected:
  // 3145851 bytes: 62 writes of 50000 and a last one of 45851, so the size is no multiple of the
  // piece.
  static constexpr size_t kLargeBody = 3 * 1024 * 1024 + 123;

  void SetUp() override {
    server.set_socket_options([](int sock) {
      int yes = 1;  // no SO_REUSEPORT: a port in use must fail to bind
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      // Small pieces leave at once instead of waiting to be joined with later ones.
      setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    // Reports what arrived through the response: the tests read the method and request headers
    // from X- headers and the request body from the response body.
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Method", req.method);
      res.set_header("X-Custom", req.get_header_value("X-Custom"));
      res.set_header("X-Sec-Fetch-Mode", req.has_header("Sec-Fetch-Mode") ? "sent" : "absent");
      res.set_header("X-Host", req.get_header_value("Host"));
      res.set_header("X-Origin", req.has_header("Origin") ? req.get_header_value("Origin") : "absent");
      res.set_content(req.body, "application/octet-stream");
    };
    server.Get("/echo", echo);
    server.Post("/echo", echo);
    server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 302); });
    // Two hops to the end: /redirect2 to /redirect to /echo, one more than the limit of 1 tested
    // below.
    server.Get("/redirect2", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/redirect", 302); });
    server.Get("/text", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(20000, 'a'), "text/plain");  // compressed when the client accepts it
    });
    server.Get("/large", [](const httplib::Request&, httplib::Response& res) {
      // The provider runs after this handler has returned, so it shares ownership of the body.
      auto body = std::make_shared<std::string>(pattern_bytes(kLargeBody));
      res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
        // The offset is what has been sent so far. At 3100000 there are 45851 bytes left; they go
        // out and done() closes the chunked body.
        size_t n = std::min<size_t>(50000, body->size() - offset);
        sink.write(body->data() + offset, n);
        if (offset + n == body->size()) sink.done();
        return true;
      });
    });
    server.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
        static const std::string piece(64 * 1024, 'x');
        // Counted before the write, so the figure includes a piece whose write is blocked. When
        // the client stops reading, the counter stands still.
        endless_sent += piece.size();
        // The body has no end of its own; the write's false result stops it once the client is
        // gone.
        return sink.write(piece.data(), piece.size());
      });
    });
    server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      // Holds the answer back until TearDown releases the gate, so a send to this path stays
      // pending for as long as a test needs.
      gate.wait();
      res.set_content("late", "text/plain");
    });
    server.Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
      // Not a text type: the server would hold the first piece in its compressor.
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        // The first call, at offset 0, sends "first". The next one comes with offset 5, waits at
        // the gate and then returns false, which drops the connection without a proper end of the
        // body.
        if (offset > 0) {
          gate.wait();
          return false;
        }
        return sink.write("first", 5);
      });
    });
    // Binding happens on this thread, so the port is known before the server thread starts and
    // before a URL is built.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    server_thread = std::thread([this] { server.listen_after_bind(); });
    // stop() before the loop runs would be lost and leave the thread in accept().
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }

  void TearDown() override {
    // Must come first: a handler still waiting at the gate would keep the server from finishing,
    // and the join below would hang.
    gate.release();
    service.reset();  // stops running exchanges before the server goes
    server.stop();
    server_thread.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  // Goes through the real permission check for the fetch command in "main". The authority is built
  // once and shared by the tests; a refused check is recorded as a failure and gives an empty
  // grant.
  static permissions::Grant http_grant() {
    static const auto authority = permissions::PermissionAuthority::build();
    auto grant = authority.check("plugin:http|fetch", "main", true);
    EXPECT_TRUE(grant.ok());
    return grant ? *grant : permissions::Grant{};
  }

  std::future<commands::CommandResult> call_async(const std::string& command, json args,
                                                  const std::string& window = "main",
                                                  permissions::Grant grant = http_grant()) {
    // The reply callback shares the promise, so it may run later and on another thread. A second
    // answer to the same call would make set_value throw.
    auto promise = std::make_shared<std::promise<commands::CommandResult>>();
    auto future = promise->get_future();
    service->handle(app::ShellCall{command, std::move(args), window,
                                   [promise](commands::CommandResult r) { promise->set_value(std::move(r)); },
                                   std::move(grant)});
    return future;
  }

  commands::CommandResult call(const std::string& command, json args, const std::string& window = "main",
                               permissions::Grant grant = http_grant()) {
    auto future = call_async(command, std::move(args), window, std::move(grant));
    // Turns a call that is never answered into a failed test with the command's name, where get()
    // would block for good.
    if (future.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << command << " got no answer";
      return commands::error("no answer");
    }
    return future.get();
  }

  json ok(const std::string& command, json args) {
    auto result = call(command, std::move(args));
    EXPECT_TRUE(result.ok()) << command << ": " << (result.ok() ? "" : result.error().dump());
    // On failure the result is a null JSON value and the test runs on; read_all therefore checks
    // for an array before it uses a piece.
    return result.ok() ? *result : json();
  }

  std::string err(const std::string& command, json args, const std::string& window = "main",
                  permissions::Grant grant = http_grant()) {
    auto result = call(command, std::move(args), window, std::move(grant));
    EXPECT_FALSE(result.ok()) << command << " succeeded";
    // The service's errors are plain strings; get throws if one has another form, which also fails
    // the test.
    return result.ok() ? "" : result.error().get<std::string>();
  }

  static json config(const std::string& method, const std::string& target, json extra = json::object()) {
    json c = {{"method", method}, {"url", target}, {"headers", json::array()}, {"data", nullptr}};
    // Keys in extra replace the defaults, so {"data", ...} takes the place of the null given
    // above, while new keys such as maxRedirections are added.
    c.update(extra);
    return {{"clientConfig", c}};
  }

  // Two steps with two ids: fetch registers the request and returns its id, and fetch_send runs it
  // and returns the head, whose own "rid" names the body to read.
  json send(const std::string& method, const std::string& target, json extra = json::object()) {
    json rid = ok("fetch", config(method, target, std::move(extra)));
    return ok("fetch_send", {{"rid", rid}});
  }

  // Header pairs as the page sends them (an initializer list alone would make an object).
  static json pairs(std::initializer_list<std::pair<std::string, std::string>> list) {
    json out = json::array();
    for (const auto& [name, value] : list) out.push_back(json::array({name, value}));
    return out;
  }

  static std::string header(const json& head, const std::string& name) {
    for (const auto& pair : head["headers"]) {
      if (pair[0] == name) return pair[1].get<std::string>();
    }
    return "<none>";
  }

  struct Body {
    std::string bytes;
    int pieces = 0;
  };
  // Reads until the end marker; every piece must end in marker 0.
  Body read_all(const json& rid) {
    Body body;
    // The bound turns a body that sends pieces without an end into a failure instead of an endless
    // loop.
    for (int guard = 0; guard < 100000; ++guard) {
      json piece = ok("fetch_read_body", {{"rid", rid}});
      if (!piece.is_array() || piece.empty()) return body;
      // The last element is the marker. Data looks like [102, 105, 0] for the bytes "fi", and the
      // end is [1] alone, without bytes.
      if (piece.back() == 1) {
        EXPECT_EQ(piece.size(), 1u);
        return body;
      }
      EXPECT_EQ(piece.back(), 0);
      // Takes all but the marker. Values from 0 to 255 are narrowed to char, which keeps the byte
      // pattern.
      for (size_t i = 0; i + 1 < piece.size(); ++i) body.bytes.push_back(static_cast<char>(piece[i].get<int>()));
      ++body.pieces;
    }
    ADD_FAILURE() << "the body never ended";
    return body;
  }

  // Declared before service, which is built on this host's resource tables and so has to be
  // destroyed before them.
  testing::TestHost t;
  httplib::Server server;
  // Held by pointer so that TearDown can destroy the service while the server is still running.
  std::unique_ptr<HttpService> service = std::make_unique<HttpService>(t.host().app().resources());
  std::thread server_thread;
  int port = 0;
  Gate gate;
  // Written on the server's thread and read by the test, hence atomic.
  std::atomic<size_t> endless_sent{0};
};

TEST_F(HttpServiceTest, GetSendsThePagesHeadersButNotForbiddenOnes) {
  // Covers one treatment each: the spaces around v1 are trimmed, Sec-Fetch-Mode is dropped, and
  // Host and Content-Length do not replace the real ones. A length of 99 passed on without a body
  // would leave the server waiting for bytes.
  json head = send("GET", url("/echo"),
                   {{"headers", pairs({{"X-Custom", " v1 "}, {"Sec-Fetch-Mode", "cors"}, {"Host", "evil.example"},
                                       {"Content-Length", "99"}, {"origin", ""}})}});
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["statusText"], "OK");
  EXPECT_EQ(head["url"], url("/echo"));
  EXPECT_EQ(header(head, "x-method"), "GET");
  EXPECT_EQ(header(head, "x-custom"), "v1");
  EXPECT_EQ(header(head, "x-sec-fetch-mode"), "absent");
  EXPECT_EQ(header(head, "x-host"), "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(header(head, "x-origin"), "absent");  // an empty origin asks for none
  EXPECT_EQ(read_all(head["rid"]).bytes, "");

  json with_origin = send("GET", url("/echo"), {{"headers", pairs({{"Origin", "https://app.example"}})}});
  EXPECT_EQ(header(with_origin, "x-origin"), "https://app.example");
}

TEST_F(HttpServiceTest, PostSendsTheBodyBytes) {
  // Includes 0 and 255 to show that the body is handled neither as a C string nor as text. The
  // expected string needs its explicit length 5, or it would end at the zero.
  json data = json::array({104, 105, 0, 255, 10});
  json head = send("post", url("/echo"), {{"data", data}, {"headers", pairs({{"Content-Type", "application/x-test"}})}});
  EXPECT_EQ(header(head, "x-method"), "POST");  // browsers upper-case the well-known methods
  EXPECT_EQ(read_all(head["rid"]).bytes, std::string("hi\0\xff\n", 5));

  // The character U+00E9 is one character in the JSON text but has to leave as the two bytes C3
  // A9.
  json text = send("post", url("/echo"), {{"dataText", "{\"a\":\"h\u00e9\"}"}, {"data", nullptr}});
  EXPECT_EQ(read_all(text["rid"]).bytes, "{\"a\":\"h\xc3\xa9\"}");  // the text's UTF-8 bytes
  // The base64 form of the same five bytes as in the data array above, so the result must be
  // equal.
  json encoded = send("post", url("/echo"), {{"dataBase64", "aGkA/wo="}, {"data", nullptr}});
  EXPECT_EQ(read_all(encoded["rid"]).bytes, std::string("hi\0\xff\n", 5));
}

TEST_F(HttpServiceTest, RefusesABodyGivenTwiceOrInTheWrongForm) {
  // The complete messages are compared, so a change of wording in the service has to be made here
  // as well.
  const std::string prefix = "invalid args `clientConfig` for command `plugin:http|fetch`: ";
  const std::string twice = prefix + "only one of data, dataText and dataBase64 can be given";
  const std::string not_base64 = prefix + "dataBase64 must be base64 text or null";
  // The null "data" that config adds by default does not count as a body, otherwise the base64
  // cases would end in the "only one of" error.
  const std::pair<json, std::string> cases[] = {
      {{{"dataText", json::array({1})}}, prefix + "dataText must be a string or null"},
      {{{"dataText", "a"}, {"data", json::array({1})}}, twice},
      {{{"dataText", "a"}, {"dataBase64", "YQ=="}}, twice},
      {{{"dataBase64", "a b"}}, not_base64},
      {{{"dataBase64", "YQ"}}, not_base64},  // unpadded
      {{{"dataBase64", 1}}, not_base64},
  };
  for (const auto& [extra, error] : cases) EXPECT_EQ(err("fetch", config("POST", url("/echo"), extra)), error) << extra.dump();
  EXPECT_EQ(err("fetch", config("GET", url("/echo"), {{"dataText", "a"}})),
            "request with GET/HEAD method cannot have body");
}

TEST_F(HttpServiceTest, FollowsRedirectsUpToTheLimit) {
  json followed = send("GET", url("/redirect"));
  EXPECT_EQ(followed["status"], 200);
  // The head names the address that finally answered, not the one that was asked for.
  EXPECT_EQ(followed["url"], url("/echo"));

  // A limit of 0 is no error: the 302 itself comes back with its location. A limit that is
  // exceeded after following has begun, as below with 1 against two hops, fails the send.
  json not_followed = send("GET", url("/redirect"), {{"maxRedirections", 0}});
  EXPECT_EQ(not_followed["status"], 302);
  EXPECT_EQ(not_followed["url"], url("/redirect"));
  EXPECT_EQ(header(not_followed, "location"), "/echo");
  // Reading to the end marker frees the body, which would otherwise stay registered.
  read_all(not_followed["rid"]);

  json rid = ok("fetch", config("GET", url("/redirect2"), {{"maxRedirections", 1}}));
  EXPECT_EQ(err("fetch_send", {{"rid", rid}}).rfind("error following redirect: ", 0), 0u);
}

TEST_F(HttpServiceTest, LargeBodyArrivesInPiecesUntilTheEndMarker) {
  json head = send("GET", url("/large"));
  Body body = read_all(head["rid"]);
  EXPECT_GT(body.pieces, 1);
  EXPECT_EQ(body.bytes.size(), kLargeBody);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 3 MB.
  EXPECT_TRUE(body.bytes == pattern_bytes(kLargeBody));
  // The end freed the body.
  EXPECT_EQ(err("fetch_read_body", {{"rid", head["rid"]}}), app::ResourceTables::invalid(head["rid"].get<uint32_t>()));
}

TEST_F(HttpServiceTest, TransferWaitsForASlowReader) {
  json head = send("GET", url("/endless"));
  // One read gets the transfer going; after it nobody asks for more, and the service should stop
  // taking data from the socket.
  ok("fetch_read_body", {{"rid", head["rid"]}});
  // Paused: the server ends up stuck on a full socket, far below what it could
  // send. A slow machine takes longer to fill the buffers, so wait until two
  // samples agree rather than for a fixed time.
  size_t sent_before = endless_sent;
  bool stalled = false;
  for (auto deadline = std::chrono::steady_clock::now() + 30s; !stalled && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(300ms);
    size_t now = endless_sent;
    // Two equal samples 300 ms apart count as stalled. The deadline of 30 seconds ends the loop if
    // the counter keeps growing.
    stalled = now == sent_before;
    sent_before = now;
  }
  EXPECT_TRUE(stalled) << "the server kept sending: " << sent_before;
  // 64 MiB is 1024 pieces of 64 KiB, well above what the buffers along the way should hold.
  EXPECT_LT(sent_before, size_t{64} << 20);
  // Cancelling has to work on a paused transfer too, and it lets the server's blocked write end.
  EXPECT_EQ(ok("fetch_cancel_body", {{"rid", head["rid"]}}), json(nullptr));
}

// An exchange driven by its reader's thread: the head, then every piece.
TEST_F(HttpServiceTest, TransferDrivenByItsReaderDeliversTheWholeBody) {
  auto group = std::make_shared<TransferGroup>();
  // Uses the transfer class directly, without the service and its resource ids; the test thread
  // itself does the work inside start_here and read_here.
  auto transfer = *HttpTransfer::create({.method = "GET", .url = url("/large")});
  auto head = transfer->start_here(group);
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head->status, 200);
  std::string bytes;
  for (;;) {
    auto chunk = transfer->read_here();
    ASSERT_TRUE(chunk.ok()) << chunk.error();
    // The end comes as a chunk of its own kind, so the loop leaves before looking at bytes.
    if (chunk->end) break;
    EXPECT_LE(chunk->bytes.size(), HttpTransfer::kMaxChunk);
    bytes += chunk->bytes;
  }
  EXPECT_TRUE(bytes == pattern_bytes(kLargeBody)) << bytes.size();
  // Reading past the end is allowed and reports the end again instead of an error.
  auto after = transfer->read_here();
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->end);

  // Nothing is expected to listen on port 1, so the connection is refused and start_here has no
  // head to give. Only the prefix is compared, because the rest depends on the cause.
  auto refused = *HttpTransfer::create({.method = "GET", .url = "http://127.0.0.1:1/none"});
  auto no_head = refused->start_here(group);
  ASSERT_FALSE(no_head.ok());
  EXPECT_EQ(no_head.error().rfind("error sending request: ", 0), 0u) << no_head.error();
}

TEST_F(HttpServiceTest, TransferDrivenByItsReaderEndsOnACancelFromAnotherThread) {
  // The group is the handle for stopping from outside: the transfer joins it in start_here, and
  // stop_all reaches it from another thread.
  auto group = std::make_shared<TransferGroup>();
  auto transfer = *HttpTransfer::create({.method = "GET", .url = url("/stall-body")});
  ASSERT_TRUE(transfer->start_here(group).ok());
  auto first = transfer->read_here();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->bytes, "first");
  // Whether the stop comes before or during the wait, the read ends with it.
  std::thread stopper([group] { group->stop_all(); });
  auto waiting = transfer->read_here();
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the program.
  stopper.join();
  ASSERT_FALSE(waiting.ok());
  EXPECT_EQ(waiting.error(), "response body canceled");
  transfer->close_here();
}

TEST_F(HttpServiceTest, DecodesCompressedBodies) {
  json head = send("GET", url("/text"));
  // The header stays visible to the page although the bytes it reads are already decompressed.
  EXPECT_NE(header(head, "content-encoding"), "<none>");  // the server did compress
  EXPECT_EQ(read_all(head["rid"]).bytes, std::string(20000, 'a'));
}

TEST_F(HttpServiceTest, CancelEndsAPendingSend) {
  json rid = ok("fetch", config("GET", url("/slow")));
  // Asynchronous, because the server holds this answer at the gate and a blocking call would run
  // into its time limit.
  auto pending = call_async("fetch_send", {{"rid", rid}});
  // Gives the exchange time to get under way, so the cancel meets a running send.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ok("fetch_cancel", {{"rid", rid}}), json(nullptr));
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  auto result = pending.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "request canceled");

  // A page that loads anew drops its requests, which ends them the same way.
  json dropped = ok("fetch", config("GET", url("/slow")));
  auto dropped_send = call_async("fetch_send", {{"rid", dropped}});
  std::this_thread::sleep_for(100ms);
  // Drops everything "main" holds in the resource tables, without a fetch_cancel for the request.
  t.host().app().resources().clear("main");
  ASSERT_EQ(dropped_send.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(dropped_send.get().error(), "request canceled");
}

TEST_F(HttpServiceTest, CancelBodyEndsAWaitingReadAndFreesTheBody) {
  json head = send("GET", url("/stall-body"));
  json first = ok("fetch_read_body", {{"rid", head["rid"]}});
  // The five letters of "first" as byte values, followed by marker 0 for "more may come".
  EXPECT_EQ(first, json::array({102, 105, 114, 115, 116, 0}));
  // The server is now held at the gate after its first piece, so this read has nothing to return
  // and stays open until the cancel.
  auto waiting = call_async("fetch_read_body", {{"rid", head["rid"]}});
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ok("fetch_cancel_body", {{"rid", head["rid"]}}), json(nullptr));
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().error(), "response body canceled");
  // The cancel also removed the id, so a later read gets the error for an unknown resource instead
  // of the cancel message.
  EXPECT_EQ(err("fetch_read_body", {{"rid", head["rid"]}}), app::ResourceTables::invalid(head["rid"].get<uint32_t>()));
}

TEST_F(HttpServiceTest, ConnectTimeoutEndsTheSend) {
  // A listening socket whose accept queue is full: connection attempts get no answer.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address has port 0, so the kernel picks a free one; getsockname below reads it back for
  // the URL.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The smallest backlog, and nothing here calls accept, so a few connections are enough to fill
  // the queue.
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because the attempts that no longer fit would otherwise hang here in connect.
    // The sockets stay open until the end to keep the queue full.
    int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(filler);
  }
  std::string target = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  // The value is in milliseconds: 200 seconds could not end within the 3 seconds allowed below.
  json rid = ok("fetch", config("GET", target, {{"connectTimeout", 200}}));
  auto started = std::chrono::steady_clock::now();
  std::string error = err("fetch_send", {{"rid", rid}});
  EXPECT_EQ(error.rfind("error sending request: Timeout was reached", 0), 0u) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

TEST_F(HttpServiceTest, RefusesUrlsBeforeAnythingIsSent) {
  // Allows one pattern, https on api.example.com; the second list of the grant stays empty.
  permissions::Grant narrow{{json{{"url", "https://api.example.com/*"}}}, {}};
  struct Case {
    std::string url;
    permissions::Grant grant;
    std::string error;  // empty: accepted
  } cases[] = {
      {"ftp://files.example.com/a.txt", http_grant(), "scheme ftp not supported"},
      {"mailto:someone@example.com", http_grant(), "scheme mailto not supported"},
      {"https://example.com:8443/path?q=1", http_grant(), ""},
      {"http://example.com:8080/", http_grant(), ""},
      {"https://api.example.com/v1", narrow, ""},
      {"http://api.example.com/v1", narrow, "url not allowed on the configured scope: http://api.example.com/v1"},
      {"https://other.example.com/", narrow, "url not allowed on the configured scope: https://other.example.com/"},
  };
  // Calls fetch alone and not fetch_send, so the accepted addresses are registered but not
  // contacted.
  for (const auto& c : cases) {
    auto result = call("fetch", config("GET", c.url), "main", c.grant);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << c.url << ": " << result.error().dump();
    } else {
      // Covers both outcomes in one comparison: a request accepted by mistake shows up as
      // "accepted" against the expected error.
      EXPECT_EQ(result.ok() ? json("accepted") : result.error(), c.error) << c.url;
    }
  }
  for (std::string bad : {"not a url", "http://", "/relative/path"}) {
    // Compares the start only, up to the address; the reason after the colon is left open.
    EXPECT_EQ(err("fetch", config("GET", bad)).rfind("invalid url " + bad + ": ", 0), 0u) << bad;
  }
  // The line break in the value would otherwise end the header and start a second one, "Injected:
  // 1", in the request.
  EXPECT_EQ(err("fetch", config("GET", url("/echo"), {{"headers", pairs({{"X-Bad", "a\r\nInjected: 1"}})}})),
            "invalid header value for X-Bad");
  EXPECT_EQ(err("fetch", config("GET", url("/echo"), {{"data", json::array({1, 2})}})),
            "request with GET/HEAD method cannot have body");
}

TEST_F(HttpServiceTest, ResourcesBelongToTheirWindow) {
  json rid = ok("fetch", config("GET", url("/echo")));
  // A foreign window gets the same message as for an id that does not exist, so the error does not
  // tell it that the resource is there.
  std::string invalid = app::ResourceTables::invalid(rid.get<uint32_t>());
  EXPECT_EQ(err("fetch_send", {{"rid", rid}}, "translation"), invalid);
  EXPECT_EQ(err("fetch_cancel", {{"rid", rid}}, "translation"), invalid);
  // Still succeeds for "main": the two refused calls, a cancel among them, must not have used up
  // or ended the request.
  json head = ok("fetch_send", {{"rid", rid}});
  EXPECT_EQ(err("fetch_read_body", {{"rid", head["rid"]}}, "translation"),
            app::ResourceTables::invalid(head["rid"].get<uint32_t>()));
  EXPECT_EQ(err("fetch_cancel_body", {{"rid", head["rid"]}}, "translation"),
            app::ResourceTables::invalid(head["rid"].get<uint32_t>()));
  // A body id is no request id and the other way round.
  EXPECT_EQ(err("fetch_send", {{"rid", head["rid"]}}), app::ResourceTables::invalid(head["rid"].get<uint32_t>()));
  // Reads the body as its owner to the end marker, which frees it.
  read_all(head["rid"]);
}

}  // namespace
}  // namespace velnor::services
