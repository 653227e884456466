// Value trees as XPath trees (RFC 7950 section 6.4.1): the document root is the value
// given as root, every value node is an element, a leaf's value is also a text child,
// metadata are attributes. Also the value-tree entry of the evaluator, variables, and
// the YANG functions' schema knowledge (deref, derived-from, enum-value).
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qorv/qorv.h"
#include "qorv/typ.h"
#include "qorv/val.h"
#include "qorv/xmlns.h"
#include "xpath/xpath_run.h"

namespace {

// sub values of a node pair
constexpr uintptr_t kElem = 0;
// A leaf and its text share one value pointer and differ just in sub: {v, 0} is the element and
// {v, 1} its text. Code that looks at the pointer alone can't tell them apart.
constexpr uintptr_t kText = 1;

// The cookie handed to the callbacks of kValOps. It lives on the stack of the function that starts
// the evaluation; result nodes point to values and not to this record, so they stay usable after
// it is gone.
struct ValTree {
    const val_value_t *root;
    bool configonly;
    xpath_pcb_t *pcb;
};

const val_value_t *V(xpath_node_t n) { return static_cast<const val_value_t *>(n.ptr); }
// A null value forces sub to 0, so "no node" has a single form whichever sub was asked for.
xpath_node_t N(const val_value_t *v, uintptr_t sub = kElem) { return xpath_node_t{v, v ? sub : 0}; }
ValTree *T(void *cookie) { return static_cast<ValTree *>(cookie); }

bool is_meta(const val_value_t *v) { return (v->flags & VAL_FL_META) != 0; }

// Hides non-configuration data in config-only evaluation. Values without a schema object, or whose
// object isn't a data node, stay visible. The test is applied when stepping to children and
// siblings, not to the context node or to parents.
bool hidden(const ValTree *t, const val_value_t *v) {
    return t->configonly && v->obj && obj_is_data(v->obj) && !obj_is_config(v->obj);
}

// The type alone isn't enough: a value that has children isn't simple, whatever its type says.
bool simple(const val_value_t *v) {
    return v->btyp != QORV_BT_CONTAINER && v->btyp != QORV_BT_LIST &&
           v->btyp != QORV_BT_ANYDATA && v->btyp != QORV_BT_CHOICE && v->btyp != QORV_BT_CASE &&
           v->btyp != QORV_BT_LEAF_LIST && v->btyp != QORV_BT_NONE && dlq_empty(val_child_queue_c(v));
}

}  // namespace

// Text of a simple value as XPath sees it; identityrefs in their "prefix:name" form.
std::string qxp::val_text(const val_value_t *v) {
    // The prefix is the one registered for the identity's namespace. An identity "ether" in a
    // module with prefix "ex" gives "ex:ether", and without a known prefix just "ether".
    if (v->btyp == QORV_BT_IDREF && v->str) {
        const xmlChar *pfx = v->idref_nsid ? xmlns_get_ns_prefix(v->idref_nsid) : nullptr;
        std::string s = pfx ? std::string(reinterpret_cast<const char *>(pfx)) + ":" : "";
        return s + reinterpret_cast<const char *>(v->str);
    }
    // Stored text comes first; the typed fields below are formatted just when there is none.
    if (v->str) return reinterpret_cast<const char *>(v->str);
    char buf[64];
    switch (v->btyp) {
    case QORV_BT_INT8: case QORV_BT_INT16: case QORV_BT_INT32: case QORV_BT_INT64:
        snprintf(buf, sizeof buf, "%" PRId64, v->inum);
        return buf;
    case QORV_BT_UINT8: case QORV_BT_UINT16: case QORV_BT_UINT32: case QORV_BT_UINT64:
        snprintf(buf, sizeof buf, "%" PRIu64, v->unum);
        return buf;
    case QORV_BT_FLOAT64:
        return qxp::number_to_str(v->dnum);
    case QORV_BT_BOOLEAN:
        return v->boo ? "true" : "false";
    default:
        return "";
    }
}

