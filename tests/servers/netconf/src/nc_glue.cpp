// libnetconf2 2.0 server set-up, threads and replies; see nc_glue.h.
//
// Threads: one accepts SSH/TLS sessions (nc_accept blocks through the handshake), one
// accepts plain TCP, two poll sessions and run the RPC callbacks, one sends notifications,
// and libnetconf2 runs its own call-home threads. Lock order: Ops' lock, then the session
// registry's; the registry lock is never held while calling into Ops.
#include "nc_glue.h"

#include "local_socket.h"
#include "profile_opts.h"
#include "raw_peer.h"
#include "request_log.h"

#include <nc_server.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

namespace vts {

namespace {

struct Entry {
    nc_session *s = nullptr;
    int fd = -1;          // plain TCP: the socket, closed after the session is freed
    int in_use = 0;       // notification sends in progress
    bool dead = false;    // being freed
    bool subscribed = false;
    bool in_ps = false;   // taken into the poll set (which frees it at the stop)
};

class Glue;
Glue *g_glue = nullptr;  // libnetconf2's callbacks carry no user data

std::string transport_of(const nc_session *s) {
    switch (nc_session_get_ti(s)) {
    case NC_TI_LIBSSH:
        return "ssh";
    case NC_TI_OPENSSL:
        return "tls";
    default:
        return "tcp";
    }
}

const std::string *g_glue_user = nullptr;

SessionInfo info_of(const nc_session *s) {
    SessionInfo i;
    i.id = nc_session_get_id(s);
    const char *u = nc_session_get_username(s);
    i.user = u ? u : "";
    if (i.user.empty() && g_glue_user) {
        i.user = *g_glue_user;  // plain TCP: the user named on the command line
    }
    const char *h = nc_session_get_host(s);
    i.host = h ? h : "";
    i.transport = transport_of(s);
    i.login_time = static_cast<int64_t>(nc_session_get_start_time(s));
    return i;
}

class Glue : public Host {
public:
    Glue(const Options &opt, ly_ctx *ctx) : opt_(opt), ctx_(ctx) {}

    const Options &opt_;
    ly_ctx *ctx_;
    Ops *ops_ = nullptr;
    nc_pollsession *ps_ = nullptr;
    std::atomic<bool> running_{true};

    std::mutex mu_;
    std::condition_variable cv_;
    std::map<uint32_t, Entry> sessions_;

    std::mutex nmu_;
    std::condition_variable ncv_;
    std::deque<NotifyJob> jobs_;
    std::deque<std::pair<uint32_t, lyd_node *>> direct_;  // send_later; trees owned

    std::mutex add_mu_;  // one poll-set add at a time

    std::mutex conn_mu_;
    std::vector<std::thread> conn_threads_;  // plain-TCP connections being set up or served raw
    std::set<int> pending_fds_;               // plain-TCP sockets still in the hello exchange

    void add_session(nc_session *s, int fd) {
        {
            std::lock_guard<std::mutex> l(mu_);
            Entry e;
            e.s = s;
            e.fd = fd;
            sessions_[nc_session_get_id(s)] = e;
        }
        cv_.notify_all();  // a kill-session may wait for this one
        // The poll set's lock takes a few waiters only (libnetconf2's queue of 6) and a
        // waiter can time out under load: an add can be turned away. A session left out
        // would be connected but never served, so the add is tried again for as long as
        // the server runs; one adder at a time keeps the lock's queue short. What is still
        // out at the stop is freed there (in_ps).
        bool added = false;
        {
            std::lock_guard<std::mutex> adding(add_mu_);
            for (int pause_ms = 1; !(added = nc_ps_add_session(ps_, s) == 0) && running_;
                 pause_ms = std::min(pause_ms * 2, 20)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            }
        }
        if (added) {
            std::lock_guard<std::mutex> l(mu_);
            auto it = sessions_.find(nc_session_get_id(s));
            if (it != sessions_.end()) {
                it->second.in_ps = true;
            }
        }
        if (profile_opts_session_notifs()) {
            NotifyJob job;
            job.count = 0;
            job.session_event = 1;
            job.session = info_of(s);
            send_notifications(job);
        }
    }

