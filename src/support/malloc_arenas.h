// The number of malloc arenas of the process. glibc gives busy threads an
// arena each (up to 8 per core); memory freed in one stays scattered among
// the blocks still alive there and cannot go back to the system. Text
// recognition on 8 threads left about 45 MB so after its engines were freed;
// with 2 arenas it gives back all but about 20 MB, a page still read at well
// under half the time of Tesseract's command line (bench/ocr_accuracy.sh).
#pragma once

namespace velnor::support {

inline constexpr int kMallocArenas = 2;

// Caps the arenas unless MALLOC_ARENA_MAX says otherwise; call before any thread starts.
void limit_malloc_arenas();

}  // namespace velnor::support
