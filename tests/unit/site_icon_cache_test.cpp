// The site-icon cache through its commands, against a loopback server: what a
// fetch stores and answers, each failure's record, key checks, and the
// remove, clear and size commands on the folder.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "assets/local_files.h"
#include "commands/site_icon_cache/site_icon_cache.h"
#include "context/app_context.h"
#include "test_env.h"

namespace velnor::site_icons {
namespace {

using testing::TempProfile;
using testing::TestHost;

// Runs the site-icon commands through a test host against a small web server on the loopback
// address, then compares the answers with the files in the cache folder. The fixture binds the
// server and starts its thread before each test; its routes each produce one kind of reply, such
// as a wrong type, a given size or a chain of redirects. A fetch goes from key check to download
// to a file named after the key and the content type. The remaining tests put files into the
// folder themselves to check remove, clear and size.
const std::string kKeyA(64, 'a');
// Also a well-formed key: 63 zeros and a "b" make 64 lower-case hex digits.
const std::string kKeyB = std::string(63, '0') + "b";
// Twelve bytes that include a non-ASCII byte and line ends, so any text conversion on the way
// would show. There must be no zero byte, because the string is built from a literal and would end
// there.
const std::string kPng = "\x89PNG\r\n\x1a\nicon";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  // The error code keeps a missing folder from throwing; it simply gives an empty set, which suits
  // checks that nothing was written.
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
  return names;
}

class SiteIconCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Get("/icon.png", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // This handler runs on a server thread while the test reads the list on its own, so both
        // take the lock.
        std::lock_guard lock(mutex);
        user_agents.push_back(req.get_header_value("User-Agent"));
      }
      res.set_content(kPng, "image/png");
    });
    server.Get("/icon.ico", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ico bytes", "IMAGE/X-ICON;q=1");
    });
    server.Get("/typed", [](const httplib::Request& req, httplib::Response& res) {
      // Sends back whatever type the query asks for, after the server has percent-decoded it.
      res.set_content("bytes", req.get_param_value("type"));
    });
    server.Get("/untyped", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    server.Get("/empty.png", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "image/png"); });
    server.Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "image/webp");
    });
    server.Get("/missing.png", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "image/png");
    });
    server.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int left = std::stoi(req.matches[1]);
      // Each hop leads to the next lower number and /hop/0 to the icon, so /hop/N takes N + 1
      // redirects.
      res.set_redirect(left == 0 ? "/icon.png" : "/hop/" + std::to_string(left - 1), 302);
    });
    // Binding comes before the thread starts, so the port is known, and checked, before anything
    // can listen or connect.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    server_thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void TearDown() override {
    server.stop();
    // stop makes the listening call return. Without the join, destroying a thread that is still
    // joinable would end the whole test program.
    server_thread.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  fs::path folder() const { return profile.root() / "cache" / "site-icons"; }

  commands::CommandResult fetch(const std::string& key, const std::string& address) {
    return host.call("site_icon_cache_fetch", {{"cacheKey", key}, {"url", address}});
  }

  TempProfile profile;
  TestHost host;
  httplib::Server server;
  std::thread server_thread;
  int port = 0;
  std::mutex mutex;
  std::vector<std::string> user_agents;
};

TEST_F(SiteIconCacheTest, StoresTheIconUnderItsKeyAndAnswersItsPath) {
  auto result = fetch(kKeyA, url("/icon.png"));
  ASSERT_TRUE(result) << result.error().dump();
  fs::path file = folder() / (kKeyA + ".png");
  // Compares the dumped text, so the order of the three members is fixed as well as their values.
  EXPECT_EQ(result->dump(), json({{"localPath", file.string()}, {"byteSize", kPng.size()}, {"contentType", "image/png"}})
                                .dump());
  EXPECT_EQ(read_file(file), kPng);
  EXPECT_EQ(names_in(folder()), std::set<std::string>{kKeyA + ".png"});  // no temporary file left
  std::lock_guard lock(mutex);
  // The list holds exactly one entry: the icon was requested once, under this name.
  EXPECT_EQ(user_agents, std::vector<std::string>{"Velnor/1.0"});
}

