// Parsing a mixed table of URLs with the host's own parser against libcurl's
// URL API on the same inputs, in the same run: the host's parser should not be
// slower ("parse" vs "curl" in the output).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>
#include <vector>

#include "net/url.h"

namespace {

const std::vector<std::string>& inputs() {
  static const std::vector<std::string> table = {
      "https://example.com/",
      "http://user:pw@Example.COM:8080/a/b/../c?x=1&y=2#frag",
      "https://api.example.org/v2/translate?q=hello%20world&target=de",
      "http://127.0.0.1:65535/p",
      "http://[::1]:8080/x",
      "https://xn--bcher-kva.example/path",
      "ftp://files.example.net/pub/file.txt",
      "https://h/a b?c d#e f",
  };
  return table;
}

void parse(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    auto url = velnor::net::parse_url(inputs()[i++ % inputs().size()]);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(parse);

void curl(benchmark::State& state) {
  CURLU* handle = curl_url();
  size_t i = 0;
  for (auto _ : state) {
    auto rc = curl_url_set(handle, CURLUPART_URL, inputs()[i++ % inputs().size()].c_str(),
                           CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
    benchmark::DoNotOptimize(rc);
  }
  curl_url_cleanup(handle);
}
BENCHMARK(curl);

}  // namespace
