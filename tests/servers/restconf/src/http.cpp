// HTTP side of the RESTCONF test server; see http.h.
//
// A request's life: the URI callback records the raw request line (libmicrohttpd would
// otherwise decode it), the handler collects the body, then serve() logs the request,
// takes the injected fault, checks credentials and routes; the reply passes through
// send_reply(), where a fault may still garble or cut it, as a broken server would.
#include "http.h"

#include <arpa/inet.h>
#include <poll.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "ops.h"

namespace rcs {

namespace {

const char kRestconfNs[] = "urn:ietf:params:xml:ns:yang:ietf-restconf";
// 16 MiB, checked in handle() against the sum of the pieces received; a body of exactly this size
// is still accepted.
const size_t kMaxBody = 16 * 1024 * 1024;
// Held by record() while it appends, since each connection has a thread of its own and all write
// to one log.
std::mutex g_log_mu;

struct Reply {
    int status = 200;
    std::string body;
    // Empty when there is no body to describe; send_reply then adds no Content-Type.
    std::string ctype;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A reply sent before routing ends (OPTIONS): thrown past the route.
struct Early {
    Reply reply;
};

// Made by uri_cb, filled by handle(), used by Serve and deleted by completed_cb, so it lasts
// exactly as long as one request.
struct Request {
    // uri, path and query are as the client sent them, still percent-encoded; each route decodes
    // what it needs.
    std::string uri, path, query, method, version;
    std::string body;
    // Tells the first call of handle(), which comes before the body, from the later ones.
    bool started = false;
    bool too_big = false;
    // Set once the body's media type has been accepted. From then on req_enc also picks the
    // encoding of the answer when the client sends no Accept.
    bool has_req_enc = false;
    Enc req_enc = Enc::json;
    bool has_fault = false;
    Fault fault;
    std::vector<std::pair<std::string, std::string>> query_items;
};

std::string header(MHD_Connection *c, const char *name) {
    const char *v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
    // A missing header and an empty one look the same to callers.
    return v ? v : "";
}

std::string lower(std::string s) {
    for (char &ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t");
    // Must come before find_last_not_of, as a string of blanks has no last character to cut after.
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool base64_decode(const std::string &in, std::string *out) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out->clear();
    // Unpadded input is refused: the length has to be a multiple of 4.
    if (in.size() % 4) return false;
    unsigned val = 0;
    int bits = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        char ch = in[i];
        if (ch == '=') {
            // '=' may stand only in the last two places. In a string of 4, i = 2 passes (4 < 4 is
            // false) and i = 1 fails (3 < 4).
            if (i + 2 < in.size()) return false;
            continue;
        }
        size_t p = chars.find(ch);
        if (p == std::string::npos) return false;
        // Six bits go in per character, and a byte comes out when eight are there. "dT" gives 29 *
        // 64 + 19 = 1875 in 12 bits; shifted right by 4 that is 117, 'u', with 4 bits kept for the
        // next byte.
        val = (val << 6) | static_cast<unsigned>(p);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *out += static_cast<char>((val >> bits) & 0xff);
        }
    }
    return true;
}

// RFC 8040, section 5.2: the Accept header, else the request's encoding, else ours.
Enc reply_encoding(MHD_Connection *c, Enc fallback) {
    std::string accept = trim(header(c, "Accept"));
    if (accept.empty()) return fallback;
    size_t start = 0;
    // The first type known here wins and parameters are cut off, so weights do not count:
    // "application/xml;q=0.1, application/json" gives XML.
    for (;;) {
        size_t comma = accept.find(',', start);
        std::string item = accept.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::string media = lower(trim(item.substr(0, item.find(';'))));
        if (media == "application/yang-data+json" || media == "application/json") return Enc::json;
        if (media == "application/yang-data+xml" || media == "application/xml" || media == "text/xml") return Enc::xml;
        // A wildcard leaves the choice to the caller's fallback, unless an earlier item in the
        // list has already decided.
        if (media == "*/*" || media == "application/*") return fallback;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    throw rc_error(406, "invalid-value", "cannot answer in '" + accept + "'");
}

Enc body_encoding(MHD_Connection *c) {
    std::string ctype = header(c, "Content-Type");
    // Stricter than reply_encoding: "application/json" is fine in Accept but gets a 415 as the
    // type of a body. Parameters such as a charset are ignored.
    std::string media = lower(trim(ctype.substr(0, ctype.find(';'))));
    if (media == "application/yang-data+json") return Enc::json;
    if (media == "application/yang-data+xml") return Enc::xml;
    throw rc_error(415, "invalid-value",
                   "unsupported media type '" + media +
                       "'; RESTCONF bodies are application/yang-data+json or application/yang-data+xml");
}

Reply plain(int status, const std::string &text) {
    Reply r;
    r.status = status;
    r.body = text;
    r.ctype = "text/plain";
    return r;
}

Reply data_reply(int status, std::string body, Enc enc) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.ctype = media_type(enc);
    return r;
}

// Both ways out are exceptions, so a route calls this before it changes anything. The list is
// built in full first, because the OPTIONS answer and the 405 both carry it: GET and HEAD give
// "GET, HEAD, OPTIONS".
void only(const char *method, std::initializer_list<const char *> allowed) {
    std::string allow;
    bool ok = false;
    for (const char *a : allowed) {
        allow += (allow.empty() ? "" : ", ") + std::string(a);
        ok = ok || !std::strcmp(a, method);
    }
    allow += ", OPTIONS";
    if (!std::strcmp(method, "OPTIONS")) {
        Early e;
        e.reply.headers.emplace_back("Allow", allow);
        // Only resources that take PATCH tell which patch formats they accept.
        if (allow.find("PATCH") != std::string::npos) {
            e.reply.headers.emplace_back("Accept-Patch", "application/yang-data+xml, application/yang-data+json");
        }
        throw e;
    }
    if (!ok) {
        RcError err = rc_error(405, "operation-not-supported", std::string("method ") + method + " not allowed");
        err.headers.emplace_back("Allow", allow);
        throw err;
    }
}

// Query parameters a resource takes (RFC 8040, section 4.8), with their values checked.
void check_query(const Request &r, std::initializer_list<const char *> allowed) {
    std::set<std::string> seen;
    for (const auto &kv : r.query_items) {
        bool ok = false;
        for (const char *a : allowed) ok = ok || kv.first == a;
        if (!ok) throw rc_error(400, "invalid-value", "unsupported query parameter '" + kv.first + "'");
        if (!seen.insert(kv.first).second) throw rc_error(400, "invalid-value", "query parameter '" + kv.first + "' repeated");
        const std::string &v = kv.second;
        bool good = true;
        if (kv.first == "depth" && v != "unbounded") {
            char *end = nullptr;
            long d = std::strtol(v.c_str(), &end, 10);
            // The whole value must be a number: "5x" leaves *end at 'x' and fails. A value too
            // large for long comes back as LONG_MAX and falls to the upper limit.
            good = !v.empty() && !*end && d >= 1 && d <= 65535;
        } else if (kv.first == "content") {
            good = v == "config" || v == "nonconfig" || v == "all";
        } else if (kv.first == "with-defaults") {
            good = v == "report-all" || v == "trim" || v == "explicit" || v == "report-all-tagged";
        } else if (kv.first == "fields") {
            good = !v.empty();
        }
        // Parameters without a rule above, such as "insert" or "point", arrive here with 'good'
        // still true.
        if (!good) throw rc_error(400, "invalid-value", "bad value '" + v + "' for '" + kv.first + "'");
    }
}

std::string query_value(const Request &r, const char *key) {
    for (const auto &kv : r.query_items) {
        if (kv.first == key) return kv.second;
    }
    // Absent and empty give the same result, so a caller that must tell them apart has to walk
    // query_items itself, as datastore() does.
    return "";
}

bool starts_with(const std::string &s, const std::string &p) { return s.compare(0, p.size(), p) == 0; }

// ---- the event-stream and cut-short responses

struct StreamCtx {
    HttpServer *server = nullptr;
    Subscriber sub;
    Enc enc = Enc::json;
    bool has_fault = false;
    Fault fault;
    // Text made but not yet taken by libmicrohttpd; a new item is fetched only when this is empty.
    std::string out;
    // Set with the half event of "close-mid-body": the half goes out first, and the next call then
    // breaks the connection off.
    bool close_after = false;
    bool finished = false;
    // Kept in step with the hub, so that each subscription is ended once, either in stream_read or
    // in stream_free.
    bool subscribed = false;
};

ssize_t stream_read(void *cls, uint64_t, char *buf, size_t max) {
    auto *s = static_cast<StreamCtx *>(cls);
    // Loops until there is text or the stream is over, so the function does not return 0 bytes for
    // want of an item.
    while (s->out.empty()) {
        if (s->close_after) return MHD_CONTENT_READER_END_WITH_ERROR;
        if (s->finished) return MHD_CONTENT_READER_END_OF_STREAM;
        StreamItem item;
        // No item came: a line that starts with ':' is a comment in an event stream, so it shows
        // the connection is alive without giving the client an event.
        if (!s->server->hub().pop(&s->sub, s->server->config().keepalive, &item)) {
            s->out = ":keep-alive\n";
            break;
        }
        switch (item.kind) {
        case StreamItem::keepalive: s->out = ":keep-alive\n"; break;
        case StreamItem::event: {
            std::string text = event_text(s->server->store(), item, s->enc);
            // Half the event followed by a blank line: the client sees a properly ended event
            // whose content is broken.
            if (s->has_fault && s->fault.mode == "malformed-body") text = text.substr(0, text.size() / 2) + "\n\n";
            if (s->has_fault && s->fault.mode == "close-mid-body") {
                text = text.substr(0, text.size() / 2);
                s->close_after = true;
            }
            s->out = text;
            break;
        }
        case StreamItem::end:
            // Leave the subscriber list before the client can see the end, so a test that
            // opens the next stream never counts this one.
            s->server->hub().unsubscribe(&s->sub);
            // Cleared so that stream_free does not unsubscribe a second time.
            s->subscribed = false;
            s->finished = true;
            break;
        // Unlike 'end', this breaks the connection off, so the client sees a failure and not an
        // orderly finish.
        case StreamItem::drop:
            s->server->hub().unsubscribe(&s->sub);
            s->subscribed = false;
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
    }
    // An event larger than 'max' goes out over several calls: 5000 bytes with a limit of 4096
    // leave 904 in 'out' for the next one.
    size_t n = std::min(max, s->out.size());
    std::memcpy(buf, s->out.data(), n);
    s->out.erase(0, n);
    return static_cast<ssize_t>(n);
}

void stream_free(void *cls) {
    auto *s = static_cast<StreamCtx *>(cls);
    // Still true when the connection ended from outside, for example because the client left. The
    // hub must forget &s->sub before the memory goes.
    if (s->subscribed) s->server->hub().unsubscribe(&s->sub);
    delete s;
}

struct CutCtx {
    std::string body;
    // How many bytes of the body are really sent; the response announces the full size.
    size_t cut = 0;
};

ssize_t cut_read(void *cls, uint64_t pos, char *buf, size_t max) {
    auto *c = static_cast<CutCtx *>(cls);
    // 'pos' counts the bytes handed over so far. Ending with an error at the cut makes
    // libmicrohttpd close the connection short of the announced length.
    if (pos >= c->cut) return MHD_CONTENT_READER_END_WITH_ERROR;
    size_t n = std::min(max, static_cast<size_t>(c->cut - pos));
    std::memcpy(buf, c->body.data() + pos, n);
    return static_cast<ssize_t>(n);
}

void cut_free(void *cls) { delete static_cast<CutCtx *>(cls); }

const char kGarbage[] = "HTTP/1.1 abc Garbage\r\nConnection: close\r\n\r\n";

// ---- libmicrohttpd trampolines

void *uri_cb(void *, const char *uri, MHD_Connection *) {
    // The returned pointer becomes *con_cls in access_cb, which is how handle() gets the request;
    // completed_cb deletes it.
    auto *r = new Request;
    r->uri = uri ? uri : "";
    size_t q = r->uri.find('?');
    // Without a '?' q is npos and the path is the whole URI.
    r->path = r->uri.substr(0, q);
    if (q != std::string::npos) r->query = r->uri.substr(q + 1);
    return r;
}

void completed_cb(void *, MHD_Connection *, void **con_cls, MHD_RequestTerminationCode) {
    delete static_cast<Request *>(*con_cls);
    *con_cls = nullptr;
}

// The raw path reaches serve() undecoded: keys may hold an encoded '/'.
size_t unescape_cb(void *, MHD_Connection *, char *s) { return std::strlen(s); }

MHD_Result access_cb(void *cls, MHD_Connection *c, const char *, const char *method, const char *version,
                     const char *upload, size_t *upload_size, void **con_cls) {
    // 'cls' is the HttpServer that start() gave to MHD_start_daemon.
    return static_cast<HttpServer *>(cls)->handle(c, method, version, upload, upload_size, con_cls);
}

MHD_Result collect_header(void *cls, MHD_ValueKind, const char *key, const char *value) {
    auto *s = static_cast<std::string *>(cls);
    *s += std::string(key ? key : "") + ": " + (value ? value : "") + "\n";
    // MHD_YES asks for the next header; any other answer would end the walk early.
    return MHD_YES;
}

}  // namespace

// ---- serving one request

namespace {

// One request being answered. It only borrows the server, the connection and the Request, and is
// made by handle() once the body is complete.
struct Serve {
    HttpServer &srv;
    MHD_Connection *c;
    Request &r;

