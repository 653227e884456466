// SID information of the YANG-to-CBOR mapping: the request for a server's SID
// assignments, the application of a reply or of its cached copy as the session's SID
// dictionary, and whether CBOR encoding is available at all.

#include "pemb/tessor_cbor.h"

#include <cerrno>
#include <cstdlib>

#include "mgr/mgr_ses.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_modset_share.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_yanglib.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/ses.h"
#include "qorv/sid.h"
#include "qorv/val.h"
#include "qorv/xml_val.h"
#include "qorv/xpath_yang.h"

namespace {

constexpr const char *kCborModule = "harvane-yang-cbor";
constexpr const char *kSidRpc = "get-yang-sid-data";

// Only the client's own modules count: a server that offers the module does not make the
// user ask for SIDs.
qorv_module_t *cbor_module() {
    return qorv_find_module_que(qorv_get_registry_modQ(), X(kCborModule), nullptr);
}

obj_template_t *sid_rpc(status_t *res) {
    qorv_module_t *mod = cbor_module();
    if (mod == nullptr) {
        *res = STATUS_SKIPPED;
        return nullptr;
    }
    obj_template_t *rpc = qorv_find_rpc(mod, X(kSidRpc));
    *res = rpc != nullptr ? static_cast<status_t>(STATUS_OK)
                          : static_cast<status_t>(STATUS_DEFINITION_NOT_FOUND);
    return rpc;
}

// A child that is there and valid; a node the parser flagged counts as missing.
val_value_t *good_child(const val_value_t *parent, const char *name) {
    val_value_t *child = val_find_child(parent, nullptr, X(name));
    return child != nullptr && child->res == STATUS_OK ? child : nullptr;
}

// The SID of an item: the number the parser made, or for a node the schema did not
// type, its text (digits only, within 64 bits). 0 when there is none.
uint64_t sid_value(const val_value_t *leaf) {
    if (leaf->btyp == QORV_BT_UINT64) {
        return leaf->unum;
    }
    const xmlChar *text = val_get_str(leaf);
    if (text == nullptr || *text < '0' || *text > '9') {
        return 0;
    }
    errno = 0;
    char *end = nullptr;
    unsigned long long num = strtoull(C(text), &end, 10);
    return errno == 0 && end != nullptr && *end == 0 ? static_cast<uint64_t>(num) : 0;
}

// The leaves of one "sid-item", read in one pass over its children (a reply has
// thousands of items): the first child of each name counts, as good_child takes it, and
// one the parser flagged counts as missing.
struct ItemLeaves {
    const val_value_t *nsleaf = nullptr;
    const val_value_t *idleaf = nullptr;
    const val_value_t *sidleaf = nullptr;
    const val_value_t *modleaf = nullptr;
};

ItemLeaves item_leaves(const val_value_t *item) {
    ItemLeaves leaves;
    bool seen[4] = {false, false, false, false};
    const val_value_t **slots[4] = {&leaves.nsleaf, &leaves.idleaf, &leaves.sidleaf,
                                    &leaves.modleaf};
    static constexpr const char *kNames[4] = {"namespace", "identifier", "sid", "module-name"};
    for (val_value_t *child = val_get_first_child(item); child != nullptr;
         child = val_get_next_child(child)) {
        for (int k = 0; k < 4; k++) {
            if (!seen[k] && xml_strcmp(val_name(child), X(kNames[k])) == 0) {
                seen[k] = true;
                *slots[k] = child->res == STATUS_OK ? child : nullptr;
                break;
            }
        }
    }
    return leaves;
}

// One "sid-item" into the dictionary 'tree'; the status says why it was not entered.
status_t apply_sid_item(uint32_t tree, const val_value_t *modleaf, const xmlChar *nsname,
                        const xmlChar *identifier, uint64_t sid) {
    // The module named by "module-name", looked up only where it is needed: a data item
    // names its module in its path, and a lookup by name walks every loaded module.
    auto named_module = [modleaf]() -> qorv_module_t * {
        return modleaf != nullptr && val_get_str(modleaf) != nullptr
                   ? qorv_find_module(val_get_str(modleaf), nullptr)
                   : nullptr;
    };
    sid_kind_t kind = sid_kind_from_name(nsname);
    if (kind == SID_KIND_MODULE) {
        qorv_module_t *named = qorv_find_module(identifier, nullptr);
        if (named == nullptr) {
            log_debug("\nGot Module SID %lu for '%s'", static_cast<unsigned long>(sid),
                      C(identifier));
            return STATUS_SKIPPED;
        }
        named->sid = sid;
        named->dict_id = tree;
        return sid_dict_add_module(tree, named, false);
    }
    qorv_module_t *mod =
        kind == SID_KIND_IDENTITY || kind == SID_KIND_FEATURE ? named_module() : nullptr;
    if (kind == SID_KIND_IDENTITY && mod != nullptr) {
        qorv_identity_t *identity = qorv_find_identity(mod, identifier, true);
        if (identity == nullptr) {
            log_debug("\nYANG SID failed: No identity '%s' found in module '%s'", C(identifier),
                      C(mod->name));
            return STATUS_SKIPPED;
        }
        identity->sid = sid;
        identity->dict_id = tree;
        return sid_dict_add_identity(tree, identity, false);
    }
    if (kind == SID_KIND_FEATURE && mod != nullptr) {
        qorv_feature_t *feature = qorv_find_feature_all(mod, identifier);
        if (feature == nullptr) {
            log_debug("\nYANG SID failed: No feature '%s' found in module '%s'", C(identifier),
                      C(mod->name));
            return STATUS_SKIPPED;
        }
        feature->sid = sid;
        feature->dict_id = tree;
        return sid_dict_add_feature(tree, feature, false);
    }
    // An identity or feature without its module cannot be looked up: only data is left.
    if (kind != SID_KIND_DATA) {
        return STATUS_INVALID_VALUE;
    }
    obj_template_t *obj = nullptr;
    status_t res = xpath_find_schema_target_restconf(identifier, &obj);
    if (res == STATUS_OK && obj == nullptr) {
        res = STATUS_DEFINITION_NOT_FOUND;
    }
    if (res != STATUS_OK) {
        log_debug("\nYANG SID failed: No object '%s' found", C(identifier));
        mod = named_module();
        if (mod != nullptr) {
            log_debug_append(" in module '%s'", C(mod->name));
        }
        return res;
    }
    obj->sid = sid;
    obj->dict_id = tree;
    return sid_dict_add_data(tree, obj, false);
}

void apply_sid_items(uint32_t tree, const val_value_t *data) {
    for (val_value_t *item = val_find_child(data, nullptr, X("sid-item")); item != nullptr;
         item = val_next_child_same(item)) {
        const ItemLeaves leaves = item_leaves(item);
        const val_value_t *nsleaf = leaves.nsleaf;
        const val_value_t *idleaf = leaves.idleaf;
        const val_value_t *sidleaf = leaves.sidleaf;
        if (nsleaf == nullptr) {
            log_debug("\nMissing namespace leaf in item");
        }
        if (idleaf == nullptr) {
            log_debug("\nMissing identifier leaf in item");
        }
        if (sidleaf == nullptr) {
            log_debug("\nMissing sid leaf in item");
        }
        const xmlChar *nsname = nsleaf != nullptr ? val_get_str(nsleaf) : nullptr;
        const xmlChar *identifier = idleaf != nullptr ? val_get_str(idleaf) : nullptr;
        if (nsname == nullptr || identifier == nullptr || sidleaf == nullptr) {
            continue;
        }
        const uint64_t sid = sid_value(sidleaf);
        status_t res = apply_sid_item(tree, leaves.modleaf, nsname, identifier, sid);
        if (res != STATUS_OK) {
            log_debug("\nApply '%s' SID item failed to tree %u (%s)\n  i: %s, s: %llu",
                      C(nsname), tree, get_error_string(res), C(identifier),
                      static_cast<unsigned long long>(sid));
        } else if (log_get_system_log_level() >= LOG_LEVEL_DEBUG4) {
            log_debug4("\nApply '%s' SID item to tree %u OK\n  i: %s, s: %llu", C(nsname), tree,
                       C(identifier), static_cast<unsigned long long>(sid));
        }
    }
}

}  // namespace