namespace {

std::string value_text(const val_value_t *v) { return qxp::val_text(v); }

// Returns a separate allocation, needed because the text may have been formatted in a temporary
// string.
xmlChar *dup(const std::string &s) {
    return xml_strndup(reinterpret_cast<const xmlChar *>(s.data()), static_cast<uint32_t>(s.size()));
}

xpath_nodekind_t vt_kind(void *cookie, xpath_node_t n) {
    const val_value_t *v = V(n);
    if (!v) return XPATH_NK_NONE;
    // Text is tested before the root because a text node carries its leaf's pointer. The root is
    // tested before metadata, so the chosen root is a root node whatever kind of value it is.
    if (n.sub == kText) return XPATH_NK_TEXT;
    if (v == T(cookie)->root) return XPATH_NK_ROOT;
    return is_meta(v) ? XPATH_NK_ATTRIBUTE : XPATH_NK_ELEMENT;
}

xpath_node_t vt_parent(void *cookie, xpath_node_t n) {
    const val_value_t *v = V(n);
    if (!v) return xpath_node_t{};
    if (n.sub == kText) return N(v);
    // Stopping here lets a subtree serve as a whole document: even if the value has a real parent,
    // an expression can't climb above the given root.
    if (v == T(cookie)->root) return xpath_node_t{};
    return N(v->parent);
}

// Moves on in the given direction until a visible value or the end of the queue. In config-only
// mode with siblings a, s, b, where s is state data, the step forward from a lands on b.
xpath_node_t skip_hidden(const ValTree *t, const val_value_t *v, bool forward) {
    while (v && hidden(t, v)) {
        v = static_cast<const val_value_t *>(forward ? dlq_nextEntry(v) : dlq_prevEntry(v));
    }
    return N(v);
}

xpath_node_t vt_first_child(void *cookie, xpath_node_t n) {
    const val_value_t *v = V(n);
    if (!v || n.sub == kText || is_meta(v)) return xpath_node_t{};
    // The root is left out, so a root with no children is an empty document and not a leaf with
    // text.
    if (simple(v) && v != T(cookie)->root) {
        // A leaf holds its value as one text child; an empty value has none.
        return value_text(v).empty() ? xpath_node_t{} : N(v, kText);
    }
    return skip_hidden(T(cookie), static_cast<const val_value_t *>(dlq_firstEntry(val_child_queue_c(v))), true);
}

xpath_node_t vt_next_sibling(void *cookie, xpath_node_t n) {
    const val_value_t *v = V(n);
    // A text node is its leaf's only child, so it has no siblings. The root and values without a
    // parent have none either, even if they are linked into some queue.
    if (!v || n.sub == kText || v == T(cookie)->root || !v->parent) return xpath_node_t{};
    return skip_hidden(T(cookie), static_cast<const val_value_t *>(dlq_nextEntry(v)), true);
}

xpath_node_t vt_prev_sibling(void *cookie, xpath_node_t n) {
    const val_value_t *v = V(n);
    if (!v || n.sub == kText || v == T(cookie)->root || !v->parent) return xpath_node_t{};
    return skip_hidden(T(cookie), static_cast<const val_value_t *>(dlq_prevEntry(v)), false);
}

xpath_node_t vt_first_attr(void *cookie, xpath_node_t n) {
    (void)cookie;
    const val_value_t *v = V(n);
    if (!v || n.sub == kText) return xpath_node_t{};
    return N(static_cast<const val_value_t *>(dlq_firstEntry(&val_get_extra(v)->metaQ)));
}

const xmlChar *vt_local_name(void *cookie, xpath_node_t n) {
    (void)cookie;
    // Text nodes share the leaf's pointer, so the sub test keeps them from reporting the leaf's
    // name.
    const val_value_t *v = V(n);
    return v && n.sub == kElem ? val_name(v) : nullptr;
}

const xmlChar *vt_ns_uri(void *cookie, xpath_node_t n) {
    (void)cookie;
    const val_value_t *v = V(n);
    // An nsid of 0 means that the value has no namespace.
    if (!v || n.sub != kElem || !v->nsid) return nullptr;
    return xmlns_get_ns_name(v->nsid);
}

const xmlChar *vt_prefix(void *cookie, xpath_node_t n) {
    (void)cookie;
    const val_value_t *v = V(n);
    if (!v || n.sub != kElem || !v->nsid) return nullptr;
    return xmlns_get_ns_prefix(v->nsid);
}

// Gives text for text nodes, metadata and leaves, and null for the root and for values with
// structure. The copy is stored in tofree, and the caller must release it.
const xmlChar *vt_text(void *cookie, xpath_node_t n, xmlChar **tofree) {
    const val_value_t *v = V(n);
    if (!v) return nullptr;
    bool leafish = n.sub == kText || is_meta(v) || (simple(v) && v != T(cookie)->root);
    if (!leafish) return nullptr;
    *tofree = dup(value_text(v));
    return *tofree ? *tofree : reinterpret_cast<const xmlChar *>("");
}

// Declared early because vt_deref evaluates a path with the operation table, while the table
// itself contains vt_deref.
const xpath_node_ops_t *val_ops();

// deref(): a leafref's targets are the nodes its path selects whose value equals the
// leafref's value; an instance-identifier's target is the node its path selects.
status_t vt_deref(void *cookie, xpath_node_t n, void (*add)(void *, xpath_node_t), void *acc) {
    const val_value_t *v = V(n);
    if (!v || n.sub != kElem) return STATUS_OK;
    const typ_def_t *td = val_typdef(v);
    // The schema type decides when there is one; the value's own type is just the fallback.
    qorv_btype_t bt = td ? typ_get_basetype(td) : v->btyp;
    std::string path;
    bool leafref = false;
    if (bt == QORV_BT_LEAFREF) {
        const xmlChar *p = typ_get_leafref_path(td);
        if (!p) return STATUS_OK;
        path = reinterpret_cast<const char *>(p);
        leafref = true;
    } else if (bt == QORV_BT_INSTANCE_ID) {
        path = value_text(v);
    } else {
        return STATUS_OK;
    }
    xpath_pcb_t *pcb = xpath_new_pcb(reinterpret_cast<const xmlChar *>(path.c_str()), nullptr);
    if (!pcb) return STATUS_INTERNAL_MEM;
    // Prefixes in the path are resolved through the module of the node's schema object, not that
    // of the expression that called deref().
    pcb->mod = v->obj ? obj_get_mod(v->obj) : nullptr;
    ValTree *t = T(cookie);
    // The nested evaluation gets its own cookie, so that prefixes looked up through it use the new
    // pcb, while root and config filter stay the same.
    ValTree sub{t->root, t->configonly, pcb};
    qxp::EvalEnv env;
    env.ops = val_ops();
    env.cookie = &sub;
    env.root = N(t->root);
    // The leaf itself is the context, so a relative path such as "../name" starts from it.
    env.context = n;
    qxp::prepare_env(pcb, env);
    status_t res = STATUS_OK;
    xpath_result_t *r = qxp::run(pcb, env, false, true, &res);
    if (r) {
        std::string mine = value_text(v);
        for (xpath_resnode_t *rn = xpath_get_first_resnode(r); rn; rn = xpath_get_next_resnode(rn)) {
            const val_value_t *tv = V(rn->gnode);
            // With a leafref value "eth0" and a path that selects leaves "eth0" and "eth1", just
            // the first is added. An instance-identifier names its target directly, so its nodes
            // are added without comparing values.
            if (!leafref || (tv && value_text(tv) == mine)) add(acc, rn->gnode);
        }
    }
    xpath_free_result(r);
    xpath_free_pcb(pcb);
    // A path that fails to parse or evaluate counts as having no targets; just lack of memory is
    // passed on. r may be null by now, which xpath_free_result accepts.
    return res == STATUS_INTERNAL_MEM ? res : static_cast<status_t>(STATUS_OK);
}

// Returns null when the namespace is unknown, no module has it, or the module lookup finds no such
// identity.
const qorv_identity_t *identity_by_ns(const char *nsuri, const char *name) {
    xmlns_id_t id = xmlns_find_ns_by_name(reinterpret_cast<const xmlChar *>(nsuri));
    qorv_module_t *mod = id ? qorv_find_module_by_nsid(id) : nullptr;
    return mod ? qorv_find_identity(mod, reinterpret_cast<const xmlChar *>(name), true) : nullptr;
}

// Returns 1 for derived, 0 for not derived, and -1 when the question can't be answered, for
// example on a node that isn't an identityref or with an unknown prefix.
int vt_derived_from(void *cookie, xpath_node_t n, const xmlChar *identity, bool or_self) {
    const val_value_t *v = V(n);
    if (!v || n.sub != kElem || v->btyp != QORV_BT_IDREF || !v->str || !identity) return -1;
    // The node's identity: its module namespace and name.
    const xmlChar *ns = xmlns_get_ns_name(v->idref_nsid);
    if (!ns) return -1;
    const qorv_identity_t *mine =
        identity_by_ns(reinterpret_cast<const char *>(ns), reinterpret_cast<const char *>(v->str));
    // The base: its prefix is resolved like the expression's own prefixes.
    std::string text = reinterpret_cast<const char *>(identity);
    std::string prefix, name = text;
    // "ex:ether" splits at offset 2 into prefix "ex" and name "ether"; without a colon the prefix
    // stays empty.
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        prefix = text.substr(0, colon);
        name = text.substr(colon + 1);
    }
    std::string baseuri;
    ValTree *t = T(cookie);
    if (!prefix.empty()) {
        if (!t->pcb || !qxp::resolve_pcb_prefix(t->pcb, prefix, baseuri)) return -1;
    } else if (t->pcb && t->pcb->mod) {
        const qorv_module_t *m = t->pcb->mod->parent ? t->pcb->mod->parent : t->pcb->mod;
        const xmlChar *mns = m->ns ? m->ns : xmlns_get_ns_name(m->nsid);
        if (!mns) return -1;
        baseuri = reinterpret_cast<const char *>(mns);
    } else {
        // With neither a prefix nor a module to go by, the base is looked for in the namespace of
        // the node's own identity.
        baseuri = reinterpret_cast<const char *>(ns);
    }
    // Self is decided by namespace and name before the definitions are needed, so it still gives 1
    // when the identity itself can't be found.
    if (or_self && baseuri == reinterpret_cast<const char *>(ns) &&
        name == reinterpret_cast<const char *>(v->str))
        return 1;
    const qorv_identity_t *base = identity_by_ns(baseuri.c_str(), name.c_str());
    if (!mine || !base) return -1;
    return qorv_identity_is_derived(mine, base) ? 1 : 0;
}