    const ServerConfig &cfg() { return srv.config(); }

    std::string base_url() {
        // Links are built from the Host the client used, so they work from where it stands; the
        // fallback is for a request without one.
        std::string host = header(c, "Host");
        if (host.empty()) host = "127.0.0.1:" + std::to_string(srv.port());
        return std::string(cfg().tls ? "https" : "http") + "://" + host + cfg().entry;
    }

    void record() {
        if (cfg().request_log.empty()) return;
        // The raw URI and the headers go into the log, so a test can see what was on the wire and
        // not how the server read it.
        std::string head = r.method + " " + r.uri + " " + r.version + "\n";
        MHD_get_connection_values(c, MHD_HEADER_KIND, collect_header, &head);
        // Taken after the text of the head is ready and held to the end of the function, so that
        // entries of parallel requests do not mix.
        std::lock_guard<std::mutex> g(g_log_mu);
        FILE *f = std::fopen(cfg().request_log.c_str(), "a");
        // A log that cannot be opened is passed over, and the request is served all the same.
        if (!f) return;
        std::string text = "<!-- request -->\n" + head + "\n" + r.body + "\n";
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }

    void check_auth() {
        if (!cfg().auth) return;
        std::string h = trim(header(c, "Authorization"));
        std::string given;
        size_t sp = h.find(' ');
        // Each part guards the next: without a blank there is no scheme to cut off, and 'given' is
        // compared only after a good decode. The scheme's name is matched in any case, as "basic"
        // or "Basic".
        bool ok = sp != std::string::npos && lower(h.substr(0, sp)) == "basic" &&
                  base64_decode(trim(h.substr(sp + 1)), &given) && given == cfg().user + ":" + cfg().password;
        if (ok) return;
        RcError e = rc_error(401, "access-denied", "authentication failed");
        if (cfg().www_authenticate) e.headers.emplace_back("WWW-Authenticate", "Basic realm=\"restconf\"");
        throw e;
    }

