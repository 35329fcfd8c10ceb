/*
 * Checks links against a fixed list of schemes and turns the default browser's Exec line into a
 * program with an argument list. A link to open passes through check_external_url, and the trimmed
 * copy it returns goes to the opener. A search reads the browser through query_default_browser,
 * lets browser_search_launch build the launch from it, and hands the result to spawn_detached.
 * Nothing is kept between calls, and a failure travels back as text that the command handler turns
 * into its error answer.
 */
#include "commands/external_url.h"

#include <array>

#include "commands/command_handlers.h"
#include "platform/platform.h"
#include "support/text.h"

namespace velnor::commands {
namespace {

constexpr std::string_view kInvalid = "Invalid external URL";
constexpr std::string_view kInvalidShape = "Invalid external URL shape";
// Entries must be lower case, because check_external_url compares them with the lower-cased
// scheme.
constexpr std::array<std::string_view, 5> kOpenable = {"http", "https", "eudic", "mailto", "tel"};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// The desktop entry field codes that stand for the link to open, and the
// Windows forms lists written elsewhere may still carry.
constexpr std::array<std::string_view, 7> kTargetPlaceholders = {"%u", "%U", "%f", "%F", "%1", "%l", "%L"};
// Field codes that expand to the entry's own icon, name or file: nothing of ours.
constexpr std::array<std::string_view, 3> kDroppedFieldCodes = {"%i", "%c", "%k"};
// Browsers whose own search flag takes the query as a separate argument.
constexpr std::array<std::string_view, 4> kSearchFlagBrowsers = {"firefox", "firefox-esr", "waterfox", "librewolf"};

template <size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& list) {
  for (auto item : list) {
    if (value == item) return true;
  }
  return false;
}

// Catches a placeholder that is only part of an argument, such as "--url=%u".
// browser_search_launch calls it after the exact match, since a bare "%u" would be found here too.
bool has_embedded_placeholder(std::string_view arg) {
  for (auto code : kTargetPlaceholders) {
    if (arg.find(code) != std::string_view::npos) return true;
  }
  return false;
}

// "%%" stands for a literal "%" in an Exec argument.
std::string unescape_percent(std::string_view arg) {
  std::string out;
  // A pair of percent signs is written once and its second half skipped: "a%%b" becomes "a%b" and
  // "%%%%" becomes "%%". A lone or final "%" is kept.
  for (size_t i = 0; i < arg.size(); ++i) {
    out += arg[i];
    if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
  }
  return out;
}

// The executable and the command line of the default browser, each checked as
// the failing one would be named.
Result<platform::DefaultBrowser> query_default_browser(platform::Opener& opener) {
  auto browser = opener.default_browser();
  if (!browser) return fail("Failed to query default browser executable: " + browser.error());
  // Trimming comes before the tests for empty, so a value made of blanks alone is refused as well.
  browser->executable = std::string(text::trim_unicode(browser->executable));
  browser->command_line = std::string(text::trim_unicode(browser->command_line));
  if (browser->executable.empty()) return fail(std::string("Default browser executable is empty"));
  if (browser->command_line.empty()) return fail(std::string("Default browser command is empty"));
  return browser;
}

std::string file_stem_lower(const std::string& path) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is the
  // name. Only the last extension is cut: "/opt/Firefox.bin" gives "firefox", while a name whose
  // only dot comes first, such as ".run", stays whole.
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return text::ascii_lower(name);
}

}  // namespace

Result<std::vector<std::string>> split_exec_line(std::string_view line) {
  std::vector<std::string> args;
  std::string current;
  // Records that an argument has begun even if it holds no character yet. That is how a pair of
  // quotes with nothing between them yields an empty argument, while a run of blanks yields none.
  bool in_arg = false;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // Tested before the quote, so an escaped quote is taken as a plain character and does not open
    // or close a group. The rule is the same inside and outside quotes.
    if (c == '\\') {
      if (i + 1 >= line.size()) return fail(std::string("dangling escape"));
      current += line[++i];
      in_arg = true;
    } else if (c == '"') {
      quoted = !quoted;
      in_arg = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_arg) args.push_back(std::move(current));
      // A moved-from string has no specified content, so it is cleared before the next argument is
      // gathered.
      current.clear();
      in_arg = false;
    } else {
      current += c;
      in_arg = true;
    }
  }
  if (quoted) return fail(std::string("unterminated quote"));
  if (in_arg) args.push_back(std::move(current));
  return args;
}

