/*
 * Value trees: the data, request, reply and settings nodes of the core library.
 *
 * A val_value_t is one node: a container, a list entry, a leaf, one leaf-list entry, an
 * anyxml/anydata node, or a node the schema does not know (kept as a container or a
 * string leaf, never dropped). Every node has a name, a namespace id and, when the
 * schema knows it, its obj_template_t. Complex nodes own their children in order;
 * simple nodes hold their value both as parsed numbers (where the type has them) and as
 * the canonical text in 'str'. Attributes and metadata are nodes too (extra->metaQ).
 * Freeing a node frees its subtree and unlinks it from its parent.
 *
 * In anyxml, anydata and unknown content, text between child elements and comments are
 * kept in document order as nameless child nodes flagged VAL_FL_TEXT or VAL_FL_COMMENT
 * (their text in 'str'); white space alone between elements is not kept.
 *
 * Leaf-list entries are separate sibling nodes, one per entry. Choices and cases do not
 * appear in value trees: their members are children of the enclosing node.
 *
 * Identityref values keep the namespace id of the identity's module (idref_nsid) and the
 * identity name (str). Instance-identifier values keep their text with every prefix
 * replaced by the module name ("/ietf-interfaces:interfaces/ietf-interfaces:interface[
 * ietf-interfaces:name='eth0']"); the XML and JSON writers turn this back into prefixes
 * or RFC 7951 form. A text whose prefixes cannot be resolved is kept as given, with a
 * non-zero res.
 *
 * Functions accept NULL and then do nothing or return NULL, 0, false or 2
 * (STATUS_INTERNAL_PTR). Owned results are freed with val_free_value or free().
 *
 * Not for: XPath (xpath.h), reading or writing XML/JSON (xml_rd.h, xml_wr.h, json_rd.h,
 * json_wr.h), dumps (val_dump.h), defaults and instance checks (val_util.h).
 */
#ifndef VELORIN_QORV_VAL_H
#define VELORIN_QORV_VAL_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/dlq.h"
#include "qorv/qorv_const.h"
#include "qorv/obj.h"
#include "qorv/qorv_export.h"
#include "qorv/typ.h"
#include "qorv/xml_util.h"
#include "qorv/xmlns.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

struct xpath_pcb_t_;
struct _xmlRegexp;

/* Flag bits of val_value_t.flags. */
#define VAL_FL_FIRST      0x00000001u  /* whole-request marker: sent unchanged */
#define VAL_FL_DEFSET     0x00000002u  /* filled in from the YANG default */
#define VAL_FL_DUPDONE    0x00000004u  /* walk marker for callers */
#define VAL_FL_UNKNOWN    0x00000008u  /* the schema does not know this node */
#define VAL_FL_META       0x00000010u  /* an attribute / metadata node */
#define VAL_FL_WITHDEF    0x00000020u  /* carried wd:default="true" */
#define VAL_FL_DIRTY      0x00000040u  /* changed since read (for callers) */
#define VAL_FL_MIXED      0x00000080u  /* anydata/unknown element with text among children */
#define VAL_FL_TEXT       0x00000100u  /* a piece of text among the children (str) */
#define VAL_FL_COMMENT    0x00000200u  /* a comment among the children (str) */
/* 'str' lives in the node's own block, right after it (readers store short texts so):
 * it is freed with the node, never alone. Set a value through val_set_simval and the
 * like, which know this, rather than by assigning 'str'. */
#define VAL_FL_STR_INNODE 0x00000400u
/* The node has an extra record (val_get_extra); set and cleared by the library only.
 * (0x0800 and 0x1000 are the JSON reader's, see json/json_flags.h.) */
#define VAL_FL_EXTRA      0x00002000u

/* Edit operations as stored in editop (same numbers as op_editop_t). */
#define VAL_EDITOP_NONE 0u
#define VAL_EDITOP_MERGE 1u
#define VAL_EDITOP_REPLACE 2u
#define VAL_EDITOP_CREATE 3u
#define VAL_EDITOP_DELETE 4u
#define VAL_EDITOP_REMOVE 7u

