#pragma once

#include <cstddef>

namespace orevani {

// Hands the allocator's free pages back to the system. A large message or answer leaves tens of
// megabytes free in the heap that glibc would otherwise keep for the life of the process.
void release_free_memory();

// Messages at least this large are followed by release_free_memory().
inline constexpr std::size_t kLargeMessageBytes = 1 << 20;

}  // namespace orevani
