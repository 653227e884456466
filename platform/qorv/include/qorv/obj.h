/*
 * Schema objects: the nodes of a loaded module's schema tree.
 *
 * An obj_template_t is one schema node - container, leaf, leaf-list, list, choice, case,
 * anyxml, anydata, rpc, action, input, output or notification - imported once from the
 * compiled libyang tree of its module set, with children in schema order, the resolved
 * type of a leaf, defaults, keys, cardinality, config, status, texts, when/must
 * expressions as text and the flags the client keeps per node. Objects under a grouping
 * (grp.h) are imported from the parsed grouping and carry OBJ_FL_GROUPING. Records are
 * owned by their module and live until it is freed; obj_new_template makes a stand-alone
 * record that the caller frees.
 *
 * Walk functions and accessors accept NULL and then return NULL, 0 or false.
 *
 * Not for: values (val_value_t), XPath evaluation, datastore content.
 */
#ifndef VELORIN_QORV_OBJ_H
#define VELORIN_QORV_OBJ_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/dlq.h"
#include "qorv/qorv_const.h"
#include "qorv/qorv.h"
#include "qorv/qorv_export.h"
#include "qorv/qorv_list.h"
#include "qorv/typ.h"
#include "qorv/xml_util.h"
#include "qorv/xmlns.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Object type; the numbers are stored and compared by callers. */
typedef enum obj_type_t_ {
    OBJ_TYP_NONE = 0,
    OBJ_TYP_ANYXML = 1,
    OBJ_TYP_CONTAINER = 2,
    OBJ_TYP_LEAF = 3,
    OBJ_TYP_LEAF_LIST = 4,
    OBJ_TYP_LIST = 5,
    OBJ_TYP_CHOICE = 6,
    OBJ_TYP_CASE = 7,
    OBJ_TYP_USES = 8,
    OBJ_TYP_REFINE = 9,
    OBJ_TYP_AUGMENT = 10,
    OBJ_TYP_RPC = 11,
    OBJ_TYP_RPCIO = 12,      /* input or output of an rpc or action */
    OBJ_TYP_NOTIF = 13,
    OBJ_TYP_ANYDATA = 14,
    OBJ_TYP_ACTION = 15
} obj_type_t;

/* Flag bits of obj_template_t.flags. Bits 23-26 are free for the model mapping and are
 * never touched by the library. */
#define OBJ_FL_CONFIG         0x00000001u  /* effective config true */
#define OBJ_FL_CONFSET        0x00000002u  /* config statement given on the node */
#define OBJ_FL_MANDATORY      0x00000004u
#define OBJ_FL_PRESENCE       0x00000008u  /* presence container */
#define OBJ_FL_KEY            0x00000010u  /* a key leaf of its list */
#define OBJ_FL_ORDERED_USER   0x00000020u  /* ordered-by user */
#define OBJ_FL_PASSWORD       0x00000040u  /* quib-qorv:password */
#define OBJ_FL_CONFIRM_DATA   0x00000080u  /* quib-qorv:confirm-data */
#define OBJ_FL_HIDDEN         0x00000100u  /* quib-qorv:hidden or obj_force_hidden */
#define OBJ_FL_HIDDEN_CLI     0x00000200u  /* quib-qorv:hidden-from-cli */
#define OBJ_FL_ABSTRACT       0x00000400u  /* quib-qorv:abstract */
#define OBJ_FL_DISABLED       0x00000800u  /* obj_force_disabled: never accepted again */
#define OBJ_FL_DELETED        0x00001000u  /* marked deleted by a caller (nodes a deviation
                                              * removes are not imported at all) */
