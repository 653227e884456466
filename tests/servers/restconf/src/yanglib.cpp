// State data and module texts of the RESTCONF test server; see yanglib.h.
#include "yanglib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace rcs {

namespace {

const char kYl[] = "ietf-yang-library";

// Returns the value of the first direct child with this name, or "" when there is none. Children
// without a schema node are opaque data and are skipped. The result is a copy, so it outlives
// changes to the tree.
std::string child_value(const lyd_node *n, const char *name) {
    for (const lyd_node *c = lyd_child(n); c; c = c->next) {
        if (c->schema && !std::strcmp(c->schema->name, name)) return lyd_get_value(c);
    }
    return "";
}

// Name foo with revision 2020-01-01 gives base + "/yang/foo@2020-01-01"; without a revision the
// "@" part is left out.
std::string url_of(const std::string &base, const std::string &name, const std::string &rev) {
    return base + "/yang/" + name + (rev.empty() ? "" : "@" + rev);
}

// libyang names the files it read (file:// URLs): no use to a client, and they tell our
// folders. Every location/schema leaf below 'n' goes.
void strip_locations(lyd_node *n) {
    for (lyd_node *c = lyd_child(n), *next = nullptr; c; c = next) {
        // Read before c may be freed, as its sibling link goes with it.
        next = c->next;
        if (c->schema && (!std::strcmp(c->schema->name, "location") || !std::strcmp(c->schema->name, "schema"))) {
            lyd_free_tree(c);
        } else {
            strip_locations(c);
        }
    }
}

// Adds the text URL to every module, import-only module and submodule entry below 'n'.
void add_locations(lyd_node *n, const lys_module *yl, const char *leaf, const std::string &base) {
    for (lyd_node *c = lyd_child(n); c; c = c->next) {
        if (!c->schema) continue;
        const char *nm = c->schema->name;
        if (!std::strcmp(nm, "module") || !std::strcmp(nm, "import-only-module") || !std::strcmp(nm, "submodule")) {
            std::string name = child_value(c, "name"), rev = child_value(c, "revision");
            // Recursing into the entry gives its submodules URLs of their own. The leaf added next
            // goes below c, not into the sibling list being walked.
            add_locations(c, yl, leaf, base);
            if (!name.empty()) lyd_new_term(c, yl, leaf, url_of(base, name, rev).c_str(), 0, nullptr);
        } else if (!std::strcmp(nm, "module-set")) {
            add_locations(c, yl, leaf, base);
        }
    }
}

// Leaves *out untouched when the file cannot be opened; an empty file counts as success and gives
// an empty string.
bool read_file(const char *path, std::string *out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return true;
}

}  // namespace

