// Value nodes: creation, release, copies, names and the child list.
#include "qorv/val.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "qorv/xml_val.h"
#include "qorv/xmlns.h"
#include "val/node_slab.h"
#include "val/val_internal.h"
#include "yang/yang_internal.h"

using namespace qorv_val;

namespace {

// These hooks stay null until val_set_xpath_hooks and val_set_when_hook fill them, and each use
// tests for that: without a clone hook val_clone gives the copy no xpathpcb, and without a when
// hook when_true answers true.
val_xpath_free_fn_t g_xpath_free = nullptr;
val_xpath_clone_fn_t g_xpath_clone = nullptr;
val_when_fn_t g_when = nullptr;

// Copies of the nodes of 'from' appended to 'to', each with 'parent'; false when memory
// runs out.
bool clone_nodes(const dlq_hdrT *from, dlq_hdrT *to, val_value_t *parent) {
    for (auto *n = static_cast<val_value_t *>(dlq_firstEntry(from)); n;
         n = static_cast<val_value_t *>(dlq_nextEntry(n))) {
        val_value_t *copy = val_clone(n);
        if (!copy) {
            // The copies made so far stay queued in 'to'. The caller, val_clone, frees its
            // half-built node on failure, and these go with it.
            return false;
        }
        copy->parent = parent;
        dlq_enque(copy, to);
    }
    return true;
}

// A blank node for a copy of 'val'. A childless node's text goes into the node's own
// block, as the readers store it: the copy of a leaf is one allocation, not two, and
// copies of many small edits are most of what an apply does.
val_value_t *new_copy_node(const val_value_t *val) {
    // A node with no text, or with children, gets a plain blank node here; val_clone then sees
    // that the copy's str is still null and duplicates any text separately.
    if (!val->str || !dlq_empty(val_child_queue_c(val))) {
        return val_new_value();
    }
    const size_t len = std::strlen(reinterpret_cast<const char *>(val->str));
    // The text follows the node directly: "eth0" asks for sizeof(val_value_t) + 5 bytes, four
    // letters and the terminator, and starts at c + 1. Freeing the node frees the text too, which
    // is why free_str must leave such text alone.
    auto *c = static_cast<val_value_t *>(std::malloc(sizeof(val_value_t) + len + 1));
    if (!c) {
        return nullptr;
    }
    blank_node(c);
    auto *text = reinterpret_cast<xmlChar *>(c + 1);
    std::memcpy(text, val->str, len + 1);
    c->str = text;
    c->flags = VAL_FL_STR_INNODE;
    return c;
}

// The record every node without one of its own reads through val_get_extra.
const val_extra_t &empty_extra() {
    // val_get_extra falls back to this record, so callers such as val_first_meta and
    // val_child_swap need no null check. It is shared by all nodes and const; code that writes has
    // to get the node's own record from need_extra.
    static const val_extra_t e = [] {
        val_extra_t x{};
        dlq_createSQue(&x.metaQ);
        dlq_createSQue(&x.indexQ);
        return x;
    }();
    return e;
}

// Takes a node out of its parent's children, and out of the parent's key index so
// that no entry points at a node the parent no longer owns.
void unlink(val_value_t *val) {
    // This also serves metadata nodes, whose parent is the node they describe, and fresh nodes on
    // error paths that were never queued or given a parent.
    dlq_remove(val);
    val_value_t *parent = val->parent;
    val->parent = nullptr;
    const val_extra_t *px = find_extra(parent);
    if (!px) {
        return;
    }
    auto *ix = static_cast<val_index_t *>(dlq_firstEntry(&px->indexQ));
    while (ix) {
        // The successor is read before the entry may be freed. The loop does not stop at the first
        // hit, so no second entry for the same node can stay behind.
        auto *next = static_cast<val_index_t *>(dlq_nextEntry(ix));
        if (ix->val == val) {
            dlq_remove(ix);
            std::free(ix);
        }
        ix = next;
    }
}

// Frees one node's own parts and its subtree; the node itself must be unlinked.
void free_tree(val_value_t *val) {
    val_value_t *ch;
    dlq_hdrT *children = val_child_queue(val);
    // Children are dequeued without going through unlink: the index entries that name them belong
    // to this same node and are freed below, so updating the chain child by child would be wasted
    // work. The recursion goes as deep as the tree does.
    while ((ch = static_cast<val_value_t *>(dlq_deque(children))) != nullptr) {
        ch->parent = nullptr;
        free_tree(ch);
    }
    free_str(val);
    // Taken out of the shared table once, then freed with everything it owns.
    if (val_extra_t *x = take_extra(val)) {
        std::free(x->extern_fspec);
        std::free(x->intern_buf);
        if (x->xpathpcb && g_xpath_free) {
            g_xpath_free(x->xpathpcb);
        }
        // Metadata nodes are full value nodes with a name in an extra record of their own, so they
        // are freed as trees and not with a bare free.
        while ((ch = static_cast<val_value_t *>(dlq_deque(&x->metaQ))) != nullptr) {
            ch->parent = nullptr;
            free_tree(ch);
        }
        void *ix;
        // An index entry only points at a key child and does not own it. The children are gone by
        // now, so the entries are freed without looking at what they point to.
        while ((ix = dlq_deque(&x->indexQ)) != nullptr) {
            std::free(ix);
        }
        free_nsbinds(x);
        std::free(x->dname);
        std::free(x);
    }
    // This must come last: the node may be the last one in a slab block, and then the whole block
    // is unmapped with it. The text flag and the extra record had to be dealt with while the node
    // could still be read.
    release_node(val);
}

// Obj records for the library's generic shapes.
struct GenObjs {
    obj_template_t *str = nullptr;
    obj_template_t *anyxml = nullptr;
    obj_template_t *numdata = nullptr;
    // Both str and strdata are string leaves; they differ in the object name, "string" for the
    // first and "data" for the second.
    obj_template_t *strdata = nullptr;
    obj_template_t *container = nullptr;
};

// Builds one generic object record. QORV_BT_NONE means no type definition, as for the container
// and anyxml shapes; a type other than QORV_BT_FLOAT64 is named "string". The result is kept in
// gen_objs for the life of the process, so nothing here frees it.
obj_template_t *make_gen_obj(obj_type_t ot, const char *name, qorv_btype_t bt) {
    auto *obj = static_cast<obj_template_t *>(std::calloc(1, sizeof(obj_template_t)));
    if (!obj) {
        return nullptr;
    }
    obj->objtype = ot;
    obj->flags = OBJ_FL_CONFIG;
    obj->name = dup_view(name);
    qorv_internal::init_obj_record(obj);
    obj->status = QORV_YSTATUS_CURRENT;
    if (bt != QORV_BT_NONE) {
        auto *td = static_cast<typ_def_t *>(std::calloc(1, sizeof(typ_def_t)));
        if (td) {
            td->btyp = bt;
            td->typname = dup_view(bt == QORV_BT_FLOAT64 ? "float64" : "string");
            qorv_internal::init_typdef(td);
        }
        obj->typdef = td;
    }
    return obj;
}

// The records are made on first use, and call_once makes other threads wait until they are
// complete. A record that could not be allocated stays null, because the lambda is not run a
// second time.
GenObjs &gen_objs() {
    static GenObjs g;
    static std::once_flag once;
    std::call_once(once, [] {
        g.str = make_gen_obj(OBJ_TYP_LEAF, "string", QORV_BT_STRING);
        g.anyxml = make_gen_obj(OBJ_TYP_ANYXML, "anyxml", QORV_BT_NONE);
        g.numdata = make_gen_obj(OBJ_TYP_LEAF, "data", QORV_BT_FLOAT64);
        g.strdata = make_gen_obj(OBJ_TYP_LEAF, "data", QORV_BT_STRING);
        g.container = make_gen_obj(OBJ_TYP_CONTAINER, "container", QORV_BT_NONE);
    });
    return g;
}

// The namespace ids must be equal here; unlike in val_child_find, an id of 0 matches only 0.
bool same_qname(const val_value_t *a, const val_value_t *b) {
    return a->nsid == b->nsid && xml_strcmp(val_name(a), val_name(b)) == 0;
}

}  // namespace