/* An entry of a list entry's index chain: points at a key child (not owned). */
typedef struct val_index_t_ {
    dlq_hdrT qhdr;
    struct val_value_t_ *val;
} val_index_t;

/* A prefix binding that the text of a node relies on, kept as it was read: the text of
 * an invalid value kept as given, or of anyxml/anydata/unknown content (QNames in
 * text). The XML writer declares it again where the node is written. */
typedef struct val_nsbind_t_ {
    struct val_nsbind_t_ *next;
    xmlns_id_t nsid;
    xmlChar *prefix;                /* owned */
} val_nsbind_t;

/* The parts of a node that most nodes of a large reply do without, in a record of their
 * own allocated when first needed and kept beside the node (VAL_FL_EXTRA says it has one).
 * Read them through val_get_extra, which gives an empty record for a node without one. */
typedef struct val_extra_t_ {
    dlq_hdrT metaQ;                 /* val_value_t attributes/metadata (string leaves) */
    dlq_hdrT indexQ;                /* val_index_t: key children of a list entry; the
                                     * readers leave it empty (see val_get_index) */
    xmlChar *dname;                 /* owned name when not the object's */
    const typ_def_t *typdef;        /* type when not the object's (see val_typdef) */
    xmlChar *extern_fspec;          /* QORV_BT_EXTERN: file whose content is the value */
    xmlChar *intern_buf;            /* QORV_BT_INTERN: raw XML text sent unchanged */
    struct xpath_pcb_t_ *xpathpcb;  /* parsed expression of an XPath-typed leaf; owned */
    val_nsbind_t *nsbind;           /* prefixes the text relies on; owned */
} val_extra_t;

/* Ordered so that no padding is left: a reply holds millions of these. What a node can
 * find from its object (its name, its type) is not kept in it.
 *
 * A simple value never has children, and a node that can have children never has a
 * number, so the two share their place: 'childQ' is read only where val_is_simple is
 * false (through val_child_queue where the node may be either), the number fields only
 * where it is true. A node starts zeroed, which both read as empty; a node whose base
 * type changes between the two goes through val_set_btyp. */
typedef struct val_value_t_ {
    dlq_hdrT qhdr;                  /* link in the parent's childQ or a caller's queue */
    struct val_value_t_ *parent;    /* NULL at the top and for detached nodes */
    obj_template_t *obj;            /* NULL when the schema does not know the node */
    union {
        dlq_hdrT childQ;            /* val_value_t children in order; zeroed: none yet */
        struct {                    /* simple values only */
            union {                 /* the one that fits the base type */
                int64_t inum;       /* int8..int64, enum value, decimal64 scaled */
                uint64_t unum;      /* uint8..uint64 */
                double dnum;        /* float64 */
            };
            xmlns_id_t idref_nsid;  /* identityref: the identity's module namespace */
            qorv_btype_t unbtyp : 8;  /* union, leafref: base type of the text's member */
            bool boo;               /* boolean; empty: present */
            uint8_t fdigits;        /* decimal64 fraction digits */
        };
    };
    xmlChar *str;                   /* canonical text; NULL for containers and empty */
    status_t res;                   /* per-node status: 0 = valid value */
    uint16_t flags;                 /* VAL_FL_* */
    xmlns_id_t nsid;                /* 0 = no namespace */
    qorv_btype_t btyp : 8;          /* QORV_BT_CONTAINER, LIST, ANYDATA or a simple type */
    uint8_t editop;                 /* VAL_EDITOP_* from an nc:operation attribute */
} val_value_t;
#ifdef __cplusplus
static_assert(sizeof(val_value_t) <= 64, "a value node grew: every node of a reply pays");
#endif

/* Whether nodes of base type 'btyp' hold a simple value (and so never children). */
static inline bool val_btyp_is_simple(qorv_btype_t btyp) {
    return btyp >= QORV_BT_BITS && btyp <= QORV_BT_IDREF;
}

/* The children of a node, NULL for a simple value (whose number fields share the place):
 * for code that walks nodes of either kind. */
static inline const dlq_hdrT *val_child_queue_c(const val_value_t *val) {
    return val != NULL && !val_btyp_is_simple(val->btyp) ? &val->childQ : NULL;
}
static inline dlq_hdrT *val_child_queue(val_value_t *val) {
    return (dlq_hdrT *)val_child_queue_c(val);
}

