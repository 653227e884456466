// The client's copy of each session's running configuration (config_tree).
//
//   no copy --session ready--> fetch (mode 11) --reply--> copy held
//   copy held --change notification / own edit--> stale --next line--> fetch (mode 11)
//   any fetch --error reply or no <data>--> error flag: no automatic refetch until
//   update-config asks again.

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_config.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_notif.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_show.h"
#include "pemb/tessor_subscribe.h"
#include "pemb/tessor_util.h"
#include "qorv/cap.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorv_names.h"
#include "qorv/val.h"
#include "qorv/xml_val.h"
#include "quib/session.h"

namespace {

const char kNotifModule[] = "ietf-netconf-notifications";
const char kConfigChange[] = "netconf-config-change";
const char kSysModule[] = "quib-system";
const char kSysChange[] = "sysConfigChange";

ses_cb_t *live_scb_of(session_cb_t *s) {
    ses_cb_t *scb = session_cb_get_scb(s);
    if (scb == nullptr || scb->state == SES_STATE_CLOSED) {
        return nullptr;
    }
    return scb;
}

void config_change_handler(session_cb_t *s, const xmlChar *, const xmlChar *, const xmlChar *,
                           val_value_t *event) {
    if (s == nullptr) {
        return;
    }
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb != nullptr && !server_cb->gui_client) {
        s->config_changed = true;
        return;
    }
    ses_cb_t *scb = live_scb_of(s);
    mgr_scb_t *mscb = scb != nullptr ? mgr_ses_get_mscb(scb) : nullptr;
    const uint32_t mine = mscb != nullptr ? mscb->server_sid : 0;
    const val_value_t *by = val_find_child(event, nullptr, X("changed-by"));
    const val_value_t *sid = by != nullptr ? val_find_child(by, nullptr, X("session-id"))
                                           : nullptr;
    const uint32_t theirs = sid != nullptr ? val_get_u32(sid) : 0;
    if (mine == 0 || theirs == 0) {
        log_debug("\nSkipping netconf-config-change: invalid SIDs mysid: %u eventsid: %u", mine,
                  0u);
        return;
    }
    if (mine == theirs) {
        log_debug("\nSkipping netconf-config-change for same session-id %u", mine);
        return;
    }
    log_debug("\nGot netconf-config-change by external session %u", theirs);
    s->config_changed = true;
}

bool server_has_module(session_cb_t *s, mgr_scb_t *mscb, const char *name) {
    // A server with a YANG 1.1 library names its modules there, not in the hello.
    return (mscb != nullptr && cap_find_modcap(&mscb->caplist, X(name)) != nullptr) ||
           find_module_in_session(s, X(name), nullptr) != nullptr;
}

// The copy follows changes made elsewhere through the server's change notifications.
// When they cannot reach this session, the warning names what is missing: RFC 5277 or
// RFC 8639 notifications at all, RFC 5277's :interleave (without it a subscribed session
// serves no other request), or a module that defines a change notification.
void warn_without_change_notifications(session_cb_t *s, ses_cb_t *scb) {
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    const bool rfc5277 = mscb != nullptr && cap_std_set(&mscb->caplist, CAP_STD_NOTIFICATION);
    const bool rfc8639 = s->subscribe_caps.dynamic;
    if (!rfc5277 && !rfc8639) {
        log_warn("\nWarning: notifications not supported by this session\nManual autoconfig "
                 "updates are required\n");
        return;
    }
    if (!rfc8639 && !notifications_supported(scb)) {
        log_warn("\nWarning: the server's RFC 5277 notifications cannot arrive between "
                 "requests: it does not announce :interleave\nManual autoconfig updates are "
                 "required\n");
        return;
    }
    log_debug2("\nNotifications supported; checking config change");
    if (server_has_module(s, mscb, kNotifModule) || server_has_module(s, mscb, kSysModule)) {
        log_debug2("\nconfig change notifications supported");
        return;
    }
    log_warn("\nWarning: config change notifications not supported by this session: the "
             "server has no module '%s'\nManual autoconfig updates are required\n",
             kNotifModule);
}

// What the server said against a fetch: its first error-message, else its error-tag.
std::string fetch_failure(const val_value_t *reply, bool failed) {
    const val_value_t *err =
        reply != nullptr ? val_find_child(reply, nullptr, X("rpc-error")) : nullptr;
    for (const char *field : {"error-message", "error-tag"}) {
        const val_value_t *leaf = err != nullptr ? val_find_child(err, nullptr, X(field)) : nullptr;
        if (leaf != nullptr && val_get_str(leaf) != nullptr) {
            return C(val_get_str(leaf));
        }
    }
    return reply == nullptr ? "no reply" : failed ? "error reply" : "the reply holds no data";
}

