// Intrusive doubly linked queues: a circular list through a sentinel header.
#include "qorv/dlq.h"

namespace {

dlq_hdrT *hdr(void *p) { return static_cast<dlq_hdrT *>(p); }
const dlq_hdrT *hdr(const void *p) { return static_cast<const dlq_hdrT *>(p); }

bool is_linked(const dlq_hdrT *h) {
    return h->hdr_typ == DLQ_NODE_DATA && h->prev != nullptr && h->next != nullptr;
}

// A node can anchor an insertion when it is a queue or a linked entry.
bool is_anchor(const dlq_hdrT *h) {
    return h->hdr_typ == DLQ_NODE_HDR ? (h->prev != nullptr && h->next != nullptr)
                                      : is_linked(h);
}

void link_between(dlq_hdrT *e, dlq_hdrT *prev, dlq_hdrT *next) {
    e->hdr_typ = DLQ_NODE_DATA;
    e->prev = prev;
    e->next = next;
    prev->next = e;
    next->prev = e;
}

void unlink(dlq_hdrT *e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    e->prev = nullptr;
    e->next = nullptr;
    e->hdr_typ = DLQ_NODE_NONE;
}

// Refuse queues (and NULL) as entries, and entries that are still linked elsewhere:
// linking them again would corrupt both lists.
bool can_link(const dlq_hdrT *e) {
    return e != nullptr && e->hdr_typ != DLQ_NODE_HDR && !is_linked(e);
}

}  // namespace

extern "C" {

QORV_EXPORT void dlq_createSQue(dlq_hdrT *que) {
    if (que == nullptr) return;
    que->hdr_typ = DLQ_NODE_HDR;
    que->prev = que;
    que->next = que;
}

QORV_EXPORT void dlq_enque(void *entry, dlq_hdrT *que) {
    dlq_insertAhead(entry, que);
}

QORV_EXPORT void *dlq_deque(dlq_hdrT *que) {
    void *first = dlq_firstEntry(que);
    if (first != nullptr) unlink(hdr(first));
    return first;
}

QORV_EXPORT void *dlq_firstEntry(const dlq_hdrT *que) {
    if (que == nullptr || que->hdr_typ != DLQ_NODE_HDR || que->next == nullptr ||
        que->next == que) {
        return nullptr;
    }
    return que->next;
}

QORV_EXPORT void *dlq_lastEntry(const dlq_hdrT *que) {
    if (que == nullptr || que->hdr_typ != DLQ_NODE_HDR || que->prev == nullptr ||
        que->prev == que) {
        return nullptr;
    }
    return que->prev;
}

QORV_EXPORT void *dlq_nextEntry(const void *entry) {
    if (entry == nullptr || !is_linked(hdr(entry))) return nullptr;
    dlq_hdrT *n = hdr(entry)->next;
    return n->hdr_typ == DLQ_NODE_HDR ? nullptr : n;
}

QORV_EXPORT void *dlq_prevEntry(const void *entry) {
    if (entry == nullptr || !is_linked(hdr(entry))) return nullptr;
    dlq_hdrT *p = hdr(entry)->prev;
    return p->hdr_typ == DLQ_NODE_HDR ? nullptr : p;
}

QORV_EXPORT void dlq_insertAhead(void *entry, void *node) {
    if (node == nullptr || !can_link(hdr(entry)) || !is_anchor(hdr(node))) return;
    dlq_hdrT *n = hdr(node);
    link_between(hdr(entry), n->prev, n);
}

QORV_EXPORT void dlq_insertAfter(void *entry, void *node) {
    if (node == nullptr || !can_link(hdr(entry)) || !is_anchor(hdr(node))) return;
    dlq_hdrT *n = hdr(node);
    link_between(hdr(entry), n, n->next);
}

QORV_EXPORT void dlq_remove(void *entry) {
    if (entry == nullptr || !is_linked(hdr(entry))) return;
    unlink(hdr(entry));
}

QORV_EXPORT void dlq_block_enque(dlq_hdrT *srcque, dlq_hdrT *dstque) {
    if (srcque == nullptr || dstque == nullptr || srcque == dstque ||
        dlq_empty(srcque) || dstque->hdr_typ != DLQ_NODE_HDR) {
        return;
    }
    dlq_hdrT *first = srcque->next;
    dlq_hdrT *last = srcque->prev;
    first->prev = dstque->prev;
    dstque->prev->next = first;
    last->next = dstque;
    dstque->prev = last;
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
