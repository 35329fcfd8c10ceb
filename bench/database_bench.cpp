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

// Ids 0 to 99,999 belong to the filled history; BM_InsertOneResultPerCommand continues from this
// number.
constexpr int kResults = 100'000;
// Divides kResults evenly into 5,000 pages, so a page at one of those offsets is full.
// page_queries reports a shorter one as an error.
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

// A host with its own temporary profile and an open client database. Its calls block until the
// command has answered, so statements sent from one thread run in the order written, which the
// BEGIN and COMMIT pairs below depend on.
class BenchHost {
 public:
  BenchHost() {
    // mkdtemp replaces the X characters in place, so the path must sit in a writable string.
    std::string templ = (std::filesystem::temp_directory_path() / "velnor-db-bench-XXXXXX").string();
    dir_ = mkdtemp(templ.data());
    // Set before the host is made and the database is loaded, so that both find the temporary
    // profile. The variable belongs to the whole process: a second BenchHost overwrites it, but
    // only after the first has loaded its database.
    setenv("LOCALAPPDATA", dir_.c_str(), 1);
    host_ = bench::make_host(fake_.platform(), ui_, runtime_, events_, exit_);
    // The load command returns the database's name, which later statements pass back as "db".
    db_ = call("client_sqlite_load_client_db", json::object()).get<std::string>();
  }
  ~BenchHost() {
    // The order matters: the database is closed while the host can still take commands, the host
    // goes before the runtime it was built on, and the directory is removed last, when its files
    // are no longer in use.
    call("client_sqlite_close", json::object());
    host_.reset();
    runtime_.shutdown();
    std::filesystem::remove_all(dir_);
  }

  // Turns the dispatcher's callback into a return value. The promise is captured by reference,
  // which holds because get waits for the answer before the locals go away. A command error
  // becomes an exception with the command's name and the error's JSON.
  json call(const std::string& command, json args) {
    std::promise<commands::CommandResult> answer;
    auto future = answer.get_future();
    host_->dispatcher().dispatch(commands::InvokeRequest{
        command, std::move(args), false, "main", [&](commands::CommandResult r) { answer.set_value(std::move(r)); }});
    auto result = future.get();
    if (!result) throw std::runtime_error(command + ": " + result.error().dump());
    return std::move(*result);
  }
  // The values array fills the numbered parameters in order: its first element is $1.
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
  // Declared after the platform, runtime, UI thread, events and exit it is built from, so that
  // members are destroyed in an order that takes the host first.
  std::unique_ptr<Host> host_;
  std::string db_;
};

// Pads the number to 20 digits, so that ids with the same prefix sort as text in the order of
// their numbers: 9 comes before 10. The prefix keeps the ids of different tables and profiles
// apart. With the closing zero byte, the buffer leaves room for a prefix of 11 characters.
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
    // Parameters count from $1. With three per row the rows start at 1, 4 and 7, and the bound
    // array must hold the rows one after another in the same order.
    out += "(" + row(r * per_row + 1) + ")";
  }
  return out;
}

std::string p(int n) { return "$" + std::to_string(n); }

