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

// The key values of an entry (all present: checked first): canonical text, and for
// identities their module.
uint64_t key_hash(const val_value_t *entry) {
    uint64_t h = hash_seed();
    for (auto *k = static_cast<const obj_key_t *>(dlq_firstEntry(&entry->obj->keyQ)); k;
         k = static_cast<const obj_key_t *>(dlq_nextEntry(k))) {
        const val_value_t *kv = find_key_child(entry, k);
        h = hash_text(h ^ kv->idref_nsid, kv->str);
    }
    return h;
}

// Two entries of one list object, both with every key.
bool same_keys(const val_value_t *a, const val_value_t *b) {
    for (auto *k = static_cast<const obj_key_t *>(dlq_firstEntry(&a->obj->keyQ)); k;
         k = static_cast<const obj_key_t *>(dlq_nextEntry(k))) {
        const val_value_t *u = find_key_child(a, k);
        const val_value_t *v = find_key_child(b, k);
        if (u->idref_nsid != v->idref_nsid || (!u->str) != (!v->str) ||
            (u->str && std::strcmp(cs(u->str), cs(v->str)) != 0)) {
            return false;
        }
    }
    return true;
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
    if (!val->obj || dlq_empty(&val->obj->keyQ)) {
        return STATUS_OK;
    }
    for (auto *k = static_cast<const obj_key_t *>(dlq_firstEntry(&val->obj->keyQ)); k;
         k = static_cast<const obj_key_t *>(dlq_nextEntry(k))) {
        if (!find_key_child(val, k)) {
            val->res = STATUS_MISSING_INDEX_COMPONENT;
            report.value_err(val->res);
            report.warn("\nWarning: list entry '%s' misses a key", cs(val_name(val)));
            return STATUS_OK;
        }
    }
    if (!keys) {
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
        report.warn("\nWarning: duplicate list entry '%s' kept", cs(val_name(val)));
    }
    return STATUS_OK;
}

}  // namespace qorv_val