bool vt_enum_value(void *cookie, xpath_node_t n, int64_t *value) {
    (void)cookie;
    const val_value_t *v = V(n);
    if (!v || n.sub != kElem || v->btyp != QORV_BT_ENUM) return false;
    const typ_def_t *ed = typ_get_correct_enumdef(val_typdef(v));
    // The number is taken from the type's definition by name. A name the type doesn't define gives
    // false; inum is used just when the definition or the text is absent.
    if (ed && v->str) {
        typ_enum_t *e = typ_find_enumdef(ed, v->str);
        if (e) {
            *value = e->val;
            return true;
        }
        return false;
    }
    *value = v->inum;
    return true;
}

// The entries are matched by position, so their order must follow the fields of xpath_node_ops_t.
// The null entries mark operations that value trees don't provide.
const xpath_node_ops_t kValOps = {
    vt_kind, vt_parent, vt_first_child, vt_next_sibling, vt_prev_sibling, vt_first_attr,
    nullptr, vt_local_name, vt_ns_uri, vt_prefix, vt_text, vt_deref, vt_derived_from,
    vt_enum_value, nullptr,
};

const xpath_node_ops_t *val_ops() { return &kValOps; }

}  // namespace

namespace qxp {

status_t var_to_value(xpath_pcb_t *pcb, const std::string &name, const xpath_node_ops_t *valtree,
                      Value &out) {
    if (!pcb || !pcb->getvar_fn) return STATUS_VARIABLE_NOT_FOUND;
    status_t res = STATUS_OK;
    val_value_t *v = pcb->getvar_fn(pcb, reinterpret_cast<const xmlChar *>(name.c_str()), &res);
    // A null value and an error status are both reported as variable not found; the callback's own
    // code is dropped.
    if (!v || res != STATUS_OK) return STATUS_VARIABLE_NOT_FOUND;
    if (simple(v)) {
        switch (v->btyp) {
        case QORV_BT_BOOLEAN:
            out = Value::boolean(v->boo);
            return STATUS_OK;
        case QORV_BT_INT8: case QORV_BT_INT16: case QORV_BT_INT32: case QORV_BT_INT64:
        case QORV_BT_UINT8: case QORV_BT_UINT16: case QORV_BT_UINT32: case QORV_BT_UINT64:
        case QORV_BT_DECIMAL64: case QORV_BT_FLOAT64:
            // Going through the text treats the numeric types alike, so a decimal64 with text
            // "2.50" becomes 2.5.
            out = Value::number(str_to_number(value_text(v)));
            // Text that isn't an XPath number, such as an exponent form, parses as NaN, so a float
            // falls back to its binary value.
            if (std::isnan(out.n) && v->btyp == QORV_BT_FLOAT64) out.n = v->dnum;
            return STATUS_OK;
        default:
            out = Value::string(value_text(v));
            return STATUS_OK;
        }
    }
    if (!valtree) return STATUS_WRONG_DATA_TYPE_285;
    // A variable that holds a data node is that node ("$cfg/interfaces"); a holder the
    // variable layer made (no schema object, or the generic container) stands for its
    // children, so "count($list)" counts the entries it was given.
    std::vector<Node> nodes;
    bool holder = !v->obj || v->obj == qorv_get_gen_container() || !obj_is_data(v->obj);
    if (holder) {
        for (const val_value_t *c = val_get_first_child(v); c; c = val_get_next_child(c)) {
            nodes.push_back(N(c));
        }
    } else {
        // The node-set keeps a pointer to the variable's value and not a copy, so the value must
        // live as long as the result's nodes are used.
        nodes.push_back(N(v));
    }
    out = Value::nodeset(std::move(nodes));
    return STATUS_OK;
}

}  // namespace qxp