    void end_session(nc_session *s) {
        uint32_t id = nc_session_get_id(s);
        nc_ps_del_session(ps_, s);
        int fd = -1;
        {
            std::unique_lock<std::mutex> l(mu_);
            auto it = sessions_.find(id);
            if (it != sessions_.end()) {
                it->second.dead = true;
                cv_.wait(l, [&] { return it->second.in_use == 0; });
                fd = it->second.fd;
                sessions_.erase(it);
            }
        }
        ops_->session_gone(id);
        if (profile_opts_session_notifs()) {
            NotifyJob job;
            job.count = 0;
            job.session_event = 2;
            job.session = info_of(s);
            job.end_reason = profile_opts_term_reason(nc_session_get_term_reason(s));
            job.killed_by = nc_session_get_term_reason(s) == NC_SESSION_TERM_KILLED ? nc_session_get_killed_by(s) : 0;
            send_notifications(job);
        }
        nc_session_free(s, nullptr);
        if (fd >= 0) {
            request_tap_watch_fd(fd, false);
            close(fd);
        }
    }

    // Host
    std::vector<SessionInfo> sessions() override {
        std::lock_guard<std::mutex> l(mu_);
        std::vector<SessionInfo> out;
        for (auto &kv : sessions_) {
            if (!kv.second.dead) {
                out.push_back(info_of(kv.second.s));
            }
        }
        return out;
    }

    std::vector<std::string> capabilities() override {
        std::vector<std::string> out;
        // The hello's list (YANG 1.0 modules only; the YANG library has the others).
        const char **caps = nc_server_get_cpblts_version(ctx_, LYS_VERSION_1_0);
        for (int i = 0; caps && caps[i]; ++i) {
            out.emplace_back(caps[i]);
            lydict_remove(ctx_, caps[i]);  // dictionary strings of the context
        }
        std::free(caps);
        return out;
    }

    bool kill_session(uint32_t victim, uint32_t by) override {
        std::unique_lock<std::mutex> l(mu_);
        // A session is known here only once its hello is done, but the client may name it
        // as soon as it has the server's hello: give a session still in its hello a moment.
        cv_.wait_for(l, std::chrono::seconds(5), [&] { return sessions_.count(victim) != 0; });
        auto it = sessions_.find(victim);
        if (it == sessions_.end() || it->second.dead) {
            return false;
        }
        nc_session_set_term_reason(it->second.s, NC_SESSION_TERM_KILLED);
        nc_session_set_killed_by(it->second.s, by);
        nc_session_set_status(it->second.s, NC_STATUS_INVALID);
        return true;
    }

    bool subscribe(uint32_t sid) override {
        std::lock_guard<std::mutex> l(mu_);
        auto it = sessions_.find(sid);
        if (it == sessions_.end() || it->second.subscribed) {
            return false;
        }
        it->second.subscribed = true;
        nc_session_inc_notif_status(it->second.s);
        return true;
    }

    void send_notifications(const NotifyJob &job) override {
        std::lock_guard<std::mutex> l(nmu_);
        jobs_.push_back(job);
        ncv_.notify_all();
    }

    void unsubscribe(uint32_t sid) override {
        std::lock_guard<std::mutex> l(mu_);
        auto it = sessions_.find(sid);
        if (it != sessions_.end() && it->second.subscribed) {
            it->second.subscribed = false;
            nc_session_dec_notif_status(it->second.s);
        }
    }

    void send_later(uint32_t sid, lyd_node *notif) override {
        std::lock_guard<std::mutex> l(nmu_);
        direct_.push_back({sid, notif});
        ncv_.notify_all();
    }

    // Sends one notification to one session; the tree is consumed.
    void send_to_one(uint32_t sid, lyd_node *ev) {
        nc_session *s = nullptr;
        {
            std::lock_guard<std::mutex> l(mu_);
            auto it = sessions_.find(sid);
            if (it != sessions_.end() && !it->second.dead &&
                nc_session_get_status(it->second.s) == NC_STATUS_RUNNING) {
                ++it->second.in_use;
                s = it->second.s;
                if (!nc_session_get_notif_status(s)) {
                    nc_session_inc_notif_status(s);
                }
            }
        }
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        char *when = nullptr;
        ly_time_ts2str(&now, &when);
        if (s && ev && when) {
            nc_server_notif *n = nc_server_notif_new(ev, when, NC_PARAMTYPE_FREE);
            nc_server_notif_send(s, n, 5000);
            nc_server_notif_free(n);
        } else {
            lyd_free_all(ev);
            std::free(when);
        }
        if (s) {
            std::lock_guard<std::mutex> l(mu_);
            auto it = sessions_.find(sid);
            if (it != sessions_.end()) {
                --it->second.in_use;
            }
        }
        cv_.notify_all();
    }