    Reply error_reply(const RcError &e) {
        // The default stays in force when the Accept header is itself the error: reply_encoding
        // throws its 406 again here, and the client still gets a body.
        Enc enc = cfg().default_enc;
        try {
            enc = reply_encoding(c, r.has_req_enc ? r.req_enc : cfg().default_enc);
        } catch (const RcError &) {
        }
        std::string body;
        if (enc == Enc::json) {
            body = "{\n  \"ietf-restconf:errors\": {\n    \"error\": [\n      {\n        \"error-type\": \"" + e.type +
                   "\",\n        \"error-tag\": \"" + json_escape(e.tag) + "\"";
            if (!e.app_tag.empty()) body += ",\n        \"error-app-tag\": \"" + json_escape(e.app_tag) + "\"";
            if (!e.path.empty()) body += ",\n        \"error-path\": \"" + json_escape(e.path) + "\"";
            body += ",\n        \"error-message\": \"" + json_escape(e.message) + "\"";
            // info_json, like info_xml below, goes in as it is, so whoever fills it must supply
            // finished and escaped text.
            if (!e.info_json.empty()) body += ",\n        \"error-info\": {" + e.info_json + "}";
            body += "\n      }\n    ]\n  }\n}\n";
        } else {
            body = "<errors xmlns=\"" + std::string(kRestconfNs) + "\"><error><error-type>" + e.type +
                   "</error-type><error-tag>" + xml_escape(e.tag) + "</error-tag>";
            if (!e.app_tag.empty()) body += "<error-app-tag>" + xml_escape(e.app_tag) + "</error-app-tag>";
            if (!e.path.empty()) {
                std::string decls;
                // The path is rewritten for XML; xml_path also fills 'decls', which goes into the
                // start tag beside it.
                std::string p = srv.store().xml_path(e.path, &decls);
                body += "<error-path" + decls + ">" + xml_escape(p) + "</error-path>";
            }
            body += "<error-message>" + xml_escape(e.message) + "</error-message>";
            if (!e.info_xml.empty()) body += "<error-info>" + e.info_xml + "</error-info>";
            body += "</error></errors>\n";
        }
        Reply rep = data_reply(e.status, body, enc);
        rep.headers = e.headers;
        return rep;
    }

