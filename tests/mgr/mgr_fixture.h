// Shared fixture of the manager library's tests: starts and stops the library around
// each test with HOME in a temporary directory (known_hosts lands there), runs the loop
// until a condition holds, and collects replies, notifications and closed sessions.

#pragma once

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "mgr/mgr.h"
#include "mgr/mgr_callhome.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "test_support/log_check.h"

namespace mgrtest {

// ---- loopback ports for call-home listeners ----

// A port that was free a moment ago (the listener takes a port number, not a socket);
// 'type' SOCK_DGRAM for a UDP one.
inline uint16_t free_port(int type = SOCK_STREAM) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

// Starts call home on two free ports; a port taken by someone else in between (315) is
// no fault of the listener: new ports are tried. 0, or the last status.
inline status_t listen_on_free_ports(const xmlChar *addr, uint16_t *ssh, uint16_t *tls) {
    status_t res = STATUS_OK;
    for (int attempt = 0; attempt < 20; ++attempt) {
        *ssh = free_port();
        *tls = free_port();
        if (*ssh == *tls) {
            continue;
        }
        res = mgr_callhome_init(addr, *ssh, *tls);
        if (res != 315) {
            return res;
        }
        vtest::expect_logged_error("call home cannot listen on 127.0.0.1");  // the lost race
    }
    return res;
}

// Whether a connect to the loopback port is refused (nothing listens there).
inline bool refused(uint16_t port) {
    int c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool no = connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 &&
                    errno == ECONNREFUSED;
    close(c);
    return no;
}


struct Reply {
    ses_id_t sid = 0;
    std::string name;
    std::string msg_id;
    mgr_rpy_kind_t kind = MGR_RPY_NONE;
    bool anyerrors = false;
    status_t res = 0;
    bool null_reply = false;
    std::vector<std::vector<std::string>> error_texts;
    bool has_value = false;
    std::string value_name;
    uint64_t data_nodes = 0;        // nodes of <data> in the value tree, itself included
    std::string first_data_child;
};

struct Notif {
    ses_id_t sid = 0;
    std::string event;
    std::string event_ns;
    std::string time;
    uint32_t seq = 0;
    bool has_seq = false;
    std::string value_event;  // from the value tree
    std::string value_time;
};

inline std::string str(const xmlChar *s) { return s ? reinterpret_cast<const char *>(s) : ""; }

inline const std::string kGetConfig = "<get-config><source><running/></source></get-config>";

// The whole file; empty when it cannot be read.
inline std::string file_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The known_hosts file of the test's HOME.
inline std::string known_hosts() { return file_text(std::string(getenv("HOME")) + "/.ssh/known_hosts"); }

inline uint64_t count_values(const val_value_t *v) {
    uint64_t n = 0;
    std::vector<const val_value_t *> todo{v};
    while (!todo.empty()) {
        const val_value_t *x = todo.back();
        todo.pop_back();
        ++n;
        for (val_value_t *c = val_get_first_child(x); c != nullptr; c = val_get_next_child(c)) todo.push_back(c);
    }
    return n;
}

class MgrTest : public ::testing::Test {
public:
    static MgrTest *current;
    std::vector<Reply> replies;
    std::vector<Reply> dropped;  // callbacks that say the session closed before the reply
    std::vector<Notif> notifs;
    std::vector<ses_id_t> closed;
    std::vector<std::pair<void *, uint32_t>> states;
    bool keep_notifs = false;
    std::vector<mgr_not_msg_t *> kept;
    std::function<void(ses_cb_t *, mgr_rpc_req_t *, mgr_rpc_rpy_t *)> on_reply;

protected:
    void SetUp() override {
        current = this;
        char tmpl[] = "/tmp/velorin-mgr-home-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        const char *old = getenv("HOME");
        old_home_ = old ? old : "";
        setenv("HOME", home_.c_str(), 1);
        ASSERT_EQ(mgr_init(), 0);
        mgr_io_set_connect_timeout(10);
        mgr_set_ses_closed_handler([](ses_id_t sid) { current->closed.push_back(sid); });
        mgr_not_set_callback_fn([](ses_cb_t *scb, mgr_not_msg_t *msg, bool *consumed) {
            Notif n;
            n.sid = scb->sid;
            n.event = str(msg->event_name);
            n.event_ns = str(msg->event_ns);
            n.time = str(msg->event_time);
            n.seq = msg->sequence_id;
            n.has_seq = msg->has_sequence_id;
            n.value_event = msg->event ? str(val_name(msg->event)) : "";
            n.value_time = msg->eventTime && msg->eventTime->str ? str(msg->eventTime->str) : "";
            current->notifs.push_back(n);
            if (current->keep_notifs) {
                current->kept.push_back(msg);
                *consumed = true;
            }
        });
        mgr_ses_set_state_fn([](void *cb, uint32_t state) { current->states.emplace_back(cb, state); });
        // Unknown host keys are accepted, as a user answering "yes" would; the host-key
        // tests install their own answers.
        mgr_ses_set_hostkey_fn([](const mgr_hostkey_info_t *info, void *) { mgr_ses_hostkey_answer(info->sid, true); },
                               nullptr);
    }