TEST_F(SiteIconCacheTest, PagesMayShowAFetchedIconAndNothingBesideTheFolder) {
  auto result = fetch(kKeyA, url("/icon.png"));
  ASSERT_TRUE(result) << result.error().dump();
  // The page asks for velnor-asset://localhost/<the path, percent-encoded>.
  auto request_of = [](std::string path) {
    std::string encoded = "/";
    // Encodes the slashes only, which turns "/tmp/a.png" into "/%2Ftmp%2Fa.png": the whole path
    // becomes a single segment of the request.
    for (char c : path) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
    return encoded;
  };
  // The roots come from the application's own configuration rather than from the test, so the
  // check fails if the icon folder drops out of the configured scope.
  auto roots = assets::local_file_roots(build_app_context(nullptr).config.asset_protocol_scope);
  auto served = assets::read_local_file(request_of((*result)["localPath"].get<std::string>()), roots);
  ASSERT_TRUE(served) << served.error().message;
  EXPECT_EQ(std::string(served->body.begin(), served->body.end()), kPng);
  EXPECT_EQ(served->mime_type, "image/png");

  write_file(profile.root() / "cache" / "other.png", kPng);
  // The file exists and is a valid copy of the icon, but lies one level above the icon folder, so
  // it has to be refused.
  EXPECT_FALSE(assets::read_local_file(request_of((profile.root() / "cache" / "other.png").string()), roots));
}

TEST_F(SiteIconCacheTest, ContentTypeIsNormalisedAndChoosesTheExtension) {
  auto ico = fetch(kKeyA, url("/icon.ico"));
  ASSERT_TRUE(ico) << ico.error().dump();
  // The server sent "IMAGE/X-ICON;q=1": the part from the semicolon on is cut off and the rest
  // lower-cased.
  EXPECT_EQ((*ico)["contentType"], "image/x-icon");
  EXPECT_EQ((*ico)["localPath"], (folder() / (kKeyA + ".ico")).string());

  struct Case {
    std::string path;
    std::string normalised;
  };
  // The query of the last case decodes to "Image/BMP; x=1", so the refused type must be reported
  // in its normalised form, image/bmp.
  for (const auto& c : std::vector<Case>{{"/untyped", "application/octet-stream"},
                                         {"/typed?type=image/gif", "image/gif"},
                                         {"/typed?type=application/octet-stream", "application/octet-stream"},
                                         {"/typed?type=Image/BMP%3B%20x%3D1", "image/bmp"}}) {
    auto result = fetch(kKeyB, url(c.path));
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error(), json({{"kind", "unsupportedContentType"}, {"content_type", c.normalised}})) << c.path;
  }
  // The four refusals left no file for the second key and did not touch the icon stored under the
  // first.
  EXPECT_EQ(names_in(folder()), std::set<std::string>{kKeyA + ".ico"});
}

TEST_F(SiteIconCacheTest, NormalisesContentTypeHeaders) {
  EXPECT_EQ(normalize_content_type(std::nullopt), "application/octet-stream");
  EXPECT_EQ(normalize_content_type("Image/PNG; q=0.9"), "image/png");
  EXPECT_EQ(normalize_content_type("\t image/svg+xml \t"), "image/svg+xml");
  // Nothing is left before the semicolon once the space is trimmed, and an empty type counts as
  // unknown.
  EXPECT_EQ(normalize_content_type(" ; charset=x"), "application/octet-stream");
  // A control character, or a byte outside ASCII as in the next check, makes the whole header
  // unusable; the bad byte is not just dropped.
  EXPECT_EQ(normalize_content_type("image/png\x01"), "application/octet-stream");
  EXPECT_EQ(normalize_content_type("image/p\xc3\xa9ng"), "application/octet-stream");
  // Several names of one format share an extension, so image/jpeg and image/jpg lead to the same
  // file name, as do the three icon types.
  for (auto [type, ext] : std::vector<std::pair<std::string, std::string>>{
           {"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/jpg", "jpg"}, {"image/webp", "webp"},
           {"image/x-icon", "ico"}, {"image/ico", "ico"}, {"image/vnd.microsoft.icon", "ico"},
           {"image/svg+xml", "svg"}}) {
    auto found = site_icon_file_extension(type);
    ASSERT_TRUE(found) << type;
    EXPECT_EQ(*found, ext);
  }
}

TEST_F(SiteIconCacheTest, HttpErrorStatusWritesNothing) {
  // The reply has a body and the accepted type image/png; the status 404 alone must stop it from
  // being stored.
  auto result = fetch(kKeyA, url("/missing.png"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), json({{"kind", "httpStatus"}, {"status", 404}}));
  EXPECT_TRUE(names_in(folder()).empty());
}