/* The node's extra record, or a shared empty one (never NULL; not to be changed). */
QORV_EXPORT const val_extra_t *val_get_extra(const val_value_t *val);

/* The node's own extra record, to change it; made on first use (NULL when memory runs
 * out). Names, types and bindings have setters of their own (val_set_name, ...). */
QORV_EXPORT val_extra_t *val_own_extra(val_value_t *val);

/* Name of a node: its own (extra->dname, see val_set_name), else its object's; "" for a
 * node that has neither. */
static inline const xmlChar *val_name(const val_value_t *val) {
    if (val->flags & VAL_FL_EXTRA) {
        const xmlChar *own = val_get_extra(val)->dname;
        if (own != NULL) {
            return own;
        }
    }
    return val->obj != NULL && val->obj->name != NULL ? val->obj->name : (const xmlChar *)"";
}

/* Type of a leaf or leaf-list node: its object's, unless the node was given another
 * (val_set_typdef); NULL for other nodes and nodes the schema does not know. */
static inline const typ_def_t *val_typdef(const val_value_t *val) {
    if (val->flags & VAL_FL_EXTRA) {
        const typ_def_t *own = val_get_extra(val)->typdef;
        if (own != NULL) {
            return own;
        }
    }
    const obj_template_t *obj = val->obj;
    return obj != NULL && (obj->objtype == OBJ_TYP_LEAF || obj->objtype == OBJ_TYP_LEAF_LIST)
               ? obj->typdef
               : NULL;
}

/* ---- creation and release ---- */
QORV_EXPORT val_value_t *val_new_value(void);
/* Shape a new node by a schema object: name, namespace, base type, type. */
QORV_EXPORT void val_init_from_template(val_value_t *val, obj_template_t *obj);
/* Frees the node and its subtree; unlinks it from its parent first. */
QORV_EXPORT void val_free_value(val_value_t *val);
/* Frees every value of a queue of val_value_t. */
QORV_EXPORT void val_clean_valQ(dlq_hdrT *valQ);
/* Deep copy (children, metadata, index chain, xpath block through its hook); NULL when
 * memory runs out. The copy has no parent. */
QORV_EXPORT val_value_t *val_clone(const val_value_t *val);
/* A new configuration root node ("config" in the NETCONF namespace). */
QORV_EXPORT val_value_t *val_make_config_root(void);
/* A node named after the rpc's input whose content is the file 'fspec', sent unchanged
 * (base type QORV_BT_EXTERN). */
QORV_EXPORT val_value_t *val_make_external_value(obj_template_t *rpc, const xmlChar *fspec);
/* A node holding raw XML text sent unchanged (base type QORV_BT_INTERN). */
QORV_EXPORT val_value_t *val_make_rawxml_value(const xmlChar *name, xmlns_id_t nsid,
                                               const xmlChar *xmltext);

/* Change the node's base type. Between a simple value and a node that can hold children
 * the shared fields are cleared (the node's children or number go: give it the new kind
 * while it has neither). */
QORV_EXPORT void val_set_btyp(val_value_t *val, qorv_btype_t btyp);

/* Give the node a type other than its object's (NULL: the object's again); kept in its
 * extra record only when it differs. 3 on memory failure. */
QORV_EXPORT status_t val_set_typdef(val_value_t *val, const typ_def_t *typdef);

/* ---- names ---- */
/* Rename (owned copy of 'name'); 3 on memory failure. */
QORV_EXPORT status_t val_set_name(val_value_t *val, const xmlChar *name);
/* Rename and set the namespace in one step. */
QORV_EXPORT status_t val_set_qname(val_value_t *val, xmlns_id_t nsid, const xmlChar *name);
/* Set the namespace id of the node and its whole subtree. */
QORV_EXPORT void val_change_nsid2(val_value_t *val, xmlns_id_t nsid);
/* Give the node an owned copy of its name (so it outlives its schema object). */
QORV_EXPORT status_t val_force_dname(val_value_t *val);
/* Module name of the node's namespace (xmlns registry), else of its object; NULL. */
QORV_EXPORT const xmlChar *val_get_mod_name(const val_value_t *val);
QORV_EXPORT const xmlChar *val_get_mod_prefix(const val_value_t *val);