extern "C" {

xpath_result_t *xpath1_eval_expr(xpath_pcb_t *pcb, val_value_t *context, val_value_t *docroot,
                                 bool logerrors, bool configonly, status_t *res) {
    status_t dummy;
    if (!res) res = &dummy;
    if (!pcb || (!context && !docroot)) {
        *res = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    // Without a root, the topmost ancestor of the context is used; without a context, evaluation
    // starts at the root.
    if (!docroot) {
        docroot = context;
        while (docroot->parent) docroot = docroot->parent;
    }
    if (!context) context = docroot;
    try {
        ValTree tree{docroot, configonly, pcb};
        qxp::EvalEnv env;
        env.ops = &kValOps;
        env.cookie = &tree;
        env.root = N(docroot);
        env.context = N(context);
        qxp::prepare_env(pcb, env);
        // Passing the operation table tells var_to_value that complex variables can become nodes
        // of this tree.
        env.get_var = [pcb](const std::string &name, qxp::Value &out) {
            return qxp::var_to_value(pcb, name, &kValOps, out);
        };
        // Passing true for valnodes fills the node pointer of the result entries, which
        // xpath_first_resnode_valptr returns.
        return qxp::run(pcb, env, logerrors, true, res);
    } catch (const std::bad_alloc &) {
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
}

}  // extern "C"
