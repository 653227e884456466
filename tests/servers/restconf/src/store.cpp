// The datastore of the RESTCONF test server; see store.h.
//
// Every edit works on a copy: the body is parsed by libyang (strictly: unknown nodes and
// state data refused) under a scratch copy of the target's ancestors, merged into a copy
// of the datastore, and the copy replaces the datastore only once libyang validated it.
// A refused edit so leaves nothing behind.
#include "store.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace rcs {

namespace {

// Keeps one YANG data tree and the snapshot it can be reset to, and serves reads and edits on it.
// resolve turns a URI path into the libyang path and schema node that the other methods use. An
// edit merges its parsed body into a duplicate of data_ and hands that to commit, which validates
// it and swaps it in; get filters and prints a duplicate. load, reset, dump, get and the edit
// methods take mu_, while resolve, ly_failure, parse_into, commit and apply_insert do not, since
// they are called with it held.
struct TreeGuard {
    lyd_node *node = nullptr;
    ~TreeGuard() { lyd_free_all(node); }
    // Gives up ownership: the guard forgets the tree, so its destructor has nothing to free and
    // the receiver becomes responsible for it.
    lyd_node *release() {
        lyd_node *n = node;
        node = nullptr;
        return n;
    }
};

// An XPath literal cannot escape its own quote, so the delimiter is the one the value lacks: it's
// is written as "it's". A value with both kinds cannot be expressed and is refused.
std::string quote_value(const std::string &v) {
    if (v.find('\'') == std::string::npos) return "'" + v + "'";
    if (v.find('"') == std::string::npos) return "\"" + v + "\"";
    throw rc_error(400, "invalid-value", "a key value holds both quote characters");
}

// Empty pieces are kept and the result has at least one element: 'a,,b' gives three strings, an
// empty input one empty string. resolve relies on this to notice empty path segments and to accept
// empty key values.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

LYD_FORMAT format_of(Enc e) { return e == Enc::json ? LYD_JSON : LYD_XML; }

bool is_key(const lyd_node *n) { return n->schema && (n->schema->flags & LYS_KEY); }

// Frees 'n' from the tree whose first top-level sibling is *first.
void free_node(lyd_node **first, lyd_node *n) {
    // The head must move on before the node is freed, or the caller would be left with a dangling
    // tree pointer. Freeing the only node leaves it null.
    if (n == *first) *first = n->next;
    lyd_free_tree(n);
    if (*first) *first = lyd_first_sibling(*first);
}

// content=config / nonconfig (RFC 8040, section 4.8.1): true when 'n' stays.
bool keep_content(lyd_node *n, bool config) {
    bool state = n->schema && (n->schema->flags & LYS_CONFIG_R);
    if (config && state) return false;
    // When state is wanted, a state node is kept whole without a look at its children.
    if (!config && state) return true;
    bool any = false;
    for (lyd_node *c = lyd_child(n), *next = nullptr; c; c = next) {
        next = c->next;
        // Keys are kept but do not count as content, so with nonconfig an entry holding only keys
        // and configuration is dropped, while one with a state leaf keeps its keys beside it.
        if (is_key(c)) continue;
        if (keep_content(c, config)) {
            any = true;
        } else {
            lyd_free_tree(c);
        }
    }
    // With config the node stays even if its children all went. With nonconfig a configuration
    // node lives only through surviving descendants, so a configuration leaf is dropped.
    return config || any;
}

// depth (section 4.8.2): 'n' is at level 1; deeper nodes go, list keys stay.
void prune_depth(lyd_node *n, int depth) {
    for (lyd_node *c = lyd_child(n), *next = nullptr; c; c = next) {
        // The sibling is read first because c may be freed in this round.
        next = c->next;
        if (is_key(c)) continue;
        // With depth 2 the children stay, and the recursive call at depth 1 removes their own
        // non-key children.
        if (depth <= 1) {
            lyd_free_tree(c);
        } else {
            prune_depth(c, depth - 1);
        }
    }
}

// fields (section 4.8.3): a tree of the selected names.
struct FieldSel {
    // For 'a/b(c;d)' the tree is a, then b, then c and d, with all set on c and d. Where all is
    // set the kids are ignored, so 'a;a/b' selects the whole of a.
    std::map<std::string, FieldSel> kids;
    bool all = false;
};

// Recursive descent with *pos as the shared cursor. It returns at the first character it cannot
// use: a ')' for the call that opened the parenthesis, or a leftover that get reports as
// unexpected.
void parse_fields(const std::string &s, size_t *pos, FieldSel *into, int level) {
    // Only parentheses recurse, so this limits the recursion: the outermost call is level 0, and a
    // 33rd nested parenthesis is refused.
    if (level > 32) throw rc_error(400, "invalid-value", "fields: nested too deeply");
    for (;;) {
        // Each item of a ';' list starts again from into, while cur walks down along the slashes.
        FieldSel *cur = into;
        for (;;) {
            size_t start = *pos;
            while (*pos < s.size() && std::strchr("/;()", s[*pos]) == nullptr) ++*pos;
            std::string name = s.substr(start, *pos - start);
            if (name.empty()) throw rc_error(400, "invalid-value", "fields: a node name is missing");
            cur = &cur->kids[name];
            if (*pos < s.size() && s[*pos] == '/') {
                ++*pos;
                continue;
            }
            break;
        }
        if (*pos < s.size() && s[*pos] == '(') {
            ++*pos;
            parse_fields(s, pos, cur, level + 1);
            if (*pos >= s.size() || s[*pos] != ')') throw rc_error(400, "invalid-value", "fields: ')' is missing");
            ++*pos;
        } else {
            // Only a name not followed by a parenthesis selects its whole subtree.
            cur->all = true;
        }
        if (*pos < s.size() && s[*pos] == ';') {
            ++*pos;
            continue;
        }
        return;
    }
}

const FieldSel *field_of(const FieldSel &sel, const lyd_node *n) {
    // A bare name matches first, whatever the node's module; the qualified form is the second try.
    auto it = sel.kids.find(n->schema->name);
    if (it == sel.kids.end()) it = sel.kids.find(std::string(n->schema->module->name) + ":" + n->schema->name);
    return it == sel.kids.end() ? nullptr : &it->second;
}

void apply_fields(lyd_node *n, const FieldSel &sel) {
    for (lyd_node *c = lyd_child(n), *next = nullptr; c; c = next) {
        next = c->next;
        // Keys stay though the client did not name them, so that list entries remain identifiable.
        // Nodes without a schema are passed over because field_of reads it.
        if (is_key(c) || !c->schema) continue;
        const FieldSel *f = field_of(sel, c);
        if (!f) {
            lyd_free_tree(c);
        } else if (!f->all) {
            apply_fields(c, *f);
        }
    }
}

uint32_t wd_option(const std::string &wd) {
    if (wd == "trim") return LYD_PRINT_WD_TRIM;
    if (wd == "report-all") return LYD_PRINT_WD_ALL;
    if (wd == "report-all-tagged") return LYD_PRINT_WD_ALL_TAG;
    // Other words, the empty string included, select explicit.
    return LYD_PRINT_WD_EXPLICIT;
}

std::string print(const lyd_node *n, LYD_FORMAT fmt, uint32_t opts) {
    char *s = nullptr;
    // Failure gives an empty string instead of an exception; get answers that with a second try
    // that keeps empty containers, and then with a 404.
    if (lyd_print_mem(&s, n, fmt, opts) != LY_SUCCESS || !s) {
        std::free(s);
        return "";
    }
    std::string out(s);
    std::free(s);
    return out;
}

std::string node_path(const lyd_node *n) {
    // This path form carries key predicates, so the result identifies one entry and can be handed
    // to exists.
    char *p = lyd_path(n, LYD_PATH_STD, nullptr, 0);
    std::string out = p ? p : "";
    std::free(p);
    return out;
}

// libyang's error path is "Data location \"/a:b\", line number 1." or a plain path.
std::string error_path(const char *raw) {
    std::string p = raw ? raw : "";
    size_t q = p.find('"');
    // This test has to come before the quoted form is cut out, because a plain path may hold
    // quotes in its own key predicates.
    if (!p.empty() && p[0] == '/') return p;
    if (q == std::string::npos) return "";
    size_t e = p.find('"', q + 1);
    return e == std::string::npos ? "" : p.substr(q + 1, e - q - 1);
}

// A non-presence container exists conceptually whenever its ancestors do (RFC 7950,
// section 7.5.1): true when 's' and every ancestor are such containers.
bool implicit(const lysc_node *s) {
    for (; s; s = s->parent) {
        // Choice and case exist only in the schema, not in data, so they cannot make a parent
        // missing. A null s, meaning the datastore itself, skips the loop and gives true.
        if (s->nodetype & (LYS_CHOICE | LYS_CASE)) continue;
        if (s->nodetype != LYS_CONTAINER || (s->flags & LYS_PRESENCE)) return false;
    }
    return true;
}

// *found is written on success alone, so a caller's null pointer stays null on a miss. A null
// tree, the empty datastore, holds nothing.
bool exists(const lyd_node *tree, const std::string &dpath, lyd_node **found = nullptr) {
    lyd_node *n = nullptr;
    if (!tree || lyd_find_path(tree, dpath.c_str(), 0, &n) != LY_SUCCESS || !n) return false;
    if (n->flags & LYD_DEFAULT) return false;  // only there by default: not a resource
    if (found) *found = n;
    return true;
}

void skip_ws(const std::string &s, size_t *i) {
    while (*i < s.size() && std::strchr(" \t\r\n", s[*i])) ++*i;
}

}  // namespace

