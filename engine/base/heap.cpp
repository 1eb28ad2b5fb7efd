/*
 * Reads the process's address space limit and, when one is set, restricts glibc to one arena.
 */
#include "engine/base/heap.h"

#ifdef __GLIBC__
#include <malloc.h>
#include <sys/resource.h>
#endif

namespace tessaline {

void share_heap_under_address_limit() noexcept {
#ifdef __GLIBC__
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace tessaline