TEST_F(SiteIconCacheTest, SizeLimitAllowsExactlyHalfAMebibyte) {
  // 512 * 1024 = 524288 bytes is still accepted; one byte more, below, is refused.
  auto at_limit = fetch(kKeyA, url("/sized?n=524288"));
  ASSERT_TRUE(at_limit) << at_limit.error().dump();
  EXPECT_EQ((*at_limit)["byteSize"], 524288);
  EXPECT_EQ(fs::file_size(folder() / (kKeyA + ".webp")), 524288u);

  auto over = fetch(kKeyB, url("/sized?n=524289"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error()["kind"], "tooLarge");
  // Only a lower bound is checked, because the size reported may depend on where the download was
  // stopped.
  EXPECT_GT(over.error()["byte_size"].get<uint64_t>(), 524288u);
  EXPECT_EQ(over.error()["max_bytes"], 524288);
  EXPECT_EQ(names_in(folder()), std::set<std::string>{kKeyA + ".webp"});

  auto empty = fetch(kKeyB, url("/empty.png"));
  // There is no lower limit: an empty body with an accepted type is stored as a file of zero
  // bytes.
  ASSERT_TRUE(empty) << empty.error().dump();
  EXPECT_EQ((*empty)["byteSize"], 0);
  EXPECT_EQ(fs::file_size(folder() / (kKeyB + ".png")), 0u);
}

TEST_F(SiteIconCacheTest, NewTypeReplacesTheOldCopyOfTheKey) {
  write_file(folder() / (kKeyB + ".svg"), "other key");
  ASSERT_TRUE(fetch(kKeyA, url("/icon.png")));
  // The second fetch of the key brings another extension. Writing alone would leave the .png
  // beside the .ico, so the old copy has to be removed, but not the other key's file.
  ASSERT_TRUE(fetch(kKeyA, url("/icon.ico")));
  EXPECT_EQ(names_in(folder()), (std::set<std::string>{kKeyA + ".ico", kKeyB + ".svg"}));
}

TEST_F(SiteIconCacheTest, FollowsFiveRedirectsAndFailsOnTheSixth) {
  // /hop/4 passes 3, 2, 1 and 0 before the icon, which makes five redirects; /hop/5 needs six.
  auto five = fetch(kKeyA, url("/hop/4"));
  ASSERT_TRUE(five) << five.error().dump();
  EXPECT_EQ((*five)["contentType"], "image/png");

  auto six = fetch(kKeyB, url("/hop/5"));
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error()["kind"], "network");
  EXPECT_TRUE(six.error()["message"].get<std::string>().starts_with("site icon download failed: "))
      << six.error().dump();
}

TEST_F(SiteIconCacheTest, UnreachableServerIsANetworkFailure) {
  // A port that was free a moment ago: nothing listens there.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port field is still zero, which lets the system choose a free port; getsockname then tells
  // which one it was.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(sock);
  // The port is stored in network byte order and has to be converted before it goes into the
  // address text.
  int closed_port = ntohs(address.sin_port);
  auto result = fetch(kKeyA, "http://127.0.0.1:" + std::to_string(closed_port) + "/icon.png");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error()["kind"], "network");
  EXPECT_TRUE(result.error()["message"].get<std::string>().starts_with("site icon download failed: "))
      << result.error().dump();
}

TEST_F(SiteIconCacheTest, RefusesKeysThatAreNotLowerCaseSha256Hex) {
  const json refusal = {{"kind", "invalidCacheKey"}, {"message", "invalid site icon cache key"}};
  // Each key breaks one rule: too short, too long, a capital, a slash, a path leading upwards, a
  // letter beyond f, and empty. The "../" key has exactly 64 characters, so a length check alone
  // would let it through.
  for (const std::string& key : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "A",
                                 std::string(62, 'a') + "/x", std::string("../") + std::string(61, 'a'),
                                 std::string(63, 'a') + "g", std::string()}) {
    auto result = fetch(key, url("/icon.png"));
    ASSERT_FALSE(result) << key;
    EXPECT_EQ(result.error(), refusal) << key;
  }
  // The key is checked before the folder is made.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(SiteIconCacheTest, RefusesUrlsThatAreNotAbsoluteHttp) {
  auto ftp = fetch(kKeyA, "ftp://127.0.0.1/icon.png");
  ASSERT_FALSE(ftp);
  // The address parses well and fails only for its scheme, which gives another message than the
  // relative one below.
  EXPECT_EQ(ftp.error(), json({{"kind", "invalidUrl"}, {"message", "site icon URL must be HTTP(S)"}}));

  auto relative = fetch(kKeyA, "/icon.png");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error()["kind"], "invalidUrl");
  EXPECT_TRUE(relative.error()["message"].get<std::string>().starts_with("invalid site icon URL: "))
      << relative.error().dump();
  EXPECT_FALSE(fs::exists(folder()));

  // The scheme is compared after parsing, which lower-cases it.
  auto upper = fetch(kKeyA, "HTTP://127.0.0.1:" + std::to_string(port) + "/icon.png");
  EXPECT_TRUE(upper) << upper.error().dump();
}

