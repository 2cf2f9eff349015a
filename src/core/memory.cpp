#include "core/memory.h"

#include <malloc.h>

namespace orevani {

void release_free_memory() { malloc_trim(0); }

}  // namespace orevani
