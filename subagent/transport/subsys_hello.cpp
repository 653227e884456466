// The qorv-connect hello: one XML declaration, one empty qorv-connect element, and the
// end-of-message marker, written in one send before any client byte.
//
// Every attribute value comes from the client's environment (entity tags carry double
// quotes, URIs ampersands), so each is written as XML attribute text: the server reads
// back exactly what the environment gave, and no value can add an attribute. The finished
// text is measured before anything is sent: a hello that does not fit the buffer is
// refused whole, never sent cut without its end.

#include <cstdio>
#include <cstring>
#include <string_view>

#include "subagent/qorv_connect.h"
#include "subsys_internal.h"

namespace {

constexpr const char *xml_decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

struct attr {
    const char *name;
    const char *value;  // NULL is written as an empty value
};

// Writes into the block's buffer; remembers when the text did not fit or held a byte
// that XML cannot carry.
class hello_writer {
public:
    explicit hello_writer(subsys_cb_t *cb) : buf_(cb->buffer) {}

    void raw(std::string_view text) {
        if (len_ + text.size() >= SUBSYS_BUFFSIZE) {
            overflow_ = true;
            return;
        }
        std::memcpy(buf_ + len_, text.data(), text.size());
        len_ += text.size();
    }

    void escaped(const char *value) {
        for (const char *p = value != nullptr ? value : ""; *p != '\0' && !overflow_; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            switch (c) {
            case '&': raw("&amp;"); break;
            case '<': raw("&lt;"); break;
            case '>': raw("&gt;"); break;
            case '"': raw("&quot;"); break;
            // Attribute-value normalisation would turn these into blanks.
            case '\t': raw("&#9;"); break;
            case '\n': raw("&#10;"); break;
            case '\r': raw("&#13;"); break;
            default:
                if (c < 0x20) {
                    invalid_ = true;  // not representable in XML 1.0 at all
                    return;
                }
                raw(std::string_view(p, 1));
            }
        }
    }

    void attribute(const attr &a) {
        raw(" ");
        raw(a.name);
        raw("=\"");
        escaped(a.value);
        raw("\"");
    }

    bool overflow() const { return overflow_; }
    bool invalid() const { return invalid_; }
    size_t length() const { return len_; }

private:
    char *buf_;
    size_t len_ = 0;
    bool overflow_ = false;
    bool invalid_ = false;
};

// Builds the hello of one variant in the block's buffer and sends it. The common
// attributes come first, then the variant's own in its order.
status_t send_hello(subsys_cb_t *cb, const char *address, const attr *extra, size_t n_extra) {
    hello_writer w(cb);
    w.raw(xml_decl);
    w.raw("\n<qorv-connect");
    const attr common[] = {{"xmlns", QORV_CONNECT_NAMESPACE},
                           {"version", "1"},
                           {"user", cb->user},
                           {"address", address},
                           {"magic", QORV_CONNECT_MAGIC}};
    for (const attr &a : common) {
        w.attribute(a);
    }
    for (size_t i = 0; i < n_extra; ++i) {
        w.attribute(extra[i]);
    }
    w.raw(" />\n");
    w.raw(QORV_CONNECT_MARKER);
    if (w.invalid()) {
        subsys_trace(cb, 1, "ERROR: control character in a qorv-connect value\n");
        return STATUS_INVALID_VALUE;
    }
    if (w.overflow()) {
        subsys_trace(cb, 1, "ERROR: buffer would overflow\n");
        return STATUS_SYS_BUFFER_OVERFLOW_ERROR;
    }
    cb->buffer[w.length()] = '\0';
    if (cb->protocol == SUBSYS_PROTO_YANGAPI) {
        subsys_trace(cb, 2, "DEBUG:  send_vudevir_qorvconnect(): Sending YANG-API connect (%zu):\n\n%s\n",
                     w.length(), cb->buffer);
    } else if (cb->protocol == SUBSYS_PROTO_RESTCONF) {
        subsys_trace(cb, 2, "DEBUG:  send_restconf_qorvconnect(): Sending RESTCONF connect (%zu):\n\n%s\n",
                     w.length(), cb->buffer);
    }
    return send_buff(cb->fd, cb->buffer, w.length());
}

status_t send_http_hello(subsys_cb_t *cb, bool restconf) {
    const attr http[] = {{"transport", "netconf-http"},
                         {"protocol", restconf ? "restconf" : "restapi"},
                         {"method", cb->request_method},
                         {"uri", cb->request_uri},
                         {"type", cb->content_type},
                         {"length", cb->content_length},
                         {"since", cb->if_modified_since},
                         {"accept", cb->accept},
                         {"match", cb->if_match},
                         {"nomatch", cb->if_none_match},
                         {"nosince", cb->if_unmodified_since},
                         {"message-id", cb->message_id}};
    const size_t n = sizeof http / sizeof http[0] - (restconf ? 0 : 1);
    return send_hello(cb, cb->client_address, http, n);
}

}  // namespace

status_t send_hello_message(subsys_cb_t *cb, int protocol) {
    status_t res;
    const char *reason;
    switch (protocol) {
    case SUBSYS_PROTO_NETCONF: {
        const attr a[] = {{"protocol", "netconf"}, {"transport", "ssh"}, {"port", cb->server_port}};
        res = send_hello(cb, cb->client_address, a, 3);
        reason = "send NETCONF qorv-connect failed";
        break;
    }
    case SUBSYS_PROTO_YANGAPI:
        res = send_http_hello(cb, false);
        reason = "send YANG-API qorv-connect failed";
        break;
    case SUBSYS_PROTO_CLI:
        res = send_cli_qorvconnect(cb);
        reason = "send CLI qorv-connect failed";
        if (res == STATUS_OK) {
            res = subsys_set_tty_raw(cb);
            reason = "set tty_raw failed";
        }
        break;
    case SUBSYS_PROTO_WEBUI: {
        const attr a[] = {{"transport", "netconf-webui"}, {"protocol", "webui"}};
        res = send_hello(cb, cb->client_address, a, 2);
        reason = "send WEBui qorv-connect failed";
        break;
    }
    case SUBSYS_PROTO_FENDRA: {
        const attr a[] = {{"transport", "netconf-aflocal"},
                          {"protocol", "fendra"},
                          {"subsys-id", cb->subsys_id}};
        res = send_hello(cb, cb->client_address, a, 3);
        reason = "send fendra qorv-connect failed";
        break;
    }
    case SUBSYS_PROTO_RESTCONF:
        res = send_http_hello(cb, true);
        reason = "send RESTCONF qorv-connect failed";
        break;
    default:
        res = STATUS_INVALID_VALUE;
        reason = "unknown protocol";
    }
    if (res != STATUS_OK) {
        subsys_trace(cb, 1, "ERROR: run_subsystem setup failed (%s)\n", reason);
    }
    return res;
}

status_t send_extern_tcp_qorvconnect(subsys_cb_t *cb) {
    char port[8];
    std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(cb->tcp_port));
    const attr a[] = {{"protocol", "netconf"}, {"transport", "netconf-tcp-qorv"}, {"port", port}};
    return send_hello(cb, cb->tcp_address, a, 3);
}

extern "C" SUBSYS_EXPORT status_t send_cli_qorvconnect(subsys_cb_t *cb) {
    if (cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    const attr a[] = {{"transport", "netconf-cli"}, {"protocol", "cli"}};
    return send_hello(cb, cb->client_address, a, 2);
}
