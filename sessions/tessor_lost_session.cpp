// A current session lost with its device: the switch to another session is said, and
// lines that do not come from the terminal are not sent to that other device.

#include "pemb/tessor_lost_session.h"

#include <map>
#include <string>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_gl.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_util.h"
#include "qorv/log.h"
#include "qorv/runstack.h"

namespace {

struct lost_t {
    std::string name;   // the lost session
    bool said = false;  // the switch away from it was said
};

// Per server control block: the current session lost with its device, until a line
// chooses one. Only lines of the block that reads them are held.
std::map<const server_cb_t *, lost_t> &lost_of() {
    static std::map<const server_cb_t *, lost_t> lost;
    return lost;
}

const lost_t *held(const server_cb_t *server_cb) {
    auto it = lost_of().find(server_cb);
    return it != lost_of().end() ? &it->second : nullptr;
}

// A line typed at the terminal, not one of a script, a pipe, a batch or gateway run or a
// test suite.
bool line_from_terminal(server_cb_t *server_cb) {
    return interactive_mode() && server_cb->cli_gl != nullptr &&
           pemb_gl_on_terminal(server_cb->cli_gl) &&
           runstack_level(server_cb->runstack_context) == 0 && !tessor_ut_active(server_cb);
}

// A reconnect of the lost session is registered: it will come back by itself.
bool reconnect_coming(server_cb_t *server_cb, const std::string &name) {
    if (name == "default") {
        const session_cb_t *dflt = find_session_cb(server_cb, X("default"));
        return dflt != nullptr && dflt->reconnect_registered;
    }
    const session_cfg_t *cfg = find_session_cfg(server_cb, X(name.c_str()));
    return cfg != nullptr && cfg->reconnect_registered;
}

}  // namespace

void lost_session_note(server_cb_t *server_cb, const session_cb_t *session_cb, bool user_ended) {
    if (server_cb == nullptr || session_cb == nullptr || user_ended ||
        server_cb->cur_session_cb != session_cb || session_cb->mgr_sid == 0) {
        return;
    }
    lost_of()[server_cb] = lost_t{C(get_session_name(session_cb)), false};
}

void lost_session_say_switch(server_cb_t *server_cb) {
    auto it = lost_of().find(server_cb);
    if (it == lost_of().end() || it->second.said) {
        return;
    }
    const session_cb_t *cur = server_cb->cur_session_cb;
    if (cur == nullptr || !session_connected(cur) || it->second.name == C(get_session_name(cur))) {
        return;
    }
    it->second.said = true;
    log_info("\nsession '%s' closed; session '%s' is now current\n", it->second.name.c_str(),
             C(get_session_name(cur)));
    server_cb->redisplay = true;
}

void lost_session_chosen(server_cb_t *server_cb) { lost_of().erase(server_cb); }

void lost_session_back(server_cb_t *server_cb, session_cb_t *session_cb) {
    const lost_t *lost = held(server_cb);
    if (lost == nullptr || session_cb == nullptr || lost->name != C(get_session_name(session_cb))) {
        return;
    }
    lost_session_chosen(server_cb);
    if (server_cb->cur_session_cb != session_cb) {
        set_cur_session_cb(server_cb, session_cb);
        log_info("\nsession '%s' is back; it is current again\n", C(get_session_name(session_cb)));
        server_cb->redisplay = true;
    }
}

status_t lost_session_check_line(server_cb_t *server_cb, const session_cb_t *session_cb,
                                 const xmlChar *text) {
    const lost_t *lost = held(server_cb);
    if (lost == nullptr || session_cb == nullptr || text == nullptr) {
        return STATUS_OK;
    }
    if (line_from_terminal(server_cb)) {
        // Typed after the switch was said: the user goes on with the new session.
        lost_session_chosen(server_cb);
        return STATUS_OK;
    }
    // A line for no device, or for the lost one (it fails on its own), may run; so may the
    // ones that neither send the other device anything nor show its session's data,
    // the ones that choose a session among them.
    if (!session_connected(session_cb) || lost->name == C(get_session_name(session_cb)) ||
        !line_reaches_session(server_cb, text)) {
        return STATUS_OK;
    }
    // A reconnect is offered only while one is on its way.
    const std::string reconnect =
        reconnect_coming(server_cb, lost->name) ? " or let '" + lost->name + "' reconnect" : "";
    log_error("\nError: session '%s' closed; the line was not sent to session '%s' or any "
              "other. Choose a session (session set-current, connect, start-session)%s\n",
              lost->name.c_str(), C(get_session_name(session_cb)), reconnect.c_str());
    return STATUS_OPERATION_FAILED;
}
