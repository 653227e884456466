// Datastores and edit-config for the NETCONF test server; see store.h.
#include "store.h"
#include "more_opts.h"

#include "xnode.h"

#include <libyang/plugins_types.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vts {

namespace {

// Applies NETCONF edits to libyang trees and keeps the three datastores with their locks.
// Store::edit works on a copy of the target: apply_siblings and apply_node walk the request and
// the copy in parallel, recording errors in a shared EditCtx, and the copy is then validated where
// required and installed through set_tree. A failed edit therefore leaves the stored tree as it
// was. The top of a working tree is passed around as root, which has to be updated whenever the
// first top-level node changes. Commit, discard and whole-tree replacement use the same lock check
// and the same hand-over of tree ownership.
const char kNcNs[] = "urn:ietf:params:xml:ns:netconf:base:1.0";

// Sets only tag, message and path. Callers add the type, app_tag and bad_* fields afterwards where
// the error needs them.
RpcError make_err(const char *tag, const std::string &msg, const std::string &path = "") {
    RpcError e;
    e.tag = tag;
    e.message = msg;
    e.path = path;
    return e;
}

// Valid only for a node whose schema pointer is NULL, which is how libyang marks an opaque node.
// Both structs begin with the same members, so the cast is the usual way to reach value, format
// and prefix data.
const lyd_node_opaq *as_opaq(const lyd_node *n) { return reinterpret_cast<const lyd_node_opaq *>(n); }

// XPath string literal for a value; values holding both quote kinds cannot be written.
bool quote_xpath(const std::string &v, std::string *out) {
    // XPath 1.0 literals have no escape character, so the quote kind is picked by what the value
    // lacks: eth0 becomes 'eth0', and it's becomes "it's".
    if (v.find('\'') == std::string::npos) {
        *out = "'" + v + "'";
        return true;
    }
    if (v.find('"') == std::string::npos) {
        *out = "\"" + v + "\"";
        return true;
    }
    return false;
}

// State shared by one edit's whole recursion. Once stop is set, the sibling loops end and the
// callers unwind without applying further elements.
struct EditCtx {
    const ly_ctx *ctx;
    ErrorOption eo;
    RpcErrors errors;
    bool stop = false;

