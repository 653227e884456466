// A manager session's life, driven by the loop.
//
//   Connecting --transport_up--> Hello --handle_hello--> Ready
//        |                         |                       |
//        +------------- close (error, time-out, peer gone) +--> Closed --kill--> (freed)
//
// A RESTCONF session skips Hello: its HttpSession moves it from Connecting to Ready once
// the entry point is known (http_ready), and closes it when the server is gone.
//
// Connecting covers TCP, the SSH or TLS handshake and authentication; Hello waits for the
// server's hello after ours went out. One deadline (the connect time-out, as set when the
// session starts) covers both, so a server that never answers cannot hold a session open.
// While the transport waits for a person (an unknown host key put to the user) the
// deadline stands still and runs on with what was left once the answer is in. Ready
// serves replies and notifications until the peer leaves, a protocol fault, or
// <close-session> completes. A close nobody ordered (everything but kill) keeps the
// unanswered requests for answer_orphans, which the loop runs before the closed handler.

#include "ses/session.h"

#include <sys/time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hello/hello.h"
#include "http/http_session.h"
#include "http/reply_sort.h"
#include "io/manager.h"
#include "notif/notif.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "rpc/reply.h"

namespace mgr {

namespace {

constexpr size_t kReadBuf = 64 * 1024;
// Bytes read and parsed per loop step; then time-outs and other sessions get their turn.
constexpr size_t kReadPerServe = 256 * 1024;
// A hello lists capabilities: a few hundred kB on the largest servers.
constexpr uint64_t kMaxHello = 4 * 1024 * 1024;
constexpr size_t kMaxDropped = 1024;
// The engine's setting behind mgr_io_set_max_message, named where a message passes it.
constexpr const char *kMessageLimitSetting = "the max-message-size setting (MiB) changes it";

bool text_eq(const xmlChar *a, const char *b) {
    return a != nullptr && std::strcmp(reinterpret_cast<const char *>(a), b) == 0;
}

}  // namespace

Session *session_of_queue(dlq_hdrT *reqQ) {
    if (reqQ == nullptr) return nullptr;
    auto *mscb = reinterpret_cast<mgr_scb_t *>(reinterpret_cast<char *>(reqQ) -
                                               offsetof(mgr_scb_t, reqQ));
    const auto &index = manager().by_mscb;
    auto it = index.find(mscb);
    return it == index.end() ? nullptr : it->second;
}

Session *session_of_scb(const ses_cb_t *scb) {
    // By address, never through the pointer: the engine may hold one to a freed session.
    if (scb == nullptr) return nullptr;
    const auto &index = manager().by_scb;
    auto it = index.find(scb);
    return it == index.end() || it->second->dead() ? nullptr : it->second;
}

void index_session(Session *s) {
    Manager &m = manager();
    m.by_scb[s->scb()] = s;
    m.by_sid[s->sid()] = s;
    if (s->mscb() != nullptr) m.by_mscb[s->mscb()] = s;
}

void unindex_session(const Session *s) {
    Manager &m = manager();
    // Only its own entries: the address may already belong to a newer session.
    if (auto it = m.by_scb.find(s->scb()); it != m.by_scb.end() && it->second == s) {
        m.by_scb.erase(it);
    }
    if (auto it = m.by_mscb.find(s->mscb()); it != m.by_mscb.end() && it->second == s) {
        m.by_mscb.erase(it);
    }
    if (auto it = m.by_sid.find(s->sid()); it != m.by_sid.end() && it->second == s) {
        m.by_sid.erase(it);
    }
}

Session::Session(ses_id_t sid, ses_cb_t *scb, mgr_scb_t *mscb)
    : sid_(sid), scb_(scb), mscb_(mscb) {}

Session::~Session() {
    if (http_) http_->shutdown();
    drop_requests();
    for (mgr_rpc_req_t *r : orphans_) mgr_rpc_free_request(r);
    http_.reset();
    tr_.reset();
    reader_.reset();
    if (owns_records_) {
        free_mscb(mscb_);
        ses_free_scb(scb_);
    }
}

status_t Session::start(const ConnectParams &params) {
    params_ = params;
    connect_timeout_ = manager().connect_timeout;
    switch (params.transport) {
    case SES_TRANSPORT_SSH:
        tr_ = make_ssh_transport(params);
        break;
    case SES_TRANSPORT_NETCONF_TLS:
        tr_ = make_tls_transport(params);
        break;
    case SES_TRANSPORT_TCP:
    case SES_TRANSPORT_TCP_DIRECT:
        tr_ = make_tcp_transport(params);
        break;
    case SES_TRANSPORT_HTTP:
    case SES_TRANSPORT_TLS:
        // The connect deadline also covers the entry-point request.
        deadline_ = Clock::now() + std::chrono::seconds(connect_timeout_);
        http_ = std::make_unique<HttpSession>(*this, params);
        return http_->start();
    default:
        return kStNotSupported;
    }
    deadline_ = Clock::now() + std::chrono::seconds(connect_timeout_);
    // A call-home socket is connected already: its peer is known from the start, so the
    // engine shows where a device called from while its session still comes up.
    if (params.callhome_fd >= 0) note_peer(tr_->peer_addr(), tr_->peer_port());
    bool done = false;
    status_t res = tr_->connect_step(done);
    if (res != 0) {
        log_error("\nError: connect to %s failed: %s", params_.host.c_str(), tr_->error().c_str());
        return res;
    }
    if (done) transport_up();
    return 0;
}

int Session::fd() const { return tr_ && phase_ != Phase::Closed ? tr_->fd() : -1; }

short Session::events() const {
    if (!tr_ || phase_ == Phase::Closed) return 0;
    return tr_->events(out_off_ < out_.size());
}

bool Session::resolving() const {
    return phase_ == Phase::Connecting && tr_ && tr_->resolving();
}

bool Session::wants_now() const {
    return phase_ != Phase::Closed && tr_ && (more_input_ || tr_->pending_input());
}

void Session::transport_up() {
    phase_ = Phase::Hello;
    scb_->state = SES_STATE_HELLO_WAIT;
    note_peer(tr_->peer_addr(), tr_->peer_port());
    Manager &m = manager();
    if (m.state_fn != nullptr && mscb_->session_cb != nullptr) {
        m.state_fn(mscb_->session_cb, MGR_STATE_BRINGUP);
    }
    if (params_.transport == SES_TRANSPORT_TCP_DIRECT) {
        queue_raw(qorv_connect_message(params_.user, params_.host, params_.port));
    }
    dec_.set_max_message(std::min(kMaxHello, manager().max_message));
    // Our hello always goes out with the end-of-message marker (RFC 6242 section 4.1).
    queue_message(hello_message(mscb_->protocols));
    flush();
}

void Session::http_ready(const std::string &peer_addr, uint16_t peer_port) {
    if (phase_ != Phase::Connecting) return;
    phase_ = Phase::Ready;
    note_peer(peer_addr, peer_port);
    // The core state stays "entry-point wait": the engine's bring-up takes it from here.
    Manager &m = manager();
    if (m.state_fn != nullptr && mscb_->session_cb != nullptr) {
        m.state_fn(mscb_->session_cb, MGR_STATE_BRINGUP);
    }
}

void Session::note_peer(const std::string &addr, uint16_t port) {
    std::free(scb_->peeraddr);
    scb_->peeraddr = reinterpret_cast<xmlChar *>(strdup(addr.c_str()));
    scb_->peerport = port;
}

void Session::queue_raw(const std::string &text) {
    out_ += text;
    scb_->out_bytes += text.size();
}

void Session::queue_message(const std::string &text) {
    // Compact what was already written before the buffer grows again.
    if (out_off_ > 0 && out_off_ == out_.size()) {
        out_.clear();
        out_off_ = 0;
        msg_ends_.clear();
    }
    enc_.put_message(text.data(), text.size(), out_);
    msg_ends_.push_back(out_.size() + 0);
    scb_->out_msgs++;
    scb_->out_bytes += text.size();
    scb_->queued_msgs++;
}

namespace {

// Writes out[off..] until the transport takes no more; returns what stopped it (Ok when
// everything went). Never closes the session: the caller decides.
Io write_pending(Transport &tr, const std::string &out, size_t &off) {
    while (off < out.size()) {
        size_t put = 0;
        Io r = tr.write(out.data() + off, out.size() - off, put);
        if (r != Io::Ok) return r;
        if (put == 0) return Io::Again;
        off += put;
    }
    return Io::Ok;
}

}  // namespace

bool Session::flush() {
    if (!tr_ || phase_ == Phase::Closed || phase_ == Phase::Connecting) return false;
    size_t before = out_off_;
    Io r = write_pending(*tr_, out_, out_off_);
    bool wrote = out_off_ > before;
    while (!msg_ends_.empty() && msg_ends_.front() <= out_off_) {
        msg_ends_.pop_front();
        if (scb_->queued_msgs > 0) scb_->queued_msgs--;
    }
    if (r == Io::Closed || r == Io::Error) {
        close(r == Io::Closed ? std::string("the server closed the connection") : tr_->error());
        return wrote;
    }
    if (out_off_ == out_.size() && out_off_ > 0) {
        out_.clear();
        out_off_ = 0;
        msg_ends_.clear();
    }
    return wrote;
}

bool Session::serve(short revents) {
    if (phase_ == Phase::Closed || dead_) return false;
    bool work = false;
    if (phase_ == Phase::Connecting) {
        bool was_resolving = resolving();
        if (revents == 0 && !was_resolving) return false;
        bool done = false;
        status_t res = tr_->connect_step(done);
        if (res != 0) {
            close(tr_->error());
            return true;
        }
        if (done) transport_up();
        // A lookup still running is no work: a library-mode loop may sleep meanwhile.
        return done || !was_resolving || !resolving();
    }
    if (revents & (POLLOUT)) work |= flush();
    if (phase_ == Phase::Closed) return true;
    bool readable = (revents & (POLLIN | POLLHUP | POLLERR)) != 0 || wants_now();
    more_input_ = false;
    if (readable) {
        char buf[kReadBuf];
        size_t total = 0;
        while (phase_ != Phase::Closed && !dead_) {
            if (total >= kReadPerServe) {
                more_input_ = true;
                break;
            }
            size_t got = 0;
            Io r = tr_->read(buf, sizeof(buf), got);
            if (r == Io::Again) break;
            if (r == Io::Closed) {
                work = true;
                if (mscb_->closed_done) {
                    close("");
                } else {
                    close("the server closed the session");
                }
                break;
            }
            if (r == Io::Error) {
                work = true;
                close(tr_->error());
                break;
            }
            work = true;
            got_input_ = true;
            total += got;
            scb_->in_bytes += got;
            status_t res = dec_.feed(buf, got, *this);
            if (!reply_id_.empty()) reply_input_at_ = Clock::now();
            if (res != 0 && phase_ != Phase::Closed && !dead_) {
                if (res == STATUS_TOO_BIG && !dec_.error_text().empty()) {
                    close(phase_ == Phase::Hello
                              ? "the server's hello is too large: " + dec_.error_text()
                              : "a message from the server is too large: " + dec_.error_text() +
                                    "; " + kMessageLimitSetting);
                } else if (!dec_.error_text().empty()) {
                    close("broken message framing from the server: " + dec_.error_text());
                } else if (reader_ && !reader_->error().empty()) {
                    close((res == STATUS_TOO_BIG ? "a message from the server passes a limit: "
                                            : "invalid XML from the server: ") +
                          reader_->error());
                } else {
                    close("cannot read the server's message");
                }
                break;
            }
        }
    }
    if (phase_ != Phase::Closed && !dead_) work |= flush();
    return work;
}

bool Session::check_time(Clock::time_point now) {
    if (phase_ != Phase::Connecting && phase_ != Phase::Hello) return false;
    bool waiting = phase_ == Phase::Connecting && tr_ && tr_->waiting_for_person();
    if (waiting && !paused_) {
        // Checked in the pass that opened the question, so nothing of the wait is counted.
        paused_ = true;
        paused_left_ = std::max(deadline_ - now, Clock::duration::zero());
        return false;
    }
    if (paused_) {
        if (waiting) return false;
        paused_ = false;
        deadline_ = now + paused_left_;
    }
    if (now < deadline_) return false;
    close(phase_ == Phase::Connecting
              ? "no connection within " + std::to_string(connect_timeout_) + " seconds"
              : "no hello from the server within " + std::to_string(connect_timeout_) +
                    " seconds");
    return true;
}

void Session::close(const std::string &why) {
    if (phase_ == Phase::Closed) return;
    // A set-up ended without a reason is a drop the engine has said all about (a call
    // whose key was refused before): the prompt is left as it is.
    const bool unsaid = why.empty() && phase_ == Phase::Connecting;
    if (!why.empty() && !dead_) {
        log_error("\nError: session %u to %s closed: %s", sid_, params_.host.c_str(), why.c_str());
    }
    if (tr_) {
        // Taken out first: nothing below can lead back here (a failed write would close
        // again, and again, until the stack ran out).
        std::unique_ptr<Transport> tr = std::move(tr_);
        if (phase_ != Phase::Connecting) {
            write_pending(*tr, out_, out_off_);  // the last bytes, if the link still takes them
            tr->shutdown();
        }
    }  // the socket closes here
    if (http_) http_->shutdown();  // ends every transfer; the object stays for callers
    phase_ = Phase::Closed;
    if (dead_) {
        drop_requests();
    } else {
        // A close nobody ordered: each caller still hears the end of its request.
        while (auto *r = static_cast<mgr_rpc_req_t *>(dlq_deque(&mscb_->reqQ))) {
            if (http_) http_->forget(r);
            if (r->msg_id) remember_dropped(reinterpret_cast<const char *>(r->msg_id));
            orphans_.push_back(r);
        }
        mscb_->reqQ_count = 0;
    }
    reader_.reset();  // the message being read goes with its reader
    cbor_msg_ = false;
    std::string().swap(cbor_bytes_);
    reply_id_.clear();
    scb_->state = SES_STATE_CLOSED;
    scb_->closed = true;
    scb_->queued_msgs = 0;
    if (!dead_) {
        manager().closed_pending.push_back(sid_);
        if (!unsaid) manager().output_written = true;
    }
}

void Session::kill() {
    dead_ = true;
    if (phase_ != Phase::Closed) close("");
}

mgr_rpc_req_t *Session::find_request(const std::string &msg_id) const {
    for (auto *r = static_cast<mgr_rpc_req_t *>(dlq_firstEntry(&mscb_->reqQ)); r != nullptr;
         r = static_cast<mgr_rpc_req_t *>(dlq_nextEntry(r))) {
        if (r->msg_id != nullptr && msg_id == reinterpret_cast<const char *>(r->msg_id)) return r;
    }
    return nullptr;
}

// The value reader of a message, picked when its top element is known: a reply is read
// against the output of the RPC its message-id names (its <data> content and anything
// unknown by the session's modules); a notification's event by its own namespace,
// whatever module defines the wrapper.
xml_rd_t *Session::value_reader_for(const mgr_xml_node_t *top) {
    xml_rd_opts_t opts = session_value_opts(manager().max_message);
    obj_template_t *obj = nullptr;
    if (text_eq(top->ns, kNcNs) && text_eq(top->name, "rpc-reply")) {
        const xmlChar *id = mgr_xml_get_attr(top, nullptr, reinterpret_cast<const xmlChar *>("message-id"));
        mgr_rpc_req_t *req = id != nullptr ? find_request(reinterpret_cast<const char *>(id)) : nullptr;
        if (req != nullptr) {
            reply_id_ = reinterpret_cast<const char *>(id);
            reply_input_at_ = Clock::now();
        }
        if (req != nullptr && req->output != nullptr) {
            obj = req->output;
        } else if (req != nullptr && req->rpc != nullptr && obj_rpc_has_output(req->rpc)) {
            obj = obj_get_output(req->rpc);
        }
    } else if (text_eq(top->ns, kNotifNs) && text_eq(top->name, "notification")) {
        opts.generic_top = true;
    }
    return xml_rd_new_events(obj, &opts, nullptr);
}

// Every message is parsed once while it arrives: the reader builds the small element
// tree the library works with (the envelope after the hello) and the value tree the
// engine gets. Neither holds the bytes.
status_t Session::on_data(const char *data, size_t len) {
    if (!reader_ && phase_ == Phase::Ready && (cbor_msg_ || notification_is_cbor(scb_, data, len))) {
        // The framing has bounded the message already (max_message).
        cbor_msg_ = true;
        cbor_bytes_.append(data, len);
        return 0;
    }
    if (!reader_) {
        reader_ = std::make_unique<XmlReader>(session_reader_limits(manager().max_message));
        if (phase_ == Phase::Ready) {
            reader_->set_envelope(true);
            reader_->set_value_reader([this](const mgr_xml_node_t *top) { return value_reader_for(top); });
        }
    }
    return reader_->feed(data, len);
}

status_t Session::on_end() {
    if (cbor_msg_) {
        std::string bytes;
        bytes.swap(cbor_bytes_);
        cbor_msg_ = false;
        scb_->in_msgs++;
        std::string why;
        mgr_not_msg_t *msg = notification_from_cbor(scb_, bytes, why);
        if (msg == nullptr) {
            // The framing held: the session goes on without this one message.
            log_warn("\nWarning: session %u: CBOR notification dropped: %s", sid_, printable(why).c_str());
            return 0;
        }
        deliver_notification(msg);
        return (phase_ == Phase::Closed || dead_) ? kStFailed : 0;
    }
    if (!reader_) return 0;
    mgr_xml_node_t *root = nullptr;
    std::unique_ptr<XmlReader> reader = std::move(reader_);
    reply_id_.clear();
    status_t res = reader->finish(&root);
    if (res != 0) {
        close("invalid XML from the server: " + reader->error());
        return res;
    }
    val_value_t *val = reader->take_value(&vrd_res_);
    reader.reset();
    scb_->in_msgs++;
    return dispatch(root, val);
}

status_t Session::dispatch(mgr_xml_node_t *root, val_value_t *val) {
    if (phase_ == Phase::Hello) return handle_hello(root);
    if (text_eq(root->ns, kNcNs) && text_eq(root->name, "rpc-reply")) {
        handle_reply(root, val);
    } else if (text_eq(root->ns, kNotifNs) && text_eq(root->name, "notification")) {
        handle_notification(root, val);
    } else {
        log_warn("\nWarning: session %u: unexpected <%s> message from the server dropped", sid_,
                 root->name ? reinterpret_cast<const char *>(root->name) : "?");
        mgr_xml_free(root);
        val_free_value(val);
    }
    // A callback may have closed or freed the session: stop reading its bytes then.
    return (phase_ == Phase::Closed || dead_) ? kStFailed : 0;
}

status_t Session::handle_hello(mgr_xml_node_t *root) {
    std::string err, warn;
    status_t res = hello_process(mscb_, root, err, warn);
    mgr_xml_free(root);
    if (res != 0) {
        close(err);
        return res;
    }
    if (!warn.empty()) log_warn("\nWarning: session %u: %s", sid_, warn.c_str());
    // Both sides said base:1.1: chunked framing from now on (RFC 6242 section 4.1).
    if (scb_->protocol == QORV_PROTO_NETCONF11) {
        dec_.set_mode(FrameMode::Chunked);
        enc_.set_mode(FrameMode::Chunked);
    }
    dec_.set_max_message(manager().max_message);
    phase_ = Phase::Ready;
    scb_->state = SES_STATE_READY;
    log_debug("\nSession %u: hello done, server session %u, %s", sid_, mscb_->server_sid,
              scb_->protocol == QORV_PROTO_NETCONF11 ? "base:1.1" : "base:1.0");
    return 0;
}

void Session::remember_dropped(const std::string &msg_id) {
    if (msg_id.empty() || dropped_set_.count(msg_id)) return;
    dropped_.push_back(msg_id);
    dropped_set_.insert(msg_id);
    if (dropped_.size() > kMaxDropped) {
        dropped_set_.erase(dropped_.front());
        dropped_.pop_front();
    }
}

void Session::handle_reply(mgr_xml_node_t *root, val_value_t *val) {
    const xmlChar *id = mgr_xml_get_attr(root, nullptr, reinterpret_cast<const xmlChar *>("message-id"));
    std::string msg_id = id ? reinterpret_cast<const char *>(id) : "";
    mgr_rpc_req_t *req = find_request(msg_id);
    if (req == nullptr && id == nullptr) {
        // A server that could not read our <rpc> may answer without a message-id
        // (RFC 6241 section 4.3, malformed-message): it belongs to the oldest request.
        req = static_cast<mgr_rpc_req_t *>(dlq_firstEntry(&mscb_->reqQ));
    }
    if (req == nullptr) {
        if (dropped_set_.count(msg_id)) {
            log_debug("\nSession %u: late reply to message %s dropped", sid_, msg_id.c_str());
        } else {
            log_warn("\nWarning: session %u: reply with unknown message-id '%s' dropped", sid_,
                     msg_id.c_str());
        }
        mgr_xml_free(root);
        val_free_value(val);
        return;
    }
    dlq_remove(req);
    if (mscb_->reqQ_count > 0) mscb_->reqQ_count--;
    mgr_rpc_rpy_t *rpy = reply_from_xml(root, val, vrd_res_);
    bool is_close = text_eq(req->name, "close-session");
    if (is_close && rpy != nullptr && rpy->kind == MGR_RPY_OK) mscb_->closed_done = true;
    mgr_rpc_cbfn_t cb = req->replycb;
    manager().note_reply_output();
    if (cb != nullptr) {
        cb(scb_, req, rpy);
    } else {
        mgr_rpc_free_request(req);
        mgr_rpc_free_reply(rpy);
    }
    // The server ends the session after <close-session> (RFC 6241 section 7.8).
    if (is_close && !dead_ && phase_ != Phase::Closed && mscb_->closed_done) close("");
}

void Session::handle_notification(mgr_xml_node_t *root, val_value_t *val) {
    mgr_not_msg_t *msg = notification_from_xml(root, val);
    if (msg == nullptr) return;
    deliver_notification(msg);
}

void Session::deliver_notification(mgr_not_msg_t *msg) {
    Manager &m = manager();
    bool consumed = false;
    if (m.not_fn != nullptr) {
        m.output_written = true;
        m.not_fn(scb_, msg, &consumed);
    }
    if (!consumed) mgr_not_free_msg(msg);
}

status_t Session::send_request(mgr_rpc_req_t *req, mgr_rpc_cbfn_t cb) {
    if (phase_ != Phase::Ready || dead_) return kStSessionFailed;
    if (http_) return http_->send_request(req, cb);
    // A raw body that would break the message or its framing never goes out.
    if (req->rawrpc && req->raw_xml != nullptr &&
        mgr_rpc_check_raw_body(reinterpret_cast<const char *>(req->raw_xml),
                               scb_->protocol == QORV_PROTO_NETCONF10, nullptr) != 0) {
        return STATUS_INVALID_VALUE;
    }
    std::string id = std::to_string(next_msg_id_);
    std::string text;
    request_set_name(req);
    status_t res = request_message(req, id, mscb_->use_traceid, text);
    if (res != 0) return res;
    xmlChar *msg_id = reinterpret_cast<xmlChar *>(strdup(id.c_str()));
    if (msg_id == nullptr) return kStMem;
    ++next_msg_id_;
    std::free(req->msg_id);
    req->msg_id = msg_id;
    req->replycb = cb;
    req->sid = sid_;
    gettimeofday(&req->perfstarttime, nullptr);
    req->start_time = time(nullptr);
    dlq_enque(req, &mscb_->reqQ);
    mscb_->reqQ_count++;
    queue_message(text);
    flush();
    return 0;
}

uint32_t Session::timeout_requests() {
    uint32_t count = 0;
    timeval now{};
    gettimeofday(&now, nullptr);
    // A reply still arriving is no silent server: its request times out only once the
    // bytes stop for the whole time-out (the message limit bounds how long it can run).
    const int64_t quiet_ms =
        reply_id_.empty() ? INT64_MAX
                          : std::chrono::duration_cast<std::chrono::milliseconds>(
                                Clock::now() - reply_input_at_)
                                .count();
    auto *r = static_cast<mgr_rpc_req_t *>(dlq_firstEntry(&mscb_->reqQ));
    while (r != nullptr) {
        auto *next = static_cast<mgr_rpc_req_t *>(dlq_nextEntry(r));
        int64_t elapsed_ms = (static_cast<int64_t>(now.tv_sec) - r->perfstarttime.tv_sec) * 1000 +
                             (static_cast<int64_t>(now.tv_usec) - r->perfstarttime.tv_usec) / 1000;
        if (r->msg_id != nullptr && reply_id_ == reinterpret_cast<const char *>(r->msg_id)) {
            elapsed_ms = std::min(elapsed_ms, quiet_ms);
        }
        if (r->timeout != 0 && elapsed_ms >= static_cast<int64_t>(r->timeout) * 1000) {
            if (http_) http_->forget(r);
            dlq_remove(r);
            if (mscb_->reqQ_count > 0) mscb_->reqQ_count--;
            if (r->msg_id) remember_dropped(reinterpret_cast<const char *>(r->msg_id));
            log_debug("\nSession %u: request %s timed out", sid_,
                      r->msg_id ? reinterpret_cast<const char *>(r->msg_id) : "?");
            mgr_rpc_free_request(r);
            ++count;
        }
        r = next;
    }
    return count;
}

void Session::answer_orphans() {
    std::vector<mgr_rpc_req_t *> todo;
    todo.swap(orphans_);
    for (size_t i = 0; i < todo.size(); ++i) {
        mgr_rpc_req_t *req = todo[i];
        mgr_rpc_cbfn_t cb = dead_ ? nullptr : req->replycb;
        auto *rpy = cb != nullptr
                        ? static_cast<mgr_rpc_rpy_t *>(std::calloc(1, sizeof(mgr_rpc_rpy_t)))
                        : nullptr;
        if (rpy == nullptr) {
            // Freed by a callback before, or no memory left: nobody can be told.
            mgr_rpc_free_request(req);
            continue;
        }
        dlq_createSQue(&rpy->errQ);
        rpy->res = STATUS_SESSION_DROPPED;
        rpy->anyerrors = true;
        rpy->kind = MGR_RPY_NONE;
        rpy->reply_res = STATUS_SESSION_DROPPED;
        manager().note_reply_output();
        cb(scb_, req, rpy);
    }
}

void Session::drop_requests() {
    if (mscb_ == nullptr) return;
    while (auto *r = static_cast<mgr_rpc_req_t *>(dlq_deque(&mscb_->reqQ))) {
        if (http_) http_->forget(r);
        if (r->msg_id) remember_dropped(reinterpret_cast<const char *>(r->msg_id));
        mgr_rpc_free_request(r);
    }
    mscb_->reqQ_count = 0;
}

}  // namespace mgr