#define OBJ_FL_DATA_DB        0x00002000u  /* a data node of a datastore */
#define OBJ_FL_MOUNTED        0x00004000u  /* below a schema mount point */
#define OBJ_FL_ROOT           0x00008000u  /* may hold a whole datastore */
#define OBJ_FL_ENABLE_CHK     0x00010000u  /* OBJ_FL_ENABLED holds a cached result */
#define OBJ_FL_ENABLED        0x00020000u  /* cached: all if-features true */
#define OBJ_FL_DUP_LOCAL      0x00040000u  /* a sibling of another module has the same name */
#define OBJ_FL_NO_TABLE       0x00080000u  /* quib-qorv:no-table */
#define OBJ_FL_FORCE_TABLE    0x00100000u  /* quib-qorv:force-table */
#define OBJ_FL_CLONED         0x00200000u  /* a clone: skip in child and grouping views (the
                                              * import makes none; callers may mark) */
#define OBJ_FL_MOUNT_POINT    0x00400000u  /* carries a schema mount point */
#define OBJ_FL_MAP_SOURCE     0x00800000u  /* free: model mapping source node */
#define OBJ_FL_MAP_TARGET     0x01000000u  /* free: model mapping target node */
#define OBJ_FL_MAP_CHILD      0x02000000u  /* free: model mapping child map */
#define OBJ_FL_MAP_KEY        0x04000000u  /* free: model mapping key map */
#define OBJ_FL_DONE           0x08000000u  /* bit 27: walk marker, writable by callers */
#define OBJ_FL_GROUPING       0x10000000u  /* imported from a grouping, not a data tree */
#define OBJ_FL_AUGMENTED      0x20000000u  /* added by an augment of another module */
#define OBJ_FL_IN_NOTIF       0x40000000u  /* inside a notification */
#define OBJ_FL_OWNED          0x80000000u  /* stand-alone record from obj_new_template */

struct grp_template_t_;

/* A key of a list (also the entries of a key stack). */
typedef struct obj_key_t_ {
    dlq_hdrT qhdr;
    struct obj_template_t_ *keyobj;
} obj_key_t;

/* A must statement. */
typedef struct obj_must_t_ {
    dlq_hdrT qhdr;
    xmlChar *expr;
    xmlChar *errmsg;
    xmlChar *errapptag;
    xmlChar *descr;
    xmlChar *ref;
} obj_must_t;

/* A unique statement of a list: the descendant paths as written. */
typedef struct obj_unique_t_ {
    dlq_hdrT qhdr;
    xmlChar *xpath;
} obj_unique_t;

typedef struct obj_template_t_ {
    dlq_hdrT qhdr;
    obj_type_t objtype;
    uint32_t flags;                 /* OBJ_FL_* */
    xmlChar *name;
    qorv_module_t *mod;             /* module of the node's namespace */
    qorv_module_t *tkmod;           /* module whose tree holds this record */
    xmlns_id_t nsid;
    struct obj_template_t_ *parent; /* NULL at the top */
    dlq_hdrT datadefQ;              /* children in schema order; rpc/action: input, output */
    dlq_hdrT typedefQ;              /* local typedefs: typ_template_t */
    dlq_hdrT groupingQ;             /* local groupings: grp_template_t */
    dlq_hdrT iffeatureQ;            /* qorv_iffeature_t */
    dlq_hdrT mustQ;                 /* obj_must_t */
    dlq_hdrT keyQ;                  /* obj_key_t, list keys in key order */
    dlq_hdrT uniqueQ;               /* obj_unique_t */
    qorv_list_t defvalQ;            /* leaf-list defaults in order */
    typ_def_t *typdef;              /* leaf, leaf-list: owned */
    xmlChar *defval;                /* leaf default; choice: name of the default case */
    struct obj_template_t_ *defcase;   /* choice: default case or NULL */
    xmlChar *units;
    xmlChar *descr;
    xmlChar *ref;
    xmlChar *alt_descr;             /* quib-qorv:alt-description */
    xmlChar *altname;               /* quib-qorv:alt-name, matched when alt-names is on */
    xmlChar *help_descr;            /* quib-qorv:help */
    xmlChar *info_descr;            /* quib-qorv:info */
    xmlChar *presence;              /* presence text of a container */
    xmlChar *when;                  /* when expression, NULL when none */
    qorv_yang_status_t status;
    uint32_t min_elems;
    uint32_t max_elems;             /* 0 = unbounded */
    xmlChar *tablabel[3];           /* table parameters (obj_set_tabparms) */
    uint8_t tabwidth[3];
    uint8_t tablines;
    uint64_t sid;                   /* SID; 0 when none */
    uint32_t dict_id;               /* SID dictionary id; 0 when none */
    void *mapptr;                   /* back-pointer for the model mapping, not owned */
    void *smroot;                   /* qorv_sm_rootcb_t of a mount point, not owned */
    xmlChar *mount_label;           /* label of a mount point (the extension's argument) */
    xmlChar *main_parm;             /* quib-qorv:main-parameter of an rpc, action or input */
} obj_template_t;

