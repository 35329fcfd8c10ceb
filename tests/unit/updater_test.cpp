// The updater: manifest rules, versions, dates, minisign verification, the
// check against a loopback manifest server, download and install into a
// temporary folder, and the `direct_updater_check` command.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <thread>

#include "commands/update/direct_update_check.h"
#include "shell/launch_args.h"
#include "services/updater_service.h"
#include "shell_call_helper.h"
#include "test_env.h"
#include "test_files.h"
#include "update/minisign.h"
#include "update/update_manifest.h"
#include "update/updater.h"

namespace velnor::update {
namespace {

namespace fs = std::filesystem;
using testing::call_service;
using testing::error_text;

std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A minisign key pair made for the test.
struct SigningKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string id;

  explicit SigningKey(std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08") : id(std::move(key_id)) {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  // What the configuration holds: the Base64 of the whole public-key file.
  std::string pubkey() const {
    std::string raw = "Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return b64("untrusted comment: minisign public key 0807060504030201\n" + b64(raw) + "\n");
  }
  std::string sign_raw(std::string_view msg) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk);
    return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
  }
  // The Base64 of a whole .minisig for `data`.
  std::string signature(std::string_view data, bool prehashed = true,
                        const std::string& comment = "timestamp:1765000000\tfile:velnor") const {
    std::string signed_part(data);
    if (prehashed) {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      signed_part.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    std::string sig = sign_raw(signed_part);
    std::string global = sign_raw(sig + comment);
    return b64("untrusted comment: signature from minisign secret key\n" + b64((prehashed ? "ED" : "Ed") + id + sig) +
               "\ntrusted comment: " + comment + "\n" + b64(global) + "\n");
  }
};

std::string gzip(const std::string& data) {
  z_stream s{};
  deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, data.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// A manifest and package server on 127.0.0.1; path -> (status, body).
class UpdateServer {
 public:
  UpdateServer() {
    // No SO_REUSEPORT (a second server must not share the port); answers at once.
    server_.set_socket_options([](socket_t sock) {
      int on = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    });
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      requested_.push_back(req.path);
      auto it = routes_.find(req.path);
      if (it == routes_.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UpdateServer() {
    server_.stop();
    thread_.join();
  }
  void route(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    routes_[path] = {status, std::move(body)};
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> requested() {
    std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> routes_;
  std::vector<std::string> requested_;
};

// A server that accepts connections and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

constexpr const char* kFromPath = "/updates/linux/direct/stable/from/0.3.0.json";
constexpr const char* kLatestPath = "/updates/linux/direct/stable/latest.json";

json manifest(const std::string& version, const std::string& package_url, const std::string& signature) {
  return {{"version", version},
          {"notes", "Faster start"},
          {"pub_date", "2026-12-01T10:00:00Z"},
          {"platforms", {{"linux-x86_64", {{"url", package_url}, {"signature", signature}}}}}};
}

// ---- validation of the direct check's request

json request(const std::string& platform, const std::string& track, std::vector<std::string> endpoints) {
  return {{"platform", platform}, {"track", track}, {"endpoints", endpoints}};
}

TEST(UpdaterEndpoints, ValidationAnswersTheFirstBrokenRule) {
  const std::string h = "https://dl.example.com";
  const std::string from = h + "/updates/windows/direct/stable/from/{{current_version}}.json";
  const std::string latest = h + "/updates/windows/direct/stable/latest.json";
  struct Case {
    json request;
    std::string error;  // empty: passes
  } cases[] = {
      {request("windows", "stable", {from, latest}), ""},
      {request("linux", "beta",
               {h + "/updates/linux/direct/beta/from/%7B%7Bcurrent_version%7D%7D.json",
                h + "/updates/linux/direct/beta/latest.json"}),
       ""},
      {request("windows", "stable",
               {"HTTPS://dl.example.com/updates/windows/direct/stable/from/{{current_version}}.json", latest}),
       ""},
      {request("android", "nightly", {}), "unsupported updater platform: android"},
      {request("Windows", "stable", {from, latest}), "unsupported updater platform: Windows"},
      {request("macos", "nightly", {from, latest}), "unsupported updater track: nightly"},
      {request("windows", "stable", {from, latest, latest}), "direct updater check requires exactly two endpoints"},
      {request("windows", "stable", {"nonsense", "x", "y"}), "direct updater check requires exactly two endpoints"},
      {request("windows", "stable", {from}), "direct updater check requires exactly two endpoints"},
      {request("windows", "stable", {latest, from}),
       "first updater endpoint must be the version-aware from/{{current_version}} manifest"},
      {request("windows", "stable", {h + "/updates/windows/direct/beta/from/{{current_version}}.json", latest}),
       "updater endpoint does not match selected dimension: " + h +
           "/updates/windows/direct/beta/from/{{current_version}}.json"},
      {request("windows", "stable", {from, h + "/updates/windows/direct/beta/latest.json"}),
       "updater endpoint does not match selected dimension: " + h + "/updates/windows/direct/beta/latest.json"},
      {request("windows", "stable", {from, h + "/updates/windows/direct/stable/from/1.0.0.json"}),
       "second updater endpoint must be latest.json"},
      {request("windows", "stable", {"http://dl.example.com/updates/windows/direct/stable/from/{{current_version}}.json",
                                     latest}),
       "updater endpoints must use https in release builds"},
      {request("windows", "stable", {from, "http://dl.example.com/updates/windows/direct/stable/latest.json"}),
       "updater endpoints must use https in release builds"},
      {request("windows", "stable", {"/updates/windows/direct/stable/from/{{current_version}}.json", latest}),
       "invalid updater endpoint URL: relative URL without a base"},
      {request("windows", "stable", {"https://:443/updates/windows/direct/stable/from/{{current_version}}.json", latest}),
       "invalid updater endpoint URL: empty host"},
      {request("windows", "stable",
               {"https://dl.example.com:99999/updates/windows/direct/stable/from/{{current_version}}.json", latest}),
       "invalid updater endpoint URL: invalid port number"},
  };
  for (const auto& c : cases) {
    auto result = commands::validate_updater_endpoints(c.request);
    EXPECT_EQ(result ? std::string() : result.error(), c.error) << c.request.dump();
  }
}

TEST(UpdaterEndpoints, PlaceholderIsEncodedAndTheSchemeLowered) {
  auto result = commands::validate_updater_endpoints(
      request("linux", "stable",
              {"HTTPS://dl.example.com/updates/linux/direct/stable/from/{{current_version}}.json",
               "https://dl.example.com/updates/linux/direct/stable/latest.json"}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)[0], "https://dl.example.com/updates/linux/direct/stable/from/%7B%7Bcurrent_version%7D%7D.json");
  EXPECT_EQ(endpoint_for_version((*result)[0], "0.3.0"),
            "https://dl.example.com/updates/linux/direct/stable/from/0.3.0.json");
  EXPECT_EQ(endpoint_for_version("https://h/from/{{current_version}}.json", "1.2.3"), "https://h/from/1.2.3.json");
}

TEST(UpdaterEndpoints, CommandRefusesAMalformedRequestWithTheReaderMessage) {
  testing::TempProfile profile;
  testing::TestHost t;
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {{{"request", {{"platform", "linux"}, {"endpoints", json::array()}}}},
       "invalid args `request` for command `direct_updater_check`: missing field `track`"},
      {{{"request", {{"platform", 3}, {"track", "stable"}, {"endpoints", json::array()}}}},
       "invalid args `request` for command `direct_updater_check`: invalid type: integer `3`, expected a string"},
      {{{"request", {{"platform", "linux"}, {"track", "stable"}, {"endpoints", {"a", 1}}}}},
       "invalid args `request` for command `direct_updater_check`: invalid type: integer `1`, expected a string"},
      {{{"request", request("linux", "stable", {"a", "b", "c"})}},
       "direct updater check requires exactly two endpoints"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(t.call("direct_updater_check", c.args)), c.error) << c.args.dump();
}

// ---- versions and dates

TEST(UpdaterManifest, APackageNeedsAnAddressAndASignature) {
  const std::string refused = "invalid update manifest: the package for linux-x86_64 needs `url` and `signature`";
  struct Case {
    const char* manifest;
    const char* error;  // nullptr: the package is taken
  } cases[] = {
      {R"({"url":"https://h/v.deb","signature":"c2ln"})", nullptr},
      {R"({"platforms":{"linux-x86_64":{"url":"https://h/v.deb","signature":"c2ln"}}})", nullptr},
      {R"({"url":"","signature":"x"})", refused.c_str()},
      {R"({"url":"  ","signature":"x"})", refused.c_str()},
      {R"({"platforms":{"linux-x86_64":{"url":"","signature":"x"}}})", refused.c_str()},
      {R"({"url":"https://h/v.deb","signature":""})", refused.c_str()},
      {R"({"url":"https://h/v.deb"})", refused.c_str()},
      {R"({"url":7,"signature":"x"})", refused.c_str()},
      {R"({"platforms":{"windows-x86_64":{"url":"https://h/v.msi","signature":"x"}}})",
       "the update manifest offers no package for linux-x86_64"},
  };
  for (const auto& c : cases) {
    auto package = manifest_package(json::parse(c.manifest), kUpdateTarget);
    if (!c.error) {
      ASSERT_TRUE(package.ok()) << c.manifest << ": " << package.error();
      EXPECT_EQ(package->url, "https://h/v.deb");
    } else {
      ASSERT_FALSE(package.ok()) << c.manifest;
      EXPECT_EQ(package.error(), c.error) << c.manifest;
    }
  }
}

TEST(UpdaterVersions, NewerIsAnUpdateEqualOrOlderIsNot) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of a <=> b
  } cases[] = {
      {"0.3.1", "0.3.0", 1},         {"0.3.0", "0.3.0", 0},          {"0.2.9", "0.3.0", -1},
      {"v1.0.0", "1.0.0", 0},        {"0.10.0", "0.9.0", 1},         {"1.0.0", "1.0.0-beta.2", 1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1}, {"1.0.0-alpha", "1.0.0-1", 1}, {"1.0.0-rc.1", "1.0.0-rc.1.1", -1},
      {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a);
    auto b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    auto order = compare_semver(*a, *b);
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order) << c.a << " vs " << c.b;
  }
  for (const char* bad : {"1.0", "1.0.0.0", "01.0.0", "1.0.x", "", "1.0.0-", "1.0.0-01"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(UpdaterDates, Rfc3339RoundTripsAndRefusesWhatItCannotExpress) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2026-12-01T10:00:00Z", "2026-12-01T10:00:00Z"},
      {"2026-12-01T10:00:00.500+08:00", "2026-12-01T10:00:00.5+08:00"},
      {"2024-02-29t23:59:59-05:30", "2024-02-29T23:59:59-05:30"},
      {"2026-12-01T10:00:00+00:00", "2026-12-01T10:00:00Z"},
  };
  for (const auto& c : cases) {
    auto date = parse_rfc3339(c.in);
    ASSERT_TRUE(date) << c.in << ": " << date.error();
    auto text = format_rfc3339(*date);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.out);
  }
  for (const char* bad : {"2026-12-01", "2026-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2026-12-01T10:00:00",
                          "2026-12-01T24:00:00Z", "2026-12-01T10:00:00.Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
  UpdateDate far;
  far.year = 10000;
  EXPECT_EQ(format_rfc3339(far).error(), "the year 10000 cannot be represented in RFC 3339 (only 0 to 9999)");
  UpdateDate odd_offset;
  odd_offset.offset_seconds = 3600 + 30;
  EXPECT_FALSE(format_rfc3339(odd_offset));

  Update update;
  update.date = far;
  EXPECT_EQ(services::update_check_result(1, update).error(),
            "failed to format updater date: the year 10000 cannot be represented in RFC 3339 (only 0 to 9999)");
}

// ---- signatures

TEST(UpdaterSignatures, MinisignVerifiesOnlyTheSignedPackageWithItsKey) {
  SigningKey key;
  SigningKey other("\x09\x09\x09\x09\x09\x09\x09\x09");
  SigningKey same_id;  // same key id, other key: the signature itself must fail
  const std::string package = "\x7f" "ELF new build";
  EXPECT_TRUE(verify_minisign(package, key.signature(package, true), key.pubkey()));
  EXPECT_TRUE(verify_minisign(package, key.signature(package, false), key.pubkey()));
  EXPECT_EQ(verify_minisign(package + "!", key.signature(package), key.pubkey()).error(),
            "the update signature does not match the package");
  EXPECT_EQ(verify_minisign(package, key.signature(package), other.pubkey()).error(),
            "the update signature was made with another key than the updater public key");
  EXPECT_EQ(verify_minisign(package, key.signature(package), same_id.pubkey()).error(),
            "the update signature does not match the package");
  // A trusted comment changed after signing.
  std::string sig_text;
  {
    std::string s = key.signature(package);
    unsigned char buf[2048];
    size_t len = 0;
    sodium_base642bin(buf, sizeof buf, s.data(), s.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    sig_text.assign(reinterpret_cast<char*>(buf), len);
    sig_text.replace(sig_text.find("file:velnor"), 11, "file:other!");
  }
  EXPECT_EQ(verify_minisign(package, b64(sig_text), key.pubkey()).error(),
            "the trusted comment of the update signature does not verify");
  EXPECT_FALSE(verify_minisign(package, "not base64 !", key.pubkey()));
  EXPECT_FALSE(verify_minisign(package, key.signature(package), "AAAA"));
}

// ---- check, download and install against a loopback server

class UpdaterFlow : public ::testing::Test {
 protected:
  UpdaterConfig config(const std::string& pubkey) {
    UpdaterConfig c;
    c.endpoints = {server.url("/updates/linux/direct/stable/from/{{current_version}}.json"), server.url(kLatestPath)};
    c.pubkey = pubkey;
    c.current_version = "0.3.0";
    c.executable = exe;
    c.http.loopback_http = true;
    return c;
  }
  void SetUp() override {
    dir = fs::temp_directory_path() / ("velnor-updater-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    exe = dir / "velnor";
    testing::write_file(exe, "old build");
  }
  void TearDown() override { fs::remove_all(dir); }
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }

  testing::TempProfile profile;
  testing::TestHost t;
  UpdateServer server;
  SigningKey key;
  fs::path dir, exe;
  const std::string package = std::string("\x7f" "ELF") + "new build";
};

TEST_F(UpdaterFlow, CheckAnswersNewerVersionsOnlyAndFallsThroughAMissingManifest) {
  services::UpdaterService service(t.host().app(), config(key.pubkey()));
  server.route(kLatestPath, 200, manifest("0.4.0", server.url("/pkg"), key.signature(package)).dump());
  auto found = call_service(service, "check", json::object());
  ASSERT_TRUE(found) << error_text(found);
  EXPECT_EQ(found->dump(),
            json({{"rid", (*found)["rid"]},
                  {"currentVersion", "0.3.0"},
                  {"version", "0.4.0"},
                  {"date", "2026-12-01T10:00:00Z"},
                  {"body", "Faster start"},
                  {"rawJson", manifest("0.4.0", server.url("/pkg"), key.signature(package))}})
                .dump());
  // The version-aware manifest was asked first, with the running version filled in.
  EXPECT_EQ(server.requested(), (std::vector<std::string>{kFromPath, kLatestPath}));

  for (const char* version : {"0.3.0", "0.2.0"}) {
    server.route(kFromPath, 200, manifest(version, server.url("/pkg"), "sig").dump());
    EXPECT_EQ(*call_service(service, "check", json::object()), json(nullptr)) << version;
  }
  json undated = manifest("1.0.0", server.url("/pkg"), "sig");
  undated.erase("pub_date");
  undated.erase("notes");
  server.route(kFromPath, 200, undated.dump());
  auto result = call_service(service, "check", json::object());
  ASSERT_TRUE(result) << error_text(result);
  EXPECT_EQ((*result)["date"], json(nullptr));
  EXPECT_EQ((*result)["body"], json(nullptr));

  server.route(kFromPath, 200, manifest("1.0.0", server.url("/pkg"), "sig").dump());
  EXPECT_EQ(error_text(call_service(service, "check", {{"target", "darwin-aarch64"}})),
            "the update manifest offers no package for darwin-aarch64");
}

TEST_F(UpdaterFlow, CheckReportsTheLastErrorWhenNoEndpointAnswers) {
  services::UpdaterService service(t.host().app(), config(key.pubkey()));
  server.route(kFromPath, 500, "oops");
  server.route(kLatestPath, 200, "{not json");
  EXPECT_EQ(error_text(call_service(service, "check", json::object())),
            "invalid update manifest from " + server.url(kLatestPath) + ": not JSON");
  server.route(kFromPath, 204, "");
  server.route(kLatestPath, 204, "");
  EXPECT_EQ(*call_service(service, "check", json::object()), json(nullptr));
}

TEST_F(UpdaterFlow, ReleaseUpdaterRefusesPlainHttp) {
  UpdaterConfig c = config(key.pubkey());
  c.http.loopback_http = false;
  Updater updater(c);
  auto result = updater.check({});
  EXPECT_EQ(result.error(), "update addresses must use https: " + server.url(kLatestPath));
  EXPECT_TRUE(server.requested().empty());
}

TEST_F(UpdaterFlow, DownloadVerifiesThenInstallReplacesTheExecutable) {
  services::UpdaterService service(t.host().app(), config(key.pubkey()));
  for (bool compressed : {false, true}) {
    std::string body = compressed ? gzip(package) : package;
    testing::write_file(exe, "old build");
    server.route("/pkg", 200, body);
    server.route(kFromPath, 200, manifest("0.4.0", server.url("/pkg"), key.signature(body)).dump());
    auto found = call_service(service, "check", json::object());
    ASSERT_TRUE(found) << error_text(found);
    auto rid = (*found)["rid"];
    auto bytes = call_service(service, "download", {{"rid", rid}});
    ASSERT_TRUE(bytes) << error_text(bytes);
    EXPECT_EQ(testing::read_file(exe), "old build");  // downloading installs nothing
    EXPECT_EQ(*call_service(service, "install", {{"updateRid", rid}, {"bytesRid", *bytes}}), json(nullptr));
    EXPECT_EQ(testing::read_file(exe), package);
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    EXPECT_EQ(leftovers(), std::vector<std::string>{"velnor"});
  }
  std::vector<std::string> events;
  uint64_t total = 0;
  for (const auto& e : t.events().emitted) {
    if (e.event != "updater://download-progress") continue;
    EXPECT_EQ(e.target, std::optional<std::string>("main"));
    std::string kind = e.payload["event"];
    if (kind == "Progress") total += e.payload["data"]["chunkLength"].get<uint64_t>();
    if (events.empty() || events.back() != kind) events.push_back(kind);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished", "Started", "Progress", "Finished"}));
  EXPECT_EQ(total, package.size() + gzip(package).size());
}

TEST_F(UpdaterFlow, TamperedPackagesAndUnwritableFoldersInstallNothing) {
  services::UpdaterService service(t.host().app(), config(key.pubkey()));
  server.route("/pkg", 200, package + "tampered");
  server.route(kFromPath, 200, manifest("0.4.0", server.url("/pkg"), key.signature(package)).dump());
  auto found = call_service(service, "check", json::object());
  ASSERT_TRUE(found) << error_text(found);
  json rid = {{"rid", (*found)["rid"]}};
  EXPECT_EQ(error_text(call_service(service, "download_and_install", rid)),
            "update signature verification failed: the update signature does not match the package");
  EXPECT_EQ(error_text(call_service(service, "install", rid)), "the update has not been downloaded yet");
  EXPECT_EQ(testing::read_file(exe), "old build");

  server.route("/pkg", 200, "#!/bin/sh\necho not an executable build\n");
  server.route(kFromPath, 200,
               manifest("0.4.0", server.url("/pkg"), key.signature("#!/bin/sh\necho not an executable build\n")).dump());
  found = call_service(service, "check", json::object());
  EXPECT_EQ(error_text(call_service(service, "download_and_install", {{"rid", (*found)["rid"]}})),
            "the update package is not a Linux executable");
  EXPECT_EQ(testing::read_file(exe), "old build");

  fs::path missing = dir / "gone" / "velnor";
  EXPECT_EQ(install_update(package, missing).error(), "cannot replace " + missing.string() + ": No such file or directory");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"velnor"});
}

TEST_F(UpdaterFlow, WithoutAPublicKeyAnUpdateIsReportedButNeverFetchedOrInstalled) {
  services::UpdaterService service(t.host().app(), config(""));
  server.route("/pkg", 200, package);
  server.route(kFromPath, 200, manifest("0.4.0", server.url("/pkg"), key.signature(package)).dump());
  auto found = call_service(service, "check", json::object());
  ASSERT_TRUE(found) << error_text(found);
  for (const char* command : {"download", "install", "download_and_install"}) {
    EXPECT_EQ(error_text(call_service(service, command, {{"rid", (*found)["rid"]}})),
              "updater public key is not configured")
        << command;
  }
  EXPECT_EQ(server.requested(), std::vector<std::string>{kFromPath});
  EXPECT_EQ(testing::read_file(exe), "old build");
}

TEST_F(UpdaterFlow, DirectCheckStoresTheUpdateInTheCallersTable) {
  services::UpdaterService service(t.host().app(), config(key.pubkey()));
  commands::DirectCheckOptions options;
  options.http.loopback_http = true;
  std::vector<std::string> endpoints = {server.url("/updates/linux/direct/stable/from/%7B%7Bcurrent_version%7D%7D.json"),
                                        server.url(kLatestPath)};
  server.route(kFromPath, 404, "");
  server.route(kLatestPath, 200, manifest("0.3.0", server.url("/pkg"), "sig").dump());
  EXPECT_EQ(*commands::run_direct_update_check(t.host().app(), "main", endpoints, options), json(nullptr));

  server.route(kLatestPath, 200, manifest("0.4.0", server.url("/pkg"), key.signature(package)).dump());
  auto found = commands::run_direct_update_check(t.host().app(), "main", endpoints, options);
  ASSERT_TRUE(found) << error_text(found);
  EXPECT_EQ((*found)["version"], "0.4.0");
  std::vector<std::string> keys;
  for (const auto& [k, v] : found->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"rid", "currentVersion", "version", "date", "body", "rawJson"}));
  // The rid belongs to the caller's window only; the built-in context has no
  // public key, so the main window's download is refused for that reason.
  json rid = {{"rid", (*found)["rid"]}};
  EXPECT_EQ(error_text(call_service(service, "download", rid, {}, "translation")),
            "resource id " + (*found)["rid"].dump() + " is invalid");
  EXPECT_EQ(error_text(call_service(service, "download", rid, {}, "main")), "updater public key is not configured");
}

TEST_F(UpdaterFlow, DirectCheckGivesUpAtTheDeadline) {
  SilentServer silent;
  commands::DirectCheckOptions options;
  options.http.loopback_http = true;
  options.deadline = std::chrono::milliseconds(300);
  auto result = commands::run_direct_update_check(
      t.host().app(), "main", {silent.url("/from/0.3.0.json"), silent.url("/latest.json")}, options);
  EXPECT_EQ(error_text(result), "direct updater check timed out after 12s");
}

// A restart after an install must start the new file at the recorded path,
// not /proc/self/exe, which keeps naming the replaced (deleted) image.
TEST(UpdaterRestart, ExecutablePathIsRecordedWithTheLaunchArguments) {
  std::vector<std::string> saved = launch_args();
  std::vector<char*> argv;
  for (auto& a : saved) argv.push_back(a.data());
  set_launch_args(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(launch_executable(), fs::read_symlink("/proc/self/exe").string());
  EXPECT_TRUE(fs::path(launch_executable()).is_absolute());
}

}  // namespace
}  // namespace velnor::update
