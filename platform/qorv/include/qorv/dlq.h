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
 * Not for: sorted containers, thread safety (callers lock), ownership.
 */
#ifndef VELORIN_QORV_DLQ_H
#define VELORIN_QORV_DLQ_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/qorv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Tags of a header. */
enum {
    DLQ_NODE_NONE = 0,  /* never linked (zeroed record) or unlinked */
    DLQ_NODE_HDR = 0x4851,  /* queue sentinel */
    DLQ_NODE_DATA = 0x4452  /* linked record */
};

typedef struct dlq_hdrT_ {
    uint16_t hdr_typ;
    struct dlq_hdrT_ *prev;
    struct dlq_hdrT_ *next;
} dlq_hdrT;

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

/* Move all entries of 'srcque' to the end of 'dstque', in order; 'srcque' ends empty. */
QORV_EXPORT void dlq_block_enque(dlq_hdrT *srcque, dlq_hdrT *dstque);

QORV_EXPORT bool dlq_empty(const dlq_hdrT *que);
QORV_EXPORT uint32_t dlq_count(const dlq_hdrT *que);

#ifdef __cplusplus
}
#endif

#endif
