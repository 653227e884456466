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
#include <unordered_map>

#include "val/val_internal.h"

namespace {

struct Shard {
    std::mutex lock;
    std::unordered_map<const val_value_t *, val_extra_t *> records;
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
    auto it = s.records.find(val);
    return it != s.records.end() ? it->second : nullptr;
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
    try {
        std::lock_guard<std::mutex> g(s.lock);
        s.records[val] = x;
    } catch (const std::bad_alloc &) {
        std::free(x);
        return nullptr;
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
    auto it = s.records.find(val);
    if (it == s.records.end()) {
        return nullptr;
    }
    val_extra_t *x = it->second;
    s.records.erase(it);
    return x;
}

bool move_extra(val_value_t *from, val_value_t *to) {
    val_extra_t *x = find_extra(from);
    to->flags &= ~VAL_FL_EXTRA;
    if (!x) {
        return true;
    }
    {
        Shard &s = shard_of(to);
        try {
            std::lock_guard<std::mutex> g(s.lock);
            s.records[to] = x;
        } catch (const std::bad_alloc &) {
            return false;   // nothing changed: the old node keeps its record
        }
    }
    to->flags |= VAL_FL_EXTRA;
    Shard &s = shard_of(from);
    std::lock_guard<std::mutex> g(s.lock);
    s.records.erase(from);
    from->flags &= ~VAL_FL_EXTRA;
    return true;
}

}  // namespace qorv_val
