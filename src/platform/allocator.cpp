#include "platform/allocator.h"

#include <cstdlib>  // defines __GLIBC__ with the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace roriv::platform {

namespace {

// Blocks from this size up are mapped on their own. Smaller ones are cheaper from the heap
// (first touches of new pages are the expensive part of a large block); larger ones are where
// holes cost memory.
constexpr int kOwnPagesFrom = 4 << 20;
// Free room kept at the heap's top before it is trimmed: twice the size above, as the
// allocator's own adaptive rule would choose, so that a program that frees and reallocates
// blocks just under that size does not give pages back and fault them in again each time.
constexpr int kTrimAbove = 8 << 20;

}  // namespace

void TuneAllocator() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom);
  mallopt(M_TRIM_THRESHOLD, kTrimAbove);
#endif
}

}  // namespace roriv::platform
