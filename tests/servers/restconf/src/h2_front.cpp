// HTTP/2 front of the RESTCONF test server; see h2_front.h.
#include "h2_front.h"

#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rcs {

namespace {

// Applied by take_head while the blank line that ends the headers has not come, so an answer
// without one cannot grow 'in' without bound.
constexpr size_t kMaxHead = 64 * 1024;  // an answer's status line and headers

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, and char may be signed; hence the
    // cast to unsigned char first.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One HTTP/2 stream and the HTTP/1.1 exchange that serves it.
struct Stream {
    int32_t id = 0;
    std::string method, path, authority;
    // Regular fields only; on_header keeps the pseudo-headers apart, in the strings above or not
    // at all.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // -1 before the request is complete, and again once the answer has ended or the stream is
    // reset; serve_h2 polls only streams where it is set.
    int backend = -1;       // our end of the socket pair to libmicrohttpd
    std::string in;         // the answer's bytes not read yet
    bool head_done = false;
    bool chunked = false;
    long long remaining = -1;  // Content-Length left; -1: until the connection ends
    // Where take_body stands in the chunked coding. It is kept between reads because a read can
    // end at any byte of a chunk.
    enum class Chunk { Size, Data, DataEnd, Done } chunk = Chunk::Size;
    size_t chunk_left = 0;
    std::string out;        // body bytes for DATA frames
    // read_body signals the end of the stream only when this is set and 'out' is empty as well.
    bool finished = false;  // the whole body is in 'out'
    bool event_stream = false;  // the answer is text/event-stream

    ~Stream() {
        if (backend >= 0) close(backend);
    }
};

// The state of one HTTP/2 connection. It lives on the stack of serve_h2 and is the user pointer of
// the nghttp2 callbacks, which run inside that function's calls, so it needs no lock.
struct Conn {
    SSL *ssl = nullptr;
    H2Options options;
    unsigned number = 0;  // of the connection, in the trace
    MHD_Daemon *daemon = nullptr;
    sockaddr_storage peer{};
    socklen_t peer_len = 0;
    nghttp2_session *session = nullptr;
    // Filled by on_begin_headers and emptied by on_close. A Stream pointer must not be kept across
    // an nghttp2 call that can close streams.
    std::map<int32_t, std::unique_ptr<Stream>> streams;

    Stream *find(int32_t id) {
        auto it = streams.find(id);
        return it == streams.end() ? nullptr : it->second.get();
    }
};

const char *frame_name(uint8_t type) {
    // The index is the frame type's number on the wire, from DATA at 0 to CONTINUATION at 9, so
    // the order must stay.
    static const char *const kNames[] = {"DATA", "HEADERS", "PRIORITY", "RST_STREAM", "SETTINGS",
                                         "PUSH_PROMISE", "PING", "GOAWAY", "WINDOW_UPDATE", "CONTINUATION"};
    return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "EXTENSION";
}

// One line per frame: "<-" came from the client, "->" went to it.
void trace_frame(const Conn *c, const char *dir, const nghttp2_frame *frame) {
    if (!c->options.trace) return;
    std::string text = "restconf-server: h2 connection " + std::to_string(c->number) + " " + dir + " " +
                       frame_name(frame->hd.type) + " stream " + std::to_string(frame->hd.stream_id);
    // The type is tested before the flag because the same bit means ACK on SETTINGS and PING
    // frames.
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
        text += " END_STREAM";
    }
    if (frame->hd.type == NGHTTP2_DATA) text += " length " + std::to_string(frame->hd.length);
    if (frame->hd.type == NGHTTP2_RST_STREAM) {
        text += std::string(" ") + nghttp2_http2_strerror(frame->rst_stream.error_code);
    }
    if (frame->hd.type == NGHTTP2_GOAWAY) {
        text += " last-stream " + std::to_string(frame->goaway.last_stream_id) + " " +
                nghttp2_http2_strerror(frame->goaway.error_code);
    }
    // The line is built first and written in one call, so output from another thread cannot land
    // in the middle of it.
    std::fprintf(stderr, "%s\n", text.c_str());
}

void reset(Conn *c, Stream *s) {
    // This only queues the RST_STREAM frame; the next nghttp2_session_send sends it. The Stream
    // stays in the map until on_close, so callers may still hold the pointer after reset().
    nghttp2_submit_rst_stream(c->session, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_INTERNAL_ERROR);
    if (s->backend >= 0) close(s->backend);
    // Marks the descriptor as gone, so that neither the poll loop nor the destructor uses a number
    // the system may have given out again.
    s->backend = -1;
}

