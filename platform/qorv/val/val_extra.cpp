// The extra records of value nodes, kept beside the nodes rather than in them: most nodes
// of a large reply never have one, so a pointer in every node would cost each of them 8
// bytes. A node that has one carries VAL_FL_EXTRA; only such nodes look here.
//
// Trees are built and read on several threads (sessions, the gateway), so the table is
// split into shards, each with its own lock, chosen by the node's address.
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "val/val_internal.h"

namespace {

// One shard: open addressing with linear probing, the records found by the node's
// address. No allocation per record (a large read of unknown data makes millions).
class Shard {
public:
    std::mutex lock;

    val_extra_t *find(const val_value_t *val) const {
        if (!cap_) {
            return nullptr;
        }
        for (size_t i = home(val);; i = (i + 1) & (cap_ - 1)) {
            if (slots_[i].node == val) {
                return slots_[i].rec;
            }
            if (!slots_[i].node) {
                return nullptr;
            }
        }
    }
    /* Adds or replaces; false when memory runs out (nothing changed then). */
    bool put(const val_value_t *val, val_extra_t *rec) {
        if ((used_ + 1) * 4 > cap_ * 3 && !grow()) {
            return false;
        }
        size_t i = home(val);
        while (slots_[i].node && slots_[i].node != val) {
            i = (i + 1) & (cap_ - 1);
        }
        used_ += slots_[i].node ? 0 : 1;
        slots_[i] = Slot{val, rec};
        return true;
    }
    /* Takes the record out (NULL when none); the run after it closes up behind it. */
    val_extra_t *remove(const val_value_t *val) {
        if (!cap_) {
            return nullptr;
        }
        const size_t mask = cap_ - 1;
        size_t i = home(val);
        while (slots_[i].node != val) {
            if (!slots_[i].node) {
                return nullptr;
            }
            i = (i + 1) & mask;
        }
        val_extra_t *rec = slots_[i].rec;
        for (size_t j = (i + 1) & mask; slots_[j].node; j = (j + 1) & mask) {
            // A later slot moves into the hole unless its home lies in (i, j].
            const size_t h = home(slots_[j].node);
            if (((j - h) & mask) >= ((j - i) & mask)) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = Slot{};
        --used_;
        return rec;
    }

private:
    struct Slot {
        const val_value_t *node = nullptr;
        val_extra_t *rec = nullptr;
    };
    Slot *slots_ = nullptr;   // never freed: the shards live as long as the program
    size_t cap_ = 0;          // a power of two
    size_t used_ = 0;

    size_t home(const val_value_t *val) const {
        // Fibonacci hashing of the address: its high bits spread the slots.
        const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(val)) *
                           0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> 32) & (cap_ - 1);
    }
    bool grow() {
        const size_t fresh_cap = cap_ ? cap_ * 2 : 64;
        auto *fresh = static_cast<Slot *>(std::calloc(fresh_cap, sizeof(Slot)));
        if (!fresh) {
            return false;
        }
        Slot *old = slots_;
        const size_t old_cap = cap_;
        slots_ = fresh;
        cap_ = fresh_cap;
        used_ = 0;
        for (size_t k = 0; k < old_cap; ++k) {
            if (old[k].node) {
                size_t i = home(old[k].node);
                while (slots_[i].node) {
                    i = (i + 1) & (cap_ - 1);
                }
                slots_[i] = old[k];
                ++used_;
            }
        }
        std::free(old);
        return true;
    }
};

constexpr size_t kShards = 64;

Shard &shard_of(const val_value_t *val) {
    static Shard shards[kShards];
    // Nodes are at least 64 bytes apart: the bits above those pick the shard.
    const auto p = reinterpret_cast<uintptr_t>(val);
    return shards[((p >> 6) ^ (p >> 12)) % kShards];
}

}  // namespace

namespace qorv_val {

val_extra_t *find_extra(const val_value_t *val) {
    if (!val || !(val->flags & VAL_FL_EXTRA)) {
        return nullptr;
    }
    Shard &s = shard_of(val);
    std::lock_guard<std::mutex> g(s.lock);
    return s.find(val);
}

val_extra_t *need_extra(val_value_t *val) {
    if (val_extra_t *x = find_extra(val)) {
        return x;
    }
    auto *x = static_cast<val_extra_t *>(std::calloc(1, sizeof(val_extra_t)));
    if (!x) {
        return nullptr;
    }
    dlq_createSQue(&x->metaQ);
    dlq_createSQue(&x->indexQ);
    Shard &s = shard_of(val);
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.put(val, x)) {
            std::free(x);
            return nullptr;
        }
    }
    val->flags |= VAL_FL_EXTRA;
    return x;
}

val_extra_t *take_extra(val_value_t *val) {
    if (!val || !(val->flags & VAL_FL_EXTRA)) {
        return nullptr;
    }
    val->flags &= ~VAL_FL_EXTRA;
    Shard &s = shard_of(val);
    std::lock_guard<std::mutex> g(s.lock);
    return s.remove(val);
}

bool move_extra(val_value_t *from, val_value_t *to) {
    val_extra_t *x = find_extra(from);
    to->flags &= ~VAL_FL_EXTRA;
    if (!x) {
        return true;
    }
    {
        Shard &s = shard_of(to);
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.put(to, x)) {
            return false;   // nothing changed: the old node keeps its record
        }
    }
    to->flags |= VAL_FL_EXTRA;
    Shard &s = shard_of(from);
    std::lock_guard<std::mutex> g(s.lock);
    s.remove(from);
    from->flags &= ~VAL_FL_EXTRA;
    return true;
}

}  // namespace qorv_val
