// Launch arguments handed over by a second launch: the hand-over frame's body
// and the deep links among its arguments, with their log summaries. A summary
// never carries the sign-in state or code, and a decoded hand-over encodes
// back to the same launch.
#include <string>

#include "fuzz_support.h"
#include "platform/linux/single_instance_socket.h"
#include "shell/deep_link.h"
#include "shell/deep_link_url.h"

using namespace velnor;

namespace {

// "{length}:{8 hex digits}", as the state and a free-form error are told.
bool is_length_and_hash(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || text.size() != colon + 9) return false;
  auto all_of = [](std::string_view part, std::string_view allowed) {
    return part.find_first_not_of(allowed) == std::string_view::npos;
  };
  return all_of(text.substr(0, colon), "0123456789") && all_of(text.substr(colon + 1), "0123456789abcdef");
}

// The fields after the host and path tell the sign-in values only as
// length and hash, presence, or a known word.
void check_told_fields(const std::string& summary) {
  size_t state_at = summary.rfind(" state=");
  size_t code_at = summary.rfind(" code_present=");
  size_t error_at = summary.rfind(" error=");
  fuzz::check(state_at != std::string::npos && state_at < code_at && code_at < error_at && error_at != std::string::npos,
              "a summary has its fields");
  std::string_view text = summary;
  std::string_view state = text.substr(state_at + 7, code_at - state_at - 7);
  std::string_view code = text.substr(code_at + 14, error_at - code_at - 14);
  std::string_view error = text.substr(error_at + 7);
  fuzz::check(state == "-" || is_length_and_hash(state), "the state is told as length and hash");
  fuzz::check(code == "true" || code == "false", "the code is told as present or not");
  fuzz::check(error == "-" || error == "access_denied" || error == "cancelled" || error == "user_cancelled" ||
                  error == "state_mismatch" || (error.rfind("custom:", 0) == 0 && is_length_and_hash(error.substr(7))),
              "an error is told as a known word or as length and hash");
}

void check_summaries(const std::vector<std::string>& args) {
  auto links = deep_link::deep_link_args(args);
  auto summaries = deep_link::summarize_deep_links(args);
  fuzz::check(links.size() == summaries.size(), "every deep link has one summary");
  for (const auto& summary : summaries) {
    fuzz::check(summary.rfind('#', 0) == 0, "a summary starts with its index");
    check_told_fields(summary);
  }
  for (const auto& arg : args) {
    if (auto url = url::parse(arg)) url::file_url_to_path(*url);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  if (auto launch = platform::decode_hand_over(text)) {
    std::string frame = platform::encode_hand_over(*launch);
    auto again = platform::decode_hand_over(std::string_view(frame).substr(4));
    fuzz::check(again && again->args == launch->args && again->cwd == launch->cwd,
                "a hand-over encodes back to the same launch");
    check_summaries(launch->args);
  }
  // The input as an argument list, one argument a line.
  std::vector<std::string> args;
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  check_summaries(args);
  return 0;
}