// Hashes the printed library data into 16 hex digits, so the id changes when the module set does.
// The data is built with the fixed id "0", because the id is part of what gets hashed and must not
// depend on itself. "0" is also the result when libyang fails.
std::string yanglib_content_id(const ly_ctx *ctx) {
    lyd_node *root = nullptr;
    if (ly_ctx_get_yanglib_data(ctx, &root, "%s", "0") != LY_SUCCESS) return "0";
    // Left in, the file paths would make the id depend on the folder the modules were read from.
    for (lyd_node *n = root; n; n = n->next) strip_locations(n);
    char *text = nullptr;
    lyd_print_mem(&text, root, LYD_JSON, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_SHRINK);
    lyd_free_all(root);
    uint64_t h = 1469598103934665603ull;  // FNV-1a: stable across runs, unlike the change count
    for (const char *p = text ? text : ""; *p; ++p) {
        // The cast keeps bytes from 0x80 up from being sign-extended: 0xC3 must not enter as
        // 0xFFFFFFFFFFFFFFC3. The multiplication wraps modulo 2^64, as the hash intends.
        h ^= static_cast<unsigned char>(*p);
        h *= 1099511628211ull;
    }
    std::free(text);
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

const char *yanglib_revision(YangLibMode mode) {
    switch (mode) {
    case YangLibMode::rfc7895: return "2016-06-21";
    case YangLibMode::none: return "";
    default: return "2019-01-04";
    }
}

// Builds the library data and the monitoring data as one sibling list, which the caller owns. The
// result is null when neither part applies, for instance with mode none and no monitoring module.
lyd_node *state_data(const ly_ctx *ctx, const StateConfig &cfg, const std::string &base_url) {
    lyd_node *root = nullptr;
    const lys_module *yl = ly_ctx_get_module_implemented(ctx, kYl);
    if (cfg.mode != YangLibMode::none && yl &&
        ly_ctx_get_yanglib_data(ctx, &root, "%s", cfg.content_id.c_str()) == LY_SUCCESS) {
        for (lyd_node *n = root, *next = nullptr; n; n = next) {
            next = n->next;
            if (!n->schema) continue;
            bool lib = !std::strcmp(n->schema->name, "yang-library");
            bool state = !std::strcmp(n->schema->name, "modules-state");
            if ((lib && cfg.mode == YangLibMode::rfc7895) || (state && cfg.mode == YangLibMode::rfc8525)) {
                // If the first sibling is the one dropped, root must move on before the node is
                // freed, or the returned pointer would dangle.
                if (n == root) root = next;
                lyd_free_tree(n);
                continue;
            }
            // Stripping has to come first: the URLs added next use the same leaf names and would
            // be removed again.
            strip_locations(n);
            if (lib) add_locations(n, yl, "location", base_url);
            if (state) add_locations(n, yl, "schema", base_url);
        }
    }
    const char *mon = "/ietf-restconf-monitoring:restconf-state";
    if (ly_ctx_get_module_implemented(ctx, "ietf-restconf-monitoring")) {
        lyd_node *rs = nullptr;
        for (const std::string &cap : cfg.capabilities) {
            // The first successful call has no parent and stores the topmost node it created in
            // rs; later calls start from rs and add only what is missing. With no capabilities,
            // the description call below does that first step.
            lyd_new_path(rs, ctx, (std::string(mon) + "/capabilities/capability").c_str(), cap.c_str(), 0,
                         rs ? nullptr : &rs);
        }
        std::string stream = std::string(mon) + "/streams/stream[name='NETCONF']";
        std::string stream_base = base_url;
        if (!cfg.stream_origin.empty()) {
            size_t scheme = base_url.find("://");
            // Skipping the three characters of "://" makes the next '/' the start of the path, so
            // the origin is replaced and the path kept. A base without a scheme is treated as all
            // path, and one without a path yields the origin alone.
            size_t path = scheme == std::string::npos ? 0 : base_url.find('/', scheme + 3);
            stream_base = cfg.stream_origin + (path == std::string::npos ? "" : base_url.substr(path));
        }
        std::string loc = stream_base + "/streams/NETCONF/";
        lyd_new_path(rs, ctx, (stream + "/description").c_str(), "default event stream of the test server", 0,
                     rs ? nullptr : &rs);
        lyd_new_path(rs, ctx, (stream + "/replay-support").c_str(), "false", 0, nullptr);
        lyd_new_path(rs, ctx, (stream + "/access[encoding='xml']/location").c_str(), (loc + "xml").c_str(), 0, nullptr);
        lyd_new_path(rs, ctx, (stream + "/access[encoding='json']/location").c_str(), (loc + "json").c_str(), 0, nullptr);
        if (rs) {
            while (lyd_parent(rs)) rs = lyd_parent(rs);
            // The merge consumes rs, so it is not freed here, and it also works when root is still
            // null.
            lyd_merge_siblings(&root, rs, LYD_MERGE_DESTRUCT);
        }
    }
    return root;
}

// Looks for a module first and then for a submodule. A given revision must match exactly. Without
// one, the first lookup finds only an entry that has no revision, so the latest is tried next.
bool module_text(const ly_ctx *ctx, const std::string &name, const std::string &revision, std::string *text) {
    const char *rev = revision.empty() ? nullptr : revision.c_str();
    const lys_module *mod = ly_ctx_get_module(ctx, name.c_str(), rev);
    if (!mod && !rev) mod = ly_ctx_get_module_latest(ctx, name.c_str());
    if (mod) {
        // The source file is preferred as it keeps the author's own text; printing from the parsed
        // module is the fallback when there is no path or the file cannot be read.
        if (mod->filepath && read_file(mod->filepath, text)) return true;
        char *s = nullptr;
        if (lys_print_mem(&s, mod, LYS_OUT_YANG, 0) != LY_SUCCESS || !s) return false;
        *text = s;
        std::free(s);
        return true;
    }
    const lysp_submodule *sub = ly_ctx_get_submodule(ctx, name.c_str(), rev);
    if (!sub && !rev) sub = ly_ctx_get_submodule_latest(ctx, name.c_str());
    if (!sub) return false;
    if (sub->filepath && read_file(sub->filepath, text)) return true;
    char *s = nullptr;
    ly_out *out = nullptr;
    if (ly_out_new_memory(&s, 0, &out) != LY_SUCCESS) return false;
    LY_ERR rc = lys_print_submodule(out, sub, LYS_OUT_YANG, 0, 0);
    // Frees the output handle but not the buffer, which stays in s and is released below on both
    // paths.
    ly_out_free(out, nullptr, 0);
    if (rc != LY_SUCCESS || !s) {
        std::free(s);
        return false;
    }
    *text = s;
    std::free(s);
    return true;
}

}  // namespace rcs
