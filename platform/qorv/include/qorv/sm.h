/*
 * Schema-mount roots: one record per mount point of a session (RFC 8528), with the
 * module queue and capability list of the schema mounted there.
 *
 * A session keeps its roots in a queue (rootcbQ). While a root is current
 * (sm_setup_cur_rootcb), module lookups consult its module queue first. The records
 * are plain data; who fills them is the session layer.
 *
 * Not for: reading the schema-mounts data (the engine does), mounting into value trees.
 */
#ifndef VELORIN_QORV_SM_H
#define VELORIN_QORV_SM_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/dlq.h"
#include "qorv/qorv_export.h"
#include "qorv/xml_util.h"

#ifdef __cplusplus
extern "C" {
#endif

struct obj_template_t_;
struct cap_list_t_;

/* Root states. */
#define SM_STATE_NONE 0u
#define SM_STATE_PENDING 1u
#define SM_STATE_LOADING 2u
#define SM_STATE_FAILED 4u

typedef struct qorv_sm_rootcb_t_ {
    dlq_hdrT qhdr;
    xmlChar *label;             /* mount-point label */
    xmlChar *modname;           /* module defining the mount point */
    xmlChar *path;              /* XPath of the root; owned; NULL when absent */
    struct obj_template_t_ *obj;   /* schema object of the mount point, not owned */
    bool config;
    bool reported;
    uint32_t state;             /* SM_STATE_* */
    dlq_hdrT modQ;              /* modules of the mounted schema */
    struct cap_list_t_ *caplist;   /* its YANG library capabilities, owned; may be NULL */
} qorv_sm_rootcb_t;

/* New root with copies of the texts (NULL allowed except label); NULL on memory failure. */
QORV_EXPORT qorv_sm_rootcb_t *sm_new_rootcb(const xmlChar *label, const xmlChar *modname,
                                            const xmlChar *path);
/* Frees the root with its modules and capability list (unlinks it first). */
QORV_EXPORT void sm_free_rootcb(qorv_sm_rootcb_t *rootcb);
QORV_EXPORT void sm_clean_rootcbQ(dlq_hdrT *rootcbQ);
/* Reset every root of the queue: not reported, state none. NULL does nothing. */
QORV_EXPORT void sm_clear_all_rootcbs(dlq_hdrT *rootcbQ);
/* First root for which 'cb' returns false, NULL when none. */
typedef bool (*sm_rootcb_fn_t)(qorv_sm_rootcb_t *rootcb, void *cookie);
QORV_EXPORT qorv_sm_rootcb_t *sm_search_rootcbs(dlq_hdrT *rootcbQ, sm_rootcb_fn_t cb,
                                                void *cookie);
/* Print a root: at debug level / with log_write for "show session". */
QORV_EXPORT void sm_dump_rootcb(const qorv_sm_rootcb_t *rootcb);
QORV_EXPORT void sm_show_rootcb(const qorv_sm_rootcb_t *rootcb, int32_t indent);
QORV_EXPORT qorv_sm_rootcb_t *qorv_get_cur_rootcb(void);
/* Make a root current (NULL: none). */
QORV_EXPORT void sm_setup_cur_rootcb(qorv_sm_rootcb_t *rootcb);

#ifdef __cplusplus
}
#endif

#endif
