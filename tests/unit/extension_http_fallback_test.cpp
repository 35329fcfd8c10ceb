// The host-side HTTP fallback for extension requests against a server of the
// test's own on 127.0.0.1: heads, body streams read chunk by chunk, the
// stream limit and idle sweep, cancellation, failures and their log lines.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "commands/extension_http/fallback.h"
#include "commands/extension_http/http_errors.h"
#include "logging/logging.h"
#include "platform/fake/fake_platform.h"
#include "test_env.h"
#include "test_files.h"
#include "test_gate.h"

namespace velnor::extension_http {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::read_file;
using testing::TempProfile;


// A loopback port that nothing listens on: bound once to learn it, then let go.
int free_loopback_port() {
  // Port 0 in the zeroed address lets the kernel pick a free port. The socket is bound but listen
  // is not called on it, and after close a connect to that port is refused, which is what the
  // connect failure test needs.
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Reads back the port the kernel chose. It has to run before close, and `length` must hold the
  // buffer size on entry because the call also writes to it.
  getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  close(sock);
  // The port is stored in network byte order; without the swap, port 8080 (0x1F90) would read as
  // 36895 (0x901F) on a little-endian machine.
  return ntohs(address.sin_port);
}

// Builds the smallest record the request check accepts. `headers` is there even when empty,
// because a record without it is refused with "missing field `headers`". Tests add `data`,
// `maxRedirections` and the like to the result.
json request_record(const std::string& url, const std::string& method = "GET") {
  return json{{"method", method}, {"url", url}, {"headers", json::array()}};
}

// Gives each test its own profile, log, fake clock, fallback state and a real server on a second
// thread. Tests talk to the fallback through request and read, which wait for the callback's
// answer, and use `gate` to decide when the blocking routes go on.
class ExtensionHttpFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log::build_service({profile.root() / "logs", "Velnor", false, nullptr}));
    // The body is 12 bytes long, the number the body-complete log line is checked against.
    server.Get("/s203", [](const httplib::Request&, httplib::Response& res) {
      res.status = 203;
      res.set_content("served bytes", "application/octet-stream");
    });
    // 299 has no standard reason phrase, so this route shows what the head and the log put in its
    // place.
    server.Get("/s299", [](const httplib::Request&, httplib::Response& res) {
      res.status = 299;
      res.set_content("x", "application/octet-stream");
    });
    server.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("", "application/octet-stream");
    });
    server.Get("/nocontent", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    // X-A is set on both sides of X-B so that grouping by name shows in the result. The byte 0xE9
    // on its own is not valid UTF-8 and has to be replaced during decoding.
    server.Get("/headers", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-A", "1");
      res.set_header("X-B", "2");
      res.set_header("X-A", "3");
      res.set_header("X-Bytes", "caf\xe9");
      res.set_content("h", "application/octet-stream");
    });
    // Calls url() when a request arrives, not at registration, since `port` is still 0 here and is
    // set further down.
    server.Get("/redirect", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(url("/s203"), 302);
    });
    // One hop further away than /redirect: a client needs two hops to get from here to /s203.
    server.Get("/redirect2", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/redirect", 302); });
    server.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("ftp://127.0.0.1/x", 302);
    });
    // Sends nothing, not even a head, until the gate opens or the 20 s bound runs out, so a
    // request here stays pending for as long as a test wants.
    server.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      gate.wait(20s);
      res.set_content("late", "text/plain");
    });
    // Sends the head and one 5-byte chunk, then blocks. The provider is called first with offset 0
    // and writes "first"; the next call has offset 5, waits on the gate and then returns false, so
    // the body ends without its closing chunk.
    server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset > 0) {
          gate.wait(20s);
          return false;  // drops the connection mid-body
        }
        return sink.write("first", 5);
      });
    });
    server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Method", req.method);
      res.set_content(req.body, "application/octet-stream");
    });
    // Binding is split from listening so that the port is known here, before the thread starts. A
    // failed bind gives a negative port and stops the test.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // The accept loop blocks, hence its own thread. The poll that follows keeps a test from
    // sending a request, or TearDown from calling stop, before the loop is running.
    server_thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }

  // The order matters. Handlers blocked on the gate are let go first, or the join below could wait
  // up to 20 s for them. Transfers stop while the server is still up, and the log closes last so
  // that lines written during the earlier steps still have a service to go to.
  void TearDown() override {
    gate.release();
    state->transfers()->stop_all();
    server.stop();
    server_thread.join();
    log::shutdown_service();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  // Turns a callback API into a future. The promise sits behind a shared_ptr because std::function
  // needs a copyable target and a promise can only be moved; the callback's copy also keeps it
  // alive after this function returns. A second reply would make set_value throw, so the callback
  // must run at most once.
  static std::future<Result<json>> capture(std::function<void(FallbackReply)> call) {
    auto promise = std::make_shared<std::promise<Result<json>>>();
    auto future = promise->get_future();
    call([promise](Result<json> r) { promise->set_value(std::move(r)); });
    return future;
  }

  // Capturing by reference works because capture runs the lambda before it returns; `id` and
  // `record` are not touched by it afterwards.
  std::future<Result<json>> request_async(const std::string& id, const json& record) {
    return capture([&](FallbackReply reply) { fallback_request(state, id, record, std::move(reply)); });
  }
  // Waits at most 30 s and then reports "no answer", so a lost callback fails the test and does
  // not hang it. The bound is longer than the 20 s gate wait, which leaves a late handler time to
  // answer.
  Result<json> request(const json& record, const std::string& id = "req-1") {
    auto future = request_async(id, record);
    if (future.wait_for(30s) != std::future_status::ready) return fail("no answer");
    return future.get();
  }
  // Starts one read without waiting, for tests that cancel the stream while the read is pending.
  std::future<Result<json>> read_async(const std::string& id) {
    return capture([&](FallbackReply reply) { fallback_read_body(state, id, std::move(reply)); });
  }
  Result<json> read(const std::string& id) {
    auto future = read_async(id);
    if (future.wait_for(30s) != std::future_status::ready) return fail("no answer");
    return future.get();
  }
  // Reads to the end; the bytes of every chunk in order.
  std::string read_all(const std::string& id) {
    std::string out;
    // The bound turns a stream that keeps giving chunks without an end into a failure.
    for (int i = 0; i < 10000; ++i) {
      auto chunk = read(id);
      // EXPECT and a separate return are used because ASSERT macros need a function that returns
      // void.
      EXPECT_TRUE(chunk.ok()) << chunk.error();
      if (!chunk) return out;
      // The last number of a chunk is a flag: 0 for data, 1 for the end. A lone [1] is the end
      // marker and carries no bytes.
      if (*chunk == json::array({1})) return out;
      EXPECT_EQ(chunk->back(), 0);
      // Leaves out the trailing flag. The bytes "hi\0" in one chunk come as [104,105,0,0]: b runs
      // from 0 to 2 and keeps three bytes, the body's own zero included.
      for (size_t b = 0; b + 1 < chunk->size(); ++b) out.push_back(static_cast<char>((*chunk)[b].get<int>()));
    }
    ADD_FAILURE() << "body never ended";
    return out;
  }
  // Flushes first so that lines still held by the logger are in the file. The text covers the
  // whole test so far, so a search that expects no match also covers earlier requests.
  std::string log_text() {
    log::flush();
    return read_file(profile.root() / "logs" / "Velnor.log");
  }

  TempProfile profile;
  // Time for the idle sweep; the tests move it by hand with advance. The waits on futures and on
  // the gate use real time.
  platform::FakePlatform clock;
  // Built from `clock`, so it must be declared after it. Requests and reads are handed the shared
  // pointer, while the cancel calls take a plain reference.
  std::shared_ptr<ExtensionHttpFallbackState> state = std::make_shared<ExtensionHttpFallbackState>(clock);
  httplib::Server server;
  std::thread server_thread;
  int port = 0;
  // Shared by /silent and /stall. Members are destroyed in reverse order, so this goes before
  // `server`, and TearDown must have joined the server thread by then.
  Gate gate;
};

