#include "commands/external_url.h"

#include <array>

#include "commands/command_handlers.h"
#include "platform/platform.h"
#include "support/text.h"

namespace velnor::commands {
namespace {

constexpr std::string_view kInvalid = "Invalid external URL";
constexpr std::string_view kInvalidShape = "Invalid external URL shape";
constexpr std::array<std::string_view, 5> kOpenable = {"http", "https", "eudic", "mailto", "tel"};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

}  // namespace

Result<std::string> check_external_url(std::string_view url) {
  std::string_view text = text::trim_unicode(url);
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return fail(std::string(kInvalid));
  // "C:\" and "C:/" are drive paths, not links.
  if (colon == 1 && text.size() > 2 && (text[2] == '/' || text[2] == '\\')) return fail(std::string(kInvalid));
  std::string_view scheme_text = text.substr(0, colon);
  if (!is_ascii_letter(scheme_text.front())) return fail(std::string(kInvalid));
  for (char c : scheme_text) {
    if (!is_scheme_char(c)) return fail(std::string(kInvalid));
  }
  std::string scheme = text::ascii_lower(scheme_text);
  bool openable = false;
  for (auto allowed : kOpenable) openable = openable || scheme == allowed;
  if (!openable) return fail("Blocked external URL scheme: " + scheme);
  if (text.find('\\') != std::string_view::npos) return fail(std::string(kInvalidShape));
  bool needs_authority = scheme == "http" || scheme == "https" || scheme == "eudic";
  if (needs_authority && text.substr(colon + 1, 2) != "//") return fail(std::string(kInvalidShape));
  return std::string(text);
}

void register_external_url_commands(HandlerTable& table) {
  table.bind("open_external_url", [](CommandCall& call) -> CommandResult {
    auto url = check_external_url(call.get<std::string>("url"));
    if (!url) return error(url.error());
    platform::Opener* opener = call.app.platform().opener;
    if (!opener) return error("no default handler can open files or URLs on this platform");
    if (auto opened = opener->open_url(*url); !opened) return error(opened.error());
    return json(nullptr);
  });
}

}  // namespace velnor::commands
