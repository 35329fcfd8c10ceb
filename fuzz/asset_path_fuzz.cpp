// Request paths of the two schemes the windows load from: `velnor` (the
// embedded web UI, looked up by its decoded path) and `velnor-asset` (local
// files by their percent-encoded absolute path, limited to their folders).
// A local file outside the allowed folder is never served, whatever the path.
#include <filesystem>
#include <string>

#include "assets/asset_codec.h"
#include "assets/asset_server.h"
#include "assets/local_files.h"
#include "fuzz_support.h"
#include "support/text.h"

using namespace velnor;
namespace fs = std::filesystem;

namespace {

std::span<const uint8_t> bytes_of(const std::vector<uint8_t>& v) { return {v.data(), v.size()}; }

struct Fixture {
  fs::path shown;   // the one allowed folder
  fs::path secret;  // a file beside it
  std::vector<uint8_t> page = assets::brotli_compress(bytes_of(std::vector<uint8_t>{'<', 'p', '>'}));
  std::vector<uint8_t> script = assets::brotli_compress(bytes_of(std::vector<uint8_t>{'1', ';'}));
  assets::EmbeddedAssetTable table;

  Fixture() {
    fs::path root = fuzz::scratch_dir();
    shown = root / "shown";
    fs::create_directories(shown / "icons");
    fuzz::write_file(shown / "icons" / "a.png", "\x89PNG\r\n\x1a\n");
    secret = root / "secret.txt";
    fuzz::write_file(secret, "secret");
    fs::create_symlink(secret, shown / "link.png");
    table.files = {{"/index.html", bytes_of(page)}, {"/settings.html", bytes_of(page)},
                   {"/assets/main.js", bytes_of(script)}};
    table.script_hashes = {"'sha256-x'"};
  }
};

// The request path of a local file: "/" then the percent-encoded absolute path.
std::string encode_path(const std::string& path) {
  std::string out = "/";
  for (char c : path) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

void check_local_file(const Fixture& fixture, const std::string& request) {
  auto file = assets::read_local_file(request, {fixture.shown});
  if (!file) return;
  auto resolved = assets::resolve_local_file(request, {fixture.shown});
  fuzz::check(resolved.ok(), "a served file resolves");
  auto rel = resolved->lexically_relative(fs::canonical(fixture.shown));
  fuzz::check(!rel.empty() && *rel.begin() != "..", "a served file lies inside its folder");
  fuzz::check(file->mime_type != "text/html", "a local file is never served as a page");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Fixture fixture;
  std::string_view request = fuzz::as_text(data, size);

  std::string candidate = assets::asset_candidate(request);
  fuzz::check(text::is_utf8(candidate), "a decoded asset name is UTF-8");
  auto served = assets::serve_asset(fixture.table, "default-src 'self'", request, [](log::Level, std::string_view) {});
  if (served) fuzz::check(fixture.table.files.contains(served->key), "only keys of the table are served");

  // The input as the whole request, and as a path below the allowed folder.
  check_local_file(fixture, "/" + std::string(request));
  check_local_file(fixture, encode_path(fixture.shown.string()) + std::string(request));
  return 0;
}
