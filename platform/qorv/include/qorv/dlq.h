/*
 * Intrusive doubly linked queues.
 *
 * A record that lives in a queue embeds a dlq_hdrT as its FIRST member; the queue itself
 * is a dlq_hdrT used as a circular sentinel (dlq_createSQue). Entries are passed as
 * void pointers to the record. The queue allocates nothing and owns nothing: freeing
 * records is the caller's business.
 *
 * Every function accepts NULL (and does nothing / returns NULL, 0 or true). A record
 * that is unlinked (dlq_deque, dlq_remove) gets cleared links, so removing it twice is
 * harmless, and enqueueing a record that is still linked somewhere is refused rather
 * than corrupting two queues. Records should start zeroed (calloc) before their first
 * enqueue.
 *
 * A header is two pointers (every value node holds two of them). Its three states live in
 * the links: both NULL, never linked or unlinked; a queue, whose link to its last entry
 * carries bit 0 (DLQ_HDR_MARK) set; a linked entry, both set and that bit clear. The links
 * are therefore read through the inline helpers below, never directly; a record moved in
 * memory while linked is mended with dlq_relink. A zeroed header passed as a queue reads as
 * an empty one, and dlq_enque and dlq_block_enque make it a queue.
 *
 * Not for: sorted containers, thread safety (callers lock), ownership.
 */
#ifndef VELORIN_QORV_DLQ_H
#define VELORIN_QORV_DLQ_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qorv/qorv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dlq_hdrT_ {
    struct dlq_hdrT_ *link_prev;   /* a queue's: its last entry | DLQ_HDR_MARK */
    struct dlq_hdrT_ *link_next;
} dlq_hdrT;

/* The mark in a queue's link_prev (headers are pointer-aligned, so bit 0 is free). */
#define DLQ_HDR_MARK ((uintptr_t)1u)

/* Whether 'h' is a queue made by dlq_createSQue. */
static inline bool dlq_is_header(const dlq_hdrT *h) {
    return h != NULL && ((uintptr_t)h->link_prev & DLQ_HDR_MARK) != 0;
}

/* Whether 'entry' is linked in a queue (a queue itself is not an entry). */
static inline bool dlq_is_linked(const void *entry) {
    const dlq_hdrT *h = (const dlq_hdrT *)entry;
    return h != NULL && h->link_prev != NULL && h->link_next != NULL &&
           ((uintptr_t)h->link_prev & DLQ_HDR_MARK) == 0;
}

/* The link to the previous node (for a queue: its last entry), mark taken off. */
static inline dlq_hdrT *dlq_prev_link(const dlq_hdrT *h) {
    return (dlq_hdrT *)((uintptr_t)h->link_prev & ~DLQ_HDR_MARK);
}

/* First entry of a queue and the entry after a linked one, NULL at the end; the same as
 * dlq_firstEntry and dlq_nextEntry, inline for the walks that run per step. */
static inline void *dlq_first_inline(const dlq_hdrT *que) {
    if (!dlq_is_header(que) || que->link_next == que) {
        return NULL;
    }
    return que->link_next;
}
static inline void *dlq_next_inline(const void *entry) {
    if (!dlq_is_linked(entry)) {
        return NULL;
    }
    dlq_hdrT *n = ((const dlq_hdrT *)entry)->link_next;
    return dlq_is_header(n) ? NULL : n;
}

/* Make 'que' an empty queue (any previous content is forgotten, not freed). */
QORV_EXPORT void dlq_createSQue(dlq_hdrT *que);

/* Append 'entry' at the end of 'que'. */
QORV_EXPORT void dlq_enque(void *entry, dlq_hdrT *que);

/* Remove and return the first entry, NULL when empty. */
QORV_EXPORT void *dlq_deque(dlq_hdrT *que);

QORV_EXPORT void *dlq_firstEntry(const dlq_hdrT *que);
QORV_EXPORT void *dlq_lastEntry(const dlq_hdrT *que);
/* Neighbours of a linked entry; NULL at either end or for an unlinked entry. */
QORV_EXPORT void *dlq_nextEntry(const void *entry);
QORV_EXPORT void *dlq_prevEntry(const void *entry);

/* Insert 'entry' just before / after 'node'. 'node' is a linked entry or a queue: before
 * a queue means at its end, after a queue means at its front. */
QORV_EXPORT void dlq_insertAhead(void *entry, void *node);
QORV_EXPORT void dlq_insertAfter(void *entry, void *node);

/* Unlink 'entry' from whatever queue holds it. */
QORV_EXPORT void dlq_remove(void *entry);

/* 'entry' was copied to a new place while linked (its old place is gone): its neighbours
 * are pointed at the new place. Nothing for an unlinked entry or a queue. */
QORV_EXPORT void dlq_relink(void *entry);

/* Move all entries of 'srcque' to the end of 'dstque', in order; 'srcque' ends empty. */
QORV_EXPORT void dlq_block_enque(dlq_hdrT *srcque, dlq_hdrT *dstque);

QORV_EXPORT bool dlq_empty(const dlq_hdrT *que);
QORV_EXPORT uint32_t dlq_count(const dlq_hdrT *que);

#ifdef __cplusplus
}
#endif

#endif