/* Callback of obj_find_template_callback: true accepts the object. */
typedef bool (*obj_test_fn_t)(obj_template_t *obj, void *cookie);

/* ---- creation (stand-alone records) ---- */
QORV_EXPORT obj_template_t *obj_new_template(obj_type_t objtype);
QORV_EXPORT status_t obj_set_name(obj_template_t *obj, const xmlChar *name);
/* Frees a stand-alone record and its children; a record that belongs to a module is
 * left alone (its module frees it). */
QORV_EXPORT void obj_free_template(obj_template_t *obj);

/* ---- lookup ---- */
/* Child by module name (NULL: any module) and exact name; choices and cases are looked
 * through, so the child found is a data node, rpc input/output or action/notification. */
QORV_EXPORT obj_template_t *obj_find_child(obj_template_t *parent, const xmlChar *modname,
                                           const xmlChar *name);
/* Same with a match mode (qorv_const.h). 'alt_names' also matches each node's alternate
 * name (quib-qorv:alt-name); 'dataonly' skips rpc input/output, actions and
 * notifications.
 * *res: 0, 250 when nothing matches, 381 when the mode needs a unique match. */
QORV_EXPORT obj_template_t *obj_find_child_ex(obj_template_t *parent, const xmlChar *modname,
                                              const xmlChar *name, qorv_name_match_t match,
                                              bool alt_names, bool dataonly, status_t *res);
/* Exact name given by pointer and length (not terminated). */
QORV_EXPORT obj_template_t *obj_find_child_str(obj_template_t *parent, const xmlChar *name,
                                               uint32_t namelen);
/* Unique partial match by pointer and length; *matchcount receives the number of
 * matches; NULL unless exactly one matches (an exact match always counts as unique). */
QORV_EXPORT obj_template_t *obj_match_child_str(obj_template_t *parent, const xmlChar *name,
                                                uint32_t namelen, uint32_t *matchcount);
/* Top-level data node, rpc or notification of 'mod' (or of the module named 'modname'
 * in the current view when 'mod' is NULL). */
QORV_EXPORT obj_template_t *obj_find_template_top(qorv_module_t *mod, const xmlChar *modname,
                                                  const xmlChar *name);
QORV_EXPORT obj_template_t *obj_find_template_top_ex(qorv_module_t *mod, const xmlChar *modname,
                                                     const xmlChar *name,
                                                     qorv_name_match_t match, bool alt_names,
                                                     bool dataonly, status_t *res);
/* First top object named 'name' (any name when NULL), in object order, that 'cb'
 * accepts; of 'mod', or of every module of the current view when 'mod' is NULL. */
QORV_EXPORT obj_template_t *obj_find_template_callback(qorv_module_t *mod, const xmlChar *name,
                                                       obj_test_fn_t cb, void *cookie);
/* Object by absolute schema path "/prefix-or-module:name/...". */
QORV_EXPORT obj_template_t *obj_find_template_path(qorv_module_t *mod, const xmlChar *path);

/* ---- walks ---- */
QORV_EXPORT dlq_hdrT *obj_get_datadefQ(obj_template_t *obj);
QORV_EXPORT obj_template_t *obj_first_child(obj_template_t *obj);
QORV_EXPORT obj_template_t *obj_next_child(obj_template_t *obj);
/* Data children through choices and cases, in schema order; the deep walk skips
 * disabled and deleted nodes, rpc input/output, actions and notifications. */