    // Direct notifications queued so far, and the periodic ones due now.
    void send_direct() {
        std::deque<std::pair<uint32_t, lyd_node *>> batch;
        {
            std::lock_guard<std::mutex> l(nmu_);
            batch.swap(direct_);
        }
        for (const DueNotif &d : ops_->subscriptions_tick()) {
            batch.push_back({d.sid, d.tree});
        }
        for (auto &d : batch) {
            send_to_one(d.first, d.second);
        }
    }

    // Sends one notification (built per session by make) to every subscribed session.
    void send_to_subscribers(const std::function<lyd_node *()> &make) {
        std::vector<std::pair<uint32_t, nc_session *>> targets;
        {
            std::lock_guard<std::mutex> l(mu_);
            for (auto &kv : sessions_) {
                if (kv.second.subscribed && !kv.second.dead &&
                    nc_session_get_status(kv.second.s) == NC_STATUS_RUNNING) {
                    ++kv.second.in_use;
                    targets.emplace_back(kv.first, kv.second.s);
                }
            }
        }
        for (auto &t : targets) {
            lyd_node *ev = make();
            timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            char *when = nullptr;
            ly_time_ts2str(&now, &when);
            if (ev && when) {
                nc_server_notif *n = nc_server_notif_new(ev, when, NC_PARAMTYPE_FREE);
                nc_server_notif_send(t.second, n, 5000);
                nc_server_notif_free(n);
            } else {
                lyd_free_all(ev);
                std::free(when);
            }
        }
        {
            std::lock_guard<std::mutex> l(mu_);
            for (auto &t : targets) {
                auto it = sessions_.find(t.first);
                if (it != sessions_.end()) {
                    --it->second.in_use;
                }
            }
        }
        cv_.notify_all();
    }

    void notifier() {
        while (running_) {
            NotifyJob job;
            {
                std::unique_lock<std::mutex> l(nmu_);
                ncv_.wait_for(l, std::chrono::milliseconds(200),
                              [&] { return !jobs_.empty() || !direct_.empty() || !running_; });
                if (jobs_.empty()) {
                    l.unlock();
                    // Let the reply that queued them go out first.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    send_direct();
                    continue;
                }
                job = jobs_.front();
                jobs_.pop_front();
            }
            // Let the reply to send-notifications go out first.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (uint32_t seq = 1; seq <= job.count && running_; ++seq) {
                send_to_subscribers([&] { return ops_->make_test_event(seq); });
                if (job.interval_ms) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(job.interval_ms));
                }
            }
            if (job.with_term_msg && running_) {
                send_to_subscribers([&] { return ops_->make_term_msg(job.term_msg); });
            }
            if (!job.added_capability.empty() && running_) {
                send_to_subscribers([&] { return ops_->make_capability_change(job.added_capability); });
            }
            if (job.config_change_sid != 0 && running_) {
                send_to_subscribers([&] { return ops_->make_config_change(job.config_change_sid); });
            }
            if (job.session_event != 0 && running_) {
                send_to_subscribers([&] {
                    return profile_opts_session_event(ctx_, job.session_event == 1, job.session, job.end_reason,
                                                      job.killed_by);
                });
            }
        }
        std::lock_guard<std::mutex> l(nmu_);
        for (auto &d : direct_) {
            lyd_free_all(d.second);
        }
        direct_.clear();
    }

    void poller() {
        while (running_) {
            nc_session *s = nullptr;
            // libnetconf2 holds the poll set's lock for the whole wait, and an add waits
            // behind it: a short wait keeps a new session's add (and its first request)
            // from queuing behind the pollers. Idle, it costs no more: the library's
            // wait is a loop of its own.
            int r = nc_ps_poll(ps_, 5, &s);
            if (r & NC_PSPOLL_NOSESSIONS) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            if ((r & NC_PSPOLL_SESSION_TERM) && s) {
                end_session(s);
            }
        }
    }

    void acceptor() {
        while (running_) {
            nc_session *s = nullptr;
            NC_MSG_TYPE r = nc_accept(200, &s);
            if (r == NC_MSG_HELLO && s) {
                add_session(s, -1);
            }
        }
    }

    // One thread per plain-TCP connection: nc_accept_inout waits for the client's hello
    // and must not hold up other connections.
    // 'local': the management server's local socket (--local-socket), where a connection
    // starts with the qorv-connect hello.
    void tcp_acceptor(int lfd, bool local) {
        uint32_t raw_ids = 10000;
        while (running_) {
            pollfd p{lfd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) {
                continue;
            }
            int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            // Replies go out in several small writes; without this, Nagle's algorithm and
            // the client's delayed ACK hold each round trip for tens of milliseconds.
            int one = 1;
            if (!local) {
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            }
            std::lock_guard<std::mutex> l(conn_mu_);
            if (!opt_.raw.mode.empty() && !local) {
                conn_threads_.emplace_back(raw_peer_serve, fd, opt_.raw, opt_.bulk_bytes, ++raw_ids,
                                           std::cref(running_));
            } else {
                pending_fds_.insert(fd);
                request_tap_watch_fd(fd, true);
                conn_threads_.emplace_back(&Glue::tcp_session, this, fd, local);
            }
        }
    }

    void tcp_session(int fd, bool local) {
        nc_session *s = nullptr;
        std::string why;
        NC_MSG_TYPE r = NC_MSG_ERROR;
        // A management server's TCP port also opens with the qorv-connect hello; other
        // clients there send the NETCONF hello or wait for the server's.
        const bool qorv = local || local_socket_opens_with_hello(fd, 200);
        if (qorv && !local_socket_take_hello(fd, opt_.login_timeout, &why)) {
            std::fprintf(stderr, "velorin-test-netconf-server: qorv-connect refused: %s\n", why.c_str());
        } else {
            r = nc_accept_inout(fd, fd, opt_.user.c_str(), &s);
        }
        {
            std::lock_guard<std::mutex> l(conn_mu_);
            pending_fds_.erase(fd);
        }
        if (r == NC_MSG_HELLO && s && running_) {
            add_session(s, fd);
        } else {
            nc_session_free(s, nullptr);
            request_tap_watch_fd(fd, false);
            close(fd);
        }
    }

    // At shutdown: wake hello waits that would otherwise run into the hello time-out.
    void join_connections() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> l(conn_mu_);
            for (int fd : pending_fds_) {
                shutdown(fd, SHUT_RDWR);
            }
            threads.swap(conn_threads_);
        }
        for (auto &t : threads) {
            t.join();
        }
    }
};