TEST_F(ExtensionHttpFallbackTest, AnswersTheHeadAndStreamsTheBody) {
  auto head = request(request_record(url("/s203?api_key=SECRET")));
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ((*head)["status"], 203);
  EXPECT_EQ((*head)["statusText"], "Non Authoritative Information");
  EXPECT_EQ((*head)["url"], url("/s203?api_key=SECRET"));
  std::string id = (*head)["bodyStreamId"];
  // Checks the shape of a version 4 UUID, xxxxxxxx-xxxx-4xxx-Yxxx-xxxxxxxxxxxx: index 14 is the
  // version digit, and index 19 is the variant, one of 8, 9, a or b.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_EQ(read_all(id), "served bytes");
  // Reading the end marker drops the stream, so the same id is unknown on the next read.
  auto gone = read(id);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "Extension HTTP fallback body stream not found: " + id);
  std::string log = log_text();
  // The caller's head keeps the full URL, but the log line carries just the path, without the
  // query.
  EXPECT_NE(log.find("[extension-http] fallback request completed attempt=http1-only result=response method=GET "
                     "scheme=http host=127.0.0.1 path=/s203 request_body_bytes=0 has_body_stream=true "
                     "status=203 Non Authoritative Information elapsed_ms="),
            std::string::npos)
      << log;
  // A second line, for the end of the body, with the byte count of "served bytes".
  EXPECT_NE(log.find("result=body-complete method=GET scheme=http host=127.0.0.1 path=/s203 request_body_bytes=0 "
                     "response_body_bytes=12 elapsed_ms="),
            std::string::npos)
      << log;
  // Neither the query nor the request id (the default "req-1") may reach the log.
  EXPECT_EQ(log.find("SECRET"), std::string::npos);
  EXPECT_EQ(log.find("req-1"), std::string::npos);
}

