/*
 * Set of the list entries read under one parent, found by their keys: open addressing
 * on a hash of the key values (folded to 32 bits), each hit confirmed by comparing the
 * entries themselves, so two distinct entries whose hashes collide are never taken for
 * the same one. The hash and the comparison are the caller's. A large reply keeps one
 * per list under a parent while it is read, so an entry costs 20 to 40 bytes here.
 *
 * Not for: anything outside platform/qorv and its tests (header only, no symbols).
 */
#ifndef VELORIN_QORV_KEY_TABLE_H
#define VELORIN_QORV_KEY_TABLE_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "huge_pages.h"

namespace qorv_val {

template <typename T>
class KeyTable {
public:
    /* Adds 'entry' with hash 'h' unless an equal entry is in; 'eq(a, b)' compares two
     * entries. Returns the entry already in (nullptr when added); throws bad_alloc. */
    template <typename Eq>
    T *insert(T *entry, uint64_t h, const Eq &eq) {
        const uint32_t h32 = static_cast<uint32_t>(h ^ (h >> 32));
        if ((entries_.size() + 1) * 2 > slots_.size()) {
            grow();
        }
        size_t mask = slots_.size() - 1;
        for (size_t i = h32 & mask;; i = (i + 1) & mask) {
            uint32_t s = slots_[i];
            if (s == 0) {
                entries_.push_back(entry);
                hashes_.push_back(h32);
                slots_[i] = static_cast<uint32_t>(entries_.size());
                return nullptr;
            }
            if (hashes_[s - 1] == h32 && eq(entries_[s - 1], entry)) {
                return entries_[s - 1];
            }
        }
    }
    size_t size() const { return entries_.size(); }

private:
    // A slot holds the number of an entry (1-based; 0: empty): 4 bytes, half of the
    // slots free at most. The entries and their 32-bit hashes sit in arrays of their own,
    // so an entry costs 12 bytes there and 8 to 16 in the slots.
    // A list of a million entries fills its slots at random: in huge pages they fault
    // in and are looked up at a fraction of the cost.
    std::vector<uint32_t, HugeAllocator<uint32_t>> slots_;
    std::vector<T *, HugeAllocator<T *>> entries_;
    std::vector<uint32_t, HugeAllocator<uint32_t>> hashes_;

    void grow() {
        if (entries_.size() >= UINT32_MAX / 4) {
            throw std::bad_alloc();
        }
        std::vector<uint32_t, HugeAllocator<uint32_t>> fresh(
            slots_.empty() ? 16 : slots_.size() * 2, 0);
        size_t mask = fresh.size() - 1;
        for (size_t n = 0; n < hashes_.size(); ++n) {
            size_t i = hashes_[n] & mask;
            while (fresh[i] != 0) {
                i = (i + 1) & mask;
            }
            fresh[i] = static_cast<uint32_t>(n + 1);
        }
        slots_.swap(fresh);
    }
};

}  // namespace qorv_val

#endif