    // The way out for all replies but the event stream. Faults are applied here, after routing, so
    // a request has had its effect on the datastore even if its reply is then spoilt.
    MHD_Result send_reply(Reply rep) {
        if (r.has_fault && r.fault.mode == "bad-status") {
            if (!r.fault.has_arg || r.fault.arg == "garbage") {
                // No response object can hold an invalid status line, so the bytes are written
                // straight to the connection's socket, past libmicrohttpd. The shutdown and MHD_NO
                // then end the connection.
                const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
                if (info) {
                    if (send(info->connect_fd, kGarbage, sizeof kGarbage - 1, MSG_NOSIGNAL) < 0) {
                        // the client is gone already: closing is all that is left
                    }
                    shutdown(info->connect_fd, SHUT_RDWR);
                }
                return MHD_NO;
            }
            int status = std::atoi(r.fault.arg.c_str());
            // An argument that is no status in 100 to 999 becomes 500: "503" gives 503, while
            // "abc" reads as 0 and gives 500.
            rep = plain(status >= 100 && status <= 999 ? status : 500, "injected fault\n");
            rep.headers.emplace_back("Connection", "close");
        }
        bool mangle = r.has_fault && (r.fault.mode == "malformed-body" || r.fault.mode == "close-mid-body");
        // An empty reply such as a 204 has nothing to spoil, so it becomes a 200 with a small body
        // in the encoding of the reply, or JSON if it had none.
        if (mangle && rep.body.empty()) {
            rep.status = 200;
            rep.body = rep.ctype == media_type(Enc::xml)
                           ? "<data xmlns=\"" + std::string(kRestconfNs) + "\"><settings/></data>\n"
                           : "{\"ietf-restconf:data\": {\"rctest:settings\": {}}}\n";
            if (rep.ctype.empty()) rep.ctype = media_type(Enc::json);
        }
        // The length is taken from the shortened text, so the HTTP message is whole and only its
        // content is broken. The minimum of 1 keeps a one-byte body from becoming empty.
        if (r.has_fault && r.fault.mode == "malformed-body") rep.body = rep.body.substr(0, std::max<size_t>(1, rep.body.size() / 2));
        MHD_Response *resp = nullptr;
        if (r.has_fault && r.fault.mode == "close-mid-body") {
            auto *cut = new CutCtx;
            cut->body = rep.body;
            // For a body of 100 bytes the response announces 100, and cut_read stops after 50.
            cut->cut = rep.body.size() / 2;
            resp = MHD_create_response_from_callback(rep.body.size(), 4096, cut_read, cut, cut_free);
        } else {
            // The text must be copied: 'rep' ends with this function, while the response may still
            // be going out.
            resp = MHD_create_response_from_buffer(rep.body.size(), const_cast<char *>(rep.body.data()),
                                                   MHD_RESPMEM_MUST_COPY);
        }
        if (!resp) return MHD_NO;
        for (const auto &h : rep.headers) MHD_add_response_header(resp, h.first.c_str(), h.second.c_str());
        if (!rep.ctype.empty() && !rep.body.empty()) MHD_add_response_header(resp, "Content-Type", rep.ctype.c_str());
        if (cfg().verbose) std::fprintf(stderr, "restconf-server: %s %s %d\n", r.method.c_str(), r.uri.c_str(), rep.status);
        MHD_Result res = MHD_queue_response(c, static_cast<unsigned>(rep.status), resp);
        // Gives up our reference only; the queued response holds its own until it has been sent.
        MHD_destroy_response(resp);
        return res;
    }