TEST_F(ExtensionHttpFallbackTest, HeadsWithoutBodyStreamsAndOddStatuses) {
  // The route does have a body, but a HEAD answer carries none, so no stream is opened and no slot
  // is taken.
  auto head_method = request(request_record(url("/s203"), "HEAD"));
  ASSERT_TRUE(head_method.ok()) << head_method.error();
  EXPECT_TRUE((*head_method)["bodyStreamId"].is_null());
  auto no_content = request(request_record(url("/nocontent")));
  ASSERT_TRUE(no_content.ok());
  EXPECT_TRUE((*no_content)["bodyStreamId"].is_null());
  auto unknown = request(request_record(url("/s299")));
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ((*unknown)["statusText"], "");
  EXPECT_NE(log_text().find("status=299 <unknown status code>"), std::string::npos);
  // Unlike a 204, a 200 with a zero-length body still gets a stream, and its first read is already
  // the end marker.
  auto empty = request(request_record(url("/empty")));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(read(((*empty)["bodyStreamId"]).get<std::string>()).value(), json::array({1}));
}

TEST_F(ExtensionHttpFallbackTest, HeadersGroupedByNameAndDecodedLossily) {
  auto head = request(request_record(url("/headers")));
  ASSERT_TRUE(head.ok());
  std::vector<std::pair<std::string, std::string>> mine;
  // Keeps the test's own headers and skips those the server library adds, such as Content-Type.
  // Names are expected in lower case.
  for (const auto& pair : (*head)["headers"])
    if (pair[0].get<std::string>().rfind("x-", 0) == 0) mine.emplace_back(pair[0], pair[1]);
  // Values of one name stay together and in the order they were set: 1 and 3 for x-a, then x-b.
  // The stray 0xE9 becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(mine, (std::vector<std::pair<std::string, std::string>>{
                      {"x-a", "1"}, {"x-a", "3"}, {"x-b", "2"}, {"x-bytes", "caf\xef\xbf\xbd"}}));
}

TEST_F(ExtensionHttpFallbackTest, SendsMethodAndBodyAsGiven) {
  json record = request_record(url("/echo"), "POST");
  // The trailing zero byte shows that the body is sent by length and not cut at a NUL; the log
  // must count 3 bytes.
  record["data"] = json::array({104, 105, 0});
  record["headers"] = json::array({json::array({"Content-Type", "application/octet-stream"})});
  auto head = request(record);
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(read_all((*head)["bodyStreamId"]), std::string("hi\0", 3));
  EXPECT_NE(log_text().find("method=POST scheme=http host=127.0.0.1 path=/echo request_body_bytes=3"),
            std::string::npos);

  json text = request_record(url("/echo"), "POST");
  text["dataText"] = "{\"a\":\"h\u00e9\"}";
  auto text_head = request(text);
  ASSERT_TRUE(text_head.ok()) << text_head.error();
  EXPECT_EQ(read_all((*text_head)["bodyStreamId"]), "{\"a\":\"h\xc3\xa9\"}");  // the text's UTF-8 bytes

  // The third way to give a body: base64 text that must reach the server as the same three bytes
  // as the `data` array above.
  json encoded = request_record(url("/echo"), "POST");
  encoded["dataBase64"] = "aGkA";
  auto encoded_head = request(encoded);
  ASSERT_TRUE(encoded_head.ok()) << encoded_head.error();
  EXPECT_EQ(read_all((*encoded_head)["bodyStreamId"]), std::string("hi\0", 3));
}

