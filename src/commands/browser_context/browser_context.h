// The address and tab title of the browser window in front, for the web UI's
// workflow conditions: the browser is known by its process image name, the
// title is the window's without the browser's suffix, and the address is the
// text of the address field found through the accessibility tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "support/json.h"

namespace velnor::commands {
class HandlerTable;
}

namespace velnor::browser_context {

// How long the address field may take to answer before the url is null.
inline constexpr int kAddressTimeoutMs = 250;

struct BrowserContext {
  std::optional<std::string> url;
  std::optional<std::string> tab_title;
};
json to_json(const BrowserContext& context);

struct BrowserRow {
  std::string_view address_field_id;
  std::vector<std::string_view> title_suffixes;  // tried in order, one removed
};

// The row of a lower-cased image file name, or nullopt for another program.
std::optional<BrowserRow> browser_row(std::string_view image_name);
// The file name of an executable path, ASCII letters lower-cased.
std::string image_name(std::string_view exe_path);
// The title without the first matching suffix; nullopt when nothing is left.
std::optional<std::string> tab_title(const std::string& window_title, const BrowserRow& row);

BrowserContext read_browser_context(platform::Platform& platform);

}  // namespace velnor::browser_context

namespace velnor::commands {
void register_browser_context_commands(HandlerTable& table);
}
