// A RESTCONF session's HTTP work.
//
//   start --host-meta transfer--> entry point known (Session::http_ready)
//     --send_request--> Request / StreamLookup -> Stream / Local --done|pump--> callback
//
// Transport failures (no connection, TLS, reset, a reply cut short, a status line that
// is not HTTP) end the session as they do for NETCONF: the server is gone or broken.
// HTTP-level failures (error statuses, bodies we cannot read) are replies: the request's
// callback gets them with the status, the reason text and the error records.

#include "http/http_session.h"

#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "http/reply_sort.h"
#include "io/manager.h"
#include "notif/notif.h"
#include "qorv/json_rd.h"
#include "qorv/json_wr.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/xml_val.h"
#include "qorv/xml_rd.h"
#include "qorv/xml_wr.h"
#include "qorv/xmlns.h"
#include "rpc/reply.h"
#include "rpc/xml_reader.h"
#include "ses/session.h"

namespace mgr {

namespace {

// 256 * 1024 * 1024 = 268435456 bytes. on_write() holds collected replies to this size, and
// failure_text() prints the number when one goes over. Events of an open stream do not count
// towards it, as they are not collected in Transfer::in.
constexpr size_t kMaxBody = 256u * 1024 * 1024;
constexpr const char kXmlType[] = "application/yang-data+xml";
constexpr const char kJsonType[] = "application/yang-data+json";
constexpr const char kYangType[] = "application/yang";  // module texts (RFC 8040 3.7)
constexpr const char kXrdNs[] = "http://docs.oasis-open.org/ns/xri/xrd-1.0";
// Used by host_meta_done() when the host-meta document is missing, cannot be read or names no
// usable link, so a server without discovery can still be talked to.
constexpr const char kDefaultEntry[] = "/restconf";

// The copy comes from strdup, so its owner releases it with free, and it is null when memory runs
// out. send_request() checks for that before it queues anything.
xmlChar *dup(const std::string &s) { return reinterpret_cast<xmlChar *>(strdup(s.c_str())); }

std::string lower(std::string s) {
    // The cast to unsigned char matters: tolower() is undefined for negative values, which bytes
    // from 0x80 up would give where char is signed.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string &s) {
    // Both ends move inwards and stop when they meet, so text of white space only gives an empty
    // string.
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Stands in for the reason phrase when the status line has none, as over HTTP/2, which carries
// only the number. A status not listed here gives an empty text, never null, so callers can build
// a string from it.
const char *default_reason(long status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "";
    }
}

// RFC 3986 unreserved characters stay, everything else is percent-encoded.
std::string pct_encode(const std::string &s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // The high and the low half of the byte become one hex digit each: '/' is 0x2F and
            // goes out as "%2F". A stream name that holds a slash thus stays a single path
            // segment.
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Text that may follow the host in a request line: no white space, control characters
// or fragment. Bytes of UTF-8 text are fine: they are percent-encoded on the way out.
bool uri_ok(const std::string &s) {
    if (s.empty() || s[0] != '/' || s.size() > 64 * 1024) return false;
    for (unsigned char c : s) {
        if (c <= 0x20 || c == 0x7f || c == '#') return false;
    }
    return true;
}

// Encodes only the bytes from 0x80 up: the two UTF-8 bytes C3 A9 become "%C3%A9". ASCII stays as
// it is, '%' included, so a path that is already encoded can pass through again unchanged.
// release_locks() depends on this, since its paths are cut from URLs encoded earlier.
std::string encode_high_bytes(const std::string &s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Checks the host before start() builds base_ from it. Colon and percent are let through for IPv6
// addresses with a zone; characters such as '/', '@' or '?' are refused because they would make
// libcurl read the rest of the URL differently.
bool host_ok(const std::string &h) {
    if (h.empty() || h.size() > 255) return false;
    for (unsigned char c : h) {
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '%')) return false;
    }
    return true;
}

// A value as a request body in the given encoding.
status_t write_value(const val_value_t *val, uint8_t encoding, std::string &out) {
    // The writers allocate the buffer and it is released here whatever they return. 'out' is only
    // changed when there is a buffer, and callers look at the status before using it. Encoding 2
    // is JSON, any other value XML.
    xmlChar *buff = nullptr;
    uint32_t len = 0;
    status_t res = encoding == 2 ? json_wr_buff(val, 0, 0, false, false, &buff, &len)
                                 : xml_wr_buff(val, nullptr, false, true, false, false, 0, 0, &buff, &len);
    if (buff != nullptr) out.assign(C(buff), len);
    std::free(buff);
    return res;
}

// The datastore a lock or unlock input names: the one child of its target.
std::string lock_target(val_value_t *input) {
    // An input without a target, or with an empty one, gives "". done() takes an empty lock target
    // to mean that there is no lock to keep track of.
    val_value_t *target = input != nullptr ? child_named(input, "target") : nullptr;
    val_value_t *ds = target != nullptr ? val_get_first_child(target) : nullptr;
    const xmlChar *name = ds != nullptr ? val_name(ds) : nullptr;
    return name != nullptr ? local_name(name) : "";
}

// Path part of an XRD href or stream location (absolute URLs are cut to their path, so
// requests and credentials never leave the server we were given).
std::string path_of(const std::string &href) {
    size_t scheme = href.find("://");
    if (scheme == std::string::npos) return href;
    size_t slash = href.find('/', scheme + 3);
    return slash == std::string::npos ? "/" : href.substr(slash);
}

// libcurl's body callback. Bytes go to the event parser once on_header() has seen a stream open,
// else they are collected for done(). Returning less than was offered makes libcurl end the
// transfer with CURLE_WRITE_ERROR; failure_text() then tells from too_big and sse.failed() which
// limit was met.
size_t on_write(char *ptr, size_t size, size_t nmemb, void *userdata) {
    auto *t = static_cast<Transfer *>(userdata);
    size_t len = size * nmemb;
    t->owner->note_input();
    if (t->stream_open) {
        // A chunk may hold a part of an event or several events. Attention is asked for only when
        // the queue has changed; the events themselves are handed out later by pump(), because
        // session code must not run inside a libcurl callback.
        size_t before = t->events.size();
        if (!t->sse.feed(ptr, len, t->events)) return 0;  // abort: the stream broke a limit
        if (t->events.size() != before) http_attention(t);
        return len;
    }
    // Tested before appending, so the collected body never grows past kMaxBody. The flag is what
    // lets failure_text() name the size as the cause.
    if (t->in.size() + len > kMaxBody) {
        t->too_big = true;
        return 0;
    }
    t->in.append(ptr, len);
    return len;
}

// libcurl's header callback, called once per header line. It keeps the status, the reason and the
// media type, and on the blank line that ends the headers decides whether the body is an event
// stream. That decision has to fall here, before on_write() gets the first body byte.
size_t on_header(char *ptr, size_t size, size_t nitems, void *userdata) {
    auto *t = static_cast<Transfer *>(userdata);
    size_t len = size * nitems;
    std::string line(ptr, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (also after a 100 Continue): start over.
        size_t sp = line.find(' ');
        // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found". A line with no second
        // space, or nothing after it, leaves the reason empty, and default_reason() fills it in
        // later.
        t->status = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
        size_t sp2 = sp == std::string::npos ? std::string::npos : line.find(' ', sp + 1);
        t->reason = sp2 == std::string::npos ? "" : printable(trim(line.substr(sp2 + 1)), 100);
        t->ctype.clear();
        return len;
    }
    if (line.empty()) {
        // Any request may turn out to open an event stream (a GET of a stream URI).
        if ((t->kind == Transfer::Kind::Stream || t->kind == Transfer::Kind::Request) &&
            t->status == 200 && t->ctype == "text/event-stream" && !t->stream_open) {
            // From here on done() treats the transfer as a stream, so its end is a stream end and
            // not a reply. The waiting request is answered by pump(), which open_pending tells to
            // do so, and not by make_reply().
            t->kind = Transfer::Kind::Stream;
            t->stream_open = true;
            t->open_pending = true;
            http_attention(t);
        }
        return len;
    }
    size_t colon = line.find(':');
    if (colon != std::string::npos && lower(line.substr(0, colon)) == "content-type") {
        std::string v = line.substr(colon + 1);
        // Parameters are cut off before the comparison: "Text/Event-Stream; charset=utf-8" becomes
        // "text/event-stream". Without a semicolon find() gives npos and the whole value is kept.
        v = v.substr(0, v.find(';'));
        t->ctype = lower(trim(v));
    }
    return len;
}

}  // namespace

// Registering puts the transfer in the driver's live set. The driver looks there before it uses a
// pointer it had queued, so a transfer that has gone in the meantime is skipped.
Transfer::Transfer(HttpSession *o, Kind k) : owner(o), kind(k) { http_register(this); }

// The order counts. The driver forgets the transfer first, then the easy handle leaves its multi
// handle before it is cleaned up, and only then may a multi handle of its own be freed. The header
// list goes last because libcurl uses the list itself and makes no copy.
Transfer::~Transfer() {
    http_unregister(this);
    if (easy != nullptr) {
        if (in_multi) curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
    }
    // A connection of its own ends with it.
    if (own_multi) http_multi_free(multi);
    if (headers != nullptr) curl_slist_free_all(headers);
}

HttpSession::HttpSession(Session &owner, const ConnectParams &params) : owner_(owner), params_(params) {}

HttpSession::~HttpSession() { shutdown(); }

void HttpSession::note_input() { owner_.note_input(); }

// Asked after callbacks, which may have ended the session while the caller was still at work.
bool HttpSession::session_gone() const { return owner_.dead() || owner_.closed(); }

// Compares addresses only and does not look into 't', so it may be asked about a transfer that has
// already been freed. pump() does so after each event callback.
bool HttpSession::has(const Transfer *t) const {
    return std::any_of(transfers_.begin(), transfers_.end(),
                       [t](const std::unique_ptr<Transfer> &p) { return p.get() == t; });
}

// Returns 0 when a stream was closed and 225 when no open, answered stream has that name. Only the
// first match is closed, and the loop must end there because drop() removes the list element it
// stands on.
status_t HttpSession::close_stream(const std::string &name) {
    for (auto &p : transfers_) {
        Transfer *t = p.get();
        // Open and answered: a stream whose opening is still out keeps its request.
        if (t->kind == Transfer::Kind::Stream && t->stream_open && t->req == nullptr &&
            t->stream_name == name) {
            log_debug("\nSession %u: event stream '%s' closed", owner_.sid(), printable(name).c_str());
            drop(t);
            return 0;
        }
    }
    return 225;
}

// Only writes a debug line; the stream is opened at the session's own server in any case. A
// location without a scheme has no origin to compare and is passed over.
void HttpSession::note_other_origin(const std::string &location, const std::string &name) const {
    size_t scheme = location.find("://");
    if (scheme == std::string::npos) return;
    size_t end = location.find('/', scheme + 3);
    std::string origin = location.substr(0, end);
    std::string lowered = lower(origin);
    // A port left out is the scheme's default.
    bool tls = params_.transport == SES_TRANSPORT_TLS;
    std::string given = lower(base_);
    std::string bare = given.substr(0, given.rfind(':'));
    bool default_port = params_.port == 0 || params_.port == (tls ? 443 : 80);
    if (lowered == given || (default_port && lowered == bare)) return;
    log_debug("\nSession %u: stream '%s' is located at %s, not at the session's %s: "
              "opened at %s%s",
              owner_.sid(), printable(name).c_str(), printable(origin).c_str(), base_.c_str(),
              base_.c_str(), printable(path_of(location)).c_str());
}

// Sets up base_ and sends the host-meta request; the session can send requests only after
// host_meta_done() has stored the entry point and called http_ready(). A result other than 0 means
// nothing was started.
status_t HttpSession::start() {
    bool tls = params_.transport == SES_TRANSPORT_TLS;
    uint16_t port = params_.port ? params_.port : (tls ? 443 : 80);
    if (!host_ok(params_.host)) {
        log_error("\nError: '%s' is not a host name or address", printable(params_.host).c_str());
        return kStInvalid;
    }
    if (http_multi() == nullptr) return kStMem;
    std::string host = params_.host.find(':') != std::string::npos ? "[" + params_.host + "]" : params_.host;
    base_ = std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port);
    ses_cb_t *scb = owner_.scb();
    scb->protocol = QORV_PROTO_RESTCONF;
    scb->state = SES_STATE_ENTRY_POINT_WAIT;
    // RFC 8040 section 3.1: the entry point comes from the host-meta document.
    Transfer *t = new_transfer(Transfer::Kind::HostMeta, "/.well-known/host-meta", MGR_HTTP_METHOD_GET,
                               "application/xrd+xml");
    if (t == nullptr) return kStMem;
    // new_transfer() limits only the time to connect. This also limits the whole exchange, so a
    // server that accepts the connection and then stays silent cannot hold up the start for ever.
    curl_easy_setopt(t->easy, CURLOPT_TIMEOUT, static_cast<long>(manager().connect_timeout));
    return launch(t);
}