// Strips the ietf-restconf:data wrapper by text search and leaves the syntax of the content to
// libyang. On false, load takes the text as it stands, while put and patch refuse it.
bool unwrap_data(const std::string &text, Enc enc, std::string *inner) {
    size_t i = 0;
    skip_ws(text, &i);
    if (enc == Enc::json) {
        if (i >= text.size() || text[i] != '{') return false;
        ++i;
        skip_ws(text, &i);
        static const std::string key = "\"ietf-restconf:data\"";
        if (text.compare(i, key.size(), key) != 0) return false;
        i += key.size();
        skip_ws(text, &i);
        if (i >= text.size() || text[i] != ':') return false;
        ++i;
        // The last brace closes the outer object, so {"ietf-restconf:data":{"m:x":1}} leaves
        // {"m:x":1}.
        size_t end = text.find_last_of('}');
        if (end == std::string::npos || end < i) return false;
        *inner = text.substr(i, end - i);
        return true;
    }
    if (text.compare(i, 5, "<?xml") == 0) {
        size_t e = text.find("?>", i);
        if (e == std::string::npos) return false;
        i = e + 2;
        skip_ws(text, &i);
    }
    // The character after the name must end it, so that an element called database is not taken
    // for data.
    if (text.compare(i, 5, "<data") != 0 || i + 5 >= text.size() || !std::strchr(" \t\r\n/>", text[i + 5])) {
        return false;
    }
    size_t close = text.find('>', i);
    if (close == std::string::npos) return false;
    std::string head = text.substr(i, close - i);
    if (head.find("urn:ietf:params:xml:ns:yang:ietf-restconf") == std::string::npos) return false;
    // head stops before the '>', so a trailing slash means a self-closing element: a success with
    // empty content.
    if (head.back() == '/') {
        inner->clear();
        return true;
    }
    // The search runs from the end because nodes inside may be called data too.
    size_t end = text.rfind("</data>");
    if (end == std::string::npos || end < close) return false;
    *inner = text.substr(close + 1, end - close - 1);
    return true;
}