// The session receives the NETCONF stream's events, unfiltered: a change of the
// server's configuration would reach it.
bool netconf_stream_subscribed(session_cb_t *s) {
    for (auto *sub = static_cast<subscribe_cb_t *>(dlq_firstEntry(&s->subscriptionQ));
         sub != nullptr; sub = static_cast<subscribe_cb_t *>(dlq_nextEntry(sub))) {
        if (sub->state == SUBSCRIBE_STATE_ACTIVE && !sub->datastore && sub->selection == nullptr &&
            (sub->stream_name == nullptr || xml_strcmp(sub->stream_name, X("NETCONF")) == 0)) {
            return true;
        }
    }
    return false;
}

// A fetch that show running did not start drops what an earlier one left waiting (a
// fetch given up on its time-out never answers).
void forget_show_running(server_cb_t *server_cb, session_cb_t *s) {
    if (s->show_running_pending) {
        show_running_reply(server_cb, s, false);
    }
}

}  // namespace

bool autoconfig_copy_current(session_cb_t *s) {
    if (s == nullptr || s->config_tree == nullptr || s->config_changed || s->autoconfig_error ||
        !(s->notifs_active || netconf_stream_subscribed(s))) {
        return false;
    }
    // Notifications that carry no change of the configuration do not keep it current.
    ses_cb_t *scb = live_scb_of(s);
    mgr_scb_t *mscb = scb != nullptr ? mgr_ses_get_mscb(scb) : nullptr;
    return server_has_module(s, mscb, kNotifModule) || server_has_module(s, mscb, kSysModule);
}

status_t autoconfig_init(void) {
    status_t res =
        register_notif_event_handler(X(kNotifModule), X(kConfigChange), config_change_handler);
    if (res == STATUS_OK) {
        res = register_notif_event_handler(X(kSysModule), X(kSysChange), config_change_handler);
    }
    return res;
}

void autoconfig_cleanup(void) {
    unregister_notif_event_handler(X(kNotifModule), X(kConfigChange), config_change_handler);
    unregister_notif_event_handler(X(kSysModule), X(kSysChange), config_change_handler);
}

