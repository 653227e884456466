// Edits: <edit-config> and the edit commands (and their RESTCONF form).

#include "pemb/tessor_edit.h"

#include <cstdlib>
#include <string>

#include "mgr/mgr_ses.h"
#include "qorv/cap.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_edit_out.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_http.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_request.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_util.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/val_util.h"
#include "qorv/xml_val.h"
#include "qorv/xmlns.h"
#include "qorv/xpath_yang.h"

namespace {

status_t add_named_leaf(val_value_t *parent, obj_template_t *input, const char *name,
                        const xmlChar *text) {
    obj_template_t *obj = obj_find_child(input, nullptr, X(name));
    if (obj == nullptr || text == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    status_t res = request_add_leaf(parent, obj, text);
    if (res != STATUS_OK) {
        log_error("\nError: make simval failed in <edit-config> (%s)", get_error_string(res));
    }
    return res;
}

bool server_has_validate(const session_cb_t *session_cb) {
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    mgr_scb_t *mscb = scb != nullptr ? mgr_ses_get_mscb(scb) : nullptr;
    return mscb != nullptr && (cap_std_set(&mscb->caplist, CAP_STD_VALIDATE) ||
                               cap_std_set(&mscb->caplist, CAP_STD_VALIDATE11));
}

// A choice or case node is no data node: its children go into its parent.
void flatten_choice(val_value_t *content) {
    if (content->obj == nullptr || content->parent == nullptr ||
        !(obj_is_choice(content->obj) || obj_is_case(content->obj))) {
        return;
    }
    val_value_t *parent = content->parent;
    val_move_children(content, parent);
    val_free_value(content);
}

}  // namespace

namespace {

// The one <edit-config> sender; with 'group' a session in a session group sends a copy to
// each member, else to itself alone.
status_t send_edit_config(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *valroot,
                          val_value_t *content, bool whole, uint32_t timeout, op_defop_t defop,
                          bool group) {
    val_value_t *owned = valroot != nullptr ? valroot : content;
    log_debug("\nSending <edit-config> request");
    if (session_cb == nullptr && server_cb != nullptr) {
        session_cb = server_cb->cur_session_cb;
    }
    if (server_cb == nullptr || session_cb == nullptr || content == nullptr) {
        val_free_value(owned);
        return STATUS_INTERNAL_PTR;
    }
    if (valroot != nullptr) {
        if (check_empty_when(valroot)) {
            log_debug("\nSkipping empty NP container with when-stmts");
            val_free_value(valroot);
            return STATUS_OPERATION_FAILED;
        }
        check_np_empty(valroot);
    }
    // Without a writable datastore there is no <target> to name: nothing is sent.
    if (session_cb->default_target == nullptr) {
        log_error("\nError: the server has no writable datastore for <edit-config>");
        val_free_value(owned);
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    qorv_module_t *ncmod = get_netconf_mod(server_cb, session_cb);
    obj_template_t *rpc =
        ncmod != nullptr ? obj_find_template_top(ncmod, nullptr, X("edit-config")) : nullptr;
    if (rpc == nullptr) {
        log_error("\nError: no <edit-config> operation found");
        val_free_value(owned);
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    obj_template_t *input = obj_get_input(rpc);
    if (input == nullptr) {
        log_error("\nError: no <input> object found in <edit-config>");
        val_free_value(owned);
        return STATUS_DEFINITION_NOT_FOUND;
    }
    val_value_t *reqdata = val_new_value();
    if (reqdata == nullptr) {
        log_error("\nError allocating a new RPC request");
        val_free_value(owned);
        return STATUS_INTERNAL_MEM;
    }
    val_init_from_template(reqdata, rpc);
    status_t res = STATUS_OK;
    obj_template_t *targetobj = obj_find_child(input, nullptr, X("target"));
    val_value_t *target = request_new_child(reqdata, targetobj);
    if (target == nullptr) {
        log_error("\nError: no <target> object found in <edit-config>");
        res = STATUS_DEFINITION_NOT_FOUND;
    } else if (request_new_child(target, obj_find_child(targetobj, nullptr,
                                                        session_cb->default_target)) == nullptr) {
        res = STATUS_DEFINITION_NOT_FOUND;
    }
    if (res == STATUS_OK && defop != OP_DEFOP_NOT_SET && defop != OP_DEFOP_NOT_USED) {
        res = add_named_leaf(reqdata, input, "default-operation", op_defop_name(defop));
    }
    const session_vars_t &vars = session_cb->session_vars;
    // RFC 6241 8.6: test-option exists only on a server with :validate.
    if (res == STATUS_OK && vars.testoption != 0 && server_has_validate(session_cb)) {
        res = add_named_leaf(reqdata, input, "test-option", op_testop_name(vars.testoption));
    }
    if (res == STATUS_OK && vars.erroption != 0) {
        res = add_named_leaf(reqdata, input, "error-option", op_errop_name(vars.erroption));
    }
    val_value_t *config = nullptr;
    if (res == STATUS_OK) {
        config = request_new_child(reqdata, obj_find_child(input, nullptr, X("config")));
        if (config == nullptr) {
            log_error("\nError: no <config> object found in <edit-config>");
            res = STATUS_DEFINITION_NOT_FOUND;
        }
    }
    if (res != STATUS_OK) {
        val_free_value(owned);
        val_free_value(reqdata);
        return res;
    }
    // From here the content belongs to the request.
    if (valroot != nullptr) {
        val_add_child(valroot, config);
        if (!whole) {
            res = complete_path_content(server_cb, session_cb, rpc, valroot, content,
                                        interactive_mode(), true, false);
            // A key skipped (2001) is no failure: the caller says that nothing was sent.
            if (res != STATUS_OK && res != STATUS_CANCELED && res != STATUS_SKIPPED) {
                log_error("\nError: complete_path_content failed in <edit-config> (%s)",
                          get_error_string(res));
            }
        }
    } else if (whole) {
        val_move_children(content, config);
        val_free_value(content);
        content = nullptr;
    } else {
        res = add_config_from_content_node(server_cb, session_cb, rpc, content, config);
        if (content->parent == nullptr) {
            val_free_value(content);
            content = nullptr;
        }
        if (res != STATUS_OK && res != STATUS_SKIPPED) {
            log_error("\nError: add_config failed in <edit-config> (%s)", get_error_string(res));
        }
    }
    if (res == STATUS_OK && !whole && content != nullptr) {
        flatten_choice(content);
    }
    if (res == STATUS_OK && vars.fixorder) {
        val_set_canonical_order(config);
    }
    if (res != STATUS_OK) {
        val_free_value(reqdata);
        return res;
    }
    // A group's copies are noted member by member as they go out.
    const bool fans_out = group && group_takes_request(session_cb);
    const uint32_t before = session_requests_out(session_cb);
    res = send_data_request_ex(session_cb, rpc, reqdata, timeout, obj_get_output(rpc), group);
    if (res != STATUS_OK && !fans_out) {
        // A group's failed walk has said which members the edit went to and which not.
        log_error("\nError: send_request failed in <edit-config> (%s)", get_error_string(res));
    } else if (res == STATUS_OK && !fans_out) {
        edit_out_sent_last(session_cb, before);
    }
    return res;
}

}  // namespace

status_t send_edit_config_to_server(server_cb_t *server_cb, session_cb_t *session_cb,
                                    val_value_t *valroot, val_value_t *content, bool whole,
                                    uint32_t timeout, op_defop_t defop) {
    return send_edit_config(server_cb, session_cb, valroot, content, whole, timeout, defop, true);
}

status_t send_edit_config_to_session(server_cb_t *server_cb, session_cb_t *session_cb,
                                     val_value_t *valroot, val_value_t *content, bool whole,
                                     uint32_t timeout, op_defop_t defop) {
    return send_edit_config(server_cb, session_cb, valroot, content, whole, timeout, defop, false);
}

namespace {

bool is_netconf(ses_cb_t *scb) {
    qorv_protocol_t proto = ses_get_protocol(scb);
    return proto == QORV_PROTO_NETCONF10 || proto == QORV_PROTO_NETCONF11;
}

// The RESTCONF method an edit operation goes as (RFC 8040 4.4-4.7), for messages.
std::string http_method_name(op_editop_t editop) {
    switch (editop) {
    case OP_EDITOP_CREATE: return "POST";
    case OP_EDITOP_REPLACE: return "PUT";
    case OP_EDITOP_MERGE: return "PATCH";
    case OP_EDITOP_DELETE:
    case OP_EDITOP_REMOVE: return "DELETE";
    default: return C(op_editop_name(editop));
    }
}

// Whether a schema node is a top-level data node (its parent, if any, is the root).
bool is_top_level(obj_template_t *obj) {
    obj_template_t *parent = obj != nullptr ? obj_get_real_parent(obj) : nullptr;
    return obj != nullptr && !obj_is_root(obj) && (parent == nullptr || obj_is_root(parent));
}

// A merge on RESTCONF: the top-level node that holds 'content' (its own path down to the
// content, keys and all), or none when the content hangs in no tree that reaches one.
val_value_t *merge_top(val_value_t *content) {
    val_value_t *top = content;
    while (top->parent != nullptr && top->parent->obj != nullptr &&
           !obj_is_root(top->parent->obj)) {
        top = top->parent;
    }
    return is_top_level(top->obj) ? top : nullptr;
}

// The RESTCONF form of an edit: the resource is the content; for create its parent; a
// merge patches the datastore resource itself.
status_t handle_edit_http(server_cb_t *server_cb, session_cb_t *session_cb, ses_cb_t *scb,
                          obj_template_t *rpc, val_value_t *valroot, val_value_t *content,
                          op_editop_t editop, uint32_t timeout,
                          group_member_report_t *report = nullptr) {
    val_value_t *owned = valroot != nullptr ? valroot : content;
    const qorv_protocol_t proto = ses_get_protocol(scb);
    if (proto != QORV_PROTO_RESTCONF && proto != QORV_PROTO_YANGAPI) {
        val_free_value(owned);
        return STATUS_OPERATION_FAILED;
    }
    status_t res = STATUS_OK;
    if (valroot != nullptr) {
        res = complete_path_content(server_cb, session_cb, rpc, valroot, content,
                                    interactive_mode(), true, false);
        if (res != STATUS_OK) {
            val_free_value(owned);
            return res;
        }
    }
    std::string uri = proto == QORV_PROTO_YANGAPI ? "/datastore" : "/data";
    val_value_t *top = editop == OP_EDITOP_MERGE && proto == QORV_PROTO_RESTCONF
                           ? merge_top(content) : nullptr;
    // A merge patches the datastore resource with the path from the top down to the
    // content, any node of which may be missing.
    val_value_t *resource = top != nullptr ? nullptr : content;
    if (editop == OP_EDITOP_CREATE && content->parent != nullptr) {
        resource = content->parent;  // RFC 8040 4.4.1: POST to the parent
    }
    if (resource != nullptr && resource->obj != nullptr && !obj_is_root(resource->obj)) {
        xmlChar *path = nullptr;
        res = val_gen_instance_id_ex(
            resource, proto == QORV_PROTO_YANGAPI ? QORV_IFMT_YANGAPI : QORV_IFMT_RESTCONF,
            &path);
        if (res != STATUS_OK) {
            val_free_value(owned);
            return res;
        }
        uri += C(path);
        free(path);
    }
    if (report != nullptr) {
        report->sent = http_method_name(editop) + (" " + uri);
    }
    const uint32_t before = session_requests_out(session_cb);
    res = top != nullptr
              ? send_http_datastore_merge(server_cb, session_cb, scb, owned, &top, 1, timeout)
              : send_http_edit_to_server(server_cb, session_cb, scb, X(uri.c_str()), owned,
                                         content, editop, nullptr, timeout);
    if (res == STATUS_OK) {
        edit_out_sent_last(session_cb, before);
    }
    return res;
}

struct edit_parms_t {
    uint32_t timeout = 0;
    bool optional = false;
    bool fill = true;
};

void read_edit_parms(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *valset,
                     bool use_fill_optional, edit_parms_t *p) {
    p->timeout = session_cb->session_vars.timeout;
    val_value_t *v = request_parm(valset, "timeout");
    if (v != nullptr) {
        p->timeout = static_cast<uint32_t>(v->unum);
    }
    if (request_parm(valset, "optional") != nullptr) {
        p->optional = true;
    } else {
        p->optional = (use_fill_optional && server_cb->fill_optional) || server_cb->get_optional;
    }
    p->fill = request_parm(valset, "nofill") == nullptr;
}

// The content prompts of a write request with these edit parameters.
request_flags_t write_flags(const edit_parms_t &p) {
    request_flags_t flags{};
    flags.optional = p.optional;
    flags.fill = p.fill;
    flags.iswrite = true;
    return flags;
}

// A value, or a mandatory part of the content, skipped at its question: nothing to write.
// Said, and not returned as 2001: the dispatcher takes that from a handler as "not
// handled here" and would run the command again.
status_t edit_skipped(obj_template_t *rpc) {
    log_info("\n%s skipped: nothing was sent\n", C(obj_get_name(rpc)));
    return STATUS_OK;
}

// The command's parameters, their edit parameters read into *p; *res says whether they parsed.
val_value_t *read_edit_valset(server_cb_t *server_cb, session_cb_t *session_cb,
                              obj_template_t *rpc, const xmlChar *line, uint32_t len,
                              bool use_fill_optional, edit_parms_t *p, status_t *res) {
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, res);
    if (*res != STATUS_OK) {
        val_free_value(valset);
        return nullptr;
    }
    read_edit_parms(server_cb, session_cb, valset, use_fill_optional, p);
    return valset;
}

// One typed edit as its line gave it, its questions asked once; each member of the
// session's group then gets a copy in its own protocol. The values stay the command's.
struct group_edit_t {
    group_edit_t(obj_template_t *r, op_editop_t op, uint32_t t, val_value_t *valroot,
                 val_value_t *c, op_defop_t d)
        : rpc(r), editop(op), timeout(t), root(valroot), content(c), defop(d) {}
    obj_template_t *rpc;
    op_editop_t editop;
    uint32_t timeout;
    val_value_t *root;               // the chain that holds 'content'
    val_value_t *content;            // with its NETCONF attributes when 'netconf_only'
    op_defop_t defop;
    bool as_defop = false;           // a container variable: the operation is the default
    bool on_children = false;        // a container variable: the operation on its children
    bool netconf_only = false;       // insert: the content carries NETCONF attributes
};

// The keys a group edit's path left out, asked for once in the user's command's name (a
// variable's content gets its ancestors first): every member gets a copy of the same
// completed content. delete-all and remove-all name no entry: each member reads its
// instances, as a session alone does. 0, or what ends the edit (2001 a key skipped).
status_t complete_group_edit(server_cb_t *server_cb, session_cb_t *session_cb,
                             obj_template_t *rpc, op_editop_t editop, val_value_t **valroot,
                             val_value_t *content) {
    const bool all = editop == OP_EDITOP_DELETE_ALL || editop == OP_EDITOP_REMOVE_ALL;
    server_cb->filled_cmd_name = obj_get_name(rpc);
    status_t res = request_anchor_content(server_cb, session_cb, rpc, valroot, content,
                                          !all && interactive_mode());
    if (res == STATUS_SKIPPED && all) {
        res = STATUS_OK;   // a filter without that key reads every entry
    }
    if (res == STATUS_OK && *valroot != nullptr && !all) {
        res = complete_path_content(server_cb, session_cb, rpc, *valroot, content,
                                    interactive_mode(), true, false);
    }
    server_cb->filled_cmd_name = nullptr;
    return res;
}

// One member's copy of a group edit: the RESTCONF edit of the resource, or the NETCONF
// <edit-config> (delete-all and remove-all: the member's own read of its instances first).
status_t edit_member(server_cb_t *server_cb, session_cb_t *member, const group_edit_t &e,
                     group_member_report_t *report) {
    ses_cb_t *scb = session_cb_get_scb(member);
    const bool all = e.editop == OP_EDITOP_DELETE_ALL || e.editop == OP_EDITOP_REMOVE_ALL;
    if (!is_netconf(scb) && (all || e.netconf_only)) {
        report->why = group_netconf_only_reason(scb, C(obj_get_name(e.rpc)));
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    val_value_t *content = nullptr;
    val_value_t *copy = request_clone_content(e.root, e.content, &content);
    if (copy == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    val_value_t *root = e.root != nullptr ? copy : nullptr;
    if (!is_netconf(scb)) {
        return handle_edit_http(server_cb, member, scb, e.rpc, root, content, e.editop,
                                e.timeout, report);
    }
    if (all) {
        report->sent = "get-config";
        return start_edit_all(server_cb, member, root, content, e.editop, e.timeout);
    }
    if (!e.as_defop && !e.netconf_only) {
        status_t res = add_operation_attr(content, e.editop, e.on_children);
        if (res != STATUS_OK) {
            val_free_value(copy);
            return res;
        }
    }
    report->sent = "edit-config";
    return send_edit_config_to_session(server_cb, member, root, content, false, e.timeout,
                                       e.defop);
}

// A typed edit of a group member goes to every connected member of its group, each in
// its own protocol; each one that gets none is named with the reason. Owns e.root (else
// e.content).
status_t edit_group(server_cb_t *server_cb, session_cb_t *session_cb, group_edit_t e) {
    status_t res = complete_group_edit(server_cb, session_cb, e.rpc, e.editop, &e.root,
                                       e.content);
    val_value_t *owned = e.root != nullptr ? e.root : e.content;
    const bool walked = res == STATUS_OK;
    if (walked) {
        res = group_send_each(server_cb, session_cb, C(obj_get_name(e.rpc)),
                              [&](session_cb_t *member, group_member_report_t *report) {
            return edit_member(server_cb, member, e, report);
        });
    } else if (res == STATUS_SKIPPED) {
        res = edit_skipped(e.rpc);
    }
    // A failed walk has said which members the edit went to and which not.
    if (!walked && res != STATUS_OK && res != STATUS_CANCELED) {
        log_error("\nError: send %s operation failed (%s)", C(obj_get_name(e.rpc)),
                  get_error_string(res));
    }
    val_free_value(owned);
    return res;
}

}  // namespace

status_t do_edit(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                 const xmlChar *line, uint32_t len, op_editop_t editop) {
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    if (scb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    const bool all = editop == OP_EDITOP_DELETE_ALL || editop == OP_EDITOP_REMOVE_ALL;
    // A group edits every member, each in its own protocol (see edit_group).
    const bool group = group_takes_request(session_cb);
    if (all && !is_netconf(scb) && !group) {
        // Said, not only returned: the command table prints no status of its own.
        return refuse_without_netconf(C(op_editop_name(editop)), scb);
    }
    status_t res = STATUS_OK;
    edit_parms_t parms;
    val_value_t *valset =
        read_edit_valset(server_cb, session_cb, rpc, line, len, true, &parms, &res);
    if (res != STATUS_OK) {
        return res;
    }
    request_flags_t flags = write_flags(parms);
    flags.isdelete = editop == OP_EDITOP_DELETE || editop == OP_EDITOP_REMOVE;
    flags.isdeleteall = all;
    val_value_t *valroot = nullptr;
    val_value_t *content =
        get_content_from_choice(server_cb, session_cb, rpc, valset, &flags, &res, &valroot);
    val_free_value(valset);
    if (content == nullptr) {
        if (res == STATUS_OK) {
            log_info("\nNo content entered, skipping edit\n");
            return STATUS_OK;
        }
        if (res == STATUS_SKIPPED) {
            return edit_skipped(rpc);
        }
        log_debug2("get_content error %d = (%s)", res, get_error_string(res));
        return STATUS_MISSING_PARAMETER;
    }
    // A container from a variable: replace and merge become the default operation, the
    // other operations go on its children.
    const bool var_container =
        valroot == nullptr && content->obj != nullptr && obj_is_container(content->obj);
    const bool as_defop =
        var_container && (editop == OP_EDITOP_REPLACE || editop == OP_EDITOP_MERGE);
    const bool on_children = var_container && !as_defop;
    op_defop_t defop = session_cb->session_vars.defop;
    if (as_defop) {
        defop = editop == OP_EDITOP_REPLACE ? OP_DEFOP_REPLACE : OP_DEFOP_MERGE;
    }
    if (group) {
        group_edit_t e(rpc, editop, parms.timeout, valroot, content, defop);
        e.as_defop = as_defop;
        e.on_children = on_children;
        return edit_group(server_cb, session_cb, e);
    }
    if (!is_netconf(scb)) {
        // A variable's content gets its ancestors and keys first, as in a group: a URI
        // or a datastore body names a node only with the path down to it.
        server_cb->filled_cmd_name = obj_get_name(rpc);
        res = request_anchor_content(server_cb, session_cb, rpc, &valroot, content,
                                     interactive_mode());
        server_cb->filled_cmd_name = nullptr;
        if (res == STATUS_OK) {
            res = handle_edit_http(server_cb, session_cb, scb, rpc, valroot, content, editop,
                                   parms.timeout);
        } else {
            val_free_value(valroot != nullptr ? valroot : content);
        }
        return res == STATUS_SKIPPED ? edit_skipped(rpc) : res;
    }
    if (all) {
        // No RFC 6241 operation names every instance: read them, then edit each.
        res = start_edit_all(server_cb, session_cb, valroot, content, editop, parms.timeout);
        if (res != STATUS_OK) {
            log_error("\nError: send %s operation failed (%s)", C(op_editop_name(editop)),
                      get_error_string(res));
        }
        return res;
    }
    if (!as_defop) {
        res = add_operation_attr(content, editop, on_children);
        if (res != STATUS_OK) {
            log_error("\nError: Creation of nc:operation attribute failed");
            val_free_value(valroot != nullptr ? valroot : content);
            return res;
        }
    }
    // Keys the path left out are asked for in the user's command's name.
    server_cb->filled_cmd_name = obj_get_name(rpc);
    res = send_edit_config_to_server(server_cb, session_cb, valroot, content, all, parms.timeout,
                                     defop);
    server_cb->filled_cmd_name = nullptr;
    if (res == STATUS_SKIPPED) {
        return edit_skipped(rpc);
    }
    if (res != STATUS_OK) {
        log_error("\nError: send %s operation failed (%s)", C(op_editop_name(editop)),
                  get_error_string(res));
    }
    return res;
}

// Each of these commands is the generic edit with its own operation.
#define TESSOR_EDIT_COMMAND(name, editop)                                                  \
    status_t name(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,  \
                  const xmlChar *line, uint32_t len) {                                     \
        return do_edit(server_cb, session_cb, rpc, line, len, editop);                     \
    }
TESSOR_EDIT_COMMAND(do_merge, OP_EDITOP_MERGE)
TESSOR_EDIT_COMMAND(do_replace, OP_EDITOP_REPLACE)
TESSOR_EDIT_COMMAND(do_create, OP_EDITOP_CREATE)
TESSOR_EDIT_COMMAND(do_delete, OP_EDITOP_DELETE)
TESSOR_EDIT_COMMAND(do_remove, OP_EDITOP_REMOVE)
TESSOR_EDIT_COMMAND(do_delete_all, OP_EDITOP_DELETE_ALL)
TESSOR_EDIT_COMMAND(do_remove_all, OP_EDITOP_REMOVE_ALL)
#undef TESSOR_EDIT_COMMAND

status_t do_insert(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                   const xmlChar *line, uint32_t len) {
    if (session_cb == nullptr || session_cb->mgr_sid == 0) {
        return STATUS_OPERATION_FAILED;
    }
    status_t res = STATUS_OK;
    edit_parms_t parms;
    val_value_t *valset =
        read_edit_valset(server_cb, session_cb, rpc, line, len, false, &parms, &res);
    if (res != STATUS_OK) {
        return res;
    }
    op_insertop_t order = OP_INSOP_LAST;
    op_editop_t editop = OP_EDITOP_MERGE;
    val_value_t *v = request_parm(valset, "order");
    if (v != nullptr && v->str != nullptr) {
        order = op_insertop_id(v->str);
    }
    v = request_parm(valset, "operation");
    if (v != nullptr && v->str != nullptr) {
        editop = op_editop_id(v->str);
    }
    v = request_parm(valset, "edit-target");
    std::string edit_target = v != nullptr && v->str != nullptr ? C(v->str) : "";
    if ((order == OP_INSOP_BEFORE || order == OP_INSOP_AFTER) && edit_target.empty()) {
        log_error("\nError: edit-target parameter missing");
        val_free_value(valset);
        return STATUS_MISSING_PARAMETER;
    }
    request_flags_t flags = write_flags(parms);
    val_value_t *valroot = nullptr;
    val_value_t *content =
        get_content_from_choice(server_cb, session_cb, rpc, valset, &flags, &res, &valroot);
    val_free_value(valset);
    if (content == nullptr && res == STATUS_SKIPPED) {
        return edit_skipped(rpc);
    }
    if (content == nullptr) {
        return res != STATUS_OK ? res : static_cast<status_t>(STATUS_MISSING_PARAMETER);
    }
    val_value_t *owned = valroot != nullptr ? valroot : content;
    res = add_operation_attr(content, editop, false);
    if (res == STATUS_OK) {
        const bool spread = content->obj != nullptr &&
                            (obj_is_choice(content->obj) || obj_is_case(content->obj));
        if (spread) {
            for (val_value_t *ch = val_get_first_child(content); res == STATUS_OK && ch != nullptr;
                 ch = val_get_next_child(ch)) {
                res = add_one_insert_attrs(ch, order, X(edit_target.c_str()));
            }
        } else {
            res = add_one_insert_attrs(content, order, X(edit_target.c_str()));
        }
        if (res != STATUS_OK) {
            log_error("\nError: Creation of yang:insert attribute(s) failed");
        }
    }
    if (res != STATUS_OK) {
        val_free_value(owned);
        return res;
    }
    if (group_takes_request(session_cb)) {
        // Insert names its place by NETCONF attributes: the NETCONF members take it.
        group_edit_t e(rpc, editop, parms.timeout, valroot, content,
                       session_cb->session_vars.defop);
        e.netconf_only = true;
        return edit_group(server_cb, session_cb, e);
    }
    server_cb->filled_cmd_name = obj_get_name(rpc);
    res = send_edit_config_to_server(server_cb, server_cb->cur_session_cb, valroot, content, false,
                                     parms.timeout, session_cb->session_vars.defop);
    server_cb->filled_cmd_name = nullptr;
    if (res == STATUS_SKIPPED) {
        return edit_skipped(rpc);
    }
    if (res != STATUS_OK) {
        log_error("\nError: send create operation failed (%s)", get_error_string(res));
    }
    return res;
}