Store::~Store() {
    // Both trees belong to the store. The context is not freed here, and as the nodes point into
    // its schemas it has to outlive them.
    lyd_free_all(data_);
    lyd_free_all(initial_);
}

bool Store::load(const std::string &text, Enc enc, std::string *error) {
    std::lock_guard<std::mutex> g(mu_);
    std::string inner;
    const std::string &body = unwrap_data(text, enc, &inner) ? inner : text;
    // Clears what earlier calls left, since ly_failure reports the last error in the context.
    ly_err_clean(ctx_, nullptr);
    lyd_node *tree = nullptr;
    if (lyd_parse_data_mem(ctx_, body.c_str(), format_of(enc), LYD_PARSE_STRICT | LYD_PARSE_NO_STATE,
                           LYD_VALIDATE_NO_STATE, &tree) != LY_SUCCESS) {
        RcError e = ly_failure("cannot parse the datastore");
        *error = e.message + (e.path.empty() ? "" : " (" + e.path + ")");
        return false;
    }
    // Merging instead of assigning lets several load calls build up one datastore.
    if (tree && lyd_merge_siblings(&data_, tree, LYD_MERGE_DESTRUCT) != LY_SUCCESS) {
        *error = "cannot merge the datastore";
        return false;
    }
    if (lyd_validate_all(&data_, ctx_, LYD_VALIDATE_NO_STATE, nullptr) != LY_SUCCESS) {
        *error = ly_failure("invalid datastore").message;
        return false;
    }
    lyd_free_all(initial_);
    initial_ = nullptr;
    // The snapshot is retaken after each successful load, so reset goes back to the latest one.
    // The flags must be copied as well: exists tells default nodes from real ones by them.
    if (data_) lyd_dup_siblings(data_, nullptr, LYD_DUP_RECURSIVE | LYD_DUP_WITH_FLAGS, &initial_);
    return true;
}

// data_ becomes a fresh duplicate, so later edits do not reach initial_. Without a snapshot the
// datastore ends up empty.
void Store::reset() {
    std::lock_guard<std::mutex> g(mu_);
    lyd_free_all(data_);
    data_ = nullptr;
    if (initial_) lyd_dup_siblings(initial_, nullptr, LYD_DUP_RECURSIVE | LYD_DUP_WITH_FLAGS, &data_);
}

std::string Store::dump() {
    std::lock_guard<std::mutex> g(mu_);
    std::string s = data_ ? print(data_, LYD_JSON, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_SHRINK) : "";
    return s.empty() ? "{}" : s;
}

