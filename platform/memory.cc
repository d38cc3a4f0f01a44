/*
 * Hands unused heap memory back to the system through the allocator the build selects, tcmalloc or
 * malloc.
 */
#include "platform/memory.h"

#if defined(QUILLMARK_TCMALLOC)
#include <gperftools/malloc_extension.h>
#else
#include <malloc.h>
#endif

namespace quillmark::platform {

void release_free_memory() {
#if defined(QUILLMARK_TCMALLOC)
  MallocExtension::instance()->ReleaseFreeMemory();
#else
  malloc_trim(0);
#endif
}

}  // namespace quillmark::platform
