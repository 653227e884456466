// Module retrieval of a session: entry point frame and per-connection state.

#include "pemb/tessor_autoload.h"

#include <cstdlib>

#include "pemb/tessor_cache.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/log.h"
#include "qorv/qorvmod.h"
#include "qorv/sm.h"

void check_autoload_use_searchresultq(struct server_cb_t_ *, session_cb_t *session_cb, ses_cb_t *,
                                      const xmlChar *) {
    if (session_cb == nullptr) {
        return;
    }
    // Every way out leaves the session idle, and a mount point's run never outlives it:
    // a root left current would send the next connection's modules into it.
    session_cb->command_mode = CMD_MODE_NONE;
    session_cb->cur_searchresult = nullptr;
    if (session_cb->cur_rootcb != nullptr) {
        session_cb->cur_rootcb = nullptr;
        session_cb->sm_yanglib_direct = false;
    }
}

bool autoload_module_in_searchresult(session_cb_t *session_cb, const xmlChar *modname) {
    if (session_cb == nullptr || modname == nullptr) {
        return false;
    }
    return qorvmod_find_search_result(&session_cb->searchresultQ, modname, nullptr, nullptr) !=
           nullptr;
}

void autoload_clean_session_conn(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return;
    }
    session_cb->cur_searchresult = nullptr;
    session_cb->cur_submodule = nullptr;
    session_cb->get_schemas_pending = false;
    session_cb->yanglib_autoload = false;
    clean_cacheresultQ(session_cb);
    free(session_cb->module_set_id);
    session_cb->module_set_id = nullptr;
    free(session_cb->sm_module_set_id);
    session_cb->sm_module_set_id = nullptr;
    session_cb->cur_rootcb = nullptr;
    session_cb->sm_yanglib_direct = false;
    session_cb->sm_reported = false;
    session_cb->sm_state = 0;
    if (session_cb->rootcbQ.next != nullptr) {
        sm_clean_rootcbQ(&session_cb->rootcbQ);
    }
}
