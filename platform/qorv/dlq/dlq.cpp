// Intrusive doubly linked queues: a circular list through a sentinel header whose link to
// the last entry carries the header mark (see dlq.h).
#include "qorv/dlq.h"

namespace {

dlq_hdrT *hdr(void *p) { return static_cast<dlq_hdrT *>(p); }
const dlq_hdrT *hdr(const void *p) { return static_cast<const dlq_hdrT *>(p); }

dlq_hdrT *marked(dlq_hdrT *p) {
    return reinterpret_cast<dlq_hdrT *>(reinterpret_cast<uintptr_t>(p) | DLQ_HDR_MARK);
}

// Sets the backward link of 'n', a queue or an entry, keeping a queue's mark.
void set_prev(dlq_hdrT *n, dlq_hdrT *prev) {
    n->link_prev = dlq_is_header(n) ? marked(prev) : prev;
}

// A node can anchor an insertion when it is a queue or a linked entry.
bool is_anchor(const dlq_hdrT *h) { return dlq_is_header(h) || dlq_is_linked(h); }

void link_between(dlq_hdrT *e, dlq_hdrT *prev, dlq_hdrT *next) {
    e->link_prev = prev;
    e->link_next = next;
    prev->link_next = e;
    set_prev(next, e);
}

void unlink(dlq_hdrT *e) {
    dlq_hdrT *prev = e->link_prev;
    dlq_hdrT *next = e->link_next;
    prev->link_next = next;
    set_prev(next, prev);
    e->link_prev = nullptr;
    e->link_next = nullptr;
}

// A zeroed header reads as an empty queue; the calls that add to a queue make it one.
void make_queue(dlq_hdrT *que) {
    if (que != nullptr && que->link_prev == nullptr && que->link_next == nullptr) {
        dlq_createSQue(que);
    }
}

// Refuse queues (and NULL) as entries, and entries that are still linked elsewhere:
// linking them again would corrupt both lists.
bool can_link(const dlq_hdrT *e) { return e != nullptr && !dlq_is_header(e) && !dlq_is_linked(e); }

}  // namespace

extern "C" {

QORV_EXPORT void dlq_createSQue(dlq_hdrT *que) {
    if (que == nullptr) return;
    que->link_prev = marked(que);
    que->link_next = que;
}

QORV_EXPORT void dlq_enque(void *entry, dlq_hdrT *que) {
    make_queue(que);
    dlq_insertAhead(entry, que);
}

QORV_EXPORT void *dlq_deque(dlq_hdrT *que) {
    void *first = dlq_firstEntry(que);
    if (first != nullptr) unlink(hdr(first));
    return first;
}

QORV_EXPORT void *dlq_firstEntry(const dlq_hdrT *que) {
    return dlq_first_inline(que);
}

QORV_EXPORT void *dlq_lastEntry(const dlq_hdrT *que) {
    if (!dlq_is_header(que)) return nullptr;
    dlq_hdrT *last = dlq_prev_link(que);
    return last == que ? nullptr : last;
}

QORV_EXPORT void *dlq_nextEntry(const void *entry) {
    return dlq_next_inline(entry);
}

QORV_EXPORT void *dlq_prevEntry(const void *entry) {
    if (!dlq_is_linked(entry)) return nullptr;
    dlq_hdrT *p = hdr(entry)->link_prev;
    return dlq_is_header(p) ? nullptr : p;
}

QORV_EXPORT void dlq_insertAhead(void *entry, void *node) {
    if (node == nullptr || !can_link(hdr(entry)) || !is_anchor(hdr(node))) return;
    dlq_hdrT *n = hdr(node);
    link_between(hdr(entry), dlq_prev_link(n), n);
}

QORV_EXPORT void dlq_insertAfter(void *entry, void *node) {
    if (node == nullptr || !can_link(hdr(entry)) || !is_anchor(hdr(node))) return;
    dlq_hdrT *n = hdr(node);
    link_between(hdr(entry), n, n->link_next);
}

QORV_EXPORT void dlq_remove(void *entry) {
    if (!dlq_is_linked(entry)) return;
    unlink(hdr(entry));
}

QORV_EXPORT void dlq_relink(void *entry) {
    if (!dlq_is_linked(entry)) return;
    dlq_hdrT *e = hdr(entry);
    e->link_prev->link_next = e;
    set_prev(e->link_next, e);
}

QORV_EXPORT void dlq_block_enque(dlq_hdrT *srcque, dlq_hdrT *dstque) {
    if (srcque == nullptr || dstque == nullptr || srcque == dstque || dlq_empty(srcque)) {
        return;
    }
    make_queue(dstque);
    if (!dlq_is_header(dstque)) {
        return;
    }
    dlq_hdrT *first = srcque->link_next;
    dlq_hdrT *last = dlq_prev_link(srcque);
    dlq_hdrT *tail = dlq_prev_link(dstque);
    first->link_prev = tail;
    tail->link_next = first;
    last->link_next = dstque;
    dstque->link_prev = marked(last);
    dlq_createSQue(srcque);
}

QORV_EXPORT bool dlq_empty(const dlq_hdrT *que) {
    return dlq_firstEntry(que) == nullptr;
}

QORV_EXPORT uint32_t dlq_count(const dlq_hdrT *que) {
    uint32_t n = 0;
    for (void *e = dlq_firstEntry(que); e != nullptr; e = dlq_nextEntry(e)) ++n;
    return n;
}

}  // extern "C"