TEST_F(ExtensionHttpFallbackTest, RedirectsFollowedUpToTheLimit) {
  // With a limit of 0 the redirect itself is the answer: status 302, the URL that was asked for,
  // and a body stream of its own.
  json none = request_record(url("/redirect"));
  none["maxRedirections"] = 0;
  auto head = request(none);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ((*head)["status"], 302);
  EXPECT_EQ((*head)["url"], url("/redirect"));
  EXPECT_TRUE((*head)["bodyStreamId"].is_string());

  // Without a limit in the record the redirect is followed, and the head's `url` is the final
  // address, not the requested one.
  auto followed = request(request_record(url("/redirect")));
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ((*followed)["url"], url("/s203"));

  // /redirect2 to /redirect uses the one allowed hop; the second, to /s203, goes over the limit
  // and fails the request. The 302 is not handed back as it is with a limit of 0.
  json one = request_record(url("/redirect2"));
  one["maxRedirections"] = 1;
  auto too_many = request(one);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error(), "Extension HTTP request failed: error following redirect");
  EXPECT_NE(log_text().find("category=redirect"), std::string::npos);

  // A redirect to a scheme that is not HTTP gives the same error text as too many hops.
  auto to_ftp = request(request_record(url("/to-ftp")));
  ASSERT_FALSE(to_ftp.ok());
  EXPECT_EQ(to_ftp.error(), "Extension HTTP request failed: error following redirect");
}

TEST_F(ExtensionHttpFallbackTest, RefusesMalformedRequestsBeforeSending) {
  struct Case {
    json record;
    std::string error;
  };
  json bad_value = request_record(url("/s203"));
  bad_value["headers"] = json::array({json::array({"X-Token", "a\nb"})});
  json bad_name = request_record(url("/s203"));
  bad_name["headers"] = json::array({json::array({"X Token", "a"})});
  // A tab is allowed inside a header value while a newline is not, so this record is expected to
  // succeed further down.
  json tab_value = request_record(url("/s203"));
  tab_value["headers"] = json::array({json::array({"X-Tab", "a\tb"})});
  // Port 65536 is one above the highest valid port. The ftp URL parses well, so it gets past the
  // URL check and fails later as a builder error, with a different prefix from the others. The
  // header value error names the header in lower case and leaves out its value.
  const Case cases[] = {
      {request_record("http://h:65536/"), "Invalid HTTP URL: invalid port number"},
      {request_record("/relative"), "Invalid HTTP URL: relative URL without a base"},
      {request_record(url("/s203"), "GE T"), "Invalid HTTP method: invalid HTTP method"},
      {bad_value, "Invalid HTTP header value for x-token: failed to parse header value"},
      {bad_name, "Invalid HTTP header name: invalid HTTP header name"},
      {request_record("ftp://127.0.0.1/x"), "Extension HTTP request failed: builder error"},
  };
  for (const auto& c : cases) {
    auto answer = request(c.record);
    ASSERT_FALSE(answer.ok()) << c.record.dump();
    EXPECT_EQ(answer.error(), c.error);
  }
  // The ftp case leaves a send-error line; its cause, the refused scheme, is in the source chain
  // while the caller just sees "builder error".
  std::string log = log_text();
  EXPECT_NE(log.find("result=send-error method=GET scheme=ftp host=127.0.0.1 path=/x request_body_bytes=0 "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("error=builder error category=builder"), std::string::npos);
  EXPECT_NE(log.find("source_chain=URL scheme is not allowed"), std::string::npos);
  EXPECT_TRUE(request(tab_value).ok());
  // The record check can be called on its own; it returns an error text, or nothing when the
  // record is fine.
  EXPECT_EQ(check_fallback_request_record(json{{"method", "GET"}, {"url", "x"}}), "missing field `headers`");
  // 256 is one more than a byte can hold.
  json big_byte = request_record("x");
  big_byte["data"] = json::array({256});
  EXPECT_TRUE(check_fallback_request_record(big_byte).has_value());
  const std::string twice = "only one of the fields `data`, `dataText` and `dataBase64` can be given";
  const std::pair<json, std::string> bodies[] = {
      {{{"dataText", "a"}, {"data", json::array({1})}}, twice},
      {{{"dataBase64", "YQ=="}, {"dataText", "a"}}, twice},
      {{{"dataText", 1}}, "invalid type: number, expected a string"},
      {{{"dataBase64", "not base64!"}}, "invalid value: dataBase64, expected base64 text"},
  };
  // Merges the body fields into an otherwise valid record, so the body is the one thing that can
  // be refused.
  for (const auto& [fields, error] : bodies) {
    json record = request_record("x");
    record.update(fields);
    EXPECT_EQ(check_fallback_request_record(record), error) << record.dump();
  }
}

TEST_F(ExtensionHttpFallbackTest, ConnectFailureLogsNoQueryNorRequestId) {
  int closed_port = free_loopback_port();
  auto answer = request(request_record("http://127.0.0.1:" + std::to_string(closed_port) + "/p?api_key=SECRET"),
                        "req-secret-id");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Extension HTTP request failed: error sending request");
  std::string log = log_text();
  // A refused connection is logged with both is_connect and is_request set, and the category is
  // connect. Error 111 below is ECONNREFUSED on Linux.
  EXPECT_NE(log.find("category=connect is_timeout=false is_connect=true is_request=true"), std::string::npos) << log;
  // The space after /p shows that the path ends there, with no query behind it.
  EXPECT_NE(log.find("path=/p "), std::string::npos);
  EXPECT_NE(log.find("(os error 111)"), std::string::npos) << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos);
  EXPECT_EQ(log.find("req-secret-id"), std::string::npos);
}

