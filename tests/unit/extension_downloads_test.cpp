// Data-file and package downloads against a loopback server: network policy
// on every hop, pause and resume with Range, cancel, hashes and events.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "commands/extensions/data_downloads.h"
#include "package_builder.h"
#include "test_env.h"
#include "test_files.h"

namespace velnor::extensions {
namespace {

using namespace std::chrono_literals;
using testing::TempProfile;
using testing::TestHost;

// Byte i is i * 31 + i / 251, cut to eight bits: byte 0 is 0, byte 1 is 31, byte 251 is 102. The
// second term shifts the sequence every 251 bytes. Without it the data would repeat every 256
// bytes, and a resume at an offset wrong by a multiple of 256 would go unnoticed.
std::string pattern_bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 251) & 0xff);
  return s;
}

// Returns lower-case hex, two digits a byte, so 64 characters.
std::string sha256_of(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  char hex[3];
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

// Runs a loopback server on its own thread. The handler for /data.bin stops halfway until release
// is set, which gives a test a fixed point to pause or cancel at. The mutex guards release,
// ranges, if_ranges and events, since server threads, the download and the test all touch them.
class ExtensionDownloadsTest : public ::testing::Test {
 protected:
  static constexpr size_t kFileSize = 20 * 1000 * 1000;

  void SetUp() override {
    server.set_socket_options([](int sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    server.Get("/data.bin", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        // An absent header reads as empty text, so a request for the whole file leaves an empty
        // entry.
        ranges.push_back(req.get_header_value("Range"));
        if_ranges.push_back(req.get_header_value("If-Range"));
      }
      // The client has to send this tag back as If-Range when it resumes.
      res.set_header("ETag", "\"v1\"");
      // httplib calls the provider again and again with the next offset and the bytes left. For a
      // range request the offset begins at the start of the range.
      res.set_content_provider(body.size(), "application/octet-stream",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // The first response stops halfway until the test lets it go on.
                                 if (offset >= body.size() / 2) {
                                   std::unique_lock lock(mutex);
                                   // The wait gives up the lock, so the test can set release
                                   // meanwhile. After 60 seconds the transfer goes on anyway,
                                   // which keeps a failed test from hanging.
                                   released.wait_for(lock, 60s, [this] { return release; });
                                 }
                                 // Small pieces make the stop land close to half. The piece that
                                 // begins before 10,000,000 still goes out whole, so the first
                                 // response stops at 153 * 65,536 = 10,027,008 bytes.
                                 size_t n = std::min<size_t>(length, 64 * 1024);
                                 return sink.write(body.data() + offset, n);
                               });
    });
    server.Get("/small.bin", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("small file", "application/octet-stream");
    });
    server.Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/small.bin", 302); });
    server.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("ftp://127.0.0.1/file?x=1", 302);
    });
    server.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.Get("/package.velnorext", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package, "application/octet-stream");
    });
    // Binding before the thread starts makes the port known here, and connections can be addressed
    // to it without a race.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    server_thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }

  // Release comes before stop and join. A handler still waiting at the halfway point would
  // otherwise hold up the join until its wait times out.
  void TearDown() override {
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    released.notify_all();
    server.stop();
    server_thread.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // The path repeats the address that request sends: origin, local id, suffix.
  fs::path data() const { return profile.root() / "plugins" / "instances" / "community" / "sample" / "default"; }

  // The requests share the id task-1, the one stop_halfway pauses or cancels.
  DataFileDownload request(const std::string& path, const std::string& target, bool allowed = true) const {
    using Mode = net::ExtensionNetworkAccess::Mode;
    return {{"community", "sample", "default"}, url(path), target, "task-1", std::nullopt,
            {allowed ? Mode::Unrestricted : Mode::Deny}};
  }

  // The callback keeps a pointer to the fixture and runs during the download, so it takes the lock
  // for each event.
  EventSender recorder() {
    return [this](const std::string& event, const json& payload) {
      std::lock_guard lock(mutex);
      events.push_back({{"event", event}, {"payload", payload}});
    };
  }
  // Folds runs of equal statuses into one, since the number of progress events depends on timing.
  // Three downloading events and one paused give two entries.
  std::vector<std::string> statuses() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events) {
      auto status = e["payload"].value("status", "");
      if (out.empty() || out.back() != status) out.push_back(status);
    }
    return out;
  }
  // Returns 0 before the first event, so polling can begin before the download has reported
  // anything.
  uint64_t last_received() {
    std::lock_guard lock(mutex);
    return events.empty() ? 0 : events.back()["payload"]["receivedBytes"].get<uint64_t>();
  }

  // Downloads /data.bin into `target` and stops it (pause or cancel) once
  // half of it has arrived; the download's own answer.
  Result<DownloadedFile, json> stop_halfway(DataDownloads& downloads, const std::string& target, bool cancel) {
    // Filled by the download thread and read after the join, so it needs no lock.
    std::optional<Result<DownloadedFile, json>> answer;
    std::thread running([&] { answer = downloads.download_data_file(request("/data.bin", target), recorder()); });
    // The server holds back the rest, so once half has been reported the download is still running
    // and the request below finds it.
    EXPECT_TRUE(testing::eventually([&] { return last_received() >= kFileSize / 2; }));
    EXPECT_TRUE(cancel ? downloads.cancel("task-1") : downloads.pause("task-1"));
    running.join();
    return std::move(*answer);
  }

  TempProfile profile;
  std::string body = pattern_bytes(kFileSize);
  // The test fills this before it asks for the package; the handler reads it without the lock.
  std::string package;
  httplib::Server server;
  std::thread server_thread;
  int port = 0;
  std::mutex mutex;
  std::condition_variable released;
  // Once set it stays set, so later requests for /data.bin run through without stopping.
  bool release = false;
  std::vector<std::string> ranges;
  std::vector<std::string> if_ranges;
  std::vector<json> events;
};

