// Serving the embedded web UI: keys, fallbacks with their log lines, content
// types, the policy header of HTML pages, and the local-file scheme's folders.
#include <gtest/gtest.h>

#include <fstream>

#include "assets/asset_codec.h"
#include "assets/asset_packing.h"
#include "assets/asset_server.h"
#include "assets/local_files.h"
#include "context/app_context.h"
#include "support/temp_files.h"
#include "test_env.h"

namespace velnor::assets {
namespace {

// The script directive sits between two others, so the tests can see hashes added to it while its
// neighbours stay as they are.
constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; object-src 'none'";

// Holds one inline script and one external script. Only the inline text needs a hash taken from
// the page; the external file is hashed as an asset.
const std::string kIndex =
    "<!doctype html><html><head><script>window.boot=1</script>"
    "<script type=\"module\" src=\"./assets/main-a1.js\"></script></head><body></body></html>";
const std::string kLight = "<!doctype html><html><head><script>window.light=1</script></head></html>";
// The first eight bytes are the PNG signature, which is enough for type sniffing; the rest is not
// picture data.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-png";

// The binary entries pass their length because they contain zero bytes, at which a plain C string
// would end. In the wasm entry the literal is split after the first byte: otherwise the "a" of
// "asm" would be read as another hex digit of the escape.
std::vector<SourceFile> web_files() {
  return {{"/index.html", kIndex},
          {"/main-light.html", kLight},
          {"/assets/main-a1.js", "console.log('main')"},
          {"/assets/light-b2.js", "console.log('light')"},
          {"/assets/empty-c3.js", ""},
          {"/assets/app-d4.css", "body{margin:0}"},
          {"/assets/provider.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
          {"/assets/provider.ico", std::string("\x00\x00\x01\x00\x01\x00", 6)},
          {"/assets/engine.wasm", std::string("\x00" "asm\x01\x00\x00\x00", 8)},
          {"/app-icon.png", kPng},
          {"/my-file.js", "1"}};
}

struct Served {
  Result<AssetResponse> response;
  std::vector<std::pair<log::Level, std::string>> lines;
};

// Serves one path and gathers its log lines in a new list, so lines from separate requests cannot
// mix. The response starts as a failure because a result must hold either a value or an error.
Served serve(const PackedAssets& packed, std::string_view path) {
  Served out{fail(std::string("unset")), {}};
  out.response = serve_asset(packed.table(), kPolicy, path,
                             [&](log::Level level, std::string_view line) { out.lines.emplace_back(level, line); });
  return out;
}

std::string body_text(const AssetResponse& r) { return std::string(r.body.begin(), r.body.end()); }

TEST(AssetCodec, BrotliRoundTripAndBrokenStreams) {
  // The lengths cover an empty input, a short one and a long repetitive one.
  for (std::string text : {std::string(), std::string("hello"), std::string(100000, 'x')}) {
    auto stream = brotli_compress({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    auto back = brotli_decompress(stream);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::string(back->begin(), back->end()), text);
    if (text.empty()) EXPECT_EQ(stream.size(), 1u);  // the empty file's stream is one byte
  }
  auto stream = brotli_compress({reinterpret_cast<const uint8_t*>("hello world"), 11});
  // Leaving off only the last byte must already count as an error, rather than giving back the
  // part that could be read.
  EXPECT_FALSE(brotli_decompress(std::span(stream).first(stream.size() - 1)).has_value()) << "truncated";
  std::vector<uint8_t> garbage = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decompress(garbage).has_value());
}

TEST(AssetCodec, CspHashIsSha256Base64InQuotes) {
  // SHA-256("") in Base64.
  EXPECT_EQ(csp_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // A SHA-256 digest has 32 bytes, which is 44 characters in Base64. With 7 for the "sha256-"
  // prefix and 2 for the quotes that makes 53, whatever the script's length.
  EXPECT_EQ(csp_hash("console.log('main')").size(), 53u);
}

// Tag names match in any letter case and must match whole, so "scripts" is another element. The
// attribute must be exactly "src": "data-src" leaves a script inline, while a line break before
// the name or spaces around the equals sign still make it external.
TEST(AssetCodec, InlineScriptsSkipExternalOnes) {
  auto scripts = inline_scripts(
      "<SCRIPT type=module>a()</SCRIPT><script src=x.js></script><scripts>no</scripts>"
      "<script data-src='y'>b()</script><script\nsrc = 'z.js'></script>");
  EXPECT_EQ(scripts, (std::vector<std::string>{"a()", "b()"}));
}

// A path loses its query, fragment and trailing slash and is percent-decoded before the lookup. If
// the key is absent, the server tries the path with ".html", then its "index.html", then the root
// index, logging one debug line per step. So "/main-light" stops after one line and "/translation"
// needs all three.
TEST(AssetServer, PathsAndFallbacks) {
  PackedAssets packed(web_files());
  struct Case {
    std::string path;
    std::string key;
    std::vector<std::string> debug_lines;
  };
  const std::vector<Case> cases = {
      {"/", "/index.html", {}},
      {"", "/index.html", {}},
      {"/index.html", "/index.html", {}},
      {"/main-light.html?w=capsule", "/main-light.html", {}},
      {"/main-light.html#frag", "/main-light.html", {}},
      {"/my%2Dfile.js", "/my-file.js", {}},
      {"/assets/app-d4.css/", "/assets/app-d4.css", {}},
      {"/translation",
       "/index.html",
       {"Asset `translation` not found; fallback to translation.html",
        "Asset `translation` not found; fallback to translation/index.html",
        "Asset `translation` not found; fallback to index.html"}},
      {"/ocr?x=1",
       "/index.html",
       {"Asset `ocr` not found; fallback to ocr.html", "Asset `ocr` not found; fallback to ocr/index.html",
        "Asset `ocr` not found; fallback to index.html"}},
      {"/main-light", "/main-light.html", {"Asset `main-light` not found; fallback to main-light.html"}},
  };
  for (const auto& c : cases) {
    auto served = serve(packed, c.path);
    ASSERT_TRUE(served.response) << c.path << ": " << served.response.error();
    EXPECT_EQ(served.response->key, c.key) << c.path;
    std::vector<std::string> lines;
    for (const auto& [level, line] : served.lines) {
      EXPECT_EQ(level, log::Level::Debug);
      lines.push_back(line);
    }
    EXPECT_EQ(lines, c.debug_lines) << c.path;
  }
}

// The fallback applies to scripts as well. The content type follows the file that was served, not
// the extension that was asked for, so this request for a ".js" gets "text/html".
TEST(AssetServer, MissingScriptServesIndexAsHtml) {
  PackedAssets packed(web_files());
  auto served = serve(packed, "/assets/gone-zz.js");
  ASSERT_TRUE(served.response);
  EXPECT_EQ(served.response->key, "/index.html");
  EXPECT_EQ(served.response->mime_type, "text/html");
  EXPECT_EQ(body_text(*served.response), kIndex);
}

TEST(AssetServer, BrokenStreamFallsThroughAndMissingIndexFails) {
  PackedAssets packed(web_files());
  // Replaces the compressed bytes of one page while its key stays in the table, so the lookup
  // succeeds and only the decompression fails.
  packed.set_stream("/main-light.html", {0xde, 0xad});
  auto light = serve(packed, "/main-light.html");
  ASSERT_TRUE(light.response);
  EXPECT_EQ(light.response->key, "/index.html") << "a stream that does not decompress counts as absent";

  PackedAssets no_index({{"/main-light.html", kLight}});
  auto missing = serve(no_index, "/nothing/here");
  ASSERT_FALSE(missing.response);
  EXPECT_EQ(missing.response.error(), "asset not found: nothing/here");
  ASSERT_FALSE(missing.lines.empty());
  // The error comes last, after the lines of the fallbacks that were tried. It names the path
  // without its leading slash, and its text equals the returned error.
  EXPECT_EQ(missing.lines.back(), std::make_pair(log::Level::Error, std::string("asset not found: nothing/here")));
  // The root path is turned into "index.html" before the lookup, so the message names that file
  // rather than an empty path.
  EXPECT_EQ(serve(no_index, "/").response.error(), "asset not found: index.html");
}

TEST(AssetServer, ContentTypesAndPolicyHeaderOnHtmlOnly) {
  PackedAssets packed(web_files());
  struct Case {
    std::string path;
    std::string mime;
    bool has_policy;
  };
  const std::vector<Case> cases = {
      {"/index.html", "text/html", true},
      {"/main-light.html", "text/html", true},
      {"/assets/main-a1.js", "text/javascript", false},
      {"/assets/empty-c3.js", "text/javascript", false},
      {"/assets/app-d4.css", "text/css", false},
      {"/assets/provider.svg", "image/svg+xml", false},
      {"/assets/provider.ico", "image/vnd.microsoft.icon", false},
      {"/assets/engine.wasm", "application/wasm", false},
      {"/app-icon.png", "image/png", false},
  };
  for (const auto& c : cases) {
    auto served = serve(packed, c.path);
    ASSERT_TRUE(served.response) << c.path;
    EXPECT_EQ(served.response->mime_type, c.mime) << c.path;
    // Only pages carry the policy; for everything else the field must be absent, not an empty
    // string.
    EXPECT_EQ(served.response->content_security_policy.has_value(), c.has_policy) << c.path;
  }
  // An empty file is a real asset: it is served with an empty body and does not fall back to the
  // index.
  EXPECT_TRUE(serve(packed, "/assets/empty-c3.js").response->body.empty());
}

// Every page lists the hashes of all script files, plus those of its own inline scripts but not of
// another page's. The prefix check uses rfind with position 0, which can match only at the very
// start, and so fixes where the inline hash goes: right after the configured sources.
TEST(AssetServer, PagePolicyHoldsEveryScriptHashAndItsOwnInlineHash) {
  PackedAssets packed(web_files());
  auto index = serve(packed, "/").response->content_security_policy.value();
  auto light = serve(packed, "/main-light.html").response->content_security_policy.value();
  const std::string index_inline = csp_hash("window.boot=1");
  const std::string light_inline = csp_hash("window.light=1");
  std::string script_hashes;
  for (const char* js : {"/assets/empty-c3.js", "/assets/light-b2.js", "/assets/main-a1.js", "/my-file.js"}) {
    // The files come as a list, so each script's content is found by comparing keys. The empty
    // script is among them and needs its hash too.
    for (const auto& f : web_files()) {
      if (f.key == js) EXPECT_NE(index.find(csp_hash(f.content)), std::string::npos) << js;
      if (f.key == js) EXPECT_NE(light.find(csp_hash(f.content)), std::string::npos) << js;
    }
  }
  EXPECT_NE(index.find(index_inline), std::string::npos);
  // An inline script of the other page must stay blocked here, which is why its hash may not
  // appear.
  EXPECT_EQ(index.find(light_inline), std::string::npos);
  EXPECT_NE(light.find(light_inline), std::string::npos);
  EXPECT_EQ(light.find(index_inline), std::string::npos);
  // The hashes join script-src after its configured sources; other directives are unchanged.
  EXPECT_EQ(index.rfind("default-src 'self'; script-src 'self' 'wasm-unsafe-eval' " + index_inline, 0), 0u);
  EXPECT_NE(index.find("; object-src 'none'"), std::string::npos);
}

// A percent sign without two hex digits after it is kept as it stands, as in "100%", "%zz" and
// "%4". Decoding works on bytes, so "%E2%82%AC" joins into one character, and the UTF-8 check
// comes on the decoded result.
TEST(AssetServer, PercentDecoding) {
  EXPECT_EQ(percent_decode("a%2Db%20c"), "a-b c");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%E2%82%AC"), "\xE2\x82\xAC");
  EXPECT_EQ(percent_decode("x%FFy"), "x\xEF\xBF\xBDy") << "invalid UTF-8 becomes U+FFFD";
  EXPECT_EQ(asset_candidate("/"), "index.html");
  // Everything from the question mark on is cut first, leaving "/a/b/"; then the slashes at both
  // ends go, giving "a/b".
  EXPECT_EQ(asset_candidate("/a/b/?q#f"), "a/b");
}

// The two-byte text matches no known signature, so the extension decides. An unknown extension
// gives "text/html", but a name with no extension at all gives "application/octet-stream". Where
// the bytes are recognised they win over the extension, except for SVG.
TEST(AssetServer, ExtensionTypesWhenSniffingFindsNothing) {
  std::vector<uint8_t> text = {'h', 'i'};
  EXPECT_EQ(mime_type_for("/a.mjs", text), "text/javascript");
  EXPECT_EQ(mime_type_for("/a.json", text), "application/json");
  EXPECT_EQ(mime_type_for("/a.jsonld", text), "application/ld+json");
  EXPECT_EQ(mime_type_for("/a.less", text), "text/css");
  EXPECT_EQ(mime_type_for("/a.csv", text), "text/csv");
  EXPECT_EQ(mime_type_for("/a.unknown", text), "text/html");
  EXPECT_EQ(mime_type_for("/LICENSE", text), "application/octet-stream");
  std::vector<uint8_t> png(kPng.begin(), kPng.end());
  EXPECT_EQ(mime_type_for("/icon.svg", png), "image/svg+xml") << "SVG paths are never sniffed";
  EXPECT_EQ(mime_type_for("/icon.bin", png), "image/png");
}

class LocalFiles : public ::testing::Test {
 protected:
  // Builds a served folder and a sibling outside it, each with a file. The two links both sit in
  // the served folder, but one leads out of it and the other stays within, so checking the link's
  // own location would not tell them apart.
  void SetUp() override {
    base = profile.dir() / "files";
    root = base / "ocr-history";
    outside = base / "elsewhere";
    fs::create_directories(root / "day");
    fs::create_directories(outside);
    write(root / "day" / "shot 1.png", kPng);
    write(outside / "secret.txt", "secret");
    write(root / "page.html", "<script>alert(1)</script>");
    fs::create_symlink(outside / "secret.txt", root / "link-out.png");
    fs::create_symlink(root / "day" / "shot 1.png", root / "link-in.png");
  }
  static void write(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }
  // Encodes a whole path as one URL segment. Slashes are escaped too, so "/a b" becomes
  // "/%2Fa%20b"; the first slash belongs to the URL, and the rest decodes to the absolute path.
  static std::string encode(const fs::path& p) {
    std::string out = "/";
    // The unsigned type matters: isalnum is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    for (unsigned char c : p.string()) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else {
        // Room for the percent sign, two hex digits and the closing zero.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
      }
    }
    return out;
  }

  testing::TempProfile profile;
  fs::path base, root, outside;
};

// The kinds of refusal differ. A path with ".." in it is a bad path even when it would end up
// inside the folder again, and so is a relative one. An existing target outside the folders is
// refused, as is the folder itself, and an absent file inside them is not found.
TEST_F(LocalFiles, ServesFilesInsideTheFoldersOnly) {
  auto shot = read_local_file(encode(root / "day" / "shot 1.png"), {root});
  ASSERT_TRUE(shot) << shot.error().message;
  EXPECT_EQ(shot->mime_type, "image/png");
  EXPECT_EQ(std::string(shot->body.begin(), shot->body.end()), kPng);
  EXPECT_TRUE(read_local_file(encode(root / "link-in.png"), {root})) << "a link that stays inside is fine";

  struct Case {
    std::string request;
    LocalFileError kind;
  };
  const std::vector<Case> refused = {
      {encode(outside / "secret.txt"), LocalFileError::Refused},
      {encode(root / "link-out.png"), LocalFileError::Refused},
      {encode(root / "day" / ".." / ".." / "elsewhere" / "secret.txt"), LocalFileError::BadPath},
      {"/" + (root / "day" / ".." / "day" / "shot 1.png").string(), LocalFileError::BadPath},
      {encode(root / "missing.png"), LocalFileError::NotFound},
      {"/relative%2Fpath.png", LocalFileError::BadPath},
      {encode(root), LocalFileError::Refused},
  };
  for (const auto& c : refused) {
    auto r = read_local_file(c.request, {root});
    ASSERT_FALSE(r) << c.request;
    EXPECT_EQ(r.error().kind, c.kind) << c.request << ": " << r.error().message;
  }
  // A root that does not exist admits nothing and must not widen access.
  EXPECT_FALSE(read_local_file(encode(outside / "secret.txt"), {base / "no-such-root"}));
}

TEST_F(LocalFiles, AGrantedFileIsServedByItsExactPathOnly) {
  write(outside / "picked.png", kPng);
  write(outside / "beside.png", kPng);
  LocalFileGrants grants;
  // Asked for before any grant, so the later success can only come from the grant.
  EXPECT_FALSE(read_local_file(encode(outside / "picked.png"), {root}, &grants));
  grants.grant(outside / "picked.png");
  // Were this grant to count, the other files of the folder would be served as well; the checks on
  // "beside.png" and "secret.txt" below rule that out.
  grants.grant(outside);  // a folder is never granted
  grants.grant(outside / "missing.png");
  auto picked = read_local_file(encode(outside / "picked.png"), {root}, &grants);
  ASSERT_TRUE(picked) << picked.error().message;
  EXPECT_EQ(picked->mime_type, "image/png");
  auto beside = read_local_file(encode(outside / "beside.png"), {root}, &grants);
  ASSERT_FALSE(beside);
  EXPECT_EQ(beside.error().kind, LocalFileError::Refused);
  EXPECT_FALSE(read_local_file(encode(outside / "secret.txt"), {root}, &grants));
  // A link to a granted file resolves to it; the grant is of the file, not of the link's name.
  fs::create_symlink(outside / "picked.png", root / ".." / "elsewhere" / "alias.png");
  EXPECT_TRUE(read_local_file(encode(outside / "alias.png"), {root}, &grants));
}

// The file lies in a served folder and is readable, but its type is replaced by a generic binary
// one, so a web view does not run its script as a page.
TEST_F(LocalFiles, NeverServedAsAPage) {
  auto page = read_local_file(encode(root / "page.html"), {root});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime_type, "application/octet-stream");
}

TEST_F(LocalFiles, RootsComeFromTheConfiguredScope) {
  auto context = build_app_context(nullptr);
  auto roots = local_file_roots(context.config.asset_protocol_scope);
  // Each configured pattern becomes one folder, in the order of the configuration.
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0], profile.root() / "ocr-history");
  EXPECT_EQ(roots[1], profile.root() / "cache" / "site-icons");
  EXPECT_EQ(roots[2], temp::private_temp_dir());
  // The variable name has to match whole, so "$CACHEX" is not taken for "$CACHE" with something
  // after it. "$CACHE/x" is dropped as well, although its variable is known.
  EXPECT_TRUE(local_file_roots({"**", "$HOME/**", "$CACHE/x", "$CACHEX/**", "/etc/**"}).empty())
      << "no blanket scope, no unknown variables, no fixed paths";
}

}  // namespace
}  // namespace velnor::assets
