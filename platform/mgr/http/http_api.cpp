// The RESTCONF functions the engine calls by name: method names, entry point and URIs,
// and the module lists that stand in for a NETCONF hello (RFC 7895 modules-state).

#include <cstdlib>
#include <cstring>
#include <string>

#include "hello/hello.h"
#include "http/reply_sort.h"
#include "mgr/mgr_http.h"
#include "qorv/cap.h"
#include "qorv/log.h"
#include "qorv/val.h"

namespace {

using mgr::child_named;
using mgr::local_name;
using mgr::text_of;

// 'value' itself when it is named 'name', else the first such node below it (two levels:
// a reply may wrap the node in "data").
val_value_t *find_node(val_value_t *value, const char *name) {
    if (value == nullptr) return nullptr;
    if (local_name(val_name(value)) == name) return value;
    if (val_value_t *c = child_named(value, name)) return c;
    for (val_value_t *c = val_get_first_child(value); c != nullptr; c = val_get_next_child(c)) {
        if (val_value_t *g = child_named(c, name)) return g;
    }
    return nullptr;
}

// One module capability URI per "module" child of 'list' (RFC 7950 section 5.6.4 form),
// into both capability lists of the session.
status_t add_modules(mgr_scb_t *mscb, const val_value_t *list) {
    cap_clean_caplist(&mscb->caplist);
    cap_init_caplist(&mscb->caplist);
    cap_clean_caplist(&mscb->yanglib_caplist);
    cap_init_caplist(&mscb->yanglib_caplist);
    for (val_value_t *m = val_get_first_child(list); m != nullptr; m = val_get_next_child(m)) {
        if (local_name(val_name(m)) != "module") continue;
        std::string name = text_of(child_named(m, "name"));
        std::string ns = text_of(child_named(m, "namespace"));
        std::string rev = text_of(child_named(m, "revision"));
        if (name.empty() || ns.empty()) {
            log_warn("\nWarning: session %u: module entry without name or namespace skipped", mscb->sid);
            continue;
        }
        std::string features, deviations;
        for (val_value_t *c = val_get_first_child(m); c != nullptr; c = val_get_next_child(c)) {
            std::string n = local_name(val_name(c));
            if (n == "feature") {
                features += (features.empty() ? "" : ",") + text_of(c);
            } else if (n == "deviation") {
                std::string d = val_is_simple(c) ? text_of(c) : text_of(child_named(c, "name"));
                if (!d.empty()) deviations += (deviations.empty() ? "" : ",") + d;
            }
        }
        std::string uri = ns + "?module=" + name;
        if (!rev.empty()) uri += "&revision=" + rev;
        if (!features.empty()) uri += "&features=" + features;
        if (!deviations.empty()) uri += "&deviations=" + deviations;
        // Modules only imported for their definitions are not the server's to serve.
        bool implement = text_of(child_named(m, "conformance-type")) != "import";
        for (cap_list_t *list_out : {&mscb->caplist, &mscb->yanglib_caplist}) {
            status_t res = cap_add_module_string2(list_out, X(uri.c_str()), implement);
            if (res == STATUS_INTERNAL_MEM) return res;
            if (res != 0 && list_out == &mscb->caplist) {
                log_warn("\nWarning: session %u: module capability '%s' not usable", mscb->sid, uri.c_str());
            }
        }
    }
    return STATUS_OK;
}

}  // namespace

extern "C" {

const char *mgr_http_method_name(uint8_t method) {
    static const char *const kNames[] = {nullptr, "OPTIONS", "HEAD", "GET", "POST", "PUT", "PATCH", "DELETE"};
    return method < sizeof(kNames) / sizeof(kNames[0]) ? kNames[method] : nullptr;
}

const xmlChar *mgr_http_get_entry_point(ses_cb_t *scb, qorv_protocol_t protocol) {
    (void)protocol;  // one entry point per session, whatever the protocol
    if (scb == nullptr) return nullptr;
    return ses_get_entry_point(scb);
}

xmlChar *mgr_http_make_uri_body(qorv_protocol_t protocol, uint8_t encoding, const xmlChar *entry_point,
                                const xmlChar *path) {
    (void)protocol;
    (void)encoding;  // media types travel in headers, not in the URI
    if (entry_point == nullptr || entry_point[0] == 0) return nullptr;
    std::string uri = C(entry_point);
    if (path != nullptr && path[0] != 0) {
        std::string p = C(path);
        if (!uri.empty() && uri.back() == '/' && p[0] == '/') uri.pop_back();
        if (uri.back() != '/' && p[0] != '/') uri += '/';
        uri += p;
    }
    for (unsigned char c : uri) {
        if (c <= 0x20 || c == 0x7f || c == '#') return nullptr;
    }
    return reinterpret_cast<xmlChar *>(strdup(uri.c_str()));
}

status_t mgr_hello_process_restconf(ses_cb_t *scb, struct val_value_t_ *value) {
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    if (mscb == nullptr || value == nullptr) return STATUS_INTERNAL_PTR;
    val_value_t *ms = find_node(value, "modules-state");
    if (ms == nullptr) {
        log_error("\nError: session %u: the server's module list has no modules-state", mscb->sid);
        return STATUS_INVALID_VALUE;
    }
    status_t res = add_modules(mscb, ms);
    if (res != STATUS_OK) return res;
    // RFC 7895: the module-set-id names this set of modules.
    std::free(mscb->yanglib_setid);
    mscb->yanglib_setid = nullptr;
    mscb->yanglib_version = 1;
    std::string setid = text_of(child_named(ms, "module-set-id"));
    if (!setid.empty()) {
        mscb->yanglib_setid = reinterpret_cast<xmlChar *>(strdup(setid.c_str()));
        if (mscb->yanglib_setid == nullptr) return STATUS_INTERNAL_MEM;
    }
    return STATUS_OK;
}

status_t mgr_hello_process_vudevir(ses_cb_t *scb, struct val_value_t_ *value) {
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    if (mscb == nullptr || value == nullptr) return STATUS_INTERNAL_PTR;
    val_value_t *root = find_node(value, "yang-api");
    val_value_t *modules = root ? child_named(root, "modules") : nullptr;
    if (modules == nullptr) {
        log_error("\nError: session %u: the server's YANG-API root has no modules", mscb->sid);
        return STATUS_INVALID_VALUE;
    }
    return add_modules(mscb, modules);
}

}  // extern "C"