status_t send_get_sid_info_to_server(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    return send_get_sid_info_for_scb(server_cb, session_cb, scb);
}

status_t send_get_sid_info_for_scb(server_cb_t *server_cb, session_cb_t *session_cb,
                                   ses_cb_t *scb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    if (!server_cb->sid_info) {
        return STATUS_OK;
    }
    const bool publisher = session_cb->cur_publisher != nullptr;
    yanglib_cache_t *cache = nullptr;
    status_t res = publisher
                       ? get_publisher_yanglib_cache(server_cb, session_cb, true, &cache)
                       : get_yanglib_cache(server_cb, session_cb, session_cb->module_set_id,
                                           true, &cache);
    if (publisher && res != STATUS_OK) {
        free_yanglib_cache(cache);
        return STATUS_OPERATION_FAILED;
    }
    if (res == STATUS_OK && cache != nullptr && cache->sidinfo != nullptr && scb != nullptr) {
        log_debug("\nGot SID info reply from yanglib_cache");
        handle_sid_info_reply(server_cb, session_cb, scb, cache->sidinfo, false, true);
        free_yanglib_cache(cache);
        return STATUS_OK;
    }
    free_yanglib_cache(cache);
    if (publisher) {
        return STATUS_OPERATION_FAILED;
    }
    obj_template_t *rpc = sid_rpc(&res);
    if (rpc == nullptr) {
        return res;
    }
    val_value_t *request = xml_val_new_struct(obj_get_name(rpc), obj_get_nsid(rpc));
    if (request == nullptr) {
        log_error("\nError allocating a new RPC request");
        return STATUS_INTERNAL_MEM;
    }
    log_debug("\nStart <%s> request for YANG to CBOR", kSidRpc);
    res = send_request_to_server(session_cb, rpc, request);
    if (res == STATUS_OK) {
        session_cb->command_mode = CMD_MODE_SID_INFO;
    }
    return res;
}

