// Client-side validation: the program's parameters, RPC input before it is sent and
// replies against the RPC's output, with the must-statement walk.

#include "pemb/tessor_valid.h"

#include <string>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_cmdlang.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/val_util.h"
#include "qorv/xml_val.h"
#include "qorv/xmlns.h"
#include "qorv/xpath_val.h"

namespace {

// Whether the walk checks a node of this object. Our core gives RPC input and output
// nodes no config flag, yet their must statements are exactly what the RPC checks are
// for: they count, while state data stays skipped.
bool must_applies(const obj_template_t *obj) {
    if (obj == nullptr) {
        return false;
    }
    // The deep flag is tried first; the climb through the parents is for nodes without it. It
    // starts at obj itself, so an RPC's own template passes as well as a leaf nested deep in its
    // input.
    if (obj_get_config_flag_deep(obj)) {
        return true;
    }
    for (const obj_template_t *o = obj; o != nullptr; o = o->parent) {
        if (o->objtype == OBJ_TYP_RPCIO || o->objtype == OBJ_TYP_RPC ||
            o->objtype == OBJ_TYP_ACTION) {
            return true;
        }
    }
    return false;
}

// Frees its value on every return path, which the outbound check needs with its many early exits.
// It must not be copied, as both copies would free the same tree.
struct Frees {
    val_value_t *val = nullptr;
    ~Frees() { val_free_value(val); }
};

const char *rpc_mod(obj_template_t *rpc) { return CE(obj_get_mod_name(rpc)); }
const char *rpc_name(obj_template_t *rpc) { return CE(obj_get_name(rpc)); }

}  // namespace

// Runs the musts of node, then calls itself for the children, with root passed down unchanged as
// the tree the expressions are evaluated against. The return value is the first failure met,
// unless a system or memory status cuts the walk short. With errmode off, a false must is only
// logged and counted, so a caller that wants to know about it has to look at failcount.
status_t pemb_must_stmt_check(val_value_t *root, val_value_t *node, bool errmode, bool go_on,
                              uint32_t *failcount) {
    if (node == nullptr) {
        return STATUS_OK;
    }
    obj_template_t *obj = node->obj;
    // The message's own element is walked into even when it carries no schema flag.
    if (node != root && !must_applies(obj)) {
        return STATUS_OK;
    }
    // Lets the counting below, and the recursive calls, work without a null test when the caller
    // wants no count.
    uint32_t dummy = 0;
    if (failcount == nullptr) {
        failcount = &dummy;
    }
    status_t result = STATUS_OK;
    if (obj != nullptr) {
        const char *modname = CE(obj_get_mod_name(obj));
        const char *name = CE(val_name(node));
        for (auto *must = static_cast<obj_must_t *>(dlq_firstEntry(&obj->mustQ)); must != nullptr;
             must = static_cast<obj_must_t *>(dlq_nextEntry(must))) {
            bool value = false;
            status_t res = xpath_eval_bool(must->expr, obj_get_mod(obj), node, root, false, &value);
            status_t report = STATUS_OK;
            // An expression that cannot be evaluated is a failure in both modes, unlike one that
            // evaluates to false, which sets a status only with errmode on.
            if (res != STATUS_OK) {
                ++*failcount;
                log_error("\ntessor_must_chk: failed for %s:%s (%s) expr '%s'", modname, name,
                          get_error_string(res), CE(must->expr));
                report = res;
            } else if (!value) {
                ++*failcount;
                if (errmode) {
                    log_debug2("\ntessor_must_chk: false for %s:%s expr '%s'", modname, name,
                               CE(must->expr));
                    report = STATUS_MUST_STMT_TEST_FAILED;
                } else {
                    log_warn("\nWarning: <rpc> validation failed: must-stmt false for %s:%s "
                             "expr '%s'",
                             modname, name, CE(must->expr));
                }
            } else {
                log_debug3("\ntessor_must_chk: OK for %s:%s expr '%s'", modname, name,
                           CE(must->expr));
            }
            if (report != STATUS_OK) {
                if (errmode) {
                    log_error("\nError: parameter %s failed must-stmt test (%s)", name,
                              get_error_string(report));
                } else {
                    log_warn("\nWarning: parameter %s failed must-stmt test (%s)", name,
                             get_error_string(report));
                }
                node->res = report;
                // The first failing must decides the result, while node->res above is overwritten
                // each time. If two musts of a node fail with different statuses, the result has
                // the first and node->res the second.
                if (result == STATUS_OK) {
                    result = report;
                }
            }
        }
    }
    // Tested after the loop, so all musts of this node have been reported by now; go_on decides
    // whether the children of a failing node are still walked.
    if (result != STATUS_OK && !go_on) {
        return result;
    }
    // The content of an anyxml or anydata node (the data of a filtered reply, a partial
    // edit) is not the RPC's own definition: its musts would judge an incomplete tree.
    if (obj != nullptr && (obj->objtype == OBJ_TYP_ANYXML || obj->objtype == OBJ_TYP_ANYDATA)) {
        return result;
    }
    for (val_value_t *child = val_get_first_child(node); child != nullptr;
         child = val_get_next_child(child)) {
        // A child whose object is a root is passed over with everything below it, so no musts are
        // evaluated there.
        if (child->obj != nullptr && obj_is_root(child->obj)) {
            continue;
        }
        status_t res = pemb_must_stmt_check(root, child, errmode, go_on, failcount);
        // Statuses of the system and of memory end the walk at once.
        if (res != STATUS_OK && (res < 124 || res == 244)) {
            return res;
        }
        // An ordinary failure in one child does not stop its siblings; the earliest status is kept
        // and later ones show up in the log and the count.
        if (res != STATUS_OK && result == STATUS_OK) {
            result = res;
        }
    }
    return result;
}