TEST_F(ExtensionHttpFallbackTest, CancellingOneOfManyHangingRequests) {
  std::vector<std::future<Result<json>>> pending;
  // Opens 32 requests that get no head until the gate opens; each has its own id, so one can be
  // cancelled by name.
  for (int i = 0; i < 32; ++i) pending.push_back(request_async("hang-" + std::to_string(i), request_record(url("/silent"))));
  auto cancelled = fallback_cancel_request(*state, "hang-7");
  // The request may not be registered the very moment; cancel until it is gone.
  for (int tries = 0; tries < 2000 && pending[7].wait_for(10ms) != std::future_status::ready; ++tries)
    cancelled = fallback_cancel_request(*state, "hang-7");
  ASSERT_TRUE(cancelled.ok());
  EXPECT_TRUE(cancelled->is_null());
  // Retrying above takes up to about 20 s (2000 tries of 10 ms). The cancelled request must answer
  // while the gate is still closed.
  ASSERT_EQ(pending[7].wait_for(30s), std::future_status::ready);
  auto answer = pending[7].get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Extension HTTP request cancelled");
  // The neighbour is still pending: cancelling one id leaves the others alone.
  EXPECT_EQ(pending[8].wait_for(0s), std::future_status::timeout);
  // A cancelled request is not logged as a send error, and no request id shows up in the log.
  EXPECT_EQ(log_text().find("hang"), std::string::npos);
  EXPECT_EQ(log_text().find("send-error"), std::string::npos);
  // Cancelling an unknown id answers null and no error, which is why the retry loop above can call
  // it freely.
  EXPECT_TRUE(fallback_cancel_request(*state, "never-registered")->is_null());
  gate.release();
  // Skips 7 because its future was already used up by get; a second get on it would not be valid.
  for (int i = 0; i < 32; ++i) {
    if (i != 7) {
      EXPECT_TRUE(pending[i].get().ok());
    }
  }
}

TEST_F(ExtensionHttpFallbackTest, CancelBodyWakesTheWaitingRead) {
  auto head = request(request_record(url("/stall")));
  ASSERT_TRUE(head.ok());
  std::string id = (*head)["bodyStreamId"];
  auto first = read(id);
  ASSERT_TRUE(first.ok());
  // The five letters of "first" and the flag 0 for more to come. The server now blocks on the
  // gate, so the next read has nothing to return.
  EXPECT_EQ(*first, json::array({'f', 'i', 'r', 's', 't', 0}));
  auto waiting = read_async(id);
  // The read has looked the stream up and waits on the server by the time the call returns.
  ASSERT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  // Wakes the pending read with an error of its own, different from the one for a cancelled
  // request, and drops the stream. A second cancel still answers null, but a read no longer finds
  // the id.
  EXPECT_TRUE(fallback_cancel_body(*state, id)->is_null());
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  auto answer = waiting.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Extension HTTP response body cancelled");
  EXPECT_TRUE(fallback_cancel_body(*state, id)->is_null());
  EXPECT_EQ(read(id).error(), "Extension HTTP fallback body stream not found: " + id);
}

