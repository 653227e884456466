/*
 * Groupings of loaded YANG modules.
 *
 * A grp_template_t is a grouping statement as written in its module (module level or
 * local to a node or another grouping): name, status, texts, its own typedefs, its data
 * definitions as objects (flag OBJ_FL_GROUPING; uses inside are expanded, types resolved
 * through the typedef chain in scope) and its nested groupings. Groupings come from
 * libyang's parsed trees, since compiled trees drop them. Owned by the module.
 *
 * Not for: instantiating a grouping into a data tree (libyang's compile did that).
 */
#ifndef VELORIN_QORV_GRP_H
#define VELORIN_QORV_GRP_H

#include <stdint.h>

#include "qorv/dlq.h"
#include "qorv/qorv_const.h"
#include "qorv/qorv.h"
#include "qorv/qorv_export.h"
#include "qorv/xml_util.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct grp_template_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;
    qorv_yang_status_t status;
    xmlChar *descr;
    xmlChar *ref;
    qorv_module_t *mod;          /* module that defines it */
    struct grp_template_t_ *parentgrp;   /* enclosing grouping, NULL when none */
    dlq_hdrT typedefQ;           /* typ_template_t */
    dlq_hdrT datadefQ;           /* obj_template_t */
    dlq_hdrT groupingQ;          /* nested grp_template_t */
} grp_template_t;

QORV_EXPORT const xmlChar *grp_get_name(const grp_template_t *grp);
QORV_EXPORT grp_template_t *grp_next_grouping(const grp_template_t *grp);
QORV_EXPORT void grp_free_template(grp_template_t *grp);

#ifdef __cplusplus
}
#endif

#endif