    MHD_Result control() {
        std::map<std::string, std::string> params;
        // If a name is repeated, its last value counts.
        for (const auto &kv : r.query_items) params[kv.first] = kv.second;
        // run() has checked the prefix, so the cut is in range; what is left is the command's
        // name.
        std::string cmd = r.path.substr(std::strlen("/test-control/"));
        try {
            // The hub reports a bad command by throwing invalid_argument, which becomes a 400
            // whose line begins with "error" instead of "ok".
            return send_reply(plain(200, "ok " + srv.hub().control(cmd, params) + "\n"));
        } catch (const std::invalid_argument &e) {
            return send_reply(plain(400, std::string("error ") + e.what() + "\n"));
        }
    }

    Reply api_root() {
        only(r.method.c_str(), {"GET", "HEAD"});
        Enc enc = reply_encoding(c, cfg().default_enc);
        // Empty when the configured mode has no YANG library; the member is then left out of both
        // encodings, and library_version() answers 404.
        std::string rev = yanglib_revision(cfg().state.mode);
        if (enc == Enc::json) {
            std::string body = "{\n  \"ietf-restconf:restconf\": {\n    \"data\": {},\n    \"operations\": {}";
            if (!rev.empty()) body += ",\n    \"yang-library-version\": \"" + rev + "\"";
            return data_reply(200, body + "\n  }\n}\n", enc);
        }
        std::string body = "<restconf xmlns=\"" + std::string(kRestconfNs) + "\"><data/><operations/>";
        if (!rev.empty()) body += "<yang-library-version>" + rev + "</yang-library-version>";
        return data_reply(200, body + "</restconf>\n", enc);
    }

    Reply library_version() {
        only(r.method.c_str(), {"GET", "HEAD"});
        std::string rev = yanglib_revision(cfg().state.mode);
        if (rev.empty()) throw rc_error(404, "invalid-value", "this server offers no YANG library");
        Enc enc = reply_encoding(c, cfg().default_enc);
        if (enc == Enc::json) return data_reply(200, "{\n  \"ietf-restconf:yang-library-version\": \"" + rev + "\"\n}\n", enc);
        return data_reply(200, "<yang-library-version xmlns=\"" + std::string(kRestconfNs) + "\">" + rev +
                                   "</yang-library-version>\n", enc);
    }

    Reply host_meta() {
        only(r.method.c_str(), {"GET", "HEAD"});
        if (cfg().no_host_meta) throw rc_error(404, "invalid-value", "no host-meta here");
        Reply rep;
        // Tells a client where the RESTCONF root is, so it has to name the same entry that run()
        // routes on.
        rep.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XRD xmlns=\"http://docs.oasis-open.org/ns/xri/xrd-1.0\">\n"
                   "  <Link rel=\"restconf\" href=\"" + xml_escape(cfg().entry) + "\"/>\n</XRD>\n";
        rep.ctype = "application/xrd+xml";
        return rep;
    }

    Reply module(const std::string &rest) {
        only(r.method.c_str(), {"GET", "HEAD"});
        check_query(r, {});
        std::string id;
        // The name is decoded before it is split, so an '@' sent as %40 works too. An empty name
        // is answered like an unknown one.
        if (!percent_decode(rest, &id) || id.empty()) throw rc_error(404, "invalid-value", "no module '" + rest + "'");
        size_t at = id.find('@');
        std::string text;
        // "name@revision" is cut at the '@'; without one the revision is passed as an empty
        // string.
        if (!module_text(srv.store().ctx(), id.substr(0, at), at == std::string::npos ? "" : id.substr(at + 1), &text)) {
            throw rc_error(404, "invalid-value", "no module '" + id + "'");
        }
        Reply rep;
        rep.body = text;
        rep.ctype = "application/yang";
        return rep;
    }

    // The GET query parameters, checked already.
    Retrieval retrieval() const {
        Retrieval q;
        // Parameters that were not given leave the defaults of Retrieval alone, as does a depth of
        // "unbounded".
        if (!query_value(r, "content").empty()) q.content = query_value(r, "content");
        std::string depth = query_value(r, "depth");
        if (!depth.empty() && depth != "unbounded") q.depth = std::atoi(depth.c_str());
        q.fields = query_value(r, "fields");
        q.with_defaults = query_value(r, "with-defaults");
        return q;
    }

