// The ZeroMQ gateway ("ZMQAPI.1").
//
// One REP socket takes command lines, one PUB socket publishes events. A REP socket that
// owes a reply never receives again, so every received request is answered exactly once
// on every path: refusals and receive failures at once with digit 0, good requests when
// their command (and any server reply or script it started) has finished.
//
// Rendered results never touch the disk; only the command's printed output goes through
// a file (the core log's forced alternate output), kept in a private owner-only folder
// made with an unpredictable name and removed at shutdown.

#include "pemb/tessor_zmq.h"

#include <errno.h>
#include <zmq.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "mgr/mgr.h"
#include "mgr/mgr_io.h"
#include "mgr/mgr_not.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_devices.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_users.h"
#include "qorv/json_wr.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorv_file.h"
#include "qorv/qorvmod.h"
#include "qorv/runstack.h"
#include "qorv/ses.h"
#include "qorv/tstamp.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "qorv/xml_wr.h"

namespace {

// Receives pass one byte less than these sizes to leave room for the closing NUL. The longest
// header is therefore 4095 bytes, and all payload parts together may hold 1048575 bytes.
constexpr size_t kHeaderSize = 4096;
constexpr size_t kPayloadSize = 1048576;
// The prefix ends with the letter R and is 14 characters long. The form digit of a request is
// therefore at index 14, an optional space at 15 and the tag from 16 on.
constexpr char kReqPrefix[] = "ZMQAPI.1 REQ R";
constexpr size_t kReqPrefixLen = sizeof kReqPrefix - 1;
// A peer cannot make the engine hold more than this; a payload just over the 1 MiB limit
// still arrives and gets its 106 reply.
constexpr int64_t kMaxMessage = 4 * 1048576;
// Bounds how long a closed socket may keep unsent messages. Without a bound, zmq_ctx_destroy could
// block at shutdown for a peer that never reads.
constexpr int kLingerMs = 200;
constexpr char kEventModule[] = "harvane-zmqapi";
constexpr char kEventRevision[] = "2023-06-22";

}  // namespace

// The gateway control block. Receive buffers are made once; the texts of the parts are
// strings that keep their room between messages.
struct zmqapi_cb_t_ {
    // Owns both sockets below, so it must be destroyed after them.
    void *context = nullptr;
    void *responder = nullptr;
    void *publisher = nullptr;
    char *header = nullptr;   // kHeaderSize bytes
    char *payload = nullptr;  // kPayloadSize bytes
    std::string session;
    std::string event;
    std::string text;  // formatted header of a reply or event
    // The command of the current request, borrowed and never freed here. It is null between
    // requests and until pemb_zmq_set_command records the first one.
    obj_template_t *command = nullptr;
    // Stays set after the capture is closed, because the reply still has to read the file and then
    // delete it. capture_open alone tells whether the log is still writing.
    std::string capture_file;  // empty: none
    bool capture_open = false;
    // Incremented before use, so the first event carries the number 1.
    uint64_t event_count = 0;
    // Made when the first good request arrives and then reused until the gateway is freed.
    qorv_temp_progcb_t *tempdir = nullptr;
};

namespace {

using zmqapi_cb_t = zmqapi_cb_t_;

const char *cs(const xmlChar *s) { return reinterpret_cast<const char *>(s); }
const char *or_empty(const xmlChar *s) { return s != nullptr ? cs(s) : ""; }

// Makes room for at least 'need' bytes by doubling, starting from 64. With a capacity of 0 and a
// need of 70 it goes 64, 128 and allocates 128. On failure the old buffer and capacity stay valid
// and still belong to the caller.
bool grow(char **out, size_t *cap, size_t need) {
    if (need <= *cap) {
        return true;
    }
    size_t ncap = *cap < 64 ? 64 : *cap;
    while (ncap < need) {
        ncap *= 2;
    }
    // The result goes to a temporary first. A failed realloc leaves the old block allocated, and
    // assigning null straight to the caller's pointer would leak it.
    char *n = static_cast<char *>(std::realloc(*out, ncap));
    if (n == nullptr) {
        return false;
    }
    *out = n;
    *cap = ncap;
    return true;
}

// Length of a valid UTF-8 sequence at 'p' (at most 'left' bytes), 0 when invalid.
size_t utf8_len(const unsigned char *p, size_t left) {
    // The lead byte gives the length and the first code point bits, then each continuation byte
    // adds six. For E2 82 AC the code point goes 0x02, 0x82, 0x20AC and the answer is 3. C0 and C1
    // are refused at once because they could only start overlong forms.
    unsigned char c = p[0];
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    if (left < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Bytes of the right shape can still be invalid: overlong forms (E0 80 80), UTF-16 surrogates,
    // and values past the Unicode end (F4 90 80 80 gives 0x110000).
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
        return 0;
    }
    return n;
}

// Appends the JSON-escaped form of 'text', without quotes. On a memory failure 'out' is left as it
// was, and the caller must drop the unfinished text.
bool append(std::string &out, const char *text) {
    char *buf = nullptr;
    size_t len = 0;
    size_t cap = 0;
    bool ok = pemb_zmq_json_escape(&buf, &len, &cap, text);
    if (ok) {
        out.append(buf, len);
    }
    std::free(buf);
    return ok;
}

// Copies with malloc, so the texts handed out by the public builders must be released with free,
// not delete.
char *heap_copy(const std::string &s) {
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p != nullptr) {
        std::memcpy(p, s.c_str(), s.size() + 1);
    }
    return p;
}