// Checks a raw URI path step by step against the schema only; whether the instance exists is for
// the caller to ask. It must not lock mu_, because apply_insert calls it with that mutex held and
// std::mutex is not recursive.
Resource Store::resolve(const std::string &raw) const {
    Resource r;
    size_t b = raw.find_first_not_of('/');
    // A path without segments means the datastore itself: dpath stays empty and snode null, which
    // the other methods test for.
    if (b == std::string::npos) return r;
    size_t e = raw.find_last_not_of('/');
    // The split comes before any decoding, so an encoded slash or comma belongs to its value:
    // m:l=a%2Fb,c has the keys a/b and c. Outer slashes are trimmed, while a doubled inner one is
    // refused below.
    std::vector<std::string> parts = split(raw.substr(b, e - b + 1), '/');
    const lysc_node *parent = nullptr;
    const lys_module *pmod = nullptr;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string &part = parts[i];
        if (part.empty()) throw rc_error(400, "invalid-value", "empty path segment", r.json_path);
        size_t eq = part.find('=');
        Segment s;
        std::string name;
        // A NUL is refused because names and paths reach libyang through c_str(), which would cut
        // them off there.
        if (!percent_decode(part.substr(0, eq), &name) || name.find('\0') != std::string::npos) {
            throw rc_error(400, "invalid-value", "bad percent-encoding in '" + part + "'");
        }
        size_t colon = name.find(':');
        if (colon != std::string::npos) {
            s.module = name.substr(0, colon);
            s.name = name.substr(colon + 1);
        } else {
            s.name = name;
        }
        if (s.name.empty() || (colon != std::string::npos && s.module.empty())) {
            throw rc_error(400, "invalid-value", "bad path segment '" + part + "'");
        }
        if (eq != std::string::npos) {
            s.has_keys = true;
            // 'l=' gives one empty key value, not none, as split returns at least one piece.
            for (const std::string &k : split(part.substr(eq + 1), ',')) {
                std::string v;
                if (!percent_decode(k, &v) || v.find('\0') != std::string::npos) {
                    throw rc_error(400, "invalid-value", "bad percent-encoding in '" + part + "'");
                }
                s.keys.push_back(v);
            }
        }
        // The first step has no parent module to inherit.
        if (i == 0 && s.module.empty()) {
            throw rc_error(400, "invalid-value", "top-level node '" + s.name + "' is not module-qualified");
        }
        std::string shown = (s.module.empty() ? "" : s.module + ":") + s.name;
        if (parent && (parent->nodetype & (LYS_LEAF | LYS_LEAFLIST | LYS_ANYDATA))) {
            throw rc_error(400, "unknown-element", "'" + std::string(parent->name) + "' has no child '" + shown + "'",
                           r.json_path);
        }
        // A step without a prefix takes its parent's module. mod is null when the named module is
        // unknown or not implemented, and the step is then reported as an unknown node.
        const lys_module *mod = s.module.empty() ? pmod : ly_ctx_get_module_implemented(ctx_, s.module.c_str());
        const lysc_node *sn = mod ? lys_find_child(parent, mod, s.name.c_str(), 0, 0, 0) : nullptr;
        if (!sn || (sn->nodetype & (LYS_RPC | LYS_ACTION | LYS_NOTIF))) {
            throw rc_error(400, "unknown-element", "unknown node '" + shown + "' in the resource path",
                           r.json_path.empty() ? "/" : r.json_path);
        }
        std::string preds;
        if (sn->nodetype == LYS_LIST) {
            std::vector<const lysc_node *> keys;
            // libyang places a list's keys first and in key order, so the walk can stop at the
            // first other node, and the URI's values pair with the keys by position.
            for (const lysc_node *c = lysc_node_child(sn); c && (c->flags & LYS_KEY); c = c->next) keys.push_back(c);
            if (!s.has_keys || keys.empty()) {
                throw rc_error(400, "invalid-value", "'" + s.name + "' is a list: key values are required",
                               r.json_path + "/" + shown);
            }
            if (keys.size() != s.keys.size()) {
                throw rc_error(400, "invalid-value",
                               "'" + s.name + "' takes " + std::to_string(keys.size()) + " key value(s), not " +
                                   std::to_string(s.keys.size()));
            }
            // Key name with the value eth0 adds [name='eth0'], and several keys add one predicate
            // each.
            for (size_t k = 0; k < keys.size(); ++k) preds += "[" + std::string(keys[k]->name) + "=" + quote_value(s.keys[k]) + "]";
        } else if (sn->nodetype == LYS_LEAFLIST) {
            if (!s.has_keys) {
                throw rc_error(400, "invalid-value", "'" + s.name + "' is a leaf-list: a value is required",
                               r.json_path + "/" + shown);
            }
            if (s.keys.size() != 1) throw rc_error(400, "invalid-value", "a leaf-list entry takes one value");
            preds = "[.=" + quote_value(s.keys[0]) + "]";
        } else if (s.has_keys) {
            throw rc_error(400, "invalid-value", "'" + s.name + "' is not a list");
        }
        // The paths are saved before this step is appended, so after the last step they address
        // the parent, under which put and patch parse the body.
        r.parent_dpath = r.dpath;
        r.parent_json_path = r.json_path;
        r.dpath += "/" + std::string(mod->name) + ":" + s.name + preds;
        // dpath names the module at each step, json_path only where it changes: /a:x/a:y/b:z
        // against /a:x/y/b:z.
        r.json_path += "/" + (mod != pmod ? std::string(mod->name) + ":" : std::string()) + s.name + preds;
        r.segs.push_back(s);
        parent = sn;
        pmod = mod;
    }
    r.snode = parent;
    return r;
}