nc_server_reply *to_reply(RpcResult &r) {
    switch (r.kind) {
    case RpcResult::ok:
        return nc_server_reply_ok();
    case RpcResult::data: {
        NC_WD_MODE wd = NC_WD_EXPLICIT;
        switch (r.wd) {
        case WdMode::trim:
            wd = NC_WD_TRIM;
            break;
        case WdMode::report_all:
            wd = NC_WD_ALL;
            break;
        case WdMode::report_all_tagged:
            wd = NC_WD_ALL_TAG;
            break;
        default:
            break;
        }
        nc_server_reply *rep = nc_server_reply_data(r.output, wd, NC_PARAMTYPE_FREE);
        r.output = nullptr;
        return rep;
    }
    case RpcResult::error:
        break;
    }
    static const std::map<std::string, NC_ERR> tags = {
        {"in-use", NC_ERR_IN_USE},
        {"invalid-value", NC_ERR_INVALID_VALUE},
        {"too-big", NC_ERR_TOO_BIG},
        {"missing-attribute", NC_ERR_MISSING_ATTR},
        {"bad-attribute", NC_ERR_BAD_ATTR},
        {"unknown-attribute", NC_ERR_UNKNOWN_ATTR},
        {"missing-element", NC_ERR_MISSING_ELEM},
        {"bad-element", NC_ERR_BAD_ELEM},
        {"unknown-element", NC_ERR_UNKNOWN_ELEM},
        {"unknown-namespace", NC_ERR_UNKNOWN_NS},
        {"access-denied", NC_ERR_ACCESS_DENIED},
        {"lock-denied", NC_ERR_LOCK_DENIED},
        {"resource-denied", NC_ERR_RES_DENIED},
        {"rollback-failed", NC_ERR_ROLLBACK_FAILED},
        {"data-exists", NC_ERR_DATA_EXISTS},
        {"data-missing", NC_ERR_DATA_MISSING},
        {"operation-not-supported", NC_ERR_OP_NOT_SUPPORTED},
        {"operation-failed", NC_ERR_OP_FAILED},
        {"malformed-message", NC_ERR_MALFORMED_MSG},
    };
    static const std::map<std::string, NC_ERR_TYPE> types = {
        {"transport", NC_ERR_TYPE_TRAN}, {"rpc", NC_ERR_TYPE_RPC}, {"protocol", NC_ERR_TYPE_PROT},
        {"application", NC_ERR_TYPE_APP}};
    nc_server_reply *rep = nullptr;
    for (const RpcError &e : r.errors) {
        auto t = tags.find(e.tag);
        NC_ERR tag = (t == tags.end()) ? NC_ERR_OP_FAILED : t->second;
        auto ty = types.find(e.type);
        NC_ERR_TYPE type = (ty == types.end()) ? NC_ERR_TYPE_APP : ty->second;
        const char *elem = e.bad_element.empty() ? "" : e.bad_element.c_str();
        lyd_node *err = nullptr;
        switch (tag) {
        case NC_ERR_MISSING_ATTR:
        case NC_ERR_BAD_ATTR:
        case NC_ERR_UNKNOWN_ATTR:
            err = nc_err(g_glue->ctx_, tag, type, e.bad_attribute.c_str(), elem);
            break;
        case NC_ERR_MISSING_ELEM:
        case NC_ERR_BAD_ELEM:
        case NC_ERR_UNKNOWN_ELEM:
            err = nc_err(g_glue->ctx_, tag, type, elem);
            break;
        case NC_ERR_UNKNOWN_NS:
            err = nc_err(g_glue->ctx_, tag, type, elem, e.bad_namespace.c_str());
            break;
        case NC_ERR_LOCK_DENIED:
            err = nc_err(g_glue->ctx_, tag, e.session_id);
            break;
        case NC_ERR_DATA_EXISTS:
        case NC_ERR_DATA_MISSING:
        case NC_ERR_MALFORMED_MSG:
            err = nc_err(g_glue->ctx_, tag);
            break;
        default:
            err = nc_err(g_glue->ctx_, tag, type);
            break;
        }
        if (!err) {
            continue;
        }
        if (!e.message.empty()) {
            nc_err_set_msg(err, e.message.c_str(), "en");
        }
        if (!e.app_tag.empty()) {
            nc_err_set_app_tag(err, e.app_tag.c_str());
        }
        if (!e.path.empty()) {
            nc_err_set_path(err, e.path.c_str());
        }
        if (!rep) {
            rep = nc_server_reply_err(err);
        } else {
            nc_server_reply_add_err(rep, err);
        }
    }
    return rep ? rep : nc_server_reply_err(nc_err(g_glue->ctx_, NC_ERR_OP_FAILED, NC_ERR_TYPE_APP));
}