// Fill the session part: the session's own view of its server, or "none".
void set_ses_header(server_cb_t *server_cb, session_cb_t *session_cb, std::string &out) {
    uint32_t count = session_connected_count(server_cb);
    // Gateway events such as startup and shutdown belong to no session. They get sid 0 and the
    // name "none", while the count still shows the connected sessions.
    if (session_cb == nullptr) {
        char *t = pemb_zmq_session_text(count, 0, "none", "", 0, "");
        // When the text cannot be built, the part is sent empty instead of being left out, so the
        // later parts keep their positions.
        out = t != nullptr ? t : "";
        std::free(t);
        return;
    }
    const char *server = "";
    const char *user = "";
    uint32_t port = 0;
    // A session that is not connected keeps the empty server and user and port 0. For a connected
    // one the live values are preferred, and the configured ones are used only when there is no
    // session control block.
    if (session_connected(session_cb)) {
        ses_cb_t *scb = session_cb_get_scb(session_cb);
        if (scb != nullptr) {
            server = or_empty(scb->peeraddr);
            user = or_empty(scb->username);
            port = scb->peerport;
        } else if (session_cb->session_cfg != nullptr) {
            const session_cfg_t *cfg = session_cb->session_cfg;
            if (cfg->device_cfg != nullptr) {
                server = or_empty(cfg->device_cfg->server);
                // A configured port of 0 means none was given. 830 is the standard port for
                // NETCONF over SSH.
                port = cfg->device_cfg->port != 0 ? cfg->device_cfg->port : 830;
            }
            if (cfg->user_cfg != nullptr) {
                user = or_empty(cfg->user_cfg->user);
            }
        }
    }
    char *t = pemb_zmq_session_text(count, session_cb->mgr_sid, cs(get_session_name(session_cb)),
                                    server, port, user);
    out = t != nullptr ? t : "";
    std::free(t);
}

// Sends one part of a multipart message. 'more' must be true exactly when another part follows:
// ZeroMQ holds the parts back until the last one, and a wrong flag would merge this message with
// the next or cut it short. zmq_send copies the bytes, so the caller may free them right after.
status_t send_part(void *sock, const char *who, const void *data, size_t len, bool more) {
    int rc = zmq_send(sock, data, len, more ? ZMQ_SNDMORE : 0);
    if (rc < 0) {
        status_t res = errno_to_status();
        log_error("\nError: zmqapi: Send msg part to %s failed (%s)", who, get_error_string(res));
        return res;
    }
    if (static_cast<size_t>(rc) != len) {
        log_error("\nError: zmqapi: Sent msg part to %s %d of %u bytes", who, rc,
                  static_cast<unsigned>(len));
        return STATUS_OPERATION_FAILED;
    }
    log_debug3("\nzmqapi: Sent msg part to %s: %d bytes OK", who, rc);
    return STATUS_OK;
}

status_t send_str(void *sock, const char *who, const std::string &s, bool more) {
    return send_part(sock, who, s.data(), s.size(), more);
}

// The tag of a whole header ("... R<d> tag"), or empty.
std::string header_tag(const char *header) {
    // The digit itself is not checked here. p[1] is read only when *p is not the end of the
    // string, so a header that stops after the prefix is not read past its end. "ZMQAPI.1 REQ R2
    // abc" gives "abc".
    if (header == nullptr || std::strncmp(header, kReqPrefix, kReqPrefixLen) != 0) {
        return {};
    }
    const char *p = header + kReqPrefixLen;
    if (*p == 0 || p[1] != ' ') {
        return {};
    }
    return std::string(p + 2);
}

// Builds the first reply part. Digit '2', status 0, gateway1 and tag "abc" give "ZMQAPI.1 REP R2
// S0 gateway1 abc". has_tag is separate because a request may carry an empty tag, which is echoed
// as a trailing space. The gateway id and tag are added outside the fixed buffer, so their length
// cannot truncate the header.
std::string reply_header(char digit, status_t status, const char *gwid, const std::string &tag,
                         bool has_tag) {
    char head[64];
    std::snprintf(head, sizeof head, "ZMQAPI.1 REP R%c S%d ", digit, static_cast<int>(status));
    std::string out(head);
    out += gwid;
    if (has_tag) {
        out += ' ';
        out += tag;
    }
    return out;
}

const char *gateway_id(server_cb_t *server_cb) {
    return server_cb->zmqapi_gateway_id != nullptr ? cs(server_cb->zmqapi_gateway_id)
                                                   : "gateway1";
}

// An immediate answer: digit 0, the header and the session part.
status_t answer_now(server_cb_t *server_cb, session_cb_t *session_cb, status_t status,
                    bool whole_header) {
    // This path uses only the receive buffer and leaves the session's held header and pending mark
    // alone. It therefore suits only requests that were never handed to the caller.
    zmqapi_cb_t *zcb = server_cb->zmqapi_cb;
    std::string tag;
    bool has_tag = false;
    // The tag is echoed only when the caller vouches for the header. An overlong, broken or
    // refused header gets a reply without a tag.
    if (whole_header) {
        const char *h = zcb->header;
        if (std::strncmp(h, kReqPrefix, kReqPrefixLen) == 0 && h[kReqPrefixLen] != 0 &&
            h[kReqPrefixLen + 1] == ' ') {
            tag = h + kReqPrefixLen + 2;
            has_tag = true;
        }
    }
    zcb->text = reply_header('0', status, gateway_id(server_cb), tag, has_tag);
    set_ses_header(server_cb, session_cb, zcb->session);
    status_t res = send_str(zcb->responder, "responder", zcb->text, true);
    if (res == STATUS_OK) {
        // The second part is the last one here, since digit 0 promises no data part.
        res = send_str(zcb->responder, "responder", zcb->session, false);
    }
    if (res != STATUS_OK) {
        log_error("\nError: Send ZMQAPI REP message failed (%s)", get_error_string(res));
    }
    return res;
}

void close_capture(zmqapi_cb_t *zcb) {
    // The mark makes repeated calls harmless: send_reply closes the capture before reading it, and
    // remove_capture calls this again afterwards.
    if (zcb->capture_open) {
        log_alt_close();
        zcb->capture_open = false;
    }
}

void remove_capture(zmqapi_cb_t *zcb) {
    // The log must let go of the file before it is deleted. The name is then cleared so that the
    // next request starts with no capture.
    close_capture(zcb);
    if (!zcb->capture_file.empty()) {
        std::remove(zcb->capture_file.c_str());
        zcb->capture_file.clear();
    }
}

