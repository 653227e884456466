/*
 * XPath 1.0 evaluation with the YANG additions (current, deref, re-match, derived-from,
 * derived-from-or-self, enum-value, bit-is-set).
 *
 * An evaluation walks one tree from a context node; the document root is the node that
 * "/" selects. Work is bounded by the pcb's max_steps, so nested predicates over big
 * trees end with status 259 instead of running away. Errors: the pcb's compile status
 * (348 syntax with its position, 331 unknown prefix, 250 unknown function), 360 unknown
 * variable, 370 a node-set was needed, 259 work bound reached; with 'logerrors' each is
 * also logged as "\nError: ..." text.
 *
 * Not for: compiling (xpath.h), schema paths (xpath_yang.h).
 */
#ifndef VELORIN_QORV_XPATH1_H
#define VELORIN_QORV_XPATH1_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/qorv_export.h"
#include "qorv/xpath.h"
#include "qorv/xpath_node.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Evaluate over a value tree. 'context' is the context node and current(), 'docroot'
 * the root ("/" and absolute paths). Either may be NULL when the other is given.
 * 'configonly' hides nodes whose schema object is config false. Returns the result, or
 * NULL with *res set; *res is 0 on success. */
QORV_EXPORT xpath_result_t *xpath1_eval_expr(xpath_pcb_t *pcb, struct val_value_t_ *context,
                                             struct val_value_t_ *docroot, bool logerrors,
                                             bool configonly, status_t *res);

/* Evaluate over any tree described by 'ops' (xpath_node.h). */
QORV_EXPORT xpath_result_t *xpath1_eval_expr_ops(xpath_pcb_t *pcb, const xpath_node_ops_t *ops,
                                                 void *cookie, xpath_node_t context,
                                                 xpath_node_t docroot, bool logerrors,
                                                 status_t *res);

/* Number of nodes of a node-set result; 0 for other results and NULL. */
QORV_EXPORT uint32_t xpath1_res_get_count(const xpath_result_t *result);

/* XPath's string form of a number ("NaN", "Infinity", "-Infinity", integers without a
 * decimal point, otherwise the shortest plain decimal that reads back the same).
 * Writes at most 'bufsize' bytes, terminator included; returns the length. */
QORV_EXPORT uint32_t xpath1_format_number(double num, char *buf, uint32_t bufsize);

#ifdef __cplusplus
}
#endif

#endif