// The first run leaves a partial, the second asks for the rest, and the finished file has to match
// the body.
TEST_F(ExtensionDownloadsTest, PausesHalfwayAndResumesWithARange) {
  DataDownloads downloads;
  auto first = stop_halfway(downloads, "models/data.bin", false);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "Data file download paused: task-1");
  EXPECT_FALSE(fs::exists(data() / "models" / "data.bin"));  // never a truncated target
  // Read after the download has returned, so the count is final. It becomes the start of the range
  // below.
  uint64_t kept = last_received();
  EXPECT_GE(kept, kFileSize / 2);

  {
    std::lock_guard lock(mutex);
    // The resumed transfer starts beyond half, where the handler would wait again.
    release = true;
  }
  released.notify_all();
  auto second = downloads.download_data_file(request("/data.bin", "models/data.bin"), recorder());
  ASSERT_TRUE(second.ok()) << second.error().dump();
  EXPECT_EQ(second->size, kFileSize);
  EXPECT_EQ(second->filename, "data.bin");
  EXPECT_EQ(second->path, (data() / "models" / "data.bin").string());
  // Equal hashes show that the two parts join without a gap or overlap; comparing hashes also
  // keeps 20 MB out of a failure message.
  EXPECT_EQ(sha256_of(testing::read_file(data() / "models" / "data.bin")), sha256_of(body));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "");
    // With 10,027,008 bytes kept, the header is bytes=10027008- and has no end.
    EXPECT_EQ(ranges[1], "bytes=" + std::to_string(kept) + "-");
    // With If-Range the server sends the range if the tag still matches and the whole file
    // otherwise, so old and new content are not mixed.
    EXPECT_EQ(if_ranges[1], "\"v1\"");
  }
  // The events of both runs are in one list, so downloading appears again after paused.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"downloading", "paused", "downloading", "completed"}));
  EXPECT_TRUE(fs::is_empty(profile.root() / "plugins" / "tmp"));
  // Unknown tasks are no error.
  EXPECT_FALSE(downloads.pause("task-1"));
  EXPECT_FALSE(downloads.cancel("nothing"));
}

// Unlike a pause, a cancel must leave nothing behind in the temporary folder.
TEST_F(ExtensionDownloadsTest, CancelDeletesThePartial) {
  DataDownloads downloads;
  auto first = stop_halfway(downloads, "data.bin", true);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "Data file download cancelled: task-1");
  EXPECT_EQ(statuses().back(), "cancelled");
  EXPECT_FALSE(fs::exists(data() / "data.bin"));
  EXPECT_TRUE(fs::is_empty(profile.root() / "plugins" / "tmp"));
}

TEST_F(ExtensionDownloadsTest, AnotherUrlForAPausedTargetStartsItsFileAgain) {
  DataDownloads downloads;
  auto first = stop_halfway(downloads, "data.bin", false);
  ASSERT_FALSE(first.ok());

  // The kept partial is from another URL: no Range, and none of its bytes stay.
  auto second = downloads.download_data_file(request("/small.bin", "data.bin"), recorder());
  ASSERT_TRUE(second.ok()) << second.error().dump();
  EXPECT_EQ(second->size, std::string("small file").size());
  // The first run kept at least 10,000,000 bytes. Appending to them, or writing over their start,
  // would give a far larger file than the ten bytes expected.
  ASSERT_EQ(fs::file_size(data() / "data.bin"), second->size);
  EXPECT_EQ(testing::read_file(data() / "data.bin"), "small file");
  EXPECT_TRUE(fs::is_empty(profile.root() / "plugins" / "tmp"));
}