status_t open_capture(zmqapi_cb_t *zcb) {
    // A file name left here comes from a request whose reply did not clean up. It is removed
    // first, so that old output cannot end up in the answer to the new request.
    if (!zcb->capture_file.empty()) {
        log_debug("\nzmqapi: ALT log already set (%s)", zcb->capture_file.c_str());
        remove_capture(zcb);
    }
    if (zcb->tempdir == nullptr) {
        status_t res = STATUS_OK;
        // A failure here is reported but leaves tempdir null, so the next request tries again.
        zcb->tempdir = qorvmod_new_program_tempdir(&res);
        if (zcb->tempdir == nullptr) {
            return res != STATUS_OK ? res : static_cast<status_t>(STATUS_INTERNAL_MEM);
        }
    }
    std::string path = std::string(cs(zcb->tempdir->source)) + "/output.txt";
    status_t res = log_alt_open_force(path.c_str(), true, true);
    if (res != STATUS_OK) {
        log_error("\nError: open altlog failed (%s)", get_error_string(res));
        return res;
    }
    // The name is recorded only after the open succeeded. Otherwise the reply would try to read a
    // file that this request never filled.
    zcb->capture_file = path;
    zcb->capture_open = true;
    return STATUS_OK;
}

// Render 'val' in form '2'..'4' or '1'; *out gets a heap text.
status_t render(const val_value_t *val, char digit, xmlChar **out, uint32_t *len) {
    *out = nullptr;
    *len = 0;
    // Digits '2' and '3' use the same JSON writer and differ in one flag, and '4' writes XML.
    // Digit '0' has no form and ends in the default, so callers must not ask for it. A failed
    // writer may leave a buffer in *out, which the caller has to free.
    switch (digit) {
    case '1':
        return val_dump_value_buf(val, 0, 2, QORV_DISPLAY_MODE_PLAIN, false, false, out, len);
    case '2': return json_wr_buff(val, 0, 2, false, false, out, len);
    case '3': return json_wr_buff(val, 0, 2, true, false, out, len);
    case '4': {
        xml_attrs_t attrs;
        xml_init_attrs(&attrs);
        status_t res = xml_wr_buff(val, &attrs, false, true, false, false, 0, 2, out, len);
        xml_clean_attrs(&attrs);
        return res;
    }
    default: return STATUS_INTERNAL_VAL;
    }
}

bool result_wanted(const zmqapi_cb_t *zcb) {
    // With no command recorded there is nothing to judge by, so whatever result exists is sent.
    if (zcb->command == nullptr) {
        return true;
    }
    const char *name = or_empty(obj_get_name(zcb->command));
    // These two may leave a reply value in the session, but it is not passed on. The client gets
    // the status text instead.
    if (std::strcmp(name, "connect") == 0 || std::strcmp(name, "start-session") == 0) {
        return false;
    }
    // The getters are accepted by name before the general test at the end, which asks the
    // command's own definition whether it has output.
    static const char *const kGetters[] = {"sget", "sget-config", "sget-data",
                                           "xget", "xget-config", "xget-data"};
    for (const char *g : kGetters) {
        if (std::strcmp(name, g) == 0) {
            return true;
        }
    }
    return obj_rpc_has_output(zcb->command);
}

status_t do_send_event(server_cb_t *server_cb, session_cb_t *session_cb, const std::string &event,
                       const val_value_t *content) {
    zmqapi_cb_t *zcb = server_cb->zmqapi_cb;
    xmlChar *body = nullptr;
    uint32_t blen = 0;
    // Event content is always rendered with the JSON writer. If that fails, the event is still
    // sent, only without its body and marked R0.
    if (content != nullptr) {
        status_t r = json_wr_buff(content, 0, 2, false, false, &body, &blen);
        if (r != STATUS_OK) {
            log_error("\nError: cannot create event message part (%s)", get_error_string(r));
            std::free(body);
            body = nullptr;
        }
    }
    char head[96];
    // The digit announces the number of parts: R0 has three (header, session, event) and R2 adds
    // the body as a fourth. A full header looks like "ZMQAPI.1 PUB R2 gateway1 7".
    std::snprintf(head, sizeof head, "ZMQAPI.1 PUB R%c ", body != nullptr ? '2' : '0');
    zcb->text = head;
    zcb->text += gateway_id(server_cb);
    zcb->text += ' ';
    // The count moves on before anything is sent, so an event that fails to go out leaves a gap in
    // the numbers.
    zcb->text += std::to_string(++zcb->event_count);
    set_ses_header(server_cb, session_cb, zcb->session);
    zcb->event = event;
    status_t res = send_str(zcb->publisher, "publisher", zcb->text, true);
    if (res == STATUS_OK) {
        res = send_str(zcb->publisher, "publisher", zcb->session, true);
    }
    if (res == STATUS_OK) {
        // The event text is the last part unless a body follows, so the flag has to match the
        // digit chosen above.
        res = send_str(zcb->publisher, "publisher", zcb->event, body != nullptr);
    }
    if (res == STATUS_OK && body != nullptr) {
        res = send_part(zcb->publisher, "publisher", body, blen, false);
    }
    std::free(body);
    return res;
}