void handle_sid_info_reply(server_cb_t *server_cb, session_cb_t *session_cb, ses_cb_t *scb,
                           val_value_t *reply, bool errors, bool from_cache) {
    if (server_cb == nullptr || session_cb == nullptr || scb == nullptr || reply == nullptr) {
        log_error("\nError: INTERNAL in file '%s', function '%s', line %d", __FILE__, __func__,
                  __LINE__);
        return;
    }
    if (errors) {
        log_debug("\nError reply: cannot use YANG CBOR encoding");
        return;
    }
    // The numbers are written into the session's objects: a set other sessions use
    // becomes the session's own first.
    status_t own = modset_share_own(session_cb);
    if (own != STATUS_OK) {
        log_error("\nError: no module set of the session's own for its SID numbers (%s)",
                  get_error_string(own));
        return;
    }
    // A new connection's assignments replace whatever an earlier reply left.
    yang_cbor_clean_tree(session_cb->sid_tree_id);
    session_cb->sid_tree_id = 0;
    scb->sid_dict_id = 0;
    session_cb->sid_info_ready = false;
    uint32_t tree = 0;
    status_t res = sid_dict_new(&tree);
    if (res != STATUS_OK) {
        log_error("\nError: Create YANG SID Tree failed (%s)", get_error_string(res));
        return;
    }
    session_cb->sid_tree_id = tree;
    scb->sid_dict_id = tree;

    val_value_t *setid = good_child(reply, "current-set-id");
    if (setid == nullptr || val_get_str(setid) == nullptr) {
        log_warn("\nWarning: Missing or invalid SID Set ID from server");
    } else {
        log_debug("\nGot YANG SID Set ID '%s'", C(val_get_str(setid)));
        xmlChar *copy = xml_strdup(val_get_str(setid));
        if (copy != nullptr) {
            free(session_cb->sid_set_id);
            session_cb->sid_set_id = copy;
        }
    }
    const val_value_t *data = good_child(reply, "data");
    if (data == nullptr) {
        // Never cached: a later session with the same identifier would take this reply
        // and not ask again.
        log_warn("\nWarning: Missing or invalid SID Data Set from server");
        return;
    }
    log_debug("\nGot YANG SID Data Set");
    apply_sid_items(tree, data);
    session_cb->sid_info_ready = true;

    if (!from_cache) {
        res = set_yanglib_cache_sidinfo(server_cb, session_cb, reply);
        if (res != STATUS_OK) {
            log_error("\nError: could not save yanglib SID info (%s)", get_error_string(res));
        }
    }
}

bool yang_cbor_encoding_supported(server_cb_t *server_cb, session_cb_t *session_cb) {
    return server_cb != nullptr && session_cb != nullptr && cbor_module() != nullptr;
}

obj_template_t *yang_cbor_sidinfo_obj(void) {
    status_t res = STATUS_OK;
    obj_template_t *rpc = sid_rpc(&res);
    return rpc != nullptr ? obj_get_output(rpc) : nullptr;
}

void yang_cbor_warn_notifications(ses_cb_t *scb) {
    if (scb == nullptr) {
        return;
    }
    const qorv_protocol_t proto = ses_get_protocol(scb);
    if (proto == QORV_PROTO_RESTCONF || proto == QORV_PROTO_YANGAPI) {
        log_warn("\nWarning: an HTTP event stream carries no CBOR notifications: only the "
                 "server's XML and JSON ones are shown\n");
        return;
    }
    log_warn("\nWarning: no standard says how CBOR notifications are framed on a NETCONF "
             "session: each framed message that is a CBOR map is read as one, with the "
             "session's SID information; XML ones are shown as always\n");
}

void yang_cbor_clean_tree(uint32_t tree) {
    if (tree != 0) {
        sid_dict_free(tree);
    }
}