// `count` results from `first` as the results service stores them: source
// text, result with its items, a settled run and its latency fact. One
// statement per table when batched, else one statement per row.
void insert_results(BenchHost& host, int first, int count) {
  // One flat array per table. The order in which a row's values are pushed has to match the
  // parameter numbers in that table's statement below.
  json sources = json::array(), results = json::array(), runs = json::array(), facts = json::array();
  for (int i = first; i < first + count; ++i) {
    // One second per result, so the last use rises with the index and the history's first page
    // holds the results inserted last.
    const int64_t seconds = 1'700'000'000 + i;
    std::string text = "text number " + std::to_string(i);
    std::string translation = "Übersetzung " + std::to_string(i);
    json items = json::array({{{"type", "text"}, {"text", translation}}});
    for (json v : {json(id_of("S", i)), json(text), json(seconds)}) sources.push_back(v);
    // Four capabilities take turns: result 6 gets cap-2.
    for (json v : {json(id_of("R", i)), json(id_of("S", i)),
                   json("capability-ref:v1:service:deepl%23a:cap-" + std::to_string(i % 4)), items, json(translation),
                   json(seconds)})
      results.push_back(v);
    // Sources and results keep their times in seconds, runs and facts in milliseconds, hence the
    // factor of 1,000.
    for (json v : {json(id_of("U", i)), json("corr-" + std::to_string(i)), json(id_of("S", i)), json(id_of("R", i)),
                   json(seconds * 1000)})
      runs.push_back(v);
    for (json v : {json(id_of("F", i)), json(id_of("U", i)), json(seconds * 1000)}) facts.push_back(v);
  }
  // Tables are filled in the order of their references: sources, then the results that name them,
  // then runs, then facts, so a row's target exists before the row does. The text is bound once
  // and used for both text and normalized_text.
  host.execute("INSERT INTO text_sources (id, text, normalized_text, first_seen_at) VALUES " +
                   values_list(count, 3, [](int n) { return p(n) + ", " + p(n + 1) + ", " + p(n + 1) + ", " + p(n + 2); }),
               sources);
  host.execute(
      "INSERT INTO processing_results (id, source_id, source_lang, target_lang, operation, provider_ref_key, "
      "provider_source, provider_label, capability_instance_ref_key, capability_owner_type, result_items_json, "
      "result_text, config_hash, outcome, created_at, last_accessed_at) VALUES " +
          values_list(count, 6,
                      [](int n) {
                        // Columns that are the same for all rows are written as literals, which
                        // leaves six bound values per row, or 1,500 for a batch of 250. The last
                        // one serves as both creation and last use time.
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
                        // The bound time is the end of the run and the start lies 250 ms before
                        // it, which agrees with the latency of 250 in the run's fact.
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

// Has to divide kResults, kGroupedSources and kGroupedResults, because the fill loops insert whole
// batches only: 400, 80 and 400 of them.
constexpr int kBatch = 250;

// The first caller pays for the fill, whichever benchmark that is; later callers get the same host
// and the stored rate. The host is declared before the rate because the rate's initializer writes
// to it.
BenchHost& filled_host(double* results_per_second = nullptr) {
  static BenchHost host;
  static double rate = [] {
    auto start = Clock::now();
    // One transaction around all 1,600 insert statements, so there is a single commit and not one
    // per statement.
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
// One iteration, because the fill happens once per process and another call would only return the
// existing host.
BENCHMARK(BM_BulkInsert100kResults)->Iterations(1)->Unit(benchmark::kSecond);

// The web UI stores one result at a time: four commands per result, each
// waiting for its answer, inside one transaction.
void BM_InsertOneResultPerCommand(benchmark::State& state) {
  // Fetched before the loop, so a fill that is still due does not count in the iterations.
  BenchHost& host = filled_host();
  // The first index the fill has not used, so the new ids do not collide with stored ones.
  int next = kResults;
  host.execute("BEGIN");
  // This clock starts after BEGIN and is read before ROLLBACK, so the rates cover the inserts
  // alone.
  auto start = Clock::now();
  for (auto _ : state) insert_results(host, next++, 1);
  std::chrono::duration<double> took = Clock::now() - start;
  // Takes the added rows out again, so the history benchmarks still work on exactly kResults
  // results.
  host.execute("ROLLBACK");
  state.counters["results_per_s"] = state.iterations() / took.count();
  state.counters["rows_per_s"] = 4 * state.iterations() / took.count();
}
BENCHMARK(BM_InsertOneResultPerCommand)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// Pages spread over the whole history, in random order; reports the median.
void page_queries(benchmark::State& state, const std::string& query) {
  BenchHost& host = filled_host();
  // The fixed seed makes the joined and the indexed query visit the same pages in the same order.
  std::mt19937 random(42);
  // Both ends are included: page 4,999 starts at offset 99,980 and still has 20 rows.
  std::uniform_int_distribution<int> page(0, kResults / kPageSize - 1);
  std::vector<double> millis;
  for (auto _ : state) {
    int offset = page(random) * kPageSize;
    // Times the whole command, from dispatch to the finished JSON rows, but not the choice of the
    // page.
    auto start = Clock::now();
    json rows = host.select(query, {kPageSize, offset});
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (rows.size() != kPageSize) state.SkipWithError("short page");
  }
  std::sort(millis.begin(), millis.end());
  // The upper of the two middle values when the count is even: index 100 of 200.
  state.counters["median_ms"] = millis.empty() ? 0 : millis[millis.size() / 2];
  // A single reading at offset 0, taken after the loop has already been through the database.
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

// ---- History groups and statistics ----
// A second profile shaped like a long-used history: 20,000 sources, 100,000
// results (five services per source, one of five target languages each),
// every result with a settled run, 100 results a day over 1,000 days.

constexpr int kGroupedResults = 100'000;
// Five results per source use up kGroupedResults exactly.
constexpr int kGroupedSources = 20'000;
constexpr int kStreamPage = 30;
// In epoch seconds, as the results store their times.
constexpr int64_t kFirstDay = 1'600'000'000;
constexpr const char* kTargets[] = {"de", "fr", "ja", "es", "it"};

// A hundred results a day, ten minutes apart. Result 250 is number 50 of day 2: 172,800 + 30,000
// seconds after the first day's start. A day's last result comes 59,400 seconds in, before the
// next day begins, so times rise strictly with the index.
int64_t grouped_seconds(int i) { return kFirstDay + int64_t(i / 100) * 86'400 + int64_t(i % 100) * 600; }
// The time of the newest result, at which the statistics periods end.
int64_t grouped_end() { return grouped_seconds(kGroupedResults - 1); }

BenchHost& grouped_host() {
  static BenchHost host;
  // Runs once, like the rate in filled_host. It fills a separate database, so the two profiles do
  // not mix.
  static bool filled = [] {
    host.execute("BEGIN");
    for (int first = 0; first < kGroupedSources; first += kBatch) {
      json values = json::array();
      for (int s = first; s < first + kBatch; ++s)
        for (json v : {json(id_of("G", s)), json("grouped text " + std::to_string(s) + " with some words")}) values.push_back(v);
      host.execute("INSERT INTO text_sources (id, text, normalized_text, first_seen_at) VALUES " +
                       values_list(kBatch, 2, [](int n) { return p(n) + ", " + p(n + 1) + ", " + p(n + 1) + ", 1"; }),
                   values);
    }
    for (int first = 0; first < kGroupedResults; first += kBatch) {
      json results = json::array(), runs = json::array();
      for (int i = first; i < first + kBatch; ++i) {
        // Results 0 to 4 belong to source 0, 5 to 9 to source 1, and 99,999 to source 19,999.
        const int source = (i / 5) % kGroupedSources;
        // Differs among the five results of a source, so a group holds five capabilities.
        const std::string cap = "capability-ref:v1:service:svc:cap-" + std::to_string(i % 5);
        const int64_t at = grouped_seconds(i);
        // The language follows the source and not the result. All five results of a source
        // therefore share source, language and operation and form one group, which makes 20,000
        // groups.
        for (json v : {json(id_of("Q", i)), json(id_of("G", source)), json(kTargets[source % 5]), json(cap),
                       json("[{\"type\":\"text\",\"text\":\"out\"}]"), json("out " + std::to_string(i)), json(at)})
          results.push_back(v);
        for (json v : {json(id_of("W", i)), json(id_of("G", source)), json(id_of("Q", i)), json(cap), json(at * 1000)})
          runs.push_back(v);
      }
      host.execute(
          "INSERT INTO processing_results (id, source_id, source_lang, target_lang, operation, provider_ref_key, "
          "provider_source, capability_instance_ref_key, capability_qualified_display_name, result_items_json, "
          "result_text, config_hash, outcome, created_at, last_accessed_at) VALUES " +
              values_list(kBatch, 7,
                          [](int n) {
                            return p(n) + ", " + p(n + 1) + ", 'en', " + p(n + 2) + ", 'translate', 'svc', 'service-capability', " +
                                   p(n + 3) + ", 'Service', " + p(n + 4) + ", " + p(n + 5) + ", 'h', 'success', " + p(n + 6) +
                                   ", " + p(n + 6);
                          }),
          results);
      host.execute(
          "INSERT INTO runtime_runs (id, correlation_id, source_id, processing_result_id, operation, execution_path, "
          "state, outcome, started_at_ms, ended_at_ms, capability_instance_ref_key, capability_qualified_display_name) "
          "VALUES " +
              values_list(kBatch, 5,
                          [](int n) {
                            // The columns need the time before the capability, the reverse of the
                            // order in which they are bound. Numbered parameters allow that, and
                            // the time is used twice, for start and end.
                            return p(n) + ", 'c', " + p(n + 1) + ", " + p(n + 2) + ", 'translate', 'runtime', 'settled', 'success', " +
                                   p(n + 4) + ", " + p(n + 4) + ", " + p(n + 3) + ", 'Service'";
                          }),
          runs);
    }
    host.execute("COMMIT");
    return true;
  }();
  (void)filled;
  return host;
}

// Wall time of the work, which for a select includes the dispatch and the wait for the answer.
double millis_of(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The upper middle value for an even count, and 0 for no samples, which the ratios below have to
// guard against.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The statements of the History tab's first page as the web UI sends them
// (history/service.ts, no filters).
const std::string kRunCount = "(SELECT COUNT(*) FROM runtime_runs r WHERE r.processing_result_id = t.id)";
// Ends before FROM, so that the two-step page and the single statement compute the same columns.
// What follows must name the results t and the sources s. The CASE yields NULL for a result
// without success, and MAX passes over NULL, so the preview comes from successful results only.
const std::string kGroupFigures =
    "SELECT t.source_id AS source_id, s.text AS source_text, MAX(t.source_lang) AS source_lang, t.target_lang AS target_lang, "
    "t.operation AS operation, COUNT(*) AS capability_count, SUM(" + kRunCount + ") AS query_count, "
    "MIN(t.created_at) AS created_at, MAX(t.last_accessed_at) AS last_accessed_at, "
    "MAX(CASE WHEN t.outcome = 'success' THEN t.result_text END) AS preview_text ";
// Keeps a result only if its group has none used later. On equal times the higher rowid wins: of
// rowids 8 and 9 used in the same second, 9 stays. Each group thus gives one row, and LIMIT and
// OFFSET count groups. IS is used for the language because two NULLs match under IS but not under
// =.
const std::string kNewestOfGroups =
    "SELECT t.source_id AS source_id, t.target_lang AS target_lang, t.operation AS operation FROM processing_results t "
    "WHERE NOT EXISTS (SELECT 1 FROM processing_results o WHERE o.source_id = t.source_id AND o.target_lang IS t.target_lang "
    "AND o.operation = t.operation AND (o.last_accessed_at > t.last_accessed_at OR (o.last_accessed_at = t.last_accessed_at "
    "AND o.rowid > t.rowid))) ORDER BY t.last_accessed_at DESC LIMIT $1 OFFSET $2";
// The inner query gives one row per group, so the outer count is the number of groups and not of
// results.
const std::string kGroupCount =
    "SELECT COUNT(*) AS total FROM (SELECT 1 FROM processing_results t GROUP BY t.source_id, t.target_lang, t.operation)";
// The order depends on an aggregate, so the figures of all groups are needed before LIMIT can cut
// the page.
const std::string kGroupedLiteralPage = kGroupFigures +
    "FROM processing_results t JOIN text_sources s ON t.source_id = s.id GROUP BY t.source_id, t.target_lang, t.operation "
    "ORDER BY MAX(t.last_accessed_at) DESC LIMIT $1 OFFSET $2";

// Works in two steps: the first query picks the newest groups of the page, the second computes
// figures for just those. The offset must leave at least one group, since SQL does not accept an
// empty VALUES list.
json group_page(BenchHost& host, int offset) {
  json newest = host.select(kNewestOfGroups, {kStreamPage, offset});
  std::string triples;
  json values = json::array();
  for (size_t i = 0; i < newest.size(); ++i) {
    if (i) triples += ", ";
    // Three parameters per group, pushed below in the same order: the third group takes $7, $8 and
    // $9.
    triples += "(" + p(int(3 * i + 1)) + ", " + p(int(3 * i + 2)) + ", " + p(int(3 * i + 3)) + ")";
    for (const char* key : {"source_id", "target_lang", "operation"}) values.push_back(newest[i][key]);
  }
  // SQLite calls the columns of a VALUES table column1, column2 and column3. The join brings back
  // all results of the chosen groups, so the counts and sums cover whole groups and not just their
  // newest row.
  return host.select(kGroupFigures + "FROM (VALUES " + triples + ") AS g JOIN processing_results t ON t.source_id = g.column1 "
                     "AND t.target_lang IS g.column2 AND t.operation = g.column3 JOIN text_sources s ON t.source_id = s.id "
                     "GROUP BY t.source_id, t.target_lang, t.operation", values);
}

// Page 1 of groups with their figures, and the group count; against page 1 of
// single results (the indexed page) in the same run.
void BM_HistoryGroupPage(benchmark::State& state) {
  // Both databases are filled before the loop. Each holds 100,000 results, so the page of groups
  // and the page of single results are read from histories of equal length.
  BenchHost& host = grouped_host();
  BenchHost& singles = filled_host();
  std::vector<double> page_ms, count_ms, single_ms;
  for (auto _ : state) {
    page_ms.push_back(millis_of([&] {
      if (group_page(host, 0).size() != kStreamPage) state.SkipWithError("short group page");
    }));
    count_ms.push_back(millis_of([&] { benchmark::DoNotOptimize(host.select(kGroupCount)); }));
    single_ms.push_back(millis_of([&] { benchmark::DoNotOptimize(singles.select(kIndexedPage, {kStreamPage, 0})); }));
  }
  state.counters["group_page_ms"] = median(page_ms);
  state.counters["group_count_ms"] = median(count_ms);
  state.counters["single_page_ms"] = median(single_ms);
  // The small floor keeps the division defined when the median is 0.
  state.counters["group_vs_single"] = median(page_ms) / std::max(1e-9, median(single_ms));
  std::vector<double> both;
  // Adds page and count per round before taking the median, because a median of sums can differ
  // from the sum of medians: pages 1, 2, 9 with counts 5, 1, 1 give 6, not 3.
  for (size_t i = 0; i < page_ms.size(); ++i) both.push_back(page_ms[i] + count_ms[i]);
  state.counters["page_and_count_ms"] = median(both);
}
BENCHMARK(BM_HistoryGroupPage)->Iterations(30)->Unit(benchmark::kMillisecond);

// The same page as one grouped statement over the whole history (the reference).
void BM_HistoryGroupPageLiteral(benchmark::State& state) {
  BenchHost& host = grouped_host();
  for (auto _ : state) benchmark::DoNotOptimize(host.select(kGroupedLiteralPage, {kStreamPage, 0}));
}
BENCHMARK(BM_HistoryGroupPageLiteral)->Iterations(5)->Unit(benchmark::kMillisecond);

// Statistics: the thirteen statements as first written (a run's start second
// by division) against the statements the web UI sends (millisecond bounds
// the start-time index can use, fewer statements).
std::vector<std::pair<std::string, json>> literal_statistics(int64_t from, int64_t to, int64_t cfrom, int64_t cto) {
  // Integer division drops the milliseconds, so the whole of second b is included. The condition
  // is on a computed value, so an index on the plain start time cannot narrow the range.
  auto counted = [](int64_t a, int64_t b) {
    return "r.state = 'settled' AND CAST(r.started_at_ms / 1000 AS INTEGER) BETWEEN " + std::to_string(a) + " AND " + std::to_string(b);
  };
  // Counts the spaces left after trimming and adds one: "grouped text 7 with some words" has five
  // spaces and counts as six words. An empty text counts as one.
  const std::string words = "(LENGTH(TRIM(s.text)) - LENGTH(REPLACE(TRIM(s.text), ' ', '')) + 1)";
  // Days are cut in local time, so the buckets depend on the machine's time zone.
  const std::string label = "DATE(r.started_at_ms / 1000, 'unixepoch', 'localtime')";
  const std::string joined = " FROM runtime_runs r JOIN text_sources s ON s.id = r.source_id WHERE ";
  const std::string results = " FROM runtime_runs r JOIN processing_results p ON p.id = r.processing_result_id WHERE ";
  return {
      {"SELECT COUNT(*) AS v FROM runtime_runs r WHERE " + counted(from, to), json::array()},
      {"SELECT COUNT(*) AS v FROM runtime_runs r WHERE " + counted(cfrom, cto), json::array()},
      {"SELECT COALESCE(SUM(" + words + "), 0) AS v" + joined + counted(from, to), json::array()},
      {"SELECT COALESCE(SUM(" + words + "), 0) AS v" + joined + counted(cfrom, cto), json::array()},
      {"SELECT COALESCE(SUM(LENGTH(s.text)), 0) AS v" + joined + counted(from, to), json::array()},
      {"SELECT COALESCE(SUM(LENGTH(s.text)), 0) AS v" + joined + counted(cfrom, cto), json::array()},
      {"SELECT " + label + " AS label, COUNT(*) AS count FROM runtime_runs r WHERE " + counted(from, to) + " GROUP BY label ORDER BY label", json::array()},
      {"SELECT " + label + " AS label, SUM(" + words + ") AS words" + joined + counted(from, to) + " GROUP BY label", json::array()},
      {"SELECT " + label + " AS label, SUM(LENGTH(s.text)) AS chars" + joined + counted(from, to) + " GROUP BY label", json::array()},
      {"SELECT p.target_lang AS lang, COUNT(*) AS count" + results + counted(from, to) + " GROUP BY p.target_lang ORDER BY count DESC", json::array()},
      {"SELECT COALESCE(p.source_lang, 'auto') AS lang, COUNT(*) AS count" + results + counted(from, to) + " GROUP BY lang ORDER BY count DESC", json::array()},
      {"SELECT " + label + " AS label, r.capability_instance_ref_key AS key, r.capability_qualified_display_name AS name, COUNT(*) AS count "
       "FROM runtime_runs r WHERE " + counted(from, to) + " AND r.capability_instance_ref_key IS NOT NULL AND "
       "r.capability_qualified_display_name IS NOT NULL GROUP BY label, key, name ORDER BY label, name", json::array()},
      {"SELECT CAST(strftime('%H', r.started_at_ms / 1000, 'unixepoch', 'localtime') AS INTEGER) AS hour, COUNT(*) AS count "
       "FROM runtime_runs r WHERE " + counted(from, to) + " GROUP BY hour ORDER BY hour", json::array()},
  };
}

std::vector<std::pair<std::string, json>> indexed_statistics(int64_t from, int64_t to, int64_t cfrom, int64_t cto) {
  // Selects the same runs as the division does, with the column left bare for the index. The added
  // 999 takes in the last second: an upper bound of 5 reaches 5,999 ms.
  const std::string counted12 = "r.state = 'settled' AND r.started_at_ms BETWEEN $1 * 1000 AND $2 * 1000 + 999";
  const std::string words = "(LENGTH(TRIM(s.text)) - LENGTH(REPLACE(TRIM(s.text), ' ', '')) + 1)";
  // The left join keeps a run without a source in the count, while the sums of words and
  // characters pass over its NULLs.
  const std::string with_source = " FROM runtime_runs r LEFT JOIN text_sources s ON s.id = r.source_id WHERE ";
  // The local time reads as date, space, time: characters 1 to 10 are the day, and 12 and 13 the
  // hour used further down.
  const std::string label = "substr(w.local, 1, 10)";
  // The first statement gives the totals of the comparison period. The second converts each run's
  // time once in w and derives four breakdowns from it, told apart by part and padded with NULL to
  // seven columns. Totals of the current period follow from adding up the trend rows.
  return {
      {"SELECT COUNT(*) AS count, SUM(" + words + ") AS words, SUM(LENGTH(s.text)) AS chars" + with_source + counted12, json{cfrom, cto}},
      // The breakdown statement of web/src/history/statistics.ts (day buckets).
      {"WITH w AS MATERIALIZED (SELECT DATETIME(r.started_at_ms / 1000, 'unixepoch', 'localtime') AS local, r.source_id AS source_id, "
       "r.processing_result_id AS result_id, r.capability_instance_ref_key AS cap_key, r.capability_qualified_display_name AS cap_name "
       "FROM runtime_runs r WHERE " + counted12 + ") "
       "SELECT 'trend' AS part, " + label + " AS label, NULL AS key, NULL AS name, COUNT(*) AS count, SUM(" + words + ") AS words, "
       "SUM(LENGTH(s.text)) AS chars FROM w LEFT JOIN text_sources s ON s.id = w.source_id GROUP BY 2 "
       "UNION ALL SELECT 'lang', p.target_lang, COALESCE(p.source_lang, 'auto'), NULL, COUNT(*), NULL, NULL FROM w "
       "JOIN processing_results p ON p.id = w.result_id GROUP BY 2, 3 "
       "UNION ALL SELECT 'capability', " + label + ", w.cap_key, w.cap_name, COUNT(*), NULL, NULL FROM w WHERE w.cap_key IS NOT NULL "
       "AND w.cap_name IS NOT NULL GROUP BY 2, 3, 4 "
       "UNION ALL SELECT 'hour', CAST(substr(w.local, 12, 2) AS INTEGER), NULL, NULL, COUNT(*), NULL, NULL FROM w GROUP BY 2",
       json{from, to}},
  };
}

void statistics_ratio(benchmark::State& state, int days) {
  BenchHost& host = grouped_host();
  const int64_t to = grouped_end();
  // For 7 days the period starts 604,800 seconds before the newest result. Bounds are inclusive,
  // so the comparison period ends at from - 1 and no second falls into both.
  const int64_t from = to - int64_t(days) * 86'400;
  auto run_all = [&](const std::vector<std::pair<std::string, json>>& statements) {
    return millis_of([&] {
      // The measured time is the sum over the whole set: thirteen statements for the literal form,
      // two for the indexed one.
      for (const auto& [sql, values] : statements) benchmark::DoNotOptimize(host.select(sql, values));
    });
  };
  const auto literal = literal_statistics(from, to, from - int64_t(days) * 86'400, from - 1);
  const auto indexed = indexed_statistics(from, to, from - int64_t(days) * 86'400, from - 1);
  std::vector<double> literal_ms, indexed_ms;
  for (auto _ : state) {
    // Both sets run in each round, so a change in machine load touches both series.
    literal_ms.push_back(run_all(literal));
    indexed_ms.push_back(run_all(indexed));
  }
  state.counters["literal_ms"] = median(literal_ms);
  state.counters["indexed_ms"] = median(indexed_ms);
  // Below 1 the indexed set is faster: 20 ms against 80 ms gives 0.25.
  state.counters["ratio"] = median(indexed_ms) / std::max(1e-9, median(literal_ms));
}

// At 100 runs a day, with both ends included, the current period holds 701 runs.
void BM_Statistics7d(benchmark::State& state) { statistics_ratio(state, 7); }
BENCHMARK(BM_Statistics7d)->Iterations(20)->Unit(benchmark::kMillisecond);

// The same comparison over 9,001 runs, which shows how the two forms grow with the period.
void BM_Statistics90d(benchmark::State& state) { statistics_ratio(state, 90); }
BENCHMARK(BM_Statistics90d)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