// Gateway events have no content, so they go out as R0. The session may be null here, which the
// startup and shutdown events rely on.
status_t send_gw_event(server_cb_t *server_cb, session_cb_t *session_cb, const char *name) {
    xmlChar now[TSTAMP_MIN_SIZE + 10] = {0};
    tstamp_datetime(now);
    char *ev = pemb_zmq_event_text("gw", cs(now), kEventModule, kEventRevision,
                                   name != nullptr ? name : "none", "/");
    if (ev == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    status_t res = do_send_event(server_cb, session_cb, ev, nullptr);
    std::free(ev);
    return res;
}

void gw_event(server_cb_t *server_cb, session_cb_t *session_cb, const char *name,
              const char *fn) {
    // Session events need a session to describe, so null is refused here. Startup and shutdown
    // have none and therefore call send_gw_event directly.
    if (server_cb == nullptr || session_cb == nullptr) {
        log_error("\nError: %s has NULL parameters", fn);
        return;
    }
    // Without a running gateway there is nobody to tell, which is normal and is not logged.
    if (server_cb->zmqapi_cb == nullptr || server_cb->zmqapi_cb->publisher == nullptr) {
        return;
    }
    status_t res = send_gw_event(server_cb, session_cb, name);
    if (res != STATUS_OK) {
        log_error("\nError: zmqapi send GW event '%s' failed (%s)", name, get_error_string(res));
    }
}

// Takes the pointer by reference and clears it even when the close fails, so a second call does
// nothing instead of closing the socket twice.
void close_socket(void *&sock, const char *who) {
    if (sock == nullptr) {
        return;
    }
    int linger = kLingerMs;
    zmq_setsockopt(sock, ZMQ_LINGER, &linger, sizeof linger);
    if (zmq_close(sock) != 0) {
        log_error("\nError: zmqapi: Close %s endpoint failed (%s)", who,
                  get_error_string(errno_to_status()));
    } else {
        log_debug("\nzmqapi: Close %s endpoint OK", who);
    }
    sock = nullptr;
}

// Also undoes a half-finished start, so the sockets, buffers and context may still be null. The
// order of the steps matters, and the block pointer is cleared last because the shutdown event
// still needs it.
void free_block(server_cb_t *server_cb) {
    zmqapi_cb_t *zcb = server_cb->zmqapi_cb;
    if (zcb == nullptr) {
        return;
    }
    // The poll loop must stop watching before the responder closes, or it would poll a descriptor
    // that is gone or already reused.
    mgr_io_set_watch_fd(-1, nullptr);
    remove_capture(zcb);
    close_socket(zcb->responder, "responder");
    // The publisher outlives the responder so that it can carry this last event. The linger time
    // set on closing gives the event a chance to leave.
    if (zcb->publisher != nullptr) {
        status_t res = send_gw_event(server_cb, nullptr, "shutdown");
        if (res != STATUS_OK) {
            log_error("\nError: could not send %s event (%s)", "shutdown", get_error_string(res));
        }
    }
    close_socket(zcb->publisher, "publisher");
    if (zcb->context != nullptr) {
        // Only now, with both sockets closed. Destroying the context waits for its sockets, so an
        // open one would block here for good.
        zmq_ctx_destroy(zcb->context);
    }
    // The folder goes after remove_capture has deleted the output file inside it.
    qorvmod_free_program_tempdir(zcb->tempdir);
    std::free(zcb->header);
    std::free(zcb->payload);
    delete zcb;
    server_cb->zmqapi_cb = nullptr;
}

// The poll loop asks before each poll: ZMQ_FD is edge-triggered, so a request that
// arrived earlier shows only in ZMQ_EVENTS.
server_cb_t *g_watched = nullptr;
bool request_waiting(void) {
    // The poll loop passes no argument, so the server is found through the global. The block is
    // tested too, because free_block clears it before pemb_zmq_cleanup resets the global.
    if (g_watched == nullptr || g_watched->zmqapi_cb == nullptr) {
        return false;
    }
    // The line reader takes no request while the current session is busy: the loop
    // then keeps its own pace instead of spinning on a waiting request.
    const session_cb_t *cur = g_watched->cur_session_cb;
    if (cur != nullptr && cur->state != MGR_STATE_IDLE && cur->state != MGR_STATE_READY) {
        return false;
    }
    int events = 0;
    size_t sz = sizeof events;
    // A failed query counts as nothing waiting, so the loop simply asks again on its next round.
    return zmq_getsockopt(g_watched->zmqapi_cb->responder, ZMQ_EVENTS, &events, &sz) == 0 &&
           (events & ZMQ_POLLIN) != 0;
}

status_t bind_socket(zmqapi_cb_t *zcb, int type, const char *endpoint, const char *who,
                     void **out) {
    void *sock = zmq_socket(zcb->context, type);
    if (sock == nullptr) {
        status_t res = errno_to_status();
        log_error("\nError: zmqapi: Create %s socket (%s)\n", who, get_error_string(res));
        return res;
    }
    *out = sock;
    // The options are set before the bind because ZeroMQ applies the size limit only to endpoints
    // bound afterwards. By then the socket is already stored in *out, so after a failed bind the
    // caller still holds it and must close it.
    int linger = kLingerMs;
    zmq_setsockopt(sock, ZMQ_LINGER, &linger, sizeof linger);
    if (type == ZMQ_REP) {
        int64_t max = kMaxMessage;
        zmq_setsockopt(sock, ZMQ_MAXMSGSIZE, &max, sizeof max);
    }
    if (zmq_bind(sock, endpoint) != 0) {
        status_t res = errno_to_status();
        log_error("\nError: zmqapi: Bind to %s endpoint failed (%s) '%s'\n", who,
                  get_error_string(res), endpoint);
        return res;
    }
    log_info("\nzmqapi: Bind to %s endpoint OK '%s'%s", who, endpoint,
             type == ZMQ_PUB ? "\n" : "");
    return STATUS_OK;
}

}  // namespace

/* ==== message parts ==== */

bool pemb_zmq_json_escape(char **out, size_t *len, size_t *cap, const char *text) {
    // Appends to what is already in the buffer, counted by *len. Null text is treated as empty. On
    // failure the buffer still belongs to the caller.
    const auto *p = reinterpret_cast<const unsigned char *>(text != nullptr ? text : "");
    size_t left = std::strlen(reinterpret_cast<const char *>(p));
    while (left > 0) {
        if (!grow(out, cap, *len + 8)) {
            return false;
        }
        unsigned char c = *p;
        char *o = *out + *len;
        size_t n = 1;
        if (c == '"' || c == '\\') {
            o[0] = '\\';
            o[1] = static_cast<char>(c);
            *len += 2;
        } else if (c < 0x20 || c == 0x7F) {
            static const char kHex[] = "0123456789abcdef";
            const char *esc = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
            if (esc != nullptr) {
                std::memcpy(o, esc, 2);
                *len += 2;
            } else {
                std::memcpy(o, "\\u00", 4);
                o[4] = kHex[c >> 4];
                o[5] = kHex[c & 15];
                *len += 6;
            }
        } else if (c < 0x80) {
            o[0] = static_cast<char>(c);
            *len += 1;
        } else {
            // Valid sequences are copied unchanged. An invalid byte is replaced by U+FFFD and only
            // that one byte is skipped, so the scan picks up again at the next valid character.
            n = utf8_len(p, left);
            if (n == 0) {
                std::memcpy(o, "\xEF\xBF\xBD", 3);
                *len += 3;
                n = 1;
            } else {
                std::memcpy(o, p, n);
                *len += n;
            }
        }
        p += n;
        left -= n;
    }
    // The closing NUL is not counted in *len. This last grow also gives empty input a real buffer
    // holding "", so success never leaves *out null.
    return grow(out, cap, *len + 1) && ((*out)[*len] = 0, true);
}

