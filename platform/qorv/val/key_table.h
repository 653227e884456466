/*
 * Set of the list entries read under one parent, found by their keys: open addressing
 * on a 64-bit hash of the key values, each hit confirmed by comparing the entries
 * themselves, so two distinct entries whose hashes collide are never taken for the same
 * one. The hash and the comparison are the caller's.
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
        if ((count_ + 1) * 2 > slots_.size()) {
            grow();
        }
        size_t mask = slots_.size() - 1;
        for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
            Slot &s = slots_[i];
            if (!s.entry) {
                s.hash = h;
                s.entry = entry;
                ++count_;
                return nullptr;
            }
            if (s.hash == h && eq(s.entry, entry)) {
                return s.entry;
            }
        }
    }
    size_t size() const { return count_; }

private:
    struct Slot {
        uint64_t hash = 0;
        T *entry = nullptr;
    };
    // A list of a million entries has a table of 32 MB, filled at random: in huge pages
    // it faults in and is looked up at a fraction of the cost.
    std::vector<Slot, HugeAllocator<Slot>> slots_;
    size_t count_ = 0;

    void grow() {
        std::vector<Slot, HugeAllocator<Slot>> old;
        old.swap(slots_);
        slots_.resize(old.empty() ? 8 : old.size() * 2);
        size_t mask = slots_.size() - 1;
        for (const Slot &s : old) {
            if (!s.entry) {
                continue;
            }
            size_t i = static_cast<size_t>(s.hash) & mask;
            while (slots_[i].entry) {
                i = (i + 1) & mask;
            }
            slots_[i] = s;
        }
    }
};

}  // namespace qorv_val

#endif