// The mutex is held only while data_ is duplicated; filtering and printing then work on the
// private view. A state tree is merged into that view and given up by the caller, who must not use
// it afterwards.
std::string Store::get(const Resource &r, const Retrieval &q, Enc enc, lyd_node *state) {
    TreeGuard view;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (data_) lyd_dup_siblings(data_, nullptr, LYD_DUP_RECURSIVE | LYD_DUP_WITH_FLAGS, &view.node);
    }
    if (state && lyd_merge_siblings(&view.node, state, LYD_MERGE_DESTRUCT | LYD_MERGE_WITH_FLAGS) != LY_SUCCESS) {
        lyd_free_all(state);
    }
    if (q.content != "all") {
        bool config = q.content == "config";
        for (lyd_node *n = view.node, *next = nullptr; n; n = next) {
            next = n->next;
            if (!keep_content(n, config)) free_node(&view.node, n);
        }
    }
    FieldSel sel;
    // The expression is parsed before the target is looked up, so a malformed one is answered 400
    // even if the resource does not exist.
    if (!q.fields.empty()) {
        size_t pos = 0;
        parse_fields(q.fields, &pos, &sel, 0);
        if (pos != q.fields.size()) throw rc_error(400, "invalid-value", "fields: unexpected '" + q.fields.substr(pos) + "'");
    }
    uint32_t opts = wd_option(q.with_defaults);
    // Without this flag, containers emptied by prune_depth would be missing from the output.
    if (q.depth) opts |= LYD_PRINT_KEEPEMPTYCONT;
    LYD_FORMAT fmt = format_of(enc);
    if (r.dpath.empty()) {
        for (lyd_node *n = view.node, *next = nullptr; n; n = next) {
            next = n->next;
            if (!q.fields.empty()) {
                // For the datastore the selected names are matched against the top-level nodes;
                // for a single resource, further down, against its children.
                const FieldSel *f = n->schema ? field_of(sel, n) : nullptr;
                if (!f) {
                    free_node(&view.node, n);
                    continue;
                }
                if (!f->all) apply_fields(n, *f);
            }
            if (q.depth) prune_depth(n, q.depth);
        }
        std::string inner = view.node ? print(view.node, fmt, opts | LYD_PRINT_WITHSIBLINGS) : "";
        if (enc == Enc::json) {
            if (inner.empty()) inner = "{}";
            return "{\n\"ietf-restconf:data\": " + inner + "}\n";
        }
        return "<data xmlns=\"urn:ietf:params:xml:ns:yang:ietf-restconf\">" + inner + "</data>\n";
    }
    lyd_node *node = nullptr;
    // The lookup does not go through exists, so a node present only by default can be read
    // although edits treat it as absent. A node the content filter removed also ends here as a
    // 404.
    if (!view.node || lyd_find_path(view.node, r.dpath.c_str(), 0, &node) != LY_SUCCESS || !node) {
        throw rc_error(404, "invalid-value", "resource not found", r.json_path);
    }
    if (!q.fields.empty()) apply_fields(node, sel);
    if (q.depth) prune_depth(node, q.depth);
    std::string out = print(node, fmt, opts);
    // A container left without content may print as nothing or as an empty object. The second try
    // keeps it, so that a node that was found is not reported as missing.
    if (out.empty() || out == "{\n}\n" || out == "{}") out = print(node, fmt, opts | LYD_PRINT_KEEPEMPTYCONT);
    if (out.empty()) throw rc_error(404, "invalid-value", "resource not found", r.json_path);
    return out;
}

// Derives an error-tag from libyang's last error. Later tests overwrite earlier ones, so their
// order is the precedence: the parse code gives way to the message text, and that to the app-tag.
// The text tests depend on libyang's wording and have to follow it. Without an error item the
// fallback becomes the message.
RcError Store::ly_failure(const std::string &fallback) const {
    const ly_err_item *e = ly_err_last(ctx_);
    std::string msg = e && e->msg ? e->msg : fallback;
    std::string app = e && e->apptag ? e->apptag : "";
    std::string tag = "invalid-value";
    if (e && (e->vecode == LYVE_SYNTAX_JSON || e->vecode == LYVE_SYNTAX_XML || e->vecode == LYVE_SYNTAX)) {
        tag = "malformed-message";
    }
    if (msg.find("not found as a child") != std::string::npos || msg.find("No module named") != std::string::npos ||
        msg.find("Unknown element") != std::string::npos || msg.find("not found.") != std::string::npos) {
        tag = "unknown-element";
    }
    if (msg.find("Missing XML namespace") != std::string::npos) tag = "malformed-message";
    if (msg.find("No module with namespace") != std::string::npos || msg.find("Unknown XML prefix") != std::string::npos) {
        tag = "unknown-namespace";
    }
    if (msg.find("missing its key") != std::string::npos || msg.find("Mandatory node") != std::string::npos) {
        tag = "missing-element";
    }
    if (app == "too-many-elements" || app == "too-few-elements" || app == "must-violation" || app == "data-not-unique") {
        tag = "operation-failed";
    }
    if (app == "instance-required" || app == "missing-choice") tag = "data-missing";
    if (e && e->no == LY_EMEM) tag = "operation-failed";
    // operation-failed is answered 400 here, not with the 500 that tag_status holds for it.
    RcError r = rc_error(tag == "operation-failed" ? 400 : tag_status(tag), tag, msg, error_path(e ? e->path : nullptr));
    r.app_tag = app;
    return r;
}

// Turns a JSON-form path, which names a module only where it changes, into one with an XML prefix
// on each name. If module a has prefix p, /a:x/y[k='v'] becomes /p:x/p:y[p:k='v'], and decls
// receives the matching xmlns declaration.
std::string Store::xml_path(const std::string &json_path, std::string *decls) const {
    std::string out;
    std::map<std::string, std::string> used;  // prefix -> namespace
    std::string cur;                          // module of the current step
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; };
    size_t i = 0;
    while (i < json_path.size()) {
        char c = json_path[i];
        // Quoted key values are copied whole, so that a slash or bracket inside them is not read
        // as a new step.
        if (c == '\'' || c == '"') {
            size_t end = json_path.find(c, i + 1);
            if (end == std::string::npos) end = json_path.size() - 1;
            out += json_path.substr(i, end - i + 1);
            i = end + 1;
            continue;
        }
        // The dot in a leaf-list predicate such as [.='v'] is not a name and falls through to the
        // plain copy.
        if ((c == '/' || c == '[') && i + 1 < json_path.size() && ident(json_path[i + 1]) && json_path[i + 1] != '.') {
            out += c;
            size_t start = ++i;
            while (i < json_path.size() && (ident(json_path[i]) || json_path[i] == ':')) ++i;
            std::string word = json_path.substr(start, i - start);
            size_t colon = word.find(':');
            std::string module = cur, name = word;
            if (colon != std::string::npos) {
                module = word.substr(0, colon);
                name = word.substr(colon + 1);
            }
            // Only a slash step changes the inherited module, so a key name in brackets has no
            // effect on the steps after it.
            if (c == '/') cur = module;
            const lys_module *mod = ly_ctx_get_module_implemented(ctx_, module.c_str());
            if (mod) {
                used[mod->prefix] = mod->ns;
                out += std::string(mod->prefix) + ":" + name;
            } else {
                out += word;
            }
            continue;
        }
        out += c;
        ++i;
    }
    decls->clear();
    for (const auto &u : used) *decls += " xmlns:" + u.first + "=\"" + xml_escape(u.second) + "\"";
    return out;
}