// Checks in three stages, each needing the one before it to succeed: when conditions, instances,
// then musts. Nodes with a false when have to be dealt with first, or the instance check would
// judge parameters that do not apply. It works on valset itself, not on a clone.
status_t tessor_valid_cli_input(server_cb_t_ *, val_value_t *valset, obj_template_t *obj) {
    if (valset == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // Callers may leave obj out; the value's own template then serves for the instance check.
    if (obj == nullptr) {
        obj = valset->obj;
    }
    status_t res = val_remove_false_when(valset);
    if (res != STATUS_OK) {
        return res;
    }
    res = val_instance_check(valset, obj);
    if (res != STATUS_OK) {
        return res;
    }
    // The set is both root and start node, so it is walked into whatever its flags say. A false
    // must is an error here, and the children of a failing node are skipped.
    return pemb_must_stmt_check(valset, valset, true, false, nullptr);
}

// Sorts a reply by the names of its direct children. An rpc-error wins at once, even after data;
// any other child except "ok" makes it data. So "ok" plus "foo" is DATA, "foo" plus "rpc-error" is
// ERROR, and a reply without children is OK.
response_type_t tessor_valid_reply_kind(const val_value_t *reply) {
    if (reply == nullptr) {
        return RESPONSE_TYPE_NONE;
    }
    bool data = false;
    for (val_value_t *child = val_get_first_child(reply); child != nullptr;
         child = val_get_next_child(child)) {
        if (xml_strcmp(val_name(child), X("rpc-error")) == 0) {
            return RESPONSE_TYPE_ERROR;
        }
        if (xml_strcmp(val_name(child), X("ok")) != 0) {
            data = true;
        }
    }
    return data ? RESPONSE_TYPE_DATA : RESPONSE_TYPE_OK;
}

// Builds a private message, an "rpc" element holding a node for the RPC with the input's children,
// and runs the when, instance and must checks on it. In error mode a failure is returned to the
// caller; otherwise it is logged as a warning and the result is STATUS_OK, so the request can
// still go out.
status_t tessor_valid_remote_rpc_input(server_cb_t *, session_cb_t *session_cb,
                                       obj_template_t *rpc, val_value_t *input) {
    if (session_cb == nullptr || rpc == nullptr || input == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    const session_vars_t &vars = *session_settings(session_cb);
    if (!vars.check_output) {
        return STATUS_OK;
    }
    const bool errmode = vars.check_output_error;
    log_debug2("\nStart outbound <rpc> validation for '%s:%s'", rpc_mod(rpc), rpc_name(rpc));

    // A private message: the sent input never changes.
    Frees copy;
    copy.val = val_clone(input);
    if (copy.val == nullptr) {
        if (errmode) {
            return STATUS_INTERNAL_MEM;
        }
        log_warn("\nWarning: <rpc> validation failed: malloc failed");
        return STATUS_OK;
    }
    Frees msg;
    msg.val = xml_val_new_struct(X("rpc"), xmlns_nc_id());
    if (msg.val == nullptr) {
        if (errmode) {
            return STATUS_INTERNAL_MEM;
        }
        log_warn("\nWarning: <rpc> validation: new_struct failed (%s)",
                 get_error_string(STATUS_INTERNAL_MEM));
        return STATUS_OK;
    }
    val_value_t *rpcnode = val_new_value();
    if (rpcnode == nullptr) {
        if (errmode) {
            return STATUS_INTERNAL_MEM;
        }
        log_warn("\nWarning: <rpc> validation: new_value failed (%s)",
                 get_error_string(STATUS_INTERNAL_MEM));
        return STATUS_OK;
    }
    val_init_from_template(rpcnode, rpc);
    // From here on the message tree owns rpcnode, so freeing msg frees it too; nothing may return
    // between its creation and this call.
    val_add_child(rpcnode, msg.val);

    // Defaults are filled in before the checks, so that when and must expressions can see values
    // the user left out.
    status_t res = val_add_defaults(copy.val, nullptr, nullptr, false);
    if (res != STATUS_OK) {
        if (errmode) {
            return res;
        }
        log_warn("\nWarning: <rpc> validation: add_defaults failed (%s)", get_error_string(res));
        return STATUS_OK;
    }
    // The children change owner: they are now freed with msg, and copy keeps only its emptied top
    // node.
    val_move_children(copy.val, rpcnode);

    obj_template_t *inobj = obj_get_input(rpc);
    // An RPC without an input definition is checked against its own template instead.
    res = val_remove_false_when_error(X("rpc"), rpcnode, inobj != nullptr ? inobj : rpc, errmode,
                                      true);
    if (res != STATUS_OK) {
        return errmode ? res : static_cast<status_t>(STATUS_OK);
    }
    if (inobj != nullptr) {
        res = val_instance_check_max(rpcnode, inobj, tessor_vars_get_check_output_error());
        if (res != STATUS_OK) {
            if (errmode) {
                return res;
            }
            log_warn("\nWarning: <rpc> validation: instance_check failed (%s)",
                     get_error_string(res));
            return STATUS_OK;
        }
    }
    uint32_t failures = 0;
    // The root is the whole message and the walk starts at the RPC node inside it. With go_on set,
    // children are still walked below a failing node, so one run can report several musts.
    res = pemb_must_stmt_check(msg.val, rpcnode, errmode, true, &failures);
    if (res != STATUS_OK) {
        if (errmode) {
            return res;
        }
        log_warn("\nWarning: <rpc> validation: must_check failed (%s)", get_error_string(res));
        return STATUS_OK;
    }
    // A clean status is not enough: with errmode off, one false must gives STATUS_OK and a count
    // of 1, and then the PASSED line must not appear.
    if (failures == 0) {
        log_debug3("\nOutbound <rpc> validation PASSED for '%s:%s'", rpc_mod(rpc), rpc_name(rpc));
    }
    return STATUS_OK;
}

// Takes the kind of reply from the caller, as tessor_valid_reply_kind computes it, and compares it
// with the RPC's output definition. Only data for an RPC with output children reaches the tree
// checks. These work on the reply itself, so a failing must leaves its status in the caller's
// nodes. Without error mode, failures past the argument checks are logged and STATUS_OK is
// returned.
status_t tessor_valid_rpc_reply(server_cb_t *, session_cb_t *session_cb, obj_template_t *rpc,
                                response_type_t kind, val_value_t *reply) {
    if (session_cb == nullptr || rpc == nullptr || reply == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    const session_vars_t &vars = *session_settings(session_cb);
    if (!vars.check_replies) {
        return STATUS_OK;
    }
    // Cleared for each reply that is checked, so an error from an earlier reply does not linger.
    // With check_replies off the flag is not touched.
    session_cb->config_error = false;
    const bool errmode = vars.check_replies_error;
    log_debug2("\nStart inbound <rpc-reply> validation for '%s:%s'", rpc_mod(rpc), rpc_name(rpc));

    obj_template_t *output = obj_get_output(rpc);
    const bool with_children = output != nullptr && obj_first_child(output) != nullptr;
    // An rpc-error is a valid answer to any RPC, so it passes validation and is only noted in
    // config_error.
    if (kind == RESPONSE_TYPE_ERROR) {
        session_cb->config_error = true;
        return STATUS_OK;
    }
    if (kind != RESPONSE_TYPE_OK && kind != RESPONSE_TYPE_DATA) {
        status_t res = set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        return errmode ? res : static_cast<status_t>(STATUS_OK);
    }
    if (kind == RESPONSE_TYPE_OK) {
        bool mandatory = false;
        // One mandatory child in the output is enough to make a bare <ok> wrong. Without output
        // children the loop does not run and <ok> is accepted.
        for (obj_template_t *c = with_children ? obj_first_child(output) : nullptr; c != nullptr;
             c = obj_next_child(c)) {
            mandatory = mandatory || obj_is_mandatory(c);
        }
        if (!mandatory) {
            return STATUS_OK;
        }
        if (errmode) {
            log_error("\nError: <rpc-reply> validation: got <ok>, expected mandatory data or "
                      "<rpc-error> for '%s:%s'",
                      rpc_mod(rpc), rpc_name(rpc));
            return STATUS_INVALID_VALUE;
        }
        log_warn("\nWarning: <rpc-reply> validation: got <ok>, expected mandatory data or "
                 "<rpc-error> for '%s:%s'",
                 rpc_mod(rpc), rpc_name(rpc));
        return STATUS_OK;
    }
    if (!with_children) {
        if (errmode) {
            log_error("\nError: <rpc-reply> validation: got data, expected <ok> or <rpc-error> "
                      "for '%s:%s'",
                      rpc_mod(rpc), rpc_name(rpc));
            return STATUS_INVALID_VALUE;
        }
        log_warn("\nWarning: <rpc-reply> validation: got data, expected <ok> or <rpc-error> "
                 "for '%s:%s'",
                 rpc_mod(rpc), rpc_name(rpc));
        return STATUS_OK;
    }

    // The status is held back rather than returned, so that the instance and must checks still run
    // and report their own findings.
    status_t whenres = val_remove_false_when_error(X("rpc-reply"), reply, output, errmode, false);
    status_t res = val_instance_check_max(reply, output, true);
    uint32_t failures = 0;
    if (res != STATUS_OK) {
        if (errmode) {
            log_error("\nError: <rpc-reply> validation: instance_check failed (%s)",
                      get_error_string(res));
            // The musts are walked although the instance check failed, to log all problems of the
            // reply in one go. If both fail, the must status is the one returned.
            status_t mres = pemb_must_stmt_check(reply, reply, true, true, &failures);
            if (mres != STATUS_OK) {
                log_error("\nError: <rpc-reply> validation: must_check failed (%s)",
                          get_error_string(mres));
                return mres;
            }
            return res;
        }
        log_warn("\nWarning: <rpc-reply> validation: instance_check failed (%s)",
                 get_error_string(res));
        status_t mres = pemb_must_stmt_check(reply, reply, false, true, &failures);
        if (mres != STATUS_OK) {
            log_warn("\nWarning: <rpc> validation: must_check failed (%s)", get_error_string(mres));
        }
        return STATUS_OK;
    }
    res = pemb_must_stmt_check(reply, reply, errmode, true, &failures);
    if (res != STATUS_OK) {
        if (errmode) {
            log_error("\nError: <rpc-reply> validation: must_check failed (%s)",
                      get_error_string(res));
            return res;
        }
        log_warn("\nWarning: <rpc> validation: must_check failed (%s)", get_error_string(res));
        return STATUS_OK;
    }
    if (failures == 0) {
        log_debug3("\nInbound <rpc-reply> validation PASSED for '%s:%s'", rpc_mod(rpc),
                   rpc_name(rpc));
    }
    // Reached when the instance and must checks returned no error; a failed when check then still
    // makes the reply fail in error mode.
    return errmode ? whenres : static_cast<status_t>(STATUS_OK);
}
