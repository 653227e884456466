/*
 * XPath conditions on value trees: `when` checks, removal of nodes whose `when` is
 * false, and the parsed expression of an XPath-typed value.
 *
 * A node's `when` is evaluated with the node itself as context node (a node that does
 * not exist yet is evaluated as if it did) and the top of its tree, or the root given,
 * as document root. The library installs these as the value layer's when hook and as
 * its xpath-block free/clone hooks when it is loaded, so val_add_defaults and the
 * instance checks see real conditions.
 *
 * Not for: must statements (callers walk obj_first_must/obj_next_must and evaluate each
 * with xpath1_eval_expr), compiling expressions (xpath.h).
 */
#ifndef VELORIN_QORV_XPATH_VAL_H
#define VELORIN_QORV_XPATH_VAL_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/obj.h"
#include "qorv/qorv_export.h"
#include "qorv/val.h"
#include "qorv/xpath.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Install the when hook and the xpath-block free/clone hooks in the value layer. Done
 * when the library is loaded; call it again after something replaced them. */
QORV_EXPORT void xpath_val_init(void);

/* Whether a child of object 'obj' may exist in 'valset' (during interactive filling):
 * *condresult is the value of obj's `when` with the existing child (or a stand-in
 * for it) as context; true when obj has no `when`. 'valroot' is the document root
 * (NULL: the top of valset). Returns 0 or the evaluation's status (then *condresult is
 * true, so a broken expression never hides a parameter). */
QORV_EXPORT status_t val_check_obj_when(val_value_t *valset, obj_template_t *obj,
                                        val_value_t *valroot, bool *condresult);

/* Remove (and free) every node below 'valset' whose `when` is false, top down, so the
 * descendants of a removed node are not evaluated. 'valset' itself is never removed.
 * Returns 0 or the first evaluation status (nodes whose `when` cannot be evaluated are
 * kept). */
QORV_EXPORT status_t val_remove_false_when(val_value_t *valset);

/* The same for a message: 'msgname' is "rpc" or "rpc-reply", 'val' the message's
 * content node checked against 'obj'. Every node whose `when` is false is removed; in
 * error mode each is logged as "\nError: <msgname> node '<name>' removed: when-stmt
 * tested false" and the result is 364, otherwise it is logged as a warning and the
 * result is 0. 'isrequest': 'val' is a request, whose nodes come from the user, so a
 * `when` that cannot be evaluated also fails in error mode; for a reply (clear) such a
 * node is kept without complaint. */
QORV_EXPORT status_t val_remove_false_when_error(const xmlChar *msgname, val_value_t *val,
                                                 obj_template_t *obj, bool errmode,
                                                 bool isrequest);

/* Parsed expression of an XPath-typed value: the value's own block, compiled from its
 * text on first use (the value owns it). NULL for NULL, for a value without text and
 * when memory runs out; a syntax error is in the block's parseres. */
QORV_EXPORT xpath_pcb_t *val_get_xpathpcb(val_value_t *val);

/* Evaluate 'expr' as a boolean with 'context' as context node and 'root' as document
 * root; the expression's names resolve through 'mod' (NULL: any loaded module).
 * Returns 0 and *result, or the status of compiling or evaluating. */
QORV_EXPORT status_t xpath_eval_bool(const xmlChar *expr, struct qorv_module_t_ *mod,
                                     val_value_t *context, val_value_t *root, bool logerrors,
                                     bool *result);

#ifdef __cplusplus
}
#endif

#endif
