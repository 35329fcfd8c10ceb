// The client database through the host commands: bulk insert of 100,000
// processing results (each with its source text, a run and a latency fact)
// inside one transaction, then history pages read with the queries the web
// UI sends. Prints results/s and rows/s of the insert and the median time of
// a page query.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <functional>
#include <random>

#include "app/runtime.h"
#include "app/ui_thread.h"
#include "context/app_context.h"
#include "host.h"
#include "offline_host.h"
#include "platform/fake/fake_platform.h"

namespace {

using namespace velnor;
using Clock = std::chrono::steady_clock;

constexpr int kResults = 100'000;
constexpr int kPageSize = 20;

// The columns the history list reads per result (result summary columns).
constexpr const char* kSummaryColumns =
    "t.id, t.source_id, s.text AS source_text, t.source_lang, t.target_lang, t.provider_ref_key, t.provider_source, "
    "t.provider_label, t.provider_meta_json, t.capability_instance_ref_key, t.capability_owner_type, "
    "t.capability_owner_id, t.capability_instance_id, t.capability_kind, t.capability_owner_display_name, "
    "t.capability_display_name, t.capability_qualified_display_name, t.capability_display_state, "
    "t.capability_detail_target_json, t.operation AS mode, t.outcome AS status, t.result_items_json, t.result_text, "
    "t.failure_json, (SELECT COUNT(*) FROM runtime_runs r WHERE r.processing_result_id = t.id) AS query_count, "
    "t.last_accessed_at, t.created_at, t.context_source_id, cs.text AS context_text";

// A history page as one statement over the joined tables.
const std::string kJoinedPage = std::string("SELECT ") + kSummaryColumns +
                                " FROM processing_results t JOIN text_sources s ON s.id = t.source_id"
                                " LEFT JOIN text_sources cs ON cs.id = t.context_source_id"
                                " ORDER BY t.last_accessed_at DESC LIMIT $1 OFFSET $2";

// The same page choosing its rows on the last-use index first, then joining
// only those rows (every result has its source: the join never filters).
const std::string kIndexedPage = std::string("WITH page AS (SELECT rowid AS rid FROM processing_results") +
                                 " ORDER BY last_accessed_at DESC LIMIT $1 OFFSET $2) SELECT " + kSummaryColumns +
                                 " FROM page JOIN processing_results t ON t.rowid = page.rid"
                                 " JOIN text_sources s ON s.id = t.source_id"
                                 " LEFT JOIN text_sources cs ON cs.id = t.context_source_id"
                                 " ORDER BY t.last_accessed_at DESC";

const std::string kCount = "SELECT COUNT(*) AS total FROM processing_results";

class BenchHost {
 public:
  BenchHost() {
    std::string templ = (std::filesystem::temp_directory_path() / "velnor-db-bench-XXXXXX").string();
    dir_ = mkdtemp(templ.data());
    setenv("LOCALAPPDATA", dir_.c_str(), 1);
    host_ = bench::make_host(fake_.platform(), ui_, runtime_, events_, exit_);
    db_ = call("client_sqlite_load_client_db", json::object()).get<std::string>();
  }
  ~BenchHost() {
    call("client_sqlite_close", json::object());
    host_.reset();
    runtime_.shutdown();
    std::filesystem::remove_all(dir_);
  }

  json call(const std::string& command, json args) {
    std::promise<commands::CommandResult> answer;
    auto future = answer.get_future();
    host_->dispatcher().dispatch(commands::InvokeRequest{
        command, std::move(args), false, "main", [&](commands::CommandResult r) { answer.set_value(std::move(r)); }});
    auto result = future.get();
    if (!result) throw std::runtime_error(command + ": " + result.error().dump());
    return std::move(*result);
  }
  json execute(const std::string& query, json values = json::array()) {
    return call("client_sqlite_execute", {{"db", db_}, {"query", query}, {"values", std::move(values)}});
  }
  json select(const std::string& query, json values = json::array()) {
    return call("client_sqlite_select", {{"db", db_}, {"query", query}, {"values", std::move(values)}});
  }

 private:
  std::filesystem::path dir_;
  platform::FakePlatform fake_;
  app::Runtime runtime_{2, 2};
  app::QueueUiThread ui_;
  bench::NullEvents events_;
  bench::NullExit exit_;
  std::unique_ptr<Host> host_;
  std::string db_;
};

std::string id_of(const char* prefix, int i) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s%020d", prefix, i);
  return buffer;
}

// "($1, $2, …), ($n, …)" for `rows` rows of `per_row` numbered parameters,
// each row's text made by `row` from its first parameter number.
std::string values_list(int rows, int per_row, const std::function<std::string(int)>& row) {
  std::string out;
  for (int r = 0; r < rows; ++r) {
    if (r) out += ", ";
    out += "(" + row(r * per_row + 1) + ")";
  }
  return out;
}

std::string p(int n) { return "$" + std::to_string(n); }

