#include "core/free_heap_release.h"

// Any C library header defines __GLIBC__ where glibc is the C library.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace morvex::core {

void release_free_heap() {
#if defined(__GLIBC__)
  // A pad of 0 also returns the free top of the main heap; the answer (whether
  // anything was returned) is of no use to a caller.
  (void)::malloc_trim(0);
#endif
}

}  // namespace morvex::core
