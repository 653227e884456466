// One manager session: transport, framing, message reader, request queue.

#ifndef VELORIN_MGR_SES_SESSION_H
#define VELORIN_MGR_SES_SESSION_H

#include <chrono>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "io/transport.h"
#include "mgr/mgr.h"
#include "mgr/mgr_framing.h"
#include "qorv/xml_rd.h"
#include "rpc/xml_reader.h"

namespace mgr {

class HttpSession;

// A NETCONF session runs its own transport, framing and reader; a RESTCONF session
// (transports 5 and 8) hands its work to an HttpSession and shares the rest: the
// phases, the request queue, closing and the closed handler.
class Session : public FrameSink {
public:
    using Clock = std::chrono::steady_clock;

    Session(ses_id_t sid, ses_cb_t *scb, mgr_scb_t *mscb);
    ~Session() override;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Starts the connect; nothing blocks.
    status_t start(const ConnectParams &params);

    // Loop interface.
    int fd() const;
    short events() const;
    bool wants_now() const;  // input is buffered inside the transport, or more to read
    bool resolving() const;  // connecting, its host name still being looked up
    bool serve(short revents);
    bool check_time(Clock::time_point now);
    Clock::time_point deadline() const { return deadline_; }
    // No deadline while the connect waits for a person (see check_time).
    bool has_deadline() const {
        return (phase_ == Phase::Connecting || phase_ == Phase::Hello) && !paused_;
    }
    // In its connect or hello: the only phases check_time acts in.
    bool timed() const { return phase_ == Phase::Connecting || phase_ == Phase::Hello; }
    bool flush();

    bool closed() const { return phase_ == Phase::Closed; }
    bool dead() const { return dead_; }
    bool ready() const { return phase_ == Phase::Ready; }
    bool got_input() const { return got_input_; }
    void clear_got_input() { got_input_ = false; }

    // Closes the transport: core state 7, closed flag, closed handler queued.
    // 'why' empty: an orderly close, nothing logged; during the connect (a drop the
    // engine has said all about) not even counted as output that needs a redrawn prompt.
    void close(const std::string &why);
    // Freed by mgr_ses_free_session: no more callbacks, memory goes after the pass.
    void kill();

    status_t send_request(mgr_rpc_req_t *req, mgr_rpc_cbfn_t cb);
    // Takes out the requests past their time-out. A request whose reply is being read
    // counts from the later of its send and the reply's last byte received.
    uint32_t timeout_requests();
    // Frees every outstanding request without its callback (the owner asked for it).
    void drop_requests();
    // Runs the callback of each request the close left unanswered, once, with a reply
    // that says the session is gone (res STATUS_SESSION_DROPPED); called by the loop
    // before the closed handler. A freed session runs none.
    void answer_orphans();

    // From now on the session frees its core and manager records.
    void set_owns_records() { owns_records_ = true; }

    // RESTCONF: the entry point is known, the session takes requests.
    void http_ready(const std::string &peer_addr, uint16_t peer_port);
    void note_input() { got_input_ = true; }

    // The HTTP side of a RESTCONF session, NULL for NETCONF.
    HttpSession *http() const { return http_.get(); }
    ses_id_t sid() const { return sid_; }
    ses_cb_t *scb() const { return scb_; }
    mgr_scb_t *mscb() const { return mscb_; }

    // FrameSink
    status_t on_data(const char *data, size_t len) override;
    status_t on_end() override;

private:
    enum class Phase { Connecting, Hello, Ready, Closed };

    void transport_up();
    // The core record's peer address and port.
    void note_peer(const std::string &addr, uint16_t port);
    void queue_raw(const std::string &text);
    void queue_message(const std::string &text);
    status_t dispatch(mgr_xml_node_t *root, val_value_t *val);
    mgr_rpc_req_t *find_request(const std::string &msg_id) const;
    xml_rd_t *value_reader_for(const mgr_xml_node_t *top);
    status_t handle_hello(mgr_xml_node_t *root);
    void handle_reply(mgr_xml_node_t *root, val_value_t *val);
    void handle_notification(mgr_xml_node_t *root, val_value_t *val);
    void deliver_notification(mgr_not_msg_t *msg);
    void remember_dropped(const std::string &msg_id);

    ses_id_t sid_;
    ses_cb_t *scb_;
    mgr_scb_t *mscb_;
    ConnectParams params_;
    std::unique_ptr<Transport> tr_;
    std::unique_ptr<HttpSession> http_;
    Phase phase_ = Phase::Connecting;
    bool dead_ = false;
    bool owns_records_ = false;
    bool got_input_ = false;
    bool more_input_ = false;
    Clock::time_point deadline_;
    uint32_t connect_timeout_ = 30;  // seconds, taken from the manager at start
    bool paused_ = false;            // the deadline stands still: a person is asked
    Clock::duration paused_left_{};  // what was left of it when the question opened

    FrameDecoder dec_;
    FrameEncoder enc_;
    std::unique_ptr<XmlReader> reader_;
    bool cbor_msg_ = false;         // the message being read is a CBOR notification
    std::string cbor_bytes_;        // its bytes so far
    status_t vrd_res_ = 0;          // why the message's value tree could not be built
    std::string out_;
    size_t out_off_ = 0;
    std::deque<size_t> msg_ends_;  // offsets in out_ where queued messages end
    std::vector<mgr_rpc_req_t *> orphans_;  // unanswered when the session closed

    // The reply being read and when its last bytes came: a request whose reply keeps
    // arriving is not timed out; its time-out then runs from the last byte received.
    std::string reply_id_;
    Clock::time_point reply_input_at_;

    uint64_t next_msg_id_ = 1;
    std::deque<std::string> dropped_;  // message ids of timed-out or cleaned requests
    std::set<std::string> dropped_set_;
};

// Frees a manager control block and what it holds.
void free_mscb(mgr_scb_t *mscb);

// The live session of a core session record, NULL when it is gone.
Session *session_of_scb(const ses_cb_t *scb);

// Keep the address lookups above true: on entering and leaving manager().sessions.
void index_session(Session *s);
void unindex_session(const Session *s);

// The session behind a manager control block's request queue.
Session *session_of_queue(dlq_hdrT *reqQ);

}  // namespace mgr

#endif