// Prepares a transfer without starting it. Callers may still add headers and a body, then call
// launch(), or curl_easy_perform() as release_locks() does. The transfer belongs to transfers_,
// and the pointer returned is good until drop(). Null means that no easy handle could be had, and
// nothing is left behind.
Transfer *HttpSession::new_transfer(Transfer::Kind kind, const std::string &path, uint8_t method,
                                    const std::string &accept) {
    auto owned = std::make_unique<Transfer>(this, kind);
    Transfer *t = owned.get();
    t->url = base_ + encode_high_bytes(path);
    t->method = method;
    t->easy = curl_easy_init();
    if (t->easy == nullptr) return nullptr;
    CURL *e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    // process() gets the Transfer back from a finished easy handle through this pointer.
    curl_easy_setopt(e, CURLOPT_PRIVATE, t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed: a 3xx status comes back as the reply, and the credentials set
    // below go only to the server in base_.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(manager().connect_timeout));
    if (!params_.user.empty()) {
        // Basic alone is sent with the first request: some servers answer 401 without a
        // WWW-Authenticate challenge, so waiting for one would never log in.
        curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(e, CURLOPT_USERNAME, params_.user.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, params_.password.c_str());
    }
    if (params_.transport == SES_TRANSPORT_TLS) {
        // HTTP/2 when the server offers it by ALPN, else HTTP/1.1; the session's
        // transfers then share one connection as streams (wait for it, do not open more).
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!params_.ssl_trust.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, params_.ssl_trust.c_str());
        if (!params_.ssl_cert.empty()) {
            curl_easy_setopt(e, CURLOPT_SSLCERT, params_.ssl_cert.c_str());
            // A certificate file may hold its private key as well, so without a key file the
            // certificate file is named for both.
            curl_easy_setopt(e, CURLOPT_SSLKEY,
                             (params_.ssl_key.empty() ? params_.ssl_cert : params_.ssl_key).c_str());
        }
    }
    switch (method) {
    case MGR_HTTP_METHOD_HEAD:
        // NOBODY and not just a changed method name: libcurl must know that no body follows, or it
        // would wait for the bytes that Content-Length announces.
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        break;
    case MGR_HTTP_METHOD_GET:
        break;
    default:
        // This only replaces the word in the request line. For methods with a body, the caller
        // sets POSTFIELDS, and the name given here keeps a PUT or PATCH from going out as POST.
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, mgr_http_method_name(method));
        break;
    }
    if (!accept.empty()) t->headers = curl_slist_append(t->headers, ("Accept: " + accept).c_str());
    // No "Expect: 100-continue" round trip before bodies.
    t->headers = curl_slist_append(t->headers, "Expect:");
    // Ownership moves to the list only now, so the early return above frees the half-made transfer
    // by itself.
    transfers_.push_back(std::move(owned));
    return t;
}

