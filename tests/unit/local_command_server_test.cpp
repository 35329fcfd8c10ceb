/*
 * Checks a loopback HTTP server that runs application commands, first piece by piece and then over
 * real sockets. The early tests hand bytes, bodies, settings and headers straight to the parsing
 * and gate functions, and set the clock themselves where time matters. The later ones use a
 * fixture whose start() must run before any request: it fills the catalogue, binds a free port and
 * prepares the state that requests are routed with. A forwarded command leaves as an event;
 * answer() records it, redeems its proof and sends a prepared reply back as another event, which
 * the server turns into the HTTP answer. Tests steer this by filling the reply maps before they
 * post.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <regex>
#include <thread>

#include "commands/bus/command_catalog.h"
#include "plugins/local_command_server/envelopes.h"
#include "plugins/local_command_server/forwarding.h"
#include "plugins/local_command_server/http_server.h"
#include "plugins/local_command_server/json_body.h"
#include "plugins/local_command_server/routes.h"
#include "plugins/local_command_server/server_state.h"
#include "store/settings_read.h"
#include "test_env.h"

namespace velnor {
namespace {

using namespace plugins::local_command;

TEST(LocalCommandRequestReader, ReadsRequestsAndRefusesOversizedOrMalformedOnes) {
  RequestReader reader;
  // The first body runs straight into the next request line, so its Content-Length of 4 is all
  // that separates the two requests. The second one is HTTP/1.0, where a connection is not kept
  // alive unless the client asks for it.
  std::string two = "POST /api/log?x=1 HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nbodyGET /b HTTP/1.0\r\n\r\n";
  // Byte by byte: the reader must cope with any split.
  std::vector<HttpRequest> seen;
  // The state is looked at after each byte, because take() has to remove a finished request before
  // the bytes of the next one are read.
  for (char c : two) {
    if (reader.feed(std::string_view(&c, 1)) == RequestReader::State::Complete) seen.push_back(reader.take());
  }
  // An empty feed lets the reader report a request that is already complete in its buffer without
  // needing new bytes.
  if (reader.feed({}) == RequestReader::State::Complete) seen.push_back(reader.take());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/log");
  EXPECT_EQ(seen[0].query, "x=1");
  EXPECT_EQ(seen[0].body, "body");
  EXPECT_TRUE(seen[0].keep_alive());
  // The header was sent as "Host" and is asked for as "host", so the lookup must ignore case.
  EXPECT_EQ(*seen[0].header("host"), "a");
  EXPECT_FALSE(seen[1].http11);
  EXPECT_FALSE(seen[1].keep_alive());

  struct Case {
    std::string bytes;
    int status;
    std::string text_start;
  };
  // The length cases are decided from the header alone, since no body follows. 2097152 is too
  // large, and so is a number too long for 64 bits, which gives 413 and not 400; two differing
  // lengths or a negative one are malformed. The doubled space leaves an empty target. The last
  // case has no end of header at all: the reader must give up with 431 once the header grows too
  // long, not wait for the rest.
  std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n", 413, "Failed to buffer the request body"},
      {"GET / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413, "Failed to buffer the request body"},
      {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400, "Failed to buffer the request body"},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400, "Failed to buffer the request body"},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501, ""},
      {"GET / HTTP/2\r\n\r\n", 505, ""},
      {"GET  / HTTP/1.1\r\n\r\n", 400, ""},
      {"GET nopath HTTP/1.1\r\n\r\n", 400, ""},
      {"GET / HTTP/1.1\r\nBad Header: x\r\n\r\n", 400, ""},
      {"GET / HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a'), 431, ""},
  };
  for (const auto& c : cases) {
    RequestReader r;
    // The label is cut to 60 bytes because the last case holds 70 KiB.
    ASSERT_EQ(r.feed(c.bytes), RequestReader::State::Failed) << c.bytes.substr(0, 60);
    EXPECT_EQ(r.failure().status, c.status) << c.bytes.substr(0, 60);
    EXPECT_EQ(r.failure().body.rfind(c.text_start, 0), 0u) << r.failure().body;
  }
}

TEST(LocalCommandRequestReader, PathSegmentsAndFormQueries) {
  // The escaped slash becomes data inside the segment, so decoding has to come after the path is
  // split, or "a%2Fb" would turn into two segments.
  EXPECT_EQ(*decode_path_segment("a%2Fb%20c"), "a/b c");
  EXPECT_FALSE(decode_path_segment("%zz"));
  EXPECT_FALSE(decode_path_segment("%ff"));  // not UTF-8
  // A plus sign stays a plus in a path; in the form query below it means a space.
  EXPECT_EQ(*decode_path_segment("a+b"), "a+b");
  auto pairs = parse_form_query("q=a+b%21&&empty=&flag");
  ASSERT_TRUE(pairs);
  // The text between the two ampersands is empty and is skipped, which leaves q, empty and flag. A
  // name without an equals sign still makes a pair.
  ASSERT_EQ(pairs->size(), 3u);
  EXPECT_EQ((*pairs)[0], std::make_pair(std::string("q"), std::string("a b!")));
  EXPECT_EQ((*pairs)[1].second, "");
  EXPECT_EQ((*pairs)[2].first, "flag");
  // One broken escape makes the whole query unreadable; the pair is not silently dropped.
  EXPECT_FALSE(parse_form_query("q=%4"));
}

TEST(LocalCommandJsonBody, StrictReaderAndContentTypes) {
  // The key b appears twice here, but in different objects. A repeat is an error just within one
  // object, at whatever depth that object sits, as the next three lines show.
  EXPECT_TRUE(parse_strict_json(R"({"a":{"b":1,"c":[{"b":2}]}})"));
  EXPECT_FALSE(parse_strict_json(R"({"a":1,"a":2})"));
  EXPECT_FALSE(parse_strict_json(R"({"x":{"a":1,"a":2}})"));
  EXPECT_FALSE(parse_strict_json(R"([{"a":1,"a":2}])"));
  // The brackets are balanced, so it is the nesting depth that gets this text refused.
  EXPECT_FALSE(parse_strict_json(std::string(200, '[') + std::string(200, ']')));
  EXPECT_FALSE(parse_strict_json("{} x"));
  auto numbers = parse_strict_json(R"([1,-1,1.0])");
  ASSERT_TRUE(numbers);
  // The reader keeps the three number kinds apart. The settings depend on this: a port of 8080 is
  // accepted, while 8080.0 is not.
  EXPECT_TRUE((*numbers)[0].is_number_unsigned());
  EXPECT_TRUE((*numbers)[1].is_number_integer());
  EXPECT_TRUE((*numbers)[2].is_number_float());

  struct Case {
    std::optional<std::string> type;
    std::string body;
    int status;  // 0: accepted
  };
  // The media type is compared without regard to case or parameters, and a +json suffix counts as
  // JSON. A wrong or absent type gives 415, a body that is not JSON gives 400, and JSON that
  // breaks the rule on repeated keys gives 422.
  std::vector<Case> cases = {
      {"application/json", "{}", 0},
      {"Application/JSON; charset=utf-8", "{}", 0},
      {"application/vnd.api+json", "{}", 0},
      {"text/plain", "{}", 415},
      {std::nullopt, "{}", 415},
      {"application/json", "", 400},
      {"application/json", "{\"args\":1,\"args\":2}", 422},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    if (c.type) request.headers.emplace_back("Content-Type", *c.type);
    request.body = c.body;
    auto read = read_json_body(request);
    EXPECT_EQ(read ? 0 : read.error().status, c.status) << c.body;
  }
}

TEST(LocalCommandEnvelopes, LogSafeTextAndSortedEnvelopes) {
  // Tab, line feed and carriage return become visible two-character escapes; the other control
  // characters, here 0x01 and 0x7f, each become a question mark.
  EXPECT_EQ(log_safe_text("a\tb\nc\rd\x01\x7f"), "a\\tb\\nc\\rd??");
  EXPECT_EQ(log_safe_text(std::string(160, 'x')), std::string(160, 'x'));
  // The limit is 160 characters of the text itself. The three dots come on top, so the cut result
  // is 163 long.
  EXPECT_EQ(log_safe_text(std::string(161, 'x')), std::string(160, 'x') + "...");
  // The two bytes of U+0085 give one question mark, and the two-byte letter before it survives.
  // The function therefore works on decoded characters, not on bytes.
  EXPECT_EQ(log_safe_text("\xc3\xa9\xc2\x85"), "\xc3\xa9?");  // U+0085 is a C1 control
  // This variant escapes line breaks in the same way but has no length limit.
  EXPECT_EQ(escape_control_characters(std::string(200, 'y') + "\r\n"), std::string(200, 'y') + "\\r\\n");

  auto start = Clock::now();
  // The keys are given out of order on purpose, z before a and y before b. The body must have them
  // sorted at both levels, with the duration as the one part free to vary.
  auto ok = build_result_success(200, "rid", start, json{{"z", 1}, {"a", {{"y", 1}, {"b", 2}}}});
  EXPECT_TRUE(std::regex_match(ok.body, std::regex(
      R"(\{"durationMs":\d+,"error":null,"ok":true,"requestId":"rid","result":\{"a":\{"b":2,"y":1\},"z":1\}\})")))
      << ok.body;
  auto refused = build_result_error(429, "rid", start, "rate_limited", "Rate limit exceeded (10/sec)");
  // The raw string needs the delimiter x because the message ends in a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  EXPECT_NE(refused.body.find(R"x("error":{"code":"rate_limited","details":null,"message":"Rate limit exceeded (10/sec)"},"ok":false)x"), std::string::npos);
  // The short form has no duration, request id, result or details. The operation routes answer
  // with it when an id is unknown.
  EXPECT_EQ(build_short_error(401, "auth_required", "Authentication required").body,
            R"({"error":{"code":"auth_required","message":"Authentication required"},"ok":false})");
}

TEST(LocalCommandSettings, ReadsTheStoredValueAsStored) {
  struct Case {
    json stored;
    bool enabled;
    uint16_t port;
    uint64_t timeout;
    std::optional<std::string> token;
  };
  // Each field falls back by itself, and text or a float is never converted. 65536 + 80 must give
  // the default port; cut to 16 bits it would become port 80. A timeout of 0 is a real setting, -1
  // is not, and the largest 64-bit number is lowered to kMaxTimeoutSecs. A token keeps its spaces.
  // In the last row the envelope is not opened, because that is the work of
  // settings::read_store_key.
  std::vector<Case> cases = {
      {nullptr, true, 7084, 30, std::nullopt},
      {"text", true, 7084, 30, std::nullopt},
      {{{"enabled", "false"}}, true, 7084, 30, std::nullopt},
      {{{"enabled", false}}, false, 7084, 30, std::nullopt},
      {{{"port", "8080"}}, true, 7084, 30, std::nullopt},
      {{{"port", 8080.0}}, true, 7084, 30, std::nullopt},
      {{{"port", 8080}}, true, 8080, 30, std::nullopt},
      {{{"port", 0}}, true, 7084, 30, std::nullopt},
      {{{"port", 65535}}, true, 65535, 30, std::nullopt},
      {{{"port", 65536 + 80}}, true, 7084, 30, std::nullopt},
      {{{"timeout", 0}}, true, 7084, 0, std::nullopt},
      {{{"timeout", -1}}, true, 7084, 30, std::nullopt},
      {{{"timeout", 18446744073709551615ull}}, true, 7084, kMaxTimeoutSecs, std::nullopt},
      {{{"token", ""}}, true, 7084, 30, std::nullopt},
      {{{"token", " t "}}, true, 7084, 30, " t "},
      {{{"__velnorStoreEnvelope", 1}, {"value", {{"token", "inner"}}}}, true, 7084, 30, std::nullopt},
  };
  for (const auto& c : cases) {
    auto config = read_server_config(c.stored);
    EXPECT_EQ(config.enabled, c.enabled) << c.stored.dump();
    EXPECT_EQ(config.port, c.port) << c.stored.dump();
    EXPECT_EQ(config.timeout_secs, c.timeout) << c.stored.dump();
    EXPECT_EQ(config.token, c.token) << c.stored.dump();
  }
  // The token is added beside the other members, including one the server does not know, so saving
  // a token loses no settings.
  EXPECT_EQ(with_token(json{{"port", 1}, {"other", true}}, "t"), (json{{"port", 1}, {"other", true}, {"token", "t"}}));
  EXPECT_EQ(with_token(std::nullopt, "t"), (json{{"token", "t"}}));
}

// A settings file as the web UI writes it: every key in a committed envelope.
json file_with_envelope(const json& value, bool deleted = false) {
  json envelope = {{"__velnorStoreEnvelope", 1}, {"revision", 3}, {"mutationId", "m1"},
                   {"mutationKeys", {"localCommand.server"}}, {"value", value}};
  if (deleted) envelope["deleted"] = true;
  // The file's own revision and last mutation repeat the envelope's 3 and m1, so the two agree on
  // which write is the current one.
  return {{"__revision", 3},
          {"__lastMutation", {{"__velnorStoreMutation", 1}, {"keys", {"localCommand.server"}}, {"mutationId", "m1"}, {"revision", 3}}},
          {"localCommand.server", envelope}};
}

TEST(LocalCommandSettings, TheTokenGoesWhereTheReadRuleFindsTheValue) {
  // A committed envelope counts as its value; the token goes inside it.
  json committed = file_with_envelope({{"port", 21450}});
  // Two steps are needed: read_store_key opens the envelope, then read_server_config reads the
  // object it held.
  EXPECT_EQ(read_server_config(settings::read_store_key(committed, kSettingsKey)).port, 21450);
  json written = with_token_stored(committed, "t");
  EXPECT_EQ(written["__velnorStoreEnvelope"], 1);
  EXPECT_EQ(written["value"], (json{{"port", 21450}, {"token", "t"}}));
  // with_token_stored returns the new value of the one key, not the whole file, so the caller has
  // to put it back under that key before reading again.
  committed["localCommand.server"] = written;
  EXPECT_EQ(read_server_config(settings::read_store_key(committed, kSettingsKey)).token, "t");

  // The web UI's first default, an envelope of null, takes the token as its value.
  EXPECT_EQ(with_token_stored(file_with_envelope(nullptr), "t")["value"], (json{{"token", "t"}}));
  // A plain value keeps its form; a deleted envelope or none gives a plain object.
  EXPECT_EQ(with_token_stored(json{{"localCommand.server", {{"port", 1}}}}, "t"), (json{{"port", 1}, {"token", "t"}}));
  // The port of the deleted envelope must not come back when the token is written.
  EXPECT_EQ(with_token_stored(file_with_envelope({{"port", 1}}, true), "t"), (json{{"token", "t"}}));
  EXPECT_EQ(with_token_stored(json::object(), "t"), (json{{"token", "t"}}));
}

// A state without an application, for tests of the gate functions alone. The catalogue is static
// so that it outlives the returned state, and it is shared by the tests that call this.
ServerState bare_state(const std::string& token) {
  static bus::LocalCommandCatalogState catalog;
  ServerState state = make_server_state(nullptr, catalog, std::make_shared<bus::CommandBusAuthState>(), ServerConfig{}, token);
  return state;
}

TEST(LocalCommandGate, RateWindowPerUnixSecond) {
  ServerState state = bare_state("tok");
  uint64_t second = 1000;
  // The clock reads the local variable by reference, so changing second later moves the time for
  // the state without building it anew.
  state.unix_seconds = [&second] { return second; };
  // Ten calls fit in one second. The eleventh and twelfth are refused, and the count starts again
  // as soon as the second changes.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(check_rate_limit(state)) << i;
  EXPECT_FALSE(check_rate_limit(state));
  EXPECT_FALSE(check_rate_limit(state));
  second = 1001;
  EXPECT_TRUE(check_rate_limit(state));
}

TEST(LocalCommandGate, TokenAndOpenBudgetsAreApart) {
  ServerState state = bare_state("tok");
  uint64_t second = 1000;
  state.unix_seconds = [&second] { return second; };
  // Thirty calls use up the open budget within this second, so the next one is refused. The token
  // budget must still have all of its ten calls afterwards.
  for (int i = 0; i < 30; ++i) check_rate_limit(state, RateBudget::Open);
  EXPECT_FALSE(check_rate_limit(state, RateBudget::Open));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(check_rate_limit(state, RateBudget::Token)) << i;
  EXPECT_FALSE(check_rate_limit(state, RateBudget::Token));
}

TEST(LocalCommandGate, HostMustNameThisServer) {
  // Both name and port must match, and the name ignores case. "127.0.0.1.evil" shows that
  // comparing just the beginning is not enough.
  std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"127.0.0.1:7084", true},      {"localhost:7084", true},     {"LocalHost:7084", true},
      {"evil.example:7084", false},  {"127.0.0.1:7085", false},    {"127.0.0.1", false},
      {"localhost", false},          {"127.0.0.1.evil:7084", false}, {"", false},
      {std::nullopt, false},
  };
  for (const auto& [host, allowed] : cases) {
    HttpRequest request;
    if (host) request.headers.emplace_back("Host", *host);
    EXPECT_EQ(is_allowed_host(request, 7084), allowed) << host.value_or("<none>");
  }
  HttpRequest bare;
  bare.headers.emplace_back("Host", "localhost");
  // Without a port the header means port 80, the HTTP default. The same "localhost" is refused for
  // 7084 above and accepted here.
  EXPECT_TRUE(is_allowed_host(bare, 80));
}

TEST(LocalCommandGate, LogBudgetWritesAFewLinesThenOneSummary) {
  LogBudget budget;
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < LogBudget::kLinesPerInterval; ++i) EXPECT_TRUE(budget.admit(start).write) << i;
  auto first_held = budget.admit(start + std::chrono::seconds(1));
  EXPECT_FALSE(first_held.write);
  ASSERT_TRUE(first_held.summary_due);
  // The summary is due one interval after the first admitted line, not one interval after the
  // first held one, which came a second later.
  EXPECT_EQ(*first_held.summary_due, start + LogBudget::kInterval);
  for (int i = 0; i < 500; ++i) {
    auto held = budget.admit(start + std::chrono::seconds(2));
    EXPECT_FALSE(held.write);
    // A due time is given just once per interval, with the first held line, so the caller sets one
    // timer and not 501.
    EXPECT_FALSE(held.summary_due);
  }
  // 501 is the first held line plus the 500 from the loop. Taking the summary resets the count, so
  // a second take has nothing to report.
  EXPECT_EQ(budget.take_summary(),
            "[LocalCommandHttp] 501 more requests without the token were answered and not logged one by one");
  EXPECT_EQ(budget.take_summary(), std::nullopt);
  // The next interval has its lines again.
  EXPECT_TRUE(budget.admit(start + LogBudget::kInterval).write);
  // The results fit half the difference of the two arguments, kept between 4 and 512: (64 - 20) /
  // 2 = 22, while 64 and 63 would give 0 and are raised to 4, and a million is brought down to
  // 512.
  EXPECT_EQ(connection_cap(64, 20), 22u);
  EXPECT_EQ(connection_cap(64, 63), 4u);
  EXPECT_EQ(connection_cap(1'000'000, 30), 512u);
}

TEST(LocalCommandGate, BearerHeaderRules) {
  ServerState state = bare_state("tok");
  struct Case {
    std::optional<std::string> header;
    AuthOutcome outcome;
  };
  // Missing covers a header that is not in the exact "Bearer " form, including a lower-case scheme
  // or a control character. Invalid means that a token was read but differs. Nothing is trimmed,
  // so a second space before the token or a space after it makes it a different token. Over HTTP
  // the two outcomes become 401 and 403.
  std::vector<Case> cases = {
      {std::nullopt, AuthOutcome::Missing},   {"", AuthOutcome::Missing},
      {"bearer tok", AuthOutcome::Missing},   {"Bearer", AuthOutcome::Missing},
      {"Bearer \x01tok", AuthOutcome::Missing}, {"Bearer  tok", AuthOutcome::Invalid},
      {"Bearer TOK", AuthOutcome::Invalid},   {"Bearer tok ", AuthOutcome::Invalid},
      {"Bearer tok", AuthOutcome::Valid},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    if (c.header) request.headers.emplace_back("Authorization", *c.header);
    EXPECT_EQ(check_bearer_token(state, request, true).outcome, c.outcome) << c.header.value_or("<none>");
  }
  // With false as the last argument the header is not needed, and its absence is no error.
  EXPECT_EQ(check_bearer_token(state, HttpRequest{}, false).outcome, AuthOutcome::NotRequired);
  EXPECT_TRUE(constant_time_equals("abc", "abc"));
  EXPECT_FALSE(constant_time_equals("abc", "abd"));
  EXPECT_FALSE(constant_time_equals("abc", "ab"));
}

TEST(LocalCommandGate, AllowedOrigins) {
  // Loopback names are accepted on any port, and localhost also with a subdomain in front. The
  // velnor.invalid site needs https. "localhost.evil.com" must fail, so the host is compared as a
  // whole and from its end, not by how it starts.
  std::vector<std::pair<std::string, bool>> cases = {
      {"http://LOCALHOST:5173", true},     {"http://app.localhost", true},
      {"http://127.0.0.1:9", true},        {"http://[::1]:3000", true},
      {"velnor://localhost", true},        {"https://velnor.invalid", true},
      {"https://www.velnor.invalid", true}, {"http://velnor.invalid", false},
      {"http://localhost.evil.com", false}, {"null", false},
      {"file:///tmp/x", false},            {"http://localhost\x01", false},
      {"http://example.com", false},
  };
  for (const auto& [origin, allowed] : cases) EXPECT_EQ(is_allowed_origin(origin), allowed) << origin;
}

TEST(LocalCommandOperationStore, DeduplicatesCapsAndAges) {
  // The store reads this variable by reference. It must be no smaller than kOperationTtlMs, since
  // the subtraction below is unsigned and would wrap.
  uint64_t now = 10'000'000;
  OperationStore store([&now] { return now; });
  bus::ResolvedCommand command;
  command.command_id = "extension.checkUpdates";
  auto first = store.register_operation("r1", "c", "t1", command);
  // The same backend id "t1" leads to the operation that r1 created, so the record keeps r1 as its
  // request. The answer to the second caller must still name r2, which is why accepted_response
  // takes the request id separately.
  auto again = store.register_operation("r2", "c", "t1", command);
  EXPECT_EQ(first.operation_id, again.operation_id);
  EXPECT_EQ(again.request_id, "r1");
  EXPECT_EQ(accepted_response("r2", again)["requestId"], "r2");

  store.set_operation_status(first.operation_id, OperationStatus::Succeeded, now - kOperationTtlMs);
  EXPECT_TRUE(store.find_operation(first.operation_id));  // exactly the age limit: kept
  now += 1;
  // One millisecond past the limit is enough, and the age counts from the last update, not from
  // registration.
  EXPECT_FALSE(store.find_operation(first.operation_id));
  // Its backend key went with it: the same task registers anew.
  EXPECT_NE(store.register_operation("r3", "c", "t1", command).operation_id, first.operation_id);

  OperationStore capped([&now] { return now; });
  std::vector<std::string> ids;
  for (int i = 0; i < 256; ++i) {
    ids.push_back(capped.register_operation("r", "c", "b" + std::to_string(i), command).operation_id);
    // The clock moves after each registration, so ids[0] is clearly the least recently updated
    // when the 257th operation arrives.
    now += 1;
  }
  // All active: the least recently updated other than the new one goes.
  auto newest = capped.register_operation("r", "c", "new", command);
  EXPECT_EQ(capped.operation_count(), 256u);
  EXPECT_FALSE(capped.find_operation(ids[0]));
  EXPECT_TRUE(capped.find_operation(newest.operation_id));
  // A finished one goes before any active one, however recent.
  capped.set_operation_status(ids[200], OperationStatus::Failed, now);
  capped.register_operation("r", "c", "newer", command);
  EXPECT_FALSE(capped.find_operation(ids[200]));
  // ids[1] is by now the oldest active operation and would have gone if age alone decided.
  EXPECT_TRUE(capped.find_operation(ids[1]));
}

}  // namespace
}  // namespace velnor

namespace velnor {
namespace {

using namespace plugins::local_command;

// Builds a catalogue entry with defaults. The domain is the part of the id before its first dot,
// and members of extra overwrite the defaults, so a test names just what differs, such as kind or
// internal.
json entry(const std::string& id, const std::string& security, const std::string& effect, json extra = json::object()) {
  json e = {{"id", id},         {"title", "Title " + id}, {"domain", id.substr(0, id.find('.'))},
            {"kind", "query"},  {"target", "main"},       {"effect", effect},
            {"security", security}, {"internal", false},   {"description", "D"}};
  for (auto& [k, v] : extra.items()) e[k] = v;
  return e;
}

// A server on a free loopback port over a host on the platform double; the
// "main window" answers forwarded requests with `replies` (by command id).
class LocalCommandServerTest : public ::testing::Test {
 protected:
  // The steps depend on each other. The catalogue is filled before the state is made. The port is
  // known once bind() has returned, and it has to be in the state before serve() lets requests in,
  // because the host check compares against it. The handler uses the state member itself, so a
  // test may still replace the clock after start().
  void start(ServerConfig config = {}, std::string token = "tok", ConnectionLimits limits = {}) {
    auto pushed = bus::command_infos_from_json(json::array({
        entry("window.getState", "public", "read"),
        entry("window.openSettings", "public", "write"),
        entry("debug.hidden", "public", "read", {{"availability", "diagnostic"}}),
        entry("misc.internal", "public", "read", {{"internal", true}, {"labels", {"Tools"}}}),
        entry("extension.checkUpdates", "sensitive", "write", {{"kind", "task"}, {"execution", "async"}}),
        entry("extension.wrongKind", "sensitive", "write", {{"execution", "async"}}),
    }));
    ASSERT_TRUE(pushed) << pushed.error();
    // 42 is the catalogue's update time; the health answer reports it again as
    // commandsUpdatedAtMs.
    bus::replace_catalog(catalog, bus::merge_pushed_commands(*pushed), 42);
    state = make_server_state(&host.host().app(), catalog, auth, config, token);
    state.io = &host.host().app().runtime().io();
    // A new second for every request, so that only the rate test meets the limit.
    state.unix_seconds = [tick = std::make_shared<std::atomic<uint64_t>>(1)] { return tick->fetch_add(1); };
    host.events().on_emit = [this](const testing::NullEvents::Emitted& e) { answer(e); };
    auto bound = HttpServer::bind(*state.io, 0, [this](HttpRequest request, std::shared_ptr<Exchange> exchange) {
      route_request(state, std::move(request), std::move(exchange));
    }, limits);
    ASSERT_TRUE(bound) << bound.error();
    server = *bound;
    state.port = server->port();
    server->serve(nullptr);
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    client->set_read_timeout(60, 0);
  }

  void TearDown() override {
    // The server is stopped first, because its handler and the event callback both hold a pointer
    // to this fixture.
    if (server) server->stop();
    host.events().on_emit = nullptr;
  }

  // Plays the main window. It holds the mutex while it records the request and picks a reply; a
  // command without an entry in replies gets no answer, which is how a test makes the main window
  // silent.
  void answer(const testing::NullEvents::Emitted& e) {
    if (e.event != "local-command:request") return;
    std::lock_guard lock(mutex);
    requests.push_back(e.payload);
    std::string id = e.payload["id"];
    if (!replies.count(id)) return;  // silent
    json reply = replies[id];
    // Replies in replies_next are used up in order before the standing one. They are not reached
    // unless replies has an entry for the same id, since the check above returns first.
    if (replies_next.count(id) && !replies_next[id].empty()) {
      reply = replies_next[id].front();
      replies_next[id].erase(replies_next[id].begin());
    }
    json payload = e.payload;
    auto* events = &host.events();
    // The proof has to match the target, the request id and the command id. If it does not redeem,
    // the prepared reply is replaced by a 403, so a test that sees its own reply has also checked
    // the proof.
    auto redeemed = auth->request_proofs.consume(unix_now_ms(), payload["requestProof"], [&](const bus::RequestProofRecord& r) {
      return r.target == "main" && r.request_id == payload["requestId"] && r.command_id == id;
    });
    if (!redeemed) reply = json{{"error", "Rejected unauthenticated local command request: " + id}, {"status", 403}};
    // The reply is sent from a task of its own and not from inside the emit call. The task copies
    // the payload and the reply, because the references end when this method returns.
    host.host().app().runtime().spawn([events, payload, reply] {
      events->page_emit("local-command:response:" + payload["requestId"].get<std::string>(), reply);
    });
  }

  // Sends the body as application/json. A test that needs another content type calls the client
  // directly.
  httplib::Result post(const std::string& path, const std::string& body, httplib::Headers headers = {}) {
    return client->Post(path, headers, body, "application/json");
  }

  // Members are destroyed in reverse order, so the host declared first outlives the state, the
  // server and the client that depend on it.
  testing::TestHost host;
  bus::LocalCommandCatalogState catalog;
  std::shared_ptr<bus::CommandBusAuthState> auth = std::make_shared<bus::CommandBusAuthState>();
  ServerState state;
  std::shared_ptr<HttpServer> server;
  std::unique_ptr<httplib::Client> client;
  std::mutex mutex;
  std::vector<json> requests;
  std::map<std::string, json> replies;
  std::map<std::string, std::vector<json>> replies_next;
};

// A plain TCP connection to the server that sends what it is told.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // A refused connection is just remembered here; the test has to ask connected() if it matters.
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a closed connection into an error, which is ignored, instead of
  // a signal that would end the test process.
  void send_text(std::string_view text) { (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // True once the server has closed the connection (within the wait).
  bool closed_by_server(std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      // Waits in slices of 100 ms so that the deadline is checked regularly. Data that arrives
      // first, such as an error answer, is read and dropped. A result of 0 means the server
      // closed; a negative one, such as a reset, counts as closed too.
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buffer[256];
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
      }
    }
    return false;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST_F(LocalCommandServerTest, SilentAndSlowConnectionsAreClosedAfterTheRequestWait) {
  ConnectionLimits limits;
  limits.request_wait = std::chrono::milliseconds(300);
  start({}, "tok", limits);
  RawClient silent(server->port());
  RawClient slow_header(server->port());
  ASSERT_TRUE(silent.connected() && slow_header.connected());
  // The blank line that ends the header is left out, so the request never completes. Having sent
  // some bytes must not keep the connection open beyond the wait.
  slow_header.send_text("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_TRUE(silent.closed_by_server(std::chrono::seconds(30)));
  EXPECT_TRUE(slow_header.closed_by_server(std::chrono::seconds(30)));
  EXPECT_TRUE(testing::eventually([&] { return server->open_connections() == 0; }));
  // A keep-alive connection that answered is closed once it idles past the wait too.
  ASSERT_EQ(client->Get("/api/health")->status, 200);
  EXPECT_TRUE(testing::eventually([&] { return server->open_connections() == 0; }));
  // The HTTP client opens a new connection by itself after the old one was closed, and the server
  // must still accept it.
  EXPECT_EQ(client->Get("/api/health")->status, 200);
}

TEST_F(LocalCommandServerTest, AtTheConnectionCapTheOldestIdleConnectionMakesRoom) {
  ConnectionLimits limits;
  // Twelve idle connections against a cap of four mean that the server has to close earlier ones
  // to take in later ones.
  limits.max_connections = 4;
  start({}, "tok", limits);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 12; ++i) idle.push_back(std::make_unique<RawClient>(server->port()));
  // The first ones were closed to make room for the later ones.
  EXPECT_TRUE(idle.front()->closed_by_server(std::chrono::seconds(30)));
  // Closing happens on the server's side at its own pace, so the count is polled until it has
  // settled.
  EXPECT_TRUE(testing::eventually([&] { return server->open_connections() <= 4; }));
  replies["window.getState"] = json{{"result", "answered"}};
  // This request needs a place of its own while idle connections fill the cap; it must get one and
  // be served, not be turned away.
  auto answered = post("/api/commands/window.getState/execute", "{}", {{"Authorization", "Bearer tok"}});
  ASSERT_TRUE(answered);
  EXPECT_EQ(json::parse(answered->body)["result"], "answered");
  EXPECT_LE(server->open_connections(), 4u);
}

TEST_F(LocalCommandServerTest, ForeignHostIsRefusedBeforeAnyRoute) {
  start();
  // One host has the right port with a wrong name, the other the right address with a wrong port.
  for (const std::string host : {"evil.example:" + std::to_string(server->port()), std::string("127.0.0.1:1")}) {
    for (const std::string path : {"/api/commands", "/api/health", "/api/commands/window.getState/execute"}) {
      // The origin would be allowed by itself. That its CORS header is still missing shows that
      // the host is judged before the origin is used.
      auto refused = client->Get(path, {{"Host", host}, {"Origin", "http://localhost"}});
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->status, 421) << host << path;
      EXPECT_FALSE(refused->has_header("Access-Control-Allow-Origin"));
      EXPECT_EQ(json::parse(refused->body)["error"]["code"], "invalid_host");
    }
  }
  auto by_name = client->Get("/api/health", {{"Host", "localhost:" + std::to_string(server->port())}});
  EXPECT_EQ(by_name->status, 200);
  std::lock_guard lock(mutex);
  // No request reached the main window, not even for the execute path.
  EXPECT_TRUE(requests.empty());
}

TEST_F(LocalCommandServerTest, CallersWithoutTheTokenDoNotUseUpTheTokenBudget) {
  start();
  uint64_t second = 5;
  // Holds the clock at one second for all the posts below, in place of the fixture's clock, which
  // moves on with each reading.
  state.unix_seconds = [&second] { return second; };
  replies["window.getState"] = json{{"result", 1}};
  replies["extension.checkUpdates"] = json{{"result", nullptr}};
  // The 25 public calls and the 5 calls to a protected command, which lack the token, share the
  // open budget of 30. The next call without a token is therefore answered with 429.
  for (int i = 0; i < 25; ++i) post("/api/commands/window.getState/execute", "{}");
  for (int i = 0; i < 5; ++i) post("/api/commands/extension.checkUpdates/execute", "{}");
  EXPECT_EQ(post("/api/commands/window.getState/execute", "{}")->status, 429);
  // Public or protected, a caller with the token still has its ten.
  for (int i = 0; i < 10; ++i) {
    std::string id = i % 2 ? "window.getState" : "extension.checkUpdates";
    auto answered = post("/api/commands/" + id + "/execute", "{}", {{"Authorization", "Bearer tok"}});
    // Just the rate limit matters here. The extension reply has a null result and names no task,
    // so its own status is left unchecked.
    EXPECT_NE(answered->status, 429) << i;
  }
  EXPECT_EQ(post("/api/commands/window.getState/execute", "{}", {{"Authorization", "Bearer tok"}})->status, 429);
}

TEST_F(LocalCommandServerTest, HealthCorsAndTheRouterOwnAnswers) {
  start();
  auto health = client->Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // Six commands were pushed, but the diagnostic one is not counted, which leaves 5. The answer
  // says that a token is configured without giving it.
  EXPECT_TRUE(std::regex_match(health->body, std::regex(
      R"(\{"ok":true,"server":"local-command-http","startedAtMs":\d+,"commandsUpdatedAtMs":42,"commandCount":5,"publicCommandCount":4,"operationCount":0,"timeoutSecs":30,"rateLimitPerSec":10,"tokenConfigured":true\})")))
      << health->body;

  // The preflight is answered on a path that has no route, and the origin comes back in the
  // caller's own spelling.
  auto preflight = client->Options("/anything", {{"Origin", "http://LOCALHOST:5173"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 200);
  EXPECT_EQ(preflight->body, "");
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "http://LOCALHOST:5173");
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Methods"), "GET,POST");
  auto foreign = client->Get("/api/health", {{"Origin", "http://example.com"}});
  EXPECT_FALSE(foreign->has_header("Access-Control-Allow-Origin"));

  EXPECT_EQ(client->Get("/api/nothing")->status, 404);
  EXPECT_EQ(client->Get("/")->status, 404);
  // A known path with the wrong method gives 405, while an unknown path gives 404.
  EXPECT_EQ(client->Get("/api/log")->status, 405);
  EXPECT_EQ(client->Post("/api/health", "", "application/json")->status, 405);

  // The client may still be writing when the server closes after its 413.
  std::signal(SIGPIPE, SIG_IGN);
  // Two MiB of spaces are over the body limit. The size is refused before the content is looked
  // at, so it does not matter that this is not JSON.
  auto big = post("/api/commands/window.getState/execute", std::string(2 * 1024 * 1024, ' '));
  // The server answers 413 before the body arrives, then closes; the client may see either.
  if (big) EXPECT_EQ(big->status, 413);
  // The old connection may have been closed in the middle of the upload, so a fresh client checks
  // that the server goes on serving.
  client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
  EXPECT_EQ(client->Get("/api/health")->status, 200);

  auto capabilities = client->Get("/api/capabilities");
  ASSERT_TRUE(capabilities);
  // The search includes the closing quote, because words such as tokenConfigured contain the same
  // three letters.
  EXPECT_EQ(capabilities->body.find("tok\""), std::string::npos);
  json doc = json::parse(capabilities->body);
  // The keys come back in the order they were written, and this document is sorted: commands comes
  // first here and detailRoute first in its list. The command listing, by contrast, starts with
  // ok.
  EXPECT_EQ(doc.begin().key(), "commands");
  EXPECT_EQ(doc["commands"]["list"].begin().key(), "detailRoute");
  EXPECT_EQ(doc["limits"]["timeoutSecs"], 30);
  EXPECT_EQ(doc["commands"]["execute"]["asyncAcceptedStatus"], 202);
}

TEST_F(LocalCommandServerTest, LogRouteKeepsOneLinePerEntry) {
  start();
  // A line break in the message is accepted input, answered with 204 like any other entry.
  EXPECT_EQ(post("/api/log", R"({"level":"WARN","message":"a\r\n[audit] transport=http forged"})")->status, 204);
  // An array works as well, with level and message taken by position.
  EXPECT_EQ(post("/api/log", R"(["error","x"])")->status, 204);
  EXPECT_EQ(client->Post("/api/log", R"({"level":"x","message":"y"})", "text/plain")->status, 415);
  // JSON that can be parsed but has a missing or repeated field gives 422; text that breaks off
  // gives 400.
  EXPECT_EQ(post("/api/log", R"({"level":"x"})")->status, 422);
  EXPECT_EQ(post("/api/log", R"({"level":"x","message":"y","message":"z"})")->status, 422);
  EXPECT_EQ(post("/api/log", R"({"level":)")->status, 400);
}

TEST_F(LocalCommandServerTest, ExecuteForwardsToMainAndMapsItsReply) {
  start();
  replies["window.getState"] = json{{"result", {{"visible", true}, {"label", "main"}}}};
  replies["window.openSettings"] = json{{"result", nullptr}};
  auto got = post("/api/commands/window.getState/execute", R"({"args":{"b":1,"a":2}})");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_TRUE(std::regex_match(got->body, std::regex(
      R"(\{"durationMs":\d+,"error":null,"ok":true,"requestId":"[0-9a-f-]{36}","result":\{"label":"main","visible":true\}\})")))
      << got->body;
  {
    std::lock_guard lock(mutex);
    // Exactly one event for one post, so the command is not forwarded twice.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["args"], (json{{"b", 1}, {"a", 2}}));
    EXPECT_EQ(requests[0]["id"], "window.getState");
  }
  // A body written as the catalogue's example (the arguments themselves) runs as written.
  struct BodyCase {
    std::string body;
    json args;
  };
  // Without a member named args the whole object becomes the arguments, and an empty object
  // becomes null. If args is present it wins even when null, and text beside it is dropped. An
  // array gives its first element, so [{"a":1}] runs with {"a":1}.
  const BodyCase bodies[] = {{R"({"text":"hello","targetLang":"zh"})", {{"text", "hello"}, {"targetLang", "zh"}}},
                             {"{}", nullptr},
                             {R"({"args":null,"text":"x"})", nullptr},
                             {R"([{"a":1}])", {{"a", 1}}}};
  for (const auto& c : bodies) {
    ASSERT_EQ(post("/api/commands/window.getState/execute", c.body)->status, 200) << c.body;
    std::lock_guard lock(mutex);
    EXPECT_EQ(requests.back()["args"], c.args) << c.body;
  }
  // No token for a write command: 401 with the whole error envelope.
  auto refused = post("/api/commands/window.openSettings/execute", "{}");
  // The command is marked public, yet its effect is write, and that alone makes the token
  // necessary.
  EXPECT_EQ(refused->status, 401);
  EXPECT_TRUE(std::regex_match(refused->body, std::regex(
      R"(\{"durationMs":\d+,"error":\{"code":"auth_required","details":null,"message":"Authentication required"\},"ok":false,"requestId":"[0-9a-f-]{36}","result":null\})")))
      << refused->body;
  EXPECT_EQ(post("/api/commands/window.openSettings/execute", "{}", {{"Authorization", "Bearer nope"}})->status, 403);
  EXPECT_EQ(post("/api/commands/window.openSettings/execute", "{}", {{"Authorization", "Bearer tok"}})->status, 200);

  auto missing = post("/api/commands/no.such/execute", "{}");
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(json::parse(missing->body)["error"]["message"], "Command not found: no.such");
  // A diagnostic command is answered like one that does not exist.
  EXPECT_EQ(post("/api/commands/debug.hidden/execute", "{}")->status, 404);
  // An empty array is valid JSON but has no first element to take the arguments from, hence 422;
  // an empty body is not JSON, hence 400.
  EXPECT_EQ(post("/api/commands/window.getState/execute", "[]")->status, 422);
  EXPECT_EQ(post("/api/commands/window.getState/execute", "")->status, 400);

  struct ReplyCase {
    json reply;
    int status;
  };
  // A reply may choose its status just between 403 and 404. Another number, a number written as
  // text, or no status becomes 500. An error that is not a string is not treated as an error, so
  // the 5 beside a result gives 200, and so does a reply that is not an object.
  std::vector<ReplyCase> cases = {
      {{{"error", "nope"}, {"status", 403}}, 403},  {{{"error", "nope"}, {"status", 404}}, 404},
      {{{"error", "nope"}, {"status", 402}}, 500},  {{{"error", "nope"}, {"status", "403"}}, 500},
      {{{"error", "nope"}}, 500},                   {{{"error", 5}, {"result", 7}}, 200},
      {"not json", 200},
  };
  for (const auto& c : cases) {
    replies["window.getState"] = c.reply;
    auto r = post("/api/commands/window.getState/execute", "[null]");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.reply.dump();
    json body = json::parse(r->body);
    if (c.status != 200) {
      EXPECT_EQ(body["error"]["code"], "command_failed");
      // The details carry the main window's whole reply, including a status that was not taken
      // over.
      EXPECT_EQ(body["error"]["details"], c.reply);
    }
  }
}

TEST_F(LocalCommandServerTest, AnswerLargerThanTheSocketTakesAtOnceArrivesWholeAndKeepsTheConnection) {
  start();
  // Far more than a loopback socket takes in one write: the rest goes out later.
  std::string large(24 * 1024 * 1024, 'x');
  replies["window.getState"] = json{{"result", large}};
  auto got = post("/api/commands/window.getState/execute", "{}");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(json::parse(got->body)["result"], large);
  // The same keep-alive connection reads its next request after the whole answer.
  replies["window.getState"] = json{{"result", 7}};
  // If a part of the large answer were left over or lost, these requests on the same connection
  // would read the wrong bytes. Several in a row show that the connection is back in step.
  for (int i = 0; i < 3; ++i) {
    auto next = post("/api/commands/window.getState/execute", "{}");
    ASSERT_TRUE(next);
    EXPECT_EQ(json::parse(next->body)["result"], 7);
  }
}

TEST_F(LocalCommandServerTest, RateLimitCountsOnlyKnownCommands) {
  start();
  uint64_t second = 5;
  state.unix_seconds = [&second] { return second; };
  replies["window.getState"] = json{{"result", 1}};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(post("/api/commands/window.getState/execute", "{}")->status, 200) << i;
  // The ten calls of this second are spent, yet an unknown id still gets 404 and not 429, so the
  // lookup comes before the limit and does not count towards it.
  EXPECT_EQ(post("/api/commands/unknown.id/execute", "{}")->status, 404);
  auto limited = post("/api/commands/window.getState/execute", "{}");
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(json::parse(limited->body)["error"]["message"], "Rate limit exceeded (10/sec)");
  EXPECT_EQ(post("/api/commands/unknown.id/execute", "{}")->status, 404);
  second = 6;
  EXPECT_EQ(post("/api/commands/window.getState/execute", "{}")->status, 200);
}

TEST_F(LocalCommandServerTest, SilentMainTimesOutAndFailedEmitIsReported) {
  ServerConfig config;
  // A wait of 0 seconds is over at once, and no reply is prepared for the command, so the timeout
  // comes without slowing the test.
  config.timeout_secs = 0;
  start(config);
  auto timed_out = post("/api/commands/window.getState/execute", "{}");
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(timed_out->status, 504);
  EXPECT_EQ(json::parse(timed_out->body)["error"]["message"], "Command timed out");
  // The listener for the response has to be removed when the wait ends, or each timed-out request
  // would leave one behind. The same holds below, where the emit itself fails.
  EXPECT_EQ(host.events().host_listeners.size(), 0u);
  {
    // The error text is set under the events object's own mutex, since the server emits from other
    // threads.
    std::lock_guard lock(host.events().mutex);
    host.events().emit_error = "window gone";
  }
  auto failed = post("/api/commands/window.getState/execute", "{}");
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(json::parse(failed->body)["error"]["message"], "Failed to emit event: window gone");
  EXPECT_EQ(host.events().host_listeners.size(), 0u);
}

TEST_F(LocalCommandServerTest, AsyncCommandBecomesAnOperationWithStatusAndEvents) {
  start();
  // A reply that names a backend kind and id turns the command into an operation: the answer is
  // 202 with addresses to follow it, instead of the result itself.
  replies["extension.checkUpdates"] = json{{"result", {{"backendKind", "extensionUpdateTask"}, {"backendId", "t1"}, {"status", "queued"}}}};
  httplib::Headers bearer = {{"Authorization", "Bearer tok"}};
  auto accepted = post("/api/commands/extension.checkUpdates/execute", "{}", bearer);
  ASSERT_TRUE(accepted);
  ASSERT_EQ(accepted->status, 202) << accepted->body;
  json body = json::parse(accepted->body);
  std::string id = body["operationId"];
  EXPECT_EQ(body["statusUrl"], "/api/operations/" + id);
  EXPECT_EQ(body.begin().key(), "eventsUrl");
  // The same task: the same operation.
  auto again = post("/api/commands/extension.checkUpdates/execute", "{}", bearer);
  EXPECT_EQ(json::parse(again->body)["operationId"], id);

  // Reading an operation needs the token, with 401 for none and 403 for a wrong one. The unknown
  // id below gets 404 without any token, so the operation is looked up first.
  EXPECT_EQ(client->Get("/api/operations/" + id)->status, 401);
  EXPECT_EQ(client->Get("/api/operations/" + id, {{"Authorization", "Bearer x"}})->status, 403);
  auto unknown = client->Get("/api/operations/nope");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, R"({"error":{"code":"operation_not_found","message":"Operation not found: nope"},"ok":false})");

  // Recent enough that the finished operation is not pruned.
  uint64_t updated = unix_now_ms();
  // The finish time 4 lies before the start time 10. The duration must come out as 0, since an
  // unsigned 4 - 10 would wrap to a huge number.
  replies["extension.updateCheckStatus"] = json{{"result", {{"taskId", "t1"}, {"status", "failed"}, {"error", "boom"},
                                                             {"startedAt", 10}, {"finishedAt", 4}, {"updatedAt", updated}}}};
  auto status = client->Get("/api/operations/" + id, bearer);
  ASSERT_EQ(status->status, 200) << status->body;
  json record = json::parse(status->body)["operation"];
  EXPECT_EQ(record["status"], "failed");
  EXPECT_EQ(record["error"], (json{{"code", "task_failed"}, {"message", "boom"}}));
  EXPECT_EQ(record["durationMs"], 0);
  EXPECT_EQ(record["updatedAtMs"], updated);
  // The task id and the error are taken out of the result; the error has its own place in the
  // record.
  EXPECT_FALSE(record["result"].contains("taskId"));
  EXPECT_FALSE(record["result"].contains("error"));

  replies["extension.updateCheckStatus"] = json{{"error", "x"}, {"status", 404}};
  auto backend = client->Get("/api/operations/" + id, bearer);
  // The backend's own 404 becomes 502, because the operation is known here and it is the query
  // behind it that failed.
  EXPECT_EQ(backend->status, 502);
  EXPECT_EQ(json::parse(backend->body)["error"]["message"], "x");

  // queued, running twice (no event), then succeeded: three events and the end.
  replies["extension.updateCheckStatus"] = json{{"result", {{"status", "succeeded"}}}};
  replies_next["extension.updateCheckStatus"] = {json{{"result", {{"status", "queued"}}}},
                                                 json{{"result", {{"status", "running"}}}},
                                                 json{{"result", {{"status", "running"}}}}};
  std::string stream;
  auto events = client->Get("/api/operations/" + id + "/events", bearer,
                            [&](const char* data, size_t n) {
                              // Returning true keeps the client reading. The call ends when the
                              // server closes the stream after the final status.
                              stream.append(data, n);
                              return true;
                            });
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 200);
  EXPECT_EQ(events->get_header_value("Content-Type"), "text/event-stream");
  // The event id is the operation id and a sequence number, and the data must fit on one line,
  // since a blank line ends an event in this format.
  std::regex event_re("event: (\\w+)\nid: " + id + ":(\\d+)\ndata: (\\{[^\n]*\\})\n\n");
  std::vector<std::string> names;
  std::vector<int> sequences;
  for (std::sregex_iterator it(stream.begin(), stream.end(), event_re), end; it != end; ++it) {
    names.push_back((*it)[1]);
    sequences.push_back(std::stoi((*it)[2]));
    EXPECT_EQ(json::parse((*it)[3].str())["status"], (*it)[1].str());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"queued", "running", "succeeded"})) << stream;
  // The sequence counts the status queries, not the events. The third query found running again
  // and wrote nothing, so its number is missing.
  EXPECT_EQ(sequences, (std::vector<int>{1, 2, 4}));
  // The stream also writes what it learns into the store; the earlier failed status has been
  // replaced.
  EXPECT_EQ(state.operations->find_operation(id)->status, OperationStatus::Succeeded);

  replies["extension.wrongKind"] = json{{"result", {{"backendKind", "extensionUpdateTask"}, {"backendId", "t9"}}}};
  // This entry is async and sensitive, but it keeps the default kind "query" instead of "task".
  // The backend reference in its reply is therefore refused with 500 and no operation is made.
  auto wrong = post("/api/commands/extension.wrongKind/execute", "{}", bearer);
  EXPECT_EQ(wrong->status, 500);
  EXPECT_EQ(json::parse(wrong->body)["error"]["message"], "extensionUpdateTask backend is only allowed for sensitive task commands");
}

TEST_F(LocalCommandServerTest, ListingAndDetail) {
  start();
  auto page = client->Get("/api/commands");
  ASSERT_EQ(page->status, 200);
  json body = json::parse(page->body);
  // The four are window.getState, window.openSettings, extension.checkUpdates and
  // extension.wrongKind.
  EXPECT_EQ(body["total"], 4);  // natives and diagnostics hidden, internal left out
  EXPECT_EQ(body["pageSize"], 20);
  EXPECT_EQ(body.begin().key(), "ok");
  EXPECT_FALSE(body["commands"][0].contains("example"));

  struct Case {
    std::string query;
    int status;
    std::string expect;  // a text the body holds
  };
  // A page size over 100 is lowered, while 0 is refused. The largest 64-bit page number gives an
  // empty page without overflow, and one more no longer parses. A repeated parameter is an error,
  // but an unknown one is ignored: Page is not page, so the default 1 stays. Search text is
  // trimmed and, like labels, ignores case; a domain must match exactly. A boolean has to be
  // written as true, not 1.
  std::vector<Case> cases = {
      {"?pageSize=500", 200, "\"pageSize\":100"},
      {"?page=0", 400, "page must be greater than 0"},
      {"?pageSize=0", 400, "pageSize must be greater than 0"},
      {"?page=18446744073709551615", 200, "\"commands\":[]"},
      {"?page=18446744073709551616", 400, "Failed to deserialize query string"},
      {"?include=schema&security=public", 400, "include=examples,schema requires"},
      {"?include=schema&availability=all", 200, "\"ok\":true"},
      {"?page=1&page=2", 400, "Failed to deserialize query string"},
      {"?internal=1", 400, "Failed to deserialize query string"},
      {"?internal=true", 200, "misc.internal"},
      {"?q=WINDOW.GET", 200, "\"total\":1"},
      {"?q=%20%20", 200, "\"total\":4"},
      {"?label=TOOLS&internal=true", 200, "\"total\":1"},
      {"?domain=Window", 200, "\"total\":0,\"totalPages\":0,\"hasMore\":false"},
      {"?Page=0", 200, "\"page\":1"},
  };
  for (const auto& c : cases) {
    auto r = client->Get("/api/commands" + c.query);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.query << " " << r->body;
    EXPECT_NE(r->body.find(c.expect), std::string::npos) << c.query << " " << r->body;
  }
  // An internal command is left out of the default listing but can be read by its exact id,
  // whereas the diagnostic one at the end stays hidden here too.
  EXPECT_EQ(client->Get("/api/commands/misc.internal")->status, 200);
  auto missing = client->Get("/api/commands/Window.getState");
  EXPECT_EQ(missing->status, 404);
  // The id is compared with case, and on this route the error is a plain string instead of an
  // object with a code.
  EXPECT_EQ(missing->body, R"({"error":"Command not found: Window.getState"})");
  EXPECT_EQ(client->Get("/api/commands/debug.hidden")->status, 404);
}

}  // namespace
}  // namespace velnor
