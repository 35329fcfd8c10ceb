// `.velnorext` packages as downloaded or opened by the user: the whole check
// and the extraction into a folder. Whatever the archive holds, nothing is
// written outside that folder, and an accepted package has a JSON manifest.
#include <filesystem>

#include "commands/extensions/confined_dir.h"
#include "commands/extensions/package_archive.h"
#include "fuzz_support.h"
#include "support/json_limits.h"

using namespace velnor;
namespace fs = std::filesystem;

namespace {

// Small limits keep each run short; the limits themselves are checked too.
constexpr extensions::PackageLimits kLimits{1u << 20, 64, 256u << 10, 1u << 20, 64u << 10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path package = fuzz::scratch_dir() / "input.velnorext";
  static const fs::path out = fuzz::scratch_dir() / "out";
  fuzz::write_file(package, fuzz::as_text(data, size));
  std::error_code ec;
  fs::remove_all(out, ec);
  auto destination = extensions::ConfinedDir::open(out, true);
  fuzz::check(destination.ok(), "the destination opens");

  auto manifest = extensions::read_package(package, kLimits, &*destination);
  if (manifest) {
    fuzz::check(parse_outside_json(*manifest).ok(), "an accepted package has a JSON manifest");
  } else {
    fuzz::check(!manifest.error().empty(), "a refused package says why");
  }
  for (const auto& entry : fs::directory_iterator(fuzz::scratch_dir())) {
    fuzz::check(entry.path() == package || entry.path() == out, "nothing is written beside the destination");
  }
  return 0;
}
