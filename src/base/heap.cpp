#include "base/heap.hpp"

#include <malloc.h>

namespace brackmoor {

void apply_heap_settings() {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

void give_back_free_memory() { malloc_trim(0); }

}  // namespace brackmoor
