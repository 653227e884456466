// Subscriptions of a session: capabilities, start and stop requests, their replies and
// the displays.

#include "pemb/tessor_subscribe.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mgr/mgr_http.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor_cbor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_get.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_request.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_util.h"
#include "qorv/cap.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "qorv/xmlns.h"

namespace {

// Lookup names of the two modules. The first also supplies the prefix of the XML and JSON
// encodings, so that "json" goes out as ietf-subscribed-notifications:encode-json.
constexpr const char *kSnModule = "ietf-subscribed-notifications";
constexpr const char *kPushModule = "ietf-yang-push";
// Besides being sent, this is what check_encoding and add_encoding compare against to tell CBOR
// from the other encodings.
constexpr const char *kCborIdentity = "encode-cbor";
// Shared by the two ways a stop is confirmed: at once in do_stop_notifs when a RESTCONF stream is
// closed, and in pemb_subscribe_handle_reply when the server answers a cancel or delete.
constexpr const char *kStoppedOk = "\nSubscription stopped OK\n";
// RFC 5277 has no stop: its subscription lives as long as its session.
constexpr const char *kOldEndsWithSession =
    "Its notifications keep coming until the session ends: 'close-session' ends it";

// Two NULLs are equal, and a NULL differs from every text, the empty one included. A subscription
// without a filter is therefore found by a search without one, but not by a search for "".
bool same_text(const xmlChar *a, const xmlChar *b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return xml_strcmp(a, b) == 0;
}

const char *yes_no(bool flag) { return flag ? "yes" : "no"; }

// Sets *failed when memory runs out and leaves it alone otherwise, so a caller can make several
// copies and check once at the end. A NULL text is a field that was not given, which is no
// failure.
xmlChar *copy_or_null(const xmlChar *text, bool *failed) {
    if (text == nullptr) {
        return nullptr;
    }
    xmlChar *copy = xml_strdup(text);
    if (copy == nullptr) {
        *failed = true;
    }
    return copy;
}

// Frees the texts and the block but does not unlink it. A block that is on subscriptionQ must be
// taken off first, and pending_subscription must no longer point at it, or both would lead to
// freed memory.
void free_subscribe_cb(subscribe_cb_t *sub) {
    if (sub == nullptr) {
        return;
    }
    free(sub->stream_name);
    free(sub->datastore_name);
    free(sub->selection);
    free(sub->description);
    free(sub->encoding);
    free(sub);
}

// Copies the texts, so the caller keeps its own. The name goes into datastore_name or stream_name
// according to the flag, and the other stays NULL. The block comes back off the list, with type
// and state still to be set by the caller.
subscribe_cb_t *new_subscribe_cb(bool datastore, const xmlChar *name, const xmlChar *selection,
                                 const xmlChar *encoding, const xmlChar *description) {
    // The zeroes matter: NULL pointers let free_subscribe_cb release a half-filled block, and zero
    // in subscription_id, removed and typed stands for no id yet, not removed, and not entered as
    // a plain command.
    auto *sub = static_cast<subscribe_cb_t *>(calloc(1, sizeof(subscribe_cb_t)));
    if (sub == nullptr) {
        return nullptr;
    }
    bool failed = false;
    (datastore ? sub->datastore_name : sub->stream_name) = copy_or_null(name, &failed);
    sub->selection = copy_or_null(selection, &failed);
    sub->encoding = copy_or_null(encoding, &failed);
    sub->description = copy_or_null(description, &failed);
    sub->datastore = datastore;
    if (failed) {
        free_subscribe_cb(sub);
        return nullptr;
    }
    return sub;
}

subscribe_cb_t *first_sub(session_cb_t *session_cb) {
    return static_cast<subscribe_cb_t *>(dlq_firstEntry(&session_cb->subscriptionQ));
}
// Reads the link held in the block itself, so a loop must not step on from a block it has removed
// or freed. The functions that remove one return straight after it or wait until the loop is over.
subscribe_cb_t *next_sub(subscribe_cb_t *sub) {
    return static_cast<subscribe_cb_t *>(dlq_nextEntry(sub));
}

// Stream and filter are compared as plain text: "/a:b" and "/x:b" are different filters here even
// if both prefixes mean the same module. Datastore subscriptions are passed over, and the first
// match in list order is returned.
subscribe_cb_t *find_subscribe_cb_stream(session_cb_t *session_cb, const xmlChar *stream,
                                         const xmlChar *filter) {
    for (subscribe_cb_t *sub = first_sub(session_cb); sub != nullptr; sub = next_sub(sub)) {
        if (!sub->datastore && same_text(sub->stream_name, stream) &&
            same_text(sub->selection, filter)) {
            return sub;
        }
    }
    return nullptr;
}

// True without a connection block as well as for a closed one. Starting and stopping both ask this
// before they build a request, and runs_until_session_ends asks it so that the subscriptions of a
// dead session can still be removed.
bool session_gone(session_cb_t *session_cb) {
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    return scb == nullptr || scb->state == SES_STATE_CLOSED;
}

// Also false when there is no connection block, so false alone does not prove a live NETCONF
// session; where that matters, session_gone is asked too.
bool is_restconf(session_cb_t *session_cb) {
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    return scb != nullptr && scb->protocol == QORV_PROTO_RESTCONF;
}

// Calls 'visit' with each module of the session (the server's).
template <typename F> void each_session_module(session_cb_t *session_cb, F visit) {
    // A session without a module queue visits nothing, and the two searches built on this then
    // report that nothing was found.
    dlq_hdrT *modQ = get_modptrQ(session_cb);
    if (modQ == nullptr) {
        return;
    }
    for (auto *mp = static_cast<modptr_t *>(dlq_firstEntry(modQ)); mp != nullptr;
         mp = static_cast<modptr_t *>(dlq_nextEntry(mp))) {
        if (mp->mod != nullptr) {
            visit(mp->mod);
        }
    }
}

// The module of the session that defines the CBOR encoding identity; RFC 8639 has none.
qorv_module_t *cbor_encoding_module(session_cb_t *session_cb) {
    // The first module in queue order wins. The capability flag and the prefix written by
    // add_encoding both come from this search, so what is announced as supported and what is sent
    // rest on the same module.
    qorv_module_t *found = nullptr;
    each_session_module(session_cb, [&found](qorv_module_t *mod) {
        if (found == nullptr && qorv_find_identity(mod, X(kCborIdentity), true) != nullptr) {
            found = mod;
        }
    });
    return found;
}

// The server's create-subscription when its modules define exactly one: some servers
// define the operation in a module of their own and refuse RFC 5277's. NULL otherwise
// (none, or several to choose from).
obj_template_t *session_create_subscription(session_cb_t *session_cb) {
    obj_template_t *found = nullptr;
    uint32_t count = 0;
    each_session_module(session_cb, [&](qorv_module_t *mod) {
        if (obj_template_t *rpc = qorv_find_rpc(mod, X("create-subscription"))) {
            found = rpc;
            ++count;
        }
    });
    // The search goes on after the first hit so that it can count. One definition is returned;
    // with two, count ends at 2, the result is NULL and build_old_request turns to get_notif_mod
    // instead.
    return count == 1 ? found : nullptr;
}

// Turns the user's word into an identity name without its module, so "json" gives encode-json. No
// encoding, or a word not listed here, gives NULL, and add_encoding then leaves the leaf out of
// the request.
const char *get_encoding_str(const xmlChar *encoding) {
    if (encoding == nullptr) {
        return nullptr;
    }
    if (xml_strcmp(encoding, X("xml")) == 0) {
        return "encode-xml";
    }
    if (xml_strcmp(encoding, X("json")) == 0) {
        return "encode-json";
    }
    if (xml_strcmp(encoding, X("cbor")) == 0) {
        return kCborIdentity;
    }
    return nullptr;
}

// "cbor" is sent only where a module of the session defines the identity: the server
// would refuse a name from no module, or one bound to the wrong one.
status_t check_encoding(session_cb_t *session_cb, const xmlChar *encoding) {
    // The flag tested below holds what pemb_subscribe_set_caps found when it last ran. Both add
    // functions ask here before they make a block, so a refusal leaves nothing to undo.
    const char *identity = get_encoding_str(encoding);
    if (identity != nullptr && std::strcmp(identity, kCborIdentity) == 0 &&
        !session_cb->subscribe_caps.encode_cbor) {
        log_error("\nError: encoding 'cbor' is not supported by this session: no module of "
                  "the server defines the identity '%s'\n",
                  kCborIdentity);
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    return STATUS_OK;
}

// Adds the "encoding" leaf when the encoding maps to an identity, with the identity's
// module named so that the prefix is bound where the leaf is written.
status_t add_encoding(server_cb_t *, session_cb_t *session_cb, val_value_t *req,
                      obj_template_t *input, const subscribe_cb_t *sub) {
    const char *identity = get_encoding_str(sub->encoding);
    if (identity == nullptr) {
        return STATUS_OK;
    }
    // The identities live in different modules: CBOR in whichever module of the session defines
    // it, XML and JSON in ietf-subscribed-notifications. A wrong module here would give the value
    // a wrong prefix.
    const qorv_module_t *idmod = std::strcmp(identity, kCborIdentity) == 0
                                     ? cbor_encoding_module(session_cb)
                                     : find_module_in_session(session_cb, X(kSnModule), nullptr);
    if (idmod == nullptr || idmod->name == nullptr) {
        return STATUS_MODULE_NOT_FOUND;
    }
    std::string text = std::string(C(idmod->name)) + ":" + identity;
    obj_template_t *obj = obj_find_child(input, nullptr, X("encoding"));
    if (obj != nullptr) {
        return request_add_leaf(req, obj, X(text.c_str()));
    }
    // The input template has no encoding node in this case. The leaf is then built by hand without
    // a template, so that the chosen encoding still goes out with the request.
    val_value_t *leaf = val_new_value();
    if (leaf == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    if (val_set_name(leaf, X("encoding")) != STATUS_OK ||
        val_set_string(leaf, X(text.c_str())) != STATUS_OK) {
        val_free_value(leaf);
        return STATUS_INTERNAL_MEM;
    }
    // From here the leaf is part of req and is released with it. Until this line it belonged to
    // this function, which is why the failure branch above frees it.
    val_add_child(leaf, req);
    return STATUS_OK;
}

// An XPath filter leaf: every prefix in the text is bound where the leaf is written
// (RFC 7950: XML namespace prefixes); a module name written as a prefix (RFC 7951 style)
// is bound under that name.
status_t add_xpath_leaf(val_value_t *req, obj_template_t *obj, const xmlChar *expr) {
    if (obj == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    // The leaf is added with the text as typed, because the prefix bindings made below need an
    // existing leaf to hang on. The finished text replaces the first one at the end.
    status_t res = request_add_leaf(req, obj, expr);
    val_value_t *leaf = res == STATUS_OK ? val_find_child(req, nullptr, obj_get_name(obj)) : nullptr;
    if (leaf == nullptr) {
        return res != STATUS_OK ? res : static_cast<status_t>(STATUS_INTERNAL_VAL);
    }
    // The loop looks for names followed by a single colon. In "/ietf-interfaces:interfaces" a word
    // starts at 1 and ends at 16, where the colon is; "ietf-interfaces" is no known prefix but
    // names a module, so it is bound to that module's namespace under that very name.
    std::string text = prefix_xpath_names(expr, leaf);
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        const bool start = std::isalpha(static_cast<unsigned char>(c)) || c == '_';
        // A letter that follows a name character is in the middle of another token, and one after
        // '$' or '@' begins a variable or an attribute name. Neither is taken as the start of a
        // prefix.
        if (!start || (i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) ||
                                 text[i - 1] == '-' || text[i - 1] == '_' || text[i - 1] == '.' ||
                                 text[i - 1] == '$' || text[i - 1] == '@'))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                     text[end] == '-' || text[end] == '_' || text[end] == '.')) {
            ++end;
        }
        // The test for a second colon keeps XPath axes out: in "child::name" the word "child" is
        // not a prefix. The length test comes first, so that the character after the colon is not
        // read beyond the end of the text.
        if (end + 1 < text.size() && text[end] == ':' && text[end + 1] != ':') {
            std::string word = text.substr(i, end - i);
            // A name already known as a prefix is left alone here. An unknown one is tried as a
            // module name, and one that is neither stays in the text as it was, without a binding.
            if (xmlns_find_ns_by_prefix(X(word.c_str())) == XMLNS_NULL_NS_ID) {
                xmlns_id_t nsid = xmlns_find_ns_by_module(X(word.c_str()));
                if (nsid != XMLNS_NULL_NS_ID) {
                    (void)add_prefix_binding(leaf, nsid, X(word.c_str()));
                }
            }
        }
        // Goes on at the colon and not behind it, so the local name that follows is scanned as a
        // word of its own. A word has at least one character, so end is past i and the loop
        // advances.
        i = end;
    }
    return val_set_string(leaf, X(text.c_str()));
}