nc_server_reply *rpc_clb(lyd_node *rpc, nc_session *session) {
    const lyd_node *op = rpc;
    while (op && op->schema && !(op->schema->nodetype & (LYS_RPC | LYS_ACTION))) {
        op = lyd_child(op);
    }
    RpcResult r = g_glue->ops_->handle(op, info_of(session));
    return to_reply(r);
}

int hostkey_clb(const char *, void *, char **privkey_path, char **, NC_SSH_KEY_TYPE *) {
    *privkey_path = strdup(g_glue->opt_.host_key.c_str());
    return 0;
}

bool credentials_ok(const nc_session *session, const char *password) {
    const char *user = nc_session_get_username(session);
    const Options &o = g_glue->opt_;
    return user && password && !o.password.empty() && o.user == user && o.password == password;
}

int passwd_clb(const nc_session *session, const char *password, void *) {
    return credentials_ok(session, password) ? 0 : 1;
}

// libnetconf2 passes libssh's message but not the libssh session, and the answers to our
// question are kept on that session; libssh's (private) message record begins with a
// pointer to it. Checked with Debian's libssh 0.10; the keyboard-interactive tests of
// netconf_server_test and mgr_tests fail if a new libssh moves it.
#if LIBSSH_VERSION_INT < SSH_VERSION_INT(0, 9, 0) || LIBSSH_VERSION_INT >= SSH_VERSION_INT(0, 12, 0)
#error "check that libssh's struct ssh_message_struct still starts with its ssh_session"
#endif
ssh_session session_of(ssh_message msg) { return *reinterpret_cast<ssh_session *>(msg); }

// Keyboard-interactive in two rounds: the first request gets one non-echoed "Password: "
// question (-1 tells libnetconf2 the reply is sent), the response is checked like a password.
int kbdint_clb(const nc_session *session, const ssh_message msg, void *) {
    if (!ssh_message_auth_kbdint_is_response(msg)) {
        const char *prompts[] = {"Password: "};
        char echo[] = {0};
        return ssh_message_auth_interactive_request(msg, "", "", 1, prompts, echo) == SSH_OK ? -1 : 1;
    }
    ssh_session ssh = session_of(msg);
    if (!ssh || ssh_userauth_kbdint_getnanswers(ssh) != 1) {
        return 1;
    }
    return credentials_ok(session, ssh_userauth_kbdint_getanswer(ssh, 0)) ? 0 : 1;
}

