// Subtree and XPath filters; see filter.h.
#include "filter.h"

#include "store.h"
#include "xnode.h"

#include <cstring>

namespace vts {

namespace {

// A null s counts as blank, as does a string of nothing but spaces, tabs and line ends, so
// walk_elem can pass on the result of xn_text without a check of its own.
bool is_blank(const char *s) {
    for (; s && *s; ++s) {
        if (!std::strchr(" \t\r\n", *s)) {
            return false;
        }
    }
    return true;
}

// Makes an XPath string literal of v. Single quotes are the usual delimiter; a value that holds
// one gets double quotes, because XPath 1.0 has no escape inside a literal: it's becomes "it's".
std::string quote(const std::string &v) {
    if (v.find('\'') == std::string::npos) {
        return "'" + v + "'";
    }
    return "\"" + v + "\"";
}

// Schema nodes an element of the filter may stand for: one, or with no namespace every
// top-level node of that name (RFC 6241, section 6.2.2: no namespace matches all).
std::vector<const lysc_node *> candidates(const ly_ctx *ctx, const lysc_node *sparent, const lyd_node *node) {
    std::vector<const lysc_node *> out;
    // libyang has already tied this element to a schema node. Only opaque nodes, whose schema is
    // null, need the lookup by name below.
    if (node->schema) {
        out.push_back(node->schema);
        return out;
    }
    const char *ns = xn_ns(node);
    const char *name = xn_name(node);
    // A namespace pins the lookup to one implemented module. If the module or the name is unknown,
    // the list stays empty, which walk_elem treats as matching nothing.
    if (ns && *ns) {
        const lys_module *mod = ly_ctx_get_module_implemented_ns(ctx, ns);
        if (mod) {
            const lysc_node *s = lys_find_child(sparent, mod, name, 0, 0, 0);
            if (s) {
                out.push_back(s);
            }
        }
        return out;
    }
    // Below a known parent, a name without a namespace is looked up in the parent's module alone,
    // so this gives at most one node.
    if (sparent) {
        const lysc_node *s = lys_find_child(sparent, sparent->module, name, 0, 0, 0);
        if (s) {
            out.push_back(s);
        }
        return out;
    }
    uint32_t idx = 0;
    const lys_module *mod;
    while ((mod = ly_ctx_get_module_iter(ctx, &idx))) {
        if (!mod->implemented) {
            continue;
        }
        const lysc_node *s = lys_find_child(nullptr, mod, name, 0, 0, 0);
        if (s) {
            out.push_back(s);
        }
    }
    return out;
}

// Appends to out the expressions for e and what is below it. prefix is the path built so far,
// predicates included, and sparent the schema node it ends at (null at the top). An element with
// several candidates gives expressions for each; one with none adds nothing and so selects
// nothing.
void walk_elem(const ly_ctx *ctx, const lyd_node *e, const lysc_node *sparent, const std::string &prefix,
               std::vector<std::string> *out) {
    for (const lysc_node *s : candidates(ctx, sparent, e)) {
        std::string step = prefix + "/" + s->module->name + ":" + s->name;
        if (!lyd_child(e)) {
            // Only a top-level element can get here with text: further down, a childless element
            // with text has already become a predicate of its parent.
            if (!is_blank(xn_text(e)) && (s->nodetype & (LYS_LEAF | LYS_LEAFLIST))) {
                std::string canon, why;
                if (canonical_value(s, e, &canon, &why)) {  // a value the type cannot hold matches nothing
                    out->push_back(step + "[.=" + quote(canon) + "]");
                }
            } else {
                out->push_back(step);  // selection node
            }
            continue;
        }
        // Containment node: its content-match children become predicates.
        std::string preds;
        // Children that select or contain are kept for later, since their paths need the complete
        // predicate list of this element in front of them.
        std::vector<const lyd_node *> others;
        std::vector<const lysc_node *> content_schema;
        for (const lyd_node *c = lyd_child(e); c; c = c->next) {
            if (lyd_child(c) || is_blank(xn_text(c))) {
                others.push_back(c);
                continue;
            }
            // With s as parent there is at most one candidate, so looking at the front one is
            // enough.
            auto cs = candidates(ctx, s, c);
            std::string canon, why;
            if (cs.empty() || !(cs.front()->nodetype & (LYS_LEAF | LYS_LEAFLIST)) ||
                !canonical_value(cs.front(), c, &canon, &why)) {
                // Replaces the predicates gathered so far: content matches are joined by "and", so
                // one that cannot hold rules out the whole element.
                preds = "[false()]";  // matches nothing
                break;
            }
            preds += std::string("[") + cs.front()->module->name + ":" + cs.front()->name + "=" + quote(canon) + "]";
            content_schema.push_back(cs.front());
        }
        std::string base = step + preds;
        if (others.empty()) {
            out->push_back(base);  // only content matches: the whole matching subtree
            continue;
        }
        // Next to other children, a content-match leaf is also part of the output. In module m, a
        // user element with name fred and an empty type gives /m:user[m:name='fred']/m:name and
        // /m:user[m:name='fred']/m:type.
        for (const lysc_node *cs : content_schema) {
            out->push_back(base + "/" + cs->module->name + ":" + cs->name);
        }
        for (const lyd_node *c : others) {
            walk_elem(ctx, c, s, base, out);
        }
    }
}

}  // namespace

RpcErrors subtree_to_xpaths(const ly_ctx *ctx, const lyd_node *first, std::vector<std::string> *xpaths) {
    for (const lyd_node *e = first; e; e = e->next) {
        walk_elem(ctx, e, nullptr, "", xpaths);
    }
    return {};
}

RpcErrors apply_filter(const ly_ctx *ctx, const lyd_node *filter, lyd_node *tree, lyd_node **out) {
    *out = nullptr;
    // Without a filter the tree itself is handed back uncopied. On every other path it is freed,
    // here or in select_by_xpaths, so the caller must not touch tree after the call.
    if (!filter) {
        *out = tree;
        return {};
    }
    std::vector<std::string> xpaths;
    const char *type = "subtree";
    const char *select = nullptr;
    for (const lyd_meta *m = filter->meta; m; m = m->next) {
        if (!std::strcmp(m->name, "type")) {
            type = lyd_get_meta_value(m);
        } else if (!std::strcmp(m->name, "select")) {
            select = lyd_get_meta_value(m);
        }
    }
    if (!std::strcmp(type, "xpath")) {
        if (!select) {
            lyd_free_all(tree);
            RpcError e;
            e.tag = "missing-attribute";
            e.type = "protocol";
            e.bad_attribute = "select";
            e.bad_element = "filter";
            e.message = "An XPath filter needs a select attribute.";
            return {e};
        }
        xpaths.push_back(select);
    } else if (!std::strcmp(type, "subtree")) {
        const lyd_node_any *any = reinterpret_cast<const lyd_node_any *>(filter);
        // A filter without content leaves xpaths empty, and select_by_xpaths then returns no data,
        // unlike a request with no filter at all.
        if (any->value_type == LYD_ANYDATA_DATATREE && any->value.tree) {
            RpcErrors errs = subtree_to_xpaths(ctx, any->value.tree, &xpaths);
            if (!errs.empty()) {
                lyd_free_all(tree);
                return errs;
            }
        }
    } else {
        lyd_free_all(tree);
        RpcError e;
        e.tag = "bad-attribute";
        e.type = "protocol";
        e.bad_attribute = "type";
        e.bad_element = "filter";
        e.message = std::string("Unknown filter type \"") + type + "\".";
        return {e};
    }
    return select_by_xpaths(ctx, xpaths, tree, out);
}

RpcErrors select_by_xpaths(const ly_ctx *ctx, const std::vector<std::string> &xpaths, lyd_node *tree,
                           lyd_node **out) {
    lyd_node *result = nullptr;
    for (const std::string &xp : xpaths) {
        // An empty tree ends the search at once, and the result stays null whatever the
        // expressions are.
        if (!tree) {
            break;
        }
        ly_set *set = nullptr;
        if (lyd_find_xpath(tree, xp.c_str(), &set) != LY_SUCCESS) {
            lyd_free_all(tree);
            lyd_free_all(result);
            RpcError e;
            e.tag = "invalid-value";
            e.message = ly_last_message(ctx, "Invalid XPath expression.");
            return {e};
        }
        for (uint32_t i = 0; i < set->count; ++i) {
            lyd_node *dup = nullptr;
            // The copy takes the whole subtree below the node and its chain of ancestors, so it no
            // longer depends on tree.
            if (lyd_dup_single(set->dnodes[i], nullptr, LYD_DUP_RECURSIVE | LYD_DUP_WITH_PARENTS | LYD_DUP_WITH_FLAGS,
                               &dup) != LY_SUCCESS) {
                continue;
            }
            // dup points at the copied node itself; the merge needs the top of its new ancestor
            // chain.
            while (dup->parent) {
                dup = lyd_parent(dup);
            }
            // Merging makes ancestors shared by several selected nodes appear once, and a node
            // selected twice is not doubled. The destructive merge takes dup over, so it is not
            // freed here.
            lyd_merge_siblings(&result, dup, LYD_MERGE_DESTRUCT | LYD_MERGE_WITH_FLAGS);
        }
        // Frees the set only; its nodes still belong to tree, which the next expression searches
        // again.
        ly_set_free(set, nullptr);
    }
    lyd_free_all(tree);
    *out = result;
    return {};
}

}  // namespace vts
