// Serving a page from the asset table: lookup, Brotli decompression and the
// content-security-policy header with one hash per script of the table (goal:
// index.html under 1 ms).
#include <benchmark/benchmark.h>

#include <random>

#include "assets/asset_packing.h"
#include "assets/asset_server.h"
#include "context/content_security_policy.h"

namespace {

using velnor::assets::PackedAssets;
using velnor::assets::SourceFile;

// A table shaped like the web UI's build: two pages and 468 scripts.
const PackedAssets& web_like_table() {
  // Built on the first call and then shared by the three benchmarks, each of which fetches it
  // before its timed loop, so packing is not part of a measured iteration.
  static const PackedAssets packed = [] {
    // The fixed seed gives the same script bodies, and so the same table, in each run.
    std::mt19937 random(7);
    std::vector<SourceFile> files;
    std::string index = "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Velnor</title>"
                        "<script>window.__boot=performance.now()</script>"
                        "<script type=\"module\" crossorigin src=\"./assets/main-0.js\"></script>";
    for (int i = 0; i < 40; ++i) index += "<link rel=\"modulepreload\" href=\"./assets/chunk-" + std::to_string(i) + ".js\">";
    index += "</head><body><div id=\"root\"></div></body></html>";
    files.push_back({"/index.html", index});
    files.push_back({"/main-light.html", "<!doctype html><script>window.__light=1</script>"});
    for (int i = 0; i < 468; ++i) {
      // The index and the random number make the bodies differ from one another, so the scripts do
      // not all share one hash.
      std::string body = "export const v" + std::to_string(i) + "=" + std::to_string(random()) + ";";
      files.push_back({"/assets/chunk-" + std::to_string(i) + ".js", body});
    }
    return PackedAssets(files);
  }();
  return packed;
}

void BM_ServeIndexHtml(benchmark::State& state) {
  const auto& table = web_like_table().table();
  // Drops log messages, so that writing them does not add to the measured time.
  auto quiet = [](velnor::log::Level, std::string_view) {};
  for (auto _ : state) {
    auto response = velnor::assets::serve_asset(table, VELNOR_CONTENT_SECURITY_POLICY, "/", quiet);
    // Keeps the compiler from discarding a response that is not read.
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_ServeIndexHtml)->Unit(benchmark::kMicrosecond);

void BM_ServeScript(benchmark::State& state) {
  const auto& table = web_like_table().table();
  auto quiet = [](velnor::log::Level, std::string_view) {};
  for (auto _ : state) {
    // A path that exists in the table: the scripts are numbered 0 to 467.
    auto response = velnor::assets::serve_asset(table, VELNOR_CONTENT_SECURITY_POLICY, "/assets/chunk-7.js", quiet);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_ServeScript)->Unit(benchmark::kMicrosecond);

void BM_ServeUnknownPathWithFallbacks(benchmark::State& state) {
  const auto& table = web_like_table().table();
  auto quiet = [](velnor::log::Level, std::string_view) {};
  for (auto _ : state) {
    // The table has no entry of this name, so an exact match cannot end the lookup. This measures
    // the way an unmatched path takes.
    auto response = velnor::assets::serve_asset(table, VELNOR_CONTENT_SECURITY_POLICY, "/translation", quiet);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_ServeUnknownPathWithFallbacks)->Unit(benchmark::kMicrosecond);

}  // namespace
