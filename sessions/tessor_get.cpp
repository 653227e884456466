// Retrieval: <get>, <get-config>, <get-data> and the RESTCONF GET of a data resource,
// with the six commands that build them.

#include "pemb/tessor_get.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "mgr/mgr_ses.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_http.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_request.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_util.h"
#include "qorv/cap.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/xmlns.h"
#include "qorv/xpath_yang.h"

namespace {

constexpr const char *kWithDefaultsNs = "urn:ietf:params:xml:ns:yang:ietf-netconf-with-defaults";

// Owns a value until released.
struct ValGuard {
    val_value_t *val;
    explicit ValGuard(val_value_t *v) : val(v) {}
    ~ValGuard() { val_free_value(val); }
    val_value_t *release() {
        val_value_t *v = val;
        val = nullptr;
        return v;
    }
    ValGuard(const ValGuard &) = delete;
    ValGuard &operator=(const ValGuard &) = delete;
};

// A read that cannot go to a session as asked. A session alone says so at once ("Error:
// <reason><tail>"); a group member's reason goes to the group walk, which names the
// member with it.
status_t refuse(group_member_report_t *report, const std::string &reason,
                const char *tail = "; nothing sent") {
    if (report != nullptr) {
        report->why = reason;
    } else {
        log_error("\nError: %s%s", reason.c_str(), tail);
    }
    return STATUS_OPERATION_NOT_SUPPORTED;
}

bool is_http(qorv_protocol_t protocol) {
    return protocol == QORV_PROTO_RESTCONF || protocol == QORV_PROTO_YANGAPI;
}

mgr_scb_t *mscb_of(session_cb_t *session_cb) {
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    return scb != nullptr ? mgr_ses_get_mscb(scb) : nullptr;
}

bool has_std_cap(session_cb_t *session_cb, cap_std_t cap) {
    mgr_scb_t *mscb = mscb_of(session_cb);
    return mscb != nullptr && cap_std_set(&mscb->caplist, cap);
}

// Leaf 'name' of module 'modname', as a child of 'parent' (the module must be loaded).
status_t add_module_leaf(val_value_t *parent, const char *modname, const char *name,
                         const xmlChar *text) {
    xmlns_id_t nsid = xmlns_find_ns_by_module(X(modname));
    if (nsid == XMLNS_NULL_NS_ID) {
        log_error("\nError: server does not support %s parameter", name);
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    val_value_t *leaf = val_new_value();
    if (leaf == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    status_t res = val_set_qname(leaf, nsid, X(name));
    if (res == STATUS_OK && text != nullptr) {
        res = val_set_string(leaf, text);
    } else if (res == STATUS_OK) {
        leaf->btyp = QORV_BT_EMPTY;
        leaf->boo = true;
    }
    if (res != STATUS_OK) {
        val_free_value(leaf);
        return res;
    }
    val_add_child(leaf, parent);
    return STATUS_OK;
}

// with-defaults (RFC 6243 section 4.5.1): the leaf is carried by the client's NETCONF
// module, but servers know it only in its own namespace.
status_t add_with_defaults(val_value_t *reqdata, obj_template_t *input,
                           qorv_withdefaults_t withdef) {
    const xmlChar *name = qorv_get_withdefaults_string(withdef);
    if (withdef < QORV_WITHDEF_REPORT_ALL || withdef > QORV_WITHDEF_EXPLICIT || name == nullptr) {
        return STATUS_INTERNAL_VAL;
    }
    obj_template_t *obj = obj_find_child(input, nullptr, X("with-defaults"));
    if (obj == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    status_t res = STATUS_OK;
    val_value_t *leaf = val_make_simval_obj(obj, name, &res);
    if (leaf == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    xmlns_id_t wd = xmlns_find_ns_by_name(X(kWithDefaultsNs));
    if (wd == XMLNS_NULL_NS_ID) {
        res = xmlns_register_ns(X(kWithDefaultsNs), X("wd"), X("ietf-netconf-with-defaults"),
                                &wd);
    }
    if (wd != XMLNS_NULL_NS_ID) {
        leaf->nsid = wd;
    }
    val_add_child(leaf, reqdata);
    return res;
}

// A with-defaults mode the server has no capability for is dropped, with a warning.
void check_with_defaults(session_cb_t *session_cb, qorv_withdefaults_t *withdef) {
    if (*withdef != QORV_WITHDEF_NONE && !has_std_cap(session_cb, CAP_STD_WITH_DEFAULTS)) {
        log_warn("\nWarning: 'with-defaults' capability not-supported so parameter ignored");
        *withdef = QORV_WITHDEF_NONE;
    }
}

status_t add_depth(session_cb_t *session_cb, val_value_t *reqdata, obj_template_t *input,
                   const val_value_t *depth, const char *name) {
    if (depth == nullptr || val_set_by_default(depth) || depth->str == nullptr ||
        xml_strcmp(depth->str, X("unbounded")) == 0) {
        return STATUS_OK;
    }
    obj_template_t *obj = input != nullptr ? obj_find_child(input, nullptr, X(name)) : nullptr;
    if (obj != nullptr) {
        return request_add_leaf(reqdata, obj, depth->str);
    }
    // <get> has no standard depth: the maker's module carries it, and this server must
    // offer that module (the client may know it from another session).
    if (find_modptr(get_modptrQ(session_cb), X("harvane-system"), nullptr) == nullptr) {
        log_error("\nError: server does not support %s parameter", name);
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    return add_module_leaf(reqdata, "harvane-system", name, depth->str);
}

// The with-meta parameters: empty leaves of the maker's module. The client always knows
// that module, the server may not: a leaf of a module it lacks would be refused there.
status_t add_withmeta(session_cb_t *session_cb, val_value_t *valset, val_value_t *reqdata,
                      bool getdata) {
    static const char *const kNames[] = {"with-owners", "with-last-modified", "with-etag"};
    const char *modname = getdata ? "harvane-nmda" : "harvane-system";
    for (const char *name : kNames) {
        if (request_parm(valset, name) == nullptr) {
            continue;
        }
        if (find_modptr(get_modptrQ(session_cb), X(modname), nullptr) == nullptr) {
            log_error("\nError: server does not support %s parameter", name);
            return STATUS_OPERATION_NOT_SUPPORTED;
        }
        status_t res = add_module_leaf(reqdata, modname, name, nullptr);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

// The subtree chain under the filter element (or subtree-filter).
status_t add_subtree(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     val_value_t *filter, val_value_t *valroot, val_value_t *content, bool fill) {
    if (valroot != nullptr) {
        val_add_child(valroot, filter);
        return complete_path_content(server_cb, session_cb, rpc, valroot, content, fill, false,
                                     false);
    }
    status_t res = add_filter_from_content_node(server_cb, session_cb, rpc, content, filter, fill);
    return res == STATUS_SKIPPED ? static_cast<status_t>(STATUS_OK) : res;
}

// Request element of an RPC of 'mod'.
val_value_t *new_request(qorv_module_t *mod, const char *name, obj_template_t **rpc,
                         obj_template_t **input, status_t *res) {
    *rpc = mod != nullptr ? obj_find_template_top(mod, nullptr, X(name)) : nullptr;
    *input = *rpc != nullptr ? obj_get_input(*rpc) : nullptr;
    if (*input == nullptr) {
        *res = STATUS_DEFINITION_NOT_FOUND;
        return nullptr;
    }
    val_value_t *reqdata = val_new_value();
    if (reqdata == nullptr) {
        log_error("\nError allocating a new RPC request");
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    val_init_from_template(reqdata, *rpc);
    *res = STATUS_OK;
    return reqdata;
}

}  // namespace

// ---- XPath names ----

namespace {

bool name_char(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
        return true;
    }
    return !first && ((c >= '0' && c <= '9') || c == '-' || c == '.');
}

bool is_operator_name(const std::string &w) {
    return w == "and" || w == "or" || w == "div" || w == "mod";
}

obj_template_t *find_top_any(const std::string &name) {
    return obj_find_template_top(nullptr, nullptr, X(name.c_str()));
}

// A literal that is a prefixed name (an identity compared with an identityref node) is
// read with the prefixes in scope of the filter: its prefix, when a module's, is bound.
void bind_literal_prefix(const std::string &text, val_value_t *bind_on) {
    const size_t colon = text.find(':');
    if (bind_on == nullptr || colon == std::string::npos || colon == 0) {
        return;
    }
    for (size_t k = 0; k < text.size(); ++k) {
        if (k != colon && !name_char(text[k], k == 0 || k == colon + 1)) {
            return;
        }
    }
    const std::string prefix = text.substr(0, colon);
    const xmlns_id_t nsid = xmlns_find_ns_by_prefix(X(prefix.c_str()));
    if (nsid != XMLNS_NULL_NS_ID) {
        add_prefix_binding(bind_on, nsid, X(prefix.c_str()));
    }
}

}  // namespace

std::string prefix_xpath_names(const xmlChar *expr, val_value_t *bind_on) {
    std::string in = expr != nullptr ? C(expr) : "";
    std::string out;
    std::vector<obj_template_t *> stack;  // context object at each open predicate
    obj_template_t *cur = nullptr;         // object of the last step
    bool step_pos = true;                  // a name here is a location step
    size_t i = 0;
    while (i < in.size()) {
        char c = in[i];
        if (c == '\'' || c == '"') {
            size_t end = in.find(c, i + 1);
            end = end == std::string::npos ? in.size() : end + 1;
            out += in.substr(i, end - i);
            bind_literal_prefix(in.substr(i + 1, end - i - 2), bind_on);
            i = end;
            step_pos = false;
            continue;
        }
        if (c == '/') {
            if (i + 1 < in.size() && in[i + 1] == '/') {
                cur = nullptr;  // any depth: names are looked up from the top
                out += "//";
                i += 2;
            } else {
                // After a step the path goes on below it; elsewhere it starts at the top.
                if (step_pos) {
                    cur = nullptr;
                }
                out += '/';
                ++i;
            }
            step_pos = true;
            continue;
        }
        if (c == '[') {
            stack.push_back(cur);
            out += c;
            ++i;
            step_pos = true;
            continue;
        }
        if (c == ']') {
            if (!stack.empty()) {
                cur = stack.back();
                stack.pop_back();
            }
            out += c;
            ++i;
            step_pos = false;
            continue;
        }
        if (c == '@' || c == '$') {
            out += c;
            ++i;
            while (i < in.size() && (name_char(in[i], false) || in[i] == ':')) {
                out += in[i++];
            }
            step_pos = false;
            continue;
        }
        if (c == '.' && i + 1 < in.size() && in[i + 1] == '.') {
            // The parent step: the names after it are the parent's children.
            if (cur != nullptr) {
                cur = obj_get_real_parent(cur);
            }
            out += "..";
            i += 2;
            step_pos = false;
            continue;
        }
        if (!name_char(c, true)) {
            if (c == '(' || c == ',' || c == '=' || c == '<' || c == '>' || c == '|' || c == '+' ||
                c == '!') {
                // A relative path after an operator starts from the predicate's context.
                if (!stack.empty()) {
                    cur = stack.back();
                } else {
                    cur = nullptr;
                }
                step_pos = true;
            }
            out += c;
            ++i;
            continue;
        }
        size_t start = i;
        while (i < in.size() && name_char(in[i], false)) {
            ++i;
        }
        std::string word = in.substr(start, i - start);
        // "..", "." are not names; a function or an axis is left alone.
        size_t j = i;
        while (j < in.size() && in[j] == ' ') {
            ++j;
        }
        if (j < in.size() && in[j] == '(') {
            out += word;
            step_pos = true;
            continue;
        }
        if (i + 1 < in.size() && in[i] == ':' && in[i + 1] == ':') {
            out += word + "::";
            i += 2;
            step_pos = true;
            continue;
        }
        if (is_operator_name(word) && !step_pos) {
            out += word;
            step_pos = true;
            cur = stack.empty() ? nullptr : stack.back();
            continue;
        }
        std::string prefix;
        if (i < in.size() && in[i] == ':' && i + 1 < in.size() && name_char(in[i + 1], true)) {
            prefix = word;
            ++i;
            size_t s2 = i;
            while (i < in.size() && name_char(in[i], false)) {
                ++i;
            }
            word = in.substr(s2, i - s2);
        }
        obj_template_t *found = nullptr;
        if (prefix.empty()) {
            found = cur != nullptr ? obj_find_child(cur, nullptr, X(word.c_str()))
                                   : find_top_any(word);
        } else {
            xmlns_id_t nsid = xmlns_find_ns_by_prefix(X(prefix.c_str()));
            if (nsid == XMLNS_NULL_NS_ID) {
                // A module name in the prefix's place (the RFC 7951 form) is bound under
                // that name, as subscription filters bind it.
                nsid = xmlns_find_ns_by_module(X(prefix.c_str()));
            }
            const xmlChar *modname = nsid != XMLNS_NULL_NS_ID ? xmlns_get_module(nsid) : nullptr;
            found = cur != nullptr ? obj_find_child(cur, modname, X(word.c_str()))
                                   : obj_find_template_top(nullptr, modname, X(word.c_str()));
            if (bind_on != nullptr && nsid != XMLNS_NULL_NS_ID) {
                add_prefix_binding(bind_on, nsid, X(prefix.c_str()));
            }
        }
        if (found != nullptr && prefix.empty()) {
            const xmlChar *pfx = obj_get_mod_prefix(found);
            xmlns_id_t nsid = obj_get_nsid(found);
            if (pfx != nullptr && nsid != XMLNS_NULL_NS_ID) {
                prefix = C(pfx);
                if (bind_on != nullptr) {
                    add_prefix_binding(bind_on, nsid, pfx);
                }
            }
        }
        out += prefix.empty() ? word : prefix + ":" + word;
        if (found != nullptr) {
            cur = found;
        }
        step_pos = false;
    }
    return out;
}

// ---- senders ----

namespace {

// The two NETCONF senders; with 'group' a session in a session group sends a copy to each
// member (the typed retrievals), else to itself alone (the show views, the engine's own).
status_t get_request(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *valroot,
                     val_value_t *content, val_value_t *select, val_value_t *source,
                     uint32_t timeout, val_value_t *depth, bool fill, qorv_withdefaults_t withdef,
                     val_value_t *module_tag, val_value_t *valset, bool group) {
    ValGuard root(valroot != nullptr ? valroot : content);
    ValGuard sel(select);
    ValGuard src(source);
    if (session_cb == nullptr && server_cb != nullptr) {
        session_cb = server_cb->cur_session_cb;
    }
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    const bool getconfig = source != nullptr;
    log_debug(getconfig ? "\nSending <get-config> request" : "\nSending <get> request");
    obj_template_t *rpc = nullptr;
    obj_template_t *input = nullptr;
    status_t res = STATUS_OK;
    val_value_t *reqdata = new_request(get_netconf_mod(server_cb, session_cb),
                                       getconfig ? "get-config" : "get", &rpc, &input, &res);
    if (reqdata == nullptr) {
        return res;
    }
    ValGuard req(reqdata);
    if (getconfig) {
        val_value_t *s = src.release();
        val_add_child(s, reqdata);
    }
    if (content != nullptr || select != nullptr) {
        val_value_t *filter =
            request_new_child(reqdata, obj_find_child(input, nullptr, X("filter")));
        if (filter == nullptr) {
            return STATUS_DEFINITION_NOT_FOUND;
        }
        if (select != nullptr) {
            res = val_add_meta(filter, XMLNS_NULL_NS_ID, X("type"), X("xpath"));
            std::string expr = prefix_xpath_names(select->str, filter);
            if (res == STATUS_OK) {
                res = val_add_meta(filter, XMLNS_NULL_NS_ID, X("select"), X(expr.c_str()));
            }
        } else {
            res = val_add_meta(filter, XMLNS_NULL_NS_ID, X("type"), X("subtree"));
            if (res == STATUS_OK) {
                val_value_t *top = root.release();
                res = add_subtree(server_cb, session_cb, rpc, filter, valroot, content, fill);
                if (valroot == nullptr && content->parent == nullptr) {
                    val_free_value(top);   // not linked: still ours
                }
            }
        }
        if (res != STATUS_OK) {
            return res;
        }
    }
    check_with_defaults(session_cb, &withdef);
    if (withdef != QORV_WITHDEF_NONE) {
        res = add_with_defaults(reqdata, input, withdef);
        if (res == STATUS_INTERNAL_VAL) {
            res = STATUS_OK;  // left out
        }
    }
    if (res == STATUS_OK) {
        res = add_depth(session_cb, reqdata, nullptr, depth, "depth");
    }
    for (val_value_t *tag = module_tag; res == STATUS_OK && tag != nullptr;
         tag = val_next_child_same(tag)) {
        res = add_module_leaf(reqdata, "harvane-system", "module-tag", tag->str);
    }
    if (res == STATUS_OK) {
        res = add_withmeta(session_cb, valset, reqdata, false);
    }
    if (res != STATUS_OK) {
        return res;
    }
    return send_data_request_ex(session_cb, rpc, req.release(), timeout, nullptr, group);
}

status_t get_data_request(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *valroot,
                          val_value_t *content, val_value_t *select, uint32_t timeout,
                          val_value_t *depth, qorv_withdefaults_t withdef, qorv_datastore_t ds,
                          bool config_filter_set, bool config_filter, val_value_t *origin_filter,
                          val_value_t *negated_origin_filter, bool with_origin,
                          val_value_t *valset, bool group) {
    ValGuard root(valroot != nullptr ? valroot : content);
    ValGuard sel(select);
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    log_debug("\nSending <get-data> request");
    obj_template_t *rpc = nullptr;
    obj_template_t *input = nullptr;
    status_t res = STATUS_OK;
    val_value_t *reqdata =
        new_request(get_netconf_nmda_mod(server_cb, session_cb), "get-data", &rpc, &input, &res);
    if (reqdata == nullptr) {
        return res;
    }
    ValGuard req(reqdata);
    // Identity values carry their module's prefix, bound where they are written.
    res = request_add_leaf(reqdata, obj_find_child(input, nullptr, X("datastore")),
                   qorv_nmda_get_full_ds_str(ds));
    if (res == STATUS_OK && select != nullptr) {
        obj_template_t *xobj = obj_find_child(input, nullptr, X("xpath-filter"));
        std::string expr = prefix_xpath_names(select->str, nullptr);
        res = request_add_leaf(reqdata, xobj, X(expr.c_str()));
        val_value_t *xf = val_get_last_child(reqdata);
        if (res == STATUS_OK && xf != nullptr) {
            prefix_xpath_names(select->str, xf);
        }
    }
    val_value_t *subtree = nullptr;
    if (res == STATUS_OK && content != nullptr) {
        subtree = request_new_child(reqdata, obj_find_child(input, nullptr, X("subtree-filter")));
        if (subtree == nullptr) {
            res = STATUS_DEFINITION_NOT_FOUND;
        }
    }
    if (res == STATUS_OK && config_filter_set) {
        res = request_add_leaf(reqdata, obj_find_child(input, nullptr, X("config-filter")),
                       X(config_filter ? "true" : "false"));
    }
    const char *origin_name = origin_filter != nullptr ? "origin-filter" : "negated-origin-filter";
    for (val_value_t *o = origin_filter != nullptr ? origin_filter : negated_origin_filter;
         res == STATUS_OK && o != nullptr; o = val_next_child_same(o)) {
        res = request_add_leaf(reqdata, obj_find_child(input, nullptr, X(origin_name)), o->str);
    }
    if (res == STATUS_OK) {
        res = add_depth(session_cb, reqdata, input, depth, "max-depth");
    }
    if (res == STATUS_OK && with_origin) {
        res = request_add_leaf(reqdata, obj_find_child(input, nullptr, X("with-origin")), X(""));
    }
    if (res == STATUS_OK) {
        res = add_withmeta(session_cb, valset, reqdata, true);
    }
    if (res == STATUS_OK && subtree != nullptr) {
        val_value_t *top = root.release();
        res = add_subtree(server_cb, session_cb, rpc, subtree, valroot, content, false);
        if (valroot == nullptr && content->parent == nullptr) {
            val_free_value(top);
        }
    }
    if (res == STATUS_OK) {
        check_with_defaults(session_cb, &withdef);
        if (withdef != QORV_WITHDEF_NONE) {
            res = add_with_defaults(reqdata, input, withdef);
        }
    }
    if (res != STATUS_OK) {
        return res;
    }
    return send_data_request_ex(session_cb, rpc, req.release(), timeout, nullptr, group);
}

}  // namespace

status_t send_get_to_server(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *valroot,
                            val_value_t *content, val_value_t *select, val_value_t *source,
                            uint32_t timeout, val_value_t *depth, bool fill,
                            qorv_withdefaults_t withdef, val_value_t *module_tag,
                            val_value_t *valset) {
    return get_request(server_cb, session_cb, valroot, content, select, source, timeout, depth,
                       fill, withdef, module_tag, valset, false);
}

status_t send_get_data_to_server(server_cb_t *server_cb, session_cb_t *session_cb,
                                 val_value_t *valroot, val_value_t *content, val_value_t *select,
                                 uint32_t timeout, val_value_t *depth, qorv_withdefaults_t withdef,
                                 qorv_datastore_t ds, bool config_filter_set, bool config_filter,
                                 val_value_t *origin_filter, val_value_t *negated_origin_filter,
                                 bool with_origin, val_value_t *valset) {
    return get_data_request(server_cb, session_cb, valroot, content, select, timeout, depth,
                            withdef, ds, config_filter_set, config_filter, origin_filter,
                            negated_origin_filter, with_origin, valset, false);
}

namespace {

// Where a RESTCONF retrieval goes: the data resource, or an NMDA datastore resource
// (RFC 8527) with its own "content" and "with-origin".
struct http_view_t {
    std::string top = "/data";
    const char *content = "all";
    bool with_origin = false;
};

http_view_t data_view(bool configonly) {
    http_view_t view;
    view.content = configonly ? "config" : "all";
    return view;
}

status_t make_view_uri(const val_value_t *content, qorv_protocol_t protocol,
                       const http_view_t &view, qorv_withdefaults_t withdef,
                       const val_value_t *depth, std::string *uri) {
    const bool configonly = xml_strcmp(X(view.content), X("config")) == 0;
    static const char *const kWithDef[] = {nullptr, "with-defaults=report-all",
                                           "with-defaults=report-all-tagged",
                                           "with-defaults=trim", "with-defaults=explicit"};
    if (withdef > QORV_WITHDEF_EXPLICIT) {
        return STATUS_INTERNAL_VAL;
    }
    if (protocol != QORV_PROTO_RESTCONF && protocol != QORV_PROTO_YANGAPI) {
        return STATUS_OPERATION_FAILED;
    }
    std::string path;
    bool config_target = true;
    if (content != nullptr && content->obj != nullptr && !obj_is_root(content->obj)) {
        xmlChar *buff = nullptr;
        status_t res = val_gen_instance_id_ex(
            content, protocol == QORV_PROTO_YANGAPI ? QORV_IFMT_YANGAPI : QORV_IFMT_RESTCONF,
            &buff);
        if (res != STATUS_OK) {
            return res;
        }
        path = C(buff);
        free(buff);
        config_target = obj_get_config_flag_deep(content->obj);
    }
    std::string query;
    auto add = [&query](const std::string &term) {
        query += query.empty() ? "?" : "&";
        query += term;
    };
    if (protocol == QORV_PROTO_YANGAPI) {
        if (!configonly && config_target) {
            add("config=false");
        }
        *uri = "/datastore" + path + query;
        return STATUS_OK;
    }
    // RFC 8040 4.8.1: without "content" the server returns all data, so a configuration
    // retrieval must ask for config alone.
    add(std::string("content=") + view.content);
    if (withdef != QORV_WITHDEF_NONE) {
        add(kWithDef[withdef]);
    }
    if (depth != nullptr && !val_set_by_default(depth) && depth->str != nullptr) {
        add(std::string("depth=") + C(depth->str));
    }
    if (view.with_origin) {
        add("with-origin");
    }
    *uri = view.top + path + query;
    return STATUS_OK;
}

// Whether a key leaf or leaf-list entry of a path carries a value. The path's own last
// step (a key leaf or leaf-list as the target) gives none unless one was written.
bool value_given(const val_value_t *v, bool is_target) {
    return v != nullptr && v->str != nullptr && (!is_target || v->str[0] != 0);
}

// Whether 'node' has values for all (or any) of its keys. A list without keys names no
// single entry: it has none of them.
bool keys_given(const val_value_t *node, const val_value_t *target, bool all) {
    bool any = false;
    bool every = obj_first_key(node->obj) != nullptr;
    for (obj_key_t *key = obj_first_key(node->obj); key != nullptr; key = obj_next_key(key)) {
        const val_value_t *k = val_find_child(node, nullptr, obj_get_name(key->keyobj));
        const bool has = value_given(k, k == target);
        any = any || has;
        every = every && has;
    }
    return all ? every : any;
}

// A data path as a GET of one resource: a URI names instances only (RFC 8040 section
// 3.5.3), so from the first list step without its keys (or leaf-list step without its
// value) on, the rest of the path goes in "fields" (section 4.8.3). *resource is the
// node above that step (NULL: the datastore); STATUS_OPERATION_NOT_SUPPORTED when keys
// come below it, which "fields" cannot carry.
status_t split_resource(val_value_t *target, val_value_t **resource, std::string *fields) {
    std::vector<val_value_t *> chain;  // top-level node first
    for (val_value_t *v = target; v != nullptr && v->obj != nullptr && !obj_is_root(v->obj);
         v = v->parent) {
        chain.insert(chain.begin(), v);
    }
    size_t split = chain.size();
    for (size_t i = 0; i < chain.size() && split == chain.size(); ++i) {
        if ((obj_is_list(chain[i]->obj) && !keys_given(chain[i], target, true)) ||
            (obj_is_leaf_list(chain[i]->obj) && !value_given(chain[i], chain[i] == target))) {
            split = i;
        }
    }
    fields->clear();
    for (size_t i = split; i < chain.size(); ++i) {
        obj_template_t *obj = chain[i]->obj;
        if (obj_is_list(obj) && keys_given(chain[i], target, false)) {
            return STATUS_OPERATION_NOT_SUPPORTED;
        }
        const xmlChar *mod = obj_get_mod_name(obj);
        bool qualify = i == 0 || xml_strcmp(mod, obj_get_mod_name(chain[i - 1]->obj)) != 0;
        *fields += i == split ? "" : "/";
        *fields += qualify ? std::string(C(mod)) + ":" + C(obj_get_name(obj)) : C(obj_get_name(obj));
    }
    *resource = split == chain.size() ? target : split == 0 ? nullptr : chain[split - 1];
    return STATUS_OK;
}

// The GET of 'resource' in 'view', with "fields" when given.
status_t send_view_get(session_cb_t *session_cb, ses_cb_t *scb, const val_value_t *resource,
                       qorv_protocol_t protocol, uint32_t timeout, const http_view_t &view,
                       qorv_withdefaults_t withdef, val_value_t *depth, const std::string &fields,
                       group_member_report_t *report) {
    std::string uri;
    status_t res = make_view_uri(resource, protocol, view, withdef, depth, &uri);
    if (res != STATUS_OK) {
        return res;
    }
    if (!fields.empty()) {
        uri += (uri.find('?') == std::string::npos ? "?fields=" : "&fields=") + fields;
    }
    obj_template_t *reply_obj = resource != nullptr && resource->obj != nullptr
                                    ? resource->obj
                                    : qorv_get_gen_root();
    if (report != nullptr) {
        report->sent = "GET " + uri;
    }
    return send_http_get_to_server(session_cb, scb, X(uri.c_str()), reply_obj, nullptr, timeout);
}

status_t get_http_view(session_cb_t *session_cb, ses_cb_t *scb, val_value_t *content,
                       qorv_protocol_t protocol, uint32_t timeout, const http_view_t &view,
                       qorv_withdefaults_t withdef, val_value_t *depth,
                       group_member_report_t *report = nullptr) {
    val_value_t *resource = content;
    std::string fields;
    if (content != nullptr && content->obj != nullptr && !obj_is_root(content->obj) &&
        split_resource(content, &resource, &fields) != STATUS_OK) {
        xmlChar *path = nullptr;
        (void)val_gen_instance_id_ex(content, QORV_IFMT_CLI, &path);
        const std::string reason = std::string("RESTCONF cannot select '") +
                                   (path != nullptr ? C(path) : "") +
                                   "': a list above it has no key values";
        free(path);
        return refuse(report, reason);
    }
    if (!fields.empty() && protocol != QORV_PROTO_RESTCONF) {
        resource = content;   // YANG-API has no "fields": the path as it is
        fields.clear();
    }
    return send_view_get(session_cb, scb, resource, protocol, timeout, view, withdef, depth,
                         fields, report);
}

}  // namespace

status_t make_get_http_uri(const val_value_t *content, qorv_protocol_t protocol, bool configonly,
                           qorv_withdefaults_t withdef, const val_value_t *depth,
                           std::string *uri) {
    return make_view_uri(content, protocol, data_view(configonly), withdef, depth, uri);
}

status_t handle_get_http(session_cb_t *session_cb, ses_cb_t *scb, val_value_t *content,
                         qorv_protocol_t protocol, uint32_t timeout, bool configonly,
                         qorv_withdefaults_t withdef, val_value_t *depth) {
    return get_http_view(session_cb, scb, content, protocol, timeout, data_view(configonly),
                         withdef, depth);
}

// ---- the commands ----

namespace {

enum class Form { Get, GetConfig, GetData };

struct common_parms_t {
    uint32_t timeout = 0;
    qorv_withdefaults_t withdef = QORV_WITHDEF_NONE;
    val_value_t *depth = nullptr;
    bool optional = false;
    bool fill = true;
};

void read_common(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *valset,
                 common_parms_t *p) {
    p->timeout = session_cb->session_vars.timeout;
    p->withdef = session_cb->session_vars.withdefaults;
    val_value_t *v = request_parm(valset, "timeout");
    if (v != nullptr) {
        p->timeout = static_cast<uint32_t>(v->unum);
    }
    v = request_parm(valset, "with-defaults");
    if (v != nullptr && v->str != nullptr) {
        p->withdef = qorv_get_withdefaults_enum(v->str);
    }
    p->depth = request_parm(valset, "depth");
    p->optional = request_parm(valset, "optional") != nullptr || server_cb->get_optional;
    p->fill = request_parm(valset, "nofill") == nullptr;
}

// The command's parameters, their common parameters read into *p; *res says whether they parsed.
val_value_t *read_get_valset(server_cb_t *server_cb, session_cb_t *session_cb,
                             obj_template_t *rpc, const xmlChar *line, uint32_t len,
                             common_parms_t *p, status_t *res) {
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, res);
    if (*res == STATUS_OK) {
        read_common(server_cb, session_cb, valset, p);
    }
    return valset;
}

// NMDA parameters of the get-data forms.
struct nmda_parms_t {
    qorv_datastore_t ds = QORV_DS_OPERATIONAL;
    bool config_filter_set = false;
    bool config_filter = false;
    val_value_t *origin = nullptr;
    val_value_t *negated = nullptr;
    bool with_origin = false;
};

status_t read_nmda(val_value_t *valset, nmda_parms_t *p) {
    val_value_t *v = request_parm(valset, "datastore");
    if (v != nullptr && v->str != nullptr) {
        static const qorv_datastore_t kAll[] = {QORV_DS_CANDIDATE, QORV_DS_RUNNING,
                                                QORV_DS_STARTUP, QORV_DS_INTENDED,
                                                QORV_DS_OPERATIONAL};
        bool known = false;
        for (qorv_datastore_t ds : kAll) {
            const xmlChar *name = qorv_nmda_get_ds_str(ds);
            if (name != nullptr && xml_strcmp(name, v->str) == 0) {
                p->ds = ds;
                known = true;
            }
        }
        if (!known) {
            return STATUS_INVALID_VALUE;
        }
    }
    v = request_parm(valset, "config-filter");
    if (v != nullptr) {
        p->config_filter_set = true;
        p->config_filter = v->boo;
    }
    if (p->ds == QORV_DS_OPERATIONAL) {
        p->origin = request_parm(valset, "origin-filter");
        p->negated = request_parm(valset, "negated-origin-filter");
        p->with_origin = request_parm(valset, "with-origin") != nullptr;
    }
    return STATUS_OK;
}

// The get-data parameters as an NMDA datastore resource of RFC 8527:
// {+restconf}/ds/<module-qualified identity>. What has no RESTCONF form is refused.
status_t nmda_http_view(session_cb_t *session_cb, qorv_protocol_t protocol,
                        const nmda_parms_t &nmda, http_view_t *view,
                        group_member_report_t *report = nullptr) {
    if (protocol != QORV_PROTO_RESTCONF) {
        return refuse(report, "YANG-API has no NMDA datastore resources");
    }
    if (nmda.origin != nullptr || nmda.negated != nullptr) {
        return refuse(report, "RESTCONF has no origin filter");
    }
    mgr_scb_t *mscb = mscb_of(session_cb);
    if (nmda.with_origin &&
        (mscb == nullptr ||
         !cap_uri_set(&mscb->caplist,
                      X("urn:ietf:params:restconf:capability:with-origin:1.0")))) {
        return refuse(report, "server does not announce the RESTCONF with-origin capability");
    }
    const xmlChar *name = qorv_nmda_get_ds_str(nmda.ds);
    if (name == nullptr) {
        return STATUS_INTERNAL_VAL;
    }
    view->top = std::string("/ds/ietf-datastores:") + C(name);
    view->content = !nmda.config_filter_set ? "all" : nmda.config_filter ? "config" : "nonconfig";
    view->with_origin = nmda.with_origin;
    return STATUS_OK;
}

// The XPath capability rule of the x-forms.
status_t check_xpath_cap(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (has_std_cap(session_cb, CAP_STD_XPATH)) {
        return STATUS_OK;
    }
    switch (session_cb->session_vars.baddata) {
    case QORV_BAD_DATA_IGNORE:
        return STATUS_OK;
    case QORV_BAD_DATA_WARN:
        log_warn("\nWarning: server does not have :xpath support");
        return STATUS_OK;
    case QORV_BAD_DATA_CHECK: {
        log_warn("\nWarning: server does not have :xpath support");
        uint32_t answer = YESNO_NO;
        status_t res = get_yesno(server_cb, session_cb, X("Send request anyway?"), nullptr,
                                 YESNO_NO, &answer);
        return res == STATUS_OK && answer == YESNO_YES ? static_cast<status_t>(STATUS_OK)
                                                        : static_cast<status_t>(STATUS_CANCELED);
    }
    default:
        log_error("\nError: server does not have :xpath support");
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
}

bool has_nmda(server_cb_t *server_cb, session_cb_t *session_cb) {
    return get_netconf_nmda_mod(server_cb, session_cb) != nullptr;
}

// The source container of the get-config forms, moved into the NETCONF namespace.
val_value_t *take_source(val_value_t *valset, obj_template_t *ncinput) {
    val_value_t *source = request_parm(valset, "source");
    if (source == nullptr) {
        return nullptr;
    }
    val_remove_child(source);
    obj_template_t *ncsource =
        ncinput != nullptr ? obj_find_child(ncinput, nullptr, X("source")) : nullptr;
    if (ncsource != nullptr) {
        source->obj = ncsource;
        source->nsid = obj_get_nsid(ncsource);
        for (val_value_t *ch = val_get_first_child(source); ch != nullptr;
             ch = val_get_next_child(ch)) {
            obj_template_t *chobj = obj_find_child(ncsource, nullptr, val_name(ch));
            if (chobj != nullptr) {
                ch->obj = chobj;
                ch->nsid = obj_get_nsid(chobj);
            }
        }
    }
    return source;
}

obj_template_t *get_config_input(server_cb_t *server_cb, session_cb_t *session_cb) {
    qorv_module_t *mod = get_netconf_mod(server_cb, session_cb);
    obj_template_t *rpc = mod != nullptr ? obj_find_template_top(mod, nullptr, X("get-config"))
                                         : nullptr;
    return rpc != nullptr ? obj_get_input(rpc) : nullptr;
}

// RESTCONF has no XPath filter (RFC 8040): a select naming data nodes becomes a GET of
// the data resource; from the first list step without its keys on, the rest of the path
// goes in "fields" (RFC 8040 section 4.8.3). Anything else is refused before sending.
status_t xget_http(session_cb_t *session_cb, ses_cb_t *scb, qorv_protocol_t protocol,
                   const xmlChar *select, const common_parms_t &parms, const http_view_t &view,
                   group_member_report_t *report) {
    auto no_path = [select, report]() {
        return refuse(report, std::string("RESTCONF has no XPath filter: select '") + C(select) +
                                  "' is no data node path");
    };
    if (request_path_is_root(select)) {
        return get_http_view(session_cb, scb, nullptr, protocol, parms.timeout, view,
                             parms.withdef, parms.depth, report);
    }
    obj_template_t *targobj = nullptr;
    val_value_t *targval = nullptr;
    status_t res = STATUS_OK;
    ValGuard top(get_instanceid_parm(select, false, false, true, &targobj, &targval, &res));
    if (top.val == nullptr || targval == nullptr || res != STATUS_OK) {
        return no_path();
    }
    val_value_t *resource = nullptr;
    std::string fields;
    if (split_resource(targval, &resource, &fields) != STATUS_OK ||
        (!fields.empty() && protocol != QORV_PROTO_RESTCONF)) {
        return no_path();
    }
    return send_view_get(session_cb, scb, resource, protocol, parms.timeout, view, parms.withdef,
                         parms.depth, fields, report);
}

// The :xpath rule of the x-forms for a group, asked before any member is sent to (the
// walk asks nothing): the members whose server lacks :xpath and whose setting warns or
// asks are named in one warning, and one question covers those that ask. A member whose
// setting refuses is refused in the walk (xget_checks).
status_t check_group_xpath_cap(server_cb_t *server_cb, session_cb_t *session_cb) {
    std::string names;
    size_t count = 0;
    bool ask = false;
    for (session_cb_t *member : group_members_up(server_cb, session_cb)) {
        const qorv_baddata_t mode = member->session_vars.baddata;
        if (is_http(ses_get_protocol(session_cb_get_scb(member))) ||
            has_std_cap(member, CAP_STD_XPATH) ||
            (mode != QORV_BAD_DATA_WARN && mode != QORV_BAD_DATA_CHECK)) {
            continue;
        }
        names += std::string(names.empty() ? "" : ", ") + "'" + C(get_session_name(member)) + "'";
        ++count;
        ask = ask || mode == QORV_BAD_DATA_CHECK;
    }
    if (names.empty()) {
        return STATUS_OK;
    }
    log_warn("\nWarning: server does not have :xpath support (session%s %s)",
             count > 1 ? "s" : "", names.c_str());
    if (!ask) {
        return STATUS_OK;
    }
    uint32_t answer = YESNO_NO;
    status_t res = get_yesno(server_cb, session_cb, X("Send request anyway?"), nullptr,
                             YESNO_NO, &answer);
    return res == STATUS_OK && answer == YESNO_YES ? static_cast<status_t>(STATUS_OK)
                                                    : static_cast<status_t>(STATUS_CANCELED);
}

const char *form_name(Form form) {
    return form == Form::Get ? "get" : form == Form::GetConfig ? "get-config" : "get-data";
}

// One typed read as its line gave it, parsed (and its questions asked) once: then sent to
// the session alone, or to each member of the session's group in the member's protocol.
// The values stay the command's; each send takes copies.
struct read_line_t {
    Form form = Form::Get;
    common_parms_t parms;
    nmda_parms_t nmda;
    val_value_t *valset = nullptr;   // the command's input
    val_value_t *source = nullptr;   // get-config: the source
    bool running = false;            // get-config: the source is running
    val_value_t *root = nullptr;     // the chain that holds 'content', or NULL
    val_value_t *content = nullptr;  // the x-forms' select; the s-forms' target (NULL: all)
    bool fill = false;               // the NETCONF filter may still ask for keys
};

qorv_protocol_t protocol_of(session_cb_t *session_cb) {
    return ses_get_protocol(session_cb_get_scb(session_cb));
}

// The source of a <get-config>, copied for one send (NULL for the other forms).
status_t copy_source(const read_line_t &r, val_value_t **source) {
    *source = r.source != nullptr ? val_clone(r.source) : nullptr;
    return r.source != nullptr && *source == nullptr ? static_cast<status_t>(STATUS_INTERNAL_MEM)
                                                     : static_cast<status_t>(STATUS_OK);
}

// The NETCONF request of a read, to 'target' alone: <get-data>, else <get> or (with a
// source) <get-config>. Takes root (else content), select and source.
status_t send_netconf_read(server_cb_t *server_cb, session_cb_t *target, const read_line_t &r,
                           val_value_t *root, val_value_t *content, val_value_t *select,
                           val_value_t *source, group_member_report_t *report) {
    if (report != nullptr) {
        report->sent = form_name(r.form);
    }
    if (r.form == Form::GetData) {
        val_free_value(source);
        return get_data_request(server_cb, target, root, content, select, r.parms.timeout,
                                r.parms.depth, r.parms.withdef, r.nmda.ds,
                                r.nmda.config_filter_set, r.nmda.config_filter, r.nmda.origin,
                                r.nmda.negated, r.nmda.with_origin, r.valset, false);
    }
    return get_request(server_cb, target, root, content, select, source, r.parms.timeout,
                       r.parms.depth, r.fill, r.parms.withdef,
                       request_parm(r.valset, "module-tag"), r.valset, false);
}

// What an x-form read of 'target' depends on in the target's server; *view: where a
// RESTCONF read of it goes.
status_t xget_checks(server_cb_t *server_cb, session_cb_t *target, const read_line_t &r,
                     http_view_t *view, group_member_report_t *report) {
    const qorv_protocol_t proto = protocol_of(target);
    const bool http = is_http(proto);
    *view = data_view(r.form == Form::GetConfig);
    if (r.form == Form::GetData && !has_nmda(server_cb, target)) {
        return refuse(report, "The ietf-netconf-nmda module is not supported by the server", "");
    }
    if (http && r.form == Form::GetData) {
        status_t res = nmda_http_view(target, proto, r.nmda, view, report);
        if (res != STATUS_OK) {
            return res;
        }
    }
    if (http && r.form == Form::GetConfig && !r.running) {
        return refuse(report, "RESTCONF has no XPath filter for a datastore other than running");
    }
    if (http) {
        return STATUS_OK;   // no XPath goes to a RESTCONF server: :xpath does not matter
    }
    if (report == nullptr) {
        return check_xpath_cap(server_cb, target);
    }
    // In a group the question was asked before the walk; a refusal stays a refusal.
    if (!has_std_cap(target, CAP_STD_XPATH) &&
        target->session_vars.baddata == QORV_BAD_DATA_ERROR) {
        return refuse(report, "server does not have :xpath support", "");
    }
    return STATUS_OK;
}

// An x-form read of 'target' in the target's protocol.
status_t xget_send(server_cb_t *server_cb, session_cb_t *target, const read_line_t &r,
                   const http_view_t &view, group_member_report_t *report) {
    const qorv_protocol_t proto = protocol_of(target);
    const xmlChar *select = r.content->str;
    if (is_http(proto)) {
        return xget_http(target, session_cb_get_scb(target), proto, select, r.parms, view, report);
    }
    // "/" selects the whole datastore; servers read a select of the root node alone
    // differently (some answer an empty <data/>), so no filter goes out at all.
    val_value_t *sel = request_path_is_root(select) ? nullptr : val_clone(r.content);
    val_value_t *source = nullptr;
    status_t res = copy_source(r, &source);
    if (res != STATUS_OK || (sel == nullptr && !request_path_is_root(select))) {
        val_free_value(sel);
        val_free_value(source);
        return STATUS_INTERNAL_MEM;
    }
    return send_netconf_read(server_cb, target, r, nullptr, nullptr, sel, source, report);
}

// What an s-form read of 'target' depends on in the target's server.
status_t sget_checks(server_cb_t *server_cb, session_cb_t *target, const read_line_t &r,
                     http_view_t *view, group_member_report_t *report) {
    const qorv_protocol_t proto = protocol_of(target);
    *view = data_view(r.form != Form::Get);
    if (r.form == Form::GetData && !has_nmda(server_cb, target)) {
        return refuse(report, "The ietf-netconf-nmda module is not supported by the server", "");
    }
    if (is_http(proto) && r.form == Form::GetData) {
        return nmda_http_view(target, proto, r.nmda, view, report);
    }
    return STATUS_OK;
}

// An s-form read of 'target' in the target's protocol: a GET of the target's resource,
// or the NETCONF request with its subtree filter (a RESTCONF session reads a datastore
// other than running by <get-config>).
status_t sget_send(server_cb_t *server_cb, session_cb_t *target, const read_line_t &r,
                   const http_view_t &view, group_member_report_t *report) {
    ses_cb_t *scb = session_cb_get_scb(target);
    const qorv_protocol_t proto = ses_get_protocol(scb);
    const bool http = is_http(proto);
    val_value_t *content = nullptr;
    val_value_t *copy = r.content != nullptr ? request_clone_content(r.root, r.content, &content)
                                             : nullptr;
    if (r.content != nullptr && copy == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    val_value_t *root = r.root != nullptr ? copy : nullptr;
    if (http && !(r.form == Form::GetConfig && !r.running)) {
        ValGuard owned(copy);
        return get_http_view(target, scb, content, proto, r.parms.timeout, view, r.parms.withdef,
                             r.parms.depth, report);
    }
    if (http) {
        log_debug("\nUsing <get-config instead of GET to access '%s' datastore",
                  C(val_name(val_get_first_child(r.source))));
    }
    val_value_t *source = nullptr;
    status_t res = copy_source(r, &source);
    if (res != STATUS_OK) {
        val_free_value(copy);
        return res;
    }
    return send_netconf_read(server_cb, target, r, root, content, nullptr, source, report);
}

using read_checks_fn = status_t (*)(server_cb_t *, session_cb_t *, const read_line_t &,
                                    http_view_t *, group_member_report_t *);
using read_send_fn = status_t (*)(server_cb_t *, session_cb_t *, const read_line_t &,
                                  const http_view_t &, group_member_report_t *);

// The read to every connected member of the session's group, each in its own protocol:
// the NETCONF members by their request, the RESTCONF members by their GET. Each one that
// is not read is named with the reason.
status_t read_group(server_cb_t *server_cb, session_cb_t *session_cb, const read_line_t &r,
                    read_checks_fn checks, read_send_fn send) {
    status_t res = group_send_each(server_cb, session_cb, form_name(r.form),
                                   [&](session_cb_t *member, group_member_report_t *report) {
        http_view_t view;
        status_t checked = checks(server_cb, member, r, &view, report);
        return checked != STATUS_OK ? checked : send(server_cb, member, r, view, report);
    });
    // A failed walk has said which members the read went to and which not.
    return res;
}

status_t do_xget_common(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len, Form form) {
    if (session_cb_get_scb(session_cb) == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    read_line_t r;
    r.form = form;
    status_t res = STATUS_OK;
    ValGuard valset(read_get_valset(server_cb, session_cb, rpc, line, len, &r.parms, &res));
    if (res != STATUS_OK) {
        return res;
    }
    r.valset = valset.val;
    // A group reads every member: what depends on a member's server is checked for each.
    const bool group = group_takes_request(session_cb);
    if (form == Form::GetData) {
        if (!group && !has_nmda(server_cb, session_cb)) {
            log_error("\nError: The ietf-netconf-nmda module is not supported by the server");
            return STATUS_OPERATION_NOT_SUPPORTED;
        }
        res = read_nmda(valset.val, &r.nmda);
        if (res != STATUS_OK) {
            return res;
        }
    } else if (form == Form::GetConfig) {
        r.source = take_source(valset.val, get_config_input(server_cb, session_cb));
        if (r.source == nullptr) {
            log_error("\nError: mandatory source parameter missing");
            return STATUS_MISSING_PARAMETER;
        }
        val_value_t *which = val_get_first_child(r.source);
        r.running = which != nullptr && xml_strcmp(val_name(which), X("running")) == 0;
    }
    ValGuard src(r.source);
    http_view_t view;
    res = group ? check_group_xpath_cap(server_cb, session_cb)
                : xget_checks(server_cb, session_cb, r, &view, nullptr);
    if (res != STATUS_OK) {
        return res;
    }
    request_flags_t flags{};
    flags.optional = form == Form::GetData && r.nmda.ds == QORV_DS_OPERATIONAL && r.parms.optional;
    flags.fill = r.parms.fill;
    val_value_t *root = nullptr;
    val_value_t *content = get_content_from_choice(server_cb, session_cb, rpc, valset.val, &flags,
                                                   &res, &root);
    ValGuard owned(root != nullptr ? root : content);
    if (content == nullptr) {
        return res != STATUS_OK ? res : static_cast<status_t>(STATUS_MISSING_PARAMETER);
    }
    if (content->str == nullptr || val_child_cnt(content) != 0) {
        log_error("\nError: xget content wrong type");
        return STATUS_WRONG_DATA_TYPE;
    }
    r.content = content;
    if (group) {
        return read_group(server_cb, session_cb, r, xget_checks, xget_send);
    }
    res = xget_send(server_cb, session_cb, r, view, nullptr);
    if (res != STATUS_OK && !is_http(protocol_of(session_cb))) {
        log_error("\nError: send %s operation failed (%s)", form_name(form),
                  get_error_string(res));
    }
    return res;
}

status_t do_sget_common(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len, Form form) {
    if (session_cb_get_scb(session_cb) == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    // A group reads every member: what depends on a member's server is checked for each.
    const bool group = group_takes_request(session_cb);
    if (!group && form == Form::GetData && !has_nmda(server_cb, session_cb)) {
        log_error("\nError: The ietf-netconf-nmda module is not supported by the server");
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    read_line_t r;
    r.form = form;
    status_t res = STATUS_OK;
    ValGuard valset(read_get_valset(server_cb, session_cb, rpc, line, len, &r.parms, &res));
    if (res != STATUS_OK) {
        return res;
    }
    r.valset = valset.val;
    if (form == Form::GetConfig) {
        r.source = take_source(valset.val, get_config_input(server_cb, session_cb));
        val_value_t *which = r.source != nullptr ? val_get_first_child(r.source) : nullptr;
        if (which == nullptr) {
            val_free_value(r.source);
            log_error("\nError: mandatory target within 'source' missing");
            return STATUS_MISSING_PARAMETER;
        }
        r.running = xml_strcmp(val_name(which), X("running")) == 0;
    } else if (form == Form::GetData) {
        res = read_nmda(valset.val, &r.nmda);
        if (res != STATUS_OK) {
            return res;
        }
    }
    ValGuard src(r.source);
    http_view_t view;
    if (!group) {
        res = sget_checks(server_cb, session_cb, r, &view, nullptr);
        if (res != STATUS_OK) {
            return res;
        }
    }
    request_flags_t flags{};
    flags.optional = r.parms.optional;
    flags.fill = r.parms.fill;
    // The target "/" is the whole datastore: the request goes without a filter.
    const val_value_t *target = request_parm(valset.val, "target");
    const bool whole = request_parm(valset.val, "varref") == nullptr && target != nullptr &&
                       request_path_is_root(target->str);
    if (!whole) {
        r.content = get_content_from_choice(server_cb, session_cb, rpc, valset.val, &flags, &res,
                                            &r.root);
        if (r.content == nullptr) {
            return res != STATUS_OK ? res : static_cast<status_t>(STATUS_MISSING_PARAMETER);
        }
    }
    r.fill = form == Form::Get ? r.parms.fill : false;
    if (group) {
        // A variable's content gets its ancestors (and their keys) once, for every member.
        res = request_anchor_content(server_cb, session_cb, rpc, &r.root, r.content, r.fill);
        ValGuard owned(r.root != nullptr ? r.root : r.content);
        if (res != STATUS_OK && res != STATUS_SKIPPED) {
            return res;
        }
        r.fill = false;
        return read_group(server_cb, session_cb, r, sget_checks, sget_send);
    }
    ValGuard owned(r.root != nullptr ? r.root : r.content);
    res = sget_send(server_cb, session_cb, r, view, nullptr);
    const bool http = is_http(protocol_of(session_cb));
    if (res != STATUS_OK && !(http && !(form == Form::GetConfig && !r.running))) {
        log_error("\nError: send %s operation failed (%s)", form_name(form),
                  get_error_string(res));
    }
    return res;
}

}  // namespace

// Each of these commands is one form of the generic get.
#define TESSOR_GET_COMMAND(name, common, form)                                             \
    status_t name(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,  \
                  const xmlChar *line, uint32_t len) {                                     \
        return common(server_cb, session_cb, rpc, line, len, form);                        \
    }
TESSOR_GET_COMMAND(do_xget, do_xget_common, Form::Get)
TESSOR_GET_COMMAND(do_xget_config, do_xget_common, Form::GetConfig)
TESSOR_GET_COMMAND(do_xget_data, do_xget_common, Form::GetData)
TESSOR_GET_COMMAND(do_sget, do_sget_common, Form::Get)
TESSOR_GET_COMMAND(do_sget_config, do_sget_common, Form::GetConfig)
TESSOR_GET_COMMAND(do_sget_data, do_sget_common, Form::GetData)
#undef TESSOR_GET_COMMAND

// ---- the retrievals of the show views and the show plug-in ----

val_value_t *new_get_config_source(server_cb_t *server_cb, session_cb_t *session_cb,
                                   qorv_datastore_t ds) {
    obj_template_t *input = get_config_input(server_cb, session_cb);
    obj_template_t *srcobj = input != nullptr ? obj_find_child(input, nullptr, X("source"))
                                              : nullptr;
    const xmlChar *name = qorv_nmda_get_ds_str(ds);
    obj_template_t *dsobj =
        srcobj != nullptr && name != nullptr ? obj_find_child(srcobj, nullptr, name) : nullptr;
    if (dsobj == nullptr) {
        return nullptr;
    }
    val_value_t *source = val_new_value();
    if (source == nullptr) {
        return nullptr;
    }
    val_init_from_template(source, srcobj);
    if (request_new_child(source, dsobj) == nullptr) {
        val_free_value(source);
        return nullptr;
    }
    return source;
}

namespace {

// The session's with-defaults setting, only when the server has the capability.
qorv_withdefaults_t session_withdef(session_cb_t *session_cb) {
    return has_std_cap(session_cb, CAP_STD_WITH_DEFAULTS) ? session_cb->session_vars.withdefaults
                                                         : QORV_WITHDEF_NONE;
}

// The top of the value chain that holds 'content'.
val_value_t *chain_top(val_value_t *content) {
    val_value_t *top = content;
    while (top->parent != nullptr) {
        top = top->parent;
    }
    return top;
}

// The last node of a path held as a filter (one branch, with the keys of its entries
// beside it): the resource a URI names.
val_value_t *path_end(val_value_t *node) {
    for (val_value_t *next = node; next != nullptr;) {
        node = next;
        next = nullptr;
        for (val_value_t *ch = val_get_first_child(node); ch != nullptr && next == nullptr;
             ch = val_get_next_child(ch)) {
            if (ch->obj == nullptr || !obj_is_key(ch->obj)) {
                next = ch;
            }
        }
    }
    return node;
}

}  // namespace

status_t do_show_data_sget(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *content,
                           qorv_datastore_t ds) {
    ValGuard owned(content != nullptr ? chain_top(content) : nullptr);
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    if (server_cb == nullptr || scb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    const qorv_protocol_t proto = ses_get_protocol(scb);
    const bool netconf = proto == QORV_PROTO_NETCONF10 || proto == QORV_PROTO_NETCONF11;
    const bool nmda = has_nmda(server_cb, session_cb);
    const uint32_t timeout = session_cb->session_vars.timeout;
    const qorv_withdefaults_t withdef = session_withdef(session_cb);
    val_value_t *root = owned.val != content ? owned.val : nullptr;
    Form form = Form::Get;
    if (ds == QORV_DS_INTENDED) {
        if (!nmda) {
            log_error("\nError: NMDA <get-data> operation not supported by this server");
            return STATUS_OPERATION_NOT_SUPPORTED;
        }
    }
    status_t res = STATUS_OK;
    // A configuration datastore's view is its configuration alone.
    http_view_t view = data_view(ds != QORV_DS_NONE && ds != QORV_DS_OPERATIONAL);
    if (!netconf && ds == QORV_DS_INTENDED) {
        nmda_parms_t intended;
        intended.ds = ds;
        res = nmda_http_view(session_cb, proto, intended, &view);
        if (res != STATUS_OK) {
            return res;
        }
    }
    if (!netconf) {
        owned.release();
        ValGuard top(root != nullptr ? root : content);
        res = get_http_view(session_cb, scb, path_end(content), proto, timeout, view, withdef,
                            nullptr);
    } else if (ds != QORV_DS_NONE && nmda) {
        form = Form::GetData;
        owned.release();
        res = send_get_data_to_server(server_cb, session_cb, root, content, nullptr, timeout,
                                      nullptr, withdef, ds, false, false, nullptr, nullptr, false,
                                      nullptr);
    } else if (ds != QORV_DS_NONE && ds != QORV_DS_OPERATIONAL) {
        form = Form::GetConfig;
        val_value_t *source = new_get_config_source(server_cb, session_cb, ds);
        if (source == nullptr) {
            return STATUS_DEFINITION_NOT_FOUND;
        }
        owned.release();
        res = send_get_to_server(server_cb, session_cb, root, content, nullptr, source, timeout,
                                 nullptr, false, withdef, nullptr, nullptr);
    } else {
        owned.release();
        res = send_get_to_server(server_cb, session_cb, root, content, nullptr, nullptr, timeout,
                                 nullptr, false, withdef, nullptr, nullptr);
    }
    if (res != STATUS_OK) {
        log_error("\nError: send %s operation failed (%s)", form_name(form),
                  get_error_string(res));
    }
    return res;
}

status_t do_userget_sget(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *path,
                         bool configonly) {
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    if (server_cb == nullptr || scb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    if (path == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    status_t res = STATUS_OK;
    obj_template_t *targobj = nullptr;
    val_value_t *targval = nullptr;
    val_value_t *top =
        get_instanceid_parm(path, false, configonly, true, &targobj, &targval, &res);
    if (top == nullptr || targval == nullptr || res != STATUS_OK) {
        val_free_value(top);
        return res != STATUS_OK ? res : static_cast<status_t>(STATUS_OPERATION_FAILED);
    }
    const qorv_protocol_t proto = ses_get_protocol(scb);
    const uint32_t timeout = session_cb->session_vars.timeout;
    const qorv_withdefaults_t withdef = session_withdef(session_cb);
    if (proto == QORV_PROTO_RESTCONF || proto == QORV_PROTO_YANGAPI) {
        ValGuard owned(top);
        return handle_get_http(session_cb, scb, targval, proto, timeout, false, withdef, nullptr);
    }
    res = send_get_to_server(server_cb, session_cb, top, targval, nullptr, nullptr, timeout,
                             nullptr, false, withdef, nullptr, nullptr);
    if (res != STATUS_OK) {
        log_error("\nError: send get operation failed (%s)", get_error_string(res));
    }
    return res;
}