QORV_EXPORT obj_template_t *obj_first_child_deep(obj_template_t *obj);
QORV_EXPORT obj_template_t *obj_next_child_deep(obj_template_t *obj);
/* Same; with 'topcheck' a top-level node (parent NULL) continues with the next top
 * object of its module. */
QORV_EXPORT obj_template_t *obj_next_child_deep_ex(obj_template_t *obj, bool topcheck);
QORV_EXPORT obj_key_t *obj_first_key(obj_template_t *obj);
QORV_EXPORT obj_key_t *obj_next_key(obj_key_t *key);
QORV_EXPORT uint32_t obj_key_count(obj_template_t *obj);
QORV_EXPORT obj_must_t *obj_first_must(obj_template_t *obj);
QORV_EXPORT obj_must_t *obj_next_must(obj_must_t *must);
QORV_EXPORT struct typ_template_t_ *obj_first_typedef(obj_template_t *obj);
QORV_EXPORT struct grp_template_t_ *obj_first_grouping(obj_template_t *obj);
QORV_EXPORT obj_template_t *obj_get_parent(obj_template_t *obj);
/* Parent skipping choices and cases (and rpc input/output); NULL at the top. */
QORV_EXPORT obj_template_t *obj_get_real_parent(obj_template_t *obj);
/* Rpc or action input / output. */
QORV_EXPORT obj_template_t *obj_get_input(obj_template_t *rpc);
QORV_EXPORT obj_template_t *obj_get_output(obj_template_t *rpc);
QORV_EXPORT bool obj_rpc_has_output(obj_template_t *rpc);

/* Key objects of every list from the top down to 'obj' (the object itself included when
 * it is a list), appended to 'keystackQ' as new obj_key_t records; 3 on memory failure.
 * obj_clean_keystackQ frees the records; obj_dump_keystackQ logs them at debug. */
QORV_EXPORT status_t obj_fill_keystackQ(obj_template_t *obj, dlq_hdrT *keystackQ);
QORV_EXPORT void obj_clean_keystackQ(dlq_hdrT *keystackQ);
QORV_EXPORT void obj_dump_keystackQ(dlq_hdrT *keystackQ);

/* ---- accessors ---- */
QORV_EXPORT obj_type_t obj_get_objtype(const obj_template_t *obj);
QORV_EXPORT const xmlChar *obj_get_name(const obj_template_t *obj);
QORV_EXPORT xmlns_id_t obj_get_nsid(const obj_template_t *obj);
QORV_EXPORT qorv_module_t *obj_get_mod(const obj_template_t *obj);
QORV_EXPORT const xmlChar *obj_get_mod_name(const obj_template_t *obj);
QORV_EXPORT const xmlChar *obj_get_mod_prefix(const obj_template_t *obj);
QORV_EXPORT const xmlChar *obj_get_mod_version(const obj_template_t *obj);
/* Name of the type of a leaf or leaf-list ("uint32", "ip-address"); for other nodes
 * the object type string. */
QORV_EXPORT const xmlChar *obj_get_type_name(const obj_template_t *obj);
/* "container", "leaf", "leaf-list", "list", "choice", "case", "anyxml", "anydata",
 * "rpc", "input"/"output", "notification", "action", "uses", "refine", "augment";
 * NULL for OBJ_TYP_NONE. */
QORV_EXPORT const xmlChar *obj_get_typestr(const obj_template_t *obj);
QORV_EXPORT const xmlChar *obj_get_description(const obj_template_t *obj);
QORV_EXPORT const xmlChar *obj_get_alt_description(const obj_template_t *obj);
/* help text, else info text, else the description */
QORV_EXPORT const xmlChar *obj_get_help_description(const obj_template_t *obj);
/* info text, else the description */
QORV_EXPORT const xmlChar *obj_get_info_description(const obj_template_t *obj);
/* Name of the parameter a nameless first word stands for (quib-qorv:main-parameter),
 * written on an rpc or action or on its input; asked of either, the other is looked at
 * too. NULL when none is declared. */