namespace qorv_val {

// 'mem' must have room for a whole val_value_t and may come from malloc or from a slab. Zero flags
// and a null str also mean that free_str and free_tree can take the node at once, which the error
// paths rely on.
val_value_t *blank_node(void *mem) {
    // Zeroed: no children and no number alike (the two share their place).
    std::memset(mem, 0, sizeof(val_value_t));
    return static_cast<val_value_t *>(mem);
}

// Text inside the node's block was never allocated by itself, so passing it to free would be an
// error; only the flag is dropped and its bytes go with the node. str ends up null either way, so
// a second call does nothing harmful.
void free_str(val_value_t *val) {
    if (val->flags & VAL_FL_STR_INNODE) {
        val->flags &= ~VAL_FL_STR_INNODE;
    } else {
        std::free(val->str);
    }
    val->str = nullptr;
}

// Moves a childless node and its text into one heap block. The node's address changes on success,
// so the caller must go on with the returned pointer and drop the old one. When there is nothing
// to pack or memory runs out, the node comes back unchanged and still valid.
val_value_t *pack_str(val_value_t *val) {
    if (!val->str || (val->flags & VAL_FL_STR_INNODE) || !dlq_empty(val_child_queue_c(val))) {
        return val;
    }
    size_t len = std::strlen(reinterpret_cast<const char *>(val->str));
    auto *n = static_cast<val_value_t *>(std::malloc(sizeof(val_value_t) + len + 1));
    if (!n) {
        return val;
    }
    std::memcpy(static_cast<void *>(n), val, sizeof(val_value_t));
    // Moving the extra record is the last step that can fail, so it comes before val's text,
    // neighbours or index entries are touched. Undoing it takes no more than freeing the new
    // block.
    if (!move_extra(val, n)) {
        std::free(n);
        return val;
    }
    auto *text = reinterpret_cast<xmlChar *>(n + 1);
    std::memcpy(text, val->str, len + 1);
    std::free(val->str);
    n->str = text;
    n->flags |= VAL_FL_STR_INNODE;
    if (dlq_hdrT *children = val_child_queue(n)) {
        dlq_createSQue(children);   // the copied one pointed at the old place
    }
    // The byte copy brought along val's list links, but the neighbours still point at val. This
    // puts n in its place in the list.
    dlq_relink(n);
    // Metadata nodes point back at their owner, so each must learn the new address. Children need
    // no such pass, because a node that has any was returned at the top.
    if (const val_extra_t *x = find_extra(n)) {
        for (auto *m = static_cast<val_value_t *>(dlq_firstEntry(&x->metaQ)); m;
             m = static_cast<val_value_t *>(dlq_nextEntry(m))) {
            m->parent = n;
        }
    }
    // If the node is a list key, the parent's index chain holds its old address, which is about to
    // be released.
    if (const val_extra_t *px = find_extra(n->parent)) {
        for (auto *ix = static_cast<val_index_t *>(dlq_firstEntry(&px->indexQ)); ix;
             ix = static_cast<val_index_t *>(dlq_nextEntry(ix))) {
            if (ix->val == val) {
                ix->val = n;
            }
        }
    }
    // Only the bare node is left: its text was freed and its extra record now belongs to n.
    // Calling val_free_value here would unlink and tear down parts that have moved. The old node
    // may lie in a slab, hence release_node.
    release_node(val);
    return n;
}

// Returns a terminated copy that the caller frees with std::free: "abc" takes 4 bytes. An empty
// view may have a null data pointer, which memcpy must not be given even for zero bytes, so the
// copy is skipped and just the terminator is written.
xmlChar *dup_view(std::string_view s) {
    auto *p = static_cast<xmlChar *>(std::malloc(s.size() + 1));
    if (!p) {
        return nullptr;
    }
    if (!s.empty()) {
        std::memcpy(p, s.data(), s.size());
    }
    p[s.size()] = 0;
    return p;
}

// The answer is false only when the hook ran without error and said so. No object, no when
// statement, no hook or a failed evaluation all count as true, so a node is not dropped because
// its condition could not be worked out.
bool when_true(val_value_t *parent, obj_template_t *obj, val_value_t *root) {
    if (!obj || !obj->when || !g_when) {
        return true;
    }
    bool result = true;
    if (g_when(parent, obj, root, &result) != STATUS_OK) {
        return true;
    }
    return result;
}

}  // namespace qorv_val

