// The UDP-Notif collector of a server control block (see tessor_collector.h).
//
//   disabled --start (command)--> enabled, active --stop--> enabled, inactive
//   enabled, inactive --start / start-up with collector-enabled--> active
//
// Active is the block's collector_connected flag: the command loop serves the manager
// library while it is set, even with no session connected.

#include "pemb/tessor_collector.h"

#include <cstdlib>
#include <cstring>

#include "mgr/mgr.h"
#include "mgr/mgr_collector.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor_autoload.h"
#include "pemb/tessor_cbor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_request.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_yanglib.h"
#include "qorv/log.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"

namespace {


constexpr const char *kDefaultAddress = MGR_COLLECTOR_DEF_ADDR;
constexpr uint16_t kDefaultPort = MGR_COLLECTOR_DEF_PORT;

// The notification modules a publisher's subscriptions speak (RFC 8639, RFC 8641). One
// that is not on the module path is skipped: messages are read without it, as any
// notification of a module the client does not know.
status_t load_collector_modules() {
    for (const char *name : {"ietf-subscribed-notifications", "ietf-yang-push"}) {
        qorvmod_search_result_t *found = qorvmod_find_module(X(name), nullptr);
        if (found == nullptr) {
            log_debug("\nCollector: module '%s' not on the module path", name);
            continue;
        }
        qorvmod_free_search_result(found);
        qorv_module_t *mod = nullptr;
        status_t res = qorvmod_load_module(X(name), nullptr, nullptr, &mod);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

// The collector's own core session while it runs (the manager library has one collector).
ses_cb_t *collector_core = nullptr;

// Status lines go to standard output at the prompt, to the log otherwise.
void out(const char *fmt, const char *text) {
    if (interactive_mode()) {
        log_stdout(fmt, text);
    } else {
        log_write(fmt, text);
    }
}

void out_u(const char *fmt, unsigned value) {
    if (interactive_mode()) {
        log_stdout(fmt, value);
    } else {
        log_write(fmt, value);
    }
}

// The SID information of the current publisher: only its YANG library cache can give it
// (a publisher cannot be asked). Its core session is the collector's, not one of the
// manager's sessions, so it is passed to receive the dictionary for the decoder.
status_t get_publisher_sid_info(server_cb_t *server_cb, session_cb_t *session_cb,
                                ses_cb_t *scb) {
    return send_get_sid_info_for_scb(server_cb, session_cb, scb);
}

status_t do_start_collector(server_cb_t *server_cb, const xmlChar *address, uint16_t port) {
    const char *addr = address != nullptr && address[0] != 0 ? C(address)
                       : server_cb->collector_address != nullptr ? C(server_cb->collector_address)
                                                                   : kDefaultAddress;
    if (port == 0) {
        port = server_cb->collector_port != 0 ? server_cb->collector_port : kDefaultPort;
    }
    if (log_get_log_level() >= LOG_LEVEL_DEBUG2) {
        log_debug2("\r\nStarting UDP-Notif Server:");
        log_debug2_append("\r\n  IP Addr:  %s", addr);
        log_debug2_append("\r\n  UDP Port: %u", port);
    }
    xmlChar *copy = xml_strdup(X(addr));
    if (copy == nullptr) {
        log_error("\nError: malloc failed");
        return STATUS_INTERNAL_MEM;
    }
    // The engine makes the collector's session control block and hands it to the manager
    // library as the collector session's back pointer.
    session_cb_t *collector = new_session_cb(server_cb, nullptr);
    if (collector == nullptr) {
        free(copy);
        return STATUS_INTERNAL_MEM;
    }
    collector->is_default = false;
    int fd = -1;
    ses_cb_t *scb = nullptr;
    status_t res = mgr_collector_init(server_cb, copy, port, &fd, &scb);
    free(copy);
    mgr_scb_t *mscb = res == STATUS_OK ? mgr_ses_get_mscb(scb) : nullptr;
    if (mscb == nullptr) {
        if (res == STATUS_OK) {
            mgr_collector_cleanup();
            res = STATUS_INTERNAL_VAL;
        }
        free_session_cb(collector);
        return res;
    }
    mscb->session_cb = collector;
    free_session_cb(server_cb->collector_session);
    server_cb->collector_session = static_cast<session_cb_t *>(mscb->session_cb);
    server_cb->collector_connected = true;
    collector_core = scb;
    ses_set_setup_cb(scb, collector_setup_fn, server_cb);
    log_info("\nUDP-Notif Collector started OK\n");
    return STATUS_OK;
}


}  // namespace

status_t pemb_collector_init(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    status_t res = load_collector_modules();
    if (res != STATUS_OK) {
        return res;
    }
    server_cb->collector_connected = false;
    if (server_cb->collector_enabled) {
        return do_start_collector(server_cb, nullptr, 0);
    }
    return STATUS_OK;
}

void pemb_collector_cleanup(server_cb_t *server_cb) {
    if (server_cb != nullptr && server_cb->collector_connected) {
        pemb_collector_stop(server_cb, nullptr);
    }
}

status_t pemb_collector_start(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    if (!server_cb->collector_enabled || server_cb->collector_connected) {
        return STATUS_OK;
    }
    return do_start_collector(server_cb, nullptr, 0);
}

status_t pemb_collector_start_yang(server_cb_t *server_cb, const xmlChar *address, uint16_t port,
                                   bool restart_ok) {
    if (server_cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    if (!server_cb->collector_enabled) {
        log_debug("\nEnabling UDP-Notif Collector");
        server_cb->collector_enabled = true;
    }
    if (server_cb->collector_connected) {
        if (!restart_ok) {
            log_info("\nUDP-Notif Collector is running, cannot restart");
            return STATUS_OPERATION_FAILED;
        }
        pemb_collector_stop(server_cb, nullptr);
    }
    mgr_collector_cleanup();
    collector_core = nullptr;
    status_t res = do_start_collector(server_cb, address, port);
    if (res == STATUS_OK) {
        server_cb->collector_connected = true;
    }
    return res;
}

void pemb_collector_stop(server_cb_t *server_cb, const xmlChar *) {
    if (server_cb == nullptr || !server_cb->collector_connected) {
        return;
    }
    if (log_get_log_level() >= LOG_LEVEL_DEBUG2) {
        log_debug2("\nStopping UDP Notif Collector");
    }
    mgr_collector_cleanup();
    collector_core = nullptr;
    server_cb->collector_connected = false;
    session_cb_t *collector = server_cb->collector_session;
    server_cb->collector_session = nullptr;
    // Never leave the freed block current (a set-up or notification made it so).
    if (collector != nullptr && server_cb->cur_session_cb == collector) {
        set_new_cur_session(server_cb);
    }
    free_session_cb(collector);
    log_info("\nUDP-Notif Collector stopped OK\n");
}

void pemb_collector_status(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        log_error("\nError: INTERNAL in file '%s', function '%s', line %d", "tessor_collector",
                  __func__, __LINE__);
        return;
    }
    const bool active = server_cb->collector_enabled && server_cb->collector_connected;
    uint32_t publishers = 0;
    if (active) {
        publishers = udpnotif_get_publisher_cnt(collector_core);
    }
    out("\nCollector Enabled: %s", server_cb->collector_enabled ? "true" : "false");
    out("\nCollector Active: %s", active ? "true" : "false");
    out_u("\nCollector Publishers: %u", publishers);
    out_u("\nCollector Messages: %u", 0);
    out("%s", "\n\n");
}

status_t collector_setup_fn(ses_cb_t *scb, void *cookie) {
    auto *server_cb = static_cast<server_cb_t *>(cookie);
    if (scb == nullptr || server_cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    const xmlChar *addr = udpnotif_get_print_addr(scb);
    session_cb_t *collector = server_cb->collector_session;
    if (addr == nullptr || collector == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    log_debug2("\nCollector: got session setup for '%s'", C(addr));
    publisher_cxt_t *cxt = nullptr;
    bool created = false;
    status_t res = get_publisher_cxt(server_cb, collector, addr, &cxt, &created);
    if (res != STATUS_OK) {
        log_error("\nError: cannot setup UDP-Notif session for '%s' (%s)", C(addr),
                  get_error_string(res));
        return res;
    }
    if (cxt == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    collector->cur_publisher = cxt;
    // The user's current session stays current: the notification handler makes the
    // collector's block current only while it handles a message.
    session_cb_t *saved = server_cb->cur_session_cb;
    if (created) {
        log_debug("\nNeed to load modules for publisher '%s'", C(addr));
        check_autoload_use_searchresultq(server_cb, collector, scb, nullptr);
        set_cur_session_cb(server_cb, collector);
        res = get_publisher_sid_info(server_cb, collector, scb);
        if (res == STATUS_OK) {
            cxt->sid_tree_id = collector->sid_tree_id;
            collector->sid_tree_id = 0;
        } else {
            cxt->sid_tree_id = 0;
            log_info("\nCould not get YANG SID info for publisher '%s' (%s)", C(addr),
                     get_error_string(res));
        }
    } else if (cxt->autoload_res == STATUS_OK) {
        set_cur_session_cb(server_cb, collector);
    }
    if (saved != nullptr && saved != server_cb->cur_session_cb) {
        set_cur_session_cb(server_cb, saved);
    }
    if (cxt->autoload_res != STATUS_OK) {
        log_debug2("\nBad Publisher cxt in setup UDP-Notif session for '%s' (%s)", C(addr),
                   get_error_string(cxt->autoload_res));
        return cxt->autoload_res;
    }
    return STATUS_OK;
}

status_t do_collector(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len) {
    status_t res = STATUS_OK;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != STATUS_OK) {
        val_free_value(valset);
        return res;
    }
    if (request_parm(valset, "start") != nullptr) {
        val_value_t *addr = request_parm(valset, "collector-address");
        val_value_t *port = request_parm(valset, "collector-port");
        res = pemb_collector_start_yang(server_cb, addr != nullptr ? addr->str : nullptr,
                                        port != nullptr ? static_cast<uint16_t>(port->unum) : 0,
                                        request_parm(valset, "restart-ok") != nullptr);
    } else if (request_parm(valset, "stop") != nullptr) {
        pemb_collector_stop(server_cb, nullptr);
    } else if (request_parm(valset, "status") != nullptr) {
        pemb_collector_status(server_cb);
    }
    val_free_value(valset);
    return res;
}
