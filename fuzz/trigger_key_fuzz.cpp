// Trigger keys as the user types them in the settings ("Ctrl+Shift+C"): a key
// that parses names a key code, and its parse does not depend on the case or
// the spaces around the pieces.
#include <string>

#include "fuzz_support.h"
#include "hooks/keyboard/trigger_keys.h"
#include "support/text.h"

using namespace velnor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto slot = hooks::parse_trigger_key(text);
  if (slot) {
    fuzz::check(slot->vk != 0, "a parsed trigger key has a key code");
    fuzz::check(slot->name == text, "a trigger key keeps the text as configured");
    auto spaced = hooks::parse_trigger_key(" " + std::string(text) + " ");
    fuzz::check(spaced && spaced->vk == slot->vk && spaced->ctrl == slot->ctrl && spaced->alt == slot->alt &&
                    spaced->shift == slot->shift,
                "spaces around a trigger key change nothing");
  }
  auto slots = hooks::build_trigger_slots(std::vector<std::string>(3, std::string(text)));
  fuzz::check(slots.size() == (slot ? 3u : 0u), "each text gives one slot or none");
  return 0;
}
