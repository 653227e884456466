// The front end's environment: the CGI variables of an HTTP request, the SSH connection
// text of the shell-like front ends, and the user of the sub-agent channel.

#include <cstdlib>
#include <cstring>

#include "subsys_internal.h"

namespace {

// Used when SSH_CONNECTION is missing. Its order is client address, client port, server address,
// server port, so the server port becomes 830.
constexpr const char *default_ssh_connection = "127.0.0.1 40000 127.0.0.1 830";
constexpr unsigned keepalive_min = 5;
constexpr unsigned keepalive_max = 3600;

// An optional header: its value, or `fallback` when missing or empty.
const char *optional_env(const char *name, const char *fallback) {
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

status_t copy_text(const char *text, char **out) {
    *out = ::strdup(text);
    // *out is null after a failure, so a field that was freed just before never keeps a dangling
    // pointer.
    return *out != nullptr ? STATUS_OK : STATUS_INTERNAL_MEM;
}

// SSE_KEEPALIVE from the process, else the first "SSE_KEEPALIVE=" entry of the caller's
// list; NULL when neither has one.
const char *find_keepalive(const subsys_cb_t *cb) {
    // A variable that is set but empty still wins over the caller's list and leaves the keepalive
    // off.
    if (const char *v = std::getenv("SSE_KEEPALIVE")) {
        return v;
    }
    for (char *const *e = cb->envp; e != nullptr && *e != nullptr; ++e) {
        // The name has 13 characters and the equals sign is the 14th, so "SSE_KEEPALIVE=30" yields
        // "30". An entry with nothing after the sign is passed over and the search goes on.
        if (std::strlen(*e) > 14 && std::strncmp(*e, "SSE_KEEPALIVE", 13) == 0 &&
            (*e)[13] == '=') {
            return *e + 14;
        }
    }
    return nullptr;
}

status_t read_keepalive(subsys_cb_t *cb) {
    const char *text = find_keepalive(cb);
    // Off is the default: with 0 seconds the relay uses its ordinary wait, even for an event
    // stream.
    cb->keepalive_text = "0";
    cb->keepalive_secs = 0;
    if (text != nullptr && *text != '\0' && std::strcmp(text, "0") != 0) {
        // Decimal, bounded before it can overflow: anything out of range is refused.
        long value = 0;
        const char *p = text;
        // The bound is tested before each digit, so value never exceeds 3600 * 10 + 9 = 36009.
        // "99999" stops at 9999 and is refused below.
        while (*p >= '0' && *p <= '9' && value <= static_cast<long>(keepalive_max)) {
            value = value * 10 + (*p++ - '0');
        }
        // Text without a leading digit gives 0 and fails the lower limit. A leading zero is
        // refused even if the number fits, as in "030"; a plain "0" was accepted earlier as off.
        if (value < static_cast<long>(keepalive_min) || value > static_cast<long>(keepalive_max) ||
            text[0] == '0') {
            subsys_trace(cb, 1, "ERROR: init_subsys(): Invalid SSE_KEEPALIVE value '%ld'\n", value);
            return STATUS_INVALID_VALUE;
        }
        // Points into the process environment or the caller's list, so that text must outlive the
        // block's use of it.
        cb->keepalive_text = text;
        cb->keepalive_secs = static_cast<uint16_t>(value);
    }
    subsys_trace(cb, 2, "DEBUG: SSE timeout %d\n", cb->keepalive_secs);
    subsys_trace(cb, 2, "DEBUG: string SSE timeout '%s'\n", text != nullptr ? text : "none");
    return STATUS_OK;
}

status_t init_http(subsys_cb_t *cb) {
    const char *addr = std::getenv("REMOTE_ADDR");
    if (addr == nullptr) {
        subsys_trace(cb, 1, "ERROR: init_subsys(): Get REMOTE_ADDR variable failed\n");
        return STATUS_INTERNAL_VAL;
    }
    // Copied because this field is owned by the block, unlike the plain environment pointers
    // stored below.
    if (copy_text(addr, &cb->client_address) != STATUS_OK) {
        subsys_trace(cb, 1, "ERROR: init_subsys(): strdup(client_addr) failed\n");
        return STATUS_INTERNAL_MEM;
    }
    const struct {
        const char *name;
        const char **field;
    } required[] = {{"REQUEST_URI", &cb->request_uri},
                    {"REQUEST_METHOD", &cb->request_method},
                    {"REMOTE_USER", &cb->user}};
    // The fields point straight into the process environment and are read again when the hello is
    // built, so the variables must not be changed before then. The first one missing ends the
    // set-up.
    for (const auto &r : required) {
        *r.field = std::getenv(r.name);
        if (*r.field == nullptr) {
            subsys_trace(cb, 1, "ERROR: init_subsys(): Get %s variable failed\n", r.name);
            return STATUS_INTERNAL_VAL;
        }
    }
    // The placeholders are sent as they are: the hello carries "none" or "0" for an absent header,
    // not an empty attribute.
    cb->content_type = optional_env("CONTENT_TYPE", "none");
    cb->content_length = optional_env("CONTENT_LENGTH", "0");
    cb->if_modified_since = optional_env("HTTP_IF_MODIFIED_SINCE", "none");
    cb->if_unmodified_since = optional_env("HTTP_IF_UNMODIFIED_SINCE", "none");
    cb->if_match = optional_env("HTTP_IF_MATCH", "none");
    cb->if_none_match = optional_env("HTTP_IF_NONE_MATCH", "none");
    cb->accept = optional_env("HTTP_ACCEPT", "none");
    cb->message_id = optional_env("HTTP_MESSAGE_ID", "none");
    // The server's address and port may be absent, which leaves the fields untouched; only a
    // failed copy is an error.
    if (const char *v = std::getenv("SERVER_ADDR");
        v != nullptr && copy_text(v, &cb->server_address) != STATUS_OK) {
        return STATUS_INTERNAL_MEM;
    }
    if (const char *v = std::getenv("SERVER_PORT");
        v != nullptr && copy_text(v, &cb->server_port) != STATUS_OK) {
        return STATUS_INTERNAL_MEM;
    }
    // Relies on the method and URI having been checked above. The match is on part of the URI, so
    // a GET of "/restconf/streams/x" counts as an event stream, while a POST to it does not.
    cb->sse = std::strcmp(cb->request_method, "GET") == 0 &&
              (std::strstr(cb->request_uri, "/restconf/stream") != nullptr ||
               std::strstr(cb->request_uri, "/restconf/subscriptions") != nullptr);
    // Runs for every HTTP request, so a bad keepalive value refuses ordinary requests as well.
    return read_keepalive(cb);
}

status_t init_fendra(subsys_cb_t *cb) {
    cb->user = std::getenv("USER");
    // Traced but not fatal: user stays null and the hello writes it as an empty attribute.
    if (cb->user == nullptr) {
        subsys_trace(cb, 1, "ERROR: init_subsys(): Get USER variable failed\n");
    }
    if (copy_text("127.0.0.1", &cb->client_address) != STATUS_OK) {
        subsys_trace(cb, 1, "ERROR: init_subsys(): strdup(client_addr) failed\n");
        return STATUS_INTERNAL_MEM;
    }
    return STATUS_OK;
}

}  // namespace

status_t init_subsys(subsys_cb_t *cb) {
    status_t res;
    // Masking out the bit of value 4 lets two protocol codes share the HTTP branch. is_http in the
    // relay makes the same test, so the two must change together.
    if ((cb->protocol & ~4) == SUBSYS_PROTO_YANGAPI) {
        res = init_http(cb);
    } else if (cb->protocol == SUBSYS_PROTO_FENDRA) {
        res = init_fendra(cb);
    } else {
        // Unknown protocol codes land here too and are only refused later, by send_hello_message.
        res = get_ssh_parms(cb);
    }
    if (res != STATUS_OK || cb->no_connect) {
        return res;
    }
    return start_connection(cb);
}

extern "C" SUBSYS_EXPORT status_t get_ssh_parms(subsys_cb_t *cb) {
    if (cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    cb->user = std::getenv("USER");
    if (cb->user == nullptr) {
        subsys_trace(cb, 1, "WARN: init_subsys(): Get USER variable failed\n");
        cb->user = "user";
    } else {
        subsys_trace(cb, 2, "Got USER variable '%s'\n", cb->user);
    }
    const char *text = std::getenv("SSH_CONNECTION");
    if (text == nullptr) {
        subsys_trace(cb, 1, "WARN: init_subsys(): Get SSH_CONNECTION variable failed\n");
        text = default_ssh_connection;
    } else {
        subsys_trace(cb, 2, "Got SSH_CONNECTION variable '%s'\n", text);
    }

    // The block may hold a value from an earlier call, so it is released before being replaced;
    // the other two copies below do the same.
    std::free(cb->client_address);
    if (copy_text(text, &cb->client_address) != STATUS_OK) {
        subsys_trace(cb, 1, "ERROR: init_subsys(): strdup(client_addr) failed\n");
        return STATUS_INTERNAL_MEM;
    }
    // The copy is cut at its first blank and so keeps only the client address; the searches below
    // use the uncut text.
    char *first = std::strchr(cb->client_address, ' ');
    const bool has_blank = first != nullptr;
    if (has_blank) {
        *first = '\0';
    }
    const char *blank1 = std::strchr(text, ' ');
    const char *blank2 = blank1 != nullptr ? std::strchr(blank1 + 1, ' ') : nullptr;
    const char *blank3 = blank2 != nullptr ? std::strchr(blank2 + 1, ' ') : nullptr;
    if (blank3 != nullptr) {
        std::free(cb->server_address);
        cb->server_address = ::strndup(blank2 + 1, static_cast<size_t>(blank3 - blank2 - 1));
        if (cb->server_address == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
    }
    // The port is whatever follows the last blank, however many words there are; a trailing blank
    // gives none.
    const char *last = std::strrchr(text, ' ');
    if (last != nullptr && last[1] != '\0') {
        std::free(cb->server_port);
        if (copy_text(last + 1, &cb->server_port) != STATUS_OK) {
            return STATUS_INTERNAL_MEM;
        }
    }
    // Two words are enough to pass; a single word is refused, as is text that leaves no server
    // port.
    if (!has_blank || cb->server_port == nullptr) {
        subsys_trace(cb, 1, "ERROR: init_subsys(): Malformed SSH_CONNECTION variable\n");
        return STATUS_INVALID_VALUE;
    }
    return STATUS_OK;
}