QORV_EXPORT const xmlChar *obj_get_main_parameter(const obj_template_t *obj);
QORV_EXPORT const xmlChar *obj_get_reference(const obj_template_t *obj);
/* Units of the leaf, else of its type chain. */
QORV_EXPORT const xmlChar *obj_get_units(const obj_template_t *obj);
/* Leaf: own default, else the type chain's; choice: default case name; else NULL. */
QORV_EXPORT const xmlChar *obj_get_default(const obj_template_t *obj);
QORV_EXPORT const qorv_list_t *obj_get_defaults(const obj_template_t *obj);   /* leaf-list */
QORV_EXPORT obj_template_t *obj_get_default_case(obj_template_t *choice);
QORV_EXPORT typ_def_t *obj_get_typdef(obj_template_t *obj);
QORV_EXPORT qorv_btype_t obj_get_basetype(const obj_template_t *obj);
QORV_EXPORT const xmlChar *obj_get_presence_string(const obj_template_t *obj);
QORV_EXPORT const xmlChar *obj_get_when(const obj_template_t *obj);
QORV_EXPORT qorv_yang_status_t obj_get_status(const obj_template_t *obj);
QORV_EXPORT uint32_t obj_get_min_elements(const obj_template_t *obj);
QORV_EXPORT uint32_t obj_get_max_elements(const obj_template_t *obj);   /* 0 unbounded */
/* Depth: 1 for a top-level node; choices, cases and input/output count too. */
QORV_EXPORT uint32_t obj_get_level(const obj_template_t *obj);
/* Schema node id "/mod:a/b/c" (module name on the top node and wherever the module
 * changes), choices and cases left out, into a heap copy in *buff that the caller
 * frees; 2 for NULL arguments, 3 when memory runs out. */
QORV_EXPORT status_t obj_gen_object_id(const obj_template_t *obj, xmlChar **buff);

/* ---- predicates ---- */
QORV_EXPORT bool obj_get_config_flag_deep(const obj_template_t *obj);
QORV_EXPORT bool obj_is_config(const obj_template_t *obj);
QORV_EXPORT bool obj_is_data_db(const obj_template_t *obj);
QORV_EXPORT bool obj_is_data(const obj_template_t *obj);   /* a data node kind */
QORV_EXPORT bool obj_is_key(const obj_template_t *obj);
QORV_EXPORT bool obj_is_leafy(const obj_template_t *obj);  /* leaf or leaf-list */
QORV_EXPORT bool obj_is_leaf(const obj_template_t *obj);
QORV_EXPORT bool obj_is_leaf_list(const obj_template_t *obj);
QORV_EXPORT bool obj_is_root(const obj_template_t *obj);
QORV_EXPORT bool obj_is_container(const obj_template_t *obj);
QORV_EXPORT bool obj_is_list(const obj_template_t *obj);
QORV_EXPORT bool obj_is_choice(const obj_template_t *obj);
QORV_EXPORT bool obj_is_case(const obj_template_t *obj);
QORV_EXPORT bool obj_is_anyxml(const obj_template_t *obj);    /* anyxml or anydata */
QORV_EXPORT bool obj_is_rpc(const obj_template_t *obj);
QORV_EXPORT bool obj_is_action(const obj_template_t *obj);
QORV_EXPORT bool obj_is_rpcio(const obj_template_t *obj);
QORV_EXPORT bool obj_is_rpc_input(const obj_template_t *obj);
QORV_EXPORT bool obj_is_rpc_output(const obj_template_t *obj);
QORV_EXPORT bool obj_is_notif(const obj_template_t *obj);
QORV_EXPORT bool obj_in_notif(const obj_template_t *obj);
QORV_EXPORT bool obj_is_sm_rpc(const obj_template_t *obj);    /* rpc below a mount point */
QORV_EXPORT bool obj_is_mounted(const obj_template_t *obj);
QORV_EXPORT bool obj_is_mount_point(const obj_template_t *obj);
/* The label of a mount point; NULL for any other object. */
QORV_EXPORT const xmlChar *obj_get_mount_label(const obj_template_t *obj);
/* Nearest mount point at or above 'obj', NULL when none. */
QORV_EXPORT obj_template_t *obj_get_mount_point(obj_template_t *obj);
QORV_EXPORT bool obj_is_dup_local(const obj_template_t *obj);
QORV_EXPORT void obj_set_dup_local(obj_template_t *obj, bool on);
/* Enabled: not disabled and every if-feature of the node and of its ancestors true
 * under the features' current settings (cached until qorv_clr_enable_chk). */