// Goes through the host commands rather than DataDownloads. A policy refusal is a record with
// kind, reason and URLs, while an HTTP failure is plain text.
TEST_F(ExtensionDownloadsTest, PolicyRefusalsAnswerTheNetworkErrorRecord) {
  TestHost host;
  json args = {{"origin", "community"}, {"localId", "sample"}, {"suffix", "default"},
               {"downloadUrl", url("/small.bin?token=secret")}, {"targetPath", "f.bin"}, {"taskId", "t"},
               {"networkAccess", {{"mode", "deny"}}}};
  auto denied = host.call("extension_download_data_file", args);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error()["kind"], "NetworkPermissionBlocked");
  EXPECT_EQ(denied.error()["reason"], "initial-url-not-allowed");
  // The record keeps scheme, host and path. The port and the query are left out, so the token in
  // the query does not reach the page.
  EXPECT_EQ(denied.error()["initialUrl"], (json{{"scheme", "http"}, {"host", "127.0.0.1"}, {"path", "/small.bin"}}));
  EXPECT_EQ(denied.error()["initialUrl"], denied.error()["blockedUrl"]);
  EXPECT_EQ(denied.error().dump().find("secret"), std::string::npos);

  args["networkAccess"] = {{"mode", "unrestricted"}};
  // Even unrestricted access does not allow ftp. The first URL passes, so the reason names the
  // redirect and the blocked URL differs from the initial one.
  args["downloadUrl"] = url("/to-ftp");
  auto redirected = host.call("extension_download_data_file", args);
  ASSERT_FALSE(redirected.ok());
  EXPECT_EQ(redirected.error()["reason"], "redirect-url-not-allowed");
  EXPECT_EQ(redirected.error()["blockedUrl"]["scheme"], "ftp");
  EXPECT_EQ(redirected.error()["initialUrl"]["path"], "/to-ftp");

  args["downloadUrl"] = url("/hop");
  auto hopped = host.call("extension_download_data_file", args);
  ASSERT_TRUE(hopped.ok()) << hopped.error().dump();
  EXPECT_EQ((*hopped)["size"], 10);
  EXPECT_EQ(testing::read_file(data() / "f.bin"), "small file");

  args["downloadUrl"] = url("/missing");
  args["targetPath"] = "g.bin";
  auto missing = host.call("extension_download_data_file", args);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().get<std::string>().find("HTTP 404"), std::string::npos);
  EXPECT_FALSE(fs::exists(data() / "g.bin"));

  // An unknown mode is refused instead of falling back to one of the known modes.
  args["networkAccess"] = {{"mode", "sometimes"}};
  EXPECT_FALSE(host.call("extension_download_data_file", args).ok());
  args["networkAccess"] = {{"mode", "unrestricted"}};
  args["targetPath"] = "../escape.bin";
  EXPECT_FALSE(host.call("extension_download_data_file", args).ok());
  // The commands answer null for an unknown task, where DataDownloads itself returns false.
  EXPECT_TRUE(host.call("extension_pause_data_file_download", {{"taskId", "unknown"}})->is_null());
  EXPECT_TRUE(host.call("extension_cancel_data_file_download", {{"taskId", "unknown"}})->is_null());
}

// A wrong hash must stop the fetch and clean up; the right one leaves an unpacked folder named by
// tempId.
TEST_F(ExtensionDownloadsTest, FetchesPackagesAndChecksTheirHash) {
  fs::path file = profile.dir() / "p.velnorext";
  testing::write_package(file, testing::sample_package());
  package = testing::read_file(file);
  TestHost host;

  auto wrong = host.call("extension_fetch_to_temp", {{"downloadUrl", url("/package.velnorext")}, {"sha256", std::string(64, '0')}});
  ASSERT_FALSE(wrong.ok());
  std::string message = wrong.error().get<std::string>();
  // The message has to name both the expected and the actual hash.
  EXPECT_NE(message.find(std::string(64, '0')), std::string::npos) << message;
  EXPECT_NE(message.find(sha256_of(package)), std::string::npos) << message;
  EXPECT_TRUE(fs::is_empty(profile.root() / "plugins" / "tmp"));

  auto fetched = host.call("extension_fetch_to_temp", {{"downloadUrl", url("/package.velnorext")}, {"sha256", sha256_of(package)}});
  ASSERT_TRUE(fetched.ok()) << fetched.error().dump();
  EXPECT_EQ((*fetched)["packageHash"], sha256_of(package));
  EXPECT_TRUE(fs::exists(profile.root() / "plugins" / "tmp" / (*fetched)["tempId"].get<std::string>() / "locales" / "en.json"));
  bool download_event = false;
  bool extract_event = false;
  {
    std::lock_guard lock(host.events().mutex);
    for (const auto& e : host.events().emitted) {
      // Other events may be in the list, so they are skipped. Those of this kind must carry the
      // URL that was asked for.
      if (e.event != "extension:install-progress") continue;
      EXPECT_EQ(e.payload["downloadUrl"], url("/package.velnorext"));
      download_event |= e.payload["phase"] == "download";
      extract_event |= e.payload["phase"] == "extract";
    }
  }
  EXPECT_TRUE(download_event);
  EXPECT_TRUE(extract_event);
  EXPECT_FALSE(host.call("extension_fetch_to_temp", {{"downloadUrl", "ftp://127.0.0.1/p.velnorext"}}).ok());
}

}  // namespace
}  // namespace velnor::extensions