int auth_methods(const Options &o) {
    return (o.auth_password ? NC_SSH_AUTH_PASSWORD : 0) | (o.auth_publickey ? NC_SSH_AUTH_PUBLICKEY : 0) |
           (o.auth_kbdint ? NC_SSH_AUTH_INTERACTIVE : 0);
}

int cert_clb(const char *, void *, char **cert_path, char **, char **privkey_path, char **, NC_SSH_KEY_TYPE *) {
    *cert_path = strdup(g_glue->opt_.tls_cert.c_str());
    *privkey_path = strdup(g_glue->opt_.tls_key.c_str());
    return 0;
}

// Trust comes from the CA file alone; libnetconf2 still insists on this callback.
int cert_list_clb(const char *, void *, char ***cert_paths, int *path_count, char ***cert_data, int *data_count) {
    *cert_paths = nullptr;
    *path_count = 0;
    *cert_data = nullptr;
    *data_count = 0;
    return 0;
}

int ch_session_clb(const char *, nc_session *s) {
    g_glue->add_session(s, -1);
    return 0;
}

// "04:aa:bb:..." SHA-256 fingerprint of the first certificate in a PEM file, the form
// libnetconf2's cert-to-name entries use.
std::string fingerprint(const std::string &pem_file) {
    FILE *f = std::fopen(pem_file.c_str(), "r");
    if (!f) {
        return "";
    }
    X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert) {
        return "";
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    X509_digest(cert, EVP_sha256(), md, &len);
    X509_free(cert);
    std::string out = "04";
    char hex[4];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(hex, sizeof hex, ":%02x", md[i]);
        out += hex;
    }
    return out;
}

bool parse_addr(const std::string &addr, int port, sockaddr_storage *ss, socklen_t *len) {
    std::memset(ss, 0, sizeof *ss);
    auto *v4 = reinterpret_cast<sockaddr_in *>(ss);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(ss);
    if (inet_pton(AF_INET, addr.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        *len = sizeof *v4;
        return true;
    }
    if (inet_pton(AF_INET6, addr.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        *len = sizeof *v6;
        return true;
    }
    return false;
}

// The local port of a bound socket.
int bound_port(int fd) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) {
        return -1;
    }
    return ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&ss)->sin_port
                                         : reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
}

// Listening socket on addr:port (0: any free port); the actual port comes back in *bound.
int listen_on(const std::string &addr, int port, int *bound) {
    sockaddr_storage ss;
    socklen_t len;
    if (!parse_addr(addr, port, &ss, &len)) {
        return -1;
    }
    int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A full accept queue drops a client's last handshake packet; the client counts the
    // connection as made and, as a NETCONF server speaks first, waits for a hello that
    // never comes. The kernel's largest queue keeps a connect burst whole.
    if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(fd, SOMAXCONN) != 0) {
        close(fd);
        return -1;
    }
    *bound = bound_port(fd);
    return fd;
}

// libnetconf2 binds its endpoints itself and cannot report a kernel-chosen port, so a
// free port is found first; the short race with other programs is acceptable in tests.
int free_port(const std::string &addr) {
    int port = -1;
    int fd = listen_on(addr, 0, &port);
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

bool add_endpoint(const char *name, NC_TRANSPORT_IMPL ti, const Endpoint &ep, int *port) {
    if (nc_server_add_endpt(name, ti) != 0 || nc_server_endpt_set_address(name, ep.address.c_str()) != 0) {
        return false;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        int p = ep.port > 0 ? ep.port : free_port(ep.address);
        if (p > 0 && nc_server_endpt_set_port(name, static_cast<uint16_t>(p)) == 0) {
            *port = p;
            return true;
        }
        if (ep.port > 0) {
            break;
        }
    }
    return false;
}

bool set_rpc_clb(const ly_ctx *ctx, const char *path) {
    const lysc_node *n = lys_find_path(ctx, nullptr, path, 0);
    if (!n) {
        return false;
    }
    const_cast<lysc_node *>(n)->priv = reinterpret_cast<void *>(rpc_clb);  // what nc_set_rpc_callback expands to
    return true;
}

bool setup_call_home(const Options &o, const char *client, NC_TRANSPORT_IMPL ti, const Endpoint &ep,
                     const std::string &ctn_fp) {
    const char *endpt = "ch-endpt";
    if (nc_server_ch_add_client(client) != 0 || nc_server_ch_client_add_endpt(client, endpt, ti) != 0 ||
        nc_server_ch_client_endpt_set_address(client, endpt, ep.address.c_str()) != 0 ||
        nc_server_ch_client_endpt_set_port(client, endpt, static_cast<uint16_t>(ep.port)) != 0 ||
        nc_server_ch_client_set_conn_type(client, NC_CH_PERSIST) != 0) {
        return false;
    }
    if (ti == NC_TI_LIBSSH) {
        if (nc_server_ssh_ch_client_endpt_add_hostkey(client, endpt, "hostkey", -1) != 0 ||
            nc_server_ssh_ch_client_endpt_set_auth_methods(client, endpt, auth_methods(o)) != 0) {
            return false;
        }
    } else {
        if (nc_server_tls_ch_client_endpt_set_server_cert(client, endpt, "server-cert") != 0 ||
            nc_server_tls_ch_client_endpt_set_trusted_ca_paths(client, endpt, o.tls_ca.c_str(), nullptr) != 0 ||
            nc_server_tls_ch_client_endpt_add_ctn(client, endpt, 1, ctn_fp.c_str(), NC_TLS_CTN_SPECIFIED,
                                                  o.user.c_str()) != 0) {
            return false;
        }
    }
    return nc_connect_ch_client_dispatch(client, ch_session_clb) == 0;
}

}  // namespace