// Starts a prepared transfer, on the shared multi handle or, with 'alone', on one of its own. On
// failure the transfer has already been dropped, so the caller must not touch 't' again. The
// headers are attached here because callers add to the list after new_transfer().
status_t HttpSession::launch(Transfer *t, bool alone) {
    curl_easy_setopt(t->easy, CURLOPT_HTTPHEADER, t->headers);
    t->multi = alone ? http_multi_own() : http_multi();
    // Set before the handle is added, so that the destructor also frees the new multi handle when
    // adding fails.
    t->own_multi = alone && t->multi != nullptr;
    if (t->multi == nullptr || curl_multi_add_handle(t->multi, t->easy) != CURLM_OK) {
        drop(t);
        return kStFailed;
    }
    t->in_multi = true;
    return 0;
}

void HttpSession::drop(Transfer *t) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(),
                           [t](const std::unique_ptr<Transfer> &p) { return p.get() == t; });
    if (it != transfers_.end()) transfers_.erase(it);
}

// The locks go first, since giving them back needs transfers of its own. The list is then swapped
// out, so transfers_ is already empty while its former elements are destroyed. Calling this again
// finds no locks and no transfers, which matters because the destructor calls it too.
void HttpSession::shutdown() {
    release_locks();
    std::list<std::unique_ptr<Transfer>> all;
    all.swap(transfers_);
    all.clear();
}

// Called for a lock or unlock the server has answered with a 2xx status. An older entry for the
// same datastore goes in both cases; only a lock adds a new one, so there is at most one entry per
// datastore.
void HttpSession::note_lock(const Transfer *t) {
    auto same = [t](const held_lock_t &l) { return l.datastore == t->lock_target; };
    locks_.erase(std::remove_if(locks_.begin(), locks_.end(), same), locks_.end());
    if (t->lock_take) {
        const std::string path = t->url.substr(base_.size());
        // The unlock path is derived from the lock's own URL by replacing what follows the last
        // colon: "/restconf/operations/ietf-netconf:lock" becomes
        // "/restconf/operations/ietf-netconf:unlock". The encoding is kept so that the unlock is
        // sent in the same one.
        locks_.push_back({t->lock_target, path.substr(0, path.rfind(':') + 1) + "unlock", t->encoding});
    }
}

