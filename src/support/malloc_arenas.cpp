/*
 * Applies the arena cap through mallopt, treating an empty MALLOC_ARENA_MAX as unset.
 */
#include "support/malloc_arenas.h"

#include <malloc.h>

#include <cstdlib>

namespace velnor::support {

void limit_malloc_arenas() {
  if (const char* set = std::getenv("MALLOC_ARENA_MAX"); set && *set) return;
  mallopt(M_ARENA_MAX, kMallocArenas);
}

}  // namespace velnor::support
