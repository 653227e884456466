// Values against their schema: defaults, instance checks, canonical order, index chains.
#include "qorv/val_util.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "qorv/log.h"
#include "qorv/qorv_list.h"
#include "val/val_internal.h"

using namespace qorv_val;

namespace {

// Works on value trees that are bound to schema templates: fills in default nodes, checks instance
// counts, sorts children into schema order and builds the key chains of list entries. Defaults and
// checks are led by the schema: they walk a template's datadefQ and look for matching children by
// template pointer. Ordering, chain building and the namespace fixup are led by the data and
// recurse through the children. The extern "C" functions start these recursions. Past kMaxDepth
// levels add_defaults_q and build_chains return an error, while check_deep, canonical_order and
// fixup just stop descending.
constexpr int kMaxDepth = 4096;

// Matches by template identity, not by name, and returns the first hit. A child bound to another
// template of the same name is not found here; find_key_child adds a lookup by name for that case.
val_value_t *find_by_obj(const val_value_t *parent, const obj_template_t *obj) {
    for (val_value_t *ch = val_get_first_child(parent); ch; ch = val_get_next_child(ch)) {
        if (ch->obj == obj) {
            return ch;
        }
    }
    return nullptr;
}

uint32_t count_by_obj(const val_value_t *parent, const obj_template_t *obj) {
    uint32_t n = 0;
    for (val_value_t *ch = val_get_first_child(parent); ch; ch = val_get_next_child(ch)) {
        if (ch->obj == obj) {
            ++n;
        }
    }
    return n;
}

// Whether any child of 'val' is a data node somewhere below 'node' (a case or choice).
bool any_member_of(const val_value_t *val, const obj_template_t *node) {
    for (val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
        // The climb starts at the child's own template, so a leaf placed directly in a choice,
        // without a case around it, counts as a member of itself.
        for (obj_template_t *p = ch->obj; p; p = p->parent) {
            if (p == node) {
                return true;
            }
        }
    }
    return false;
}

// A default on the leaf itself wins over the one of its type. Null means that there is no default
// to add.
const xmlChar *leaf_default(const obj_template_t *obj) {
    if (obj->defval) {
        return obj->defval;
    }
    return obj->typdef ? obj->typdef->defval : nullptr;
}

// Declared ahead because add_defaults_obj and add_defaults_q call each other.
status_t add_defaults_q(val_value_t *val, const dlq_hdrT *q, val_value_t *root, int depth);

// Adds a leaf or leaf-list entry of 'o' holding the default text 'def', marked as set
// by default.
status_t add_default_leaf(val_value_t *val, obj_template_t *o, const xmlChar *def) {
    status_t res = STATUS_OK;
    val_value_t *leaf = val_make_simval_obj(o, def, &res);
    if (!leaf) {
        return STATUS_INTERNAL_MEM;
    }
    leaf->flags |= VAL_FL_DEFSET;
    val_add_child_sorted(leaf, val);
    return STATUS_OK;
}

// Handles one schema node under 'val'. Choices and cases have no value of their own, so they pass
// on the same 'val' and the same depth; depth grows only when a child value is entered.
status_t add_defaults_obj(val_value_t *val, obj_template_t *o, val_value_t *root, int depth) {
    switch (o->objtype) {
    case OBJ_TYP_CHOICE: {
        obj_template_t *active = nullptr;
        for (auto *c = static_cast<obj_template_t *>(dlq_firstEntry(&o->datadefQ)); c;
             c = static_cast<obj_template_t *>(dlq_nextEntry(c))) {
            // The first case with data present is the active one, and only its defaults are added.
            // With cases A and B and a leaf of B in 'val', B is completed even if A is the default
            // case.
            if (any_member_of(val, c)) {
                active = c;
                break;
            }
        }
        if (!active) {
            active = o->defcase;
        }
        if (!active) {
            return STATUS_OK;
        }
        if (active->objtype == OBJ_TYP_CASE) {
            return add_defaults_q(val, &active->datadefQ, root, depth);
        }
        // The choice holds this node directly, without a case, so the node itself is handled
        // rather than its children.
        return add_defaults_obj(val, active, root, depth);
    }
    case OBJ_TYP_CASE:
        return add_defaults_q(val, &o->datadefQ, root, depth);
    case OBJ_TYP_LEAF: {
        // Keys identify an entry and are never filled in, and a leaf that is already there keeps
        // its value.
        if ((o->flags & OBJ_FL_KEY) || find_by_obj(val, o)) {
            return STATUS_OK;
        }
        const xmlChar *def = leaf_default(o);
        if (!def || !when_true(val, o, root)) {
            return STATUS_OK;
        }
        return add_default_leaf(val, o, def);
    }
    case OBJ_TYP_LEAF_LIST: {
        // One existing entry is enough to suppress all the defaults: they stand for the whole
        // leaf-list and are not merged with given entries.
        if (find_by_obj(val, o) || !when_true(val, o, root)) {
            return STATUS_OK;
        }
        for (qorv_lmem_t *m = static_cast<qorv_lmem_t *>(dlq_firstEntry(&o->defvalQ.memQ)); m;
             m = static_cast<qorv_lmem_t *>(dlq_nextEntry(m))) {
            if (add_default_leaf(val, o, m->str) != STATUS_OK) {
                return STATUS_INTERNAL_MEM;
            }
        }
        return STATUS_OK;
    }
    case OBJ_TYP_CONTAINER: {
        val_value_t *ch = find_by_obj(val, o);
        // An existing container is completed in place, whether or not it has presence. Only a
        // missing one goes through the steps below.
        if (ch) {
            return add_defaults_q(ch, &o->datadefQ, root, depth + 1);
        }
        // Creating a presence container would itself carry meaning, so a missing one stays missing
        // along with any defaults below it.
        if ((o->flags & OBJ_FL_PRESENCE) || !when_true(val, o, root)) {
            return STATUS_OK;
        }
        val_value_t *c = val_new_value();
        if (!c) {
            return STATUS_INTERNAL_MEM;
        }
        val_init_from_template(c, o);
        c->parent = val;   // lets when-conditions below see the context
        status_t res = add_defaults_q(c, &o->datadefQ, root, depth + 1);
        // The link was only lent for the recursion. It is taken back before the container is
        // either freed or added, as it was not yet in the child queue of 'val'.
        c->parent = nullptr;
        // A container that gained no children is dropped, and 'res' is then still STATUS_OK. So a
        // container whose only leaf has no default leaves no trace in the tree.
        if (res != STATUS_OK || dlq_empty(val_child_queue_c(c))) {
            val_free_value(c);
            return res;
        }
        c->flags |= VAL_FL_DEFSET;
        val_add_child_sorted(c, val);
        return STATUS_OK;
    }
    case OBJ_TYP_LIST:
        // Entries are never created, since their keys could not be known. Each existing entry of
        // this list is completed on its own.
        for (val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
            if (ch->obj == o) {
                status_t res = add_defaults_q(ch, &o->datadefQ, root, depth + 1);
                if (res != STATUS_OK) {
                    return res;
                }
            }
        }
        return STATUS_OK;
    case OBJ_TYP_RPCIO:
    case OBJ_TYP_NOTIF: {
        // An absent input, output or notification node is not created; only one that is present
        // gets its defaults.
        val_value_t *ch = find_by_obj(val, o);
        return ch ? add_defaults_q(ch, &o->datadefQ, root, depth + 1) : static_cast<status_t>(STATUS_OK);
    }
    default:
        return STATUS_OK;
    }
}

// Handles the nodes in schema order and adds to the tree as it goes, so a later when-condition is
// evaluated with earlier defaults already in place. The first error ends the walk, and nodes added
// before it stay in the tree.
status_t add_defaults_q(val_value_t *val, const dlq_hdrT *q, val_value_t *root, int depth) {
    if (depth > kMaxDepth) {
        return STATUS_WRONG_NODE_DEPTH;
    }
    for (auto *o = static_cast<obj_template_t *>(dlq_firstEntry(q)); o;
         o = static_cast<obj_template_t *>(dlq_nextEntry(o))) {
        if (o->flags & (OBJ_FL_DISABLED | OBJ_FL_DELETED)) {
            continue;
        }
        status_t res = add_defaults_obj(val, o, root, depth);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

// Gives the log calls a printable string even for a missing template or name, since %s must not be
// given a null pointer.
const char *objname(const obj_template_t *o) {
    return o && o->name ? cs(o->name) : "";
}

// A node that must be there: one marked mandatory, or a container without presence
// holding such a node (RFC 7950, section 3), as the <source> of <get-config> does.
bool is_mandatory_node(obj_template_t *o) {
    if (o->flags & OBJ_FL_MANDATORY) {
        return true;
    }
    // Presence ends the rule: a missing presence container is valid even if nodes inside it are
    // mandatory.
    return o->objtype == OBJ_TYP_CONTAINER && !(o->flags & OBJ_FL_PRESENCE) &&
           obj_has_mandatory_children(o);
}

// Carries one check run. check_q and check_obj test the children of a single value, and check_deep
// repeats that down the tree. Failures are logged and the run goes on, so one pass can report
// several problems.
struct Checker {
    // True logs failures as errors, false as warnings. The status is recorded in 'first' either
    // way.
    bool raise;
    // Passed to when_true as the root of the tree in which conditions are evaluated.
    val_value_t *root;
    // Keeps the first failure only; later ones are logged but do not replace it.
    status_t first = STATUS_OK;

    void fail(status_t res, const char *what, const obj_template_t *o, const val_value_t *parent) {
        if (first == STATUS_OK) {
            first = res;
        }
        // A command's parameter is also shown as it is typed on the line.
        const bool typed = parent && parent->obj && obj_is_rpc_input(parent->obj) &&
                           o->objtype != OBJ_TYP_CHOICE && o->objtype != OBJ_TYP_CASE;
        // For a missing input parameter called target, the message ends in (target=...). Choices
        // and cases are left out of this form because they are not typed themselves.
        if (raise && typed) {
            log_error("\nError: %s '%s' in '%s' (%s=...)", what, objname(o),
                      parent && val_name(parent) ? cs(val_name(parent)) : "", objname(o));
        } else if (raise) {
            log_error("\nError: %s '%s' in '%s'", what, objname(o),
                      parent && val_name(parent) ? cs(val_name(parent)) : "");
        } else {
            log_warn("\nWarning: %s '%s' in '%s'", what, objname(o),
                     parent && val_name(parent) ? cs(val_name(parent)) : "");
        }
    }

    void check_q(val_value_t *val, const dlq_hdrT *q) {
        for (auto *o = static_cast<obj_template_t *>(dlq_firstEntry(q)); o;
             o = static_cast<obj_template_t *>(dlq_nextEntry(o))) {
            if (o->flags & (OBJ_FL_DISABLED | OBJ_FL_DELETED)) {
                continue;
            }
            check_obj(val, o);
        }
    }

    void check_obj(val_value_t *val, obj_template_t *o) {
        switch (o->objtype) {
        case OBJ_TYP_CHOICE: {
            obj_template_t *active = nullptr;
            for (auto *c = static_cast<obj_template_t *>(dlq_firstEntry(&o->datadefQ)); c;
                 c = static_cast<obj_template_t *>(dlq_nextEntry(c))) {
                if (any_member_of(val, c)) {
                    // Unlike the defaults code, the search goes on after the first hit in order to
                    // find a second case. With two cases present the choice is reported once and
                    // the contents of neither are checked.
                    if (active) {
                        fail(STATUS_EXTRA_CASE_IN_CHOICE, "more than one case of choice", o, val);
                        return;
                    }
                    active = c;
                }
            }
            if (!active) {
                // The when-condition is evaluated only once the choice is known to be missing: a
                // mandatory choice whose condition is false may be absent.
                if ((o->flags & OBJ_FL_MANDATORY) && when_true(val, o, root)) {
                    fail(STATUS_MISSING_MANDATORY_CHOICE, "missing mandatory choice", o, val);
                }
                return;
            }
            if (active->objtype == OBJ_TYP_CASE) {
                check_q(val, &active->datadefQ);
            } else {
                check_obj(val, active);
            }
            return;
        }
        case OBJ_TYP_CASE:
            check_q(val, &o->datadefQ);
            return;
        case OBJ_TYP_LEAF:
        case OBJ_TYP_CONTAINER:
        case OBJ_TYP_ANYXML:
        case OBJ_TYP_ANYDATA: {
            // These kinds allow at most one instance. None is a failure only for a mandatory node
            // whose when-condition holds; two or more fail regardless of the condition.
            uint32_t n = count_by_obj(val, o);
            if (n > 1) {
                fail(STATUS_EXTRA_PARAMETER_INSTANCE, "extra instance of", o, val);
            } else if (n == 0 && is_mandatory_node(o) && when_true(val, o, root)) {
                fail(STATUS_REQUIRED_VALUE_INSTANCE_NOT_FOUND, "missing mandatory node", o, val);
            }
            return;
        }
        case OBJ_TYP_LIST:
        case OBJ_TYP_LEAF_LIST: {
            uint32_t n = count_by_obj(val, o);
            // With min_elems 2 and max_elems 4, one instance is too few, three pass and five are
            // too many. A max_elems of 0 means no upper limit, and a false when-condition lifts
            // only the lower one.
            if (n < o->min_elems && when_true(val, o, root)) {
                fail(STATUS_MIN_ELEMENTS_NOT_REACHED, "too few instances of", o, val);
            } else if (o->max_elems && n > o->max_elems) {
                fail(STATUS_MAX_ELEMENTS_EXCEEDED, "too many instances of", o, val);
            }
            return;
        }
        default:
            return;
        }
    }

    void check_deep(val_value_t *val, obj_template_t *obj, int depth) {
        if (!obj || depth > kMaxDepth) {
            return;
        }
        // Checks against the 'obj' that was passed in, which at the top level is the caller's
        // choice and need not be the template of 'val'.
        check_q(val, &obj->datadefQ);
        // Anyxml and anydata content (a filtered reply, a partial edit) is not held to
        // the definitions of its nodes: it is complete only as far as it goes.
        if (obj->objtype == OBJ_TYP_ANYXML || obj->objtype == OBJ_TYP_ANYDATA) {
            return;
        }
        for (val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
            if (ch->obj && val_is_complex(ch) && ch->obj->objtype != OBJ_TYP_ANYXML &&
                ch->obj->objtype != OBJ_TYP_ANYDATA) {
                check_deep(ch, ch->obj, depth + 1);
            }
        }
    }
};

// Sorts the children of 'val' and then does the same in each child. Nodes without a template, and
// anydata, keep their own order, but their children are still visited.
void canonical_order(val_value_t *val, int depth) {
    if (!val || depth > kMaxDepth || dlq_empty(val_child_queue_c(val))) {
        return;
    }
    if (val->obj && val->btyp != QORV_BT_ANYDATA) {
        std::unordered_map<const obj_template_t *, int> pos;
        int i = 0;
        // Keys take the lowest positions, in key order. emplace keeps the first position given, so
        // meeting a key again in the schema walk does not move it. If key k is declared after a
        // and b, the positions are k 0, a 1, b 2, and the second k merely uses up 3.
        if (val->obj->objtype == OBJ_TYP_LIST) {
            for (auto *k = static_cast<obj_key_t *>(dlq_firstEntry(&val->obj->keyQ)); k;
                 k = static_cast<obj_key_t *>(dlq_nextEntry(k))) {
                pos.emplace(k->keyobj, i++);
            }
        }
        schema_for_each_child(val->obj, [&](obj_template_t *o) {
            pos.emplace(o, i++);
            return true;
        });
        std::vector<val_value_t *> kids;
        val_value_t *ch;
        // The queue is emptied into a vector for sorting; the nodes themselves are neither copied
        // nor freed, and go back into the same queue below.
        while ((ch = static_cast<val_value_t *>(dlq_deque(&val->childQ))) != nullptr) {
            kids.push_back(ch);
        }
        auto key = [&](const val_value_t *v) {
            auto it = v->obj ? pos.find(v->obj) : pos.end();
            // A child without a known position gets 'i', which is higher than any position handed
            // out, so it sorts last.
            return it == pos.end() ? i : it->second;
        };
        // Entries of one list or leaf-list share a position, so the sort must be stable to keep
        // their order among themselves.
        std::stable_sort(kids.begin(), kids.end(),
                         [&](const val_value_t *a, const val_value_t *b) { return key(a) < key(b); });
        for (val_value_t *k : kids) {
            dlq_enque(k, &val->childQ);
        }
    }
    for (val_value_t *c = val_get_first_child(val); c; c = val_get_next_child(c)) {
        canonical_order(c, depth + 1);
    }
}

// Builds the chain of 'val' if it is a list entry, then those below it. A failure does not stop
// the walk: the other entries still get their chains, and the first error is returned.
status_t build_chains(val_value_t *val, int depth) {
    if (depth > kMaxDepth) {
        return STATUS_WRONG_NODE_DEPTH;
    }
    status_t first = STATUS_OK;
    if (val->btyp == QORV_BT_LIST && val->obj) {
        first = val_gen_index_chain(val->obj, val);
    }
    for (val_value_t *c = val_get_first_child(val); c; c = val_get_next_child(c)) {
        status_t r = build_chains(c, depth + 1);
        if (first == STATUS_OK) {
            first = r;
        }
    }
    return first;
}

void fixup(val_value_t *val, xmlns_id_t nsid, int depth) {
    if (depth > kMaxDepth) {
        return;
    }
    // Only anydata nodes named config in the given namespace are moved to the one from
    // xmlns_nc_id; the rest of the tree is searched but left as it is.
    if (val->nsid == nsid && val->btyp == QORV_BT_ANYDATA &&
        xml_strcmp(val_name(val), xs("config")) == 0) {
        val->nsid = xmlns_nc_id();
    }
    for (val_value_t *c = val_get_first_child(val); c; c = val_get_next_child(c)) {
        fixup(c, nsid, depth + 1);
    }
}

}  // namespace

namespace qorv_val {

val_value_t *find_key_child(const val_value_t *entry, const obj_key_t *key) {
    if (!key->keyobj) {
        return nullptr;
    }
    val_value_t *kv = find_by_obj(entry, key->keyobj);
    // Falls back to namespace and name, which finds a key leaf that is bound to a different
    // template or to none.
    return kv ? kv : val_child_find(entry, key->keyobj->nsid, key->keyobj->name);
}

}  // namespace qorv_val

extern "C" {

status_t val_add_defaults(val_value_t *val, val_value_t *valroot, val_value_t *cxtval,
                          bool scriptmode) {
    (void)cxtval;
    (void)scriptmode;
    if (!val) {
        return STATUS_INTERNAL_PTR;
    }
    // A simple value, an anydata node or one without a template has no definitions to take
    // defaults from, which is not an error.
    if (!val->obj || !val_is_complex(val) || val->btyp == QORV_BT_ANYDATA) {
        return STATUS_OK;
    }
    // Without a given root, the topmost ancestor is used, so that when-conditions can refer to
    // nodes outside 'val'.
    if (!valroot) {
        valroot = val;
        while (valroot->parent) {
            valroot = valroot->parent;
        }
    }
    return add_defaults_q(val, &val->obj->datadefQ, valroot, 0);
}

status_t val_add_defaults_ex(val_value_t *val, void *runstack, val_value_t *valroot,
                             bool scriptmode) {
    (void)runstack;
    return val_add_defaults(val, valroot, nullptr, scriptmode);
}

// Checks one level only: the children of 'valset', looking through choices and cases, but not the
// contents of containers or list entries. Use val_instance_check_max for the whole tree.
status_t val_instance_check(val_value_t *valset, obj_template_t *obj) {
    if (!valset || !obj) {
        return STATUS_INTERNAL_PTR;
    }
    Checker c{true, valset};
    c.check_q(valset, &obj->datadefQ);
    return c.first;
}

status_t val_instance_check_max(val_value_t *val, obj_template_t *obj, bool raise_error) {
    if (!val || !obj) {
        return STATUS_INTERNAL_PTR;
    }
    Checker c{raise_error, val};
    c.check_deep(val, obj, 0);
    // With raise_error false the findings are only logged as warnings and the caller gets
    // STATUS_OK.
    return raise_error ? c.first : static_cast<status_t>(STATUS_OK);
}

void val_set_canonical_order(val_value_t *val) { canonical_order(val, 0); }

void val_fixup_config_subtree(val_value_t *val, xmlns_id_t nsid) {
    if (val && nsid) {
        fixup(val, nsid, 0);
    }
}

// Rebuilds the chain of key values for one list entry, in the order of the schema's keys. A null
// 'obj' means the entry's own template.
status_t val_gen_index_chain(obj_template_t *obj, val_value_t *entry) {
    if (!entry) {
        return STATUS_INTERNAL_PTR;
    }
    if (!obj) {
        obj = entry->obj;
    }
    if (!obj) {
        return STATUS_INTERNAL_PTR;
    }
    // The old chain goes first, otherwise a second call would append every key again.
    val_clean_index_chain(entry);
    status_t res = STATUS_OK;
    for (auto *k = static_cast<obj_key_t *>(dlq_firstEntry(&obj->keyQ)); k;
         k = static_cast<obj_key_t *>(dlq_nextEntry(k))) {
        val_value_t *kv = find_key_child(entry, k);
        if (!kv) {
            // The remaining keys are still chained. With keys name and type and no type leaf, the
            // chain holds just name and the caller gets this status.
            res = STATUS_MISSING_INDEX_COMPONENT;
            continue;
        }
        val_extra_t *x = need_extra(entry);
        auto *ix = x ? static_cast<val_index_t *>(std::calloc(1, sizeof(val_index_t))) : nullptr;
        if (!ix) {
            return STATUS_INTERNAL_MEM;
        }
        // The chain only points at the key leaf, which stays owned by the entry. After a key leaf
        // is replaced or removed, the chain must be rebuilt.
        ix->val = kv;
        dlq_enque(ix, &x->indexQ);
    }
    return res;
}

// Builds the chain on first use for a list entry that has keys. The status is dropped, so when key
// leaves are missing the returned queue is incomplete or empty.
const dlq_hdrT *val_get_index(val_value_t *entry) {
    if (entry && entry->btyp == QORV_BT_LIST && entry->obj && !dlq_empty(&entry->obj->keyQ) &&
        dlq_empty(&val_get_extra(entry)->indexQ)) {
        (void)val_gen_index_chain(entry->obj, entry);
    }
    return &val_get_extra(entry)->indexQ;
}

status_t val_build_index_chains(val_value_t *val) {
    if (!val) {
        return STATUS_INTERNAL_PTR;
    }
    return build_chains(val, 0);
}

void val_clean_index_chain(val_value_t *entry) {
    if (!entry) {
        return;
    }
    void *ix;
    val_extra_t *x = qorv_val::find_extra(entry);
    // Frees the chain records only, not the key values they point at. An entry without extra data
    // has nothing to clean.
    while (x && (ix = dlq_deque(&x->indexQ)) != nullptr) {
        std::free(ix);
    }
}

}  // extern "C"