// RESTCONF has no session for a lock to end with (RFC 8040): the server keeps a lock
// taken over it until someone unlocks it, and its NETCONF clients are refused meanwhile.
// So the session gives its locks back itself when it ends, whichever way it ends.
void HttpSession::release_locks() {
    std::vector<held_lock_t> held;
    // Taking the list out first means that each lock is tried once, even if shutdown() runs again.
    held.swap(locks_);
    // A vanished server does not keep the end waiting long.
    const long wait = std::min<long>(manager().connect_timeout, 10);
    for (const held_lock_t &l : held) {
        const bool json = l.encoding == 2;
        Transfer *t = new_transfer(Transfer::Kind::Request, l.path, MGR_HTTP_METHOD_POST,
                                   json ? kJsonType : kXmlType);
        // The text that stands if no transfer can be made. Each outcome below replaces it, and an
        // empty text means the lock was released.
        std::string why = "out of memory";
        if (t != nullptr) {
            // The JSON form writes the datastore as an empty leaf, which is [null] in JSON encoded
            // YANG data, where the XML form has an empty element.
            t->body = json ? "{\"ietf-netconf:input\":{\"target\":{\"" + l.datastore + "\":[null]}}}"
                           : "<input xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><target><" +
                                 l.datastore + "/></target></input>";
            t->headers = curl_slist_append(t->headers,
                                           (std::string("Content-Type: ") + (json ? kJsonType : kXmlType)).c_str());
            curl_easy_setopt(t->easy, CURLOPT_HTTPHEADER, t->headers);
            curl_easy_setopt(t->easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
            curl_easy_setopt(t->easy, CURLOPT_POSTFIELDS, t->body.c_str());
            curl_easy_setopt(t->easy, CURLOPT_TIMEOUT, wait);
            // Performed at once and outside the multi handle: the session is ending, so no later
            // pass of the poll loop could be relied on to finish the request. The call blocks for
            // at most 'wait' seconds per lock, which is 10 with a connect time-out of 30 and 5
            // with one of 5.
            const CURLcode code = curl_easy_perform(t->easy);
            if (code != CURLE_OK) {
                why = failure_text(t, code);
            } else if (t->status < 200 || t->status >= 300) {
                why = "HTTP " + std::to_string(t->status) + " " +
                      printable(t->reason.empty() ? default_reason(t->status) : t->reason, 100);
            } else {
                why.clear();
            }
            drop(t);
        }
        const std::string where = base_ + printable(l.path.substr(0, l.path.rfind("/operations/")));
        if (why.empty()) {
            log_info("\nSession %u: the lock on the %s datastore at %s was released",
                     owner_.sid(), l.datastore.c_str(), where.c_str());
        } else {
            log_error("\nError: session %u: the lock on the %s datastore at %s stays held: %s",
                      owner_.sid(), l.datastore.c_str(), where.c_str(), why.c_str());
        }
    }
}

// Drops the transfer that would answer 'req', so no callback comes for it any more. The request
// itself is neither freed nor taken off the queue here.
void HttpSession::forget(mgr_rpc_req_t *req) {
    for (auto &p : transfers_) {
        if (p->req == req) {
            drop(p.get());
            return;
        }
    }
}

// Turns a libcurl result into the text the session is closed with. It reads the transfer's error
// buffer and flags, so it has to be called before drop(). A write error with neither flag set
// falls through to libcurl's own message.
std::string HttpSession::failure_text(Transfer *t, CURLcode code) const {
    switch (code) {
    case CURLE_PARTIAL_FILE:
        return "the server closed the connection in the middle of a reply";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "the server's reply is not HTTP" + (t->errbuf[0] ? std::string(" (") + t->errbuf + ")" : "");
    case CURLE_GOT_NOTHING:
        return "the server closed the connection without a reply";
    case CURLE_WRITE_ERROR:
        if (t->too_big) return "the server's reply is larger than " + std::to_string(kMaxBody) + " bytes";
        if (t->sse.failed()) return "an event of the server's stream is too large";
        break;
    default:
        break;
    }
    std::string text = t->errbuf[0] ? t->errbuf : curl_easy_strerror(code);
    return printable(text, 300);
}

// Called by the driver for a finished transfer, once libcurl has returned. Host-meta, lookup and
// open streams have their own endings. Everything else is an answer to a request: a transport
// failure closes the session, any HTTP status becomes a reply. A stream request refused with, say,
// 404 also takes this last way.
void HttpSession::done(Transfer *t, CURLcode code) {
    // Take the transfer out of libcurl now: whatever happens next may end the session.
    if (t->in_multi) {
        curl_multi_remove_handle(t->multi, t->easy);
        t->in_multi = false;
    }
    switch (t->kind) {
    case Transfer::Kind::HostMeta:
        host_meta_done(t, code);
        return;
    case Transfer::Kind::StreamLookup:
        lookup_done(t, code);
        return;
    case Transfer::Kind::Stream:
        if (t->stream_open) {
            stream_done(t, code);
            return;
        }
        if (code == CURLE_OK && t->status >= 200 && t->status < 300) {
            // A success that is no event stream would leave a subscription that never
            // delivers: it is the server's error.
            log_error("\nError: session %u: the answer for event stream '%s' is not an event "
                      "stream (HTTP %ld, media type '%s')",
                      owner_.sid(), printable(t->stream_name).c_str(), t->status,
                      printable(t->ctype, 100).c_str());
            // The status is rewritten and the body and media type are cleared, so that
            // make_reply() below builds an error reply instead of reading the unexpected body as
            // data.
            t->status = 502;
            t->reason = "Bad Gateway";
            t->in.clear();
            t->ctype.clear();
        }
        break;
    default:
        break;
    }
    if (code != CURLE_OK) {
        std::string why = failure_text(t, code);
        drop(t);
        owner_.close(why);
        return;
    }
    if (!t->lock_target.empty() && t->status >= 200 && t->status < 300) {
        // Has to come before deliver(), which frees 't' and runs a callback that may end the
        // session; shutdown() must already know of the lock by then.
        note_lock(t);
    }
    mgr_rpc_rpy_t *rpy = make_reply(t);
    deliver(t, rpy);
}

// Settles the entry point. A transport failure or a refused login closes the session, because
// later requests would go to the same server with the same credentials. Any other trouble only
// leads to the default entry point and a warning.
void HttpSession::host_meta_done(Transfer *t, CURLcode code) {
    if (code != CURLE_OK) {
        std::string why = "connect to " + params_.host + " failed: " + failure_text(t, code);
        drop(t);
        owner_.close(why);
        return;
    }
    if (t->status == 401 || t->status == 403) {
        std::string why = "authentication failed (HTTP " + std::to_string(t->status) +
                          "): GET /.well-known/host-meta";
        drop(t);
        owner_.close(why);
        return;
    }
    // RFC 6415 XRD: the first Link with rel="restconf" names the entry point.
    std::string entry;
    std::string why;
    if (t->status != 200) {
        why = "HTTP " + std::to_string(t->status);
    } else {
        XmlReader rd;
        mgr_xml_node_t *root = nullptr;
        if (rd.feed(t->in.data(), t->in.size()) != 0 || rd.finish(&root) != 0 || root == nullptr) {
            why = "unreadable host-meta document";
        } else {
            for (mgr_xml_node_t *c = root->first; c != nullptr; c = c->next) {
                if (c->name == nullptr || std::strcmp(C(c->name), "Link") != 0) continue;
                // A Link without a namespace is accepted, one from another namespace is passed
                // over.
                if (c->ns != nullptr && std::strcmp(C(c->ns), kXrdNs) != 0) continue;
                const xmlChar *rel = mgr_xml_get_attr(c, nullptr, X("rel"));
                const xmlChar *href = mgr_xml_get_attr(c, nullptr, X("href"));
                if (rel == nullptr || std::strcmp(C(rel), "restconf") != 0 || href == nullptr) continue;
                // The href points into the parsed tree, so it has to be copied into 'entry' before
                // the tree is freed.
                entry = path_of(trim(C(href)));
                break;
            }
            mgr_xml_free(root);
            while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
            // By now trailing slashes are gone, since later paths are appended with a slash of
            // their own: "/restconf/" became "/restconf", and "/restconf/data" follows from it. A
            // query is refused for the same reason, as nothing could be appended behind it.
            if (entry.empty()) {
                why = "no restconf link in host-meta";
            } else if (!uri_ok(entry) || entry.find('?') != std::string::npos) {
                why = "unusable entry point '" + printable(entry) + "'";
                entry.clear();
            }
        }
    }
    if (entry.empty()) {
        log_warn("\nWarning: session %u: no RESTCONF entry point from %s (%s), using '%s'",
                 owner_.sid(), params_.host.c_str(), why.c_str(), kDefaultEntry);
        entry = kDefaultEntry;
    }
    char *ip = nullptr;
    long port = 0;
    curl_easy_getinfo(t->easy, CURLINFO_PRIMARY_IP, &ip);
    curl_easy_getinfo(t->easy, CURLINFO_PRIMARY_PORT, &port);
    // libcurl owns the address text and frees it with the easy handle, so it is copied before
    // drop().
    std::string addr = ip ? ip : "";
    drop(t);
    if (ses_set_entry_point(owner_.scb(), X(entry.c_str())) != 0) {
        owner_.close("out of memory");
        return;
    }
    log_debug("\nSession %u: RESTCONF entry point '%s'", owner_.sid(), entry.c_str());
    owner_.http_ready(addr, static_cast<uint16_t>(port));
}

// Turns a request into one of four things: the HTTP request its method and URI spell out, a Local
// close-session, a stream lookup, or a POST to an operation. On 0 the request is in the session's
// queue and 'cb' gets the reply in a later pass, never from within this call. On any other result
// it was not queued and stays with the caller.
status_t HttpSession::send_request(mgr_rpc_req_t *req, mgr_rpc_cbfn_t cb) {
    request_set_name(req);
    if (req->name == nullptr && req->method != 0) {
        const char *m = mgr_http_method_name(req->method);
        // The name points into the static table of method names, so it stays valid without a copy.
        if (m != nullptr) req->name = X(m);
    }
    // Any value but 2 is treated as XML, so from here on the encoding is either 1 or 2.
    uint8_t enc = req->msg_encoding == 2 ? 2 : 1;
    const char *media = enc == 2 ? kJsonType : kXmlType;
    const std::string entry = C(ses_get_entry_point(owner_.scb()));
    Transfer *t = nullptr;
    status_t res = 0;
    if (req->method != 0) {
        if (mgr_http_method_name(req->method) == nullptr) return kStInvalid;
        if (req->uri == nullptr) return 233;
        // A request with a method brings its full path, entry point included; only base_ is put in
        // front. The operations further down build their path from 'entry' instead.
        std::string uri = C(req->uri);
        if (!uri_ok(uri)) {
            log_error("\nError: '%s' cannot be sent as a request URI", printable(uri).c_str());
            return kStInvalid;
        }
        std::string body;
        bool with_body = req->body != nullptr && (req->method == MGR_HTTP_METHOD_POST ||
                                                  req->method == MGR_HTTP_METHOD_PUT ||
                                                  req->method == MGR_HTTP_METHOD_PATCH);
        if (with_body && (res = write_value(req->body, enc, body)) != 0) return res;
        // A text asked for as it is is a module's source, never data.
        const bool module_text = req->rawrpc && req->method == MGR_HTTP_METHOD_GET;
        t = new_transfer(Transfer::Kind::Request, uri, req->method, module_text ? kYangType : media);
        if (t == nullptr) return kStMem;
        if (req->method == MGR_HTTP_METHOD_POST || req->method == MGR_HTTP_METHOD_PUT ||
            req->method == MGR_HTTP_METHOD_PATCH) {
            // libcurl does not copy POSTFIELDS. The body is therefore moved into the transfer
            // first, and the pointer set is to that copy, which lives as long as the easy handle.
            t->body = std::move(body);
            t->headers = curl_slist_append(t->headers, (std::string("Content-Type: ") + media).c_str());
            curl_easy_setopt(t->easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
            curl_easy_setopt(t->easy, CURLOPT_POSTFIELDS, t->body.c_str());
        }
    } else if (req->name != nullptr && std::strcmp(C(req->name), "close-session") == 0) {
        // Nothing to tell the server: HTTP has no session to end.
        auto owned = std::make_unique<Transfer>(this, Transfer::Kind::Local);
        // A Local transfer has no easy handle and never reaches libcurl. It is queued for
        // attention further down and pump() makes up its reply, so the caller sees the same order
        // of events as with a real request.
        t = owned.get();
        transfers_.push_back(std::move(owned));
    } else if (req->name != nullptr && std::strcmp(C(req->name), "create-subscription") == 0) {
        // RFC 8040 section 6.2: the stream's location comes from restconf-state.
        std::string stream = "NETCONF";
        if (val_value_t *s = req->data ? child_named(req->data, "stream") : nullptr) {
            if (s->str != nullptr && s->str[0] != 0) stream = C(s->str);
        }
        // The lookup asks for JSON whatever the request's encoding is. That encoding is kept in
        // the transfer and decides in lookup_done() which of the stream's locations is taken. A
        // stream called "a b" is looked up as "stream=a%20b".
        t = new_transfer(Transfer::Kind::StreamLookup,
                         entry + "/data/ietf-restconf-monitoring:restconf-state/streams/stream=" +
                             pct_encode(stream),
                         MGR_HTTP_METHOD_GET, kJsonType);
        if (t == nullptr) return kStMem;
        t->stream_name = stream;
    } else if (req->raw_xml != nullptr) {
        // Checked ahead of the data, so a request with ready-made XML is refused even if it has a
        // value tree as well.
        return kStNotSupported;
    } else if (req->data != nullptr || req->rpc != nullptr) {
        // RFC 8040 section 3.6: an operation is POSTed with its input.
        const xmlChar *modname = req->rpc ? obj_get_mod_name(req->rpc) : nullptr;
        if (modname == nullptr && req->data != nullptr) modname = val_get_mod_name(req->data);
        std::string mod = modname ? C(modname) : "";
        std::string name = req->name ? C(req->name) : "";
        // Content read without its schema keeps "module:name" as its name.
        bool qualified = name.find(':') != std::string::npos;
        if (qualified) {
            // With no module known from the schema or the data, the name itself supplies it:
            // "foo:reset" gives module "foo" and operation "reset". If a module is already known,
            // only the prefix is taken off.
            if (mod.empty()) mod = name.substr(0, name.find(':'));
            name = local_name(req->name);
        }
        if (mod.empty() || name.empty()) return kStInvalid;
        // A stand-in module of ours goes out under the standard module it speaks for.
        if (const xmlChar *wire = xmlns_get_wire_ns(X(mod.c_str()))) {
            const xmlChar *std_mod = xmlns_get_json_module(xmlns_find_ns_by_name(wire));
            if (std_mod != nullptr) mod = C(std_mod);
        }
        // For the lock operation at the default entry point this gives
        // "/restconf/operations/ietf-netconf:lock".
        std::string uri = entry + "/operations/" + mod + ":" + name;
        if (!uri_ok(uri)) return kStInvalid;
        std::string body;
        if (req->data != nullptr && val_get_first_child(req->data) != nullptr) {
            // The body's top node must be called "input", so a clone is renamed and the caller's
            // tree keeps its name. The clone is freed before the status is looked at, whether
            // writing worked or not.
            val_value_t *input = val_clone(req->data);
            if (input == nullptr) return kStMem;
            // Data read without its schema may have no namespace id, and then the module prefix is
            // written into the name by hand: "foo:input".
            res = val_set_name(input, X(qualified && input->nsid == 0 ? (mod + ":input").c_str() : "input"));
            if (res == 0) res = write_value(input, enc, body);
            val_free_value(input);
            if (res != 0) return res;
        }
        t = new_transfer(Transfer::Kind::Request, uri, MGR_HTTP_METHOD_POST, media);
        if (t == nullptr) return kStMem;
        if (mod == "ietf-netconf" && (name == "lock" || name == "unlock")) {
            // Only remembered here. The lock counts as held once done() has seen a 2xx status for
            // it.
            t->lock_target = lock_target(req->data);
            t->lock_take = name == "lock";
        }
        t->body = std::move(body);
        // No input, no body and no media type: libcurl would name a form of its own.
        t->headers = curl_slist_append(
            t->headers, t->body.empty() ? "Content-Type:" : (std::string("Content-Type: ") + media).c_str());
        curl_easy_setopt(t->easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
        curl_easy_setopt(t->easy, CURLOPT_POSTFIELDS, t->body.c_str());
    } else {
        return 233;
    }
    t->encoding = enc;
    std::string id = std::to_string(next_msg_id_);
    // The id is prepared before the launch, so running out of memory is noticed while nothing has
    // been sent. The counter moves on only after a successful launch, so a failed one uses up no
    // id.
    xmlChar *msg_id = dup(id);
    if (msg_id == nullptr) {
        drop(t);
        return kStMem;
    }
    if (t->kind == Transfer::Kind::Local) {
        http_attention(t);
    } else if ((res = launch(t)) != 0) {
        // launch() has already dropped the transfer when it fails; only the id is left to free.
        std::free(msg_id);
        return res;
    }
    ++next_msg_id_;
    // Linking the request after the launch is early enough, because results are handed out by the
    // driver after polling and not while the handle is being added.
    t->req = req;
    mgr_scb_t *mscb = owner_.mscb();
    // A request that already carried an id gets the new one in its place.
    std::free(req->msg_id);
    req->msg_id = msg_id;
    req->replycb = cb;
    req->sid = owner_.sid();
    gettimeofday(&req->perfstarttime, nullptr);
    req->start_time = time(nullptr);
    // The queue and its count change together. deliver() and the opening part of pump() take both
    // back when the request is answered.
    dlq_enque(req, &mscb->reqQ);
    mscb->reqQ_count++;
    owner_.scb()->out_msgs++;
    owner_.scb()->out_bytes += t->body.size();
    return 0;
}

// The common part of each reply: zeroed memory, an initialised error queue, and copies of the
// message id, the status and the reason. Without a reason from the server, 404 gets "Not Found".
// Returns null when there is no memory.
mgr_rpc_rpy_t *HttpSession::new_reply(Transfer *t) {
    auto *rpy = static_cast<mgr_rpc_rpy_t *>(std::calloc(1, sizeof(mgr_rpc_rpy_t)));
    if (rpy == nullptr) return nullptr;
    dlq_createSQue(&rpy->errQ);
    if (t->req != nullptr && t->req->msg_id != nullptr) rpy->msg_id = dup(C(t->req->msg_id));
    rpy->http_status = static_cast<uint16_t>(t->status);
    std::string reason = t->reason.empty() ? default_reason(t->status) : t->reason;
    rpy->http_text = dup(reason);
    return rpy;
}

// Makes the reply to a finished transfer. Raw text asked for and received is wrapped as it is,
// anything else goes to sort_reply(), with the request's schema objects if it still has a request.
// A null result is passed on to the callback by deliver().
mgr_rpc_rpy_t *HttpSession::make_reply(Transfer *t) {
    mgr_rpc_rpy_t *rpy = new_reply(t);
    if (rpy == nullptr) return nullptr;
    owner_.scb()->in_msgs++;
    mgr_rpc_req_t *req = t->req;
    const char *m = mgr_http_method_name(t->method);
    std::string request = std::string(m != nullptr ? m : "GET") + " " + t->url.substr(base_.size());
    if (req != nullptr && req->rawrpc && t->status >= 200 && t->status < 300) {
        // A text asked for as it is (a module's source): no media type of ours to read,
        // handed over as the "data" of the reply, byte for byte.
        rpy->kind = MGR_RPY_DATA;
        rpy->reply = xml_val_new_struct(X("get-schema"), 0);
        val_value_t *data = rpy->reply != nullptr ? xml_val_new_cstring(X("data"), 0, X(t->in.c_str())) : nullptr;
        // The value is made from a C string, which would end at the first zero byte. A body that
        // holds one is therefore turned into an error and not handed over cut short.
        if (data == nullptr || t->in.find('\0') != std::string::npos) {
            val_free_value(data);
            rpy->kind = MGR_RPY_ERROR;
            rpy->anyerrors = true;
            rpy->res = rpy->reply_res = 213;
            log_error("\nError: session %u: %s: the reply is no text", owner_.sid(), printable(request).c_str());
        } else {
            val_add_child(data, rpy->reply);
        }
        return rpy;
    }
    sort_reply(t->status, C(rpy->http_text), t->ctype, t->in, req ? req->reply_obj : nullptr,
               req ? req->errors_obj : nullptr, owner_.sid(), rpy, request);
    return rpy;
}

// Ends a request: the transfer is freed and the request leaves the queue before the callback runs,
// so the callback finds the session already without it. The callback takes over both the request
// and the reply; without a callback both are freed here.
void HttpSession::deliver(Transfer *t, mgr_rpc_rpy_t *rpy) {
    mgr_rpc_req_t *req = t->req;
    t->req = nullptr;
    // Read now because 't' is gone after drop().
    bool is_close = t->kind == Transfer::Kind::Local;
    drop(t);
    if (req == nullptr) {  // nobody waits for it any more
        mgr_rpc_free_reply(rpy);
        return;
    }
    mgr_scb_t *mscb = owner_.mscb();
    dlq_remove(req);
    if (mscb->reqQ_count > 0) mscb->reqQ_count--;
    if (is_close) mscb->closed_done = true;
    mgr_rpc_cbfn_t cb = req->replycb;
    manager().note_reply_output();
    if (cb != nullptr) {
        cb(owner_.scb(), req, rpy);
    } else {
        mgr_rpc_free_request(req);
        mgr_rpc_free_reply(rpy);
    }
    // A close-session ends the session after its callback has run, unless the callback has already
    // done so.
    if (is_close && !session_gone()) owner_.close("");
}

// Second step of a subscription. The request waiting here is passed from the lookup to the stream
// transfer and is answered only when the stream opens. An error status of the lookup is given to
// the request's callback as its reply.
void HttpSession::lookup_done(Transfer *t, CURLcode code) {
    if (code != CURLE_OK) {
        std::string why = failure_text(t, code);
        drop(t);
        owner_.close(why);
        return;
    }
    if (t->status < 200 || t->status >= 300) {
        deliver(t, make_reply(t));
        return;
    }
    // The access entry of our encoding, else the first one (RFC 8040 section 9.3).
    status_t res = 0;
    std::string err, location, first;
    // A body that cannot be read gives no value, so the loop below finds no location and the
    // request ends with the 404 made up further down.
    val_value_t *val = read_body(body_kind(t->ctype, t->in), t->in, nullptr, res, err);
    const char *want = t->encoding == 2 ? "json" : "xml";
    val_value_t *stream = val;
    if (stream != nullptr && local_name(val_name(stream)) != "stream") stream = child_named(stream, "stream");
    for (val_value_t *a = stream ? val_get_first_child(stream) : nullptr; a != nullptr; a = val_get_next_child(a)) {
        if (local_name(val_name(a)) != "access") continue;
        std::string loc = child_text(a, "location");
        // With JSON at "/s/json" listed first and XML at "/s/xml", an XML request takes "/s/xml".
        // If only the JSON entry exists, 'first' supplies "/s/json".
        if (first.empty()) first = loc;
        if (child_text(a, "encoding") == want) {
            location = loc;
            break;
        }
    }
    val_free_value(val);
    if (location.empty()) location = first;
    location = trim(location);
    // Only the path is taken: a server may name itself by another host or port than the
    // one we reach it at (behind a proxy, or a default it never configured).
    note_other_origin(location, t->stream_name);
    location = path_of(location);
    mgr_rpc_req_t *req = t->req;
    uint8_t enc = t->encoding;
    std::string name = t->stream_name;
    if (location.empty() || !uri_ok(location)) {
        log_error("\nError: session %u: the server names no usable location for stream '%s'",
                  owner_.sid(), printable(name).c_str());
        // The lookup itself succeeded, so its status is replaced and its body cleared to give the
        // caller a plain "Not Found" reply.
        t->status = 404;
        t->reason = "Not Found";
        t->in.clear();
        deliver(t, make_reply(t));
        return;
    }
    // The request outlives the lookup and stays in the session's queue. It is unlinked before
    // drop(), and the copies made above are needed because 't' is freed here.
    t->req = nullptr;
    drop(t);
    Transfer *s = new_transfer(Transfer::Kind::Stream, location, MGR_HTTP_METHOD_GET, "text/event-stream");
    // The stream lasts as long as the subscription: a connection of its own, so that no
    // request of ours shares it (over HTTP/2 some servers end an event stream when other
    // streams come and go on its connection) and no time-out of theirs can touch it.
    if (s == nullptr || launch(s, true) != 0) {
        owner_.close("out of memory");
        return;
    }
    // With the request linked, pump() answers it when the stream opens, or done() does when the
    // server refuses the stream.
    s->req = req;
    s->encoding = enc;
    s->stream_name = name;
}

// Does the work the libcurl callbacks only queued: it answers a Local request, reports a stream's
// opening, then hands out the waiting events. The opening comes before the events, so a subscriber
// has its reply before its first notification.
void HttpSession::pump(Transfer *t) {
    if (t->kind == Transfer::Kind::Local) {
        mgr_rpc_rpy_t *rpy = new_reply(t);
        if (rpy != nullptr) {
            rpy->kind = MGR_RPY_OK;
            // No HTTP exchange took place, so the reply carries no status.
            rpy->http_status = 0;
        }
        deliver(t, rpy);
        return;
    }
    if (t->open_pending) {
        t->open_pending = false;
        mgr_rpc_req_t *req = t->req;
        t->req = nullptr;
        if (req != nullptr) {
            mgr_rpc_rpy_t *rpy = new_reply(t);
            if (rpy != nullptr) {
                rpy->kind = MGR_RPY_OK;
                // The stream's opening is the reply: a node the caller can see as data.
                rpy->reply = val_new_value();
                if (rpy->reply != nullptr) val_set_name(rpy->reply, X("ok"));
            }
            log_debug("\nSession %u: event stream '%s' open", owner_.sid(), t->stream_name.c_str());
            mgr_scb_t *mscb = owner_.mscb();
            // The same bookkeeping as in deliver(), which cannot be used here because it would
            // drop the transfer, and the stream has to go on.
            dlq_remove(req);
            if (mscb->reqQ_count > 0) mscb->reqQ_count--;
            manager().note_reply_output();
            if (req->replycb != nullptr) {
                req->replycb(owner_.scb(), req, rpy);
            } else {
                mgr_rpc_free_request(req);
                mgr_rpc_free_reply(rpy);
            }
            if (session_gone()) return;
        }
    }
    Manager &m = manager();
    while (!t->events.empty() && !session_gone()) {
        std::string text = std::move(t->events.front());
        t->events.pop_front();
        owner_.scb()->in_msgs++;
        status_t res = 0;
        std::string err;
        // Events carry no media type, so the form is judged from the text alone. Text of kind None
        // is skipped in silence, other text that gives no value is dropped with a warning, and the
        // stream goes on in both cases.
        BodyKind kind = body_kind("", text);
        val_value_t *val = kind == BodyKind::Other ? nullptr : read_body(kind, text, nullptr, res, err);
        if (val == nullptr) {
            if (kind != BodyKind::None) {
                log_warn("\nWarning: session %u: unreadable event dropped (%s)", owner_.sid(),
                         printable(err.empty() ? "not XML or JSON" : err).c_str());
            }
            continue;
        }
        // RFC 8040 section 6.4: JSON events are wrapped in ietf-restconf:notification.
        mgr_not_msg_t *msg = notification_from_xml(nullptr, val);
        if (msg == nullptr) continue;
        bool consumed = false;
        if (m.not_fn != nullptr) {
            m.output_written = true;
            m.not_fn(owner_.scb(), msg, &consumed);
        }
        // A callback that sets 'consumed' keeps the message and has to free it; otherwise it is
        // freed here, also when no callback is set.
        if (!consumed) mgr_not_free_msg(msg);
        if (!has(t)) return;  // the callback closed the stream
    }
}

// The end of an open stream, whether the server finished it or the connection broke. Events
// already received are delivered first, and that may itself end the stream or the session, which
// is why both are checked before 't' is used again.
void HttpSession::stream_done(Transfer *t, CURLcode code) {
    pump(t);  // what arrived before the end still counts
    if (session_gone() || !has(t)) return;
    // The name and the failure text are both taken from the transfer, so they are put together
    // before it is dropped.
    std::string name = t->stream_name;
    std::string why = code == CURLE_OK ? "the server ended event stream '" + name + "'"
                                       : "event stream '" + name + "' dropped: " + failure_text(t, code);
    drop(t);
    mgr_http_stream_end_fn_t fn = manager().stream_end_fn;
    // A true result means the caller has dealt with the end and the session goes on. With no
    // function set, or a false result, the session is closed with the same text.
    if (fn != nullptr && fn(owner_.scb(), X(name.c_str()), why.c_str())) return;
    if (!session_gone()) owner_.close(why);
}

}  // namespace mgr

// One function serves all sessions. Setting null brings back the plain behaviour, where the end of
// a stream closes its session.
void mgr_http_set_stream_end_fn(mgr_http_stream_end_fn_t fn) { mgr::manager().stream_end_fn = fn; }

status_t mgr_http_close_stream(ses_cb_t *scb, const xmlChar *stream) {
    mgr::Session *s = mgr::session_of_scb(scb);
    // 2 stands for a null stream name or a session that is unknown, closed or without HTTP work.
    // 225 comes from close_stream() when no open stream has the name.
    if (s == nullptr || stream == nullptr || s->http() == nullptr || s->closed()) return 2;
    return s->http()->close_stream(reinterpret_cast<const char *>(stream));
}
