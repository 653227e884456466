/*
 * What the readers keep of the list entries read under one parent to find repeated ones
 * once the parent is read whole: one 64-bit word per entry, a 32-bit hash of its key
 * values in the high half and the entry's number among that list's entries under the
 * parent in the low half. Sorted at the parent's end, equal hashes stand together; they
 * are only candidates, confirmed by comparing the entries themselves, so two distinct
 * entries whose hashes collide are never taken for the same one. The hash and the
 * comparison are the caller's.
 *
 * A large reply keeps one such array per list under a parent while it is read: 8 bytes
 * an entry, grown without ever holding an old and a new copy at once (WordArray).
 *
 * Not for: anything outside platform/qorv and its tests (header only, no symbols).
 */
#ifndef VELORIN_QORV_KEY_TABLE_H
#define VELORIN_QORV_KEY_TABLE_H

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "huge_pages.h"

namespace qorv_val {

/* Array of 64-bit words that only grows. Below a huge page it lives on the heap; from
 * there on in whole huge pages, grown in place where the address space after it is free
 * and else moved page by page (mremap) to a fresh range: a list of millions of entries
 * never holds its array twice. Pages are touched only as words are added. */
class WordArray {
public:
    WordArray() = default;
    WordArray(const WordArray &) = delete;
    WordArray &operator=(const WordArray &) = delete;
    WordArray(WordArray &&o) noexcept { take(o); }
    WordArray &operator=(WordArray &&o) noexcept {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }
    ~WordArray() { release(); }

    /* Throws bad_alloc when memory runs out (the array is unchanged then). */
    void push(uint64_t w) {
        if (n_ == cap_) {
            grow();
        }
        p_[n_++] = w;
    }
    uint64_t *begin() { return p_; }
    uint64_t *end() { return p_ + n_; }
    size_t size() const { return n_; }
    size_t capacity() const { return cap_; }

private:
    uint64_t *p_ = nullptr;
    size_t n_ = 0;
    size_t cap_ = 0;        // in words
    bool mapped_ = false;   // in huge pages (else on the heap)

    void take(WordArray &o) {
        p_ = std::exchange(o.p_, nullptr);
        n_ = std::exchange(o.n_, 0);
        cap_ = std::exchange(o.cap_, 0);
        mapped_ = std::exchange(o.mapped_, false);
    }
    void release() {
        if (mapped_) {
            huge_unmap(p_, cap_ * sizeof(uint64_t));
        } else {
            std::free(p_);
        }
        p_ = nullptr;
        n_ = cap_ = 0;
        mapped_ = false;
    }

    void grow() {
        const size_t bytes = cap_ * sizeof(uint64_t);
        if (bytes > (SIZE_MAX >> 2)) {
            throw std::bad_alloc();
        }
        const size_t want = bytes ? bytes * 2 : 16 * sizeof(uint64_t);
        if (!mapped_ && want < kHugePage) {
            void *q = std::realloc(p_, want);
            if (!q) {
                throw std::bad_alloc();
            }
            p_ = static_cast<uint64_t *>(q);
        } else if (!mapped_) {
            // The heap part is under a huge page: copied once, the only copy ever made.
            const size_t span = (want + kHugePage - 1) & ~(kHugePage - 1);
            void *q = huge_map(span);
            if (!q) {
                throw std::bad_alloc();
            }
            if (n_) {
                std::memcpy(q, p_, n_ * sizeof(uint64_t));
            }
            std::free(p_);
            p_ = static_cast<uint64_t *>(q);
            mapped_ = true;
            cap_ = span / sizeof(uint64_t);
            return;
        } else {
            p_ = static_cast<uint64_t *>(remap(p_, bytes, want));
        }
        cap_ = want / sizeof(uint64_t);
    }