// Returns the body's single data node, which lives in the tree handed out through *scratch_top and
// owned by the caller from then on. If it throws, *scratch_top is not written and the local guard
// frees the scratch tree.
lyd_node *Store::parse_into(const Resource &parent, const std::string &body, Enc enc, std::vector<lyd_node *> *added,
                            lyd_node **scratch_top) {
    TreeGuard top;
    lyd_node *pnode = nullptr;
    if (!parent.dpath.empty()) {
        // The ancestors are built from the path alone, list keys included, so the body is parsed
        // at its place in the schema without touching data_.
        if (lyd_new_path(nullptr, ctx_, parent.dpath.c_str(), nullptr, 0, &top.node) != LY_SUCCESS ||
            lyd_find_path(top.node, parent.dpath.c_str(), 0, &pnode) != LY_SUCCESS) {
            throw ly_failure("cannot address the target");
        }
    }
    if (enc == Enc::json) {
        // RFC 7951, section 4: a body's top-level member is always module-qualified;
        // libyang accepts the short form under a parent, a real server does not.
        size_t q1 = body.find('"');
        size_t q2 = q1 == std::string::npos ? q1 : body.find('"', q1 + 1);
        if (q2 != std::string::npos && body.substr(q1 + 1, q2 - q1 - 1).find(':') == std::string::npos) {
            throw rc_error(400, "malformed-message",
                           "top-level member '" + body.substr(q1 + 1, q2 - q1 - 1) + "' must be namespace-qualified");
        }
    }
    // A list entry made from a path already has its key leaves. They are noted here so that they
    // are not counted as nodes of the body.
    std::vector<lyd_node *> before;
    for (lyd_node *c = pnode ? lyd_child(pnode) : nullptr; c; c = c->next) before.push_back(c);
    ly_in *in = nullptr;
    if (ly_in_new_memory(body.c_str(), &in) != LY_SUCCESS) throw rc_error(500, "operation-failed", "out of memory");
    lyd_node *tree = nullptr;
    // LYD_PARSE_ONLY leaves out validation, since the scratch tree is a mere fragment; commit
    // validates the merged whole.
    LY_ERR rc = lyd_parse_data(ctx_, pnode, in, format_of(enc), LYD_PARSE_ONLY | LYD_PARSE_STRICT | LYD_PARSE_NO_STATE,
                               0, &tree);
    ly_in_free(in, 0);
    if (rc != LY_SUCCESS) {
        lyd_free_all(tree);
        RcError e = ly_failure("the body cannot be parsed");
        // libyang names the node from the scratch parent down: put the target's path first.
        if (!parent.json_path.empty() && !e.path.empty() && e.path.rfind(parent.json_path + "/", 0) != 0) {
            e.path = parent.json_path + e.path;
        }
        throw e;
    }
    added->clear();
    if (!pnode) {
        // Without a parent the parsed nodes are themselves the scratch tree. The guard has to take
        // them over before the count checks below can throw.
        top.node = tree;
        for (lyd_node *n = tree; n; n = n->next) added->push_back(n);
    } else {
        for (lyd_node *c = lyd_child(pnode); c; c = c->next) {
            bool old = false;
            for (lyd_node *b : before) old = old || b == c;
            if (!old) added->push_back(c);
        }
    }
    if (added->empty()) throw rc_error(400, "malformed-message", "the body holds no data node");
    if (added->size() != 1) throw rc_error(400, "invalid-value", "the body must hold exactly one data node");
    *scratch_top = top.release();
    return (*added)[0];
}

// Owns work from the call on: an invalid tree is freed, a valid one becomes data_. The old tree
// goes only after validation, so a refused edit leaves it in place. A null work skips validation
// and empties the datastore. The caller must hold mu_.
void Store::commit(lyd_node *work) {
    // The address is passed because validation may add default nodes and so change which node
    // comes first.
    if (work && lyd_validate_all(&work, ctx_, LYD_VALIDATE_NO_STATE, nullptr) != LY_SUCCESS) {
        RcError e = ly_failure("the result is not valid");
        lyd_free_all(work);
        throw e;
    }
    lyd_free_all(data_);
    data_ = work;
}

// Moves node, which already lies in work, among its siblings. check_insert must have run before:
// the final branch takes the remaining word to be after without testing it.
void Store::apply_insert(lyd_node *work, lyd_node *node, const std::string &insert, const std::string &point) {
    if (insert.empty() || insert == "last") {
        if (insert == "last") {
            lyd_node *last = nullptr;
            for (lyd_node *s = lyd_first_sibling(node); s; s = s->next) {
                // Siblings of other schema nodes share the same chain, so position is judged only
                // among entries of this list.
                if (s->schema == node->schema) last = s;
            }
            if (last && last != node) lyd_insert_after(last, node);
        }
        return;
    }
    if (insert == "first") {
        lyd_node *s = lyd_first_sibling(node);
        while (s && s->schema != node->schema) s = s->next;
        if (s && s != node) lyd_insert_before(s, node);
        return;
    }
    Resource pr = resolve(point);
    lyd_node *anchor = nullptr;
    // The point has to exist in the new tree and share both schema node and parent; an entry of
    // the same list under another parent entry is refused.
    if (pr.dpath.empty() || !exists(work, pr.dpath, &anchor) || anchor->schema != node->schema ||
        lyd_parent(anchor) != lyd_parent(node)) {
        throw rc_error(400, "invalid-value", "the insertion point '" + point + "' is not an entry of the same list");
    }
    if (anchor == node) return;
    if (insert == "before") {
        lyd_insert_before(anchor, node);
    } else {
        lyd_insert_after(anchor, node);
    }
}

