// The start commands of a session profile, run once per connection as a script level.

#include "pemb/tessor_start_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_sessions.h"
#include "qorv/log.h"
#include "qorv/runstack.h"

namespace {

// The connection (manager session id) each session last ran its start commands on: a
// reconnect is a new connection and runs them again.
std::map<const session_cb_t *, ses_id_t> &ran_on() {
    // Built at the first call and kept for the life of the process. The key is the address of the
    // session block, so an entry has to go before that address is used for another session.
    static std::map<const session_cb_t *, ses_id_t> ran;
    return ran;
}

}  // namespace

void session_run_start_commands(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr || !session_connected(session_cb) ||
        session_cb != server_cb->cur_session_cb ||
        !session_cb->post_connect[PC_SID_REQUESTED]) {
        return;
    }
    // From here on the session is connected, is the server's current one and has its post-connect
    // flag set; before that the call does nothing and may simply come again.
    auto it = ran_on().find(session_cb);
    if (it != ran_on().end() && it->second == session_cb->mgr_sid) {
        return;
    }
    // Noted before the steps that can fail: an empty queue, a missing temporary file or a refused
    // push is not tried again on this connection.
    ran_on()[session_cb] = session_cb->mgr_sid;
    const session_cfg_t *cfg = session_cb->session_cfg;
    if (cfg == nullptr || dlq_empty(&cfg->start_commandQ)) {
        return;
    }
    FILE *fp = tmpfile();
    if (fp == nullptr) {
        log_error("\nError: start commands of session '%s' not run (%s)\n", C(cfg->name),
                  strerror(errno));
        return;
    }
    for (auto *raw = static_cast<const rawline_t *>(dlq_firstEntry(&cfg->start_commandQ));
         raw != nullptr; raw = static_cast<const rawline_t *>(dlq_nextEntry(raw))) {
        fprintf(fp, "%s\n", C(raw->line));
    }
    // The run stack reads from the current position, which is the end of the file after the
    // writes.
    rewind(fp);
    const std::string source = "start commands of session '" + std::string(C(cfg->name)) + "'";
    const status_t res = runstack_push(server_cb->runstack_context, X(source), fp);
    if (res != STATUS_OK) {
        // After a failed push the file is still this function's to close; after a good one it
        // stays open for the script level that reads it.
        fclose(fp);
        log_error("\nError: %s not run (%s)\n", source.c_str(), get_error_string(res));
        return;
    }
    log_info("\nRunning the %s\n", source.c_str());
}

void session_start_commands_forget(const session_cb_t *session_cb) {
    ran_on().erase(session_cb);
}
