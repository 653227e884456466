// delete-all and remove-all on NETCONF. RFC 6241 has no operation that names every
// instance of a list or leaf-list at once, and a list entry without its keys is no valid
// edit (a libyang-based server refuses it). So the client reads the instances first and
// then deletes (or removes) each one by its keys:
//
//   command --<get-config> of the target, CMD_MODE_EDIT_ALL--> reply with the instances
//     --> <edit-config default-operation=none> with nc:operation on each instance
//     --> reply printed as for any edit (CMD_MODE_NONE)

#include <string>
#include <vector>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_edit.h"
#include "pemb/tessor_get.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/val_util.h"

namespace {

// The target's path for messages ("/interfaces/interface").
std::string target_path(obj_template_t *obj) {
    xmlChar *buff = nullptr;
    std::string path;
    if (obj_gen_object_id(obj, &buff) == STATUS_OK && buff != nullptr) {
        path = C(buff);
    }
    free(buff);
    return path;
}

// The data nodes from the top down to 'obj' (choices and cases are no data nodes).
std::vector<obj_template_t *> data_path(obj_template_t *obj) {
    std::vector<obj_template_t *> path;
    for (obj_template_t *o = obj; o != nullptr && !obj_is_root(o); o = obj_get_real_parent(o)) {
        path.insert(path.begin(), o);
    }
    return path;
}

bool same_node(const val_value_t *val, const obj_template_t *obj) {
    return val_name(val) != nullptr && xml_strcmp(val_name(val), obj_get_name(obj)) == 0 &&
           val->nsid == obj_get_nsid(obj);
}

// Every node under 'parent' at path level 'depth' and below that matches the path.
void collect(val_value_t *parent, const std::vector<obj_template_t *> &path, size_t depth,
             std::vector<val_value_t *> *found) {
    for (val_value_t *ch = val_get_first_child(parent); ch != nullptr;
         ch = val_get_next_child(ch)) {
        if (!same_node(ch, path[depth])) {
            continue;
        }
        if (depth + 1 == path.size()) {
            found->push_back(ch);
        } else {
            collect(ch, path, depth + 1, found);
        }
    }
}

bool is_key_of(const val_value_t *child, obj_template_t *list) {
    for (obj_key_t *key = obj_first_key(list); key != nullptr; key = obj_next_key(key)) {
        if (key->keyobj != nullptr && same_node(child, key->keyobj)) {
            return true;
        }
    }
    return false;
}

// An instance names itself: a list entry by its keys, a leaf-list entry or leaf by its
// value, a container by itself. Everything else it holds goes.
void strip_to_identity(val_value_t *inst, obj_template_t *obj) {
    if (!obj_is_list(obj) && !obj_is_container(obj)) {
        return;
    }
    val_value_t *next = nullptr;
    for (val_value_t *ch = val_get_first_child(inst); ch != nullptr; ch = next) {
        next = val_get_next_child(ch);
        if (!(obj_is_list(obj) && is_key_of(ch, obj))) {
            val_remove_child(ch);
            val_free_value(ch);
        }
    }
}

}  // namespace

status_t start_edit_all(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *valroot,
                        val_value_t *content, op_editop_t editop, uint32_t timeout) {
    val_value_t *owned = valroot != nullptr ? valroot : content;
    if (server_cb == nullptr || session_cb == nullptr || content == nullptr ||
        content->obj == nullptr ||
        (editop != OP_EDITOP_DELETE_ALL && editop != OP_EDITOP_REMOVE_ALL)) {
        val_free_value(owned);
        return STATUS_INTERNAL_PTR;
    }
    const xmlChar *target = session_cb->default_target;
    qorv_datastore_t ds = QORV_DS_NONE;
    if (target != nullptr) {
        ds = xml_strcmp(target, X("candidate")) == 0 ? QORV_DS_CANDIDATE : QORV_DS_RUNNING;
    }
    if (ds == QORV_DS_NONE) {
        log_error("\nError: the server has no writable datastore for <edit-config>");
        val_free_value(owned);
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    val_value_t *source = new_get_config_source(server_cb, session_cb, ds);
    if (source == nullptr) {
        val_free_value(owned);
        return STATUS_DEFINITION_NOT_FOUND;
    }
    // The instances are read from the datastore the edit will write.
    session_cb->edit_all_op = static_cast<uint8_t>(editop);
    session_cb->edit_all_obj = content->obj;
    session_cb->edit_all_timeout = timeout;
    session_cb->command_mode = CMD_MODE_EDIT_ALL;
    status_t res = send_get_to_server(server_cb, session_cb, valroot, content, nullptr, source,
                                      timeout, nullptr, false, QORV_WITHDEF_NONE, nullptr,
                                      nullptr);
    if (res != STATUS_OK) {
        session_cb->command_mode = CMD_MODE_NONE;
        session_cb->edit_all_obj = nullptr;
    }
    return res;
}

status_t edit_all_handle_reply(server_cb_t *server_cb, session_cb_t *session_cb,
                               val_value_t *reply, bool anyerrors) {
    obj_template_t *obj = session_cb->edit_all_obj;
    const auto editop = static_cast<op_editop_t>(session_cb->edit_all_op);
    const uint32_t timeout = session_cb->edit_all_timeout;
    session_cb->edit_all_obj = nullptr;
    session_cb->command_mode = CMD_MODE_NONE;
    if (obj == nullptr) {
        return STATUS_INTERNAL_VAL;
    }
    const char *opname = C(op_editop_name(editop));
    const std::string path = target_path(obj);
    val_value_t *data = reply != nullptr && !anyerrors
                            ? val_find_child(reply, nullptr, X("data"))
                            : nullptr;
    if (anyerrors || reply == nullptr) {
        log_error("\nError: %s not sent: the instances of '%s' could not be read", opname,
                  path.c_str());
        return STATUS_OPERATION_FAILED;
    }
    std::vector<val_value_t *> found;
    const std::vector<obj_template_t *> nodes = data_path(obj);
    if (data != nullptr && !nodes.empty()) {
        collect(data, nodes, 0, &found);
    }
    if (found.empty()) {
        if (editop == OP_EDITOP_REMOVE_ALL) {
            log_info("\nNo instances of '%s' to remove\n", path.c_str());
            return STATUS_OK;
        }
        log_error("\nError: no instances of '%s' to delete", path.c_str());
        return STATUS_DATA_MISSING;
    }
    const op_editop_t each =
        editop == OP_EDITOP_DELETE_ALL ? OP_EDITOP_DELETE : OP_EDITOP_REMOVE;
    for (val_value_t *inst : found) {
        strip_to_identity(inst, obj);
        status_t res = val_add_one_operation_attr(inst, each);
        if (res != STATUS_OK) {
            log_error("\nError: Creation of nc:operation attribute failed");
            return res;
        }
    }
    val_remove_child(data);
    // Only the operations on the instances act: their ancestors are just the way there.
    // They are this session's instances: a group member edits its own alone.
    status_t res = send_edit_config_to_session(server_cb, session_cb, nullptr, data, true,
                                               timeout, OP_DEFOP_NONE);
    if (res != STATUS_OK) {
        log_error("\nError: send %s operation failed (%s)", opname, get_error_string(res));
    }
    return res;
}
