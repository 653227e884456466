/*
 * XPath parser control blocks and results.
 *
 * An xpath_pcb_t holds one expression, compiled when the block is made (a syntax error
 * is kept in 'parseres' and 'errpos' and reported again by every evaluation), the
 * variable callback with its run-stack context, the module whose prefixes and imports
 * resolve names, and prefix bindings added by the caller (the XML prefixes in scope
 * where the expression was read). An xpath_result_t is what an evaluation gives: a
 * node-set (a queue of xpath_resnode_t in document order), a number, a string or a
 * boolean. Evaluation itself is in xpath1.h; the walk interface in xpath_node.h.
 *
 * Every function accepts NULL and then returns NULL, 0, false or does nothing.
 *
 * Not for: evaluating (xpath1.h), schema paths and instance identifiers (xpath_yang.h).
 */
#ifndef VELORIN_QORV_XPATH_H
#define VELORIN_QORV_XPATH_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/dlq.h"
#include "qorv/qorv_export.h"
#include "qorv/xml_util.h"
#include "qorv/xpath_node.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

struct val_value_t_;
struct qorv_module_t_;
struct xpath_pcb_t_;
struct xpath_impl_t_;

/* Variable callback: the value of variable 'varname' (without the '$'), looked up in the
 * context the pcb carries (runstack_context). *res is 0, or 250 when the variable does
 * not exist. The value stays owned by the variable layer. In an expression a simple
 * value is a number (numeric types), a boolean or a string; a complex value that is a
 * data node is a node-set of that node; any other complex value (a holder without a
 * data object) is the node-set of its children. */
typedef struct val_value_t_ *(*xpath_getvar_fn_t)(struct xpath_pcb_t_ *pcb,
                                                  const xmlChar *varname, status_t *res);

/* pcb flags */
#define XP_FL_XML_NAMES  0x0001u  /* unprefixed names mean "no namespace" (plain XPath 1.0) */
#define XP_FL_ANY_NS     0x0002u  /* unprefixed names match any namespace */

/* Default bound on the work of one evaluation (nodes visited plus function calls). */
#define XP_DEFAULT_MAX_STEPS 20000000u

typedef struct xpath_pcb_t_ {
    xmlChar *exprstr;            /* the expression as given (owned) */
    status_t parseres;           /* 0 when it compiled; 348 syntax, 331 prefix, 250 function */
    uint32_t errpos;             /* byte offset of the first error when parseres != 0 */
    xpath_getvar_fn_t getvar_fn; /* NULL: every $name is an unknown variable */
    void *runstack_context;      /* the variable callback's context; not owned */
    struct qorv_module_t_ *mod;  /* module that resolves prefixes and the default
                                  * namespace of unprefixed names; NULL: any namespace */
    uint32_t flags;              /* XP_FL_* */
    uint64_t max_steps;          /* work bound; 0 means XP_DEFAULT_MAX_STEPS */
    struct xpath_impl_t_ *impl;  /* compiled form and prefix bindings; private */
} xpath_pcb_t;

typedef enum xpath_result_kind_t_ {
    XPATH_RESULT_NONE = 0,
    XPATH_RESULT_NODESET = 1,
    XPATH_RESULT_NUMBER = 2,
    XPATH_RESULT_STRING = 3,
    XPATH_RESULT_BOOLEAN = 4
} xpath_result_kind_t;

/* One node of a node-set result. 'node' is the value node (value-tree evaluations; for
 * the text node of a leaf, the leaf itself; NULL for other trees); 'gnode' the
 * tree-neutral node (always set). */
typedef struct xpath_resnode_t_ {
    dlq_hdrT qhdr;
    struct val_value_t_ *node;
    xpath_node_t gnode;
} xpath_resnode_t;

typedef struct xpath_result_t_ {
    xpath_result_kind_t restype;
    dlq_hdrT nodeQ;        /* node-set: xpath_resnode_t in document order */
    uint32_t nodecount;
    bool boo;              /* boolean */
    double num;            /* number */
    xmlChar *str;          /* string (owned; never NULL for a string result); for a
                            * non-empty node-set the string value of its first node */
    status_t res;
} xpath_result_t;

/* ---- control blocks ---- */
/* A pcb for 'expr', compiled now. NULL only when memory runs out (or 'expr' is NULL);
 * a syntax error is kept in the pcb (parseres, errpos) and is no reason for NULL. */
QORV_EXPORT xpath_pcb_t *xpath_new_pcb(const xmlChar *expr, xpath_getvar_fn_t getvar_fn);
/* The same with the variable callback's context (a script run stack). */
QORV_EXPORT xpath_pcb_t *xpath_new_pcb_ex(const xmlChar *expr, xpath_getvar_fn_t getvar_fn,
                                          void *runstack_context);
/* Independent copy (expression, bindings, callback, context, module, flags). */
QORV_EXPORT xpath_pcb_t *xpath_clone_pcb(const xpath_pcb_t *pcb);
QORV_EXPORT void xpath_free_pcb(xpath_pcb_t *pcb);
/* Bind 'prefix' to namespace URI 'ns' for this expression (an XML prefix in scope where
 * the expression was read); a later binding of the same prefix replaces the earlier.
 * 2 for NULL arguments, 3 when memory runs out. */
QORV_EXPORT status_t xpath_pcb_add_prefix(xpath_pcb_t *pcb, const xmlChar *prefix,
                                          const xmlChar *ns);
QORV_EXPORT const xmlChar *xpath_get_exprstr(const xpath_pcb_t *pcb);
QORV_EXPORT void *xpath_get_runstack_context(const xpath_pcb_t *pcb);

/* ---- results ---- */
QORV_EXPORT xpath_result_t *xpath_new_result(xpath_result_kind_t restype);
QORV_EXPORT void xpath_free_result(xpath_result_t *result);
QORV_EXPORT xpath_result_kind_t xpath_get_restype(const xpath_result_t *result);
/* Conversions by the rules of XPath's boolean(), number() and string(); a node-set
 * converts through the string value of its first node. NULL converts to false, NaN and
 * NULL. xpath_cvt_string returns a heap copy (free with free()); *res 0 or 3. */
QORV_EXPORT bool xpath_cvt_boolean(const xpath_result_t *result);
QORV_EXPORT double xpath_cvt_number(const xpath_result_t *result);
QORV_EXPORT xmlChar *xpath_cvt_string(const xpath_result_t *result, status_t *res);
QORV_EXPORT xpath_resnode_t *xpath_get_first_resnode(const xpath_result_t *result);
QORV_EXPORT xpath_resnode_t *xpath_get_next_resnode(const xpath_resnode_t *resnode);
QORV_EXPORT struct val_value_t_ *xpath_first_resnode_valptr(const xpath_resnode_t *resnode);

#ifdef __cplusplus
}
#endif

#endif