    // Records the error in every mode, but lets the walk go on only under continue_on_error. Code
    // that calls this must still return by itself, since stop is only looked at between steps.
    void fail(RpcError e) {
        errors.push_back(std::move(e));
        if (eo != ErrorOption::continue_on_error) {
            stop = true;
        }
    }
};

// Works out the operation in force at a node: its own attribute if there is one, otherwise the one
// inherited from its parent. There is no text form for EditOp::none, so that value can only come
// from the default operation. On an invalid attribute the error is already recorded in ec and the
// caller just returns.
bool parse_op(const lyd_node *node, EditOp inherited, EditOp *op, EditCtx &ec) {
    *op = inherited;
    const char *v = xn_attr(node, "ietf-netconf", kNcNs, "operation");
    if (!v) {
        return true;
    }
    if (!std::strcmp(v, "merge")) {
        *op = EditOp::merge;
    } else if (!std::strcmp(v, "replace")) {
        *op = EditOp::replace;
    } else if (!std::strcmp(v, "create")) {
        *op = EditOp::create;
    } else if (!std::strcmp(v, "delete")) {
        *op = EditOp::del;
    } else if (!std::strcmp(v, "remove")) {
        *op = EditOp::remove;
    } else {
        RpcError e = make_err("bad-attribute", std::string("Invalid operation \"") + v + "\".");
        e.type = "protocol";
        e.bad_attribute = "operation";
        e.bad_element = xn_name(node);
        ec.fail(e);
        return false;
    }
    return true;
}

// Finds the schema node of an element of the <config> content below sparent.
const lysc_node *find_schema(const ly_ctx *ctx, const lysc_node *sparent, const lyd_node *node, RpcError *err) {
    // Request nodes may be typed or opaque. A typed node already carries its schema, while an
    // opaque one is resolved here by namespace and name.
    const lysc_node *s = node->schema;
    if (!s) {
        const char *ns = xn_ns(node);
        const lys_module *mod = nullptr;
        if (ns && *ns) {
            mod = ly_ctx_get_module_implemented_ns(ctx, ns);
            if (!mod) {
                err->tag = "unknown-namespace";
                err->bad_element = xn_name(node);
                err->bad_namespace = ns;
                err->message = std::string("Unknown namespace \"") + ns + "\".";
                return nullptr;
            }
        } else if (sparent) {
            // An element without a namespace is looked up in its parent's module. At the top there
            // is no parent, so mod stays NULL and the element ends as unknown-element.
            mod = sparent->module;
        }
        if (mod) {
            s = lys_find_child(sparent, mod, xn_name(node), 0, 0, 0);
        }
    }
    // Operations and notifications are schema nodes too, but they can't be part of configuration,
    // so they are answered like a name that doesn't exist.
    if (!s || (s->nodetype & (LYS_RPC | LYS_ACTION | LYS_NOTIF))) {
        err->tag = "unknown-element";
        err->bad_element = xn_name(node);
        err->message = std::string("Unknown element \"") + xn_name(node) + "\".";
        return nullptr;
    }
    if (s->flags & LYS_CONFIG_R) {
        err->tag = "invalid-value";
        err->bad_element = s->name;
        err->message = std::string("\"") + s->name + "\" is state data and cannot be configured.";
        return nullptr;
    }
    return s;
}

// Key predicate "[k1='v1'][k2='v2']" of a list entry in the <config> content.
bool list_predicate(const lysc_node *slist, const lyd_node *opaq, std::string *pred, RpcError *err) {
    pred->clear();
    // Compiled list schemas put the key leaves first, in key order, so the loop can stop at the
    // first non-key. The predicate follows that order even when the request gives the keys in
    // another one: slot 1 and name eth0 under key "name slot" give [name='eth0'][slot='1'].
    for (const lysc_node *k = lysc_node_child(slist); k && lysc_is_key(k); k = k->next) {
        const lyd_node *found = nullptr;
        for (const lyd_node *c = lyd_child(opaq); c; c = c->next) {
            if (!std::strcmp(xn_name(c), k->name)) {
                found = c;
                break;
            }
        }
        if (!found) {
            err->tag = "missing-element";
            err->type = "protocol";
            err->bad_element = k->name;
            err->message = std::string("List \"") + slist->name + "\" entry lacks key \"" + k->name + "\".";
            return false;
        }
        std::string canon, why, quoted;
        // Keys are compared in canonical form, so a different spelling of the same value still
        // finds the existing entry instead of creating a second one.
        if (!canonical_value(k, found, &canon, &why)) {
            err->tag = "invalid-value";
            err->bad_element = k->name;
            err->message = why;
            return false;
        }
        if (!quote_xpath(canon, &quoted)) {
            err->tag = "invalid-value";
            err->bad_element = k->name;
            err->message = "Key value holds both quote characters.";
            return false;
        }
        *pred += std::string("[") + k->name + "=" + quoted + "]";
    }
    return true;
}

lyd_node *first_sibling(lyd_node *parent, lyd_node **root) { return parent ? lyd_child(parent) : *root; }

// A node that validation added as a default is in the tree but doesn't count as existing: create
// may set it, and delete reports data-missing for it.
bool is_present(const lyd_node *n) { return n && !(n->flags & LYD_DEFAULT); }

// Moves root on before freeing, because a freed first node would leave the caller with a dangling
// tree pointer. Nodes below the top never equal root, so for them only the free happens.
void free_node(lyd_node *n, lyd_node **root) {
    if (*root == n) {
        *root = n->next;
    }
    lyd_free_tree(n);
}

// Inserts a new top-level node into root (nodes with a parent are linked by libyang).
void link_top(lyd_node *n, lyd_node *parent, lyd_node **root) {
    // The insert also writes root: it may have been NULL for an empty tree, and the new node can
    // become the first sibling.
    if (!parent) {
        lyd_insert_sibling(*root, n, root);
    }
}

const char kYangNs[] = "urn:ietf:params:xml:ns:yang:1";

// "[p:k='v'][q:l='w']" -> "[k='v'][l='w']": yang:key names keys with prefixes, the lookup
// wants bare names.
std::string strip_key_prefixes(const std::string &pred) {
    std::string out;
    size_t i = 0;
    while (i < pred.size()) {
        char c = pred[i];
        // Quoted values are copied whole, so a colon, bracket or equals sign inside a value is
        // never taken for syntax. An unterminated quote runs to the end of the string.
        if (c == '\'' || c == '"') {
            size_t end = pred.find(c, i + 1);
            end = end == std::string::npos ? pred.size() : end + 1;
            out.append(pred, i, end - i);
            i = end;
            continue;
        }
        if (c == '[') {
            // A colon is a prefix separator only when it stands before the equals sign. In
            // [p:k='a:b'] the colon at 2 precedes the equals sign at 4, so copying resumes at k.
            // In [k='a:b'] the colon at 5 follows the equals sign at 2, so only the bracket is
            // skipped.
            size_t eq = pred.find('=', i);
            size_t colon = pred.find(':', i);
            out += '[';
            i = (colon != std::string::npos && colon < eq) ? colon + 1 : i + 1;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// RFC 7950, sections 7.7.9 and 7.8.6: yang:insert places a new or moved entry of an
// ordered-by user list or leaf-list (first, last, or before/after yang:value or yang:key).
void place_entry(EditCtx &ec, const lyd_node *req, const lysc_node *s, lyd_node *entry, lyd_node **root,
                 const std::string &path) {
    // Insert attributes have no effect on system-ordered nodes. The entry must already be linked
    // into the tree when this is called, because it is moved relative to its siblings.
    if (!(s->flags & LYS_ORDBY_USER)) {
        return;
    }
    const char *where = xn_attr(req, "yang", kYangNs, "insert");
    if (!where) {
        return;
    }
    lyd_node *first = nullptr;
    lyd_find_sibling_val(lyd_first_sibling(entry), s, nullptr, 0, &first);
    lyd_node *anchor = nullptr;
    bool before = true;
    if (!std::strcmp(where, "first")) {
        anchor = first;
    } else if (!std::strcmp(where, "last")) {
        before = false;
        // Instances of one list are adjacent among their siblings, so the walk ends at the first
        // node with another schema. The anchor may turn out to be the entry itself, which then is
        // already last.
        for (lyd_node *n = first; n && n->schema == s; n = n->next) {
            anchor = n;
        }
    } else if (!std::strcmp(where, "before") || !std::strcmp(where, "after")) {
        // The two accepted words differ in their first letter, so that letter gives the direction.
        before = where[0] == 'b';
        const char *attr = s->nodetype == LYS_LIST ? "key" : "value";
        const char *ref = xn_attr(req, "yang", kYangNs, attr);
        if (!ref) {
            RpcError e = make_err("missing-attribute", std::string("yang:insert=\"") + where + "\" needs yang:" + attr + ".",
                                  path);
            e.type = "protocol";
            e.bad_attribute = attr;
            e.bad_element = s->name;
            ec.fail(e);
            return;
        }
        std::string want = s->nodetype == LYS_LIST ? strip_key_prefixes(ref) : std::string(ref);
        lyd_find_sibling_val(first, s, want.c_str(), 0, &anchor);
        // An entry can't be placed relative to itself, so naming it as its own anchor gets the
        // same missing-instance answer as naming one that doesn't exist.
        if (!anchor || anchor == entry) {
            RpcError e = make_err("bad-attribute", std::string("No entry ") + want + " to insert " + where + ".", path);
            e.type = "protocol";
            e.app_tag = "missing-instance";
            e.bad_attribute = attr;
            e.bad_element = s->name;
            ec.fail(e);
            return;
        }
    } else {
        RpcError e = make_err("bad-attribute", std::string("Invalid yang:insert \"") + where + "\".", path);
        e.type = "protocol";
        e.bad_attribute = "insert";
        e.bad_element = s->name;
        ec.fail(e);
        return;
    }
    // Reached with the entry itself as anchor only for first and last, where it means the entry is
    // in position already.
    if (!anchor || anchor == entry) {
        return;
    }
    if ((before ? lyd_insert_before(anchor, entry) : lyd_insert_after(anchor, entry)) != LY_SUCCESS) {
        ec.fail(make_err("operation-failed", ly_last_message(ec.ctx, "Cannot move the entry."), path));
        return;
    }
    // A move at the top can change which node comes first. With root at A, moving B before A makes
    // B the head, and a root still at A would no longer be the start of the tree.
    if (!lyd_parent(entry)) {
        *root = lyd_first_sibling(entry);
    }
}

void apply_siblings(EditCtx &ec, const lyd_node *first, const lysc_node *sparent, lyd_node *tparent,
                    lyd_node **root, EditOp inherited);

// Applies one element of the <config> content.
void apply_node(EditCtx &ec, const lyd_node *opaq, const lysc_node *sparent, lyd_node *tparent, lyd_node **root,
                EditOp inherited) {
    RpcError err;
    const lysc_node *s = find_schema(ec.ctx, sparent, opaq, &err);
    if (!s) {
        ec.fail(err);
        return;
    }
    EditOp op;
    if (!parse_op(opaq, inherited, &op, ec)) {
        return;
    }
    const lys_module *mod = s->module;
    lyd_node *existing = nullptr;
    std::string key;  // list predicate or leaf-list value
    std::string path;
    if (tparent) {
        // lyd_path returns an allocated string, which is copied and then freed here. The path is
        // only used for error reports.
        char *pp = lyd_path(tparent, LYD_PATH_STD, nullptr, 0);
        path = pp ? pp : "";
        std::free(pp);
    }
    path += std::string("/") + mod->name + ":" + s->name;

    if (s->nodetype == LYS_LIST) {
        if (!list_predicate(s, opaq, &key, &err)) {
            ec.fail(err);
            return;
        }
        lyd_find_sibling_val(first_sibling(tparent, root), s, key.c_str(), 0, &existing);
        path += key;
    } else if (s->nodetype == LYS_LEAFLIST) {
        std::string why;
        if (!canonical_value(s, opaq, &key, &why)) {
            RpcError e = make_err("invalid-value", why);
            e.bad_element = s->name;
            ec.fail(e);
            return;
        }
        lyd_find_sibling_val(first_sibling(tparent, root), s, key.c_str(), 0, &existing);
    } else if (s->nodetype & (LYS_ANYDATA | LYS_ANYXML)) {
        RpcError e = make_err("operation-not-supported", "This server does not edit anydata nodes.");
        e.bad_element = s->name;
        ec.fail(e);
        return;
    } else {
        lyd_find_sibling_val(first_sibling(tparent, root), s, nullptr, 0, &existing);
    }
    bool present = is_present(existing);

    // Removal comes before any value check or creation, so a leaf to be deleted doesn't need a
    // valid value in the request. Delete and remove differ only when the node is absent: the first
    // reports it, the second succeeds silently.
    if (op == EditOp::del || op == EditOp::remove) {
        if (!present) {
            if (op == EditOp::del) {
                RpcError e = make_err("data-missing", std::string("\"") + s->name + "\" does not exist.", path);
                ec.fail(e);
            }
            return;
        }
        free_node(existing, root);
        return;
    }
    if (op == EditOp::create && present) {
        ec.fail(make_err("data-exists", std::string("\"") + s->name + "\" already exists.", path));
        return;
    }

    if (s->nodetype & (LYS_LEAF | LYS_LEAFLIST)) {
        if (op == EditOp::none) {
            return;  // nothing to change at a leaf without an operation
        }
        // For a leaf-list the canonical value was already computed as the lookup key. Only a leaf
        // still has to be converted.
        std::string canon = key;
        if (s->nodetype == LYS_LEAF) {
            std::string why;
            if (!canonical_value(s, opaq, &canon, &why)) {
                RpcError e = make_err("invalid-value", why, path);
                e.bad_element = s->name;
                ec.fail(e);
                return;
            }
        }
        if (existing && s->nodetype == LYS_LEAF) {
            // libyang reports an unchanged value through its return code. LY_EEXIST means the
            // value was the same but the default flag was cleared, so it counts as success here
            // too.
            LY_ERR r = lyd_change_term(existing, canon.c_str());
            // LY_ENOT: the same value again, which a merge may well send.
            if (r != LY_SUCCESS && r != LY_EEXIST && r != LY_ENOT) {
                ec.fail(make_err("invalid-value", ly_last_message(ec.ctx, "Invalid value."), path));
            }
            // A leaf set explicitly to its default value is real configuration from now on, so a
            // later create or delete must see it as present.
            existing->flags &= ~LYD_DEFAULT;
            return;
        }
        // An existing leaf-list value is not added again, but it still goes on to place_entry,
        // since a merge may repeat a value just to move it.
        if (!existing) {
            if (lyd_new_term(tparent, mod, s->name, canon.c_str(), 0, &existing) != LY_SUCCESS) {
                ec.fail(make_err("invalid-value", ly_last_message(ec.ctx, "Invalid value."), path));
                return;
            }
            link_top(existing, tparent, root);
        }
        place_entry(ec, opaq, s, existing, root, path);
        return;
    }

    // Container or list entry. Replace empties an existing node in place, so an entry of
    // an ordered-by user list keeps its position.
    if (op == EditOp::replace && existing) {
        lyd_node *c = lyd_child(existing);
        while (c) {
            // The successor is read before the free, because the node's next pointer is gone
            // afterwards. Keys are kept because they identify the entry that stays in the tree.
            lyd_node *next = c->next;
            if (!lysc_is_key(c->schema)) {
                lyd_free_tree(c);
            }
            c = next;
        }
    }
    bool created = false;
    // An entry is created together with its keys from the predicate, so it is complete before it
    // is linked, positioned or given other children.
    if (!existing) {
        lyd_node *n = nullptr;
        LY_ERR r = (s->nodetype == LYS_LIST) ? lyd_new_list2(tparent, mod, s->name, key.c_str(), 0, &n)
                                             : lyd_new_inner(tparent, mod, s->name, 0, &n);
        if (r != LY_SUCCESS) {
            ec.fail(make_err("invalid-value", ly_last_message(ec.ctx, "Cannot create the node."), path));
            return;
        }
        link_top(n, tparent, root);
        existing = n;
        created = true;
    } else {
        existing->flags &= ~LYD_DEFAULT;
    }
    if (s->nodetype == LYS_LIST) {
        place_entry(ec, opaq, s, existing, root, path);
        // Under continue_on_error a failed placement doesn't set stop, so the entry's children are
        // still applied.
        if (ec.stop) {
            return;
        }
    }
    // After create or replace the node holds no earlier content apart from list keys, so merging
    // the children yields exactly the requested content. Passing replace or create further down is
    // not needed. Merge, none and any operation attribute on a child work as usual.
    EditOp child_op = (op == EditOp::create || op == EditOp::replace) ? EditOp::merge : op;
    // List keys are already in place; the other children carry the edit.
    for (const lyd_node *c = lyd_child(opaq); c && !ec.stop; c = c->next) {
        if (s->nodetype == LYS_LIST) {
            // Opaque children have no schema pointer, so the key test needs a lookup by name. A
            // child that isn't found is not skipped here; apply_node reports it.
            const lysc_node *ks = c->schema ? c->schema : lys_find_child(s, s->module, xn_name(c), 0, 0, 0);
            if (ks && lysc_is_key(ks)) {
                continue;
            }
        }
        apply_node(ec, c, s, existing, root, child_op);
    }
    // A node made only to reach a deeper edit under "none" goes again when nothing landed in it.
    if (created && op == EditOp::none) {
        bool has_content = false;
        for (lyd_node *c = lyd_child(existing); c; c = c->next) {
            if (!lysc_is_key(c->schema)) {
                has_content = true;
                break;
            }
        }
        bool presence = (s->nodetype == LYS_CONTAINER) && (s->flags & LYS_PRESENCE);
        if (!has_content && (presence || s->nodetype == LYS_LIST || s->nodetype == LYS_CONTAINER)) {
            free_node(existing, root);
        }
    }
}

void apply_siblings(EditCtx &ec, const lyd_node *first, const lysc_node *sparent, lyd_node *tparent,
                    lyd_node **root, EditOp inherited) {
    // Sibling order in the request is the order of application, so a later element sees the effect
    // of an earlier one.
    for (const lyd_node *c = first; c && !ec.stop; c = c->next) {
        apply_node(ec, c, sparent, tparent, root, inherited);
    }
}

}  // namespace

const char *ds_name(Ds ds) {
    switch (ds) {
    case Ds::running:
        return "running";
    case Ds::candidate:
        return "candidate";
    case Ds::startup:
        return "startup";
    }
    return "?";
}

// Builds the text before clearing the context's errors, since the item belongs to libyang.
// Clearing means a later failure can't pick up this message, but also that a second call for the
// same failure returns only the fallback.
std::string ly_last_message(const ly_ctx *ctx, const char *fallback) {
    const ly_err_item *e = ly_err_last(ctx);
    std::string msg = (e && e->msg) ? e->msg : fallback;
    if (e && e->path) {
        msg += std::string(" (path \"") + e->path + "\")";
    }
    ly_err_clean(const_cast<ly_ctx *>(ctx), nullptr);
    return msg;
}

// Typed nodes are read directly. For opaque ones the value is run through the type's own plugin,
// with the node's format and prefix data, so that prefixed names resolve as they were declared in
// the request.
bool canonical_value(const lysc_node *schema, const lyd_node *node, std::string *out, std::string *error) {
    if (node->schema) {
        if (!(node->schema->nodetype & LYD_NODE_TERM)) {
            *error = std::string("\"") + node->schema->name + "\" is not a leaf.";
            return false;
        }
        *out = lyd_get_value(node);  // typed: libyang stored it canonically
        return true;
    }
    const lyd_node_opaq *o = as_opaq(node);
    const lysc_type *type = nullptr;
    if (schema->nodetype == LYS_LEAF) {
        type = reinterpret_cast<const lysc_node_leaf *>(schema)->type;
    } else if (schema->nodetype == LYS_LEAFLIST) {
        type = reinterpret_cast<const lysc_node_leaflist *>(schema)->type;
    } else {
        *error = std::string("\"") + schema->name + "\" is not a leaf.";
        return false;
    }
    const char *v = o->value ? o->value : "";
    lyd_value storage;
    std::memset(&storage, 0, sizeof storage);
    ly_err_item *err = nullptr;
    const ly_ctx *ctx = schema->module->ctx;
    // LY_EINCOMPLETE means the value is well formed but needs the data tree to be fully resolved,
    // as with a leafref target. It is accepted here, and the validation of the whole tree settles
    // it.
    LY_ERR r = type->plugin->store(ctx, type, v, std::strlen(v), 0, o->format, o->val_prefix_data, LYD_HINT_DATA,
                                   schema, &storage, nullptr, &err);
    if (r != LY_SUCCESS && r != LY_EINCOMPLETE) {
        *error = (err && err->msg) ? err->msg : std::string("Invalid value \"") + v + "\".";
        ly_err_free(err);
        return false;
    }
    ly_err_free(err);
    // The canonical string belongs to the stored value, so it has to be copied to out before the
    // plugin frees the storage.
    const char *canon = lyd_value_get_canonical(ctx, &storage);
    *out = canon ? canon : v;
    type->plugin->free(ctx, &storage);
    return true;
}

// The context is not freed here. Its owner must keep it alive until the store is gone, because
// freeing the trees uses it.
Store::~Store() {
    for (auto &t : trees_) {
        lyd_free_all(t);
    }
}

// Takes ownership of tree and frees the one it replaces, so the argument must never be the stored
// tree itself or part of it. It also marks the datastore as existing, even when tree is NULL,
// which then means empty.
void Store::set_tree(Ds ds, lyd_node *tree) {
    int i = static_cast<int>(ds);
    lyd_free_all(trees_[i]);
    trees_[i] = tree;
    exists_[i] = true;
}

lyd_node *Store::copy(Ds ds) const {
    lyd_node *dup = nullptr;
    const lyd_node *t = tree(ds);
    if (t) {
        // Flags go along with the nodes, so is_present judges the copy just as it would the
        // source. An empty datastore gives NULL.
        lyd_dup_siblings(t, nullptr, LYD_DUP_RECURSIVE | LYD_DUP_WITH_FLAGS, &dup);
    }
    return dup;
}

RpcErrors Store::parse_config(const char *xml, lyd_node **tree) const {
    *tree = nullptr;
    // Missing or empty text is an empty configuration, not an error: the tree stays NULL and no
    // error is returned.
    if (!xml || !*xml) {
        return {};
    }
    if (lyd_parse_data_mem(ctx_, xml, LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_STRICT | LYD_PARSE_NO_STATE, 0, tree) !=
        LY_SUCCESS) {
        lyd_free_all(*tree);
        *tree = nullptr;
        return {make_err("invalid-value", ly_last_message(ctx_, "Invalid configuration data."))};
    }
    return {};
}

// Takes a pointer to the tree pointer because validation can add default nodes, even to an empty
// tree, and so change the first node. On failure the tree still belongs to the caller.
RpcErrors Store::validate(lyd_node **tree) const {
    if (lyd_validate_all(tree, ctx_, LYD_VALIDATE_NO_STATE, nullptr) != LY_SUCCESS) {
        RpcError e = make_err("operation-failed", ly_last_message(ctx_, "Validation failed."));
        return {e};
    }
    return {};
}

bool Store::init(const std::string &xml, std::string *error) {
    lyd_node *t = nullptr;
    RpcErrors errs = parse_config(xml.c_str(), &t);
    if (errs.empty()) {
        errs = validate(&t);
    }
    if (!errs.empty()) {
        lyd_free_all(t);
        *error = errs.front().message;
        return false;
    }
    // Running is installed first because the other two are copied from it. Each datastore needs
    // its own tree, since set_tree frees them separately.
    set_tree(Ds::running, t);
    set_tree(Ds::candidate, copy(Ds::running));
    set_tree(Ds::startup, copy(Ds::running));
    return true;
}

RpcErrors Store::check_writable(Ds ds, uint32_t sid) const {
    const LockInfo &l = lock_info(ds);
    // A free lock and the caller's own lock both pass. With holder 4, session 4 may write and
    // session 5 gets in-use.
    if (l.holder && l.holder != sid) {
        RpcError e = make_err("in-use", std::string("The ") + ds_name(ds) + " datastore is locked by session " +
                                            std::to_string(l.holder) + ".");
        e.type = "protocol";
        return {e};
    }
    return {};
}

RpcErrors Store::edit(Ds target, const lyd_node *config, EditOp default_op, bool test_only, ErrorOption eo,
                      uint32_t sid) {
    RpcErrors errs = check_writable(target, sid);
    if (!errs.empty()) {
        return errs;
    }
    // RFC 6241, section 7.2: default-operation replace makes <config> the whole new content.
    lyd_node *work = default_op == EditOp::replace ? nullptr : copy(target);
    EditCtx ec{ctx_, eo, {}, false};
    apply_siblings(ec, config, nullptr, nullptr, &work, default_op == EditOp::replace ? EditOp::merge : default_op);
    // Under stop_on_error and rollback_on_error alike, one error discards the whole working copy.
    // Under continue_on_error the parts that succeeded go on to be stored, so a non-empty result
    // doesn't by itself mean that the target is unchanged.
    if (!ec.errors.empty() && eo != ErrorOption::continue_on_error) {
        lyd_free_all(work);
        return ec.errors;
    }
    // RFC 6241, section 8.3: the candidate may hold what <commit> will refuse.
    RpcErrors verrs;
    // Validation is skipped only for a real edit of the candidate with the commit-time option on.
    // Commit validates its own copy, so running still receives a validated tree.
    if (target != Ds::candidate || test_only || !more_opts_validate_at_commit()) {
        verrs = validate(&work);
    }
    if (!verrs.empty()) {
        lyd_free_all(work);
        ec.errors.insert(ec.errors.end(), verrs.begin(), verrs.end());
        return ec.errors;
    }
    if (test_only) {
        lyd_free_all(work);
        return ec.errors;
    }
    set_tree(target, work);
    if (target == Ds::candidate) {
        candidate_dirty_ = true;
    }
    return ec.errors;
}

// Owns tree from the call on: it is freed on a lock conflict or failed validation and stored
// otherwise, so the caller must not use it afterwards.
RpcErrors Store::replace(Ds target, lyd_node *tree, uint32_t sid) {
    RpcErrors errs = check_writable(target, sid);
    if (errs.empty()) {
        errs = validate(&tree);
    }
    if (!errs.empty()) {
        lyd_free_all(tree);
        return errs;
    }
    set_tree(target, tree);
    if (target == Ds::candidate) {
        candidate_dirty_ = true;
    }
    return {};
}

RpcErrors Store::remove_ds(Ds target, uint32_t sid) {
    if (target != Ds::startup) {
        RpcError e = make_err("operation-failed", std::string("The ") + ds_name(target) + " datastore cannot be deleted.");
        return {e};
    }
    RpcErrors errs = check_writable(target, sid);
    if (!errs.empty()) {
        return errs;
    }
    // The order matters: set_tree marks the datastore as existing, so the flag can be cleared only
    // after it.
    set_tree(target, nullptr);
    exists_[static_cast<int>(target)] = false;
    return {};
}

RpcErrors Store::commit(uint32_t sid) {
    RpcErrors errs = check_writable(Ds::running, sid);
    if (!errs.empty()) {
        return errs;
    }
    // Validation runs on a copy, so the defaults it adds and any failure leave the candidate
    // itself untouched.
    lyd_node *t = copy(Ds::candidate);
    errs = validate(&t);
    if (!errs.empty()) {
        lyd_free_all(t);
        return errs;
    }
    set_tree(Ds::running, t);
    candidate_dirty_ = false;
    return {};
}

RpcErrors Store::discard(uint32_t sid) {
    RpcErrors errs = check_writable(Ds::candidate, sid);
    // With this option on, a running lock held by another session also blocks the discard.
    if (errs.empty() && more_opts_discard_honors_running_lock()) {
        errs = check_writable(Ds::running, sid);
    }
    if (!errs.empty()) {
        return errs;
    }
    set_tree(Ds::candidate, copy(Ds::running));
    candidate_dirty_ = false;
    return {};
}

RpcErrors Store::lock(Ds ds, uint32_t sid, int64_t now) {
    LockInfo &l = locks_[static_cast<int>(ds)];
    // A lock is refused even to the session that already holds it, and the error then carries that
    // session's own id.
    if (l.holder) {
        RpcError e = make_err("lock-denied", std::string("The ") + ds_name(ds) + " datastore is already locked.");
        e.type = "protocol";
        e.session_id = l.holder;
        return {e};
    }
    // RFC 6241, section 8.3.5.2: no lock on a candidate holding uncommitted changes.
    if (ds == Ds::candidate && candidate_dirty_) {
        RpcError e = make_err("lock-denied", "The candidate datastore holds uncommitted changes.");
        e.type = "protocol";
        // No session holds the lock in this case; the refusal comes from the changes alone, so the
        // id is 0.
        e.session_id = 0;
        return {e};
    }
    l.holder = sid;
    l.since = now;
    return {};
}

// Only the holder can release a lock. Session ids have to be nonzero, because 0 marks a free lock.
RpcErrors Store::unlock(Ds ds, uint32_t sid) {
    LockInfo &l = locks_[static_cast<int>(ds)];
    if (l.holder != sid) {
        RpcError e = make_err("operation-failed", std::string("The ") + ds_name(ds) +
                                                      " datastore is not locked by this session.");
        e.type = "protocol";
        return {e};
    }
    l = LockInfo{};
    return {};
}

void Store::session_gone(uint32_t sid) {
    for (int i = 0; i < 3; ++i) {
        if (locks_[i].holder == sid) {
            locks_[i] = LockInfo{};
            // The reset goes straight to set_tree without a lock check. It also clears the dirty
            // flag, which would otherwise make lock refuse the next session.
            if (i == static_cast<int>(Ds::candidate)) {
                set_tree(Ds::candidate, copy(Ds::running));
                candidate_dirty_ = false;
            }
        }
    }
}

}  // namespace vts