/* ---- children ---- */
QORV_EXPORT val_value_t *val_get_first_child(const val_value_t *parent);
QORV_EXPORT val_value_t *val_get_last_child(const val_value_t *parent);
/* Next sibling (any name), NULL at the end. */
QORV_EXPORT val_value_t *val_get_next_child(const val_value_t *child);
QORV_EXPORT val_value_t *val_get_prev_child(const val_value_t *child);
QORV_EXPORT uint32_t val_child_cnt(const val_value_t *parent);
/* First child named 'name' of module 'modname' (NULL: any namespace). */
QORV_EXPORT val_value_t *val_find_child(const val_value_t *parent, const xmlChar *modname,
                                        const xmlChar *name);
/* Same, by namespace id (0: any namespace). */
QORV_EXPORT val_value_t *val_child_find(const val_value_t *parent, xmlns_id_t nsid,
                                        const xmlChar *name);
/* Next sibling with the same namespace and name (next list entry / leaf-list entry). */
QORV_EXPORT val_value_t *val_child_next_same(const val_value_t *child);
QORV_EXPORT val_value_t *val_next_child_same(const val_value_t *child);
/* The child of 'parent' that matches 'node': same namespace and name, for a list entry
 * equal keys, for a leaf-list entry an equal value. */
QORV_EXPORT val_value_t *val_first_child_match(const val_value_t *parent, const val_value_t *node);
QORV_EXPORT val_value_t *val_child_find_same(const val_value_t *parent, const val_value_t *node);
/* First descendant (depth first, document order, 'start' excluded) named 'name' of
 * module 'modname' (NULL: any). */
QORV_EXPORT val_value_t *val_find_descendant(const val_value_t *start, const xmlChar *modname,
                                             const xmlChar *name);
/* First descendant whose object is 'obj', not descending below nodes whose object is
 * 'stopobj' (NULL: no stop). 0 and *foundval set, 225 when none. */
QORV_EXPORT status_t val_find_descendant_obj2(const val_value_t *start, const obj_template_t *obj,
                                              val_value_t **foundval,
                                              const obj_template_t *stopobj);

/* ---- adding and removing children ---- */
/* Append 'child' as the last child of 'parent' (a child still linked elsewhere is
 * unlinked first). */
QORV_EXPORT void val_add_child(val_value_t *child, val_value_t *parent);
QORV_EXPORT status_t val_child_add(val_value_t *child, val_value_t *parent);
QORV_EXPORT status_t val_child_add_last(val_value_t *child, val_value_t *parent);
/* Insert in schema order: after the last sibling whose object comes earlier in the
 * parent's schema, and after existing instances of the same object. */
QORV_EXPORT void val_add_child_sorted(val_value_t *child, val_value_t *parent);
/* Add a choice member and move siblings that belong to other cases of the same choice
 * (at any depth of choice nesting) into 'cleanQ' (the caller frees them). */
QORV_EXPORT status_t val_child_add_clean2(val_value_t *parent, val_value_t *child,
                                          dlq_hdrT *cleanQ);
/* Put 'newval' in the place of 'oldval'; 'oldval' ends detached (caller frees it). */
QORV_EXPORT void val_child_swap(val_value_t *newval, val_value_t *oldval);
/* Unlink from its parent; not freed. */
QORV_EXPORT void val_remove_child(val_value_t *child);
/* Move all children of 'from' to the end of 'to'. */
QORV_EXPORT void val_move_children(val_value_t *from, val_value_t *to);

/* ---- simple values ---- */
/* A leaf or leaf-list value of 'obj' from text. *res: 0; 288 out of range, 222 wrong
 * length, 333 pattern, 290 bad enum, 241 bad number, 258 other invalid text, 3 memory.
 * The node is returned also when the text is invalid (its res then holds the status),
 * except on memory failure and for an object that is not a leaf or leaf-list (231),
 * which give NULL. */
