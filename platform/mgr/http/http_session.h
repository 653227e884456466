// The HTTP side of a RESTCONF manager session: libcurl transfers driven by the library's
// poll loop (curl_multi_socket_action), entry-point discovery, requests and their
// replies, event streams.
//
// Nothing here runs an outside callback while libcurl is inside one of its own: the
// write and header callbacks only store bytes and mark the transfer; replies, stream
// openings and events are delivered after curl_multi_socket_action has returned, so a
// callback may free its session (and with it every transfer) safely.

#ifndef VELORIN_MGR_HTTP_HTTP_SESSION_H
#define VELORIN_MGR_HTTP_HTTP_SESSION_H

#include <curl/curl.h>
#include <poll.h>

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "http/sse.h"
#include "io/transport.h"
#include "mgr/mgr.h"
#include "mgr/mgr_http.h"

namespace mgr {

class Session;
class HttpSession;

// One HTTP exchange (or a request answered without one).
struct Transfer {
    enum class Kind { HostMeta, Request, StreamLookup, Stream, Local };

    Transfer(HttpSession *owner, Kind kind);
    ~Transfer();
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    HttpSession *owner;
    Kind kind;
    CURL *easy = nullptr;
    CURLM *multi = nullptr;         // the multi handle it runs in (set by launch)
    bool own_multi = false;         // that handle is this transfer's alone (event streams)
    bool in_multi = false;
    curl_slist *headers = nullptr;
    mgr_rpc_req_t *req = nullptr;   // NULL once answered or forgotten
    uint8_t encoding = 1;           // 1 XML, 2 JSON: what we send and accept
    uint8_t method = 0;             // mgr_http_method_t sent
    std::string url;
    std::string body;               // request body
    std::string in;                 // response body (not kept for open streams)
    long status = 0;
    std::string reason;
    std::string ctype;              // media type of the response, lower case
    bool too_big = false;
    bool stream_open = false;       // event-stream headers seen
    bool open_pending = false;      // the OK reply of the opening is still to go out
    SseReader sse;
    std::deque<std::string> events;
    std::string stream_name;        // StreamLookup: the stream asked for
    std::string lock_target;        // an ietf-netconf lock or unlock: its datastore
    bool lock_take = false;         // that operation is the lock
    char errbuf[CURL_ERROR_SIZE] = {0};
};

class HttpSession {
public:
    HttpSession(Session &owner, const ConnectParams &params);
    ~HttpSession();
    HttpSession(const HttpSession &) = delete;
    HttpSession &operator=(const HttpSession &) = delete;

    // Checks the parameters and asks for the entry point; nothing blocks.
    status_t start();
    // Takes a request of a ready session: 0 (queued, the library owns it) or a failure.
    status_t send_request(mgr_rpc_req_t *req, mgr_rpc_cbfn_t cb);
    // The request left the queue without an answer (time-out, clean-up): end its
    // transfer.
    void forget(mgr_rpc_req_t *req);
    // Ends every transfer (the session closes), after giving back the datastore locks
    // the session took.
    void shutdown();
    // Ends the open event stream 'name': 0, or 225 when there is none.
    status_t close_stream(const std::string &name);

    // From the multi driver, outside libcurl's callbacks.
    void done(Transfer *t, CURLcode code);
    void pump(Transfer *t);

    Session &owner() { return owner_; }
    void note_input();

private:
    Transfer *new_transfer(Transfer::Kind kind, const std::string &path, uint8_t method,
                           const std::string &accept);
    // Adds the transfer to libcurl: to the shared multi handle, or with 'alone' to one of
    // its own (a connection nobody else uses).
    status_t launch(Transfer *t, bool alone = false);
    void drop(Transfer *t);
    void host_meta_done(Transfer *t, CURLcode code);
    void lookup_done(Transfer *t, CURLcode code);
    void stream_done(Transfer *t, CURLcode code);
    void deliver(Transfer *t, mgr_rpc_rpy_t *rpy);
    mgr_rpc_rpy_t *make_reply(Transfer *t);
    mgr_rpc_rpy_t *new_reply(Transfer *t);
    std::string failure_text(Transfer *t, CURLcode code) const;
    bool session_gone() const;
    bool has(const Transfer *t) const;
    // The location's scheme, host and port, when they are not the session's, for the note.
    void note_other_origin(const std::string &location, const std::string &name) const;
    // A lock or unlock the server granted: the session holds the datastore, or no more.
    void note_lock(const Transfer *t);
    // Unlocks every datastore the session holds, one request at a time, waiting for each
    // answer; says what it gave back, and which lock stays held where.
    void release_locks();

    // A datastore the session locked: the unlock goes where the lock went, as the lock
    // was written.
    struct held_lock_t {
        std::string datastore;
        std::string path;    // the unlock operation's path
        uint8_t encoding;    // 1 XML, 2 JSON
    };

    Session &owner_;
    ConnectParams params_;
    std::string base_;                 // scheme://host:port
    std::list<std::unique_ptr<Transfer>> transfers_;
    std::vector<held_lock_t> locks_;   // in the order they were taken
    uint64_t next_msg_id_ = 1;
};

// The loop's side of libcurl (http_multi.cpp).
status_t http_global_init();
void http_global_cleanup();
// Adds libcurl's sockets to the poll set and lowers 'timeout_ms' to its timer.
void http_add_fds(std::vector<pollfd> &fds, int &timeout_ms);
// After poll: serves the sockets of 'fds' (those http_add_fds added), the timer, and
// delivers what completed. True when something was done.
bool http_after_poll(const pollfd *fds, size_t count);
// Transfer bookkeeping for the driver.
// The multi handle every request shares; one of its own for a transfer that must have
// a connection alone (freed with http_multi_free, which leaves the shared one alone).
CURLM *http_multi();
CURLM *http_multi_own();
void http_multi_free(CURLM *multi);
void http_register(Transfer *t);
void http_unregister(Transfer *t);
void http_attention(Transfer *t);

}  // namespace mgr

#endif