// The stream's request as HTTP/1.1 on a new libmicrohttpd connection.
bool start_backend(Conn *c, Stream *s) {
    int sp[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) return false;
    // libmicrohttpd takes over sp[1], also when the call fails, so only sp[0] is closed here. The
    // client's own address goes along, since a socket pair has none to show.
    if (MHD_add_connection(c->daemon, sp[1], reinterpret_cast<sockaddr *>(&c->peer), c->peer_len) != MHD_YES) {
        close(sp[0]);
        return false;
    }
    // Set before anything is written: if a write fails below, on_frame calls reset(), which closes
    // this end.
    s->backend = sp[0];
    // ":path" carries the query too, so it goes into the request line as it is. HTTP/1.1 demands a
    // Host field, so a request without ":authority" gets "localhost".
    std::string req = s->method + " " + s->path + " HTTP/1.1\r\nHost: " +
                      (s->authority.empty() ? std::string("localhost") : s->authority) + "\r\n";
    for (const auto &h : s->headers) {
        // Fields that belong to one HTTP/1.1 connection, or that this function writes itself.
        // Plain comparison is enough because HTTP/2 field names are lower case.
        if (h.first == "connection" || h.first == "host" || h.first == "content-length" ||
            h.first == "te" || h.first == "transfer-encoding") {
            continue;
        }
        req += h.first + ": " + h.second + "\r\n";
    }
    // The length is that of the collected body, not what the client declared. An empty POST gets
    // "Content-Length: 0"; a GET without a body gets no such field.
    if (!s->body.empty() || s->method == "POST" || s->method == "PUT" || s->method == "PATCH") {
        req += "Content-Length: " + std::to_string(s->body.size()) + "\r\n";
    }
    // Makes libmicrohttpd close the pair after the answer, which is the only end mark for a body
    // with neither a length nor chunks.
    req += "Connection: close\r\n\r\n";
    req += s->body;
    size_t done = 0;
    while (done < req.size()) {
        // A write may take just part of the request, so 'done' moves on by what was accepted.
        ssize_t w = write(s->backend, req.data() + done, req.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

ssize_t read_body(nghttp2_session *, int32_t id, uint8_t *buf, size_t length, uint32_t *flags,
                  nghttp2_data_source *, void *user) {
    Stream *s = static_cast<Conn *>(user)->find(id);
    // Fails this one stream only; the connection and its other streams go on.
    if (s == nullptr) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    // nghttp2 pulls at most 'length' bytes a call. With 20000 bytes in 'out' and a length of
    // 16384, the first call hands over 16384 and the next 3616.
    size_t n = std::min(length, s->out.size());
    std::memcpy(buf, s->out.data(), n);
    s->out.erase(0, n);
    // The end can go out with the last bytes, or with n = 0 when it became known only after 'out'
    // had been drained.
    if (s->out.empty() && s->finished) {
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }
    // Nothing to send yet: DEFERRED parks the stream until on_backend calls
    // nghttp2_session_resume_data. Without that call it would not be asked again.
    return n == 0 ? static_cast<ssize_t>(NGHTTP2_ERR_DEFERRED) : static_cast<ssize_t>(n);
}

// The status line and headers of the answer: the stream's HEADERS frame. False: the
// answer is no HTTP (the stream is reset).
bool take_head(Conn *c, Stream *s) {
    size_t end = s->in.find("\r\n\r\n");
    // True with head_done still false means "read more"; on_backend tells the two apart by
    // head_done.
    if (end == std::string::npos) return s->in.size() <= kMaxHead;
    std::string head = s->in.substr(0, end);
    s->in.erase(0, end + 4);
    // "HTTP/1.1 200" has 12 characters, and the status starts at offset 9, which the atoi below
    // relies on.
    if (head.compare(0, 7, "HTTP/1.") != 0 || head.size() < 12) return false;
    int status = std::atoi(head.c_str() + 9);
    if (status < 100 || status > 999) return false;
    std::vector<std::pair<std::string, std::string>> out;
    // HTTP/2 wants pseudo-headers ahead of the regular fields, so ":status" goes in first.
    out.emplace_back(":status", std::to_string(status));
    size_t pos = head.find("\r\n");
    // 'pos' stands on the CRLF before the line being read, so the line begins at pos + 2 and is
    // next - pos - 2 long. The last line has no CRLF after it, as that was cut off with the blank
    // line.
    while (pos != std::string::npos) {
        size_t next = head.find("\r\n", pos + 2);
        std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        pos = next;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        // For a value of blanks alone the search gives npos, and erase(0, npos) then leaves it
        // empty.
        value.erase(0, value.find_first_not_of(" \t"));
        // HTTP/2 has no transfer codings: the field is dropped here, and take_body undoes the
        // chunks before the bytes become DATA frames.
        if (name == "transfer-encoding") {
            s->chunked = lower(value).find("chunked") != std::string::npos;
            continue;
        }
        if (name == "content-length") s->remaining = std::atoll(value.c_str());
        if (name == "content-type") s->event_stream = lower(value).rfind("text/event-stream", 0) == 0;
        // Fields about the HTTP/1.1 connection, which HTTP/2 does not allow in an answer.
        if (name == "connection" || name == "keep-alive" || name == "proxy-connection" || name == "upgrade") {
            continue;
        }
        out.emplace_back(name, value);
    }
    // With both fields present the chunked coding decides where the body ends, as HTTP/1.1
    // prescribes.
    if (s->chunked) s->remaining = -1;
    // These answers carry no body, whatever Content-Length says. Without this, on_backend would
    // take the missing bytes for a cut body and reset the stream.
    if (s->method == "HEAD" || status == 204 || status == 304) s->finished = true;
    std::vector<nghttp2_nv> nva;
    // The entries point into the strings of 'out', which must not change from here on. With no
    // flags set nghttp2 makes its own copies, so 'out' may go when the function returns.
    for (auto &h : out) {
        nva.push_back({reinterpret_cast<uint8_t *>(h.first.data()), reinterpret_cast<uint8_t *>(h.second.data()),
                       h.first.size(), h.second.size(), NGHTTP2_NV_FLAG_NONE});
    }
    nghttp2_data_provider prd{};
    prd.read_callback = read_body;
    s->head_done = true;
    return nghttp2_submit_response(c->session, s->id, nva.data(), nva.size(), &prd) == 0;
}

// The answer's body bytes in 'in' moved to 'out' (chunked transfer coding undone).
void take_body(Stream *s) {
    // Bytes after a complete body are thrown away.
    if (s->finished) {
        s->in.clear();
        return;
    }
    if (!s->chunked) {
        // No more than the declared length is passed on: with 5 bytes remaining and 8 in 'in', 5
        // move to 'out' and 3 are dropped.
        size_t n = s->remaining < 0 ? s->in.size()
                                    : std::min(s->in.size(), static_cast<size_t>(s->remaining));
        s->out.append(s->in, 0, n);
        s->in.clear();
        if (s->remaining >= 0) {
            s->remaining -= static_cast<long long>(n);
            s->finished = s->remaining == 0;
        }
        return;
    }
    // Runs until the input is used up or the body ends. For "4\r\nabcd\r\n0\r\n\r\n": Size reads
    // 4, Data moves "abcd", DataEnd drops the CRLF, Size reads 0, and Done finishes.
    for (;;) {
        if (s->chunk == Stream::Chunk::Size) {
            size_t eol = s->in.find("\r\n");
            if (eol == std::string::npos) return;
            // strtoul stops at the first character that is no hex digit, so a chunk extension is
            // ignored: "1a;x" gives 26.
            s->chunk_left = std::strtoul(s->in.c_str(), nullptr, 16);
            s->in.erase(0, eol + 2);
            s->chunk = s->chunk_left == 0 ? Stream::Chunk::Done : Stream::Chunk::Data;
        } else if (s->chunk == Stream::Chunk::Data) {
            size_t n = std::min(s->chunk_left, s->in.size());
            s->out.append(s->in, 0, n);
            s->in.erase(0, n);
            s->chunk_left -= n;
            // The rest of this chunk has not arrived; chunk_left carries the count over to the
            // next call.
            if (s->chunk_left > 0) return;
            s->chunk = Stream::Chunk::DataEnd;
        } else if (s->chunk == Stream::Chunk::DataEnd) {
            // The CRLF after the data may itself be split between two reads, so both bytes are
            // awaited.
            if (s->in.size() < 2) return;
            s->in.erase(0, 2);
            s->chunk = Stream::Chunk::Size;
        } else {
            s->finished = true;  // trailers, if any, are not passed on
            s->in.clear();
            return;
        }
    }
}

// What the stream's libmicrohttpd connection says next.
void on_backend(Conn *c, Stream *s) {
    char buf[16384];
    ssize_t n = read(s->backend, buf, sizeof buf);
    // Nothing is lost: the descriptor stays readable and the next poll reports it again.
    if (n < 0 && errno == EINTR) return;
    if (n > 0) {
        s->in.append(buf, static_cast<size_t>(n));
    } else {
        // End of file and a read error are treated alike; whether the answer was complete is
        // worked out below from the parser's state.
        close(s->backend);
        s->backend = -1;
    }
    if (!s->head_done && !take_head(c, s)) {
        reset(c, s);
        return;
    }
    // The headers are still incomplete, which is fine as long as more bytes can come.
    if (!s->head_done) {
        if (s->backend < 0) reset(c, s);  // ended before its headers
        return;
    }
    take_body(s);
    if (s->backend < 0 && !s->finished) {
        // Ended early: a body cut short is a broken stream, not a shorter answer.
        if (s->remaining > 0 || (s->chunked && s->chunk != Stream::Chunk::Done)) {
            reset(c, s);
            return;
        }
        s->finished = true;  // delimited by the end of the connection
    }
    // Wakes a stream that read_body had deferred; the frames themselves go out at the top of the
    // loop in serve_h2.
    nghttp2_session_resume_data(c->session, s->id);
}

ssize_t on_send(nghttp2_session *, const uint8_t *data, size_t length, int, void *user) {
    SSL *ssl = static_cast<Conn *>(user)->ssl;
    int n = SSL_write(ssl, data, static_cast<int>(length));
    // The failure code makes nghttp2_session_send fail, on which serve_h2 leaves its loop and ends
    // the connection.
    return n <= 0 ? NGHTTP2_ERR_CALLBACK_FAILURE : n;
}

int on_begin_headers(nghttp2_session *, const nghttp2_frame *frame, void *user) {
    // Only the HEADERS frame that opens a request makes a Stream; a later HEADERS frame on the
    // same stream is of another category.
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto *c = static_cast<Conn *>(user);
    if (c->options.lone_streams) {
        for (auto &entry : c->streams) {
            Stream *open = entry.second.get();
            // event_stream is known only after take_head has seen the answer's headers, so a
            // stream still waiting for them is left alone, as is one whose answer has ended.
            if (!open->event_stream || open->backend < 0) continue;
            if (c->options.trace) {
                std::fprintf(stderr, "restconf-server: h2 connection %u: request on stream %d beside event stream %d, "
                             "which is reset\n", c->number, frame->hd.stream_id, open->id);
            }
            reset(c, open);
        }
    }
    auto s = std::make_unique<Stream>();
    s->id = frame->hd.stream_id;
    // Entered before on_header runs for this frame, which looks the stream up by its id.
    c->streams[s->id] = std::move(s);
    return 0;
}

int on_header(nghttp2_session *, const nghttp2_frame *frame, const uint8_t *name, size_t namelen,
              const uint8_t *value, size_t valuelen, uint8_t, void *user) {
    Stream *s = static_cast<Conn *>(user)->find(frame->hd.stream_id);
    if (s == nullptr) return 0;
    std::string n(reinterpret_cast<const char *>(name), namelen);
    std::string v(reinterpret_cast<const char *>(value), valuelen);
    // Names with a leading ':' are pseudo-headers. Others than these three, such as ":scheme", are
    // dropped, as HTTP/1.1 has no place for them.
    if (n == ":method") s->method = v;
    else if (n == ":path") s->path = v;
    else if (n == ":authority") s->authority = v;
    else if (n[0] != ':') s->headers.emplace_back(n, v);
    return 0;
}

int on_data(nghttp2_session *, uint8_t, int32_t id, const uint8_t *data, size_t len, void *user) {
    Stream *s = static_cast<Conn *>(user)->find(id);
    // The body is collected whole, because start_backend needs its size for Content-Length.
    if (s != nullptr) s->body.append(reinterpret_cast<const char *>(data), len);
    return 0;
}

int on_frame_sent(nghttp2_session *, const nghttp2_frame *frame, void *user) {
    trace_frame(static_cast<Conn *>(user), "->", frame);
    return 0;
}

int on_frame(nghttp2_session *, const nghttp2_frame *frame, void *user) {
    auto *c = static_cast<Conn *>(user);
    trace_frame(c, "<-", frame);
    // A request is complete at END_STREAM, which sits on the HEADERS frame when there is no body
    // and on the last DATA frame otherwise.
    if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
        return 0;
    }
    Stream *s = c->find(frame->hd.stream_id);
    if (s != nullptr && s->backend < 0 && !start_backend(c, s)) reset(c, s);
    return 0;
}

int on_close(nghttp2_session *, int32_t id, uint32_t error_code, void *user) {
    auto *c = static_cast<Conn *>(user);
    if (c->options.trace) {
        std::fprintf(stderr, "restconf-server: h2 connection %u stream %d closed (%s)\n", c->number, id,
                     nghttp2_http2_strerror(error_code));
    }
    c->streams.erase(id);  // its libmicrohttpd connection ends too
    return 0;
}

}  // namespace

int select_h2(SSL *, const unsigned char **out, unsigned char *outlen, const unsigned char *in,
              unsigned int inlen, void *) {
    // The client's list is a row of names, each after a byte with its length. For "h2" then
    // "http/1.1" the lengths stand at offsets 0 and 3. The result points into 'in' and is not a
    // copy.
    for (unsigned int i = 0; i < inlen;) {
        unsigned int len = in[i];
        // An entry that claims to run past the list ends the search, which keeps memcmp inside the
        // buffer.
        if (i + 1 + len > inlen) break;
        if (len == 2 && std::memcmp(in + i + 1, "h2", 2) == 0) {
            *out = in + i + 1;
            *outlen = 2;
            return SSL_TLSEXT_ERR_OK;
        }
        i += 1 + len;
    }
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

void serve_h2(SSL *ssl, int fd, MHD_Daemon *daemon, const sockaddr_storage &peer, socklen_t peer_len,
              const H2Options &options) {
    Conn c;
    c.ssl = ssl;
    c.options = options;
    // Shared by all connections of the process, hence atomic; the first one gets number 1.
    static std::atomic<unsigned> connections{0};
    c.number = ++connections;
    if (options.trace) std::fprintf(stderr, "restconf-server: h2 connection %u opened\n", c.number);
    c.daemon = daemon;
    c.peer = peer;
    c.peer_len = peer_len;
    nghttp2_session_callbacks *cbs = nullptr;
    if (nghttp2_session_callbacks_new(&cbs) != 0) return;
    nghttp2_session_callbacks_set_send_callback(cbs, on_send);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(cbs, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, on_data);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, on_frame);
    nghttp2_session_callbacks_set_on_frame_send_callback(cbs, on_frame_sent);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, on_close);
    int rv = nghttp2_session_server_new(&c.session, cbs, &c);
    // The session has its own copy of the callbacks, so the set can go whether or not the session
    // was made.
    nghttp2_session_callbacks_del(cbs);
    if (rv != 0) return;
    nghttp2_settings_entry iv[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
    // Only queued here. The first send in the loop puts it on the wire, where SETTINGS has to be
    // the server's first frame.
    nghttp2_submit_settings(c.session, NGHTTP2_FLAG_NONE, iv, 1);
    char buf[16384];
    for (;;) {
        // Sending comes first in each round, so that what the callbacks and on_backend queued in
        // the last one is out before poll may block without limit.
        if (nghttp2_session_send(c.session) != 0) break;
        if (!nghttp2_session_want_read(c.session) && !nghttp2_session_want_write(c.session)) break;
        // Slot 0 is the client; slot i + 1 belongs to the stream ids[i]. Both lists are built anew
        // each round because streams come and go.
        std::vector<pollfd> fds = {{fd, POLLIN, 0}};
        std::vector<int32_t> ids;
        for (auto &entry : c.streams) {
            if (entry.second->backend >= 0) {
                fds.push_back({entry.second->backend, POLLIN, 0});
                ids.push_back(entry.first);
            }
        }
        // Bytes that OpenSSL has already decrypted do not show on the socket. Without this check
        // poll could sleep while a frame lies ready; with it the timeout is 0.
        bool pending = SSL_pending(ssl) > 0;
        if (poll(fds.data(), fds.size(), pending ? 0 : -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (pending || fds[0].revents) {
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) break;
            // Runs the receive callbacks, which can open backends and reset or remove streams, so
            // the lists made above may be out of date afterwards.
            if (nghttp2_session_mem_recv(c.session, reinterpret_cast<uint8_t *>(buf), static_cast<size_t>(n)) < 0) {
                break;
            }
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            // Hence the stream is looked up again by id, and its descriptor compared with the one
            // polled, before it is read.
            Stream *s = fds[i + 1].revents ? c.find(ids[i]) : nullptr;
            if (s != nullptr && s->backend == fds[i + 1].fd) on_backend(&c, s);
        }
    }
    if (options.trace) std::fprintf(stderr, "restconf-server: h2 connection %u ended\n", c.number);
    nghttp2_session_del(c.session);
}

}  // namespace rcs
