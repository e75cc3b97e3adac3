#include <malloc.h>

#include "storage/storage.h"

namespace storage {

namespace {

// Twice what a list of 10,000 tasks and its connection free at the end of a
// call (about 8 MiB). Blocks above it (screenshots, update packages) still come from
// mappings of their own and go back to the system when freed.
constexpr int KEPT_HEAP_BYTES = 16 * 1024 * 1024;

} // namespace

void keep_freed_memory() {
    // Fixed thresholds also end glibc's own adjustment of them, which raises
    // the mapping threshold only after a first large block was freed and
    // still trims whatever lies above twice that block's size.
    mallopt(M_MMAP_THRESHOLD, KEPT_HEAP_BYTES);
    mallopt(M_TRIM_THRESHOLD, KEPT_HEAP_BYTES);
}

} // namespace storage
