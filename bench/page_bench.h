// Shared pieces of the benchmarks that drive real pages: an exit control
// that ignores requests, and the latency report (median, p99, max).
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/app_handle.h"

namespace velnor::bench {

class NoExit final : public app::ExitControl {
 public:
  void exit(int) override {}
  void restart() override {}
};

inline double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

inline void report(const char* what, const std::vector<double>& ms) {
  std::printf("%-40s n=%zu median=%.3f ms p99=%.3f ms max=%.3f ms\n", what, ms.size(), percentile(ms, 0.5),
              percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end()));
}

}  // namespace velnor::bench
