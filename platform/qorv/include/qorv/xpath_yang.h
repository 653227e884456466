/*
 * YANG paths against the schema: instance identifiers and schema-instance paths typed by
 * users or read from URLs, resolved to schema objects and turned into value trees; the
 * path texts of schema objects and value nodes; the compiled path of a leafref type.
 *
 * Path syntax accepted by xpath_yang_parse_path_ex2 (RFC 7950 section 9.13 with the
 * client's leniencies): "/" steps of [prefix:]name, where the prefix may be a module
 * prefix or a module name and may be left out (then every loaded module is searched);
 * each step may carry predicates [key='value'], [key="value"], [.='value'] (leaf-list)
 * or [n] (position), and a key value "*" (unquoted) selects no key value. A path
 * without steps ("/") is the root.
 *
 * Not for: XPath expressions in general (xpath.h, xpath1.h).
 */
#ifndef VELORIN_QORV_XPATH_YANG_H
#define VELORIN_QORV_XPATH_YANG_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/qorv_const.h"
#include "qorv/obj.h"
#include "qorv/qorv_export.h"
#include "qorv/typ.h"
#include "qorv/val.h"
#include "qorv/xpath.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Source kinds of xpath_yang_parse_path_ex2. */
#define XP_SRC_DATA_PATH   3u   /* a data-instance path: predicates allowed */
#define XP_SRC_SCHEMA_PATH 4u   /* a schema-instance path: predicates ignored */

/* Instance-identifier text formats of val_gen_instance_id / val_gen_instance_id_ex. */
#define QORV_IFMT_NONE      0u
#define QORV_IFMT_C         1u   /* /name/name[key='v'] without prefixes */
#define QORV_IFMT_XPATH1    2u   /* /pfx:name[pfx:key='v'], single quotes */
#define QORV_IFMT_XPATH2    3u   /* the same with double quotes */
#define QORV_IFMT_CLI       4u   /* full prompt: /pfx:name[key='v'], prefix where the
                                 * module changes */
#define QORV_IFMT_CLI2      5u   /* configuration level: "name key-value name ..." */
#define QORV_IFMT_YANGAPI   6u   /* YANG-API URL: /name/name=v1,v2 (module names where
                                 * the module changes) */
#define QORV_IFMT_RESTCONF  7u   /* RESTCONF URL (RFC 8040 3.5.3): /mod:name/name=v1,v2,
                                 * key values percent-encoded */

/* Protocols of xpath_convert_url_to_path. */
#define XP_URL_RESTCONF 0u
#define XP_URL_YANGAPI  1u

/* The generic root object: a container that holds every top-level node. */
QORV_EXPORT obj_template_t *qorv_get_gen_root(void);

/* Parse the pcb's expression as a YANG path of 'source' kind (XP_SRC_*). 'mod' resolves
 * prefixes first (NULL: module prefixes and names of all loaded modules). 'logerrors'
 * logs a syntax error as "\nError: invalid path '%s' at position %u: %s". Returns 0,
 * 349 for a bad instance identifier, 2 for NULL arguments. */
QORV_EXPORT status_t xpath_yang_parse_path_ex2(xpath_pcb_t *pcb, struct qorv_module_t_ *mod,
                                               uint32_t source, bool logerrors);

/* Resolve a parsed path against the schema below 'rootobj' (qorv_get_gen_root() or a
 * container/list whose children the path names). With 'schemainst' key predicates are
 * not checked. On success *targobj is the object of the last step. 250 when a step
 * names no object, 349 when a predicate names no key leaf of its list or a value is
 * given for a non-list, 331 for an unknown prefix; 'logerrors' logs each failure as
 * "\nError: ..." text. */
QORV_EXPORT status_t xpath_yang_validate_path_ex(xpath_pcb_t *pcb, obj_template_t *rootobj,
                                                 bool schemainst, bool logerrors,
                                                 obj_template_t **targobj);

/* The value tree of a validated path: the top-level node down to the target, every
 * list entry with the key leaves its predicates give, a leaf or leaf-list target with
 * the value of a [.='v'] predicate. *targval is the target inside the tree. The caller
 * frees the tree (its top node). NULL with *res on failure (349 invalid key value). */
QORV_EXPORT val_value_t *xpath_yang_make_instanceid_val(xpath_pcb_t *pcb, status_t *res,
                                                        val_value_t **targval);

/* Convert a RESTCONF or YANG-API resource path ("/mod:name/list=k1,k2/child", key values
 * percent-encoded, module names where the module changes) to an XPath path with module
 * prefixes ("/pfx:name/pfx:list[pfx:key1='k1'][pfx:key2='k2']/pfx:child"). Names are
 * matched with 'match' and 'alt_names'. Returns the heap text (free()), or NULL with
 * *res: 250 unknown node, 349 wrong key count or bad encoding, 3 memory. */
QORV_EXPORT xmlChar *xpath_convert_url_to_path(const xmlChar *urlpath, qorv_name_match_t match,
                                               bool alt_names, uint32_t protocol,
                                               status_t *res);

/* Resolve a RESTCONF-form schema path "/mod:a/b/c" (module name on the first step and
 * where the module changes) to its object. 0, 250 when no object, 349 bad syntax. */
QORV_EXPORT status_t xpath_find_schema_target_restconf(const xmlChar *path,
                                                       obj_template_t **targobj);

/* Path texts of schema objects (choices and cases left out), heap copies in *buff.
 * _xpath: "/pfx:a/pfx:b" with every step prefixed; _unique: "/pfx:a/b" with the
 * prefix where the module changes (for messages). 0, 2 or 3. */
QORV_EXPORT status_t obj_gen_object_id_xpath(const obj_template_t *obj, xmlChar **buff);
QORV_EXPORT status_t obj_gen_object_id_unique(const obj_template_t *obj, xmlChar **buff);
/* "/pfx:a/pfx:b" of the object itself, for compiling with xpath_new_pcb; NULL when
 * memory runs out or obj is NULL. */
QORV_EXPORT xmlChar *obj_make_plain_pathstr(const obj_template_t *obj);

/* Instance identifier of a value node in format 'format' (QORV_IFMT_*), from the top of
 * its tree (a root container such as "data" or "config" is left out). 'stop_at_top' is
 * ignored (kept for callers that pass it). Heap text in *buff; 0, 2, 258 bad format,
 * 3 memory. */
QORV_EXPORT status_t val_gen_instance_id(void *unused, const val_value_t *val, uint32_t format,
                                         bool stop_at_top, xmlChar **buff);
QORV_EXPORT status_t val_gen_instance_id_ex(const val_value_t *val, uint32_t format,
                                            xmlChar **buff);

/* The compiled leafref path of a leafref type (the type itself, or the first leafref
 * member of a union), with its module's prefixes; made on first use and kept for the
 * life of the process. NULL for other types. Callers clone it before evaluating with a
 * variable callback of their own. */
QORV_EXPORT xpath_pcb_t *typ_get_leafref_pcb(const typ_def_t *typdef);

#ifdef __cplusplus
}
#endif

#endif