extern "C" {

val_extra_t *val_own_extra(val_value_t *val) {
    return val ? need_extra(val) : nullptr;
}

// The result can be the shared empty record, so it is for reading only. It should not be kept as
// the node's record either: a later val_own_extra may create a separate one.
const val_extra_t *val_get_extra(const val_value_t *val) {
    const val_extra_t *x = find_extra(val);
    return x ? x : &empty_extra();
}

val_value_t *val_new_value(void) {
    // malloc, not calloc: glibc's calloc passes by the per-thread cache, so the node a
    // reader just freed (pack_str) would not be the next one handed out.
    void *mem = std::malloc(sizeof(val_value_t));
    return mem != nullptr ? qorv_val::blank_node(mem) : nullptr;
}

void val_init_from_template(val_value_t *val, obj_template_t *obj) {
    if (!val || !obj) {
        return;
    }
    val->obj = obj;
    val->nsid = obj->nsid;
    // The type goes through val_set_btyp and not a plain store, because a change between simple
    // and complex has to free the children and clear the space they share with the number.
    val_set_btyp(val, btype_of_obj(obj));
    val_set_typdef(val, nullptr);  // the object's from now on
    val->flags &= ~VAL_FL_UNKNOWN;
}

void val_free_value(val_value_t *val) {
    if (!val) {
        return;
    }
    // The node leaves its parent's list and key index before anything is freed, so neither is left
    // pointing at released memory.
    unlink(val);
    free_tree(val);
}

void val_clean_valQ(dlq_hdrT *valQ) {
    if (!valQ) {
        return;
    }
    val_value_t *v;
    while ((v = static_cast<val_value_t *>(dlq_deque(valQ))) != nullptr) {
        // The nodes are freed without unlink, so no parent's key index is updated. That suits
        // queues of detached nodes, such as the cleanQ filled by val_child_add_clean2. The queue
        // header stays with the caller, empty.
        v->parent = nullptr;
        free_tree(v);
    }
}

// Makes a deep copy with metadata, namespace bindings and key index. The copy has no parent and is
// in no list; the caller owns it. If any part cannot be allocated, everything made so far is freed
// and null is returned.
val_value_t *val_clone(const val_value_t *val) {
    if (!val) {
        return nullptr;
    }
    val_value_t *c = new_copy_node(val);
    if (!c) {
        return nullptr;
    }
    c->nsid = val->nsid;
    c->obj = val->obj;
    // The object is already set on the copy, so val_set_typdef can see when the type is the one
    // the copy has anyway and then makes no extra record. Only a type of the node's own costs one.
    if (val_set_typdef(c, val_typdef(val)) != STATUS_OK) {
        val_free_value(c);
        return nullptr;
    }
    c->btyp = val->btyp;
    // The copy's text is where new_copy_node put it, not where the original keeps its own,
    // and its extra record is its own once made.
    const uint16_t own = VAL_FL_STR_INNODE | VAL_FL_EXTRA;
    // For example, when the original keeps its text in a separate allocation and has an extra
    // record, while the copy has in-node text and no record yet, the copy ends up with
    // VAL_FL_STR_INNODE set, VAL_FL_EXTRA clear and the original's other flags.
    c->flags = (val->flags & ~own) | (c->flags & own);
    c->res = val->res;
    c->editop = val->editop;
    // In a complex node the number's place holds the child queue. Copying it there would give the
    // copy the original's own list pointers, so the children are cloned one by one further down.
    if (val_is_simple(val)) {
        c->unbtyp = val->unbtyp;
        c->unum = val->unum;   // copies the whole number union
        c->boo = val->boo;
        c->fdigits = val->fdigits;
        c->idref_nsid = val->idref_nsid;
    }
    bool ok = true;
    if (val->str && !c->str) {
        c->str = xml_strdup(val->str);
        ok = ok && c->str;
    }
    const val_extra_t *vx = find_extra(val);
    val_extra_t *cx = vx ? need_extra(c) : nullptr;
    ok = ok && (!vx || cx);
    if (vx && cx) {
        if (vx->dname) {
            cx->dname = xml_strdup(vx->dname);
            ok = ok && cx->dname;
        }
        if (vx->extern_fspec) {
            cx->extern_fspec = xml_strdup(vx->extern_fspec);
            ok = ok && cx->extern_fspec;
        }
        if (vx->intern_buf) {
            cx->intern_buf = xml_strdup(vx->intern_buf);
            ok = ok && cx->intern_buf;
        }
        for (const val_nsbind_t *b = vx->nsbind; ok && b; b = b->next) {
            ok = add_nsbind(c, sv(b->prefix), b->nsid) == STATUS_OK;
        }
        if (vx->xpathpcb && g_xpath_clone) {
            cx->xpathpcb = g_xpath_clone(vx->xpathpcb);
            ok = ok && cx->xpathpcb;
        }
        ok = ok && clone_nodes(&vx->metaQ, &cx->metaQ, c);
    }
    if (ok && !val_is_simple(val)) {
        ok = clone_nodes(&val->childQ, &c->childQ, c);
    }
    if (ok && vx && !dlq_empty(&vx->indexQ)) {
        // The copy's chain points at the copy's own key children, found by position.
        for (auto *ix = static_cast<val_index_t *>(dlq_firstEntry(&vx->indexQ)); ix;
             ix = static_cast<val_index_t *>(dlq_nextEntry(ix))) {
            // Both child lists are walked in step until the original's key is reached: if it is
            // the second child there, dst is the second child of the copy. This works because
            // clone_nodes has already run and keeps the order.
            val_value_t *src = static_cast<val_value_t *>(dlq_firstEntry(&val->childQ));
            val_value_t *dst = static_cast<val_value_t *>(dlq_firstEntry(&c->childQ));
            while (src && src != ix->val) {
                src = static_cast<val_value_t *>(dlq_nextEntry(src));
                dst = static_cast<val_value_t *>(dlq_nextEntry(dst));
            }
            // An index entry whose node is not among the children has no counterpart in the copy
            // and is left out.
            if (!src || !dst) {
                continue;
            }
            auto *nix = static_cast<val_index_t *>(std::calloc(1, sizeof(val_index_t)));
            if (!nix) {
                ok = false;
                break;
            }
            nix->val = dst;
            dlq_enque(nix, &cx->indexQ);
        }
    }
    if (!ok) {
        // The copy was never linked anywhere, so free_tree is enough; it reaches the partial
        // children, metadata and index entries through the copy's own queues.
        free_tree(c);
        return nullptr;
    }
    return c;
}

val_value_t *val_make_config_root(void) {
    val_value_t *val = xml_val_new_root(reinterpret_cast<const xmlChar *>("config"),
                                        xmlns_nc_id());
    return val;
}

val_value_t *val_make_external_value(obj_template_t *rpc, const xmlChar *fspec) {
    if (!fspec) {
        return nullptr;
    }
    val_value_t *val = val_new_value();
    if (!val) {
        return nullptr;
    }
    if (rpc) {
        val_init_from_template(val, rpc);
    }
    // The type is set after the template, which would otherwise replace it with the object's type.
    // A plain store will do because the new node has no children to free.
    val->btyp = QORV_BT_EXTERN;
    val_extra_t *x = need_extra(val);
    if (!x || !(x->extern_fspec = xml_strdup(fspec))) {
        val_free_value(val);
        return nullptr;
    }
    return val;
}

val_value_t *val_make_rawxml_value(const xmlChar *name, xmlns_id_t nsid, const xmlChar *xmltext) {
    if (!name || !xmltext) {
        return nullptr;
    }
    val_value_t *val = val_new_value();
    if (!val) {
        return nullptr;
    }
    // The XML text is kept as given, unparsed, in intern_buf. Without an object the node does not
    // count as data for val_is_data; val_is_raw_xml recognises it by this type.
    val->btyp = QORV_BT_INTERN;
    val->nsid = nsid;
    val_extra_t *x = need_extra(val);
    if (!x || !(x->intern_buf = xml_strdup(xmltext)) || val_set_name(val, name) != STATUS_OK) {
        val_free_value(val);
        return nullptr;
    }
    return val;
}

// The old override is cleared first, so that the comparison below is against the type the node has
// without one. Setting the type it would have anyway therefore leaves no override and creates no
// record. The typdef is borrowed: free_tree does not free it, so it must outlive the node.
status_t val_set_typdef(val_value_t *val, const typ_def_t *typdef) {
    if (!val) {
        return STATUS_INTERNAL_PTR;
    }
    if (val_extra_t *x = find_extra(val)) {
        x->typdef = nullptr;
    }
    if (!typdef || val_typdef(val) == typdef) {
        return STATUS_OK;
    }
    val_extra_t *x = need_extra(val);
    if (!x) {
        return STATUS_INTERNAL_MEM;
    }
    x->typdef = typdef;
    return STATUS_OK;
}

status_t val_set_name(val_value_t *val, const xmlChar *name) {
    if (!val || !name) {
        return STATUS_INTERNAL_PTR;
    }
    val_extra_t *x = need_extra(val);
    xmlChar *n = x ? xml_strdup(name) : nullptr;
    if (!n) {
        return STATUS_INTERNAL_MEM;
    }
    // The copy is made before the old name is freed, so 'name' may be the node's current name. If
    // memory runs out, the old name stays in place.
    std::free(x->dname);
    x->dname = n;
    return STATUS_OK;
}

status_t val_set_qname(val_value_t *val, xmlns_id_t nsid, const xmlChar *name) {
    status_t res = val_set_name(val, name);
    if (res == STATUS_OK) {
        val->nsid = nsid;
    }
    return res;
}

// Changes the whole subtree, but not the metadata, which keeps its own namespaces.
void val_change_nsid2(val_value_t *val, xmlns_id_t nsid) {
    if (!val) {
        return;
    }
    val->nsid = nsid;
    for (val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
        val_change_nsid2(ch, nsid);
    }
}

status_t val_force_dname(val_value_t *val) {
    if (!val) {
        return STATUS_INTERNAL_PTR;
    }
    // A name of the node's own is kept, so repeated calls change nothing. Otherwise a copy of what
    // val_name gives at this moment is stored in the node's own record.
    if (val_get_extra(val)->dname) {
        return STATUS_OK;
    }
    val_extra_t *x = need_extra(val);
    xmlChar *n = x ? xml_strdup(val_name(val)) : nullptr;
    if (!n) {
        return STATUS_INTERNAL_MEM;
    }
    x->dname = n;
    return STATUS_OK;
}

const xmlChar *val_get_mod_name(const val_value_t *val) {
    if (!val) {
        return nullptr;
    }
    if (val->nsid) {
        const xmlChar *m = xmlns_get_module(val->nsid);
        if (m) {
            return m;
        }
    }
    // The object's module stands in only when the node is still in the object's namespace. After
    // val_change_nsid2, for instance, the ids can differ, and the object's module name would then
    // be wrong for the node. The returned string is not the caller's to free.
    if (val->obj && val->obj->mod && val->obj->nsid == val->nsid) {
        return val->obj->mod->name;
    }
    return nullptr;
}

const xmlChar *val_get_mod_prefix(const val_value_t *val) {
    if (!val) {
        return nullptr;
    }
    if (val->nsid) {
        const xmlChar *p = xmlns_get_ns_prefix(val->nsid);
        if (p) {
            return p;
        }
    }
    if (val->obj && val->obj->mod && val->obj->nsid == val->nsid) {
        return val->obj->mod->prefix;
    }
    return nullptr;
}

/* ---- children ---- */

val_value_t *val_get_first_child(const val_value_t *parent) {
    // The queue is reached through val_child_queue_c and not through childQ directly, because in a
    // simple value those bytes are the number.
    return static_cast<val_value_t *>(dlq_firstEntry(val_child_queue_c(parent)));
}

val_value_t *val_get_last_child(const val_value_t *parent) {
    return static_cast<val_value_t *>(dlq_lastEntry(val_child_queue_c(parent)));
}

// No parent is needed, so this also walks nodes that sit in a queue such as cleanQ. Callers that
// unlink or free the child must fetch the next one beforehand.
val_value_t *val_get_next_child(const val_value_t *child) {
    if (!child || !child->parent) {
        return child ? static_cast<val_value_t *>(dlq_nextEntry(child)) : nullptr;
    }
    return static_cast<val_value_t *>(dlq_nextEntry(child));
}

val_value_t *val_get_prev_child(const val_value_t *child) {
    return child ? static_cast<val_value_t *>(dlq_prevEntry(child)) : nullptr;
}

uint32_t val_child_cnt(const val_value_t *parent) {
    return dlq_count(val_child_queue_c(parent));
}

val_value_t *val_find_child(const val_value_t *parent, const xmlChar *modname,
                            const xmlChar *name) {
    if (!parent || !name) {
        return nullptr;
    }
    for (val_value_t *ch = val_get_first_child(parent); ch; ch = val_get_next_child(ch)) {
        if (xml_strcmp(val_name(ch), name) != 0) {
            continue;
        }
        // A null modname matches any module. Otherwise the module names are compared, not the
        // namespace ids as in val_child_find.
        if (modname && xml_strcmp(val_get_mod_name(ch), modname) != 0) {
            continue;
        }
        return ch;
    }
    return nullptr;
}

val_value_t *val_child_find(const val_value_t *parent, xmlns_id_t nsid, const xmlChar *name) {
    if (!parent || !name) {
        return nullptr;
    }
    for (val_value_t *ch = val_get_first_child(parent); ch; ch = val_get_next_child(ch)) {
        // An nsid of 0 matches any namespace.
        if ((nsid == 0 || ch->nsid == nsid) && xml_strcmp(val_name(ch), name) == 0) {
            return ch;
        }
    }
    return nullptr;
}

val_value_t *val_child_next_same(const val_value_t *child) {
    if (!child) {
        return nullptr;
    }
    for (val_value_t *n = val_get_next_child(child); n; n = val_get_next_child(n)) {
        if (same_qname(n, child)) {
            return n;
        }
    }
    return nullptr;
}

val_value_t *val_next_child_same(const val_value_t *child) { return val_child_next_same(child); }

val_value_t *val_first_child_match(const val_value_t *parent, const val_value_t *node) {
    if (!parent || !node) {
        return nullptr;
    }
    for (val_value_t *ch = val_get_first_child(parent); ch; ch = val_get_next_child(ch)) {
        if (!same_qname(ch, node)) {
            continue;
        }
        // List entries are told apart by their keys and leaf-list entries by value; for other
        // nodes the name is enough. With entries eth0 and eth1 under the parent and eth1 as
        // 'node', the first fails the key match and the loop goes on to the second. Either side
        // being a list entry is enough to require the match.
        if (ch->btyp == QORV_BT_LIST || node->btyp == QORV_BT_LIST) {
            if (val_index_match(ch, node)) {
                return ch;
            }
            continue;
        }
        if (val_is_leaf_list_entry(ch) || val_is_leaf_list_entry(node)) {
            if (val_compare(ch, node) == 0) {
                return ch;
            }
            continue;
        }
        return ch;
    }
    return nullptr;
}

val_value_t *val_child_find_same(const val_value_t *parent, const val_value_t *node) {
    return val_first_child_match(parent, node);
}

// Searches depth first, each child before its own subtree, and does not test 'start' itself. When
// the first child b holds an x and b's next sibling is also called x, the one inside b is
// returned.
static val_value_t *find_desc(const val_value_t *start, const xmlChar *modname,
                              const xmlChar *name) {
    for (val_value_t *ch = val_get_first_child(start); ch; ch = val_get_next_child(ch)) {
        if (xml_strcmp(val_name(ch), name) == 0 &&
            (!modname || xml_strcmp(val_get_mod_name(ch), modname) == 0)) {
            return ch;
        }
        val_value_t *d = find_desc(ch, modname, name);
        if (d) {
            return d;
        }
    }
    return nullptr;
}

val_value_t *val_find_descendant(const val_value_t *start, const xmlChar *modname,
                                 const xmlChar *name) {
    if (!start || !name) {
        return nullptr;
    }
    return find_desc(start, modname, name);
}

static val_value_t *find_desc_obj(const val_value_t *start, const obj_template_t *obj,
                                  const obj_template_t *stopobj) {
    for (val_value_t *ch = val_get_first_child(start); ch; ch = val_get_next_child(ch)) {
        // The object is tested before stopobj, so a stopobj node can itself be the match; it is
        // just not searched below.
        if (ch->obj == obj) {
            return ch;
        }
        if (stopobj && ch->obj == stopobj) {
            continue;
        }
        val_value_t *d = find_desc_obj(ch, obj, stopobj);
        if (d) {
            return d;
        }
    }
    return nullptr;
}

status_t val_find_descendant_obj2(const val_value_t *start, const obj_template_t *obj,
                                  val_value_t **foundval, const obj_template_t *stopobj) {
    if (!start || !obj || !foundval) {
        return STATUS_INTERNAL_PTR;
    }
    *foundval = find_desc_obj(start, obj, stopobj);
    return *foundval ? STATUS_OK : STATUS_NOT_FOUND;
}

/* ---- adding and removing ---- */

void val_add_child(val_value_t *child, val_value_t *parent) {
    if (!child || !parent || child == parent || val_is_simple(parent)) {
        return;   // a simple value holds no children
    }
    // An attached child is thus moved: it leaves its old parent's list and index first. No index
    // entry is made for it in the new parent.
    unlink(child);
    child->parent = parent;
    dlq_enque(child, &parent->childQ);
}

status_t val_child_add(val_value_t *child, val_value_t *parent) {
    if (!child || !parent || child == parent) {
        return STATUS_INTERNAL_PTR;
    }
    // val_add_child ignores a simple parent without a word, so the case is checked here, where it
    // can be reported.
    if (val_is_simple(parent)) {
        return STATUS_WRONG_NODE_TYPE;
    }
    val_add_child(child, parent);
    return STATUS_OK;
}

status_t val_child_add_last(val_value_t *child, val_value_t *parent) {
    return val_child_add(child, parent);
}

// Position of 'obj' among the data children of 'parent' in schema order, looking
// through choices and cases; -1 when not found.
static int schema_pos(obj_template_t *parent, const obj_template_t *obj) {
    if (!parent || !obj) {
        return -1;
    }
    int i = 0, found = -1;
    // Returning false from the lambda ends the walk. With children a, a choice holding b, and d,
    // the positions are 0, 1 and 2, since the choice itself takes no number.
    schema_for_each_child(parent, [&](obj_template_t *o) {
        if (o == obj) {
            found = i;
            return false;
        }
        ++i;
        return true;
    });
    return found;
}

void val_add_child_sorted(val_value_t *child, val_value_t *parent) {
    if (!child || !parent || child == parent || val_is_simple(parent)) {
        return;
    }
    int mypos = schema_pos(parent->obj, child->obj);
    if (mypos < 0) {
        val_add_child(child, parent);
        return;
    }
    // The child is taken out before the walk, so when it already belongs to this parent it does
    // not meet itself as a sibling.
    unlink(child);
    // Insert before the first sibling that comes later in schema order (unknown
    // siblings stay where they are).
    for (val_value_t *ch = val_get_first_child(parent); ch; ch = val_get_next_child(ch)) {
        int pos = schema_pos(parent->obj, ch->obj);
        // The test is strict, so the child goes behind siblings of the same object and list
        // entries keep their order of arrival. With siblings at positions 0, 2, 2, 5 and a child
        // at 2, it lands before the 5. An unknown sibling has position -1 and is passed over.
        if (pos > mypos) {
            child->parent = parent;
            dlq_insertAhead(child, ch);
            return;
        }
    }
    child->parent = parent;
    dlq_enque(child, &parent->childQ);
}

status_t val_child_add_clean2(val_value_t *parent, val_value_t *child, dlq_hdrT *cleanQ) {
    if (!parent || !child || !cleanQ) {
        return STATUS_INTERNAL_PTR;
    }
    obj_template_t *choice = nullptr;
    // A child with no object, or one outside any choice, displaces nothing and goes straight to
    // the sorted insert.
    obj_template_t *mycase = child->obj ? schema_case_of(child->obj, &choice) : nullptr;
    if (mycase && choice) {
        // Every sibling in the same choice but another case goes to cleanQ; nested
        // choices are covered by checking each enclosing (case, choice) pair.
        for (obj_template_t *cas = mycase, *cho = choice; cas && cho;) {
            val_value_t *ch = val_get_first_child(parent);
            while (ch) {
                val_value_t *next = val_get_next_child(ch);
                if (ch != child && ch->obj) {
                    bool in_choice = false, in_case = false;
                    // Going up from the sibling, its case is met before the choice that holds the
                    // case, so in_case is settled by the time the walk stops. A sibling in case B,
                    // when the child is in case A of the same choice, reaches the choice without
                    // passing A and is moved.
                    for (obj_template_t *p = ch->obj; p; p = p->parent) {
                        if (p == cas) {
                            in_case = true;
                        }
                        if (p == cho) {
                            in_choice = true;
                            break;
                        }
                    }
                    if (in_choice && !in_case) {
                        // unlink also clears the parent and the key index entries, so the nodes in
                        // cleanQ are fully detached. The caller owns them from here on and can
                        // free them with val_clean_valQ.
                        unlink(ch);
                        dlq_enque(ch, cleanQ);
                    }
                }
                ch = next;
            }
            obj_template_t *up = nullptr;
            // Steps outwards: when this choice lies inside a case of another choice, that pair is
            // checked next. The loop ends when there is no enclosing case.
            cas = schema_case_of(cho, &up);
            cho = up;
        }
    }
    val_add_child_sorted(child, parent);
    return STATUS_OK;
}

void val_child_swap(val_value_t *newval, val_value_t *oldval) {
    if (!newval || !oldval || newval == oldval || !oldval->parent) {
        return;
    }
    val_value_t *parent = oldval->parent;
    unlink(newval);
    newval->parent = parent;
    dlq_insertAhead(newval, oldval);
    // A swapped key must not stay in the parent's index chain.
    for (auto *ix = static_cast<val_index_t *>(dlq_firstEntry(&val_get_extra(parent)->indexQ)); ix;
         ix = static_cast<val_index_t *>(dlq_nextEntry(ix))) {
        if (ix->val == oldval) {
            ix->val = newval;
        }
    }
    // This must come last: unlink frees the index entries that still name oldval, and those have
    // just been turned over to newval, so they survive. oldval is not freed; it is the caller's
    // now.
    unlink(oldval);
}

void val_remove_child(val_value_t *child) {
    if (!child) {
        return;
    }
    // The child is detached but stays alive, and the caller becomes its owner.
    unlink(child);
}

void val_move_children(val_value_t *from, val_value_t *to) {
    if (!from || !to || from == to || val_is_simple(from) || val_is_simple(to)) {
        return;
    }
    val_value_t *ch;
    // The children are appended behind those 'to' already has, in their old order. They are
    // dequeued without unlink, since from's whole key index is dropped in one go below. No entries
    // are added to the index of 'to'.
    while ((ch = static_cast<val_value_t *>(dlq_deque(&from->childQ))) != nullptr) {
        ch->parent = to;
        dlq_enque(ch, &to->childQ);
    }
    void *ix;
    val_extra_t *fx = find_extra(from);
    while (fx && (ix = dlq_deque(&fx->indexQ)) != nullptr) {
        std::free(ix);
    }
}

/* ---- metadata ---- */

status_t val_add_meta(val_value_t *val, xmlns_id_t nsid, const xmlChar *name,
                      const xmlChar *value) {
    if (!val || !name) {
        return STATUS_INTERNAL_PTR;
    }
    val_extra_t *x = need_extra(val);
    val_value_t *m = x ? val_new_value() : nullptr;
    if (!m) {
        return STATUS_INTERNAL_MEM;
    }
    m->btyp = QORV_BT_STRING;
    m->obj = gen_objs().str;
    m->nsid = nsid;
    m->flags |= VAL_FL_META;
    // The attribute is queued only once its name and text are both in place, so a failure frees a
    // node that nobody else can see. A null value is stored as empty text. Existing attributes of
    // the same name are not looked for; val_find_meta returns the first one.
    if (val_set_name(m, name) != STATUS_OK ||
        !(m->str = xml_strdup(value ? value : reinterpret_cast<const xmlChar *>("")))) {
        val_free_value(m);
        return STATUS_INTERNAL_MEM;
    }
    m->parent = val;
    dlq_enque(m, &x->metaQ);
    return STATUS_OK;
}

val_value_t *val_find_meta(const val_value_t *val, xmlns_id_t nsid, const xmlChar *name) {
    if (!val || !name) {
        return nullptr;
    }
    for (val_value_t *m = val_first_meta(val); m; m = val_next_meta(m)) {
        if ((nsid == 0 || m->nsid == nsid) && xml_strcmp(val_name(m), name) == 0) {
            return m;
        }
    }
    return nullptr;
}

val_value_t *val_first_meta(const val_value_t *val) {
    return val ? static_cast<val_value_t *>(dlq_firstEntry(&val_get_extra(val)->metaQ)) : nullptr;
}

val_value_t *val_next_meta(const val_value_t *meta) {
    return meta ? static_cast<val_value_t *>(dlq_nextEntry(meta)) : nullptr;
}

// A metadata node's links belong to its owner's metaQ, so the ordinary free takes it out of there
// as well.
void val_remove_meta(val_value_t *meta) { val_free_value(meta); }

bool val_meta_is_withdef(const val_value_t *meta) {
    if (!meta || xml_strcmp(val_name(meta), reinterpret_cast<const xmlChar *>("default")) != 0) {
        return false;
    }
    // The namespace is compared by URI, as the attribute can come in either of the two that
    // NETCONF's with-defaults handling uses. An id with no known URI gives false.
    const xmlChar *uri = xmlns_get_ns_name(meta->nsid);
    return uri && (xml_strcmp(uri, reinterpret_cast<const xmlChar *>("urn:ietf:params:xml:ns:netconf:default:1.0")) == 0 ||
                   xml_strcmp(uri, reinterpret_cast<const xmlChar *>("urn:ietf:params:xml:ns:yang:ietf-netconf-with-defaults")) == 0);
}

bool val_tagged_default(const val_value_t *val) {
    if (!val) {
        return false;
    }
    // The mark can be a flag or a metadata attribute. The attribute counts only if its text is
    // exactly "true".
    if (val->flags & VAL_FL_WITHDEF) {
        return true;
    }
    for (const val_value_t *m = val_first_meta(val); m; m = val_next_meta(m)) {
        if (val_meta_is_withdef(m) && m->str && xml_strcmp(m->str, reinterpret_cast<const xmlChar *>("true")) == 0) {
            return true;
        }
    }
    return false;
}

void val_move_metadata(val_value_t *from, val_value_t *to) {
    if (!from || !to || from == to) {
        return;
    }
    val_extra_t *fx = find_extra(from);
    // A record for 'to' is made only when there is metadata to move, so moving from a plain node
    // costs no memory.
    val_extra_t *tx = fx && !dlq_empty(&fx->metaQ) ? need_extra(to) : nullptr;
    val_value_t *m;
    while (tx && (m = static_cast<val_value_t *>(dlq_deque(&fx->metaQ))) != nullptr) {
        m->parent = to;
        dlq_enque(m, &tx->metaQ);
    }
    // An operation already on 'to' is replaced only if 'from' carries one; otherwise it is kept.
    if (from->editop) {
        to->editop = from->editop;
        from->editop = 0;
    }
}

static const char *editop_name(uint32_t op) {
    switch (op) {
    case VAL_EDITOP_MERGE: return "merge";
    case VAL_EDITOP_REPLACE: return "replace";
    case VAL_EDITOP_CREATE: return "create";
    case VAL_EDITOP_DELETE: return "delete";
    case VAL_EDITOP_REMOVE: return "remove";
    default: return nullptr;
    }
}

status_t val_add_one_operation_attr(val_value_t *val, uint32_t editop) {
    if (!val) {
        return STATUS_INTERNAL_PTR;
    }
    const char *name = editop_name(editop);
    if (!name) {
        return STATUS_INVALID_VALUE;
    }
    const auto *opname = reinterpret_cast<const xmlChar *>("operation");
    // An earlier operation attribute has to go first: the new one is queued at the end, and
    // val_find_meta would go on returning the old one.
    val_value_t *old = val_find_meta(val, xmlns_nc_id(), opname);
    if (old) {
        val_remove_meta(old);
    }
    status_t res = val_add_meta(val, xmlns_nc_id(), opname, reinterpret_cast<const xmlChar *>(name));
    if (res == STATUS_OK) {
        val->editop = static_cast<uint8_t>(editop);
    }
    return res;
}

const xmlChar *val_get_etag(const val_value_t *val) {
    // The namespace is not checked, as 0 matches any. The text belongs to the metadata node and is
    // valid only while that node lives.
    val_value_t *m = val_find_meta(val, 0, reinterpret_cast<const xmlChar *>("etag"));
    return m ? m->str : nullptr;
}

/* ---- accessors ---- */

bool val_set_by_default(const val_value_t *val) { return val && (val->flags & VAL_FL_DEFSET); }
const xmlChar *val_get_str(const val_value_t *val) { return val ? val->str : nullptr; }
// The number getters do not check the type, so the caller must know the value is numeric. The
// narrow ones keep the low bits: 70000 read as 16 bits gives 4464. unum and inum are two views of
// the same union.
uint16_t val_get_u16(const val_value_t *val) { return val ? static_cast<uint16_t>(val->unum) : 0; }
uint32_t val_get_u32(const val_value_t *val) { return val ? static_cast<uint32_t>(val->unum) : 0; }
uint64_t val_get_u64(const val_value_t *val) { return val ? val->unum : 0; }
int32_t val_get_int32(const val_value_t *val) { return val ? static_cast<int32_t>(val->inum) : 0; }
int64_t val_get_int64(const val_value_t *val) { return val ? val->inum : 0; }
bool val_get_bool(const val_value_t *val) { return val && val->boo; }
bool val_is_raw_xml(const val_value_t *val) { return val && val->btyp == QORV_BT_INTERN; }
bool val_is_extern(const val_value_t *val) { return val && val->btyp == QORV_BT_EXTERN; }

bool val_is_data(const val_value_t *val) {
    // A node without an object, such as one from xml_val_new_struct, is not data, whatever its
    // type.
    if (!val || !val->obj) {
        return false;
    }
    switch (val->obj->objtype) {
    case OBJ_TYP_ANYXML: case OBJ_TYP_ANYDATA: case OBJ_TYP_CONTAINER: case OBJ_TYP_LEAF:
    case OBJ_TYP_LEAF_LIST: case OBJ_TYP_LIST:
        return true;
    default:
        return false;
    }
}

bool val_is_simple(const val_value_t *val) {
    return val && val_btyp_is_simple(val->btyp);
}

void val_set_btyp(val_value_t *val, qorv_btype_t btyp) {
    if (!val) {
        return;
    }
    if (val_btyp_is_simple(val->btyp) != val_btyp_is_simple(btyp)) {
        // A container that turns into a string loses its children here, and its queue bytes are
        // zeroed so that they do not read as a number. In the other direction the zeroing keeps an
        // old number from being taken for list pointers.
        while (val_value_t *ch = val_get_first_child(val)) {
            val_free_value(ch);   // out of the key index too
        }
        std::memset(static_cast<void *>(&val->childQ), 0, sizeof(val->childQ));
    }
    // The type is stored last, because finding and freeing the children above depends on the old
    // one.
    val->btyp = btyp;
}

// This is not the plain opposite of val_is_simple: QORV_BT_EXTERN and QORV_BT_INTERN, for example,
// are not complex here.
bool val_is_complex(const val_value_t *val) {
    if (!val) {
        return false;
    }
    switch (val->btyp) {
    case QORV_BT_CONTAINER: case QORV_BT_LIST: case QORV_BT_ANYDATA: case QORV_BT_CHOICE:
    case QORV_BT_CASE:
        return true;
    default:
        return false;
    }
}

bool val_is_string(const val_value_t *val) { return val_get_basetype(val) == QORV_BT_STRING; }
bool val_is_enum(const val_value_t *val) { return val_get_basetype(val) == QORV_BT_ENUM; }
bool val_is_empty_type(const val_value_t *val) { return val_get_basetype(val) == QORV_BT_EMPTY; }
bool val_is_list_entry(const val_value_t *val) { return val && val->btyp == QORV_BT_LIST; }

bool val_is_leaf_list_entry(const val_value_t *val) {
    // Judged by the object, not by btyp as for list entries, because a leaf-list entry's btyp is
    // that of its value. An entry without an object is therefore not recognised.
    return val && val->obj && val->obj->objtype == OBJ_TYP_LEAF_LIST;
}

bool val_is_unknown(const val_value_t *val) { return val && (val->flags & VAL_FL_UNKNOWN); }

qorv_btype_t val_get_basetype(const val_value_t *val) {
    return val ? simple_btype(val) : QORV_BT_NONE;
}

// These four hand out the shared records, which callers must not free.
obj_template_t *val_get_gen_string_obj(void) { return gen_objs().str; }
obj_template_t *val_get_gen_anyxml_obj(void) { return gen_objs().anyxml; }
obj_template_t *val_get_gen_number_data_obj(void) { return gen_objs().numdata; }
obj_template_t *val_get_gen_string_data_obj(void) { return gen_objs().strdata; }

void val_set_xpath_hooks(val_xpath_free_fn_t freefn, val_xpath_clone_fn_t clonefn) {
    // The hooks are plain globals written without a lock, so they should be set before other
    // threads clone or free values.
    g_xpath_free = freefn;
    g_xpath_clone = clonefn;
}

void val_set_when_hook(val_when_fn_t fn) { g_when = fn; }
val_when_fn_t val_get_when_hook(void) { return g_when; }

/* ---- generic constructors ---- */

static val_value_t *new_named(const xmlChar *name, xmlns_id_t nsid, qorv_btype_t bt) {
    if (!name) {
        return nullptr;
    }
    val_value_t *val = val_new_value();
    if (!val) {
        return nullptr;
    }
    // The name goes into the node's extra record, since there is no object yet to take it from. A
    // failure here frees the blank node.
    if (val_set_name(val, name) != STATUS_OK) {
        val_free_value(val);
        return nullptr;
    }
    val->nsid = nsid;
    val->btyp = bt;
    return val;
}

val_value_t *xml_val_new_struct(const xmlChar *name, xmlns_id_t nsid) {
    return new_named(name, nsid, QORV_BT_CONTAINER);
}

val_value_t *xml_val_new_cstring(const xmlChar *name, xmlns_id_t nsid, const xmlChar *text) {
    val_value_t *val = new_named(name, nsid, QORV_BT_STRING);
    if (!val) {
        return nullptr;
    }
    val->obj = gen_objs().str;
    // A null text becomes an empty string, so a node returned from here has a str. It is a
    // separate allocation, which pack_str can later join to the node.
    val->str = xml_strdup(text ? text : reinterpret_cast<const xmlChar *>(""));
    if (!val->str) {
        val_free_value(val);
        return nullptr;
    }
    return val;
}

val_value_t *xml_val_new_flag(const xmlChar *name, xmlns_id_t nsid) {
    val_value_t *val = new_named(name, nsid, QORV_BT_EMPTY);
    if (val) {
        val->boo = true;
    }
    return val;
}

val_value_t *xml_val_new_root(const xmlChar *name, xmlns_id_t nsid) {
    val_value_t *val = new_named(name, nsid, QORV_BT_CONTAINER);
    if (val) {
        // The generic container object is the only difference from xml_val_new_struct; with it
        // val_is_data accepts the root.
        val->obj = gen_objs().container;
    }
    return val;
}

}  // extern "C"