// Builds text such as {"count":1,"sid":3,"name":"a","server":"h","port":830,"user":"u"}. The
// strings are escaped and the numbers are written bare. The caller frees the result, which is null
// when memory ran out.
char *pemb_zmq_session_text(uint32_t count, uint32_t sid, const char *name, const char *server,
                            uint32_t port, const char *user) {
    std::string s = "{\"count\":" + std::to_string(count) + ",\"sid\":" + std::to_string(sid) +
                    ",\"name\":\"";
    bool ok = append(s, name);
    s += "\",\"server\":\"";
    // After one failure the remaining values are skipped, and the result is null, so an incomplete
    // object is never returned.
    ok = ok && append(s, server);
    s += "\",\"port\":" + std::to_string(port) + ",\"user\":\"";
    ok = ok && append(s, user);
    s += "\"}";
    return ok ? heap_copy(s) : nullptr;
}

// Works like the session text: values are escaped, the caller frees the result and null means no
// memory. The observer value is always 0.
char *pemb_zmq_event_text(const char *type, const char *time, const char *module,
                          const char *revision, const char *name, const char *path) {
    std::string s = "{\"type\":\"";
    bool ok = append(s, type);
    s += "\",\"time\":\"";
    ok = ok && append(s, time);
    s += "\",\"observer\":0,\"module\":\"";
    ok = ok && append(s, module);
    s += "\",\"revision\":\"";
    ok = ok && append(s, revision);
    s += "\",\"name\":\"";
    ok = ok && append(s, name);
    s += "\",\"path\":\"";
    ok = ok && append(s, path);
    s += "\"}";
    return ok ? heap_copy(s) : nullptr;
}

status_t pemb_zmq_check_header(const char *header, size_t len, char *digit, const char **tag,
                               const char **why) {
    *tag = nullptr;
    *digit = '0';
    *why = nullptr;
    // The shortest good header is the prefix plus one digit, 15 bytes. This test must come first
    // because the comparison and the digit read below rely on that length.
    if (len < kReqPrefixLen + 1) {
        *why = "header too short";
    } else if (std::memcmp(header, kReqPrefix, kReqPrefixLen) != 0) {
        *why = "header wrong";
    } else {
        char d = header[kReqPrefixLen];
        // The branches only separate the reasons for the log. "R2" and "R2 abc" pass, "R " misses
        // its value, "R7" is out of range and "R25" has extra characters after the digit.
        if (d == ' ') {
            *why = "missing R value";
        } else if (d < '0' || d > '4') {
            *why = "invalid R value";
        } else if (len > kReqPrefixLen + 1 && header[kReqPrefixLen + 1] != ' ') {
            *why = "invalid chars after R value";
        } else {
            *digit = d;
            // The tag points into the header and lives only as long as that buffer. For a 16-byte
            // header ending in the space it points at index 16, so the caller must have put a NUL
            // after the header. Without a space the tag stays null.
            if (len > kReqPrefixLen + 1) {
                *tag = header + kReqPrefixLen + 2;
            }
            return STATUS_OK;
        }
    }
    return STATUS_INVALID_VALUE;
}

/* ==== start and stop ==== */

