// The text under a screen point, read from the accessibility tree (AT-SPI):
// the probe of a selection session's points when the quiet PRIMARY read gave
// nothing, and the word or line under the pointer. Password fields are never
// read: their role ("password text") or a text made only of the characters
// they show instead of theirs marks them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/clipboard/selection_read.h"
#include "platform/platform.h"
#include "support/json.h"

namespace velnor::clipboard {

// The longest one point waits for the accessibility bus.
inline constexpr int kPointProbeTimeoutMs = 300;

// A choice of items (list, menu, tree, tab, combo box): a selection there is not text.
bool interactive_selection_role(std::string_view role);
// A password field.
bool password_role(std::string_view role);
// The word as the user sees it: white space and the punctuation around it left out.
std::optional<std::string> bare_word(std::string_view word);

struct TextAtPoint {
  std::optional<std::string> text;  // the selection there, else the word under the point
  std::optional<std::string> word;
  std::optional<std::string> line;
  bool text_surface = false;
  bool password = false;            // a password field: nothing of it is read
  uint32_t pid = 0;
  std::vector<std::string> roles;
};
json to_json(const TextAtPoint& at);

// What lies under one point; nothing where no accessible text is found.
TextAtPoint read_text_at_point(platform::Platform& platform, platform::Point point);

struct PointSelectionRead {
  UiaSelectionRead read;
  bool password = false;  // the selection lies in a password field: never offer it
};

// The point probe of a selection session: the points in order (repeats left
// out), each looked at once; a point inside a list or menu of the expected
// process, or of another process, is passed over. The first object that
// offers text answers with its selection.
PointSelectionRead read_point_selection(platform::Platform& platform, const std::vector<platform::Point>& points,
                                        std::optional<uint32_t> expected_pid);

}  // namespace velnor::clipboard