    // 'old' bytes at 'p' (huge-page aligned) as 'want' bytes, the pages moved, not copied.
    static void *remap(void *p, size_t old, size_t want) {
        if (mremap(p, old, want, 0) != MAP_FAILED) {
            huge_fresh(static_cast<char *>(p) + old, want - old);   // grown in place
            return p;
        }
        // A fresh aligned range (reserved, untouched), and the pages moved onto its
        // start: aligned at both ends, so huge pages move whole.
        void *q = huge_map(want);
        if (!q) {
            throw std::bad_alloc();
        }
        if (mremap(p, old, old, MREMAP_MAYMOVE | MREMAP_FIXED, q) == MAP_FAILED) {
            huge_unmap(q, want);
            throw std::bad_alloc();
        }
        return q;
    }
};

/* The word of an entry: its key hash folded to 32 bits above, its number below. */
inline uint64_t key_word(uint64_t hash, uint32_t ordinal) {
    const uint32_t h32 = static_cast<uint32_t>(hash ^ (hash >> 32));
    return (static_cast<uint64_t>(h32) << 32) | ordinal;
}

/* Sorts words in place, by their bytes from the top one down (a radix sort that moves each
 * word straight to its bucket), small buckets by std::sort: about half the time of
 * std::sort alone on a million words of uniform hashes, and no second array. */
inline void sort_words(uint64_t *a, size_t n, int shift = 56) {
    if (n < 2048 || shift < 32) {   // below the hash: ordinals, rarely more than a few
        std::sort(a, a + n);
        return;
    }
    size_t count[256] = {};
    for (size_t i = 0; i < n; ++i) {
        ++count[(a[i] >> shift) & 0xff];
    }
    size_t head[256];
    size_t tail[256];
    for (size_t b = 0, at = 0; b < 256; ++b) {
        head[b] = at;
        at += count[b];
        tail[b] = at;
    }
    for (size_t b = 0; b < 256; ++b) {
        while (head[b] < tail[b]) {
            // Carry the word to its bucket, and the one found there on, until one of
            // bucket b comes back.
            uint64_t w = a[head[b]];
            for (size_t d = (w >> shift) & 0xff; d != b; d = (w >> shift) & 0xff) {
                std::swap(w, a[head[d]++]);
            }
            a[head[b]++] = w;
        }
    }
    for (size_t b = 0, at = 0; b < 256; at += count[b], ++b) {
        sort_words(a + at, count[b], shift - 8);
    }
}

/* Sorts the words and hands every set of two or more equal hashes to 'fn' as the numbers
 * of its entries, ascending (document order): fn(const uint32_t *ordinals, size_t n). */
template <typename Fn>
void for_each_hash_collision(WordArray &words, const Fn &fn) {
    if (words.size() < 2) {
        return;
    }
    sort_words(words.begin(), words.size());
    std::vector<uint32_t> run;
    for (const uint64_t *w = words.begin(); w != words.end();) {
        const uint64_t *e = w + 1;
        while (e != words.end() && (*e >> 32) == (*w >> 32)) {
            ++e;
        }
        if (e - w > 1) {
            run.clear();
            for (const uint64_t *x = w; x != e; ++x) {
                run.push_back(static_cast<uint32_t>(*x));
            }
            fn(run.data(), run.size());
        }
        w = e;
    }
}

/* Among 'n' entries with equal hashes, in document order: every entry equal to an earlier
 * one ('eq(a, b)') is a repeat of the first of them, given to dup(repeat index, first
 * index). Compares each entry with the first of every distinct set before it. */
template <typename T, typename Eq, typename Dup>
void find_repeats(T *const *entries, size_t n, const Eq &eq, const Dup &dup) {
    std::vector<size_t> firsts;
    for (size_t i = 0; i < n; ++i) {
        bool repeat = false;
        for (size_t f : firsts) {
            if (eq(entries[f], entries[i])) {
                dup(i, f);
                repeat = true;
                break;
            }
        }
        if (!repeat) {
            firsts.push_back(i);
        }
    }
}

}  // namespace qorv_val

#endif