// The caller owns the value until it sends or frees it. A failure is already logged here, so
// callers just return.
val_value_t *new_request(obj_template_t *obj) {
    val_value_t *req = val_new_value();
    if (req == nullptr) {
        log_error("\nError allocating a new RPC request\n");
        return nullptr;
    }
    val_init_from_template(req, obj);
    return req;
}

// The start operation 'name' of the session's notification module 'mod'.
status_t find_start_rpc(qorv_module_t *mod, const char *name, obj_template_t **rpc) {
    // The builders pass on whatever their module lookup gave, NULL included, and leave the message
    // about a missing module to this one place.
    if (mod == nullptr) {
        log_error("\nError finding notifications module for this session\n");
        return STATUS_MODULE_NOT_FOUND;
    }
    *rpc = qorv_find_rpc(mod, X(name));
    if (*rpc == nullptr) {
        log_error("\nError finding <%s> rpc\n", name);
        return STATUS_DEFINITION_NOT_FOUND;
    }
    return STATUS_OK;
}

// Builds the create-subscription request. *out is set on success alone, and a request that failed
// halfway is freed here, so do_start_notifs has nothing to clean up after an error.
status_t build_old_request(server_cb_t *server_cb, session_cb_t *session_cb,
                           const subscribe_cb_t *sub, obj_template_t **rpc, val_value_t **out) {
    *rpc = session_create_subscription(session_cb);
    if (*rpc == nullptr) {
        // Reached when the session's modules define no create-subscription or more than one; the
        // notification module then decides which operation is used.
        if (status_t res = find_start_rpc(get_notif_mod(server_cb, session_cb),
                                          "create-subscription", rpc);
            res != STATUS_OK) {
            return res;
        }
    }
    val_value_t *req = new_request(*rpc);
    if (req == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    // NETCONF is the default stream of RFC 5277, so the leaf is left out for that name and for no
    // name at all. A stream called "alarms" would be written.
    if (sub->stream_name != nullptr && xml_strcmp(sub->stream_name, X("NETCONF")) != 0) {
        obj_template_t *input = obj_get_input(*rpc);
        status_t res = request_add_leaf(
            req, input != nullptr ? obj_find_child(input, nullptr, X("stream")) : nullptr,
            sub->stream_name);
        if (res != STATUS_OK) {
            log_error("\nError allocating stream parameter for RPC request\n");
            val_free_value(req);
            return res;
        }
    }
    *out = req;
    return STATUS_OK;
}

// Fills the input for a stream target. The stream leaf is written even for the default stream,
// where build_old_request leaves it out. On an error req keeps what was added so far, and
// build_new_request frees it whole.
status_t add_stream_children(server_cb_t *server_cb, session_cb_t *session_cb,
                             val_value_t *req, obj_template_t *input, const subscribe_cb_t *sub) {
    const xmlChar *stream = sub->stream_name != nullptr ? sub->stream_name : X("NETCONF");
    status_t res = request_add_leaf(req, obj_find_child(input, nullptr, X("stream")), stream);
    if (res == STATUS_OK && sub->selection != nullptr) {
        // An empty text could be read neither as a path nor as a filter name, so it is refused
        // before its first character decides between the two.
        if (*sub->selection == 0) {
            return STATUS_INVALID_VALUE;
        }
        // RFC 8639 names the by-reference filter leaf stream-filter-name.
        if (*sub->selection == '/') {
            // The leading slash makes the choice: "/if:interfaces" is sent as an XPath expression,
            // while "my-filter" is sent as the name of a filter that the server holds.
            res = add_xpath_leaf(req, obj_find_child(input, nullptr, X("stream-xpath-filter")),
                                 sub->selection);
        } else {
            res = request_add_leaf(req, obj_find_child(input, nullptr, X("stream-filter-name")),
                                   sub->selection);
        }
    }
    if (res == STATUS_OK) {
        res = add_encoding(server_cb, session_cb, req, input, sub);
    }
    return res;
}

// Adds the datastore, the selection, the update trigger and the encoding, in that order. The first
// failure stops the chain and its status goes back to build_new_request, which frees req together
// with the parts already in it.
status_t add_datastore_children(server_cb_t *server_cb, session_cb_t *session_cb,
                                val_value_t *req, obj_template_t *input, obj_template_t *dsobj,
                                const subscribe_cb_t *sub) {
    // An identityref: the identity goes out with its module's prefix bound.
    std::string ds = std::string("ietf-datastores:") + C(sub->datastore_name);
    // For "running" the value is ietf-datastores:running. The name has passed the fixed list in
    // pemb_subscribe_add_data, so a refusal here means that the session's own modules do not know
    // that datastore.
    status_t res = request_add_leaf(req, dsobj, X(ds.c_str()));
    if (res == STATUS_INVALID_VALUE) {
        log_error("\nError: '%s' is not a datastore the session's modules define\n",
                  C(sub->datastore_name));
    }
    if (res == STATUS_OK && sub->selection != nullptr) {
        // The same slash rule as for streams, but other leaves. They are looked up under
        // ietf-yang-push because that module augments them into an operation defined by RFC 8639.
        if (*sub->selection == '/') {
            res = add_xpath_leaf(
                req, obj_find_child(input, X(kPushModule), X("datastore-xpath-filter")),
                sub->selection);
        } else {
            res = request_add_leaf(
                req, obj_find_child(input, X(kPushModule), X("selection-filter-ref")),
                sub->selection);
        }
    }
    if (res == STATUS_OK) {
        // One number serves both kinds of trigger. A period of 1000 centiseconds, ten seconds,
        // goes out as on-change/dampening-period when on_change is set and as periodic/period when
        // it is not.
        const char *container = sub->on_change ? "on-change" : "periodic";
        const char *leaf = sub->on_change ? "dampening-period" : "period";
        obj_template_t *cobj = obj_find_child(input, X(kPushModule), X(container));
        val_value_t *cval = request_new_child(req, cobj);
        // There are two reasons for getting no container: the model does not define it, or no
        // value could be made. The template pointer tells which status is right.
        if (cval == nullptr) {
            res = cobj == nullptr ? STATUS_DEFINITION_NOT_FOUND : STATUS_INTERNAL_MEM;
        } else {
            std::string period = std::to_string(sub->period);
            res = request_add_leaf(cval, obj_find_child(cobj, nullptr, X(leaf)),
                                   X(period.c_str()));
        }
    }
    if (res == STATUS_OK) {
        res = add_encoding(server_cb, session_cb, req, input, sub);
    }
    return res;
}

// Builds the establish-subscription request for either target. Modules, operation and input are
// checked before the request value exists, so those early returns have nothing to free.
status_t build_new_request(server_cb_t *server_cb, session_cb_t *session_cb,
                           const subscribe_cb_t *sub, obj_template_t **rpc, val_value_t **out) {
    qorv_module_t *mod = get_new_notif_mod(server_cb, session_cb);
    obj_template_t *dsobj = nullptr;
    // Looks at mod first so that a session without the RFC 8639 module gets the message of
    // find_start_rpc about that, and not one about YANG Push.
    if (mod != nullptr && sub->datastore && get_yang_push_mod(server_cb, session_cb) == nullptr) {
        log_error("\nError finding YANG Push module for this session\n");
        return STATUS_MODULE_NOT_FOUND;
    }
    if (status_t res = find_start_rpc(mod, "establish-subscription", rpc); res != STATUS_OK) {
        return res;
    }
    obj_template_t *input = obj_get_input(*rpc);
    if (input == nullptr) {
        log_error(sub->datastore ? "\nError finding input for <establish-subscription> rpc\n"
                                 : "\nError finding <establish-subscription> input node\n");
        return STATUS_DEFINITION_NOT_FOUND;
    }
    if (sub->datastore) {
        // Looked up here and handed down, since a session whose input lacks this node cannot take
        // a datastore subscription at all.
        dsobj = obj_find_child(input, X(kPushModule), X("datastore"));
        if (dsobj == nullptr) {
            log_error("\nError finding datastore for <establish-subscription>\n");
            return STATUS_DEFINITION_NOT_FOUND;
        }
    }
    val_value_t *req = new_request(*rpc);
    if (req == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    status_t res = sub->datastore
                       ? add_datastore_children(server_cb, session_cb, req, input, dsobj, sub)
                       : add_stream_children(server_cb, session_cb, req, input, sub);
    if (res != STATUS_OK) {
        // The helpers do not free on error: the request is released here, with whatever children
        // it had by then.
        val_free_value(req);
        return res;
    }
    *out = req;
    return STATUS_OK;
}

// Sends the start request for a block that is not on the list yet. STATUS_OK means that the
// request went out, not that the server agreed; the answer comes later through the reply
// functions. On an error the block still belongs to the caller.
status_t do_start_notifs(server_cb_t *server_cb, session_cb_t *session_cb, subscribe_cb_t *sub) {
    if (session_gone(session_cb)) {
        log_error("\nError: session terminated; Skipping start subscription\n");
        return STATUS_OPERATION_FAILED;
    }
    // The two dynamic kinds are the ones a request from this client can start. Any other type is
    // turned away before a request is built.
    if (sub->type != SUBSCRIBE_TYPE_OLD_DYNAMIC && sub->type != SUBSCRIBE_TYPE_NEW_DYNAMIC) {
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG) {
        const char *name = C(sub->datastore ? sub->datastore_name
                             : sub->stream_name != nullptr ? sub->stream_name : X("NETCONF"));
        if (sub->type == SUBSCRIBE_TYPE_OLD_DYNAMIC) {
            log_debug("\nSending <create-subscription> request for '%s' stream\n", name);
        } else {
            log_debug("\nSending <establish-subscription> request for '%s' %s\n", name,
                      sub->datastore ? "datastore" : "stream");
        }
    }
    obj_template_t *rpc = nullptr;
    val_value_t *req = nullptr;
    status_t res = sub->type == SUBSCRIBE_TYPE_OLD_DYNAMIC
                       ? build_old_request(server_cb, session_cb, sub, &rpc, &req)
                       : build_new_request(server_cb, session_cb, sub, &rpc, &req);
    if (res != STATUS_OK) {
        return res;
    }
    // The request is handed over with this call and not touched afterwards. If the send fails,
    // command_mode and notifs_started stay as they were.
    res = send_request_to_server2(server_cb, session_cb, rpc, req);
    if (res == STATUS_OK) {
        session_cb->command_mode = CMD_MODE_AUTONOTIF;
        session_cb->notifs_started = true;
    }
    return res;
}

// True while a subscription of the list is requested or runs.
bool any_running(session_cb_t *session_cb) {
    // The range test relies on the state constants being numbered in order from requested to
    // suspended. Only blocks on the list are seen, so callers unlink the one that ends first and
    // ask afterwards.
    for (subscribe_cb_t *sub = first_sub(session_cb); sub != nullptr; sub = next_sub(sub)) {
        if (sub->state >= SUBSCRIBE_STATE_REQUESTED && sub->state <= SUBSCRIBE_STATE_SUSPENDED) {
            return true;
        }
    }
    return false;
}

// An RFC 5277 subscription on a NETCONF server without harvane-system's
// cancel-subscription, started or on its way: only the end of the session stops it.
bool runs_until_session_ends(session_cb_t *session_cb, const subscribe_cb_t *sub) {
    // All these conditions must hold together. RESTCONF is let through because closing its stream
    // ends the subscription, and a session that is gone because nothing can be delivered on it any
    // more; in both cases removal may go ahead.
    return sub->type == SUBSCRIBE_TYPE_OLD_DYNAMIC && !session_cb->subscribe_caps.cancel &&
           !is_restconf(session_cb) && sub->state >= SUBSCRIBE_STATE_REQUESTED &&
           sub->state <= SUBSCRIBE_STATE_SUSPENDED && !session_gone(session_cb);
}

// Both callers have the block off the list before they come here and free it afterwards, so it is
// just read. There is no result: problems are logged or passed over, and the block is freed by the
// caller either way.
void do_stop_notifs(server_cb_t *server_cb, session_cb_t *session_cb, const subscribe_cb_t *sub) {
    // Others may still run: the flag goes only with the last one.
    if (!any_running(session_cb)) {
        session_cb->notifs_started = false;
    }
    if (session_gone(session_cb)) {
        log_warn("\nWarniong: session terminated; Cannot stop subscription\n");
        return;
    }
    obj_template_t *rpc = nullptr;
    val_value_t *req = nullptr;
    if (is_restconf(session_cb)) {
        // RFC 8040 section 6.4: the client ends its subscription by closing the stream.
        const xmlChar *stream = sub->stream_name != nullptr ? sub->stream_name : X("NETCONF");
        // A stream that was not open needs no more than a debug line, because the state the user
        // asked for is reached in either case.
        if (mgr_http_close_stream(session_cb_get_scb(session_cb), stream) != STATUS_OK) {
            log_debug("\nEvent stream '%s' was not open", C(stream));
        }
        // Closed here and now: no reply follows to confirm it.
        log_info("%s", kStoppedOk);
        return;
    }
    if (sub->type == SUBSCRIBE_TYPE_OLD_DYNAMIC) {
        // The flag is set when harvane-system defines the operation. Without it there is no
        // request that could end this kind of subscription, so the user is told what does.
        if (!session_cb->subscribe_caps.cancel) {
            log_warn("\nWarning: session does not support <cancel-subscription>\n%s\n",
                     kOldEndsWithSession);
            return;
        }
        log_debug("\nSending <cancel-subscription> request\n");
        qorv_module_t *mod = get_cancel_notif_mod(session_cb);
        if (mod == nullptr) {
            log_error("\nError: <cancel-subscription> not supprted by this session\n");
            return;
        }
        rpc = qorv_find_rpc(mod, X("cancel-subscription"));
        if (rpc == nullptr) {
            log_error("\nError finding <cancel-subscription> rpc\n");
            return;
        }
        req = new_request(rpc);
    } else if (sub->type == SUBSCRIBE_TYPE_NEW_DYNAMIC) {
        if (!session_cb->subscribe_caps.delete_sub) {
            log_warn("\nWarning: session does not support <delete-subscription>");
            return;
        }
        log_debug("\nSending <delete-subscription> request\n");
        qorv_module_t *mod = get_new_notif_mod(server_cb, session_cb);
        rpc = mod != nullptr ? qorv_find_rpc(mod, X("delete-subscription")) : nullptr;
        // The id is how delete-subscription names its target, and 0 means that no id was learned
        // from the reply. No request is sent then.
        if (sub->subscription_id == 0 || rpc == nullptr) {
            return;
        }
        req = new_request(rpc);
        obj_template_t *input = obj_get_input(rpc);
        std::string id = std::to_string(sub->subscription_id);
        // A request without its id would be useless. It is freed and set to NULL, and the common
        // test below then ends the call.
        if (req != nullptr &&
            request_add_leaf(req, input != nullptr ? obj_find_child(input, nullptr, X("id")) : nullptr,
                             X(id.c_str())) != STATUS_OK) {
            val_free_value(req);
            req = nullptr;
        }
    }
    // Besides a failed allocation, this ends the call for a type that is neither of the two
    // dynamic kinds, for which no request was built.
    if (req == nullptr) {
        return;
    }
    // No block is marked pending for a stop. When the reply comes and no start is out,
    // pemb_subscribe_handle_reply takes it as the answer to this request.
    if (send_request_to_server(session_cb, rpc, req) == STATUS_OK) {
        session_cb->command_mode = CMD_MODE_AUTONOTIF;
    }
}

// Takes the subscription off the list and stops it. One whose start is still out is kept
// aside as the pending one: its reply names what the server started, which is then
// stopped.
status_t remove_sub(server_cb_t *server_cb, session_cb_t *session_cb, subscribe_cb_t *sub) {
    // Asked before anything is unlinked, so a refused removal leaves the list as it was and the
    // subscription still shows up in the display.
    if (runs_until_session_ends(session_cb, sub)) {
        // Taken off the list it would still deliver, with nothing left to say why.
        log_error("\nError: the server cannot cancel this RFC 5277 subscription (session "
                  "does not support <cancel-subscription>)\n%s\n",
                  kOldEndsWithSession);
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    // Unlinked before the rest, because any_running, here and in do_stop_notifs, must count the
    // other subscriptions without this one.
    dlq_remove(sub);
    // The block has to outlive this call, since pending_subscription still points at it. It is off
    // the list now, so the removed mark is what tells settle_pending and
    // pemb_subscribe_clean_session to free it without unlinking it again.
    if (session_cb->pending_subscription == sub) {
        sub->removed = true;
        if (!any_running(session_cb)) {
            session_cb->notifs_started = false;
        }
        log_info("\nNote: the subscription's start request is still outstanding; it is "
                 "stopped when the server replies\n");
        return STATUS_OK;
    }
    // An active or suspended subscription exists on the server and needs a stop there. For the
    // other states the block is just dropped.
    if (sub->state == SUBSCRIBE_STATE_ACTIVE || sub->state == SUBSCRIBE_STATE_SUSPENDED) {
        do_stop_notifs(server_cb, session_cb, sub);
    }
    free_subscribe_cb(sub);
    return STATUS_OK;
}

// Both add operations end here: start it, keep it pending, or leave nothing behind.
status_t start_new(server_cb_t *server_cb, session_cb_t *session_cb, subscribe_cb_t *sub) {
    // Takes over the block: after an error it is already freed and the caller must not use it. The
    // callers have made sure that pending_subscription is NULL, as a start waiting there would be
    // overwritten below and its reply credited to the wrong block.
    status_t res = do_start_notifs(server_cb, session_cb, sub);
    if (res != STATUS_OK) {
        free_subscribe_cb(sub);
        return res;
    }
    // The block joins the list and the pending slot after the send has worked, so a failed start
    // needs no unlinking. List and slot then point at the same block, and the list is where it
    // gets freed unless it is removed first.
    dlq_enque(sub, &session_cb->subscriptionQ);
    session_cb->pending_subscription = sub;
    return STATUS_OK;
}

// Datastore updates over RESTCONF need RFC 8650's subscription streams, which this client
// does not open: an "active" subscription would deliver nothing.
status_t refuse_restconf_data(session_cb_t *session_cb) {
    if (!is_restconf(session_cb)) {
        return STATUS_OK;
    }
    log_error("\nError: datastore subscriptions are not supported on RESTCONF sessions\n");
    return STATUS_OPERATION_NOT_SUPPORTED;
}

// The pending start's outcome: a failed one leaves nothing behind; a started one is
// active, and is stopped at once when it was removed meanwhile.
void settle_pending(server_cb_t *server_cb, session_cb_t *session_cb, bool failed) {
    // Callers have checked that a start is pending, so sub is used without a test. The slot is
    // cleared before anything else: a stop sent below must not have its reply taken for that of a
    // start.
    subscribe_cb_t *sub = session_cb->pending_subscription;
    session_cb->pending_subscription = nullptr;
    if (failed) {
        // remove_sub has already unlinked a removed block, and unlinking it a second time would
        // damage the queue.
        if (!sub->removed) {
            dlq_remove(sub);
        }
        free_subscribe_cb(sub);
        if (!any_running(session_cb)) {
            session_cb->notifs_started = false;
        }
        return;
    }
    sub->state = SUBSCRIBE_STATE_ACTIVE;
    if (sub->removed) {
        // Removed while its start was out: the server runs it now, so stop it.
        log_info("\nStopping the subscription removed before the server's reply\n");
        do_stop_notifs(server_cb, session_cb, sub);
        // With the slot cleared and the block off the list nothing else points at it, so it is
        // freed here once the stop has read its stream name or id.
        free_subscribe_cb(sub);
    }
}

// Goes from the connection to the manager's block and from there to the session. Either step may
// be missing, and the result is then NULL, which pemb_subscribe_stream_ended allows for.
session_cb_t *session_of_scb(ses_cb_t *scb) {
    mgr_scb_t *mscb = scb != nullptr ? mgr_ses_get_mscb(scb) : nullptr;
    return mscb != nullptr ? static_cast<session_cb_t *>(mscb->session_cb) : nullptr;
}

// The warning of a stream that ended came while the user may be typing: the line editor
// draws the prompt and the half-typed line again below it.
void ask_redisplay(session_cb_t *session_cb) {
    try {
        // A session that belongs to no server block falls back to the default one. Nothing is
        // drawn here; the flag is left for the line editor to pick up.
        server_cb_t *server_cb =
            session_cb != nullptr ? find_server_cb_of_session(session_cb) : nullptr;
        if (server_cb == nullptr) {
            server_cb = get_default_server_cb();
        }
        if (server_cb != nullptr) {
            server_cb->redisplay = true;
        }
    } catch (...) {
        // The registry's lock failed: only the prompt stays undrawn until the next key.
    }
}

// Judges the session by the first entry of its list. An empty list gives false, so the first
// subscription of a session is not held back by this test.
bool first_is_old(session_cb_t *session_cb) {
    subscribe_cb_t *first = first_sub(session_cb);
    return first != nullptr && first->type == SUBSCRIBE_TYPE_OLD_DYNAMIC;
}

// Words for the display. A number outside the known kinds still gives a printable text, since the
// result goes straight into a %s.
const char *type_name(uint32_t type) {
    switch (type) {
    case SUBSCRIBE_TYPE_NONE:
        return "none";
    case SUBSCRIBE_TYPE_OLD_DYNAMIC:
        return "Old Dynamic (RFC 5277)";
    case SUBSCRIBE_TYPE_NEW_DYNAMIC:
        return "New Dynamic (RFC 8639)";
    case SUBSCRIBE_TYPE_NEW_CONFIGURED:
        return "New Configured (RFC 8639)";
    default:
        return "unknown";
    }
}

// The state is the index into the array, so the entries must stay in the order of the state
// constants. The comparison keeps a value beyond SUBSCRIBE_STATE_END from reading past the array.
const char *state_name(uint32_t state) {
    static const char *const kNames[] = {"none", "state", "active", "suspended", "end"};
    return state <= SUBSCRIBE_STATE_END ? kNames[state] : "unknown";
}

// Looks directly under the reply, then one level down, in the first child and no other. An id
// found at the top wins. NULL is an ordinary result, which the reply handler answers with a
// warning.
val_value_t *find_reply_id(val_value_t *reply) {
    if (reply == nullptr) {
        return nullptr;
    }
    if (val_value_t *id = val_find_child(reply, nullptr, X("id"))) {
        return id;
    }
    // The reply may hold its output under one wrapper node.
    val_value_t *first = val_get_first_child(reply);
    return first != nullptr ? val_find_child(first, nullptr, X("id")) : nullptr;
}

// Why a subscribe was refused as a subscription already there or on its way, said with
// what is there; false when the refusal was something else.
bool say_why_in_use(session_cb_t *session_cb, const xmlChar *stream, const xmlChar *filter,
                    status_t res) {
    if (res != STATUS_RESOURCE_IN_USE && res != STATUS_DUPLICATE_ENTRY) {
        return false;
    }
    // A duplicate is the same stream with the same filter, so both are named; the same stream with
    // a different filter would have been a subscription of its own.
    if (res == STATUS_DUPLICATE_ENTRY) {
        log_error("\nError: subscribe failed: stream '%s' with %s%s%s is already subscribed "
                  "on this session\n",
                  C(stream), filter != nullptr ? "filter '" : "no filter",
                  filter != nullptr ? C(filter) : "", filter != nullptr ? "'" : "");
        return true;
    }
    // The outstanding start is the reason unless an RFC 5277 subscription heads the list. In that
    // case the list itself is the obstacle, and the texts below name what it holds. The list can
    // be empty here when the pending start was removed meanwhile.
    if (session_cb->pending_subscription != nullptr &&
        (dlq_empty(&session_cb->subscriptionQ) || !first_is_old(session_cb))) {
        log_error("\nError: subscribe failed: a subscription's start is still waiting for the "
                  "server's reply\n");
        return true;
    }
    // Nothing is held and nothing is pending, so the status came from somewhere else. False lets
    // do_subscribe print its general message.
    const subscribe_cb_t *held = first_sub(session_cb);
    if (held == nullptr) {
        return false;
    }
    const xmlChar *held_name = held->datastore ? held->datastore_name
                               : held->stream_name != nullptr ? held->stream_name
                                                              : X("NETCONF");
    if (stream != nullptr && !held->datastore && xml_strcmp(held_name, stream) == 0) {
        log_error("\nError: subscribe failed: stream '%s' is already subscribed on this "
                  "session\n",
                  C(stream));
        return true;
    }
    // Reached when what is held is not the stream asked for. With NETCONF running on a RESTCONF
    // session, a subscribe to "alarms" is answered with the name NETCONF and the one-stream rule.
    log_error("\nError: subscribe failed: this session is already subscribed to %s '%s', and "
              "%s\n",
              held->datastore ? "datastore" : "stream", C(held_name),
              is_restconf(session_cb) ? "a RESTCONF session takes one event stream"
                                      : "an RFC 5277 subscription is the only one of its session");
    return true;
}

// NULL means either that the parameter was not given or that it has no text. Where the difference
// counts, as for "data", the commands ask request_parm as well.
const xmlChar *parm_text(val_value_t *valset, const char *name) {
    val_value_t *v = request_parm(valset, name);
    return v != nullptr ? val_get_str(v) : nullptr;
}

}  // namespace

// Works out what the session can do from the connection's capability list and the session's
// modules, so both must be known by then. The add, stop and display functions read the stored
// flags and do not look again, which means a change of modules needs a new call.
void pemb_subscribe_set_caps(server_cb_t *server_cb, session_cb_t *session_cb, ses_cb_t *scb) {
    if (server_cb == nullptr || session_cb == nullptr || scb == nullptr) {
        log_error("\nError: internal error: subscription capabilities without a session\n");
        return;
    }
    subscribe_caps_t &caps = session_cb->subscribe_caps;
    // Cleared first, because parts of the code below are skipped when a block or module is
    // missing. A flag that is not reached must read as false and not keep the value of an earlier
    // call.
    caps = subscribe_caps_t{};
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    if (mscb != nullptr) {
        caps.old_notifs = cap_std_set(&mscb->caplist, CAP_STD_NOTIFICATION);
        caps.interleave = cap_std_set(&mscb->caplist, CAP_STD_INTERLEAVE);
    }
    qorv_module_t *sysmod = find_module_in_session(session_cb, X("harvane-system"), nullptr);
    // The operation itself must be defined, not just its module. This flag decides whether an RFC
    // 5277 subscription can be removed before its session ends.
    caps.cancel = sysmod != nullptr && qorv_find_rpc(sysmod, X("cancel-subscription")) != nullptr;
    qorv_module_t *sn = find_module_in_session(session_cb, X(kSnModule), nullptr);
    if (sn != nullptr) {
        // Asks about the session and not the module alone: a YANG module can define a feature that
        // a given server does not implement.
        auto feature = [session_cb](const char *module, const char *name) {
            return feature_supported_by_session(session_cb, X(module), nullptr, X(name));
        };
        caps.dynamic = qorv_find_rpc(sn, X("establish-subscription")) != nullptr;
        caps.delete_sub = qorv_find_rpc(sn, X("delete-subscription")) != nullptr;
        caps.configured = feature(kSnModule, "configured");
        caps.filters = qorv_find_object(sn, X("filters")) != nullptr;
        caps.replay = feature(kSnModule, "replay");
        caps.encode_xml = feature(kSnModule, "encode-xml");
        caps.encode_json = feature(kSnModule, "encode-json");
        caps.encode_cbor = cbor_encoding_module(session_cb) != nullptr;
        caps.yang_push = find_module_in_session(session_cb, X(kPushModule), nullptr) != nullptr;
        // on_change stays false without YANG Push, so a test of this one flag covers both
        // conditions.
        caps.on_change = caps.yang_push && feature(kPushModule, "on-change");
    }
}

// Picks the kind of subscription from the protocol and the capabilities, checks whether the
// session has room for it and sends the start. The refusals come before a block is made, so a
// refused call leaves list and slot unchanged. STATUS_OK means that the request is on its way.
status_t pemb_subscribe_add_stream(server_cb_t *server_cb, session_cb_t *session_cb,
                                   const xmlChar *stream, const xmlChar *filter,
                                   const xmlChar *encoding, const xmlChar *description) {
    if (server_cb == nullptr || session_cb == nullptr || stream == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    const subscribe_caps_t &caps = session_cb->subscribe_caps;
    uint32_t type = SUBSCRIBE_TYPE_NONE;
    // The protocol is asked before the capabilities: a RESTCONF session gets an event stream even
    // if its modules include the RFC 8639 operations.
    if (is_restconf(session_cb)) {
        // An RFC 8040 event stream: RFC 5277's streams, one per session as there.
        if (!dlq_empty(&session_cb->subscriptionQ)) {
            return STATUS_RESOURCE_IN_USE;
        }
        type = SUBSCRIBE_TYPE_OLD_DYNAMIC;
    } else if (caps.dynamic) {
        // A server that offers both kinds gets the RFC 8639 one. An RFC 5277 subscription at the
        // head of the list, for example one entered as a plain command, still blocks it.
        if (first_is_old(session_cb)) {
            return STATUS_RESOURCE_IN_USE;
        }
        // Stream and filter count together, so NETCONF without a filter and NETCONF with "/a:b"
        // can be held side by side, while a second NETCONF without a filter is refused.
        if (find_subscribe_cb_stream(session_cb, stream, filter) != nullptr) {
            return STATUS_DUPLICATE_ENTRY;
        }
        type = SUBSCRIBE_TYPE_NEW_DYNAMIC;
    } else if (caps.old_notifs) {
        if (!dlq_empty(&session_cb->subscriptionQ)) {
            return STATUS_RESOURCE_IN_USE;
        }
        type = SUBSCRIBE_TYPE_OLD_DYNAMIC;
    } else {
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    // A reply is matched to its start through the single pending slot, so a second start has to
    // wait until the first is settled.
    if (session_cb->pending_subscription != nullptr) {
        return STATUS_RESOURCE_IN_USE;
    }
    if (type == SUBSCRIBE_TYPE_NEW_DYNAMIC) {
        if (status_t res = check_encoding(session_cb, encoding); res != STATUS_OK) {
            return res;
        }
    } else if (filter != nullptr || encoding != nullptr) {
        log_warn("\nWarning: <create-subscription> is sent without the filter and the "
                 "encoding; they are only kept for the display\n");
    }
    subscribe_cb_t *sub = new_subscribe_cb(false, stream, filter, encoding, description);
    if (sub == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    sub->type = type;
    // Set before the block is listed, because any_running counts a requested subscription as
    // running and notifs_started depends on that answer.
    sub->state = SUBSCRIBE_STATE_REQUESTED;
    return start_new(server_cb, session_cb, sub);
}

// Subscribes to data of a datastore, with the period in centiseconds. There is no duplicate test
// as there is for streams: the same data may be subscribed to twice, and
// pemb_subscribe_remove_data then takes the first of the two.
status_t pemb_subscribe_add_data(server_cb_t *server_cb, session_cb_t *session_cb,
                                 const xmlChar *datastore, const xmlChar *selection,
                                 const xmlChar *encoding, const xmlChar *description,
                                 bool on_change, uint16_t period) {
    if (server_cb == nullptr || session_cb == nullptr || datastore == nullptr ||
        selection == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    static const char *const kDatastores[] = {"operational", "running", "candidate", "intended"};
    bool known = false;
    // The names are compared in full: "running" passes, while "startup" is not in the list and
    // ends in STATUS_INVALID_VALUE.
    for (const char *name : kDatastores) {
        known = known || xml_strcmp(datastore, X(name)) == 0;
    }
    // An empty selection arrives when "data" was given without a text, since do_subscribe passes
    // "" for it.
    if (!known || *selection == 0) {
        return STATUS_INVALID_VALUE;
    }
    if (status_t res = refuse_restconf_data(session_cb); res != STATUS_OK) {
        return res;
    }
    const subscribe_caps_t &caps = session_cb->subscribe_caps;
    if (!caps.yang_push || !caps.dynamic) {
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    if (first_is_old(session_cb) || session_cb->pending_subscription != nullptr) {
        return STATUS_RESOURCE_IN_USE;
    }
    if (status_t res = check_encoding(session_cb, encoding); res != STATUS_OK) {
        return res;
    }
    subscribe_cb_t *sub = new_subscribe_cb(true, datastore, selection, encoding, description);
    if (sub == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    sub->type = SUBSCRIBE_TYPE_NEW_DYNAMIC;
    sub->state = SUBSCRIBE_STATE_REQUESTED;
    // Without the server's on-change feature the subscription becomes a periodic one with the same
    // number: a period of 1000, meant for dampening, then asks for an update every ten seconds.
    if (on_change && caps.on_change) {
        sub->on_change = true;
    } else if (on_change) {
        log_warn("\nWarning: on-change not supported by the server");
    }
    sub->period = period;
    return start_new(server_cb, session_cb, sub);
}

status_t pemb_subscribe_remove_stream(server_cb_t *server_cb, session_cb_t *session_cb,
                                      const xmlChar *stream, const xmlChar *filter) {
    if (session_cb == nullptr || stream == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    // The filter has to be given just as it was at the subscribe. Without one, a subscription that
    // has a filter on the same stream is not found.
    subscribe_cb_t *sub = find_subscribe_cb_stream(session_cb, stream, filter);
    return sub != nullptr ? remove_sub(server_cb, session_cb, sub)
                          : static_cast<status_t>(STATUS_NOT_FOUND);
}

status_t pemb_subscribe_remove_data(server_cb_t *server_cb, session_cb_t *session_cb,
                                    const xmlChar *datastore, const xmlChar *selection) {
    if (session_cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    // Without a datastore the first match is the one meant, unless another watches the
    // same data on another datastore.
    subscribe_cb_t *found = nullptr;
    // names holds each datastore once and datastores is the same list as text. Two matches on
    // operational make one name, and the first is removed; one on operational and one on running
    // make two, and the command is refused with "operational, running".
    std::vector<std::string> names;
    std::string datastores;
    for (subscribe_cb_t *sub = first_sub(session_cb); sub != nullptr; sub = next_sub(sub)) {
        if (!sub->datastore || !same_text(sub->selection, selection) ||
            (datastore != nullptr && !same_text(sub->datastore_name, datastore))) {
            continue;
        }
        // Keeps the first match but lets the loop go on, because a later match on another
        // datastore turns a clear request into an ambiguous one.
        found = found != nullptr ? found : sub;
        const std::string name = C(sub->datastore_name);
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            datastores += (names.empty() ? "" : ", ") + name;
            names.push_back(name);
        }
    }
    if (found == nullptr) {
        return STATUS_NOT_FOUND;
    }
    if (names.size() > 1) {
        log_error("\nError: subscriptions of '%s' watch the datastores %s: name one with "
                  "datastore=\n",
                  selection != nullptr ? C(selection) : "", datastores.c_str());
        return STATUS_MULTIPLE_MATCHES_FOUND;
    }
    return remove_sub(server_cb, session_cb, found);
}

status_t pemb_subscribe_remove_id(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t id) {
    // Blocks that have no id hold 0, so a search for 0 would hit one of them; it is refused
    // instead.
    if (session_cb == nullptr || id == 0) {
        return STATUS_MISSING_PARAMETER;
    }
    for (subscribe_cb_t *sub = first_sub(session_cb); sub != nullptr; sub = next_sub(sub)) {
        if (sub->subscription_id == id) {
            return remove_sub(server_cb, session_cb, sub);
        }
    }
    return STATUS_NOT_FOUND;
}

// Takes the replies of starts and of stops alike. STATUS_OK means that a pending start was settled
// here, even one that the server refused, as that is logged and cleaned up in full.
// STATUS_OPERATION_FAILED means that no start was pending.
status_t pemb_subscribe_handle_reply(server_cb_t *server_cb, session_cb_t *session_cb,
                                     val_value_t *reply, bool anyerrors) {
    if (session_cb == nullptr || reply == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    subscribe_cb_t *sub = session_cb->pending_subscription;
    if (sub == nullptr) {
        // No start is out: the reply of a stop (cancel or delete), said as a start is.
        if (!anyerrors) {
            log_info("%s", kStoppedOk);
        }
        return STATUS_OPERATION_FAILED;
    }
    if (anyerrors) {
        log_error("\nError: start subscription request failed on the server");
        val_dump_value_max(reply, 0, session_settings(session_cb)->defindent, DUMP_VAL_LOG,
                           get_display_mode(session_cb), false, false, LOG_LEVEL_ERROR);
        log_error_append("\n\n");
        settle_pending(server_cb, session_cb, true);
        return STATUS_OK;
    }
    if (sub->type == SUBSCRIBE_TYPE_NEW_DYNAMIC) {
        val_value_t *id = find_reply_id(reply);
        if (id != nullptr) {
            // The id is read as a number first. If that gives 0 and the value has a text, the text
            // is converted, so an id that came as the string "12" still becomes 12.
            sub->subscription_id = static_cast<uint32_t>(id->unum);
            if (sub->subscription_id == 0 && val_get_str(id) != nullptr) {
                sub->subscription_id =
                    static_cast<uint32_t>(std::strtoul(C(val_get_str(id)), nullptr, 10));
            }
            log_info("\nSubscription '%u' started OK\n", sub->subscription_id);
        } else {
            // The start is settled as a success all the same. subscription_id stays 0, which the
            // display shows as "none".
            log_warn("\nWarning: no <id> leaf found in subscription response\n");
        }
    } else if (!sub->removed) {
        // RFC 5277 and RFC 8040 streams have no id: the stream names the subscription.
        log_info("\nSubscription to stream '%s' started OK\n",
                 C(sub->stream_name != nullptr ? sub->stream_name : X("NETCONF")));
    }
    // Comes last because settle_pending may free the block that the messages above read.
    settle_pending(server_cb, session_cb, false);
    return STATUS_OK;
}

// The end of a start for which there is no reply to show. It cleans up as the error branch of
// pemb_subscribe_handle_reply does, and without a pending start it does nothing.
void pemb_subscribe_start_failed(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (session_cb != nullptr && session_cb->pending_subscription != nullptr) {
        log_error("\nError: start subscription request failed on the server\n");
        settle_pending(server_cb, session_cb, true);
    }
}

// Records a create-subscription that was entered as a plain command, so that it is listed and
// counted like one made by subscribe. Nothing is sent from here. If another start is already
// pending the new one is not recorded, since the slot holds one block.
void pemb_subscribe_note_typed(server_cb_t *, session_cb_t *session_cb,
                               const val_value_t *reqdata) {
    if (session_cb == nullptr || reqdata == nullptr ||
        session_cb->pending_subscription != nullptr) {
        return;
    }
    auto leaf = [reqdata](const char *name) -> const xmlChar * {
        val_value_t *v = val_find_child(reqdata, nullptr, X(name));
        return v != nullptr ? val_get_str(v) : nullptr;
    };
    const xmlChar *stream = leaf("stream");
    // The filter is a subtree: kept by name only, for the display.
    const xmlChar *filter =
        val_find_child(reqdata, nullptr, X("filter")) != nullptr ? X("(filter)") : nullptr;
    // The default stream is written out by name, because the lookup compares names and does not
    // treat a missing one as NETCONF.
    subscribe_cb_t *sub = new_subscribe_cb(false, stream != nullptr ? stream : X("NETCONF"),
                                           filter, nullptr, X("create-subscription command"));
    if (sub == nullptr) {
        return;  // only the display would miss it
    }
    sub->type = SUBSCRIBE_TYPE_OLD_DYNAMIC;
    sub->state = SUBSCRIBE_STATE_REQUESTED;
    // The mark by which pemb_subscribe_typed_reply knows its own: a pending start without it is
    // left to pemb_subscribe_handle_reply.
    sub->typed = true;
    dlq_enque(sub, &session_cb->subscriptionQ);
    session_cb->pending_subscription = sub;
    session_cb->notifs_started = true;
}

void pemb_subscribe_typed_reply(server_cb_t *server_cb, session_cb_t *session_cb,
                                const obj_template_t *rpc, bool failed) {
    subscribe_cb_t *sub = session_cb != nullptr ? session_cb->pending_subscription : nullptr;
    // The operation's name is checked as well, so the reply to some other command, say a get sent
    // while the create-subscription is still out, does not settle it.
    if (sub == nullptr || !sub->typed || rpc == nullptr ||
        xml_strcmp(obj_get_name(rpc), X("create-subscription")) != 0) {
        return;
    }
    settle_pending(server_cb, session_cb, failed);
}

// Cleans up after a stream that is already over, so no stop is sent. False means that the whole
// session ends with the stream and nothing was done here. True means that the user was warned,
// whether or not a subscription was found to remove.
bool pemb_subscribe_stream_ended(ses_cb_t *scb, const xmlChar *stream, const char *why) {
    if (scb == nullptr || scb->event_stream) {
        return false;  // the session was its event stream: it ends with it
    }
    log_warn("\nWarning: session %u: %s; its subscription is removed\n", scb->sid, why);
    session_cb_t *session_cb = session_of_scb(scb);
    ask_redisplay(session_cb);
    // The first search finds a subscription without a filter. One that carries a filter text is
    // left to the fallback below.
    subscribe_cb_t *sub = session_cb != nullptr && stream != nullptr
                              ? find_subscribe_cb_stream(session_cb, stream, nullptr)
                              : nullptr;
    if (sub == nullptr && session_cb != nullptr) {
        // Typed ones keep a filter mark: the one RFC 5277 subscription is the stream's.
        sub = first_sub(session_cb);
        // Whatever its filter, the first entry must still be a subscription to this very stream.
        // Otherwise an unrelated one would be removed.
        if (sub != nullptr && (sub->datastore || !same_text(sub->stream_name, stream))) {
            sub = nullptr;
        }
    }
    if (sub == nullptr) {
        return true;
    }
    dlq_remove(sub);
    // The slot is cleared before the block is freed, or a late reply would be settled through a
    // pointer to freed memory.
    if (session_cb->pending_subscription == sub) {
        session_cb->pending_subscription = nullptr;
    }
    free_subscribe_cb(sub);
    if (!any_running(session_cb)) {
        session_cb->notifs_started = false;
    }
    return true;
}

// Gives up on a start that was never answered. The block is dropped and the slot is free again, so
// the next subscribe is not refused as one in use.
void pemb_subscribe_drop_pending(session_cb_t *session_cb) {
    if (session_cb == nullptr || session_cb->pending_subscription == nullptr) {
        return;
    }
    // NULL will do for the server block, because settle_pending does not use it when the start has
    // failed.
    settle_pending(nullptr, session_cb, true);
    log_warn("\nWarning: the subscription's start request got no reply; the server may "
             "still send its notifications until the session ends\n");
}

// Frees the subscriptions the session holds and sends the server nothing. Afterwards the list is
// empty and the slot is NULL, so a second call finds nothing to do.
void pemb_subscribe_clean_session(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return;
    }
    subscribe_cb_t *pending = session_cb->pending_subscription;
    session_cb->pending_subscription = nullptr;
    // A pending block is also on the list unless it was removed. Only the removed one is freed
    // here; freeing the other as well would release it twice, since the loop below takes
    // everything that is listed.
    if (pending != nullptr && pending->removed) {
        free_subscribe_cb(pending);
    }
    while (!dlq_empty(&session_cb->subscriptionQ)) {
        free_subscribe_cb(static_cast<subscribe_cb_t *>(dlq_deque(&session_cb->subscriptionQ)));
    }
}

// Mode 1 prints one line with the newest kind that the session offers; other modes print the whole
// table. Below the info log level nothing is shown.
void pemb_subscribe_show_caps(server_cb_t *, session_cb_t *session_cb, uint32_t mode) {
    if (session_cb == nullptr || log_get_system_log_level() < LOG_LEVEL_INFO) {
        return;
    }
    const subscribe_caps_t &caps = session_cb->subscribe_caps;
    const bool new_kind = caps.dynamic || caps.configured;
    // The newer kind wins: a server with both RFC 8639 and RFC 5277 support is summed up as RFC
    // 8639.
    const char *summary = new_kind ? "RFC 8639" : caps.old_notifs ? "RFC 5277" : "none";
    log_info("\n\nNotification Capabilities:");
    if (mode == 1) {
        log_info_append(" %s", summary);
        return;
    }
    log_info_append("\n Old Subscriptions (RFC 5277): %s", yes_no(caps.old_notifs));
    if (caps.old_notifs) {
        log_info_append("\n   Interleave: %s", yes_no(caps.interleave));
        log_info_append("\n   Replay: %s", yes_no(caps.replay));
    }
    log_info_append("\n New Subscriptions (RFC 8639): %s", yes_no(new_kind));
    if (new_kind) {
        log_info_append("\n   Dynamic: %s", yes_no(caps.dynamic));
        log_info_append("\n   Configured: %s", yes_no(caps.configured));
        log_info_append("\n   Filters: %s", yes_no(caps.filters));
    }
    log_info_append("\n YANG Push (RFC 8641): %s", yes_no(caps.yang_push));
    if (caps.yang_push) {
        log_info_append("\n   On-Change: %s", yes_no(caps.on_change));
        log_info_append("\n   Encodings:");
        if (caps.encode_xml) {
            log_info_append(" XML");
        }
        if (caps.encode_json) {
            log_info_append(" JSON");
        }
        if (caps.encode_cbor) {
            log_info_append(" CBOR");
        }
    }
}

// Lists the subscriptions in the order they were made. One that was removed while its start was
// still out is no longer on the list and does not appear.
void pemb_subscribe_show_subs(server_cb_t *, session_cb_t *session_cb, uint32_t mode) {
    if (session_cb == nullptr || log_get_system_log_level() < LOG_LEVEL_INFO) {
        return;
    }
    log_info("\nSubscriptions:");
    if (dlq_empty(&session_cb->subscriptionQ)) {
        log_info_append(" none");
        return;
    }
    uint32_t number = 0;
    for (subscribe_cb_t *sub = first_sub(session_cb); sub != nullptr; sub = next_sub(sub)) {
        // A running number from 1 that shifts when an earlier entry goes. It is not the server's
        // id, which is printed below it and is what unsubscribe takes.
        log_info_append("\n\n Subscription %u:", ++number);
        if (sub->subscription_id != 0) {
            log_info_append("\n   ID: %u", sub->subscription_id);
        } else {
            log_info_append("\n   ID: none");
        }
        const char *selection = sub->selection != nullptr ? C(sub->selection) : "none";
        if (sub->datastore) {
            log_info_append("\n   Datastore: %s", C(sub->datastore_name));
            log_info_append("\n   Data: %s", selection);
        } else {
            log_info_append("\n   Stream %s", C(sub->stream_name));
            log_info_append("\n   Filter: %s", selection);
        }
        // Mode 1 ends each entry after its id, target and selection.
        if (mode == 1) {
            continue;
        }
        if (sub->datastore) {
            log_info_append("\n   On-Change: %s", yes_no(sub->on_change));
            // On change the period is no rate: it went out as the dampening period.
            log_info_append(sub->on_change ? "\n   Dampening Period: %u centiseconds"
                                           : "\n   Refresh Rate: %u centiseconds",
                            sub->period);
        }
        if (sub->description != nullptr) {
            log_info_append("\n   Description: %s", C(sub->description));
        }
        // A stream on a RESTCONF session is the server's RFC 8040 event stream, kept as
        // the RFC 5277 kind only because both allow one per session.
        log_info_append("\n   Type: %s", is_restconf(session_cb) && !sub->datastore
                                                 ? "RESTCONF Event Stream (RFC 8040)"
                                                 : type_name(sub->type));
        log_info_append("\n   State: %s", state_name(sub->state));
    }
}

// The subscribe command: parses the parameters, starts a stream or a data subscription and
// explains a refusal. STATUS_OK means that the start was sent, and its outcome is reported when
// the reply arrives.
status_t do_subscribe(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len) {
    status_t res = STATUS_OK;
    val_value_t *valset = get_handler_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != STATUS_OK) {
        return res;
    }
    auto text = [valset](const char *name) { return parm_text(valset, name); };
    const xmlChar *encoding = text("encoding");
    const xmlChar *description = text("description");
    // Marked only where CBOR can be asked for: a refused subscribe changes nothing.
    if (encoding != nullptr && xml_strcmp(encoding, X("cbor")) == 0 &&
        session_cb->subscribe_caps.encode_cbor) {
        if (ses_cb_t *scb = session_cb_get_scb(session_cb)) {
            scb->cbor = true;
            yang_cbor_warn_notifications(scb);
        }
    }
    // A stream takes precedence: when both are given, "data" and its settings are not looked at.
    if (const xmlChar *stream = text("stream")) {
        res = pemb_subscribe_add_stream(server_cb, session_cb, stream, text("filter"), encoding,
                                        description);
    } else if (request_parm(valset, "data") != nullptr) {
        const xmlChar *datastore = text("datastore");
        val_value_t *rate = request_parm(valset, "refresh-rate");
        val_value_t *onchange = request_parm(valset, "on-change");
        const xmlChar *data = text("data");
        // Fills in what the user left out: the operational datastore, on-change, and 1000
        // centiseconds. A plain data="/if:interfaces" therefore asks for changes with a dampening
        // period of ten seconds.
        res = pemb_subscribe_add_data(
            server_cb, session_cb, datastore != nullptr ? datastore : X("operational"),
            data != nullptr ? data : X(""), encoding, description,
            onchange != nullptr ? onchange->boo : true,
            rate != nullptr ? static_cast<uint16_t>(rate->unum) : 1000);
    }
    // say_why_in_use prints its own message when it returns true, so the general one is for the
    // remaining errors. A failed data subscribe gets the general one.
    if (res != STATUS_OK && !(text("stream") != nullptr &&
                              say_why_in_use(session_cb, text("stream"), text("filter"), res))) {
        log_error("\nError: subscribe failed (%s)\n", get_error_string(res));
    }
    // Freed last, because the texts taken from it are used up to the error message.
    val_free_value(valset);
    return res;
}

// The unsubscribe command. A stream is looked at first, then data, then an id, and the first one
// given decides; the others are ignored.
status_t do_unsubscribe(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len) {
    status_t res = STATUS_OK;
    val_value_t *valset = get_handler_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != STATUS_OK) {
        return res;
    }
    auto text = [valset](const char *name) { return parm_text(valset, name); };
    val_value_t *id = request_parm(valset, "id");
    if (const xmlChar *stream = text("stream")) {
        res = pemb_subscribe_remove_stream(server_cb, session_cb, stream, text("filter"));
    } else if (request_parm(valset, "data") != nullptr) {
        // Without datastore= the data names the subscription, whatever its datastore.
        const xmlChar *data = text("data");
        // A NULL datastore is passed on as it is, without the default that do_subscribe uses, so a
        // subscription on running is found by its data alone.
        res = pemb_subscribe_remove_data(server_cb, session_cb, text("datastore"),
                                         data != nullptr ? data : X(""));
    } else if (id != nullptr && id->unum != 0) {
        res = pemb_subscribe_remove_id(server_cb, session_cb, static_cast<uint32_t>(id->unum));
    } else {
        // An id of 0 ends here too, treated as if none had been given.
        res = STATUS_MISSING_PARAMETER;
    }
    // These two were explained where they were found.
    if (res != STATUS_OK && res != STATUS_MULTIPLE_MATCHES_FOUND &&
        res != STATUS_OPERATION_NOT_SUPPORTED) {
        log_error("\nError: unsubscribe failed (%s)\n", get_error_string(res));
    }
    val_free_value(valset);
    return res;
}
