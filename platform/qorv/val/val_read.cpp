// What the XML and JSON readers share: counted warnings and the checks of list entries.
#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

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

// Notes, for a list under a parent, how many of its entries were checked before the read's
// first value error: that error was reported after the last of them and before the next.
// Called before each entry is counted and at the parent's end, it keeps up with an error
// that a repeat found at the end of an inner parent put before the former first one.
void note_first_err(KeysSeen::List &list, const ReadReport &report) {
    if (list.err_serial != report.first_err_serial) {
        list.err_serial = report.first_err_serial;
        list.err_after = list.entries;
    }
}

// An entry whose hash equals another's under the same parent, found by its number.
struct Candidate {
    uint32_t list;      // index in KeysSeen::lists
    uint32_t ordinal;   // among that list's entries
    uint32_t run;       // the set of equal hashes it belongs to
    uint64_t pos;       // among all children of the parent, once found
    val_value_t *entry;
    bool repeat;
};

// Finds the candidates' entries in one walk of the parent's children, confirms the repeats
// by their keys and reports them in document order.
void mark_repeats(KeysSeen &keys, std::vector<Candidate> &cands, const dlq_hdrT *children,
                  ReadReport &report) {
    std::sort(cands.begin(), cands.end(), [](const Candidate &a, const Candidate &b) {
        return a.list != b.list ? a.list < b.list : a.ordinal < b.ordinal;
    });
    // Per list: its entries counted so far, and its next candidate not found yet.
    const size_t nlists = keys.lists.size();
    std::vector<uint32_t> counted(nlists, 0);
    std::vector<size_t> next(nlists, cands.size());
    for (size_t i = cands.size(); i-- > 0;) {
        next[cands[i].list] = i;
    }
    size_t left = cands.size();
    uint32_t li = 0;
    uint64_t pos = 0;
    for (auto *ch = static_cast<val_value_t *>(dlq_firstEntry(children)); ch && left;
         ch = static_cast<val_value_t *>(dlq_nextEntry(ch)), ++pos) {
        if (keys.lists[li].obj != ch->obj) {
            li = 0;
            while (li < nlists && keys.lists[li].obj != ch->obj) {
                ++li;
            }
            if (li == nlists) {
                li = 0;
                continue;
            }
        }
        const uint32_t ordinal = counted[li]++;
        size_t &c = next[li];
        if (c < cands.size() && cands[c].list == li && cands[c].ordinal == ordinal) {
            cands[c].entry = ch;
            cands[c].pos = pos;
            ++c;
            --left;
        }
    }
    if (left) {
        return;   // the queue lost entries it held when they were checked: nothing to tell
    }
    std::sort(cands.begin(), cands.end(), [](const Candidate &a, const Candidate &b) {
        return a.run != b.run ? a.run < b.run : a.ordinal < b.ordinal;
    });
    std::vector<val_value_t *> run;
    for (size_t i = 0; i < cands.size();) {
        size_t e = i;
        run.clear();
        while (e < cands.size() && cands[e].run == cands[i].run) {
            run.push_back(cands[e++].entry);
        }
        find_repeats(run.data(), run.size(), same_keys,
                     [&](size_t r, size_t) { cands[i + r].repeat = true; });
        i = e;
    }
    std::sort(cands.begin(), cands.end(),
              [](const Candidate &a, const Candidate &b) { return a.pos < b.pos; });
    for (auto &l : keys.lists) {
        note_first_err(l, report);
    }
    bool earlier = true;   // the repeat may still lie before the read's first value error
    for (const Candidate &c : cands) {
        if (!c.repeat) {
            continue;
        }
        val_value_t *val = c.entry;
        val->res = STATUS_DUPLICATE_ENTRY;
        if (earlier && (report.first_value_err == STATUS_OK ||
                        c.ordinal < keys.lists[c.list].err_after)) {
            report.earlier_value_err(val->res);
        }
        earlier = false;
        report.warn("\nWarning: duplicate list entry '%s' kept", cs(val_name(val)));
    }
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
    KeysSeen::List *list = nullptr;
    uint32_t ordinal = 0;
    if (keys) {
        try {
            list = &keys->of(val->obj);
        } catch (const std::bad_alloc &) {
            return STATUS_INTERNAL_MEM;
        }
        if (list->entries == UINT32_MAX) {
            return STATUS_INTERNAL_MEM;   // the number would not fit its word
        }
        note_first_err(*list, report);
        ordinal = list->entries++;
    }
    for (auto *k = static_cast<const obj_key_t *>(dlq_firstEntry(&val->obj->keyQ)); k;
         k = static_cast<const obj_key_t *>(dlq_nextEntry(k))) {
        if (!find_key_child(val, k)) {
            val->res = STATUS_MISSING_INDEX_COMPONENT;
            report.value_err(val->res);
            if (val_child_cnt(val) == 0) {
                // An entry with nothing in it is what a depth limit leaves: RFC 8040
                // counts the keys one level below their entry.
                report.warn("\nWarning: list entry '%s' misses a key: the server left its keys "
                            "out because of depth (one more level shows them)",
                            cs(val_name(val)));
            } else {
                report.warn("\nWarning: list entry '%s' misses a key", cs(val_name(val)));
            }
            return STATUS_OK;
        }
    }
    if (list) {
        try {
            list->words.push(key_word(key_hash(val), ordinal));
        } catch (const std::bad_alloc &) {
            return STATUS_INTERNAL_MEM;
        }
    }
    return STATUS_OK;
}

status_t check_repeated_entries(KeysSeen &keys, const dlq_hdrT *children, ReadReport &report) {
    try {
        std::vector<Candidate> cands;
        uint32_t run = 0;
        for (uint32_t li = 0; li < keys.lists.size(); ++li) {
            for_each_hash_collision(keys.lists[li].words, [&](const uint32_t *ords, size_t n) {
                for (size_t i = 0; i < n; ++i) {
                    cands.push_back(Candidate{li, ords[i], run, 0, nullptr, false});
                }
                ++run;
            });
            keys.lists[li].words = WordArray();   // sorted and read: its memory goes now
        }
        if (!cands.empty() && children) {
            mark_repeats(keys, cands, children, report);
        }
    } catch (const std::bad_alloc &) {
        return STATUS_INTERNAL_MEM;
    }
    keys.lists.clear();
    return STATUS_OK;
}

}  // namespace qorv_val