// post passes the schema node of the body, put that of the URI. Both call it before anything is
// duplicated or merged.
static void check_insert(const lysc_node *sn, const std::string &insert, const std::string &point) {
    if (insert.empty()) {
        if (!point.empty()) throw rc_error(400, "invalid-value", "point is given without insert");
        return;
    }
    if (insert != "first" && insert != "last" && insert != "before" && insert != "after") {
        throw rc_error(400, "invalid-value", "bad value '" + insert + "' for 'insert'");
    }
    if (!sn || !(sn->nodetype & (LYS_LIST | LYS_LEAFLIST)) || !(sn->flags & LYS_ORDBY_USER)) {
        throw rc_error(400, "invalid-value", "insert applies to entries of ordered-by user lists only");
    }
    // Both sides must agree: before and after need a point, first and last refuse one.
    // insert=first with a point compares false with true and throws.
    if ((insert == "before" || insert == "after") != !point.empty()) {
        throw rc_error(400, "invalid-value", point.empty() ? "insert=" + insert + " needs a point" : "point needs insert=before or after");
    }
}

EditResult Store::post(const Resource &r, const std::string &body, Enc enc, const std::string &insert,
                       const std::string &point) {
    // A null snode is the datastore, which takes top-level nodes as children.
    if (r.snode && !(r.snode->nodetype & (LYS_CONTAINER | LYS_LIST))) {
        throw rc_error(400, "invalid-value", "the target cannot have children", r.json_path);
    }
    std::lock_guard<std::mutex> g(mu_);
    ly_err_clean(ctx_, nullptr);
    // A missing target is accepted if it and its ancestors are plain containers; the merge then
    // brings them in from the scratch tree.
    if (!r.dpath.empty() && !exists(data_, r.dpath) && !implicit(r.snode)) {
        throw rc_error(404, "invalid-value", "resource not found", r.json_path);
    }
    std::vector<lyd_node *> added;
    TreeGuard top;
    lyd_node *n = parse_into(r, body, enc, &added, &top.node);
    check_insert(n->schema, insert, point);
    std::string npath = node_path(n);
    // exists ignores default nodes, so a leaf that so far has only its default can still be
    // created.
    if (exists(data_, npath)) throw rc_error(409, "data-exists", "the resource already exists", npath);
    EditResult res;
    res.status = 201;
    const lys_module *pmod = r.snode ? r.snode->module : nullptr;
    // Built now because the merge below consumes n. The module name is added only if it differs
    // from the target's, so list l with the key a/b gives l=a%2Fb within its parent's module.
    // Encoding also turns a comma in a value into %2C, which keeps the separators distinct.
    res.location_step = (n->schema->module != pmod ? std::string(n->schema->module->name) + ":" : "") + n->schema->name;
    if (n->schema->nodetype == LYS_LIST) {
        std::string keys;
        for (lyd_node *c = lyd_child(n); c && is_key(c); c = c->next) {
            keys += (keys.empty() ? "" : ",") + percent_encode(lyd_get_value(c));
        }
        res.location_step += "=" + keys;
    } else if (n->schema->nodetype == LYS_LEAFLIST) {
        res.location_step += "=" + percent_encode(lyd_get_value(n));
    }
    TreeGuard work;
    // The merge goes into a duplicate, so a throw further down leaves data_ as it was.
    if (data_) lyd_dup_siblings(data_, nullptr, LYD_DUP_RECURSIVE | LYD_DUP_WITH_FLAGS, &work.node);
    if (lyd_merge_siblings(&work.node, top.release(), LYD_MERGE_DESTRUCT) != LY_SUCCESS) throw ly_failure("merge failed");
    lyd_node *placed = nullptr;
    // The node is looked up again by path, since n was given up to the merge and must not be used
    // any more.
    if (!insert.empty() && exists(work.node, npath, &placed)) apply_insert(work.node, placed, insert, point);
    commit(work.release());
    return res;
}

