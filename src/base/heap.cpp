#include "base/heap.hpp"

#include <malloc.h>

namespace brackmoor {

void apply_heap_settings() {
  // 1 MiB: four times the largest transfer buffer (chunks.hpp's 256 KiB), well below a large
  // answer's text. Setting it also stops glibc from raising the threshold to the largest block freed.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

void give_back_free_memory() { malloc_trim(0); }

}  // namespace brackmoor