TEST_F(SiteIconCacheTest, RemoveStopsAtTheFirstInvalidKey) {
  write_file(folder() / (kKeyA + ".png"), "a");
  write_file(folder() / (kKeyA + ".ico"), "a");
  // An unfinished download of the first key. Its name starts with a dot instead of the key, so
  // remove leaves it alone.
  write_file(folder() / ("." + kKeyA + ".0b3a5f0e-8f6e-4a59-9d1c-1f2e3d4c5b6a.part"), "partial");
  // This name also begins with the key, but an "x" follows where the dot should be; matching by
  // bare prefix would delete it.
  write_file(folder() / (kKeyA + "x.png"), "longer name");
  write_file(folder() / (kKeyB + ".png"), "b");

  // Keys are handled in order: the first one's files go, the second is refused, and the third is
  // never reached, so its file stays. Nothing is rolled back.
  auto result = host.call("site_icon_cache_remove", {{"cacheKeys", {kKeyA, "NOT-A-KEY", kKeyB}}});
  ASSERT_FALSE(result);
  // This command reports its error as plain text, whereas fetch answers an object with a kind.
  EXPECT_EQ(result.error(), "invalid site icon cache key");
  EXPECT_EQ(names_in(folder()), (std::set<std::string>{"." + kKeyA + ".0b3a5f0e-8f6e-4a59-9d1c-1f2e3d4c5b6a.part",
                                                       kKeyA + "x.png", kKeyB + ".png"}));

  auto removed = host.call("site_icon_cache_remove", {{"cacheKeys", {kKeyB}}});
  ASSERT_TRUE(removed) << removed.error().dump();
  EXPECT_TRUE(removed->is_null());
  EXPECT_EQ(names_in(folder()).count(kKeyB + ".png"), 0u);
}

TEST_F(SiteIconCacheTest, EmptyRemoveCreatesTheFolder) {
  ASSERT_FALSE(fs::exists(folder()));
  auto result = host.call("site_icon_cache_remove", {{"cacheKeys", json::array()}});
  ASSERT_TRUE(result) << result.error().dump();
  EXPECT_TRUE(result->is_null());
  // Even with no key to remove, the command makes the folder first.
  EXPECT_TRUE(fs::is_directory(folder()));
}

TEST_F(SiteIconCacheTest, SizeCountsEveryFileAndClearEmptiesTheFolder) {
  auto empty = host.call("site_icon_cache_size");
  ASSERT_TRUE(empty) << empty.error().dump();
  EXPECT_EQ(*empty, 0);
  EXPECT_TRUE(fs::is_directory(folder()));

  write_file(folder() / (kKeyA + ".png"), std::string(100, 'x'));
  write_file(folder() / ("." + kKeyA + ".0b3a5f0e-8f6e-4a59-9d1c-1f2e3d4c5b6a.part"), std::string(20, 'x'));
  write_file(folder() / "nested" / "left.bin", std::string(3, 'x'));
  auto size = host.call("site_icon_cache_size");
  ASSERT_TRUE(size) << size.error().dump();
  // 100 + 20 + 3 = 123: the hidden partial file and the file in a subfolder count too.
  EXPECT_EQ(*size, 123);

  auto cleared = host.call("site_icon_cache_clear");
  ASSERT_TRUE(cleared) << cleared.error().dump();
  EXPECT_TRUE(cleared->is_null());
  // Clear has to leave the folder itself in place and empty, including the subfolder made above.
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_TRUE(names_in(folder()).empty());
  EXPECT_EQ(*host.call("site_icon_cache_size"), 0);
}

TEST_F(SiteIconCacheTest, FolderFailureIsASetupError) {
  // A file where the cache folder belongs: the folder cannot be made.
  write_file(profile.root() / "cache", "not a folder");
  auto result = fetch(kKeyA, url("/icon.png"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error()["kind"], "setup");
  EXPECT_TRUE(result.error()["message"].get<std::string>().starts_with("create site icon cache dir: "))
      << result.error().dump();
  auto size = host.call("site_icon_cache_size");
  ASSERT_FALSE(size);
  // The same failure reaches the page in two shapes: an object of kind "setup" from fetch, and
  // plain text from size.
  EXPECT_TRUE(size.error().get<std::string>().starts_with("create site icon cache dir: "));
}

}  // namespace
}  // namespace velnor::site_icons