EditResult Store::put(const Resource &r, const std::string &body, Enc enc, const std::string &insert,
                      const std::string &point) {
    std::lock_guard<std::mutex> g(mu_);
    ly_err_clean(ctx_, nullptr);
    if (r.dpath.empty()) {
        std::string inner;
        if (!unwrap_data(body, enc, &inner)) {
            throw rc_error(400, "invalid-value", "a datastore body is ietf-restconf:data");
        }
        TreeGuard tree;
        // The content replaces the whole datastore, so nothing is merged. Empty content leaves the
        // tree null, and commit then clears data_.
        if (!inner.empty() &&
            lyd_parse_data_mem(ctx_, inner.c_str(), format_of(enc), LYD_PARSE_ONLY | LYD_PARSE_STRICT | LYD_PARSE_NO_STATE,
                               0, &tree.node) != LY_SUCCESS) {
            throw ly_failure("the body cannot be parsed");
        }
        commit(tree.release());
        return EditResult{};
    }
    check_insert(r.snode, insert, point);
    // The body carries the target node itself, so it is parsed under the target's parent.
    Resource parent;
    parent.dpath = r.parent_dpath;
    parent.json_path = r.parent_json_path;
    std::vector<lyd_node *> added;
    TreeGuard top;
    lyd_node *n = parse_into(parent, body, enc, &added, &top.node);
    lyd_node *same = nullptr;
    if (n->schema != r.snode) throw rc_error(400, "invalid-value", "the body's node is not the target", r.json_path);
    // The URI's path, looked up in the scratch tree, must land on the very node of the body. With
    // l=a in the URI and key b in the body the lookup fails and the request is refused.
    if (lyd_find_path(top.node, r.dpath.c_str(), 0, &same) != LY_SUCCESS || same != n) {
        throw rc_error(400, "invalid-value", "the key values in the body differ from the URI", r.json_path);
    }
    TreeGuard work;
    if (data_) lyd_dup_siblings(data_, nullptr, LYD_DUP_RECURSIVE | LYD_DUP_WITH_FLAGS, &work.node);
    lyd_node *old = nullptr;
    // Taken before the old node goes, and blind to defaults, so replacing a node that was there
    // only by default answers 201.
    bool existed = exists(work.node, r.dpath, &old);
    // A default node is replaced too. (On a miss libyang may leave the deepest ancestor
    // it found in 'old': only a success counts.)
    if (!old && work.node && lyd_find_path(work.node, r.dpath.c_str(), 0, &old) != LY_SUCCESS) old = nullptr;
    // Removal first makes this a replacement: children absent from the body would otherwise
    // survive the merge.
    if (old) free_node(&work.node, old);
    if (lyd_merge_siblings(&work.node, top.release(), LYD_MERGE_DESTRUCT) != LY_SUCCESS) throw ly_failure("merge failed");
    lyd_node *placed = nullptr;
    if (!insert.empty() && exists(work.node, r.dpath, &placed)) apply_insert(work.node, placed, insert, point);
    commit(work.release());
    EditResult res;
    res.status = existed ? 204 : 201;
    return res;
}

// Unlike put, this leaves the old node in place during the merge, so nodes the body does not
// mention keep their values.
EditResult Store::patch(const Resource &r, const std::string &body, Enc enc) {
    std::lock_guard<std::mutex> g(mu_);
    ly_err_clean(ctx_, nullptr);
    TreeGuard top;
    if (r.dpath.empty()) {
        std::string inner;
        if (!unwrap_data(body, enc, &inner)) throw rc_error(400, "invalid-value", "a datastore body is ietf-restconf:data");
        if (!inner.empty() &&
            lyd_parse_data_mem(ctx_, inner.c_str(), format_of(enc), LYD_PARSE_ONLY | LYD_PARSE_STRICT | LYD_PARSE_NO_STATE,
                               0, &top.node) != LY_SUCCESS) {
            throw ly_failure("the body cannot be parsed");
        }
    } else {
        // RFC 8040 4.6: the target of a PATCH must exist; the server MUST NOT create it,
        // a container only there by default included.
        if (!exists(data_, r.dpath)) throw rc_error(409, "data-missing", "the resource does not exist", r.json_path);
        Resource parent;
        parent.dpath = r.parent_dpath;
        parent.json_path = r.parent_json_path;
        std::vector<lyd_node *> added;
        lyd_node *n = parse_into(parent, body, enc, &added, &top.node);
        lyd_node *same = nullptr;
        if (n->schema != r.snode) throw rc_error(400, "invalid-value", "the body's node is not the target", r.json_path);
        if (lyd_find_path(top.node, r.dpath.c_str(), 0, &same) != LY_SUCCESS || same != n) {
            throw rc_error(400, "invalid-value", "the key values in the body differ from the URI", r.json_path);
        }
    }
    TreeGuard work;
    if (data_) lyd_dup_siblings(data_, nullptr, LYD_DUP_RECURSIVE | LYD_DUP_WITH_FLAGS, &work.node);
    // An empty datastore body leaves top null; the merge is then skipped and the duplicate
    // committed as it is.
    if (top.node && lyd_merge_siblings(&work.node, top.release(), LYD_MERGE_DESTRUCT) != LY_SUCCESS) {
        throw ly_failure("merge failed");
    }
    commit(work.release());
    return EditResult{};
}

// The node is taken out of a duplicate and the rest validated, so removing something mandatory or
// still required by a reference is refused. A node present only by default counts as missing.
EditResult Store::remove(const Resource &r) {
    std::lock_guard<std::mutex> g(mu_);
    ly_err_clean(ctx_, nullptr);
    TreeGuard work;
    if (data_) lyd_dup_siblings(data_, nullptr, LYD_DUP_RECURSIVE | LYD_DUP_WITH_FLAGS, &work.node);
    lyd_node *old = nullptr;
    if (!exists(work.node, r.dpath, &old)) throw rc_error(409, "data-missing", "the resource does not exist", r.json_path);
    // free_node keeps work.node usable when the removed node is the first at top level, and leaves
    // it null when it was the last one.
    free_node(&work.node, old);
    commit(work.release());
    return EditResult{};
}

}  // namespace rcs