status_t send_get_config_pdu_to_server(server_cb_t *server_cb, session_cb_t *s,
                                       const xmlChar *source) {
    log_debug("\nSending <get-config> request for running config\n");
    qorv_module_t *mod = get_netconf_mod(server_cb, s);
    if (mod == nullptr) {
        return STATUS_MODULE_NOT_FOUND;
    }
    obj_template_t *rpc = qorv_find_rpc(mod, X("get-config"));
    obj_template_t *input = rpc != nullptr ? obj_find_child(rpc, nullptr, X("input")) : nullptr;
    if (input == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    val_value_t *req = xml_val_new_struct(X("get-config"), obj_get_nsid(rpc));
    std::unique_ptr<val_value_t, void (*)(val_value_t *)> guard(req, val_free_value);
    val_value_t *src = xml_val_new_struct(X("source"), obj_get_nsid(rpc));
    val_value_t *which = xml_val_new_flag(source, obj_get_nsid(rpc));
    if (req == nullptr || src == nullptr || which == nullptr) {
        val_free_value(src);
        val_free_value(which);
        log_error("\nError allocating a new RPC request\n");
        return STATUS_INTERNAL_MEM;
    }
    val_add_child(which, src);
    val_add_child(src, req);
    const qorv_withdefaults_t wd = s->session_vars.withdefaults;
    if (wd != 0 && session_has_with_defaults(s)) {
        obj_template_t *wdobj = obj_find_child(input, nullptr, X("with-defaults"));
        if (wdobj == nullptr) {
            return STATUS_DEFINITION_NOT_FOUND;
        }
        status_t res = STATUS_OK;
        val_value_t *wdval = val_make_simval_obj(wdobj, qorv_get_withdefaults_string(wd), &res);
        if (wdval == nullptr || res != STATUS_OK) {
            val_free_value(wdval);
            log_error("\nError allocating a new RPC request\n");
            return res != STATUS_OK ? res : static_cast<status_t>(STATUS_INTERNAL_MEM);
        }
        val_add_child(wdval, req);
    }
    return send_request_to_server2(server_cb, s, rpc, guard.release());
}

status_t start_autoconfig_retrieval(server_cb_t *server_cb, session_cb_t *s) {
    log_debug("\nStarting autoconfig <get-config> of the running config");
    ses_cb_t *scb = live_scb_of(s);
    if (scb == nullptr) {
        log_error("\nError: session terminated; Skipping autoconfig\n");
        return STATUS_OPERATION_FAILED;
    }
    warn_without_change_notifications(s, scb);
    forget_show_running(server_cb, s);
    status_t res = send_get_config_pdu_to_server(server_cb, s, X("running"));
    if (res == STATUS_OK) {
        s->command_mode = CMD_MODE_AUTOCONFIG;
    }
    return res;
}

status_t start_first_autoconfig(server_cb_t *server_cb, session_cb_t *s) {
    // The server's entity tag equal to its configuration id says the configuration is
    // the one already known: nothing to fetch.
    if (check_etag_and_configid_same(server_cb, s)) {
        log_debug("\nSkipping autoconfig <get-config>: entity tag and config id are the same");
        return STATUS_SKIPPED;
    }
    return start_autoconfig_retrieval(server_cb, s);
}

status_t start_update_config(server_cb_t *server_cb, session_cb_t *s, uint32_t cfgid) {
    if (!s->session_vars.autoconfig) {
        return STATUS_OPERATION_FAILED;
    }
    // Datastore id 0 of the callers is the running datastore.
    const qorv_datastore_t ds = cfgid == 0 ? QORV_DS_RUNNING : static_cast<qorv_datastore_t>(cfgid);
    const xmlChar *name = cfg_get_config_name(ds);
    if (name == nullptr) {
        return STATUS_INVALID_VALUE;
    }
    forget_show_running(server_cb, s);
    status_t res = send_get_config_pdu_to_server(server_cb, s, name);
    if (res == STATUS_OK) {
        s->autoconfig_update = true;
        s->command_mode = CMD_MODE_AUTOCONFIG;
    }
    return res;
}

status_t do_update_config(server_cb_t *server_cb, session_cb_t *s, obj_template_t *rpc,
                          const xmlChar *line, uint32_t len) {
    if (server_cb == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (s == nullptr) {
        s = server_cb->cur_session_cb;
    }
    status_t res = STATUS_OK;
    val_value_t *valset = get_valset(server_cb, s, rpc, line + len, &res);
    val_free_value(valset);
    if (res != STATUS_OK && res != STATUS_SKIPPED) {
        return res;
    }
    if (s == nullptr || !s->session_vars.autoconfig) {
        log_error("\nError: auto-configure mode disabled for session '%s'\n",
                  C(get_session_name(s)));
        return STATUS_OPERATION_FAILED;
    }
    // The user asks again: a failed fetch no longer stops the automatic ones.
    s->autoconfig_error = false;
    return start_update_config(server_cb, s, 0);
}

void trigger_autoconfig_update(session_cb_t *s) {
    if (s != nullptr && s->session_vars.autoconfig && !s->notifs_active) {
        s->config_changed = true;
    }
}

bool autoconfig_refetch_due(session_cb_t *s) {
    return s != nullptr && s->session_vars.autoconfig && s->config_changed &&
           !s->autoconfig_error && s->command_mode == CMD_MODE_NONE &&
           s->state == MGR_STATE_READY && live_scb_of(s) != nullptr;
}

void autoconfig_handle_reply(server_cb_t *server_cb, session_cb_t *s, val_value_t **reply,
                             bool failed) {
    s->command_mode = CMD_MODE_NONE;
    s->autoconfig_update = false;
    val_value_t *rpy = reply != nullptr ? *reply : nullptr;
    val_value_t *data = rpy != nullptr ? val_find_child(rpy, nullptr, X("data")) : nullptr;
    if (failed || rpy == nullptr || val_child_cnt(rpy) == 0 || data == nullptr) {
        // A reply without data is as good as an error: asking again would loop.
        s->autoconfig_error = true;
        show_running_reply(server_cb, s, false);
        log_debug("\nGot <rpc-error>, not updating config");
        // The reply itself is not shown in this mode: whoever waits for the copy (show
        // running, update-config, completion, the edit check) hears it here.
        log_error("\nError: autoconfig <get-config> failed (%s)\n", fetch_failure(rpy, failed).c_str());
        return;
    }
    if (server_cb != nullptr && server_cb->gui_client && s->config_tree != nullptr &&
        val_compare(s->config_tree, data) == 0) {
        log_debug("\nautoconfig: update same as stored config");
        s->config_changed = false;
        show_running_reply(server_cb, s, true);
        return;
    }
    config_check_transfer(s, data);
    if (s->config_tree != nullptr) {
        log_debug3("\nDeleting old autoconfig config_tree");
        val_free_value(s->config_tree);
    }
    val_remove_child(data);
    log_debug3("\nSetting autoconfig config_tree");
    s->config_tree = data;
    s->config_changed = false;
    s->autoconfig_error = false;
    show_running_reply(server_cb, s, true);
    // A host that opened the session gets the new copy too.
    quib::Session handle(s->mgr_sid, false);
    if (s->mgr_sid != 0 && handle.isOpen()) {
        try {
            handle.sendConfigChange(s->config_tree);
        } catch (const std::exception &e) {
            log_error("\nError: the new configuration could not be handed to the host (%s)\n",
                      e.what());
        }
    }
}
