/*
 * Memory in whole huge pages (2 MB, aligned) for what a large read fills: node slabs and
 * the tables of list keys. Where the system grants huge pages (transparent huge pages
 * "madvise" or "always"), such memory faults in once per 2 MB instead of once per 4 KB
 * page, which dominates the time of a large read on a virtual machine; elsewhere it
 * behaves as ordinary anonymous memory.
 *
 * Not for: small or short-lived buffers (the heap serves those better); anything outside
 * platform/qorv and its tests (header only, no symbols).
 */
#ifndef VELORIN_QORV_HUGE_PAGES_H
#define VELORIN_QORV_HUGE_PAGES_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace qorv_val {

constexpr size_t kHugePage = size_t{2} << 20;

/* Marks freshly mapped memory usable for the address sanitizer: an earlier mapping at the
 * same addresses may have left it poisoned (the node slabs poison released nodes). */
inline void huge_fresh(void *p, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#else
    (void)p;
    (void)bytes;
#endif
}

/* 'bytes' (a multiple of kHugePage) of zeroed memory aligned to kHugePage; NULL when the
 * system refuses. */
inline void *huge_map(size_t bytes) {
    // One huge page more, so that an aligned range lies inside; the rest goes back.
    const size_t span = bytes + kHugePage;
    void *m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        return nullptr;
    }
    const uintptr_t lo = reinterpret_cast<uintptr_t>(m);
    const uintptr_t base = (lo + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    if (base > lo) {
        munmap(m, base - lo);
    }
    if (lo + span > base + bytes) {
        munmap(reinterpret_cast<void *>(base + bytes), lo + span - (base + bytes));
    }
    auto *p = reinterpret_cast<void *>(base);
    madvise(p, bytes, MADV_HUGEPAGE);   // refused where the system has none: 4 KB pages
    huge_fresh(p, bytes);
    return p;
}

inline void huge_unmap(void *p, size_t bytes) { munmap(p, bytes); }

}  // namespace qorv_val

#endif
