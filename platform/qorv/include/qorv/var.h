/*
 * Script variables: named values of four kinds, stored in a run-stack context
 * (runstack.h), the references "$name" and "$$name" of the command language, and the
 * right-hand sides of assignments.
 *
 * Kinds (var_type_t, numbers fixed): 1 local (belongs to one script level: "$1".."$9" and
 * variables created while a script runs), 2 setting ("$$name", read-write), 3 global user
 * variable, 4 system variable (environment facts, read-only). A context keeps one local
 * queue per script level and one global-scope queue holding kinds 2, 3 and 4 together.
 * While a session is current, its session variable queue (runstack_set_session_varQ) is
 * searched before the global queue.
 *
 * Lookup of "$name": the current level's locals, the session queue, globals (3),
 * settings (2), system variables (4). "$$name": settings, then system variables.
 * Variables own their values; setting a name that exists replaces its value (the kind of
 * an existing variable is kept). Names follow YANG identifier rules (or are "1".."9")
 * and are at most VAR_MAX_NAME bytes.
 *
 * A NULL run-stack context means the process default context (the first context made
 * and not yet freed); var_find_global always uses it.
 *
 * Right-hand sides (var_check_script_val): a quoted string; a "$" or "$$" reference (a
 * copy of that value); inline XML ("<...>", read by the caller's loader); "@file" (the
 * file's text; an XML file through the loader); a number; the words "true" and "false";
 * any other text counts as a command when its first word names an RPC of a loaded
 * module (exactly or as a unique abbreviation), else as text.
 *
 * Not for: XPath evaluation (xpath.h), persistence of variables (the engine's files).
 */
#ifndef VELORIN_QORV_VAR_H
#define VELORIN_QORV_VAR_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/dlq.h"
#include "qorv/obj.h"
#include "qorv/qorv_export.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

struct runstack_context_t_;

typedef enum var_type_t_ {
    VAR_TYP_NONE = 0,
    VAR_TYP_LOCAL = 1,
    VAR_TYP_CONFIG = 2,    /* setting, "$$name" */
    VAR_TYP_GLOBAL = 3,
    VAR_TYP_SYSTEM = 4     /* read-only */
} var_type_t;

/* Which side of an assignment a reference is on. */
typedef enum var_side_t_ {
    VAR_SIDE_RIGHT = 0,
    VAR_SIDE_LEFT = 1
} var_side_t;

#define VAR_MAX_NAME 255u

typedef struct qorv_var_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;        /* owned */
    var_type_t vartype;
    val_value_t *val;     /* owned; named like the variable unless it holds a data node */
} qorv_var_t;

/* The engine's variable lookup for data templates: the value of variable 'name' (not
 * terminated; 'namelen' bytes) or NULL with *res set. */
typedef val_value_t *(*var_getvar_cb_t)(const xmlChar *name, uint32_t namelen, void *cookie,
                                        status_t *res);
/* Loader of inline XML text against a schema object (the manager library's
 * mgr_load_xml_buffer): a new value or NULL with *res set. */
typedef val_value_t *(*var_load_xml_fn_t)(const xmlChar *buffer, obj_template_t *obj,
                                          status_t *res);

/* ---- callback ---- */
QORV_EXPORT void var_set_getvar_cb(var_getvar_cb_t cb, void *cookie);
/* Call the installed callback; NULL with *res 274 when none is installed. */
QORV_EXPORT val_value_t *var_call_getvar_cb(const xmlChar *name, uint32_t namelen,
                                            status_t *res);

/* ---- lookup ---- */
/* Value of global user variable 'name' (namelen bytes) of the default context. */
QORV_EXPORT val_value_t *var_find_global(const xmlChar *name, uint32_t namelen);
/* Value of 'name' by the "$name" lookup order; NULL when none. */
QORV_EXPORT val_value_t *var_find(struct runstack_context_t_ *rcxt, const xmlChar *name);
/* Value of the variable 'name' of exactly kind 'vartype' (locals: current level). */
QORV_EXPORT val_value_t *var_get(struct runstack_context_t_ *rcxt, const xmlChar *name,
                                 var_type_t vartype);
QORV_EXPORT val_value_t *var_get_local(struct runstack_context_t_ *rcxt, const xmlChar *name);
/* The variable record itself (same rules as var_get). */
QORV_EXPORT qorv_var_t *var_get_rec(struct runstack_context_t_ *rcxt, const xmlChar *name,
                                    uint32_t namelen, var_type_t vartype);

/* Walk: 'local' true walks the current level's locals, false the global-scope queue
 * (kinds 2, 3 and 4 mixed, in creation order). */
QORV_EXPORT qorv_var_t *var_get_first(struct runstack_context_t_ *rcxt, bool local);
QORV_EXPORT qorv_var_t *var_get_next(qorv_var_t *var);

