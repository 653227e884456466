// Schema walks for the value code. Choices and cases never appear in value trees, so
// every lookup here looks through them to the data objects below.
#include <string_view>

#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "val/val_internal.h"

namespace qorv_val {

namespace {

// Marks the nodes that walk_q descends through instead of handing to its callback. schema_case_of
// climbs through the same two types, so both directions agree on what is hidden.
bool is_transparent(const obj_template_t *o) {
    return o->objtype == OBJ_TYP_CHOICE || o->objtype == OBJ_TYP_CASE;
}

// Tested before is_transparent, so a disabled or deleted choice hides everything below it too.
bool skip(const obj_template_t *o) {
    return o->objtype == OBJ_TYP_USES || o->objtype == OBJ_TYP_REFINE ||
           o->objtype == OBJ_TYP_AUGMENT || (o->flags & (OBJ_FL_DISABLED | OBJ_FL_DELETED));
}

// Returns false only when fn asked to stop, and that false passes up through each nested level so
// no sibling is visited afterwards. True means the queue was walked to its end.
bool walk_q(const dlq_hdrT *q, const std::function<bool(obj_template_t *)> &fn, int depth) {
    if (depth > 64) {
        return true;   // nesting of choices this deep is not real schema
    }
    for (auto *o = static_cast<obj_template_t *>(dlq_firstEntry(q)); o;
         o = static_cast<obj_template_t *>(dlq_nextEntry(o))) {
        if (skip(o)) {
            continue;
        }
        if (is_transparent(o)) {
            if (!walk_q(&o->datadefQ, fn, depth + 1)) {
                return false;
            }
            continue;
        }
        if (!fn(o)) {
            return false;
        }
    }
    return true;
}

// First match in schema order wins. A zero nsid on either side, the caller's or the object's,
// matches whatever the other has.
obj_template_t *find_in_q(const dlq_hdrT *q, xmlns_id_t nsid, std::string_view name) {
    obj_template_t *found = nullptr;
    walk_q(q, [&](obj_template_t *o) {
        if (o->name && sv(o->name) == name && (nsid == 0 || o->nsid == nsid || o->nsid == 0)) {
            found = o;
            return false;
        }
        return true;
    }, 0);
    return found;
}

}  // namespace

// The walk starts at the queue of obj, so a choice or case passed in directly gives its members. A
// null obj counts as a finished walk.
bool schema_for_each_child(obj_template_t *obj, const std::function<bool(obj_template_t *)> &fn) {
    if (!obj) {
        return true;
    }
    return walk_q(&obj->datadefQ, fn, 0);
}

obj_template_t *schema_child(obj_template_t *parent, xmlns_id_t nsid, std::string_view name) {
    if (!parent) {
        return nullptr;
    }
    return find_in_q(&parent->datadefQ, nsid, name);
}

obj_template_t *schema_top(xmlns_id_t nsid, std::string_view name) {
    // The nsid selects the module to search, so the wildcard zero that schema_child accepts cannot
    // work here.
    if (nsid == 0) {
        return nullptr;
    }
    qorv_module_t *mod = qorv_find_module_by_nsid(nsid);
    if (!mod) {
        return nullptr;
    }
    obj_template_t *o = find_in_q(&mod->datadefQ, nsid, name);
    if (o) {
        return o;
    }
    // Augmenting modules keep their objects in the target module's tree; submodules
    // keep their own top-level objects.
    for (auto *sub = static_cast<qorv_module_t *>(dlq_firstEntry(&mod->submodQ)); sub;
         sub = static_cast<qorv_module_t *>(dlq_nextEntry(sub))) {
        o = find_in_q(&sub->datadefQ, nsid, name);
        if (o) {
            return o;
        }
    }
    return nullptr;
}

// Finds the innermost enclosing case. For leaf x in case k of choice ch it returns k and sets
// *choice to ch; if x sits directly in ch it returns x itself. Passing the returned choice back in
// gives the next case outward.
obj_template_t *schema_case_of(obj_template_t *obj, obj_template_t **choice) {
    if (choice) {
        *choice = nullptr;
    }
    if (!obj) {
        return nullptr;
    }
    obj_template_t *prev = obj;
    obj_template_t *p = obj->parent;
    obj_template_t *cas = nullptr;
    while (p && is_transparent(p)) {
        // Only the first case met is kept, so the result is the one nearest to obj.
        if (p->objtype == OBJ_TYP_CASE && !cas) {
            cas = p;
        } else if (p->objtype == OBJ_TYP_CHOICE) {
            if (!cas) {
                cas = prev;   // shorthand case: the member itself stands for the case
            }
            if (choice) {
                *choice = p;
            }
            return cas;
        }
        prev = p;
        p = p->parent;
    }
    // Reached when a data node or the top comes before a choice; *choice is still null from the
    // start.
    return nullptr;
}

qorv_btype_t btype_of_obj(const obj_template_t *obj) {
    if (!obj) {
        return QORV_BT_NONE;
    }
    switch (obj->objtype) {
    case OBJ_TYP_ANYXML:
    case OBJ_TYP_ANYDATA:
        return QORV_BT_ANYDATA;
    case OBJ_TYP_LIST:
        return QORV_BT_LIST;
    case OBJ_TYP_LEAF:
    case OBJ_TYP_LEAF_LIST:
        // A leaf whose type is not set is handled as a string.
        return obj->typdef ? obj->typdef->btyp : QORV_BT_STRING;
    case OBJ_TYP_CHOICE:
        return QORV_BT_CHOICE;
    case OBJ_TYP_CASE:
        return QORV_BT_CASE;
    default:
        return QORV_BT_CONTAINER;
    }
}

// Looks at this object alone and does not climb to its parents. A null object counts as config.
bool obj_is_config_deep(const obj_template_t *obj) {
    return !obj || (obj->flags & OBJ_FL_CONFIG) || obj->objtype == OBJ_TYP_RPC ||
           obj->objtype == OBJ_TYP_RPCIO || obj->objtype == OBJ_TYP_NOTIF ||
           obj->objtype == OBJ_TYP_ACTION;
}

}  // namespace qorv_val
