// Import of schema objects: the compiled tree of an implemented module (the real schema,
// with augments, refines and deviations applied) and the parsed contents of groupings.
// Objects keep no pointer into libyang, since a later load may recompile a context.
#include <cstdio>
#include <string>

#include "yang/yang_internal.h"

namespace qorv_internal {

namespace {

// Builds the object templates of one module from libyang's schema structures, by two paths that
// fill the same kind of record. import_compiled_tree walks the compiled nodes through import_cnode
// and consults the parsed node behind each for what the compiled form lacks, such as presence
// text, typedefs and groupings. import_groupings walks parsed nodes through import_pnode, which
// replaces a uses with the contents of its grouping. Both paths link a new object into its queue,
// set its module, flags and texts, and then import its children, since inherited flags are read
// from the parent. Keys, default cases and same-name marks are worked out last, because they
// search the finished child queue.
const char *kExtModule = "quib-qorv";

// Applies one extension of the kExtModule module to obj; extensions of other modules are ignored
// here. The name selects either a flag to set or a text field to fill, and a name in neither group
// has no effect.
void apply_ext(obj_template_t *obj, const char *modname, const char *extname, const char *arg) {
    if (!modname || !extname || std::strcmp(modname, kExtModule) != 0) {
        return;
    }
    struct FlagExt {
        const char *name;
        uint32_t flag;
    };
    static const FlagExt flags[] = {
        {"password", OBJ_FL_PASSWORD},       {"hidden", OBJ_FL_HIDDEN},
        {"hidden-from-cli", OBJ_FL_HIDDEN_CLI}, {"abstract", OBJ_FL_ABSTRACT},
        {"confirm-data", OBJ_FL_CONFIRM_DATA}, {"root", OBJ_FL_ROOT},
        {"no-table", OBJ_FL_NO_TABLE},       {"force-table", OBJ_FL_FORCE_TABLE},
    };
    // Flag extensions take no argument into account: their presence is enough. The return keeps a
    // matched name from going on to the text fields.
    for (const auto &f : flags) {
        if (std::strcmp(extname, f.name) == 0) {
            obj->flags |= f.flag;
            return;
        }
    }
    xmlChar **text = nullptr;
    if (std::strcmp(extname, "help") == 0) {
        text = &obj->help_descr;
    } else if (std::strcmp(extname, "info") == 0) {
        text = &obj->info_descr;
    } else if (std::strcmp(extname, "alt-description") == 0) {
        text = &obj->alt_descr;
    } else if (std::strcmp(extname, "alt-name") == 0) {
        text = &obj->altname;
    } else if (std::strcmp(extname, "main-parameter") == 0) {
        text = &obj->main_parm;
    }
    // The first text wins: a second help on the same object, for example, leaves the stored one
    // alone. An extension without an argument stores nothing.
    if (text && arg && !*text) {
        *text = dup_text(arg);
    }
}

// Compiled extensions already point at their definition, so module and name are compared directly
// with no prefix to resolve. Entries whose definition or module is not set are passed over.
void apply_compiled_exts(obj_template_t *obj, const lysc_ext_instance *exts) {
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(exts, i) {
        const lysc_ext *def = exts[i].def;
        // RFC 8528 mount points: the session layer attaches the mounted schema's root.
        if (def && def->module && std::strcmp(def->module->name, "ietf-yang-schema-mount") == 0 &&
            std::strcmp(def->name, "mount-point") == 0) {
            // The flag is set even when the extension has no argument; mount_label then stays
            // unset. With several mount points on one node, the first label is kept.
            obj->flags |= OBJ_FL_MOUNT_POINT;
            if (exts[i].argument && !obj->mount_label) {
                obj->mount_label = dup_text(exts[i].argument);
            }
            continue;
        }
        if (def && def->module) {
            apply_ext(obj, def->module->name, def->name, exts[i].argument);
        }
    }
}

// Parsed extensions carry just the name as written, so the prefix has to be resolved to a module
// before apply_ext can compare it. For "x:help", prefix becomes "x", and "help" is what apply_ext
// receives if "x" resolves.
void apply_parsed_exts(obj_template_t *obj, const lysp_ext_instance *exts,
                       const lysp_module *pmod) {
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(exts, i) {
        const char *name = exts[i].name;
        if (!name) {
            continue;
        }
        const char *colon = std::strchr(name, ':');
        std::string prefix = colon ? std::string(name, static_cast<size_t>(colon - name)) : "";
        const lysp_module *epmod = pmod;
        // A prefix means something only in the module whose text uses it. When libyang recorded
        // that module with the extension, it takes precedence over the caller's pmod.
        if (exts[i].format == LY_VALUE_SCHEMA && exts[i].prefix_data) {
            epmod = static_cast<const lysp_module *>(exts[i].prefix_data);
        }
        const lys_module *m = resolve_prefix(epmod, prefix);
        if (m) {
            apply_ext(obj, m->name, colon ? colon + 1 : name, exts[i].argument);
        }
    }
}

// Maps libyang's node kind to the object type. Input and output share OBJ_TYP_RPCIO and are told
// apart by the object's name; a kind not listed gives OBJ_TYP_NONE.
obj_type_t objtype_of(uint16_t nodetype) {
    switch (nodetype) {
    case LYS_CONTAINER: return OBJ_TYP_CONTAINER;
    case LYS_LEAF: return OBJ_TYP_LEAF;
    case LYS_LEAFLIST: return OBJ_TYP_LEAF_LIST;
    case LYS_LIST: return OBJ_TYP_LIST;
    case LYS_CHOICE: return OBJ_TYP_CHOICE;
    case LYS_CASE: return OBJ_TYP_CASE;
    case LYS_ANYXML: return OBJ_TYP_ANYXML;
    case LYS_ANYDATA: return OBJ_TYP_ANYDATA;
    case LYS_RPC: return OBJ_TYP_RPC;
    case LYS_ACTION: return OBJ_TYP_ACTION;
    case LYS_INPUT: case LYS_OUTPUT: return OBJ_TYP_RPCIO;
    case LYS_NOTIF: return OBJ_TYP_NOTIF;
    case LYS_USES: return OBJ_TYP_USES;
    case LYS_AUGMENT: return OBJ_TYP_AUGMENT;
    default: return OBJ_TYP_NONE;
    }
}

// Tells the kinds that can be part of a data tree definition, choice and case included, from
// operations and notifications. It looks at the kind alone, so a leaf inside an rpc also passes;
// import_cnode adds under_op to rule that out.
bool is_data_kind(obj_type_t t) {
    switch (t) {
    case OBJ_TYP_CONTAINER: case OBJ_TYP_LEAF: case OBJ_TYP_LEAF_LIST: case OBJ_TYP_LIST:
    case OBJ_TYP_CHOICE: case OBJ_TYP_CASE: case OBJ_TYP_ANYXML: case OBJ_TYP_ANYDATA:
        return true;
    default:
        return false;
    }
}

// Shared by the compiled and the parsed path, so both give must records of the same form. The
// record is linked into the queue before its texts are copied, so it belongs to the object from
// the start.
void add_must(dlq_hdrT *que, const char *expr, const char *emsg, const char *eapptag,
              const char *dsc, const char *ref) {
    auto *m = new_record<obj_must_t>();
    dlq_enque(m, que);
    m->expr = dup_text(expr);
    m->errmsg = dup_text(emsg);
    m->errapptag = dup_text(eapptag);
    m->descr = dup_text(dsc);
    m->ref = dup_text(ref);
}

void import_compiled_musts(obj_template_t *obj, const lysc_must *musts) {
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(musts, i) {
        add_must(&obj->mustQ, lyxp_get_expr(musts[i].cond), musts[i].emsg, musts[i].eapptag,
                 musts[i].dsc, musts[i].ref);
    }
}

void import_parsed_musts(obj_template_t *obj, const lysp_restr *musts) {
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(musts, i) {
        add_must(&obj->mustQ, musts[i].arg.str, musts[i].emsg, musts[i].eapptag, musts[i].dsc,
                 musts[i].ref);
    }
}

// Several when statements can apply to one node (its own, a uses', an augment's):
// all of them must hold, so they are joined with "and".
bool is_data_node(const lysc_node *n) { return !(n->nodetype & (LYS_CHOICE | LYS_CASE)); }

// Our `when` check always starts at the node itself, while the `when` of an augment or a
// uses is written for the augment target or the uses' parent. Such a condition is moved up
// the data tree by as many steps as its context lies above the node, so it is evaluated
// where its author meant; a root context becomes the document root.
std::string when_from_node(const lysc_when *w, const lysc_node *node, const char *expr) {
    // Nothing to move when the condition is already written for this node. A choice or case has no
    // instance in the data tree to step up from, so its expression is also kept as written.
    if (w->context == node || !is_data_node(node)) {
        return expr;
    }
    std::string steps;
    // Climbs from the parent until the when's context is met, adding one parent step for each data
    // node passed. If an augment of container c adds leaf x with when "a='1'", the first p is c,
    // and the result is "boolean(parent::node()[a='1'])". A context one data level higher gives
    // "parent::node()/parent::node()" before the bracket.
    for (const lysc_node *p = node->parent;; p = p->parent) {
        if (p == nullptr) {
            if (w->context != nullptr) {
                return expr;  // context outside the node's ancestry: keep it as written
            }
            // Running out of parents with a null context means the condition was written for the
            // root. The predicate evaluates it with the document root as context node, and
            // boolean() turns the resulting node set into true or false.
            return "boolean(/self::node()[" + std::string(expr) + "])";
        }
        // Choice and case nodes do not exist in instance data, so they must not add a step;
        // otherwise the path would climb too far.
        if (is_data_node(p)) {
            steps += steps.empty() ? "parent::node()" : "/parent::node()";
        }
        if (p == w->context) {
            if (steps.empty()) {
                return expr;  // a choice or case: the data context is still the node's parent
            }
            return "boolean(" + steps + "[" + std::string(expr) + "])";
        }
    }
}

// Stores the node's conditions as one XPath expression, each one first rewritten by when_from_node
// to start at this node. Without any when, obj->when is left unset.
void import_compiled_when(obj_template_t *obj, const lysc_node *node) {
    lysc_when **whens = lysc_node_when(node);
    LY_ARRAY_COUNT_TYPE n = LY_ARRAY_COUNT(whens);
    if (n == 0) {
        return;
    }
    std::string text;
    for (LY_ARRAY_COUNT_TYPE i = 0; i < n; i++) {
        const char *raw = lyxp_get_expr(whens[i]->cond);
        if (!raw) {
            continue;
        }
        const std::string moved = when_from_node(whens[i], node, raw);
        const char *e = moved.c_str();
        // The parentheses matter because "and" binds tighter than "or" in XPath: "a or b" joined
        // with "c" must become "(a or b) and (c)", not "a or b and c". A single condition is
        // stored without them.
        if (n > 1) {
            text += text.empty() ? "(" : " and (";
            text += e;
            text += ")";
        } else {
            text = e;
        }
    }
    obj->when = dup_text(text);
}

// The when pointer belongs to the specific parsed struct of each kind, so nodetype has to pick the
// cast. Anyxml and anydata share one struct. Kinds not listed give null, and import_pnode then
// sets no condition.
const lysp_when *parsed_when(const lysp_node *pn) {
    switch (pn->nodetype) {
    case LYS_CONTAINER: return reinterpret_cast<const lysp_node_container *>(pn)->when;
    case LYS_LEAF: return reinterpret_cast<const lysp_node_leaf *>(pn)->when;
    case LYS_LEAFLIST: return reinterpret_cast<const lysp_node_leaflist *>(pn)->when;
    case LYS_LIST: return reinterpret_cast<const lysp_node_list *>(pn)->when;
    case LYS_CHOICE: return reinterpret_cast<const lysp_node_choice *>(pn)->when;
    case LYS_CASE: return reinterpret_cast<const lysp_node_case *>(pn)->when;
    case LYS_ANYXML: case LYS_ANYDATA: return reinterpret_cast<const lysp_node_anydata *>(pn)->when;
    default: return nullptr;
    }
}

// Works like parsed_when, but for a different set of kinds: a choice or case has no must
// statements, while notifications, input and output do. A null result is an empty array to
// LY_ARRAY_FOR.
const lysp_restr *parsed_musts(const lysp_node *pn) {
    switch (pn->nodetype) {
    case LYS_CONTAINER: return reinterpret_cast<const lysp_node_container *>(pn)->musts;
    case LYS_LEAF: return reinterpret_cast<const lysp_node_leaf *>(pn)->musts;
    case LYS_LEAFLIST: return reinterpret_cast<const lysp_node_leaflist *>(pn)->musts;
    case LYS_LIST: return reinterpret_cast<const lysp_node_list *>(pn)->musts;
    case LYS_ANYXML: case LYS_ANYDATA: return reinterpret_cast<const lysp_node_anydata *>(pn)->musts;
    case LYS_NOTIF: return reinterpret_cast<const lysp_node_notif *>(pn)->musts;
    case LYS_INPUT: case LYS_OUTPUT:
        return reinterpret_cast<const lysp_node_action_inout *>(pn)->musts;
    default: return nullptr;
    }
}

// Marks siblings that share a local name but come from different modules, such as a container's
// own leaf x and another leaf x added by an augment, so that the name alone does not identify
// them. It compares every pair in the queue, so it has to run after all children have been added.
void mark_dup_locals(dlq_hdrT *que) {
    for (auto *a = static_cast<obj_template_t *>(dlq_firstEntry(que)); a;
         a = static_cast<obj_template_t *>(dlq_nextEntry(a))) {
        for (auto *b = static_cast<obj_template_t *>(dlq_nextEntry(a)); b;
             b = static_cast<obj_template_t *>(dlq_nextEntry(b))) {
            if (a->mod != b->mod && streq(a->name, b->name)) {
                a->flags |= OBJ_FL_DUP_LOCAL;
                b->flags |= OBJ_FL_DUP_LOCAL;
            }
        }
    }
}

// Resolves a list's key statement to its child objects. Keys are queued in the order of the
// statement, not of the children: "b a" gives b first even if a is defined first. The children
// must already be in datadefQ, and a name that matches none of them is skipped.
void set_keys_by_name(obj_template_t *list, const char *keystr) {
    if (!keystr) {
        return;
    }
    std::string s(keystr);
    size_t pos = 0;
    while (pos < s.size()) {
        size_t a = s.find_first_not_of(" \t\r\n", pos);
        if (a == std::string::npos) {
            break;
        }
        // With no white space after the word, z is npos: the word then runs to the end of the
        // string, and pos is set there to finish the loop.
        size_t z = s.find_first_of(" \t\r\n", a);
        std::string word = s.substr(a, z == std::string::npos ? std::string::npos : z - a);
        pos = z == std::string::npos ? s.size() : z;
        // A key may be written with a prefix, as in "ex:id". Child names are stored without one,
        // so the comparison uses "id".
        size_t colon = word.find(':');
        if (colon != std::string::npos) {
            word = word.substr(colon + 1);
        }
        for (auto *c = static_cast<obj_template_t *>(dlq_firstEntry(&list->datadefQ)); c;
             c = static_cast<obj_template_t *>(dlq_nextEntry(c))) {
            if (streq(c->name, word.c_str())) {
                c->flags |= OBJ_FL_KEY;
                auto *k = new_record<obj_key_t>();
                k->keyobj = c;
                dlq_enque(k, &list->keyQ);
                break;
            }
        }
    }
}

// Creates an object that is already initialised and linked into que, so the queue owns it before
// the caller fills in the rest. Status starts as current, which the input and output objects rely
// on, since their importers do not set it.
obj_template_t *new_obj(dlq_hdrT *que, obj_type_t t, const char *name, obj_template_t *parent) {
    auto *obj = new_record<obj_template_t>();
    init_obj_record(obj);
    dlq_enque(obj, que);
    obj->objtype = t;
    obj->name = dup_text(name);
    obj->parent = parent;
    obj->status = QORV_YSTATUS_CURRENT;
    return obj;
}

// Hands the notification and mounted marks down one level. As each parent is imported before its
// children, one look at the parent is enough to carry them to any depth. The notification object
// does not get the mark from its own type, just the objects below it.
void inherit_context(obj_template_t *obj, obj_template_t *parent) {
    if (!parent) {
        return;
    }
    if (parent->objtype == OBJ_TYP_NOTIF || (parent->flags & OBJ_FL_IN_NOTIF)) {
        obj->flags |= OBJ_FL_IN_NOTIF;
    }
    if (parent->flags & OBJ_FL_MOUNTED) {
        obj->flags |= OBJ_FL_MOUNTED;
    }
}

// Looks at obj itself first and then at its ancestors, so an rpc counts as being under an
// operation. It follows parent pointers, which new_obj sets, and ends at a top-level object.
bool under_op(const obj_template_t *obj) {
    for (const obj_template_t *p = obj; p; p = p->parent) {
        if (p->objtype == OBJ_TYP_RPC || p->objtype == OBJ_TYP_ACTION ||
            p->objtype == OBJ_TYP_NOTIF || p->objtype == OBJ_TYP_RPCIO) {
            return true;
        }
    }
    return false;
}

// Declared ahead of its definition because it and import_cchildren call each other to walk the
// tree.
void import_cnode(ImportCtx &ic, const lysc_node *node, obj_template_t *parent,
                  qorv_module_t *tkmod, dlq_hdrT *que);

void import_cchildren(ImportCtx &ic, const lysc_node *first, obj_template_t *obj,
                      qorv_module_t *tkmod) {
    for (const lysc_node *c = first; c; c = c->next) {
        import_cnode(ic, c, obj, tkmod, &obj->datadefQ);
    }
}

// Builds the input or output object of an rpc or action. These are structs embedded in the
// operation, not separate children, so import_cnode calls this for both of them, and an operation
// gets both objects even if one is empty.
void import_inout(ImportCtx &ic, const lysc_node_action_inout *io, const char *name,
                  obj_template_t *op, qorv_module_t *tkmod) {
    obj_template_t *obj = new_obj(&op->datadefQ, OBJ_TYP_RPCIO, name, op);
    obj->mod = op->mod;
    obj->tkmod = tkmod;
    obj->nsid = op->nsid;
    inherit_context(obj, op);
    import_compiled_musts(obj, io->musts);
    apply_compiled_exts(obj, io->exts);
    // priv is used as the link from a compiled node to its parsed one. Typedefs and groupings
    // exist just on the parsed side, so without this link they are not imported here.
    const auto *pio = static_cast<const lysp_node *>(io->priv);
    if (pio) {
        const lysp_module *pmod = io->module ? io->module->parsed : nullptr;
        import_typedefs(ic, &obj->typedefQ, lysp_node_typedefs(pio), pmod, obj->mod, pio);
        import_groupings(ic, &obj->groupingQ, lysp_node_groupings(pio), pmod, obj->mod,
                         nullptr);
    }
    import_cchildren(ic, io->child, obj, tkmod);
    mark_dup_locals(&obj->datadefQ);
}

// The parsed node of a compiled node, or NULL when it has none that can be read. A case
// written as its only node has no parsed case: libyang compiles it from a temporary one
// and frees that, leaving the compiled case pointing at freed memory. Such a case is known
// by its first child, whose parsed parent is the choice or the augment itself.
const lysp_node *parsed_node(const lysc_node *node) {
    if (node->nodetype != LYS_CASE) {
        return static_cast<const lysp_node *>(node->priv);
    }
    // Compare two forms of a choice. With leaf a written directly under it, the parsed parent of a
    // is the choice, so the case was implied and null is returned. With "case one { leaf a; }"
    // that parent is the case, and priv can be read. A case without children offers no such
    // evidence and also gives null.
    const lysc_node *first = lysc_node_child(node);
    const auto *pc = first ? static_cast<const lysp_node *>(first->priv) : nullptr;
    if (pc == nullptr || (pc->parent && (pc->parent->nodetype & (LYS_CHOICE | LYS_AUGMENT)))) {
        return nullptr;
    }
    return static_cast<const lysp_node *>(node->priv);
}

// The parsed module a parsed node is written in is not recorded by libyang; the types
// of leaves carry it (lysp_type.pmod), and for the other statements the module of the
// compiled node is the best guess (it differs only inside groupings of other modules).
const lysp_module *guess_pmod(const lysc_node *node) {
    // For a leaf or leaf-list, the module recorded with its type is preferred, as it names the
    // place where the text was written even when the leaf came from a grouping elsewhere.
    if (node->nodetype & (LYS_LEAF | LYS_LEAFLIST)) {
        const auto *pl = static_cast<const lysp_node *>(node->priv);
        if (pl && pl->nodetype == LYS_LEAF) {
            const auto *t = &reinterpret_cast<const lysp_node_leaf *>(pl)->type;
            if (t->pmod) {
                return t->pmod;
            }
        } else if (pl && pl->nodetype == LYS_LEAFLIST) {
            const auto *t = &reinterpret_cast<const lysp_node_leaflist *>(pl)->type;
            if (t->pmod) {
                return t->pmod;
            }
        }
    }
    return node->module ? node->module->parsed : nullptr;
}

// Turns one compiled node and everything below it into objects. tkmod is the module whose tree is
// being walked and stays the same during the descent, while obj->mod is the module the node itself
// belongs to.
void import_cnode(ImportCtx &ic, const lysc_node *node, obj_template_t *parent,
                  qorv_module_t *tkmod, dlq_hdrT *que) {
    obj_template_t *obj = new_obj(que, objtype_of(node->nodetype), node->name, parent);
    qorv_module_t *mod = record_of(ic, node->module);
    // If module b augments module a with leaf x, then tkmod is a and mod is b: x takes its nsid
    // from b and is flagged as augmented. When no record is found for the node's module, tkmod
    // stands in, and the node counts as a's own.
    obj->mod = mod ? mod : tkmod;
    obj->tkmod = tkmod;
    obj->nsid = obj->mod ? obj->mod->nsid : 0;
    inherit_context(obj, parent);
    if (obj->mod != tkmod) {
        obj->flags |= OBJ_FL_AUGMENTED;
    }
    uint16_t f = node->flags;
    // Nodes inside input, output or a notification are not configuration, whatever their config
    // bit says.
    if ((f & LYS_CONFIG_W) && !(f & (LYS_IS_INPUT | LYS_IS_OUTPUT | LYS_IS_NOTIF))) {
        obj->flags |= OBJ_FL_CONFIG;
    }
    if (f & LYS_SET_CONFIG) {
        obj->flags |= OBJ_FL_CONFSET;
    }
    // libyang also sets the mandatory bit on containers and lists because of what they contain.
    // Limiting it to these kinds keeps the meaning of a mandatory statement. The LYS_ANYDATA mask
    // includes the anyxml bit, so anyxml is covered too.
    if ((f & LYS_MAND_TRUE) && (node->nodetype & (LYS_LEAF | LYS_CHOICE | LYS_ANYDATA))) {
        obj->flags |= OBJ_FL_MANDATORY;
    }
    // libyang reuses flag bits between node kinds, so the key and ordered-by bits are trusted just
    // on the kinds they are defined for.
    if ((f & LYS_KEY) && node->nodetype == LYS_LEAF) {
        obj->flags |= OBJ_FL_KEY;
    }
    if ((f & LYS_ORDBY_USER) && (node->nodetype & (LYS_LIST | LYS_LEAFLIST))) {
        obj->flags |= OBJ_FL_ORDERED_USER;
    }
    obj->status = status_from_flags(f);
    obj->descr = dup_text(node->dsc);
    obj->ref = dup_text(node->ref);
    if (is_data_kind(obj->objtype) && !under_op(obj)) {
        obj->flags |= OBJ_FL_DATA_DB;
    }
    // An rpc or action has no must statements of its own; they belong to its input and output,
    // where import_inout reads them.
    if (!(node->nodetype & (LYS_RPC | LYS_ACTION))) {
        import_compiled_when(obj, node);
        import_compiled_musts(obj, lysc_node_musts(node));
    }
    apply_compiled_exts(obj, node->exts);

    const lysp_node *pn = parsed_node(node);
    const lysp_module *pmod = guess_pmod(node);
    if (pn) {
        // The if-feature texts use the prefixes and feature names of the module they are written
        // in, which for a node from a grouping may differ from the node's module. obj->mod is the
        // fallback when that module has no record.
        qorv_module_t *textmod = (pmod && pmod->mod) ? record_of(ic, pmod->mod) : obj->mod;
        import_iffeatures(ic, &obj->iffeatureQ, pn->iffeatures, textmod ? textmod : obj->mod);
        // An augment's if-features apply to every node it adds.
        if (pn->parent && pn->parent->nodetype == LYS_AUGMENT) {
            import_iffeatures(ic, &obj->iffeatureQ, pn->parent->iffeatures,
                              textmod ? textmod : obj->mod);
        }
        import_typedefs(ic, &obj->typedefQ, lysp_node_typedefs(pn), pmod, obj->mod, pn);
        import_groupings(ic, &obj->groupingQ, lysp_node_groupings(pn), pmod, obj->mod, nullptr);
    }

    switch (node->nodetype) {
    case LYS_LEAF: {
        const auto *lf = reinterpret_cast<const lysc_node_leaf *>(node);
        // The parsed type is passed along only when the parsed node really is a leaf, because the
        // cast would otherwise read a different struct. With pt null, import_type has the compiled
        // type to work from.
        const lysp_type *pt = (pn && pn->nodetype == LYS_LEAF)
                                  ? &reinterpret_cast<const lysp_node_leaf *>(pn)->type
                                  : nullptr;
        obj->typdef = import_type(ic, lf->type, pt, pmod, obj->mod, pn);
        obj->units = dup_text(lf->units);
        if (lf->dflt) {
            obj->defval = dup_text(lyd_value_get_canonical(node->module->ctx, lf->dflt));
        }
        break;
    }
    case LYS_LEAFLIST: {
        const auto *ll = reinterpret_cast<const lysc_node_leaflist *>(node);
        const lysp_type *pt = (pn && pn->nodetype == LYS_LEAFLIST)
                                  ? &reinterpret_cast<const lysp_node_leaflist *>(pn)->type
                                  : nullptr;
        obj->typdef = import_type(ic, ll->type, pt, pmod, obj->mod, pn);
        obj->units = dup_text(ll->units);
        // RFC 7950, 7.7.2: with min-elements 1 or more a leaf-list has no defaults, not
        // even its type's (libyang hands the type's on).
        lyd_value *const *dflts = ll->min == 0 ? ll->dflts : nullptr;
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(dflts, i) {
            const char *d = lyd_value_get_canonical(node->module->ctx, dflts[i]);
            if (d && qorv_add_lmem_str(&obj->defvalQ, xs(d)) != STATUS_OK) {
                throw std::bad_alloc();
            }
        }
        obj->min_elems = ll->min;
        // libyang reports an unbounded maximum as UINT32_MAX; here 0 stands for no limit. A
        // max-elements of 10 stays 10.
        obj->max_elems = ll->max == UINT32_MAX ? 0 : ll->max;
        break;
    }
    case LYS_LIST: {
        const auto *ls = reinterpret_cast<const lysc_node_list *>(node);
        obj->min_elems = ls->min;
        obj->max_elems = ls->max == UINT32_MAX ? 0 : ls->max;
        break;
    }
    case LYS_CONTAINER:
        // The presence text is taken from the parsed container, so the flag and the text are set
        // together or not at all.
        if (pn && pn->nodetype == LYS_CONTAINER) {
            const char *presence = reinterpret_cast<const lysp_node_container *>(pn)->presence;
            if (presence) {
                obj->flags |= OBJ_FL_PRESENCE;
                obj->presence = dup_text(presence);
            }
        }
        break;
    default:
        break;
    }

    // An operation's children hang from its input and output, which import_inout has walked, so
    // the steps below for ordinary children do not apply.
    if (node->nodetype & (LYS_RPC | LYS_ACTION)) {
        const auto *act = reinterpret_cast<const lysc_node_action *>(node);
        import_inout(ic, &act->input, "input", obj, tkmod);
        import_inout(ic, &act->output, "output", obj, tkmod);
        return;
    }
    // Children, actions and notifications all go into the one datadefQ, in that order. The
    // duplicate check and the searches for keys and the default case follow, as they need the
    // whole queue.
    import_cchildren(ic, lysc_node_child(node), obj, tkmod);
    for (const lysc_node_action *a = lysc_node_actions(node); a; a = a->next) {
        import_cnode(ic, &a->node, obj, tkmod, &obj->datadefQ);
    }
    for (const lysc_node_notif *n = lysc_node_notifs(node); n; n = n->next) {
        import_cnode(ic, &n->node, obj, tkmod, &obj->datadefQ);
    }
    mark_dup_locals(&obj->datadefQ);

    if (node->nodetype == LYS_LIST) {
        const auto *ls = reinterpret_cast<const lysc_node_list *>(node);
        // The key flag was set while the children were imported. libyang places the keys of a
        // compiled list first and in the order of the key statement, so walking the queue gives
        // the keys in the right order.
        for (auto *c = static_cast<obj_template_t *>(dlq_firstEntry(&obj->datadefQ)); c;
             c = static_cast<obj_template_t *>(dlq_nextEntry(c))) {
            if (c->flags & OBJ_FL_KEY) {
                auto *k = new_record<obj_key_t>();
                k->keyobj = c;
                dlq_enque(k, &obj->keyQ);
            }
        }
        LY_ARRAY_COUNT_TYPE i, j;
        LY_ARRAY_FOR(ls->uniques, i) {
            std::string text;
            LY_ARRAY_FOR(ls->uniques[i], j) {
                const lysc_node *leaf = &ls->uniques[i][j]->node;
                std::string path;
                // The path is built from the leaf upwards by putting each name in front, stopping
                // at the list itself. Leaf x in container c gives "x" and then "c/x"; with a
                // second leaf y, the stored text is "c/x y". Choice and case names are left out.
                for (const lysc_node *p = leaf; p && p != node; p = p->parent) {
                    if (p->nodetype & (LYS_CHOICE | LYS_CASE)) {
                        continue;
                    }
                    path = path.empty() ? std::string(p->name) : std::string(p->name) + "/" + path;
                }
                text += text.empty() ? path : " " + path;
            }
            auto *u = new_record<obj_unique_t>();
            dlq_enque(u, &obj->uniqueQ);
            u->xpath = dup_text(text);
        }
    } else if (node->nodetype == LYS_CHOICE) {
        const auto *ch = reinterpret_cast<const lysc_node_choice *>(node);
        if (ch->dflt) {
            // The default is kept twice: as the name of the case and as a pointer to its object,
            // found among the children just imported.
            obj->defval = dup_text(ch->dflt->name);
            for (auto *c = static_cast<obj_template_t *>(dlq_firstEntry(&obj->datadefQ)); c;
                 c = static_cast<obj_template_t *>(dlq_nextEntry(c))) {
                if (streq(c->name, ch->dflt->name)) {
                    obj->defcase = c;
                    break;
                }
            }
        }
    }
}

/* ---- parsed nodes (grouping contents) ---- */

const lysp_node_grp *find_grouping(const char *qname, const lysp_node *scope,
                                   const lysp_module *pmod, const lysp_module **outpmod) {
    std::string prefix, name;
    const char *colon = std::strchr(qname, ':');
    if (colon) {
        prefix.assign(qname, static_cast<size_t>(colon - qname));
        name = colon + 1;
    } else {
        name = qname;
    }
    const lys_module *m = resolve_prefix(pmod, prefix);
    // A prefix that does not resolve is treated as local, so the enclosing scopes and pmod are
    // still searched before giving up.
    bool local = !m || (pmod && m == pmod->mod);
    auto search = [&](const lysp_node_grp *g) -> const lysp_node_grp * {
        for (; g; g = g->next) {
            if (name == g->name) {
                return g;
            }
        }
        return nullptr;
    };
    if (local) {
        // Searches from the innermost node outwards, so a grouping defined close to the uses is
        // found before one of the same name further out. The top level of pmod comes after these
        // scopes.
        for (const lysp_node *n = scope; n; n = n->parent) {
            if (const lysp_node_grp *g = search(lysp_node_groupings(n))) {
                *outpmod = pmod;
                return g;
            }
        }
        if (pmod) {
            if (const lysp_node_grp *g = search(pmod->groupings)) {
                *outpmod = pmod;
                return g;
            }
        }
    }
    if (!m || !m->parsed) {
        return nullptr;
    }
    // Also reached for a local name not found above. If pmod is a submodule, the grouping may be
    // in the main module or in another submodule that it includes.
    if (const lysp_node_grp *g = search(m->parsed->groupings)) {
        *outpmod = m->parsed;
        return g;
    }
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(m->parsed->includes, i) {
        const lysp_submodule *sm = m->parsed->includes[i].submodule;
        if (sm) {
            if (const lysp_node_grp *g = search(sm->groupings)) {
                *outpmod = reinterpret_cast<const lysp_module *>(sm);
                return g;
            }
        }
    }
    return nullptr;
}

void import_pnode(ImportCtx &ic, const lysp_node *pn, obj_template_t *parent,
                  qorv_module_t *mod, const lysp_module *pmod, dlq_hdrT *que, int depth);

void import_plist(ImportCtx &ic, const lysp_node *first, obj_template_t *parent,
                  qorv_module_t *mod, const lysp_module *pmod, dlq_hdrT *que, int depth) {
    for (const lysp_node *c = first; c; c = c->next) {
        import_pnode(ic, c, parent, mod, pmod, que, depth);
    }
}

// Actions and notifications are kept in lists apart from the ordinary children, so a walk over
// child nodes misses them. They are appended to the same queue after the children.
void import_pops(ImportCtx &ic, const lysp_node *pn, obj_template_t *parent, qorv_module_t *mod,
                 const lysp_module *pmod, dlq_hdrT *que, int depth) {
    for (const lysp_node_action *a = lysp_node_actions(pn); a; a = a->next) {
        import_pnode(ic, &a->node, parent, mod, pmod, que, depth);
    }
    for (const lysp_node_notif *n = lysp_node_notifs(pn); n; n = n->next) {
        import_pnode(ic, &n->node, parent, mod, pmod, que, depth);
    }
}

// Parsed counterpart of import_cnode for grouping contents. Nothing has been resolved by libyang
// at this stage, so inherited config, type defaults, list keys and uses are worked out here. depth
// grows by one for each uses and each level of children, and nodes beyond 32 are not imported.
void import_pnode(ImportCtx &ic, const lysp_node *pn, obj_template_t *parent,
                  qorv_module_t *mod, const lysp_module *pmod, dlq_hdrT *que, int depth) {
    if (depth > 32) {
        return;   // a grouping that uses itself; libyang refuses those, stay safe anyway
    }
    // A uses gets no object of its own. The grouping's nodes go into the same queue and under the
    // same parent, in the place where the uses stood, and their prefixes are resolved in the
    // module where the grouping was found.
    if (pn->nodetype == LYS_USES) {
        const lysp_module *gpmod = pmod;
        const lysp_node_grp *g = find_grouping(pn->name, pn->parent, pmod, &gpmod);
        if (g) {
            qorv_module_t *gmod = (gpmod && gpmod->mod) ? record_of(ic, gpmod->mod) : nullptr;
            import_plist(ic, g->child, parent, gmod ? gmod : mod, gpmod, que, depth + 1);
            import_pops(ic, &g->node, parent, gmod ? gmod : mod, gpmod, que, depth + 1);
        }
        return;
    }
    obj_template_t *obj = new_obj(que, objtype_of(pn->nodetype), pn->name, parent);
    obj->mod = mod;
    obj->tkmod = mod;
    obj->nsid = mod ? mod->nsid : 0;
    obj->flags |= OBJ_FL_GROUPING;
    inherit_context(obj, parent);
    uint16_t f = pn->flags;
    // Parsed flags hold just what the node itself states, so the value starts from the parent, or
    // from true at the top of a grouping. An unmarked leaf in a config false container becomes
    // false. This relies on the parent's flag being final before its children are imported.
    bool config = parent ? (parent->flags & OBJ_FL_CONFIG) != 0 : true;
    if (f & LYS_CONFIG_W) {
        config = true;
        obj->flags |= OBJ_FL_CONFSET;
    } else if (f & LYS_CONFIG_R) {
        config = false;
        obj->flags |= OBJ_FL_CONFSET;
    }
    // Inside operations and notifications config has no meaning, so the result is forced to false.
    // This comes after the explicit statement is read, so OBJ_FL_CONFSET still records that one
    // was written.
    if (obj->objtype == OBJ_TYP_RPC || obj->objtype == OBJ_TYP_ACTION ||
        obj->objtype == OBJ_TYP_NOTIF || obj->objtype == OBJ_TYP_RPCIO ||
        (obj->flags & OBJ_FL_IN_NOTIF) || under_op(obj)) {
        config = false;
    }
    if (config) {
        obj->flags |= OBJ_FL_CONFIG;
    }
    if (f & LYS_MAND_TRUE) {
        obj->flags |= OBJ_FL_MANDATORY;
    }
    if (f & LYS_ORDBY_USER) {
        obj->flags |= OBJ_FL_ORDERED_USER;
    }
    obj->status = status_from_flags(f);
    obj->descr = dup_text(pn->dsc);
    obj->ref = dup_text(pn->ref);
    import_iffeatures(ic, &obj->iffeatureQ, pn->iffeatures, mod);
    apply_parsed_exts(obj, pn->exts, pmod);
    if (const lysp_when *w = parsed_when(pn)) {
        // The condition is kept as written; when_from_node needs a compiled node and its context,
        // which do not exist for grouping contents.
        obj->when = dup_text(w->cond);
    }
    import_parsed_musts(obj, parsed_musts(pn));
    import_typedefs(ic, &obj->typedefQ, lysp_node_typedefs(pn), pmod, mod, pn);
    import_groupings(ic, &obj->groupingQ, lysp_node_groupings(pn), pmod, mod, nullptr);

    switch (pn->nodetype) {
    case LYS_LEAF: {
        const auto *pl = reinterpret_cast<const lysp_node_leaf *>(pn);
        obj->typdef = new_record<typ_def_t>();
        init_typdef(obj->typdef);
        import_parsed_type(ic, obj->typdef, &pl->type, pmod, mod, pn, 0);
        // The type has to be imported first, because the leaf falls back on its units and default.
        // With a typedef default of "5", a leaf without its own default gets "5", while one that
        // states "7" keeps "7".
        obj->units = dup_text(pl->units ? pl->units : cs(obj->typdef->units));
        obj->defval = dup_text(pl->dflt.str ? pl->dflt.str : cs(obj->typdef->defval));
        break;
    }
    case LYS_LEAFLIST: {
        const auto *pl = reinterpret_cast<const lysp_node_leaflist *>(pn);
        obj->typdef = new_record<typ_def_t>();
        init_typdef(obj->typdef);
        import_parsed_type(ic, obj->typdef, &pl->type, pmod, mod, pn, 0);
        obj->units = dup_text(pl->units ? pl->units : cs(obj->typdef->units));
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(pl->dflts, i) {
            if (qorv_add_lmem_str(&obj->defvalQ, xs(pl->dflts[i].str)) != STATUS_OK) {
                throw std::bad_alloc();
            }
        }
        obj->min_elems = pl->min;
        obj->max_elems = pl->max == UINT32_MAX ? 0 : pl->max;
        break;
    }
    case LYS_LIST: {
        const auto *pl = reinterpret_cast<const lysp_node_list *>(pn);
        obj->min_elems = pl->min;
        obj->max_elems = pl->max == UINT32_MAX ? 0 : pl->max;
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(pl->uniques, i) {
            auto *u = new_record<obj_unique_t>();
            dlq_enque(u, &obj->uniqueQ);
            // The text of the unique statement is stored as written, whereas import_cnode has to
            // rebuild it from the compiled leaves.
            u->xpath = dup_text(pl->uniques[i].str);
        }
        break;
    }
    case LYS_CONTAINER: {
        const char *presence = reinterpret_cast<const lysp_node_container *>(pn)->presence;
        if (presence) {
            obj->flags |= OBJ_FL_PRESENCE;
            obj->presence = dup_text(presence);
        }
        break;
    }
    case LYS_CHOICE:
        obj->defval = dup_text(reinterpret_cast<const lysp_node_choice *>(pn)->dflt.str);
        break;
    default:
        break;
    }

    if (pn->nodetype & (LYS_RPC | LYS_ACTION)) {
        const auto *pa = reinterpret_cast<const lysp_node_action *>(pn);
        const lysp_node_action_inout *ios[] = {&pa->input, &pa->output};
        const char *names[] = {"input", "output"};
        // As on the compiled side, both objects are made even when the operation defines no input
        // or output. They are filled here directly, since the parsed structs are embedded in the
        // action and are not in its child list.
        for (int k = 0; k < 2; k++) {
            obj_template_t *io = new_obj(&obj->datadefQ, OBJ_TYP_RPCIO, names[k], obj);
            io->mod = mod;
            io->tkmod = mod;
            io->nsid = obj->nsid;
            io->flags |= OBJ_FL_GROUPING;
            import_parsed_musts(io, ios[k]->musts);
            import_plist(ic, ios[k]->child, io, mod, pmod, &io->datadefQ, depth + 1);
        }
        return;
    }
    import_plist(ic, lysp_node_child(pn), obj, mod, pmod, &obj->datadefQ, depth + 1);
    import_pops(ic, pn, obj, mod, pmod, &obj->datadefQ, depth + 1);
    if (pn->nodetype == LYS_LIST) {
        // Parsed leaves carry no key mark, so the keys are matched by name once the children are
        // in the queue.
        set_keys_by_name(obj, reinterpret_cast<const lysp_node_list *>(pn)->key);
    } else if (pn->nodetype == LYS_CHOICE && obj->defval) {
        for (auto *c = static_cast<obj_template_t *>(dlq_firstEntry(&obj->datadefQ)); c;
             c = static_cast<obj_template_t *>(dlq_nextEntry(c))) {
            if (streq(c->name, obj->defval)) {
                obj->defcase = c;
                break;
            }
        }
    }
}

}  // namespace

// Prepares the queues and the default list of a fresh record. It must run before anything is added
// to them; new_obj calls it right after allocation.
void init_obj_record(obj_template_t *obj) {
    dlq_createSQue(&obj->datadefQ);
    dlq_createSQue(&obj->typedefQ);
    dlq_createSQue(&obj->groupingQ);
    dlq_createSQue(&obj->iffeatureQ);
    dlq_createSQue(&obj->mustQ);
    dlq_createSQue(&obj->keyQ);
    dlq_createSQue(&obj->uniqueQ);
    qorv_init_list(&obj->defvalQ, QORV_BT_STRING);
}

// Copies a list of parsed groupings, with their typedefs, contents and nested groupings, into que.
// The objects at the top of a grouping have no parent object; nested groupings point to the
// enclosing one through parentgrp.
void import_groupings(ImportCtx &ic, dlq_hdrT *que, const lysp_node_grp *grps,
                      const lysp_module *pmod, qorv_module_t *mod, grp_template_t *parent) {
    for (const lysp_node_grp *g = grps; g; g = g->next) {
        auto *grp = new_record<grp_template_t>();
        dlq_createSQue(&grp->typedefQ);
        dlq_createSQue(&grp->datadefQ);
        dlq_createSQue(&grp->groupingQ);
        dlq_enque(grp, que);
        grp->name = dup_text(g->name);
        grp->status = status_from_flags(g->flags);
        grp->descr = dup_text(g->dsc);
        grp->ref = dup_text(g->ref);
        grp->mod = mod;
        grp->parentgrp = parent;
        // The depth passed to import_plist restarts at 0 for each grouping, so the counter shared
        // through ic is what bounds groupings nested in groupings. Past the limit a grouping keeps
        // its name and texts but stays without contents.
        if (ic.depth > 32) {
            continue;
        }
        ic.depth++;
        import_typedefs(ic, &grp->typedefQ, g->typedefs, pmod, mod, &g->node);
        import_plist(ic, g->child, nullptr, mod, pmod, &grp->datadefQ, 0);
        import_pops(ic, &g->node, nullptr, mod, pmod, &grp->datadefQ, 0);
        import_groupings(ic, &grp->groupingQ, g->groupings, pmod, mod, grp);
        ic.depth--;
    }
}

// Entry point for the real schema of one module. A module that is not implemented, or has no
// compiled tree, contributes no objects here. Data nodes, rpcs and notifications are separate
// lists in libyang and are put into the module's single datadefQ in that order.
void import_compiled_tree(ImportCtx &ic, qorv_module_t *mod, const lys_module *lymod) {
    if (!lymod->implemented || !lymod->compiled) {
        return;
    }
    for (const lysc_node *n = lymod->compiled->data; n; n = n->next) {
        import_cnode(ic, n, nullptr, mod, &mod->datadefQ);
    }
    for (const lysc_node_action *r = lymod->compiled->rpcs; r; r = r->next) {
        import_cnode(ic, &r->node, nullptr, mod, &mod->datadefQ);
    }
    for (const lysc_node_notif *n = lymod->compiled->notifs; n; n = n->next) {
        import_cnode(ic, &n->node, nullptr, mod, &mod->datadefQ);
    }
}

}  // namespace qorv_internal
