// The process heap. Report builds allocate and free a great many small objects (every PDF
// object of every source), so the host runs on tcmalloc where it is linked in, and hands
// the memory of a finished build back to the system instead of keeping it for the next.
#pragma once

namespace quillmark::platform {

// Returns the heap's free memory to the operating system. Cheap enough to call after every
// report build; does nothing the caller can observe but a smaller resident size.
void release_free_memory();

}  // namespace quillmark::platform
