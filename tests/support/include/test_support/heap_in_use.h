// Bytes the allocator has handed out and not had back: the sanitizer's own count in a
// sanitizer build (its allocator replaces the C library's), else the C library's. A test
// compares two readings to see what a piece of work left behind.
#pragma once

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define VELORIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELORIN_ASAN 1
#endif
#endif
#ifdef VELORIN_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace vtest {

inline size_t heap_in_use() {
#ifdef VELORIN_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

}  // namespace vtest