TEST_F(ExtensionHttpFallbackTest, DroppedConnectionFailsTheBody) {
  auto head = request(request_record(url("/stall?token=T0K")));
  ASSERT_TRUE(head.ok());
  std::string id = (*head)["bodyStreamId"];
  // Takes the first chunk before the gate opens, so the break comes in the middle of a body that
  // had started well.
  ASSERT_TRUE(read(id).ok());
  gate.release();
  // Once released, the provider returns false and the connection closes without the closing chunk,
  // so the read reports a failure and not a normal end.
  auto failed = read(id);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Extension HTTP response body failed: request or response body error");
  std::string log = log_text();
  EXPECT_NE(log.find("[extension-http] fallback response body failed attempt=http1-only result=body-error method=GET "
                     "scheme=http host=127.0.0.1 path=/stall elapsed_ms="),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("category=body"), std::string::npos);
  EXPECT_EQ(log.find("T0K"), std::string::npos);
  // A failed read drops the stream too, as the end of the body does.
  EXPECT_EQ(read(id).error(), "Extension HTTP fallback body stream not found: " + id);
}

TEST_F(ExtensionHttpFallbackTest, StreamLimitAndIdleSweep) {
  std::vector<std::string> ids;
  // The bodies are left unread, so every stream keeps its slot although the server has long sent
  // its 12 bytes. The fake clock stands still, so they all have the same age.
  for (size_t i = 0; i < kBodyStreamLimit; ++i) {
    auto head = request(request_record(url("/s203")), "r" + std::to_string(i));
    ASSERT_TRUE(head.ok()) << i << ": " << head.error();
    ids.push_back((*head)["bodyStreamId"]);
  }
  auto refused = request(request_record(url("/s203")));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Too many active extension HTTP fallback body streams: 64");
  // Cancelling one body frees its slot at once, and the request that follows takes it, so the
  // table is full again.
  EXPECT_TRUE(fallback_cancel_body(*state, ids[0])->is_null());
  EXPECT_TRUE(request(request_record(url("/s203"))).ok());  // one free slot again
  // Idle streams are held for 300 s: at 299,900 ms a new request is still refused, and 100 ms more
  // reaches 300,000 ms and frees the slots.
  clock.advance(299'900);
  EXPECT_FALSE(request(request_record(url("/s203"))).ok());  // 299.9 s: still held
  clock.advance(100);
  EXPECT_TRUE(request(request_record(url("/s203"))).ok());
  // An untouched stream from the first batch was swept, and its id is treated like one that was
  // never given out.
  EXPECT_EQ(read(ids[5]).error(), "Extension HTTP fallback body stream not found: " + ids[5]);
}

TEST(ExtensionHttpErrorsTest, SummaryMasksUrlAndQueryAndBoundsTheChain) {
  auto url = net::parse_url("http://h/p?api_key=SECRET");
  ASSERT_TRUE(url.ok());
  // The kind is Request but the connect flag is set, and the summary must call it "connect". The
  // chain has seven entries, one more than is printed.
  HttpClientError error{HttpErrorKind::Request, false, true, std::nullopt,
                        {"failed\tfor http://h/p?api_key=SECRET\n", "api_key=SECRET again", "3", "4", "5", "6", "7"}};
  // Tab and newline become spaces, which gives the two spaces before the first bar. The full URL
  // is masked as [url], the query on its own as [query], and the seventh entry is replaced by
  // "...".
  EXPECT_EQ(describe_http_error(error, *url),
            "category=connect is_timeout=false is_connect=true is_request=true is_body=false is_decode=false "
            "status=none source_chain=failed for [url]  | [query] again | 3 | 4 | 5 | 6 | ...");
  EXPECT_EQ(truncate_with_ellipsis(std::string(300, 'a'), 240), std::string(240, 'a') + "...");
  // The limit counts bytes and does not split a character: the second letter takes bytes 2 and 3,
  // so a cut at 2 moves back to 1 and leaves "a...".
  EXPECT_EQ(truncate_with_ellipsis("a\xc3\xa9", 2), "a...");
  EXPECT_EQ(standard_reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(standard_reason_phrase(299), "");
}

}  // namespace
}  // namespace velnor::extension_http
