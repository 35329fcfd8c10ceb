// The window-geometry file as users and other versions may leave it: a file
// that reads writes back to a text that reads to the same entries.
#include "fuzz_support.h"
#include "shell/window_geometry.h"

using namespace velnor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto file = geometry::parse_window_state(fuzz::as_text(data, size));
  if (!file) {
    fuzz::check(!file.error().empty(), "an unreadable file says why");
    return 0;
  }
  std::string written = geometry::serialize_window_state(*file);
  auto again = geometry::parse_window_state(written);
  fuzz::check(again.ok(), "a written file reads");
  fuzz::check(again->windows == file->windows, "a written file reads to the same entries");
  fuzz::check(geometry::serialize_window_state(*again) == written, "writing is stable");
  return 0;
}
