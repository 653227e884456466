// Fuzz target: the reply of "sget /schema-mounts", the mount points a server reports,
// applied to a session with three mount-point roots of its own modules (two with the
// same module and label, one of them a state root; one without path or schema object).
// Checks: only roots named by an entry are marked, a marked root is pending or (without
// a way to make its path) failed, a state root never becomes a config root, the session's
// step is "roots pending" exactly when a root is pending, and the YANG library request of
// each pending root names its module and label or its path.
#include <cstring>
#include <string>

#include "pemb/tessor_sm.h"
#include "pemb_schema_fuzz.h"
#include "qorv/sm.h"

namespace {


struct RootSpec {
    const char *label;
    const char *module;
    const char *path;
    bool config;
};

const RootSpec kRoots[] = {
    {"root", "ex-mount", "/exm:top/exm:mnt", true},
    {"root", "ex-mount", "/exm:state/exm:mnt", false},
    {"other", "ex-other", nullptr, true},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    server_cb_t *server_cb = schema_fuzz::engine();
    static session_cb_t *session = [] {
        session_cb_t *s = new_session_cb(schema_fuzz::engine(), nullptr);
        if (s == nullptr) {
            abort();
        }
        for (const RootSpec &r : kRoots) {
            qorv_sm_rootcb_t *root = sm_new_rootcb(X(r.label), X(r.module), X(r.path));
            if (root == nullptr) {
                abort();
            }
            dlq_enque(root, &s->rootcbQ);
        }
        return s;
    }();
    val_value_t *reply = schema_fuzz::read_reply(data, size);
    if (reply == nullptr) {
        return 0;
    }
    sm_clear_all_rootcbs(session);
    session->sm_state = 0;
    session->sm_reported = false;
    size_t i = 0;
    for (auto *root = static_cast<qorv_sm_rootcb_t *>(dlq_firstEntry(&session->rootcbQ));
         root != nullptr; root = static_cast<qorv_sm_rootcb_t *>(dlq_nextEntry(root)), ++i) {
        root->config = kRoots[i].config;
        root->state = SM_STATE_NONE;
        root->reported = false;
    }
    handle_sm_info_reply(server_cb, session, nullptr, reply, false);
    val_free_value(reply);
    bool pending = false, reported = false;
    i = 0;
    for (auto *root = static_cast<qorv_sm_rootcb_t *>(dlq_firstEntry(&session->rootcbQ));
         root != nullptr; root = static_cast<qorv_sm_rootcb_t *>(dlq_nextEntry(root)), ++i) {
        if (!root->reported && root->state != SM_STATE_NONE) {
            abort();
        }
        if (root->reported && root->state != SM_STATE_PENDING && root->state != SM_STATE_FAILED) {
            abort();
        }
        if (!kRoots[i].config && root->config) {
            abort();
        }
        if (kRoots[i].path == nullptr && root->state == SM_STATE_PENDING) {
            abort();  // no path and no object: it cannot be loaded
        }
        pending = pending || root->state == SM_STATE_PENDING;
        reported = reported || root->reported;
        if (root->state == SM_STATE_PENDING) {
            session->cur_rootcb = root;
            bool direct = true;
            xmlChar *cmd = make_sm_get_schema_cmd(session, &direct);
            session->cur_rootcb = nullptr;
            if (cmd == nullptr) {
                abort();
            }
            const std::string c(reinterpret_cast<const char *>(cmd));
            free(cmd);
            const bool by_name = c.find(std::string("module=") + kRoots[i].module) != std::string::npos &&
                                 c.find(std::string("label=") + kRoots[i].label) != std::string::npos;
            const bool by_path = c.find(kRoots[i].path) != std::string::npos;
            if (!(direct ? by_name : by_path)) {
                abort();
            }
        }
    }
    if (reported != session->sm_reported || pending != (session->sm_state == 1)) {
        abort();
    }
    report_sm_session_info(session);
    return 0;
}
