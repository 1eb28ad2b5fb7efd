#pragma once

// The memory allocator's setting, made where the program starts.

namespace tessaline {

// Under a limit on the address space (ulimit -v), lets every thread allocate from the one heap:
// glibc reserves 64 MB of address space for a thread's own heap, and a thread that cannot have one
// tries again at each allocation, which makes a split under a tight limit crawl. Elsewhere nothing.
void share_heap_under_address_limit() noexcept;

}  // namespace tessaline