    Reply data(const std::string &rest) {
        // Comes before the path is resolved, so OPTIONS is answered here even for a path that
        // resolve() would refuse.
        only(r.method.c_str(), {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"});
        Store &store = srv.store();
        Resource res = store.resolve(rest);
        const std::string &m = r.method;
        if (m == "GET" || m == "HEAD") {
            check_query(r, {"depth", "content", "with-defaults", "fields"});
            Enc enc = reply_encoding(c, cfg().default_enc);
            Retrieval q = retrieval();
            // State data is built per request, with links that start from this client's base URL,
            // and not at all when only configuration is wanted.
            lyd_node *state = q.content == "config" ? nullptr : state_data(store.ctx(), cfg().state, base_url());
            return data_reply(200, store.get(res, q, enc, state), enc);
        }
        // "insert" and "point" place an entry in an ordered list, so they make sense only where
        // one can be created.
        if (m == "POST" || m == "PUT") {
            check_query(r, {"insert", "point"});
        } else {
            check_query(r, {});
        }
        // Tested before the body's type or content is looked at: an edit of state data is a 405
        // whatever was sent. Without a schema node the test does not apply.
        if (res.snode && (res.snode->flags & LYS_CONFIG_R)) {
            throw rc_error(405, "operation-not-supported", "state data cannot be edited", res.json_path);
        }
        if (m == "DELETE") {
            // An empty dpath stands for the datastore itself and not a node in it.
            if (res.dpath.empty()) throw rc_error(405, "operation-not-supported", "the datastore cannot be deleted");
            store.remove(res);
            return Reply{204, "", "", {}};
        }
        r.req_enc = body_encoding(c);
        // Set before the edit, so that an error thrown by the store is answered in the encoding of
        // the request. When body_encoding throws, the flag is still false and the default holds.
        r.has_req_enc = true;
        if (m == "POST") {
            std::string point;
            if (!query_value(r, "point").empty()) point = query_value(r, "point");
            EditResult e = store.post(res, r.body, r.req_enc, query_value(r, "insert"), point);
            Reply rep{201, "", "", {}};
            // Slashes at the end are taken off first, so that the Location has one between parent
            // and child: "/restconf/data/" becomes "/restconf/data" and then takes "/" and the new
            // step.
            std::string base = r.path;
            while (!base.empty() && base.back() == '/') base.pop_back();
            rep.headers.emplace_back("Location", base + "/" + e.location_step);
            return rep;
        }
        if (m == "PUT") {
            EditResult e = store.put(res, r.body, r.req_enc, query_value(r, "insert"), query_value(r, "point"));
            // The store decides the status, as only it knows whether the node was there before.
            return Reply{e.status, "", "", {}};
        }
        store.patch(res, r.body, r.req_enc);
        return Reply{204, "", "", {}};
    }

    // An NMDA datastore as a resource (RFC 8527, section 3.1): {+restconf}/ds/<identity>
    // [/path], the identity module-qualified. Read only here: edits go to {+restconf}/data.
    Reply datastore(const std::string &rest) {
        size_t slash = rest.find('/');
        std::string id;
        // Only the identity is decoded here; the path after it goes to resolve() as received,
        // where an encoded '/' inside a key must still be told from a separator.
        if (!percent_decode(rest.substr(0, slash), &id)) throw rc_error(400, "invalid-value", "bad percent-encoding");
        size_t colon = id.find(':');
        if (colon == std::string::npos) {
            throw rc_error(400, "invalid-value", "datastore '" + id + "' is not a module-qualified identity");
        }
        const std::string name = id.substr(colon + 1);
        if (id.compare(0, colon, "ietf-datastores") != 0 ||
            (name != "running" && name != "intended" && name != "operational")) {
            throw rc_error(404, "invalid-value", "no datastore '" + id + "'");
        }
        // Stands after the checks of the name, so an unknown datastore is a 404 for any method,
        // OPTIONS included.
        only(r.method.c_str(), {"GET", "HEAD"});
        const bool oper = name == "operational";
        if (oper) {
            check_query(r, {"depth", "content", "with-defaults", "fields", "with-origin"});
        } else {
            check_query(r, {"depth", "content", "with-defaults", "fields"});
        }
        // check_query has no rule for the value of "with-origin". In the other datastores the name
        // itself has been refused already.
        for (const auto &kv : r.query_items) {
            if (kv.first == "with-origin" && !kv.second.empty()) {
                throw rc_error(400, "invalid-value", "'with-origin' takes no value");
            }
        }
        Store &store = srv.store();
        // The slash is kept, so resolve() gets the same form as from data(): empty for the whole
        // datastore, or a path that begins with '/'.
        Resource res = store.resolve(slash == std::string::npos ? "" : rest.substr(slash));
        Enc enc = reply_encoding(c, cfg().default_enc);
        Retrieval q = retrieval();
        // Only the operational state datastore holds state data; intended equals running here.
        lyd_node *state = oper && q.content != "config" ? state_data(store.ctx(), cfg().state, base_url()) : nullptr;
        return data_reply(200, store.get(res, q, enc, state), enc);
    }

    Reply operations(const std::string &rest) {
        std::string name;
        if (!percent_decode(rest, &name)) throw rc_error(400, "invalid-value", "bad percent-encoding");
        while (!name.empty() && name.back() == '/') name.pop_back();
        while (!name.empty() && name.front() == '/') name.erase(0, 1);
        // With the outer slashes gone, "/operations" and "/operations/" both arrive here and list
        // what can be called.
        if (name.empty()) {
            only(r.method.c_str(), {"GET", "HEAD"});
            Enc enc = reply_encoding(c, cfg().default_enc);
            return data_reply(200, operations_list(srv.store(), enc), enc);
        }
        // Asked before the method is checked, so an unknown operation is a 404 and not a 405.
        if (!operation_exists(srv.store(), name)) throw rc_error(404, "invalid-value", "unknown operation '" + name + "'");
        only(r.method.c_str(), {"POST"});
        check_query(r, {});
        // An operation may have no input: a body of white space counts as none and needs no
        // Content-Type.
        bool blank = r.body.find_first_not_of(" \t\r\n") == std::string::npos;
        if (!blank) {
            r.req_enc = body_encoding(c);
            r.has_req_enc = true;
        }
        // Worked out before the operation runs, so a request whose Accept cannot be met gets its
        // 406 without having had an effect.
        Enc out_enc = reply_encoding(c, r.has_req_enc ? r.req_enc : cfg().default_enc);
        std::string out;
        int status = run_operation(srv.store(), name, r.body, r.req_enc, out_enc, &out);
        return status == 204 ? Reply{204, "", "", {}} : data_reply(status, out, out_enc);
    }

    MHD_Result stream(const std::string &rest) {
        only(r.method.c_str(), {"GET"});
        size_t slash = rest.find('/');
        // "NETCONF/json" gives the name "NETCONF" and the encoding "json". Without a slash the
        // encoding is empty and the test below answers 404.
        std::string name = rest.substr(0, slash), enc = slash == std::string::npos ? "" : rest.substr(slash + 1);
        if (name != "NETCONF" || (enc != "xml" && enc != "json")) throw rc_error(404, "invalid-value", "no stream '" + rest + "'");
        // Accepted; replay is not supported.
        check_query(r, {"start-time", "stop-time", "filter"});
        // A stream does not pass through send_reply, so this fault is handed to it before anything
        // is opened; the 200 given here is replaced there.
        if (r.has_fault && r.fault.mode == "bad-status") return send_reply(Reply{200, "", "", {}});
        auto *s = new StreamCtx;
        s->server = &srv;
        s->enc = enc == "json" ? Enc::json : Enc::xml;
        s->has_fault = r.has_fault;
        s->fault = r.fault;
        // The length is unknown since a stream has no set end. Once this succeeds, the response
        // owns 's' and frees it through stream_free; only on failure is it deleted by hand.
        MHD_Response *resp = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, stream_read, s, stream_free);
        if (!resp) {
            delete s;
            return MHD_NO;
        }
        MHD_add_response_header(resp, "Content-Type", "text/event-stream");
        MHD_add_response_header(resp, "Cache-Control", "no-cache");
        MHD_add_response_header(resp, "Connection", "close");
        // Subscribed before the response is queued, so that a client that has seen the headers is
        // already counted and misses no event sent from then on.
        srv.hub().subscribe(&s->sub);
        s->subscribed = true;
        MHD_Result res = MHD_queue_response(c, 200, resp);
        MHD_destroy_response(resp);
        return res;
    }

    MHD_Result run() {
        // A bad query is not reported yet, because the fault, the log and the login come first;
        // the second parse below answers it with a 400.
        if (!parse_query(r.query, &r.query_items)) r.query_items.clear();
        // Control requests leave before a fault is taken, so they cannot use up one meant for the
        // request under test. They are not logged and need no credentials.
        if (starts_with(r.path, "/test-control/")) return control();
        r.has_fault = srv.hub().take_fault(r.path, &r.fault);
        // Logged as received: a test sees a slow request while its answer is still held back.
        record();
        if (r.has_fault && r.fault.mode == "slow") {
            // Three seconds without an argument. Text that is no number reads as 0 and causes no
            // delay. Only this connection's thread sleeps; others are served meanwhile.
            double secs = r.fault.has_arg ? std::atof(r.fault.arg.c_str()) : 3.0;
            if (secs > 0 && secs < 3600) std::this_thread::sleep_for(std::chrono::duration<double>(secs));
        }
        const std::string &entry = cfg().entry;
        try {
            // From here on errors are thrown as RcError and turned into a reply below, so size,
            // login and query are checked in this order and the first failure is the one reported.
            if (r.too_big) throw rc_error(413, "too-big", "request body too large");
            check_auth();
            if (!parse_query(r.query, &r.query_items)) throw rc_error(400, "invalid-value", "bad percent-encoding in the query");
            const std::string &p = r.path;
            if (p == "/.well-known/host-meta") return send_reply(host_meta());
            if (p == entry || p == entry + "/") return send_reply(api_root());
            if (p == entry + "/yang-library-version") return send_reply(library_version());
            // The 5 is the length of "/data": with the entry "/restconf", the path
            // "/restconf/data/x" leaves "/x". The other offsets below are likewise the lengths of
            // their prefixes.
            if (p == entry + "/data" || starts_with(p, entry + "/data/")) return send_reply(data(p.substr(entry.size() + 5)));
            if (cfg().nmda && starts_with(p, entry + "/ds/")) return send_reply(datastore(p.substr(entry.size() + 4)));
            if (p == entry + "/operations" || starts_with(p, entry + "/operations/")) {
                return send_reply(operations(p.substr(entry.size() + 11)));
            }
            // stream() queues its own response, so it is not wrapped in send_reply. The last slash
            // is part of the prefix here, so 'rest' begins with the stream's name.
            if (starts_with(p, entry + "/streams/")) return stream(p.substr(entry.size() + 9));
            if (starts_with(p, entry + "/yang/")) return send_reply(module(p.substr(entry.size() + 6)));
            throw rc_error(404, "invalid-value", "no resource at '" + p + "'");
        } catch (const Early &e) {
            // Replies to OPTIONS and error replies go through send_reply too, so an injected fault
            // reaches them as well.
            return send_reply(e.reply);
        } catch (const RcError &e) {
            return send_reply(error_reply(e));
        }
    }
};

}  // namespace

MHD_Result HttpServer::handle(MHD_Connection *c, const char *method, const char *version, const char *upload,
                              size_t *upload_size, void **con_cls) {
    auto *r = static_cast<Request *>(*con_cls);
    if (!r) return MHD_NO;
    // libmicrohttpd calls first with the headers alone. MHD_YES without a queued response asks it
    // to go on and deliver the body.
    if (!r->started) {
        r->started = true;
        r->method = method ? method : "";
        r->version = version ? version : "";
        return MHD_YES;
    }
    if (*upload_size) {
        if (r->body.size() + *upload_size > kMaxBody) {
            // The piece is dropped but the upload goes on being read, so that the client can
            // finish sending and then receive the 413 from run().
            r->too_big = true;
        } else {
            r->body.append(upload, *upload_size);
        }
        *upload_size = 0;
        return MHD_YES;
    }
    // A call with no upload data after the first one means the body is complete.
    Serve s{*this, c, *r};
    return s.run();
}

bool HttpServer::start(const std::string &host, int port, const std::string &cert_file, const std::string &key_file,
                       std::string *error) {
    // Over TLS, libmicrohttpd gets its connections from the TLS front (tls_front.h).
    bool tls = !cert_file.empty();
    // A thread per connection lets an event stream wait for its next item, or a "slow" fault
    // sleep, without holding up other clients.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL;
    if (cfg_.verbose) flags |= MHD_USE_ERROR_LOG;
    sockaddr_storage ss{};
    if (tls) {
        // There is no listening socket, since connections are handed in one by one through
        // MHD_add_connection; the extra channel lets that call wake the daemon's thread.
        flags |= MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC;
    } else {
        addrinfo hints{}, *ai = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE;
        if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &ai) != 0 || !ai) {
            *error = "cannot resolve '" + host + "'";
            return false;
        }
        // The first address found is the one used. It is copied out so that the list can be freed
        // before the daemon starts.
        std::memcpy(&ss, ai->ai_addr, ai->ai_addrlen);
        // The flag has to agree with the family of the address that is passed along.
        if (ai->ai_family == AF_INET6) flags |= MHD_USE_IPv6;
        freeaddrinfo(ai);
    }
    // 'this' reaches access_cb with every request, so the object must outlive the daemon. Each
    // option is followed by its own arguments, and MHD_OPTION_END has to close the list.
    // Connections idle for 60 seconds are dropped.
    daemon_ = MHD_start_daemon(flags, static_cast<uint16_t>(tls ? 0 : port), nullptr, nullptr, access_cb, this,
                               MHD_OPTION_SOCK_ADDR, tls ? nullptr : &ss, MHD_OPTION_URI_LOG_CALLBACK, uri_cb, nullptr,
                               MHD_OPTION_NOTIFY_COMPLETED, completed_cb, nullptr, MHD_OPTION_UNESCAPE_CALLBACK,
                               unescape_cb, nullptr, MHD_OPTION_CONNECTION_TIMEOUT, 60u, MHD_OPTION_END);
    if (!daemon_) {
        *error = "cannot listen on " + host + " port " + std::to_string(port);
        return false;
    }
    if (tls) {
        H2Options h2;
        h2.trace = cfg_.verbose;
        h2.lone_streams = cfg_.http2_lone_streams;
        // The daemon has to be running by now, because the front passes its connections on to it.
        // A null pointer in the last place means HTTP/2 is off.
        if (!tls_.start(host, port, cert_file, key_file, daemon_, error, cfg_.http2 ? &h2 : nullptr)) return false;
        port_ = tls_.port();
        return true;
    }
    // Port 0 lets the system choose, so the real number is asked for afterwards; the requested one
    // is kept if the daemon cannot tell.
    const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : port;
    return true;
}

void HttpServer::stop() {
    // The front goes first: it feeds connections to daemon_, which must not be stopped while that
    // can still happen.
    tls_.stop();
    if (!daemon_) return;
    MHD_stop_daemon(daemon_);
    // Makes a second stop() return before it touches the daemon again.
    daemon_ = nullptr;
}

}  // namespace rcs