// `count` results from `first` as the results service stores them: source
// text, result with its items, a settled run and its latency fact. One
// statement per table when batched, else one statement per row.
void insert_results(BenchHost& host, int first, int count) {
  json sources = json::array(), results = json::array(), runs = json::array(), facts = json::array();
  for (int i = first; i < first + count; ++i) {
    const int64_t seconds = 1'700'000'000 + i;
    std::string text = "text number " + std::to_string(i);
    std::string translation = "Übersetzung " + std::to_string(i);
    json items = json::array({{{"type", "text"}, {"text", translation}}});
    for (json v : {json(id_of("S", i)), json(text), json(seconds)}) sources.push_back(v);
    for (json v : {json(id_of("R", i)), json(id_of("S", i)),
                   json("capability-ref:v1:service:deepl%23a:cap-" + std::to_string(i % 4)), items, json(translation),
                   json(seconds)})
      results.push_back(v);
    for (json v : {json(id_of("U", i)), json("corr-" + std::to_string(i)), json(id_of("S", i)), json(id_of("R", i)),
                   json(seconds * 1000)})
      runs.push_back(v);
    for (json v : {json(id_of("F", i)), json(id_of("U", i)), json(seconds * 1000)}) facts.push_back(v);
  }
  host.execute("INSERT INTO text_sources (id, text, normalized_text, first_seen_at) VALUES " +
                   values_list(count, 3, [](int n) { return p(n) + ", " + p(n + 1) + ", " + p(n + 1) + ", " + p(n + 2); }),
               sources);
  host.execute(
      "INSERT INTO processing_results (id, source_id, source_lang, target_lang, operation, provider_ref_key, "
      "provider_source, provider_label, capability_instance_ref_key, capability_owner_type, result_items_json, "
      "result_text, config_hash, outcome, created_at, last_accessed_at) VALUES " +
          values_list(count, 6,
                      [](int n) {
                        return p(n) + ", " + p(n + 1) +
                               ", 'en', 'de', 'translate', 'service:deepl#a', 'service-capability', 'DeepL', " +
                               p(n + 2) + ", 'service', " + p(n + 3) + ", " + p(n + 4) + ", 'h', 'success', " +
                               p(n + 5) + ", " + p(n + 5);
                      }),
      results);
  host.execute(
      "INSERT INTO runtime_runs (id, correlation_id, source_id, processing_result_id, operation, execution_path, "
      "state, outcome, started_at_ms, ended_at_ms) VALUES " +
          values_list(count, 5,
                      [](int n) {
                        return p(n) + ", " + p(n + 1) + ", " + p(n + 2) + ", " + p(n + 3) +
                               ", 'translate', 'runtime', 'settled', 'success', " + p(n + 4) + " - 250, " + p(n + 4);
                      }),
      runs);
  host.execute(
      "INSERT INTO runtime_metric_facts (id, run_id, key, type, value, unit, source, visibility, recorded_at_ms) "
      "VALUES " +
          values_list(count, 3,
                      [](int n) {
                        return p(n) + ", " + p(n + 1) + ", 'latency.total', 'latency', 250, 'ms', 'host', 'summary', " +
                               p(n + 2);
                      }),
      facts);
}

constexpr int kBatch = 250;

BenchHost& filled_host(double* results_per_second = nullptr) {
  static BenchHost host;
  static double rate = [] {
    auto start = Clock::now();
    host.execute("BEGIN");
    for (int i = 0; i < kResults; i += kBatch) insert_results(host, i, kBatch);
    host.execute("COMMIT");
    std::chrono::duration<double> took = Clock::now() - start;
    return kResults / took.count();
  }();
  if (results_per_second) *results_per_second = rate;
  return host;
}

void BM_BulkInsert100kResults(benchmark::State& state) {
  double rate = 0;
  for (auto _ : state) filled_host(&rate);
  state.counters["results_per_s"] = rate;
  state.counters["rows_per_s"] = rate * 4;  // source, result, run, fact
}
BENCHMARK(BM_BulkInsert100kResults)->Iterations(1)->Unit(benchmark::kSecond);

// The web UI stores one result at a time: four commands per result, each
// waiting for its answer, inside one transaction.
void BM_InsertOneResultPerCommand(benchmark::State& state) {
  BenchHost& host = filled_host();
  int next = kResults;
  host.execute("BEGIN");
  auto start = Clock::now();
  for (auto _ : state) insert_results(host, next++, 1);
  std::chrono::duration<double> took = Clock::now() - start;
  host.execute("ROLLBACK");
  state.counters["results_per_s"] = state.iterations() / took.count();
  state.counters["rows_per_s"] = 4 * state.iterations() / took.count();
}
BENCHMARK(BM_InsertOneResultPerCommand)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// Pages spread over the whole history, in random order; reports the median.
void page_queries(benchmark::State& state, const std::string& query) {
  BenchHost& host = filled_host();
  std::mt19937 random(42);
  std::uniform_int_distribution<int> page(0, kResults / kPageSize - 1);
  std::vector<double> millis;
  for (auto _ : state) {
    int offset = page(random) * kPageSize;
    auto start = Clock::now();
    json rows = host.select(query, {kPageSize, offset});
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (rows.size() != kPageSize) state.SkipWithError("short page");
  }
  std::sort(millis.begin(), millis.end());
  state.counters["median_ms"] = millis.empty() ? 0 : millis[millis.size() / 2];
  state.counters["first_page_ms"] = [&] {
    auto start = Clock::now();
    host.select(query, {kPageSize, 0});
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }();
}

void BM_HistoryPageJoined(benchmark::State& state) { page_queries(state, kJoinedPage); }
BENCHMARK(BM_HistoryPageJoined)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_HistoryPageIndexed(benchmark::State& state) { page_queries(state, kIndexedPage); }
BENCHMARK(BM_HistoryPageIndexed)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_HistoryCount(benchmark::State& state) {
  BenchHost& host = filled_host();
  for (auto _ : state) benchmark::DoNotOptimize(host.select(kCount));
}
BENCHMARK(BM_HistoryCount)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
