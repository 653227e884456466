// Fuzz target: a server's YANG library (modules-state) as the module retrieval reads it,
// either as the reply of "sget /modules-state" or as a cached "modstate.xml" read back
// against the modules-state object, for the session itself or for a mount point, over
// NETCONF or RESTCONF (the first byte chooses). The reply is saved as the server's module
// set, replayed into an empty capability list, and each module entry is turned into its
// capability URI. Checks: a failed save leaves no set behind; a saved set has a name for
// every module; a capability URI starts with the entry's namespace and names the module;
// RESTCONF target and startup codes stay within their tables.
//
// The session has a manager session (needed for the capability list) on a loopback
// socket that is never served: nothing is sent or read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "mgr/mgr_ses.h"
#include "pemb/tessor_module_set.h"
#include "pemb_schema_fuzz.h"
#include "qorv/cap.h"
#include "qorv/qorv.h"
#include "qorv/sm.h"

namespace {


struct Fixture {
    server_cb_t *server_cb = nullptr;
    session_cb_t *session = nullptr;
    ses_cb_t *scb = nullptr;
    qorv_sm_rootcb_t *root = nullptr;
    obj_template_t *modstate_obj = nullptr;
};

Fixture &fixture() {
    static Fixture f = [] {
        Fixture fx;
        fx.server_cb = schema_fuzz::engine();
        // Saved module sets in memory only; the on-disk YANG library cache has its own target.
        fx.server_cb->with_yanglib_cache = false;
        int lfd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(sa);
        if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 ||
            listen(lfd, 4) != 0 || getsockname(lfd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
            abort();
        }
        fx.session = new_session_cb(fx.server_cb, nullptr);
        ses_id_t sid = 0;
        if (fx.session == nullptr ||
            mgr_ses_new_session(X("fuzz"), X("fuzz"), nullptr, nullptr, false, nullptr, nullptr,
                                nullptr, X("127.0.0.1"), ntohs(sa.sin_port), 7, 0, nullptr, &sid,
                                nullptr, nullptr, 0, fx.session, true, true, -1,
                                &fx.scb) != STATUS_OK ||
            mgr_ses_get_mscb(fx.scb) == nullptr) {
            abort();
        }
        fx.session->mgr_sid = sid;
        fx.root = sm_new_rootcb(X("root"), X("ex-mount"), X("/ex:top"));
        qorv_module_t *yl = qorv_find_module(X("ietf-yang-library"), nullptr);
        fx.modstate_obj = yl != nullptr ? qorv_find_object(yl, X("modules-state")) : nullptr;
        if (fx.root == nullptr || fx.modstate_obj == nullptr) {
            abort();
        }
        return fx;
    }();
    return f;
}

void reset_caplist(ses_cb_t *scb) {
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    cap_clean_caplist(&mscb->caplist);
    cap_init_caplist(&mscb->caplist);
}

const xmlChar *leaf_text(val_value_t *parent, const char *name) {
    val_value_t *v = val_find_child(parent, nullptr, X(name));
    return v != nullptr && v->res == STATUS_OK ? val_get_str(v) : nullptr;
}

void check_module_entries(val_value_t *modstate) {
    for (val_value_t *entry = val_find_child(modstate, nullptr, X("module")); entry != nullptr;
         entry = val_child_next_same(entry)) {
        status_t res = 9999;
        xmlChar *uri = make_module_cap(entry, &res);
        if ((uri != nullptr) != (res == STATUS_OK)) {
            abort();
        }
        if (uri != nullptr) {
            const xmlChar *ns = leaf_text(entry, "namespace");
            const xmlChar *name = leaf_text(entry, "name");
            const std::string u(reinterpret_cast<const char *>(uri));
            if (ns == nullptr || name == nullptr ||
                u.compare(0, std::strlen(reinterpret_cast<const char *>(ns)),
                          reinterpret_cast<const char *>(ns)) != 0 ||
                u.find(std::string("?module=") + reinterpret_cast<const char *>(name)) ==
                    std::string::npos) {
                abort();
            }
            free(uri);
        }
        uint32_t target = 99, start = 99;
        restconf_target_codes(entry, &target, &start);
        if ((target != 0 && target != 1 && target != 2 && target != 5) || (start != 1 && start != 2)) {
            abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Fixture &fx = fixture();
    if (size == 0) {
        return 0;
    }
    const uint8_t mode = data[0];
    const bool from_cache = (mode & 1) != 0;
    const bool mount = (mode & 2) != 0;
    fx.scb->protocol = (mode & 4) != 0 ? QORV_PROTO_RESTCONF : QORV_PROTO_NETCONF11;
    val_value_t *value = nullptr;
    if (from_cache) {
        // As "modstate.xml" is read back: the whole file against the modules-state object.
        std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
        dlq_hdrT resQ;
        dlq_createSQue(&resQ);
        if (xml_parse_buffer(X(text.c_str()), fx.modstate_obj, &resQ) == STATUS_OK) {
            value = static_cast<val_value_t *>(dlq_deque(&resQ));
        }
        val_clean_valQ(&resQ);
    } else {
        value = schema_fuzz::read_reply(data + 1, size - 1);
    }
    if (value == nullptr) {
        return 0;
    }
    session_cb_t *session = fx.session;
    session->cur_rootcb = mount ? fx.root : nullptr;
    reset_caplist(fx.scb);
    const status_t res = save_module_state_reply(fx.server_cb, session, fx.scb, value, from_cache);
    qorvmod_set_server_cb_t *set = get_saved_module_set(fx.server_cb, session);
    if (res != STATUS_OK && set != nullptr) {
        abort();  // a half-built set stayed behind
    }
    if (set != nullptr) {
        for (auto *ms = static_cast<module_state_t *>(dlq_firstEntry(&set->module_stateQ));
             ms != nullptr; ms = static_cast<module_state_t *>(dlq_nextEntry(ms))) {
            if (ms->name == nullptr) {
                abort();
            }
            (void)check_if_module_in_module_state(fx.server_cb, session, ms->name);
        }
        sub_module_state_t *sub = find_missing_sub_module(fx.server_cb, session);
        if (sub != nullptr && (!sub->missing || sub->name == nullptr)) {
            abort();
        }
        reset_caplist(fx.scb);
        (void)process_saved_modset(fx.server_cb, session, fx.scb, set);
        all_module_sets_info(fx.server_cb, HELP_MODE_FULL);
    }
    // The module entries themselves, wherever the reply holds them.
    val_value_t *modstate = value;
    if (!from_cache && !mount) {
        val_value_t *d = val_find_child(value, nullptr, X("data"));
        modstate = d != nullptr ? val_find_child(d, nullptr, X("modules-state")) : value;
    }
    if (modstate != nullptr) {
        check_module_entries(modstate);
    }
    val_free_value(value);
    pemb_module_set_cleanup(fx.server_cb);
    session->cur_rootcb = nullptr;
    free(session->module_set_id);
    session->module_set_id = nullptr;
    free(session->sm_module_set_id);
    session->sm_module_set_id = nullptr;
    return 0;
}