    void TearDown() override {
        for (mgr_not_msg_t *m : kept) mgr_not_free_msg(m);
        mgr_cleanup();
        if (old_home_.empty()) {
            unsetenv("HOME");
        } else {
            setenv("HOME", old_home_.c_str(), 1);
        }
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
        current = nullptr;
    }

public:
    static bool reply_cb(ses_cb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
        Reply r;
        r.sid = scb->sid;
        r.name = str(req->name);
        r.null_reply = rpy == nullptr;
        if (rpy != nullptr) {
            r.msg_id = str(rpy->msg_id);
            r.kind = rpy->kind;
            r.anyerrors = rpy->anyerrors;
            r.res = rpy->res;
            for (auto *e = static_cast<rpc_err_rec_t *>(dlq_firstEntry(&rpy->errQ)); e != nullptr;
                 e = static_cast<rpc_err_rec_t *>(dlq_nextEntry(e))) {
                auto *info = static_cast<rpc_err_info_t *>(dlq_firstEntry(&e->error_info));
                r.error_texts.push_back({std::to_string(e->error_type), str(e->error_tag),
                                         std::to_string(e->error_severity), str(e->error_app_tag),
                                         str(e->error_path), str(e->error_message), str(e->error_message_lang),
                                         info ? str(info->name) + "=" + str(info->val) : ""});
            }
            r.has_value = rpy->reply != nullptr;
            if (rpy->reply != nullptr) {
                r.value_name = str(val_name(rpy->reply));
                for (val_value_t *c = val_get_first_child(rpy->reply); c != nullptr; c = val_get_next_child(c)) {
                    if (str(val_name(c)) != "data") continue;
                    r.data_nodes = count_values(c);
                    if (val_value_t *f = val_get_first_child(c)) r.first_data_child = str(val_name(f));
                }
            }
        }
        if (rpy != nullptr && rpy->kind == MGR_RPY_NONE && rpy->res == STATUS_SESSION_DROPPED) {
            current->dropped.push_back(r);
        } else {
            current->replies.push_back(r);
        }
        if (current->on_reply) current->on_reply(scb, req, rpy);
        mgr_rpc_free_request(req);
        mgr_rpc_free_reply(rpy);
        return true;
    }

    // Runs loop steps until pred() holds or ms pass; returns pred().
    bool run_until(const std::function<bool()> &pred, int ms = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            mgr_io_step_t step{};
            mgr_io_run_one(true, &step);
        }
        return true;
    }

    // Sends raw request content; returns its status.
    status_t send(ses_cb_t *scb, const std::string &xml, uint32_t timeout = 30) {
        mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
        if (req == nullptr) return 2;
        req->raw_xml = reinterpret_cast<xmlChar *>(strdup(xml.c_str()));
        req->timeout = timeout;
        status_t res = mgr_rpc_send_request(scb, req, &MgrTest::reply_cb);
        if (res != 0) mgr_rpc_free_request(req);
        return res;
    }

    // One request and its reply (an empty Reply when none came).
    Reply call(ses_cb_t *scb, const std::string &xml, int ms = 20000) {
        size_t before = replies.size();
        EXPECT_EQ(send(scb, xml), 0);
        EXPECT_TRUE(run_until([&] { return replies.size() > before; }, ms)) << xml;
        return replies.size() > before ? replies.back() : Reply{};
    }

    // Opens a session and waits until it is ready (or closed).
    struct Open {
        status_t res = 0;
        ses_id_t sid = 0;
        ses_cb_t *scb = nullptr;
    };
    Open open(uint16_t transport, const std::string &host, uint16_t port, const std::string &user = "u",
              const std::string &password = "", const std::string &pub = "", const std::string &priv = "",
              const std::string &cert = "", const std::string &key = "", const std::string &trust = "",
              int ch_sock = -1, uint16_t protocols = 0, bool wait = true) {
        Open o;
        auto c = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
        auto x = [](const std::string &s) {
            return s.empty() ? nullptr : reinterpret_cast<const xmlChar *>(s.c_str());
        };
        o.res = mgr_ses_new_session(x(user), x(password), c(pub), c(priv), true, c(cert), c(key), c(trust),
                                    x(host), port, transport, 1, nullptr, &o.sid, nullptr, nullptr, protocols,
                                    &session_cb_dummy, false, false, ch_sock, &o.scb);
        if (o.res == 0 && wait) {
            run_until([&] { return o.scb->state == SES_STATE_READY || o.scb->state == SES_STATE_CLOSED; }, 20000);
        }
        return o;
    }

    int session_cb_dummy = 0;

private:
    std::string home_;
    std::string old_home_;
};

inline MgrTest *MgrTest::current = nullptr;

// A manager test that reads messages against YANG modules: the modules, loaded from a
// module path as a session's modules, are cleaned up with everything the loader kept.
class MgrModulesTest : public MgrTest {
protected:
    // Loads each module of 'names' from 'modpath' (the first call sets the path and the
    // session's module queue); the last one loaded is returned.
    qorv_module_t *load_modules(const std::string &modpath, std::initializer_list<const char *> names) {
        if (!loaded_) {
            qorvmod_init();
            dlq_createSQue(&modQ_);
            dlq_createSQue(&devQ_);
            qorv_set_session_modQ(&modQ_);
            loaded_ = true;
        }
        qorvmod_set_modpath(reinterpret_cast<const xmlChar *>(modpath.c_str()));
        qorv_module_t *mod = nullptr;
        for (const char *name : names) {
            mod = nullptr;
            EXPECT_EQ(qorvmod_autoload_module(reinterpret_cast<const xmlChar *>(name), nullptr, &devQ_,
                                              &modQ_, nullptr, &mod),
                      0)
                << name << ": " << qorvmod_get_last_error();
        }
        return mod;
    }

    void TearDown() override {
        MgrTest::TearDown();
        if (!loaded_) return;
        qorv_clear_session_modQ();
        qorv_clean_modQ(&modQ_);
        qorv_clean_save_deviationsQ(&devQ_);
        qorv_clean_deadmodQ();
        qorvmod_set_modpath(nullptr);
    }

private:
    bool loaded_ = false;
    dlq_hdrT modQ_{};
    dlq_hdrT devQ_{};
};

}  // namespace mgrtest