Result<BrowserLaunch> browser_search_launch(const platform::DefaultBrowser& browser, std::string_view query) {
  std::string text(query);
  // These browsers return before the command line is parsed, so an Exec line that cannot be split
  // does not stop their search.
  if (is_one_of(file_stem_lower(browser.executable), kSearchFlagBrowsers)) {
    return BrowserLaunch{browser.executable, {"-search", text}};
  }
  auto args = split_exec_line(browser.command_line);
  // The test for an empty list also protects front() below. A line that fails to split and one
  // without arguments give the same message.
  if (!args || args->empty()) return fail(std::string("Failed to parse default browser command"));
  BrowserLaunch launch{unescape_percent(args->front()), {}};
  bool found = false;
  for (size_t i = 1; i < args->size(); ++i) {
    const std::string& arg = (*args)[i];
    // The switch is dropped in whatever case it is written, but the field codes must match
    // exactly.
    if (text::ascii_lower(arg) == "--single-argument" || is_one_of(arg, kDroppedFieldCodes)) continue;
    if (is_one_of(arg, kTargetPlaceholders)) {
      // "? words" asks the browser for a search rather than an address.
      launch.args.push_back("? " + text);
      found = true;
    } else if (has_embedded_placeholder(arg)) {
      return fail(std::string("Default browser command uses an unsupported embedded target placeholder"));
    } else {
      launch.args.push_back(unescape_percent(arg));
    }
  }
  // Without a placeholder the query would appear nowhere in the arguments, so the launch is
  // refused.
  if (!found) return fail(std::string("Default browser command is missing the target placeholder"));
  return launch;
}

Result<std::string> check_external_url(std::string_view url) {
  std::string_view text = text::trim_unicode(url);
  size_t colon = text.find(':');
  // A colon in first place would leave an empty scheme, and front() below needs at least one
  // character.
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
  // The message carries the lower-cased scheme, so "FTP:x" is reported as "ftp".
  if (!openable) return fail("Blocked external URL scheme: " + scheme);
  if (text.find('\\') != std::string_view::npos) return fail(std::string(kInvalidShape));
  bool needs_authority = scheme == "http" || scheme == "https" || scheme == "eudic";
  // colon + 1 is at most the length of the text, so substr cannot throw. "http:" yields an empty
  // piece and is refused, while "tel:123" needs no slashes.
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
  table.bind("open_default_browser", [](CommandCall& call) -> CommandResult {
    platform::Opener* opener = call.app.platform().opener;
    if (!opener) return error("Failed to query default browser executable: no default browser on this platform");
    auto browser = query_default_browser(*opener);
    if (!browser) return error(browser.error());
    // Started without arguments, yet query_default_browser still requires a command line that is
    // not empty.
    if (auto started = opener->spawn_detached(browser->executable, {}); !started) {
      return error("Failed to open default browser: " + started.error());
    }
    return json(nullptr);
  });
  table.bind("search_default_browser", [](CommandCall& call) -> CommandResult {
    // The trimmed view points into `raw`, which must outlive it.
    const std::string raw = call.get<std::string>("query");
    std::string_view query = text::trim_unicode(raw);
    // Tested after trimming, which gives browser_search_launch the trimmed, non-empty query it
    // expects.
    if (query.empty()) return error("Default browser search query is empty");
    platform::Opener* opener = call.app.platform().opener;
    if (!opener) return error("Failed to query default browser executable: no default browser on this platform");
    auto browser = query_default_browser(*opener);
    if (!browser) return error(browser.error());
    auto launch = browser_search_launch(*browser, query);
    if (!launch) return error(launch.error());
    if (auto started = opener->spawn_detached(launch->program, launch->args); !started) {
      return error("Failed to search with default browser: " + started.error());
    }
    return json(nullptr);
  });
}

}  // namespace velnor::commands