QORV_EXPORT val_value_t *val_make_simval_obj(obj_template_t *obj, const xmlChar *text,
                                             status_t *res);
/* Set a simple node's value from text, checked against its type (the node's typdef;
 * an untyped node takes the text as a string). Returns the node's new res; 231 for a
 * complex, raw-XML or external node (left unchanged). */
QORV_EXPORT status_t val_set_simval(val_value_t *val, const xmlChar *text);
/* Same with an explicit type and name. */
QORV_EXPORT status_t val_set_simval_obj(val_value_t *val, obj_template_t *obj,
                                        const xmlChar *text);
/* Set a string leaf without type checks (unknown data, anydata text). */
QORV_EXPORT status_t val_set_string(val_value_t *val, const xmlChar *text);
/* Text form of a simple value (the canonical text; identityref "prefix:name";
 * empty ""); heap copy or NULL. */
QORV_EXPORT xmlChar *val_make_sprintf_string(const val_value_t *val);
/* Command-line text of a simple value into 'buff' (NULL: length only in *len); 231 for
 * a complex node. The buffer must hold *len + 1 bytes. */
QORV_EXPORT status_t val_sprintf_simval_nc(xmlChar *buff, const val_value_t *val, uint32_t *len);
/* Binary value text, at most 'maxlen' bytes written (plus terminator; 'buff' holds
 * maxlen + 1); *len receives the length written (the full length when buff is NULL). */
QORV_EXPORT status_t val_sprintf_binary(xmlChar *buff, const val_value_t *val, uint32_t maxlen,
                                        uint32_t *len);

/* Text tests. */
QORV_EXPORT bool val_need_quotes(const xmlChar *str);    /* empty, white space or quotes */
QORV_EXPORT bool val_any_whitespace(const xmlChar *str);
QORV_EXPORT bool val_has_dquotes(const xmlChar *str);
/* Whether the compiled libxml2 regular expression matches 'line' (a trailing newline of
 * the line is ignored; libxml2 expressions match the whole text). */
QORV_EXPORT bool val_pattern_match(struct _xmlRegexp *regex, const xmlChar *line);

/* ---- comparison ---- */
/* 0 when equal trees (names, namespaces, values, children in the same order); non-zero
 * otherwise (-1 / 1 order simple values of one type). Metadata is not compared;
 * numbers compare by value ("007" equals "7" once parsed). */
QORV_EXPORT int32_t val_compare(const val_value_t *a, const val_value_t *b);
/* Equality as an edit sees it: with 'ismerge', b may lack children a has. */
QORV_EXPORT int32_t val_compare_for_edit(const val_value_t *a, const val_value_t *b,
                                         bool ismerge);
/* 0 when the value's text form equals 'str'. */
QORV_EXPORT int32_t val_compare_to_string(const val_value_t *val, const xmlChar *str,
                                          status_t *res);
/* Two list entries (or any nodes) with equal key values. */
QORV_EXPORT bool val_index_match(const val_value_t *a, const val_value_t *b);

/* ---- prefix bindings ---- */
/* Keep a binding of 'prefix' to 'nsid' that the node's text relies on, for the XML writer
 * to declare where the node is written (a prefix already kept is not added again). 3 on
 * memory failure. */
QORV_EXPORT status_t val_add_nsbind(val_value_t *val, const xmlChar *prefix, xmlns_id_t nsid);

/* ---- metadata / attributes ---- */
/* Add an attribute node (string) 'name' in namespace 'nsid' with text 'value'. */
QORV_EXPORT status_t val_add_meta(val_value_t *val, xmlns_id_t nsid, const xmlChar *name,
                                  const xmlChar *value);
QORV_EXPORT val_value_t *val_find_meta(const val_value_t *val, xmlns_id_t nsid,
                                       const xmlChar *name);   /* nsid 0: any */
QORV_EXPORT val_value_t *val_first_meta(const val_value_t *val);
QORV_EXPORT val_value_t *val_next_meta(const val_value_t *meta);
QORV_EXPORT void val_remove_meta(val_value_t *meta);          /* unlink and free */
/* RFC 6243's tag of a reported default ("wd:default" in XML, JSON's
 * "ietf-netconf-with-defaults:default"); the displays show it even without metadata.
 * val_tagged_default: the node carries that tag with the value true. */
