// The local command "refresh-library": the session's list of available modules is
// rebuilt from the module search path as it is now.

#include "pemb/tessor_refresh_library.h"

#include <cassert>

#include "pemb/tessor_fill.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/log.h"
#include "qorv/qorvmod.h"

namespace {

const char *or_none(const xmlChar *text) {
    return text != nullptr ? reinterpret_cast<const char *>(text) : "none";
}

}  // namespace

status_t do_refresh_library(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                            struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len) {
    assert(server_cb && "server_cb is NULL!");
    assert(session_cb && "session_cb is NULL!");
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_OK;
    }
    if (rpc != nullptr && line != nullptr) {
        // The command takes no parameters: words after it are refused, nothing is done.
        status_t res = STATUS_OK;
        val_free_value(get_handler_valset(server_cb, session_cb, rpc, line + len, &res));
        if (res != STATUS_OK) {
            return res;
        }
    }
    qorvmod_clean_search_result_queue(&session_cb->searchresultQ);

    // The scan's own chatter is only wanted by someone already reading debug3 output.
    log_debug_t saved = log_get_log_level();
    if (saved < LOG_LEVEL_DEBUG3) {
        log_set_log_level(LOG_LEVEL_OFF);
    }
    // Whatever the scan found is kept; its problems are the scan's own to log.
    (void)qorvmod_find_all_modules(&session_cb->searchresultQ);
    log_set_log_level(saved);

    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG4) {
        log_debug4("\nUpdated session_cb->searchresultQ results:");
        log_debug4("\nModule search Q:");
        for (auto *sr = static_cast<qorvmod_search_result_t *>(
                 dlq_firstEntry(&session_cb->searchresultQ));
             sr != nullptr; sr = static_cast<qorvmod_search_result_t *>(dlq_nextEntry(sr))) {
            log_debug4("\n%s, rev: %s, ns: %s, source: %s", or_none(sr->module),
                       or_none(sr->revision), or_none(sr->namespacestr), or_none(sr->source));
        }
    } else if (log_get_system_log_level() >= LOG_LEVEL_DEBUG2) {
        log_debug2("\nUpdated the session_cb->searchresultQ");
    }
    log_info("\n   OK\n");
    return STATUS_OK;
}