QORV_EXPORT bool obj_is_enabled(obj_template_t *obj);
QORV_EXPORT bool obj_is_deleted(const obj_template_t *obj);
QORV_EXPORT bool obj_is_hidden(const obj_template_t *obj);
QORV_EXPORT bool obj_is_cli_hidden(const obj_template_t *obj);
QORV_EXPORT bool obj_is_abstract(const obj_template_t *obj);
QORV_EXPORT bool obj_is_mandatory(const obj_template_t *obj);
/* Mandatory itself or through a non-presence container, a choice or a case. */
QORV_EXPORT bool obj_has_mandatory_children(obj_template_t *obj);
QORV_EXPORT bool obj_is_password(const obj_template_t *obj);
QORV_EXPORT bool obj_is_confirm_data(const obj_template_t *obj);
QORV_EXPORT bool obj_is_presence(const obj_template_t *obj);
QORV_EXPORT bool obj_is_ordered_by_user(const obj_template_t *obj);
QORV_EXPORT bool obj_has_when(const obj_template_t *obj);
QORV_EXPORT bool obj_has_children(obj_template_t *obj);
QORV_EXPORT bool obj_has_rw_children(obj_template_t *obj);
QORV_EXPORT bool obj_has_ro_descendants(obj_template_t *obj);
/* A parameter that may be a target template: a container or list with data children. */
QORV_EXPORT bool obj_maybe_target_template(obj_template_t *obj);
/* Clone: augment copies or grouping copies that views list elsewhere. */
QORV_EXPORT bool obj_is_cloned(const obj_template_t *obj);
QORV_EXPORT bool obj_is_done(const obj_template_t *obj);
QORV_EXPORT void obj_set_done(obj_template_t *obj, bool on);

/* ---- permanent marks ---- */
QORV_EXPORT void obj_force_disabled(obj_template_t *obj);
QORV_EXPORT void obj_force_hidden(obj_template_t *obj);
QORV_EXPORT void obj_force_root(obj_template_t *obj);

/* ---- tables ---- */
QORV_EXPORT bool obj_table_enabled(const obj_template_t *obj);
QORV_EXPORT bool obj_table_forced(const obj_template_t *obj);
/* Store up to three labels (NULL allowed) and a line count; each width is the label's
 * length capped at 255. 3 on memory failure (nothing changed). */
QORV_EXPORT status_t obj_set_tabparms(obj_template_t *obj, const xmlChar *label1,
                                      const xmlChar *label2, const xmlChar *label3,
                                      uint8_t linecount);
QORV_EXPORT const xmlChar *obj_get_tablabel(const obj_template_t *obj, uint32_t idx);
QORV_EXPORT uint8_t obj_get_tabwidth(const obj_template_t *obj, uint32_t idx);
QORV_EXPORT uint8_t obj_get_tablines(const obj_template_t *obj);

/* ---- help dumps (log_write) ---- */
/* 'mode' 1 brief, 2 normal, 3 full; nestlevel: how deep children are listed
 * (0 none); indent: starting indent. */
QORV_EXPORT void obj_dump_template(obj_template_t *obj, help_mode_t mode, uint32_t nestlevel,
                                   int32_t indent);
QORV_EXPORT void obj_dump_template_ex(obj_template_t *obj, help_mode_t mode, uint32_t nestlevel,
                                      int32_t indent, bool stdout_out);

/* The library's generic container: a stand-alone container that accepts any child. */
QORV_EXPORT obj_template_t *qorv_get_gen_container(void);

#ifdef __cplusplus
}
#endif

#endif