QORV_EXPORT bool val_meta_is_withdef(const val_value_t *meta);
QORV_EXPORT bool val_tagged_default(const val_value_t *val);
/* Move all attributes of 'from' to the end of 'to's. */
QORV_EXPORT void val_move_metadata(val_value_t *from, val_value_t *to);
/* Set nc:operation (1 merge, 2 replace, 3 create, 4 delete, 7 remove); an existing
 * operation attribute is replaced. 258 for other numbers. */
QORV_EXPORT status_t val_add_one_operation_attr(val_value_t *val, uint32_t editop);
/* The text of the etag attribute (any namespace), NULL when none. */
QORV_EXPORT const xmlChar *val_get_etag(const val_value_t *val);

/* ---- accessors and tests ---- */
QORV_EXPORT bool val_set_by_default(const val_value_t *val);
QORV_EXPORT const xmlChar *val_get_str(const val_value_t *val);   /* str, NULL when none */
QORV_EXPORT uint16_t val_get_u16(const val_value_t *val);
QORV_EXPORT uint32_t val_get_u32(const val_value_t *val);
QORV_EXPORT uint64_t val_get_u64(const val_value_t *val);
QORV_EXPORT int32_t val_get_int32(const val_value_t *val);
QORV_EXPORT int64_t val_get_int64(const val_value_t *val);
QORV_EXPORT bool val_get_bool(const val_value_t *val);
QORV_EXPORT bool val_is_raw_xml(const val_value_t *val);     /* QORV_BT_INTERN */
QORV_EXPORT bool val_is_extern(const val_value_t *val);      /* QORV_BT_EXTERN */
QORV_EXPORT bool val_is_data(const val_value_t *val);        /* object is a data node */
QORV_EXPORT bool val_is_simple(const val_value_t *val);      /* holds a simple value */
QORV_EXPORT bool val_is_complex(const val_value_t *val);     /* may hold children */
QORV_EXPORT bool val_is_string(const val_value_t *val);
QORV_EXPORT bool val_is_enum(const val_value_t *val);
QORV_EXPORT bool val_is_empty_type(const val_value_t *val);
QORV_EXPORT bool val_is_list_entry(const val_value_t *val);
QORV_EXPORT bool val_is_leaf_list_entry(const val_value_t *val);
QORV_EXPORT bool val_is_unknown(const val_value_t *val);
/* Base type of the simple value (the member type for unions and leafrefs). */
QORV_EXPORT qorv_btype_t val_get_basetype(const val_value_t *val);

/* Generic stand-alone templates owned by the library: a string leaf, an anyxml node, a
 * float64 leaf named "data" and a string leaf named "data". */
QORV_EXPORT obj_template_t *val_get_gen_string_obj(void);
QORV_EXPORT obj_template_t *val_get_gen_anyxml_obj(void);
QORV_EXPORT obj_template_t *val_get_gen_number_data_obj(void);
QORV_EXPORT obj_template_t *val_get_gen_string_data_obj(void);

/* ---- hooks filled in by the XPath code ---- */
/* Free / copy the xpath control block of a value. */
typedef void (*val_xpath_free_fn_t)(struct xpath_pcb_t_ *pcb);
typedef struct xpath_pcb_t_ *(*val_xpath_clone_fn_t)(const struct xpath_pcb_t_ *pcb);
QORV_EXPORT void val_set_xpath_hooks(val_xpath_free_fn_t freefn, val_xpath_clone_fn_t clonefn);
/* Evaluate 'obj's when expression with 'parent' as the context. *condresult receives the
 * result; a non-zero status means it could not be evaluated. Without a hook every when
 * counts true. */
typedef status_t (*val_when_fn_t)(val_value_t *parent, obj_template_t *obj,
                                  val_value_t *root, bool *condresult);
QORV_EXPORT void val_set_when_hook(val_when_fn_t fn);
QORV_EXPORT val_when_fn_t val_get_when_hook(void);

#ifdef __cplusplus
}
#endif

#endif
