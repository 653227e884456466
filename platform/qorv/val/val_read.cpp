// What the XML and JSON readers share: counted warnings and the checks of list entries.
#include <cstring>
#include <new>
#include <random>
#include <string>

#include "qorv/log.h"
#include "qorv/val_util.h"
#include "val/val_internal.h"

namespace qorv_val {

namespace {

// A hostile input could otherwise flood the log with one warning per node.
constexpr int kMaxWarnings = 10;

uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

// Seeded per process, so that a peer cannot prepare keys that all land together.
uint64_t hash_seed() {
    static const uint64_t seed = [] {
        std::random_device rd;
        return (static_cast<uint64_t>(rd()) << 32) ^ rd();
    }();
    return seed;
}

uint64_t hash_text(uint64_t h, const xmlChar *s) {
    if (!s) {
        return mix(h ^ 0x9e3779b97f4a7c15ull);
    }
    size_t n = std::strlen(cs(s));
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = mix(h ^ w) + 0x9e3779b97f4a7c15ull;
    }
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    return mix(h ^ w ^ (static_cast<uint64_t>(n) << 56));
}

// The key values of an entry: canonical text, and for identities their module.
uint64_t key_hash(const val_value_t *entry) {
    uint64_t h = hash_seed();
    for (auto *ix = static_cast<val_index_t *>(dlq_firstEntry(&val_get_extra(entry)->indexQ)); ix;
         ix = static_cast<val_index_t *>(dlq_nextEntry(ix))) {
        h = hash_text(h ^ ix->val->idref_nsid, ix->val->str);
    }
    return h;
}

bool same_keys(const val_value_t *a, const val_value_t *b) {
    auto *x = static_cast<val_index_t *>(dlq_firstEntry(&val_get_extra(a)->indexQ));
    auto *y = static_cast<val_index_t *>(dlq_firstEntry(&val_get_extra(b)->indexQ));
    for (; x && y; x = static_cast<val_index_t *>(dlq_nextEntry(x)),
                   y = static_cast<val_index_t *>(dlq_nextEntry(y))) {
        const val_value_t *u = x->val;
        const val_value_t *v = y->val;
        if (u->idref_nsid != v->idref_nsid || (!u->str) != (!v->str) ||
            (u->str && std::strcmp(cs(u->str), cs(v->str)) != 0)) {
            return false;
        }
    }
    return !x && !y;
}

}  // namespace

bool ReadReport::take_warning() {
    if (quiet) {
        return false;
    }
    if (warnings >= kMaxWarnings) {
        ++suppressed;
        return false;
    }
    ++warnings;
    return true;
}

status_t ReadReport::finish() const {
    if (suppressed > 0) {
        log_warn("\nWarning: %d more warnings about the same input", suppressed);
    }
    return first_value_err;
}

status_t check_list_entry(val_value_t *val, KeysSeen *keys, ReadReport &report) {
    status_t res = val_gen_index_chain(val->obj, val);
    if (res == STATUS_INTERNAL_MEM) {
        return res;
    }
    if (res != STATUS_OK) {
        val->res = res;
        report.value_err(res);
        report.warn("\nWarning: list entry '%s' misses a key", cs(val->name));
        return STATUS_OK;
    }
    if (!keys || dlq_empty(&val_get_extra(val)->indexQ)) {
        return STATUS_OK;
    }
    bool dup;
    try {
        dup = keys->of(val->obj).insert(val, key_hash(val), same_keys) != nullptr;
    } catch (const std::bad_alloc &) {
        return STATUS_INTERNAL_MEM;
    }
    if (dup) {
        val->res = STATUS_DUPLICATE_ENTRY;
        report.value_err(val->res);
        report.warn("\nWarning: duplicate list entry '%s' kept", cs(val->name));
    }
    return STATUS_OK;
}

}  // namespace qorv_val