/* ---- setting ---- */
/* Store 'val' (taken over in every case: freed on failure) under 'name' (namelen bytes).
 * 361 when a system variable (kind 4) of that name exists already (only
 * var_set_from_string replaces those); 228 for an invalid name; 3 on memory failure. */
QORV_EXPORT status_t var_set_move(struct runstack_context_t_ *rcxt, const xmlChar *name,
                                  uint32_t namelen, var_type_t vartype, val_value_t *val);
/* Store a string value made from 'valstr' (kind 4 allowed: creates system variables). */
QORV_EXPORT status_t var_set_from_string(struct runstack_context_t_ *rcxt, const xmlChar *name,
                                         var_type_t vartype, const xmlChar *valstr);
/* Store a copy of 'val' (not taken over). */
QORV_EXPORT status_t var_set_str(struct runstack_context_t_ *rcxt, const xmlChar *name,
                                 uint32_t namelen, const val_value_t *val, var_type_t vartype);
/* Store 'val' (taken over) as global user variable 'name' in the queue 'varQ' of
 * qorv_var_t (a profile's own queue, or a context's global queue). */
QORV_EXPORT status_t var_set_move_que_global(dlq_hdrT *varQ, const xmlChar *name,
                                             val_value_t *val);
/* Remove a variable; 250 when it does not exist, 361 for kind 4. */
QORV_EXPORT status_t var_unset(struct runstack_context_t_ *rcxt, const xmlChar *name,
                               uint32_t namelen, var_type_t vartype);

/* ---- queues ---- */
/* Free the variables of kind 'vartype' in 'varQ'. */
QORV_EXPORT void var_clean_type_from_varQ(dlq_hdrT *varQ, var_type_t vartype);
/* Free every variable of 'varQ'. */
QORV_EXPORT void var_clean_varQ(dlq_hdrT *varQ);
/* Detach the values of 'varQ' from schema objects (their modules are about to go):
 * names become owned, the values keep their text, base type and children. */
QORV_EXPORT void var_cvt_generic(dlq_hdrT *varQ);
QORV_EXPORT void var_free(qorv_var_t *var);

/* ---- the command language ---- */
/* Parse a variable reference at the start of 'line' (no leading blanks). *len receives
 * the bytes of the reference ("$" or "$$" and the name), 0 when the text is not one;
 * *vartype the kind: an existing variable's kind; a new "$name" is local while a script
 * runs, else global; "$$name" is a setting (4 when it names a system variable, 3 when it
 * names no setting but an existing global user variable; a new name gives 2 with no
 * *curval, and the caller decides what a name that is no setting becomes).
 * The name (*name, *namelen) points into 'line'. *curval receives the current value or NULL.
 * 228 for a name longer than VAR_MAX_NAME. */
QORV_EXPORT status_t var_check_ref(struct runstack_context_t_ *rcxt, const xmlChar *line,
                                   var_side_t side, uint32_t *len, var_type_t *vartype,
                                   const xmlChar **name, uint32_t *namelen,
                                   val_value_t **curval);

/* Evaluate the right-hand side 'strval' of an assignment (see the header text). 'obj'
 * types the value when given (the target's current schema object); 'isdo' marks a
 * line of the do command and is accepted as given. Returns a new value; NULL with *res 0
 * when the text is a command; NULL with an error status otherwise (360 unknown
 * variable, 239 open quote, 226 missing file, the loader's status). */
QORV_EXPORT val_value_t *var_check_script_val(struct runstack_context_t_ *rcxt,
                                              obj_template_t *obj, const xmlChar *strval,
                                              bool isdo, var_load_xml_fn_t loadfn,
                                              status_t *res);
/* A script value for a target object: like var_check_script_val, but the text is never
 * a command (plain text becomes a value of 'obj'), and the value takes the object's
 * name and namespace. NULL with *res set on failure. */
QORV_EXPORT val_value_t *var_get_script_val_ex(struct runstack_context_t_ *rcxt,
                                               obj_template_t *parentobj, obj_template_t *obj,
                                               const xmlChar *strval, bool istop,
                                               var_load_xml_fn_t loadfn, status_t *res);

/* Data templates: replace, in place, every string leaf below 'val' whose whole text is
 * "$name" or "${name}" by a copy of that variable's value (found through the getvar
 * callback, else var_find). 360 for an unknown variable unless ignore-missing-vars is
 * set (qorv_ignore_missing_vars), then the leaf stays. */
QORV_EXPORT status_t var_replace_subtree(struct runstack_context_t_ *rcxt, val_value_t *val);

/* Core switches of variable use (settings ignore-missing-vars and use-data-templates):
 * with ignore-missing-vars, unknown variables in data templates are left as they are;
 * qorv_data_templates_ok tells whether data templates are in use. Both start false. */
QORV_EXPORT void qorv_ignore_missing_vars(bool ignore);
QORV_EXPORT void qorv_use_data_templates(bool use);
QORV_EXPORT bool qorv_data_templates_ok(void);

#ifdef __cplusplus
}
#endif

#endif
