// Operations of the RESTCONF test server; see ops.h.
#include "ops.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "store.h"
#include "yanglib.h"

namespace rcs {

namespace {

// Answers RESTCONF operation requests through libyang: a 'module:rpc' name is looked up in the
// context, the request body gets the root name libyang parses, the input is validated against the
// datastore, and the output is built, printed and renamed back. run_operation drives this path and
// holds the store's mutex from before the input is built until it returns, which also covers the
// set of locked datastores. The trees are raw pointers, so each exit taken after one is built has
// to free it. Failures leave as RcError.
const lysc_node *find_rpc(const ly_ctx *ctx, const std::string &name) {
    size_t colon = name.find(':');
    // Both halves must be non-empty: 'm:', ':r' and a bare 'r' give null, which run_operation
    // turns into a 404.
    if (colon == std::string::npos || colon == 0 || colon + 1 == name.size()) return nullptr;
    const lys_module *mod = ly_ctx_get_module_implemented(ctx, name.substr(0, colon).c_str());
    if (!mod || !mod->compiled) return nullptr;
    std::string local = name.substr(colon + 1);
    // The list is linked through the generic node type, so the next pointer is cast back to
    // lysc_node_action.
    for (const lysc_node_action *a = mod->compiled->rpcs; a; a = reinterpret_cast<const lysc_node_action *>(a->next)) {
        if (local == a->name) return reinterpret_cast<const lysc_node *>(a);
    }
    return nullptr;
}

// The RESTCONF input body names "<module>:input"; libyang reads an RPC by its own name.
bool rename_root(const std::string &body, Enc enc, const std::string &module, const std::string &from,
                 const std::string &to, std::string *out) {
    if (enc == Enc::json) {
        size_t q1 = body.find('"');
        if (q1 == std::string::npos) return false;
        size_t q2 = body.find('"', q1 + 1);
        // Only the text between the first pair of quotes is replaced: {"m:input":{"x":1}} with to
        // = echo becomes {"m:echo":{"x":1}}. The tail taken from q2 still begins with the closing
        // quote.
        if (q2 == std::string::npos || body.substr(q1 + 1, q2 - q1 - 1) != module + ":" + from) return false;
        *out = body.substr(0, q1 + 1) + module + ":" + to + body.substr(q2);
        return true;
    }
    size_t i = 0;
    for (;;) {
        i = body.find('<', i);
        if (i == std::string::npos) return false;
        if (body.compare(i, 2, "<?") == 0 || body.compare(i, 4, "<!--") == 0) {
            i = body.find('>', i);
            if (i == std::string::npos) return false;
            continue;
        }
        break;
    }
    size_t end = i + 1;
    while (end < body.size() && !std::strchr(" \t\r\n/>", body[end])) ++end;
    std::string qname = body.substr(i + 1, end - i - 1);
    size_t colon = qname.find(':');
    // The prefix keeps its colon, so a root p:input becomes p:echo and stays bound to the
    // namespace declared for p.
    std::string prefix = colon == std::string::npos ? "" : qname.substr(0, colon + 1);
    if (qname.substr(prefix.size()) != from) return false;
    std::string closing = "</" + qname;
    // The last closing tag is the root's, since nested elements may bear the same name. A
    // self-closing root has none, and then only the opening name is replaced.
    size_t last = body.rfind(closing);
    std::string r = body.substr(0, i + 1) + prefix + to;
    if (last != std::string::npos && last > end) {
        r += body.substr(end, last - end) + "</" + prefix + to + body.substr(last + closing.size());
    } else {
        r += body.substr(end);
    }
    *out = r;
    return true;
}

// The datastores locked with ietf-netconf:lock. RESTCONF has no session for a lock to end
// with: one taken stays until an unlock, as on the servers that offer the operation.
// Guarded by the store's mutex.
std::set<std::string> g_locked;

// ietf-netconf:lock and unlock on the datastore the input's target names.
void lock_operation(const std::string &name, const lyd_node *op) {
    const lyd_node *target = nullptr;
    for (const lyd_node *c = lyd_child(op); c; c = c->next) {
        if (c->schema && std::strcmp(c->schema->name, "target") == 0) target = c;
    }
    // The datastore is named by the element inside target, such as running, not by a text value.
    const lyd_node *ds = target ? lyd_child(target) : nullptr;
    if (!ds || !ds->schema) throw rc_error(400, "missing-element", "no target datastore");
    const std::string which = ds->schema->name;
    if (name == "ietf-netconf:lock") {
        // insert reports false when the name is already in the set, so a second lock is denied
        // whoever asks; the set keeps no owner.
        if (!g_locked.insert(which).second) {
            RcError e = rc_error(409, "lock-denied", "the " + which + " datastore is locked");
            e.info_xml = "<session-id xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">0</session-id>";
            e.info_json = "\"ietf-netconf:session-id\": 0";
            throw e;
        }
    } else if (g_locked.erase(which) == 0) {
        throw rc_error(500, "operation-failed", "the " + which + " datastore is not locked");
    }
}

std::string print(const lyd_node *n, Enc enc) {
    char *s = nullptr;
    // libyang allocates the text and the caller must free it; a null s becomes an empty string.
    lyd_print_mem(&s, n, enc == Enc::json ? LYD_JSON : LYD_XML, 0);
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

}  // namespace

bool operation_exists(const Store &store, const std::string &name) { return find_rpc(store.ctx(), name) != nullptr; }

std::string operations_list(const Store &store, Enc enc) {
    std::string json, xml;
    uint32_t idx = 0;
    const lys_module *mod = nullptr;
    while ((mod = ly_ctx_get_module_iter(store.ctx(), &idx))) {
        if (!mod->implemented || !mod->compiled) continue;
        for (const lysc_node_action *a = mod->compiled->rpcs; a;
             a = reinterpret_cast<const lysc_node_action *>(a->next)) {
            // The separator goes in front of each entry, so the first gets a bare newline and no
            // comma trails the last. [null] is how JSON-encoded YANG writes an empty leaf.
            json += std::string(json.empty() ? "\n" : ",\n") + "    \"" + mod->name + ":" + a->name + "\": [null]";
            xml += "<" + std::string(a->name) + " xmlns=\"" + xml_escape(mod->ns) + "\"/>";
        }
    }
    if (enc == Enc::json) return "{\n  \"ietf-restconf:operations\": {" + json + "\n  }\n}\n";
    return "<operations xmlns=\"urn:ietf:params:xml:ns:yang:ietf-restconf\">" + xml + "</operations>\n";
}

// Input and output are two separate trees: op lies inside tree, while outn is a second node made
// from the same path that receives only output children. When outn stays empty the answer is 204
// and *out is not written.
int run_operation(Store &store, const std::string &name, const std::string &body, Enc body_enc, Enc reply_enc,
                  std::string *out) {
    ly_ctx *ctx = store.ctx();
    const lysc_node *rpc = find_rpc(ctx, name);
    if (!rpc) throw rc_error(404, "invalid-value", "unknown operation '" + name + "'");
    std::string module = rpc->module->name;
    lyd_node *tree = nullptr, *op = nullptr;
    std::lock_guard<std::mutex> g(store.mutex());
    // ly_failure reports the context's last error, so errors left by earlier requests are cleared
    // first.
    ly_err_clean(ctx, nullptr);
    bool blank = body.find_first_not_of(" \t\r\n") == std::string::npos;
    // A body of nothing but white space counts as an empty input: the bare operation node is made,
    // and validation decides whether required input is absent.
    if (blank) {
        if (lyd_new_path(nullptr, ctx, ("/" + name).c_str(), nullptr, 0, &tree) != LY_SUCCESS) {
            throw store.ly_failure("cannot make the operation");
        }
        op = tree;
    } else {
        std::string text;
        if (!rename_root(body, body_enc, module, "input", rpc->name, &text)) {
            throw rc_error(400, "invalid-value", "the body must be the operation's input (" + module + ":input)");
        }
        ly_in *in = nullptr;
        ly_in_new_memory(text.c_str(), &in);
        // tree owns all that was parsed and op points to the operation node within it, so only
        // tree is freed later.
        LY_ERR rc = lyd_parse_op(ctx, nullptr, in, body_enc == Enc::json ? LYD_JSON : LYD_XML, LYD_TYPE_RPC_YANG, &tree, &op);
        ly_in_free(in, 0);
        if (rc != LY_SUCCESS) {
            lyd_free_all(tree);
            throw store.ly_failure("the input cannot be parsed");
        }
    }
    // The datastore is passed along so that references and conditions in the input that point to
    // configuration can be evaluated.
    if (lyd_validate_op(tree, store.tree(), LYD_TYPE_RPC_YANG, nullptr) != LY_SUCCESS) {
        RcError e = store.ly_failure("invalid input");
        lyd_free_all(tree);
        throw e;
    }
    std::string reason = "requested", tag = "operation-failed";
    std::string schema_id, schema_version;
    lyd_node *outn = nullptr;
    if (lyd_new_path(nullptr, ctx, ("/" + name).c_str(), nullptr, 0, &outn) != LY_SUCCESS) {
        lyd_free_all(tree);
        throw store.ly_failure("cannot make the output");
    }
    // The lock set changes only after the input has validated and outn exists, so none of the
    // failures above leaves a lock behind. The catch frees both trees and passes the error on.
    if (name == "ietf-netconf:lock" || name == "ietf-netconf:unlock") {
        try {
            lock_operation(name, op);
        } catch (...) {
            lyd_free_all(tree);
            lyd_free_all(outn);
            throw;
        }
    }
    for (lyd_node *c = lyd_child(op); c; c = c->next) {
        if (!c->schema) continue;
        // The values are copied into strings because tree is freed right after the loop, while
        // they are used further down.
        std::string leaf = c->schema->name, value = lyd_get_value(c) ? lyd_get_value(c) : "";
        if (name == "rctest:fail" && leaf == "reason") reason = value;
        if (name == "rctest:fail" && leaf == "error-tag") tag = value;
        if (leaf == "identifier") schema_id = value;
        if (leaf == "version") schema_version = value;
        // The 1 selects the output side of the schema, so an input leaf is echoed through an
        // output leaf of the same name.
        if (name == "rctest:echo") lyd_new_term(outn, rpc->module, leaf.c_str(), value.c_str(), 1, nullptr);
    }
    lyd_free_all(tree);
    if (name == "ietf-netconf-monitoring:get-schema") {
        // RFC 6022 3.1: the text as the data anyxml; an unknown schema is invalid-value.
        std::string text;
        if (!module_text(ctx, schema_id, schema_version, &text)) {
            lyd_free_all(outn);
            throw rc_error(400, "invalid-value", "no schema '" + schema_id + "' revision '" + schema_version + "'");
        }
        lyd_new_any(outn, rpc->module, "data", text.c_str(), 0, LYD_ANYDATA_STRING, 1, nullptr);
    }
    // The error-tag from the input picks the status through tag_status: lock-denied gives 409, a
    // tag outside the table 500. The reason is escaped once for each encoding, as the reply may be
    // in either.
    if (name == "rctest:fail") {
        lyd_free_all(outn);
        RcError e = rc_error(tag_status(tag), tag, "forced failure: " + reason, "/rctest:fail");
        e.type = "application";
        e.app_tag = "rctest:forced-failure";
        e.info_json = "\"rctest:reason\": \"" + json_escape(reason) + "\"";
        e.info_xml = "<reason xmlns=\"urn:velorin:test:rctest\">" + xml_escape(reason) + "</reason>";
        throw e;
    }
    if (!lyd_child(outn)) {
        lyd_free_all(outn);
        // Having no output child is normal for an operation whose schema defines none, and for
        // rctest:echo called without leaves. Another operation that defines output gets 501.
        if (name != "rctest:echo" && lysc_node_child(&reinterpret_cast<const lysc_node_action *>(rpc)->output.node)) {
            throw rc_error(501, "operation-not-supported", "the test server does not implement '" + name + "'");
        }
        return 204;
    }
    std::string text = print(outn, reply_enc);
    lyd_free_all(outn);
    // The printed root bears the rpc's own name, so m:echo is renamed to m:output. If the root is
    // not recognised, the text goes out as printed.
    if (!rename_root(text, reply_enc, module, rpc->name, "output", out)) *out = text;
    return 200;
}

}  // namespace rcs
