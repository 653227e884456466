// Sorting RESTCONF replies into OK, data and error records (see reply_sort.h).

#include "http/reply_sort.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstdlib>
#include <cstring>

#include "qorv/json_rd.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/xml_rd.h"
#include "qorv/xml_val.h"
#include "qorv/xmlns.h"
#include "rpc/reply.h"

namespace mgr {

namespace {

// Fallback for an error reply whose error records gave no status: sort_reply uses it only while
// rpy->res is still 0.
constexpr status_t kStFailed = 274;
// Stands for content that could not be turned into a value, used where the reader itself left its
// status at 0 or the media type is neither JSON nor XML.
constexpr status_t kStUnreadable = 213;

// The copy comes from malloc and passes to the error record that stores the pointer, so it
// outlives the local std::string it was made from.
xmlChar *dup(const std::string &s) { return reinterpret_cast<xmlChar *>(strdup(s.c_str())); }

// The object of a datastore body {"ietf-restconf:data": {...}} (RFC 8040 3.5.1), or the
// whole body when it has no such wrapper.
std::string unwrap_json_data(const std::string &body) {
    static const std::string kName = "\"ietf-restconf:data\"";
    auto skip = [&body](size_t i) {
        while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
        return i;
    };
    size_t i = skip(0);
    // Every mismatch from here on returns the body unchanged, so a body that is not the expected
    // wrapper still reaches the JSON parser, which decides whether it is valid.
    if (i == body.size() || body[i] != '{') return body;
    i = skip(i + 1);
    // skip never returns more than body.size(), and compare accepts that position, so a body that
    // ends after the brace is a plain mismatch and does not throw.
    if (body.compare(i, kName.size(), kName) != 0) return body;
    i = skip(i + kName.size());
    if (i == body.size() || body[i] != ':') return body;
    const size_t start = skip(i + 1);
    size_t end = body.size();
    while (end > start && std::isspace(static_cast<unsigned char>(body[end - 1]))) --end;
    // Both braces must be there: the last one closes the wrapper and is cut off below. A data
    // member that is not an object leaves the body whole.
    if (start >= end || body[start] != '{' || body[end - 1] != '}') return body;
    // For {"ietf-restconf:data": {"m:a":1}} start is 23 and end is 33, so 9 characters are taken:
    // {"m:a":1}.
    return body.substr(start, end - 1 - start);
}

// The "data" node that holds a datastore body's top-level nodes (none for no data).
val_value_t *new_data_node() {
    return xml_val_new_struct(X("data"), xmlns_find_ns_by_module(X("ietf-restconf")));
}

// Whether a JSON body is one empty object: no data (RFC 7951 has no other form for it).
bool empty_json_object(const std::string &body) {
    // Works on the text alone: "{ }" with white space around it is true, while "{} x" is false
    // because something follows the closing brace.
    size_t i = 0;
    auto skip = [&body, &i] {
        while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
    };
    skip();
    if (i == body.size() || body[i] != '{') return false;
    ++i;
    skip();
    if (i == body.size() || body[i] != '}') return false;
    ++i;
    skip();
    return i == body.size();
}

// A datastore body: its top-level nodes each by its own module, under one "data" node
// as the XML reader gives them (the wrapper is a yang-data template, no schema node).
val_value_t *read_datastore_json(const std::string &body, status_t &res, std::string &err, bool quiet) {
    json_rd_opts_t opts{};
    opts.quiet = quiet;
    dlq_hdrT q;
    dlq_createSQue(&q);
    const std::string inner = unwrap_json_data(body);
    res = json_parse_buffer_que(inner.data(), inner.size(), nullptr, &opts, &q);
    // Nodes that were read are kept even when the parser reports a failure; res then stays
    // non-zero beside a non-null result. An empty queue is a failure only with a non-zero res,
    // otherwise it gives an empty data node.
    val_value_t *data = dlq_empty(&q) && res != 0 ? nullptr : new_data_node();
    if (data == nullptr) {
        // The queue may still hold nodes here, when it was the data node that could not be
        // created, so they are freed before returning.
        val_clean_valQ(&q);
        if (res == 0) res = kStUnreadable;
        err = "invalid JSON";
        return nullptr;
    }
    while (auto *top = static_cast<val_value_t *>(dlq_deque(&q))) val_add_child(top, data);
    return data;
}

}  // namespace

// Cuts at the last colon, so "ietf-restconf:errors" and "errors" compare equal whether the name
// came with a qualifier or not. A null name gives an empty string.
std::string local_name(const xmlChar *name) {
    if (name == nullptr) return "";
    const char *colon = std::strrchr(C(name), ':');
    return colon ? colon + 1 : C(name);
}

// Compares local names only, so of two children with the same name from different modules the
// first one is returned. The child still belongs to its parent.
val_value_t *child_named(const val_value_t *parent, const char *name) {
    for (val_value_t *c = val_get_first_child(parent); c != nullptr; c = val_get_next_child(c)) {
        if (local_name(val_name(c)) == name) return c;
    }
    return nullptr;
}

// A missing node and a node without text both give an empty string; a caller that must tell them
// apart checks child_named first.
std::string text_of(const val_value_t *v) {
    if (v == nullptr) return "";
    xmlChar *s = val_make_sprintf_string(v);
    std::string out = s ? C(s) : "";
    std::free(s);
    return out;
}

std::string child_text(const val_value_t *parent, const char *name) { return text_of(child_named(parent, name)); }

std::string printable(const std::string &s, size_t max) {
    std::string out;
    for (char c : s) {
        if (out.size() >= max) break;
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return out;
}

BodyKind body_kind(const std::string &ctype, const std::string &body) {
    size_t i = 0;
    while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
    // Tested before the media type, so an empty or blank body is None even when the header names
    // JSON or XML.
    if (i == body.size()) return BodyKind::None;
    // A substring test, so "application/yang-data+json" matches as well as "application/json". It
    // is case-sensitive and relies on ctype being lower case.
    if (ctype.find("json") != std::string::npos) return BodyKind::Json;
    if (ctype.find("xml") != std::string::npos) return BodyKind::Xml;
    // Only without a media type does the first visible character decide; a declared type such as
    // text/html is Other even if the body starts with '<'.
    if (ctype.empty()) {
        if (body[i] == '{') return BodyKind::Json;
        if (body[i] == '<') return BodyKind::Xml;
    }
    return BodyKind::Other;
}

// Returns a value the caller owns, or null with err filled in. Callers must test the pointer and
// not res, since res can be non-zero beside a value that was partly read.
val_value_t *read_body(BodyKind kind, const std::string &body, obj_template_t *obj, status_t &res,
                       std::string &err, bool quiet) {
    res = 0;
    // The datastore itself: read as the top-level nodes it holds.
    const bool datastore = obj != nullptr && obj_is_root(obj);
    if (kind == BodyKind::Json && datastore) return read_datastore_json(body, res, err, quiet);
    if (kind == BodyKind::Json) {
        json_rd_opts_t opts{};
        // Without a template there is no schema to check against, so the reader is told to be
        // quiet whatever the caller asked.
        opts.quiet = quiet || obj == nullptr;
        dlq_hdrT q;
        dlq_createSQue(&q);
        res = json_parse_buffer_que(body.data(), body.size(), obj, &opts, &q);
        auto *first = static_cast<val_value_t *>(dlq_deque(&q));
        // Only the first top-level value is returned; further ones are freed here.
        val_clean_valQ(&q);
        if (first == nullptr && empty_json_object(body)) {
            // A resource with nothing in it (a container deleted): empty data, no error.
            res = 0;
            first = new_data_node();
        }
        if (first == nullptr) {
            if (res == 0) res = kStUnreadable;
            err = "invalid JSON";
        }
        return first;
    }
    xml_rd_opts_t opts{};
    opts.quiet = quiet || obj == nullptr;
    opts.generic_top = datastore;
    // For a datastore no template is passed, and generic_top is set instead.
    xml_rd_t *rd = xml_rd_new(datastore ? nullptr : obj, &opts, &res);
    if (rd == nullptr) {
        err = "the XML reader cannot start";
        return nullptr;
    }
    val_value_t *val = nullptr;
    res = xml_rd_feed(rd, body.data(), body.size());
    // Finishing is tried only when the feed succeeded; otherwise val stays null and the error path
    // below is taken.
    if (res == 0) res = xml_rd_finish(rd, &val);
    if (val == nullptr) {
        // The text must be fetched while the reader exists, before xml_rd_free.
        err = xml_rd_error_text(rd);
        if (err.empty()) err = "invalid XML";
        if (res == 0) res = kStUnreadable;
    }
    xml_rd_free(rd);
    return val;
}

// Takes either the "errors" node itself or a parent that holds it, and appends one record to errQ
// for each "error" entry. A null val, or one without "errors", adds nothing, which sort_reply then
// sees as an empty queue.
void errors_from_value(const val_value_t *val, dlq_hdrT *errQ, status_t &first_res, uint32_t sid) {
    const val_value_t *errors = val;
    if (errors != nullptr && local_name(val_name(errors)) != "errors") errors = child_named(errors, "errors");
    if (errors == nullptr) return;
    for (val_value_t *e = val_get_first_child(errors); e != nullptr; e = val_get_next_child(e)) {
        if (local_name(val_name(e)) != "error") continue;
        // Servers add members of their own (error-severity is common): not shown, but
        // there for whoever reads the debug log.
        static const char *const kKnown[] = {"error-type",    "error-tag",     "error-app-tag",
                                             "error-path",    "error-message", "error-info"};
        for (val_value_t *m = val_get_first_child(e); m != nullptr; m = val_get_next_child(m)) {
            std::string n = local_name(val_name(m));
            if (std::find(std::begin(kKnown), std::end(kKnown), n) == std::end(kKnown)) {
                log_debug("\nSession %u: error member '%s' = '%s' not shown", sid, printable(n).c_str(),
                          printable(text_of(m), 200).c_str());
            }
        }
        rpc_err_rec_t *rec = rpc_err_new_record();
        if (rec == nullptr) return;
        std::string type = child_text(e, "error-type");
        std::string tag = child_text(e, "error-tag");
        rec->error_type = rpc_err_get_errtype_enum(X(type.c_str()));
        // RESTCONF errors have no severity: every one is an error.
        rec->error_severity = RPC_SEVERITY_ERROR;
        if (!tag.empty()) rec->error_tag = dup(tag);
        rec->error_id = rpc_err_get_errtag_enum(rec->error_tag);
        // Null marks a member the server did not send, while a member sent empty becomes an empty
        // string.
        auto opt = [e](const char *name) -> xmlChar * {
            return child_named(e, name) ? dup(child_text(e, name)) : nullptr;
        };
        rec->error_app_tag = opt("error-app-tag");
        rec->error_path = opt("error-path");
        rec->error_message = opt("error-message");
        if (val_value_t *info = child_named(e, "error-info")) {
            for (val_value_t *ic = val_get_first_child(info); ic != nullptr; ic = val_get_next_child(ic)) {
                std::string name = local_name(val_name(ic));
                if (val_is_simple(ic)) {
                    xmlChar *s = val_make_sprintf_string(ic);
                    rpc_err_add_info(rec, X(name.c_str()), s);
                    std::free(s);
                } else {
                    // An info element with children of its own is recorded by name only, without a
                    // value.
                    rpc_err_add_info(rec, X(name.c_str()), nullptr);
                }
            }
        }
        // Derived from the tag, so the tag must be set first.
        rec->error_res = error_tag_status(rec->error_tag);
        // The first non-zero status wins: with two errors the reply carries the status of the
        // first, while both records are queued.
        if (first_res == 0) first_res = rec->error_res;
        dlq_enque(rec, errQ);
    }
}

// Sets rpy->kind from the HTTP status and body: 204 without a body gives OK, 200 with readable
// JSON gives DATA, 409 gives ERROR with its records. Any status outside 200 to 299 is an error,
// redirects included. rpy->res must be 0 on entry, because the error path only fills it in while
// it is 0.
void sort_reply(long status, const std::string &reason, const std::string &ctype, const std::string &body,
                obj_template_t *reply_obj, obj_template_t *errors_obj, uint32_t sid, mgr_rpc_rpy_t *rpy,
                const std::string &request) {
    bool ok = status >= 200 && status < 300;
    BodyKind kind = body_kind(ctype, body);
    std::string what = std::to_string(status) + " " + printable(reason);
    if (ok) {
        rpy->kind = MGR_RPY_OK;
        if (kind == BodyKind::None) return;
        if (kind == BodyKind::Other) {
            // A success we cannot read is not a success we can show.
            log_error("\nError: session %u: HTTP %s reply of type '%s' cannot be read", sid, what.c_str(),
                      printable(ctype).c_str());
            rpy->kind = MGR_RPY_ERROR;
            rpy->anyerrors = true;
            rpy->res = rpy->reply_res = kStUnreadable;
            return;
        }
        status_t res = 0;
        std::string err;
        rpy->reply = read_body(kind, body, reply_obj, res, err);
        if (rpy->reply == nullptr) {
            log_error("\nError: session %u: cannot read the server's reply (%s)", sid, printable(err, 300).c_str());
            rpy->kind = MGR_RPY_ERROR;
            rpy->anyerrors = true;
            rpy->res = rpy->reply_res = res;
            return;
        }
        rpy->kind = MGR_RPY_DATA;
        return;
    }
    rpy->kind = MGR_RPY_ERROR;
    rpy->anyerrors = true;
    if (kind == BodyKind::Xml || kind == BodyKind::Json) {
        status_t res = 0;
        std::string err;
        // Read quietly, since the request has already failed. If the body cannot be read, only
        // reply_res notes it, and rpy->res falls to the default below.
        rpy->reply = read_body(kind, body, errors_obj, res, err, true);
        if (rpy->reply == nullptr) rpy->reply_res = res;
        errors_from_value(rpy->reply, &rpy->errQ, rpy->res, sid);
    }
    // Also reached for a body of another type, such as an HTML page, and for a readable one
    // without error entries.
    if (dlq_empty(&rpy->errQ)) {
        // A bodiless refusal (a 401 without challenge, 404, 405, 412, 415, 500): the
        // request it answers is all there is to name.
        log_error("\nError: session %u: %s%sHTTP %s from the server", sid, printable(request, 300).c_str(),
                  request.empty() ? "" : ": ", what.c_str());
    }
    // A 404 without a body ends with 274; a reply with error records keeps the status taken from
    // them.
    if (rpy->res == 0) rpy->res = kStFailed;
}

}  // namespace mgr
