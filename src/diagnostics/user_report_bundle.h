// The recent log text a feedback report may carry: the end of the newest
// application log and of the crash log, together at most 48,000 bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace velnor::diagnostics {

inline constexpr uint64_t kUserReportBudgetBytes = 48'000;
inline constexpr size_t kUserReportMaxLines = 200;

struct ReportSection {
  std::string name;
  std::string content;
  bool truncated = false;
};
void to_json(json& out, const ReportSection& section);

struct UserReportBundle {
  std::vector<ReportSection> sections;
  uint64_t total_bytes = 0;
};
void to_json(json& out, const UserReportBundle& bundle);

struct TailText {
  std::string text;
  bool cut = false;
};
// The last 200 lines, then at most the last `limit` bytes starting on a
// character boundary.
TailText tail_text(std::string_view text, uint64_t limit);

// The end of one file as a section; none for a missing, empty or non-regular
// file or a limit of 0. Only the last `limit` bytes are read.
Result<std::optional<ReportSection>> read_file_tail(const std::filesystem::path& path, std::string_view name,
                                                    uint64_t limit);

// The bundle from a logs folder: the newest application log of `product`
// first, then "panic.log" within what is left of the budget.
Result<UserReportBundle> collect_user_report_bundle(const std::filesystem::path& logs_dir, std::string_view product);
// The same over the profile's logs folder.
Result<UserReportBundle> collect_user_report_bundle(std::string_view product);

}  // namespace velnor::diagnostics