int run_netconf_server(const Options &opt, ly_ctx *ctx, Store &store, const OpsConfig &cfg,
                       const std::function<void(const std::string &)> &ready,
                       const std::function<void()> &wait_for_stop) {
    Glue glue(opt, ctx);
    g_glue = &glue;
    g_glue_user = &opt.user;
    Ops ops(ctx, store, glue, cfg);
    glue.ops_ = &ops;

    nc_verbosity(opt.verbose >= 2 ? NC_VERB_VERBOSE : opt.verbose ? NC_VERB_WARNING : NC_VERB_ERROR);

    // Our get-schema replaces the built-in one, which garbles its reply with this libyang.
    for (const char *p : {"/ietf-netconf-monitoring:get-schema"}) {
        set_rpc_clb(ctx, p);
    }
    if (nc_server_init(ctx) != 0) {
        std::fprintf(stderr, "velorin-test-netconf-server: nc_server_init failed\n");
        return 1;
    }
    nc_set_global_rpc_clb(rpc_clb);
    nc_server_set_capab_withdefaults(NC_WD_EXPLICIT, NC_WD_ALL | NC_WD_ALL_TAG | NC_WD_TRIM);
    nc_server_set_capability("urn:ietf:params:netconf:capability:notification:1.0");
    nc_server_set_capability("urn:ietf:params:netconf:capability:interleave:1.0");
    nc_server_set_hello_timeout(static_cast<uint16_t>(opt.login_timeout));
    nc_server_set_idle_timeout(0);

    int rc = 0;
    std::string line = "READY";
    int ssh_port = -1, tls_port = -1, tcp_port = -1;
    std::string ca_fp;
    if (!opt.tls_ca.empty()) {
        ca_fp = fingerprint(opt.tls_ca);
    }
    nc_server_ssh_set_hostkey_clb(hostkey_clb, nullptr, nullptr);
    nc_server_ssh_set_passwd_auth_clb(passwd_clb, nullptr, nullptr);
    nc_server_ssh_set_interactive_auth_clb(kbdint_clb, nullptr, nullptr);
    nc_server_tls_set_server_cert_clb(cert_clb, nullptr, nullptr);
    nc_server_tls_set_trusted_cert_list_clb(cert_list_clb, nullptr, nullptr);
    if (!opt.authorized_key.empty() && nc_server_ssh_add_authkey_path(opt.authorized_key.c_str(), opt.user.c_str())) {
        std::fprintf(stderr, "velorin-test-netconf-server: cannot use authorized key %s\n", opt.authorized_key.c_str());
        rc = 1;
    }
    if (!rc && opt.ssh.port >= 0) {
        if (!add_endpoint("ssh", NC_TI_LIBSSH, opt.ssh, &ssh_port) ||
            nc_server_ssh_endpt_add_hostkey("ssh", "hostkey", -1) != 0 ||
            nc_server_ssh_endpt_set_auth_methods("ssh", auth_methods(opt)) != 0 ||
            nc_server_ssh_endpt_set_auth_timeout("ssh", static_cast<uint16_t>(opt.login_timeout)) != 0) {
            std::fprintf(stderr, "velorin-test-netconf-server: cannot listen for SSH\n");
            rc = 1;
        } else {
            line += " ssh=" + std::to_string(ssh_port);
        }
    }
    if (!rc && opt.tls.port >= 0) {
        if (ca_fp.empty() || !add_endpoint("tls", NC_TI_OPENSSL, opt.tls, &tls_port) ||
            nc_server_tls_endpt_set_server_cert("tls", "server-cert") != 0 ||
            nc_server_tls_endpt_set_trusted_ca_paths("tls", opt.tls_ca.c_str(), nullptr) != 0 ||
            nc_server_tls_endpt_add_ctn("tls", 1, ca_fp.c_str(), NC_TLS_CTN_SPECIFIED, opt.user.c_str()) != 0) {
            std::fprintf(stderr, "velorin-test-netconf-server: cannot listen for TLS\n");
            rc = 1;
        } else {
            line += " tls=" + std::to_string(tls_port);
        }
    }
    int tcp_fd = -1;
    if (!rc && opt.tcp.port >= 0) {
        if (opt.tcp.fd >= 0) {
            // Handed in and kept open by the starter: a restarted server serves the same
            // port, and clients that connect in between wait in its backlog.
            tcp_fd = opt.tcp.fd;
            tcp_port = bound_port(tcp_fd);
            fcntl(tcp_fd, F_SETFD, FD_CLOEXEC);
        } else {
            tcp_fd = listen_on(opt.tcp.address, opt.tcp.port, &tcp_port);
        }
        if (tcp_fd < 0) {
            std::fprintf(stderr, "velorin-test-netconf-server: cannot listen for TCP: %s\n", std::strerror(errno));
            rc = 1;
        } else {
            line += " tcp=" + std::to_string(tcp_port);
        }
    }
    if (!rc && opt.ch_ssh.port > 0 && !setup_call_home(opt, "ch-ssh", NC_TI_LIBSSH, opt.ch_ssh, ca_fp)) {
        std::fprintf(stderr, "velorin-test-netconf-server: cannot set up SSH call home\n");
        rc = 1;
    }
    if (!rc && opt.ch_tls.port > 0 &&
        (ca_fp.empty() || !setup_call_home(opt, "ch-tls", NC_TI_OPENSSL, opt.ch_tls, ca_fp))) {
        std::fprintf(stderr, "velorin-test-netconf-server: cannot set up TLS call home\n");
        rc = 1;
    }

    int local_fd = -1;
    if (!rc && !opt.local_socket.empty()) {
        std::string err;
        local_fd = local_socket_listen(opt.local_socket, &err);
        if (local_fd < 0) {
            std::fprintf(stderr, "velorin-test-netconf-server: %s\n", err.c_str());
            rc = 3;
        } else {
            line += " local=" + opt.local_socket;
        }
    }

    std::vector<std::thread> threads;
    if (!rc) {
        glue.ps_ = nc_ps_new();
        threads.emplace_back(&Glue::poller, &glue);
        threads.emplace_back(&Glue::poller, &glue);
        threads.emplace_back(&Glue::notifier, &glue);
        if (ssh_port > 0 || tls_port > 0) {
            threads.emplace_back(&Glue::acceptor, &glue);
        }
        if (tcp_fd >= 0) {
            threads.emplace_back(&Glue::tcp_acceptor, &glue, tcp_fd, false);
        }
        if (local_fd >= 0) {
            threads.emplace_back(&Glue::tcp_acceptor, &glue, local_fd, true);
        }
        ready(line);
        wait_for_stop();
    }

    glue.running_ = false;
    ops.stop();
    glue.ncv_.notify_all();
    for (const char *c : {"ch-ssh", "ch-tls"}) {
        if (nc_server_ch_is_client(c)) {
            nc_server_ch_del_client(c);
        }
    }
    for (auto &t : threads) {
        t.join();
    }
    glue.join_connections();
    if (glue.ps_) {
        // Free what is left; the sockets of plain-TCP sessions are ours to close.
        // A session the stop kept out of the poll set is freed here.
        std::vector<int> fds;
        for (auto &kv : glue.sessions_) {
            if (kv.second.fd >= 0) {
                fds.push_back(kv.second.fd);
            }
            if (!kv.second.in_ps) {
                nc_session_free(kv.second.s, nullptr);
            }
        }
        glue.sessions_.clear();
        nc_ps_clear(glue.ps_, 1, nullptr);
        nc_ps_free(glue.ps_);
        for (int fd : fds) {
            close(fd);
        }
    }
    if (tcp_fd >= 0) {
        close(tcp_fd);
    }
    if (local_fd >= 0) {
        local_socket_remove(opt.local_socket, local_fd);
        close(local_fd);
    }
    nc_server_destroy();
    g_glue = nullptr;
    g_glue_user = nullptr;
    return rc;
}

}  // namespace vts
