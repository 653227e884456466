/*
 * Lists of strings: feature lists, deviation lists, protocol sets.
 *
 * A qorv_list_t is a queue of qorv_lmem_t members, each holding an owned text, in the
 * order they were added. The list records the base type its members were parsed as;
 * only string-like members are kept (the type is stored for callers that print it).
 *
 * Not for: numeric lists, sorted sets, value-tree leaf-lists (val_value_t).
 */
#ifndef VELORIN_QORV_QORV_LIST_H
#define VELORIN_QORV_QORV_LIST_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/dlq.h"
#include "qorv/qorv_const.h"
#include "qorv/qorv_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qorv_lmem_t_ {
    dlq_hdrT qhdr;
    xmlChar *str;   /* owned */
} qorv_lmem_t;

typedef struct qorv_list_t_ {
    qorv_btype_t btyp;
    dlq_hdrT memQ;   /* qorv_lmem_t */
} qorv_list_t;

/* New empty list (NULL when memory runs out) / free with all members (NULL ignored). */
QORV_EXPORT qorv_list_t *qorv_new_list(qorv_btype_t btyp);
QORV_EXPORT void qorv_free_list(qorv_list_t *list);
/* Initialise an embedded list / free its members and leave it empty. */
QORV_EXPORT void qorv_init_list(qorv_list_t *list, qorv_btype_t btyp);
QORV_EXPORT void qorv_clean_list(qorv_list_t *list);

/* Split 'strval' at white space (and commas) and append each word as a member.
 * 0 on success; 3 when memory runs out; 2 for a NULL list. */
QORV_EXPORT status_t qorv_set_list(qorv_btype_t btyp, const xmlChar *strval, qorv_list_t *list);
/* Append one text as one member (not split). */
QORV_EXPORT status_t qorv_add_lmem_str(qorv_list_t *list, const xmlChar *str);

QORV_EXPORT qorv_lmem_t *qorv_first_lmem(const qorv_list_t *list);
QORV_EXPORT qorv_lmem_t *qorv_next_lmem(const qorv_lmem_t *lmem);
QORV_EXPORT uint32_t qorv_list_cnt(const qorv_list_t *list);

/* True when some member equals 'str' (byte comparison); false for NULL arguments. */
QORV_EXPORT bool qorv_string_in_list(const xmlChar *str, const qorv_list_t *list);

/* Copy all members of 'src' to the end of 'dst'; 3 when memory runs out. */
QORV_EXPORT status_t qorv_copy_list(const qorv_list_t *src, qorv_list_t *dst);

#ifdef __cplusplus
}
#endif

#endif