status_t pemb_zmq_init(server_cb_t *server_cb) {
    // Not being in gateway mode counts as success. The block then stays null, and the other
    // functions test for that before they use it.
    if (server_cb == nullptr || !server_cb->gateway_mode) {
        return STATUS_OK;
    }
    // A second start without a cleanup would lose the first block along with its bound sockets.
    if (server_cb->zmqapi_cb != nullptr) {
        return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    }
    auto *zcb = new (std::nothrow) zmqapi_cb_t;
    if (zcb == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    zcb->header = static_cast<char *>(std::calloc(1, kHeaderSize));
    zcb->payload = static_cast<char *>(std::calloc(1, kPayloadSize));
    // Stored before the checks, because free_block reaches the block through the server and so can
    // undo any later failure.
    server_cb->zmqapi_cb = zcb;
    if (zcb->header == nullptr || zcb->payload == nullptr) {
        free_block(server_cb);
        return STATUS_INTERNAL_MEM;
    }
    zcb->session.reserve(kHeaderSize);
    zcb->event.reserve(kHeaderSize);
    zcb->text.reserve(kHeaderSize);
    zcb->context = zmq_ctx_new();
    if (zcb->context == nullptr) {
        free_block(server_cb);
        return STATUS_OPERATION_FAILED;
    }
    // The default endpoints listen on the loopback address only, so other hosts cannot connect
    // unless an endpoint is configured.
    const char *rep = server_cb->zmqapi_responder_endpoint != nullptr
                          ? cs(server_cb->zmqapi_responder_endpoint)
                          : "tcp://127.0.0.1:5555";
    const char *pub = server_cb->zmqapi_publisher_endpoint != nullptr
                          ? cs(server_cb->zmqapi_publisher_endpoint)
                          : "tcp://127.0.0.1:5556";
    status_t res = bind_socket(zcb, ZMQ_REP, rep, "responder", &zcb->responder);
    if (res == STATUS_OK) {
        res = bind_socket(zcb, ZMQ_PUB, pub, "publisher", &zcb->publisher);
    }
    if (res != STATUS_OK) {
        // No "shutdown" for a gateway that never started.
        close_socket(zcb->publisher, "publisher");
        // With the publisher already closed and null, free_block skips the event and releases the
        // rest.
        free_block(server_cb);
        return res;
    }
    int fd = -1;
    size_t fdlen = sizeof fd;
    // If the descriptor cannot be read, the start still succeeds, only without a watch. The global
    // is set before the watch is registered, since request_waiting depends on it.
    if (zmq_getsockopt(zcb->responder, ZMQ_FD, &fd, &fdlen) == 0) {
        g_watched = server_cb;
        mgr_io_set_watch_fd(fd, request_waiting);
    }
    // Subscribers need a moment to connect before the first event.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A lost startup event is only logged, because requests can be served without it.
    res = send_gw_event(server_cb, nullptr, "startup");
    if (res != STATUS_OK) {
        log_error("\nError: could not send %s event (%s)", "startup", get_error_string(res));
    }
    return STATUS_OK;
}

void pemb_zmq_cleanup(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    // This must come before the settings below are cleared, because the shutdown event still puts
    // the gateway id in its header.
    free_block(server_cb);
    if (g_watched == server_cb) {
        g_watched = nullptr;
    }
    // These strings are only let go here, not freed.
    server_cb->zmqapi_gateway_id = nullptr;
    server_cb->zmqapi_responder_endpoint = nullptr;
    server_cb->zmqapi_publisher_endpoint = nullptr;
}

/* ==== requests and replies ==== */

status_t pemb_zmq_get_request(server_cb_t *server_cb, session_cb_t *session_cb,
                              const xmlChar **header, const xmlChar **payload) {
    // STATUS_OK hands over a request that is still owed a reply through pemb_zmq_send_reply.
    // STATUS_SKIPPED means there is nothing to run, and the other codes from a received request
    // mean it was refused and answered here. The returned pointers lead into the receive buffers,
    // so the next call overwrites them.
    if (server_cb == nullptr || session_cb == nullptr || header == nullptr || payload == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    *header = nullptr;
    *payload = nullptr;
    zmqapi_cb_t *zcb = server_cb->zmqapi_cb;
    if (zcb == nullptr || zcb->responder == nullptr) {
        return STATUS_SKIPPED;
    }
    // The buffers are reused, so the old texts and command are dropped before anything can fail.
    // Otherwise an early refusal could echo the previous request's tag.
    zcb->header[0] = 0;
    zcb->payload[0] = 0;
    zcb->command = nullptr;

    // Does not wait, so the caller can poll. zmq_recv returns the full size of a part even when it
    // had to cut it, which is how an overlong header is noticed: 5000 bytes return 5000, above the
    // 4095 that fit.
    int rc = zmq_recv(zcb->responder, zcb->header, kHeaderSize - 1, ZMQ_DONTWAIT);
    if (rc < 0) {
        return STATUS_SKIPPED;
    }
    size_t hlen = static_cast<size_t>(rc);
    bool too_big = false;
    bool whole_header = true;
    if (hlen > kHeaderSize - 1) {
        log_warn("\nWarning: zmqapi: REQ Header too-big (%d:%lu)", rc,
                 static_cast<unsigned long>(kHeaderSize));
        too_big = true;
        whole_header = false;
        hlen = 0;
    }
    zcb->header[hlen] = 0;
    log_debug("\nzmqapi: Received %d bytes on responder socket", rc);
    // A NUL inside the text would make later string functions see a shorter request than the one
    // that was sent, so it is remembered and refused below.
    bool has_nul = whole_header && std::memchr(zcb->header, 0, hlen) != nullptr;

    // The rest of the message is taken now, whatever happens: a REP socket answers only
    // a message it has read whole.
    size_t used = 0;
    bool any_payload = false;
    status_t failed = STATUS_OK;
    for (;;) {
        int more = 0;
        size_t msz = sizeof more;
        if (zmq_getsockopt(zcb->responder, ZMQ_RCVMORE, &more, &msz) != 0) {
            failed = errno_to_status();
            log_error("\nError: zmqapi: Getsockopt failed (%s)", get_error_string(failed));
            break;
        }
        if (more == 0) {
            break;
        }
        any_payload = true;
        // Parts are joined without a separator, so parts of 10 and 5 bytes become one payload of
        // 15. What is left shrinks with each part, and one byte is kept for the NUL.
        size_t room = kPayloadSize - 1 - used;
        char scratch[1];
        char *into = too_big ? scratch : zcb->payload + used;
        // Once the request is known to be too big, the remaining parts are read with length 0.
        // That consumes them without storing anything.
        int n = zmq_recv(zcb->responder, into, too_big ? 0 : room, 0);
        if (n < 0) {
            failed = errno_to_status();
            log_error("\nError: zmqapi: REQ Message Part read failed (%s)",
                      get_error_string(failed));
            break;
        }
        if (too_big) {
            continue;
        }
        // The part was cut to fit and its end is lost, so the whole request is refused. The loop
        // goes on to drain what follows.
        if (static_cast<size_t>(n) > room) {
            log_error("\nError: zmqapi: REQ Message too-big (%d:%lu)", n,
                      static_cast<unsigned long>(room));
            too_big = true;
            continue;
        }
        if (std::memchr(into, 0, static_cast<size_t>(n)) != nullptr) {
            has_nul = true;
        }
        used += static_cast<size_t>(n);
        zcb->payload[used] = 0;
    }
    // The answer may fail as well when the message was not read to its end. answer_now logs that,
    // and the original error is returned.
    if (failed != STATUS_OK) {
        answer_now(server_cb, session_cb, failed, false);
        return failed;
    }
    // Tested before the header check because an overlong header was emptied above and would be
    // reported as too short. When only the payload was too big, the header is intact and its tag
    // is echoed.
    if (too_big) {
        answer_now(server_cb, session_cb, STATUS_SYS_BUFFER_OVERFLOW_ERROR, whole_header);
        return STATUS_SYS_BUFFER_OVERFLOW_ERROR;
    }
    char digit = '0';
    const char *tag = nullptr;
    const char *why = nullptr;
    status_t res = pemb_zmq_check_header(zcb->header, hlen, &digit, &tag, &why);
    // Applied only to a header that passed, so that a bad header keeps its own more exact reason.
    if (res == STATUS_OK && has_nul) {
        res = STATUS_INVALID_VALUE;
        why = "NUL byte in request";
    }
    if (res != STATUS_OK) {
        log_info("\nzmqapi: REQ message header error (%s)", get_error_string(res));
        log_debug("\nzmqapi: %s", why);
        answer_now(server_cb, session_cb, res, false);
        return res;
    }
    // A missing part and empty parts are treated alike. The header is good at this point, so the
    // tag goes back with the refusal.
    if (!any_payload || used == 0) {
        log_info("\nzmqapi: REQ message missing payload");
        answer_now(server_cb, session_cb, STATUS_MISSING_PARAMETER, true);
        return STATUS_MISSING_PARAMETER;
    }
    // A payload starting with a dot is answered here and runs no command. "." alone gets STATUS_OK
    // and anything longer is not supported. Both return STATUS_SKIPPED because no reply is owed
    // afterwards.
    if (zcb->payload[0] == '.') {
        status_t dot = STATUS_OK;
        if (zcb->payload[1] == 0) {
            log_debug("\nzmqapi: Got dot command (.)");
        } else {
            log_info("\nzmqapi: Got unknown dot command (%s)", zcb->payload);
            dot = STATUS_OPERATION_NOT_SUPPORTED;
        }
        answer_now(server_cb, session_cb, dot, true);
        return STATUS_SKIPPED;
    }
    *header = reinterpret_cast<const xmlChar *>(zcb->header);
    *payload = reinterpret_cast<const xmlChar *>(zcb->payload);
    // From here on the answer is owed by pemb_zmq_send_reply. A capture that cannot be opened does
    // not stop the request, its reply just lacks the output part.
    session_cb->zmq_reply_pending = true;
    if (open_capture(zcb) != STATUS_OK) {
        log_error("\nError: Open ZMQAPI altlog failed (%s)",
                  get_error_string(STATUS_OPERATION_FAILED));
    }
    log_debug("\nzmqapi: REQ message received OK");
    return STATUS_OK;
}

// The first command of a request wins. Commands that it starts in turn find the field set and are
// ignored, so the reply is judged by what the client asked for.
void pemb_zmq_set_command(server_cb_t *server_cb, session_cb_t *, obj_template_t *obj) {
    if (server_cb == nullptr || server_cb->zmqapi_cb == nullptr ||
        server_cb->zmqapi_cb->command != nullptr) {
        return;
    }
    log_debug3("\nzmqapi: Setting command object '%s'", or_empty(obj_get_name(obj)));
    server_cb->zmqapi_cb->command = obj;
}

// Tells whether the work begun by a request is still going on, not whether an answer is owed. That
// is kept in zmq_reply_pending.
bool pemb_zmq_reply_pending(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return false;
    }
    // A get-locks that waits to ask again has not ended: answered early, it would be a
    // success however it ends.
    // A line sent to a group member went to every member: answered once all have replied.
    // A test suite the request started is answered with its outcome, once it has ended.
    return runstack_get_source(server_cb->runstack_context) != RUNSTACK_SOURCE_USER ||
           tessor_ut_active(server_cb) ||
           session_cb->state == MGR_STATE_WAIT_REPLY ||
           group_replies_pending(server_cb, session_cb) ||
           (session_cb->command_mode == CMD_MODE_AUTOLOCK && session_cb->locks_waiting);
}

void pemb_zmq_report_failure(server_cb_t *server_cb, session_cb_t *session_cb,
                             status_t status) {
    // Does nothing when no answer is owed, so it can be called for failures of commands that did
    // not come through the gateway.
    if (server_cb == nullptr || session_cb == nullptr || status == STATUS_OK ||
        !session_cb->zmq_reply_pending) {
        return;
    }
    if (pemb_zmq_reply_pending(server_cb, session_cb)) {
        // Whatever answers later (a clean-up's reply, a script's end) must not say 0.
        if (session_cb->zmq_failure == STATUS_OK) {
            // The first failure is kept, as later ones often only follow from it.
            // pemb_zmq_send_reply picks it up when it is called with STATUS_OK.
            session_cb->zmq_failure = status;
        }
        return;
    }
    // Nothing is still running, so no later step would answer and the reply has to go out now.
    status_t res = pemb_zmq_send_reply(server_cb, session_cb, status);
    if (res != STATUS_OK) {
        log_error("\nError: send pending ZMQAPI reply failed (%s)", get_error_string(res));
    }
}

status_t pemb_zmq_send_reply(server_cb_t *server_cb, session_cb_t *session_cb, status_t status) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    zmqapi_cb_t *zcb = server_cb->zmqapi_cb;
    if (zcb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    // The capture is closed before the file is read below, so that the output is complete.
    close_capture(zcb);
    // A failure passed in by the caller wins over the kept one. The kept one is then cleared, so
    // it cannot colour the next request.
    if (status == STATUS_OK) {
        status = session_cb->zmq_failure;
    }
    session_cb->zmq_failure = STATUS_OK;
    if (session_cb->zmq_header == nullptr) {
        // Nothing is owed to a held request; a request taken but not kept still gets
        // its answer (the socket would go deaf otherwise).
        if (!session_cb->zmq_reply_pending) {
            remove_capture(zcb);
            return STATUS_OPERATION_FAILED;
        }
    }
    // The value is taken over from the session and freed at the end of this function, whether or
    // not it is sent.
    val_value_t *result = take_session_last_reply(session_cb);
    // Without a held header the digit stays '0' and there is no tag, so the answer shrinks to the
    // header and session parts.
    const char *held = session_cb->zmq_header != nullptr ? cs(session_cb->zmq_header) : "";
    char digit = '0';
    if (std::strncmp(held, kReqPrefix, kReqPrefixLen) == 0) {
        char d = held[kReqPrefixLen];
        digit = (d >= '0' && d <= '4') ? d : '0';
    }
    std::string tag = header_tag(held);
    bool has_tag = std::strncmp(held, kReqPrefix, kReqPrefixLen) == 0 &&
                   held[kReqPrefixLen] != 0 && held[kReqPrefixLen + 1] == ' ';
    // A result that is not wanted is treated like no result, and the status text takes its place.
    bool present = result != nullptr && result_wanted(zcb);

    // The data part: the rendered result, or the status text (digit 1).
    xmlChar *data = nullptr;
    uint32_t dlen = 0;
    std::string status_text;
    // 'digit' is what the client asked for and decides how many parts are sent. 'rdigit' says what
    // the data part really holds. An R2 request whose command has no output is answered as R1 with
    // the status text.
    char rdigit = digit;
    if (digit != '0') {
        status_t r = STATUS_OK;
        if (present) {
            r = render(result, digit, &data, &dlen);
            if (r != STATUS_OK) {
                // The writer may have left a partial text. Dropping it leads to the fallback
                // below.
                std::free(data);
                data = nullptr;
            }
        }
        if (data == nullptr) {
            rdigit = '1';
            // When the rendering failed, its error is the text sent, while the S value in the
            // header stays the status of the command.
            const char *msg = get_error_string(r != STATUS_OK ? r : status);
            status_text = msg != nullptr ? msg : "ERROR";
        }
    }
    log_debug2("\nzmqapi: Send response for command '%s'",
               zcb->command != nullptr ? or_empty(obj_get_name(zcb->command)) : "none");
    zcb->text = reply_header(rdigit, status, gateway_id(server_cb), tag, has_tag);
    set_ses_header(server_cb, session_cb, zcb->session);

    char *captured = nullptr;
    uint64_t clen = 0;
    // The buffer stays null when digit 0 was asked, there is no capture file, or its size or
    // content cannot be read. The output part is then left out and the rest is sent as usual.
    if (digit != '0' && !zcb->capture_file.empty() &&
        qorv_file_size(reinterpret_cast<const xmlChar *>(zcb->capture_file.c_str()), &clen) ==
            STATUS_OK &&
        qorv_file_to_buffer(reinterpret_cast<const xmlChar *>(zcb->capture_file.c_str()),
                            &captured) != STATUS_OK) {
        captured = nullptr;
    }
    const bool with_data = digit != '0';
    // A reply has two parts for digit 0, three with data and four with captured output. Each flag
    // has to foresee the next part, which is why everything is prepared before the first send.
    status_t res = send_str(zcb->responder, "responder", zcb->text, true);
    if (res == STATUS_OK) {
        res = send_str(zcb->responder, "responder", zcb->session, with_data);
    }
    if (res == STATUS_OK && with_data) {
        if (data != nullptr) {
            res = send_part(zcb->responder, "responder", data, dlen, captured != nullptr);
        } else {
            res = send_str(zcb->responder, "responder", status_text, captured != nullptr);
        }
    }
    if (res == STATUS_OK && captured != nullptr) {
        res = send_part(zcb->responder, "responder", captured, std::strlen(captured), false);
    }
    // The clean-up runs whether or not the sends worked. The request is then finished in either
    // case, and the session is ready to take the next one.
    std::free(captured);
    std::free(data);
    val_free_value(result);
    remove_capture(zcb);
    std::free(session_cb->zmq_header);
    session_cb->zmq_header = nullptr;
    std::free(session_cb->zmq_command);
    session_cb->zmq_command = nullptr;
    session_cb->zmq_reply_pending = false;
    zcb->command = nullptr;
    return res;
}

/* ==== events ==== */

void pemb_zmq_publish_event(server_cb_t *server_cb, session_cb_t *session_cb,
                            mgr_not_msg_t_ *msg) {
    if (server_cb == nullptr || session_cb == nullptr || msg == nullptr) {
        log_error("\nError: %s has NULL parameters", "pemb_zmq_publish_event");
        return;
    }
    // Either the event value or its name is enough. With the name alone, module and revision stay
    // "none" and no body is sent.
    if (msg->event == nullptr && msg->event_name == nullptr) {
        log_info("\n%s: no eventType found", "pemb_zmq_publish_event");
        return;
    }
    zmqapi_cb_t *zcb = server_cb->zmqapi_cb;
    if (zcb == nullptr || zcb->publisher == nullptr) {
        return;
    }
    const val_value_t *ev = msg->event;
    const char *module = "none";
    const char *revision = "none";
    const char *name = msg->event_name != nullptr ? cs(msg->event_name) : "none";
    if (ev != nullptr) {
        name = or_empty(val_name(ev));
        if (const xmlChar *m = val_get_mod_name(ev); m != nullptr) {
            module = cs(m);
            // The module of the event's own object is preferred because it gives the exact
            // revision in use. The search by name, without a revision, is the fallback.
            const qorv_module_t *mod = ev->obj != nullptr ? obj_get_mod(ev->obj) : nullptr;
            if (mod == nullptr) {
                mod = qorv_find_module(m, nullptr);
            }
            const xmlChar *rev = mod != nullptr ? qorv_get_modversion(mod) : nullptr;
            revision = rev != nullptr ? cs(rev) : "none";
        }
    }
    // Only the two YANG-Push update notifications are typed "data". All others, including the
    // remaining ones of that module, are "stream".
    const bool data = std::strcmp(module, "ietf-yang-push") == 0 &&
                      (std::strcmp(name, "push-update") == 0 ||
                       std::strcmp(name, "push-change-update") == 0);
    xmlChar now[TSTAMP_MIN_SIZE + 10] = {0};
    // The event's own time is used when it has one, so a delayed event keeps its original time.
    const char *time = msg->event_time != nullptr ? cs(msg->event_time) : nullptr;
    if (time == nullptr) {
        tstamp_datetime(now);
        time = cs(now);
    }
    char *text = pemb_zmq_event_text(data ? "data" : "stream", time, module, revision, name, "/");
    // Preset for the case that the text could not be built, which then ends in the same error
    // message as a failed send.
    status_t res = STATUS_INTERNAL_MEM;
    if (text != nullptr) {
        res = do_send_event(server_cb, session_cb, text, ev);
    }
    std::free(text);
    if (res != STATUS_OK) {
        log_error("\nError: zmqapi send event failed (%s)", get_error_string(res));
    }
}

void pemb_zmq_ch_session_ready(server_cb_t *server_cb, session_cb_t *session_cb) {
    gw_event(server_cb, session_cb, "callhome-start", "pemb_zmq_ch_session_ready");
}

// The session block must still exist at this point, because the session part reads its id and
// name.
void pemb_zmq_session_closed(server_cb_t *server_cb, session_cb_t *session_cb) {
    gw_event(server_cb, session_cb, "session-closed", "pemb_zmq_session_closed");
}
