// Capability lists: standard capabilities by number, module capabilities parsed from
// their URI (RFC 6020 section 5.6.4 form), everything else kept as an enterprise URI.
#include <string>

#include "qorv/cap.h"
#include "qorv/log.h"
#include "yang/yang_internal.h"

using namespace qorv_internal;

namespace {

// Links an id to its URI. The id is also the bit position in cap_std, so with a 32-bit unsigned
// int it has to stay below 32.
struct StdCap {
    cap_std_t id;
    const char *uri;
};

// The URIs are stored without a query part, because cap_get_stdid cuts the query off before it
// compares. A new standard capability needs a row here: without one, cap_add_std rejects the id
// and cap_add_uri files the URI elsewhere.
const StdCap kStdCaps[] = {
    {CAP_STD_WRITE_RUNNING, "urn:ietf:params:netconf:capability:writable-running:1.0"},
    {CAP_STD_CANDIDATE, "urn:ietf:params:netconf:capability:candidate:1.0"},
    {CAP_STD_CONF_COMMIT, "urn:ietf:params:netconf:capability:confirmed-commit:1.0"},
    {CAP_STD_ROLLBACK_ERR, "urn:ietf:params:netconf:capability:rollback-on-error:1.0"},
    {CAP_STD_VALIDATE, "urn:ietf:params:netconf:capability:validate:1.0"},
    {CAP_STD_STARTUP, "urn:ietf:params:netconf:capability:startup:1.0"},
    {CAP_STD_URL, "urn:ietf:params:netconf:capability:url:1.0"},
    {CAP_STD_XPATH, "urn:ietf:params:netconf:capability:xpath:1.0"},
    {CAP_STD_NOTIFICATION, "urn:ietf:params:netconf:capability:notification:1.0"},
    {CAP_STD_INTERLEAVE, "urn:ietf:params:netconf:capability:interleave:1.0"},
    {CAP_STD_PARTIAL_LOCK, "urn:ietf:params:netconf:capability:partial-lock:1.0"},
    {CAP_STD_WITH_DEFAULTS, "urn:ietf:params:netconf:capability:with-defaults:1.0"},
    {CAP_STD_V1, "urn:ietf:params:netconf:base:1.0"},
    {CAP_STD_V11, "urn:ietf:params:netconf:base:1.1"},
    {CAP_STD_VALIDATE11, "urn:ietf:params:netconf:capability:validate:1.1"},
    {CAP_STD_CONF_COMMIT11, "urn:ietf:params:netconf:capability:confirmed-commit:1.1"},
    {CAP_STD_YANG_LIBRARY, "urn:ietf:params:netconf:capability:yang-library:1.0"},
    {CAP_STD_YANG_LIBRARY11, "urn:ietf:params:netconf:capability:yang-library:1.1"},
};

std::string base_of(const char *uri) {
    // Cuts at the first question mark: "urn:x?module=a" gives "urn:x", and a URI without a query
    // comes back whole. uri must not be null.
    const char *q = std::strchr(uri, '?');
    return q ? std::string(uri, static_cast<size_t>(q - uri)) : std::string(uri);
}

cap_rec_t *new_cap(cap_kind_t kind, const xmlChar *uri) {
    // calloc leaves the optional strings null, which lets free_cap release a record that was only
    // partly filled.
    auto *cap = static_cast<cap_rec_t *>(std::calloc(1, sizeof(cap_rec_t)));
    if (!cap) {
        return nullptr;
    }
    cap->cap_subject = kind;
    qorv_init_list(&cap->cap_feature_list, QORV_BT_STRING);
    qorv_init_list(&cap->cap_deviation_list, QORV_BT_STRING);
    // The record owns a copy, so the caller keeps its own uri. If the copy fails, freeing the bare
    // struct is enough, as both lists are still empty.
    cap->cap_uri = xml_strdup(uri);
    if (!cap->cap_uri) {
        std::free(cap);
        return nullptr;
    }
    return cap;
}

void free_cap(cap_rec_t *cap) {
    if (!cap) {
        return;
    }
    // The record leaves its queue before its memory goes, so callers need not unlink it
    // themselves.
    dlq_remove(cap);
    qorv_clean_list(&cap->cap_feature_list);
    qorv_clean_list(&cap->cap_deviation_list);
    std::free(cap->cap_uri);
    std::free(cap->cap_params);
    std::free(cap->cap_namespace);
    std::free(cap->cap_module);
    std::free(cap->cap_revision);
    std::free(cap);
}

// Split "a=b&c=d" (also "&amp;" as some servers send it) into pairs.
std::vector<std::pair<std::string, std::string>> params_of(const std::string &query) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string q;
    // Unescaping comes first, so the split below has a single separator to deal with. i moves on
    // by 4 here and by 1 in the loop header, which together skip the 5 characters of the entity.
    for (size_t i = 0; i < query.size(); i++) {
        if (query.compare(i, 5, "&amp;") == 0) {
            q += '&';
            i += 4;
        } else {
            q += query[i];
        }
    }
    size_t pos = 0;
    // Empty items are dropped, so "a=1&&b" yields (a, 1) and (b, empty). An item is split at its
    // first equals sign: "a=b=c" gives the name a and the value "b=c". Percent-encoding is left as
    // it stands.
    while (pos <= q.size()) {
        size_t amp = q.find('&', pos);
        std::string item = q.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        if (!item.empty()) {
            size_t eq = item.find('=');
            out.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
        }
        if (amp == std::string::npos) {
            break;
        }
        pos = amp + 1;
    }
    return out;
}

// A module capability: "NS?module=NAME[&revision=REV][&features=..][&deviations=..]".
status_t parse_modcap(const xmlChar *uri, bool implement, cap_rec_t **out) {
    *out = nullptr;
    // Two kinds of refusal matter to callers: kSkipped means the URI is not a module capability
    // and may be tried as something else, while STATUS_INVALID_VALUE means it names a module but
    // is malformed.
    std::string u(cs(uri));
    size_t q = u.find('?');
    if (q == std::string::npos) {
        return kSkipped;
    }
    auto params = params_of(u.substr(q + 1));
    // These point into params, which must stay alive and unchanged until the copies below are
    // made. If a name is repeated, its last value wins; unknown names are ignored.
    const std::string *module = nullptr, *rev = nullptr, *feats = nullptr, *devs = nullptr;
    for (auto &p : params) {
        if (p.first == "module") {
            module = &p.second;
        } else if (p.first == "revision") {
            rev = &p.second;
        } else if (p.first == "features") {
            feats = &p.second;
        } else if (p.first == "deviations") {
            devs = &p.second;
        }
    }
    if (!module) {
        return kSkipped;
    }
    // The revision is checked by length alone: 1 to 10 characters, 10 being the length of a
    // YYYY-MM-DD date. Whether it is a real date is not tested.
    if (module->empty() || !qorv_valid_name2(xs(module->c_str())) ||
        (rev && (rev->size() > 10 || rev->empty()))) {
        return STATUS_INVALID_VALUE;
    }
    cap_rec_t *cap = new_cap(CAP_KIND_MODULE, uri);
    if (!cap) {
        return STATUS_INTERNAL_MEM;
    }
    cap->cap_namespace = xml_strdup(xs(u.substr(0, q).c_str()));
    cap->cap_module = xml_strdup(xs(module->c_str()));
    if (rev) {
        cap->cap_revision = xml_strdup(xs(rev->c_str()));
    }
    status_t res = STATUS_OK;
    // The copies are checked together, since a single free_cap below releases whichever of them
    // succeeded.
    if (!cap->cap_namespace || !cap->cap_module || (rev && !cap->cap_revision)) {
        res = STATUS_INTERNAL_MEM;
    }
    if (res == STATUS_OK && feats) {
        res = qorv_set_list(QORV_BT_STRING, xs(feats->c_str()), &cap->cap_feature_list);
    }
    if (res == STATUS_OK && devs) {
        res = qorv_set_list(QORV_BT_STRING, xs(devs->c_str()), &cap->cap_deviation_list);
    }
    if (res != STATUS_OK) {
        free_cap(cap);
        return res;
    }
    cap->cap_implemented = implement;
    *out = cap;
    return STATUS_OK;
}

// Accepts a list whose capQ has a valid queue header, taken as the sign that cap_init_caplist has
// run. The other two queues are not looked at, so the three must be set up together.
bool ok(const cap_list_t *l) { return l && dlq_is_header(&l->capQ); }

// The cast is unchecked, so T must be the type the queue really holds: cap_rec_t for the
// capability queues, qorv_lmem_t for deviationQ.
template <typename T> T *first(const dlq_hdrT *q) { return static_cast<T *>(dlq_firstEntry(q)); }
template <typename T> T *next(const T *e) { return static_cast<T *>(dlq_nextEntry(e)); }

}  // namespace

extern "C" {

void cap_init_caplist(cap_list_t *caplist) {
    if (!caplist) {
        return;
    }
    // Resets the headers without freeing anything. On a list that still has records this would
    // lose them; cap_clean_caplist is the way to empty such a list.
    caplist->cap_std = 0;
    dlq_createSQue(&caplist->capQ);
    dlq_createSQue(&caplist->modcapQ);
    dlq_createSQue(&caplist->entcapQ);
}

cap_list_t *cap_new_caplist(void) {
    auto *l = static_cast<cap_list_t *>(std::calloc(1, sizeof(cap_list_t)));
    if (l) {
        cap_init_caplist(l);
    }
    return l;
}

void cap_clean_caplist(cap_list_t *caplist) {
    if (!ok(caplist)) {
        return;
    }
    for (dlq_hdrT *q : {&caplist->capQ, &caplist->modcapQ, &caplist->entcapQ}) {
        // free_cap takes the record out of the queue, so the first entry changes on each pass and
        // the loop ends when the queue is empty. The headers stay valid and the list can be filled
        // again.
        while (auto *c = static_cast<cap_rec_t *>(dlq_firstEntry(q))) {
            free_cap(c);
        }
    }
    caplist->cap_std = 0;
}

void cap_free_caplist(cap_list_t *caplist) {
    if (!caplist) {
        return;
    }
    cap_clean_caplist(caplist);
    // The struct itself is released here, so it must come from cap_new_caplist; a list embedded
    // elsewhere needs cap_clean_caplist instead.
    std::free(caplist);
}

const xmlChar *cap_get_std_uri(cap_std_t stdid) {
    // The result points to static text and must not be freed. Null for an id without a row is what
    // cap_add_std uses to reject it.
    for (const StdCap &s : kStdCaps) {
        if (s.id == stdid) {
            return xs(s.uri);
        }
    }
    return nullptr;
}

cap_std_t cap_get_stdid(const xmlChar *uri) {
    if (!uri) {
        return CAP_STD_NONE;
    }
    // The match ignores parameters but is otherwise exact and case-sensitive, so a different
    // version number is a different capability.
    std::string b = base_of(cs(uri));
    for (const StdCap &s : kStdCaps) {
        if (b == s.uri) {
            return s.id;
        }
    }
    return CAP_STD_NONE;
}

status_t cap_add_std(cap_list_t *caplist, cap_std_t stdid) {
    if (!ok(caplist)) {
        return STATUS_INTERNAL_PTR;
    }
    // Looked up before the shift below, so only ids from the table are used as bit positions.
    const xmlChar *uri = cap_get_std_uri(stdid);
    if (!uri) {
        return STATUS_INVALID_VALUE;
    }
    // Adding the same capability twice succeeds without a second record, which keeps cap_std and
    // capQ in agreement.
    if (caplist->cap_std & (1u << stdid)) {
        return STATUS_OK;
    }
    cap_rec_t *cap = new_cap(CAP_KIND_PROTOCOL, uri);
    if (!cap) {
        return STATUS_INTERNAL_MEM;
    }
    cap->cap_stdid = stdid;
    dlq_enque(cap, &caplist->capQ);
    caplist->cap_std |= 1u << stdid;
    return STATUS_OK;
}

status_t cap_add_std_string(cap_list_t *caplist, const xmlChar *uri) {
    if (!ok(caplist) || !uri) {
        return STATUS_INTERNAL_PTR;
    }
    cap_std_t id = cap_get_stdid(uri);
    if (id == CAP_STD_NONE) {
        return kSkipped;
    }
    // The first occurrence wins: if the same capability comes again with other parameters, the
    // later ones are dropped and the call still succeeds.
    if (caplist->cap_std & (1u << id)) {
        return STATUS_OK;
    }
    cap_rec_t *cap = new_cap(CAP_KIND_PROTOCOL, uri);
    if (!cap) {
        return STATUS_INTERNAL_MEM;
    }
    cap->cap_stdid = id;
    const char *q = std::strchr(cs(uri), '?');
    // Parameters are kept as the raw text after the question mark, for cap_get_std_param to split
    // on demand. A URI that ends in the question mark counts as having none.
    if (q && q[1] && !(cap->cap_params = xml_strdup(xs(q + 1)))) {
        free_cap(cap);
        return STATUS_INTERNAL_MEM;
    }
    dlq_enque(cap, &caplist->capQ);
    caplist->cap_std |= 1u << id;
    return STATUS_OK;
}

status_t cap_add_module_string2(cap_list_t *caplist, const xmlChar *uri, bool implement) {
    if (!ok(caplist) || !uri) {
        return STATUS_INTERNAL_PTR;
    }
    cap_rec_t *cap = nullptr;
    status_t res = parse_modcap(uri, implement, &cap);
    if (res == STATUS_OK) {
        // Records are appended in order of arrival and duplicates are not detected. kSkipped
        // passes through to the caller, which cap_add_uri relies on.
        dlq_enque(cap, &caplist->modcapQ);
    }
    return res;
}

status_t cap_add_module_string(cap_list_t *caplist, const xmlChar *uri) {
    return cap_add_module_string2(caplist, uri, true);
}

status_t cap_add_module_string_sorted(cap_list_t *caplist, const xmlChar *uri) {
    if (!ok(caplist) || !uri) {
        return STATUS_INTERNAL_PTR;
    }
    cap_rec_t *cap = nullptr;
    status_t res = parse_modcap(uri, true, &cap);
    if (res != STATUS_OK) {
        return res;
    }
    // Ordered by module name, then by revision. With a and c in the queue, b passes a and goes in
    // ahead of c. Of equal names, the new record goes first when the comparison gives 0 or more.
    // The result is sorted only if the queue already was, so do not mix this with
    // cap_add_module_string, which appends.
    for (auto *c = first<cap_rec_t>(&caplist->modcapQ); c; c = next(c)) {
        int cmp = xml_strcmp(cap->cap_module, c->cap_module);
        if (cmp < 0 || (cmp == 0 &&
                        yang_compare_revision_dates(cap->cap_revision, c->cap_revision) >= 0)) {
            dlq_insertAhead(cap, c);
            return STATUS_OK;
        }
    }
    dlq_enque(cap, &caplist->modcapQ);
    return STATUS_OK;
}

status_t cap_add_modcap_mod(cap_list_t *caplist, qorv_module_t *mod) {
    if (!ok(caplist) || !mod || !mod->ns || !mod->name) {
        return STATUS_INTERNAL_PTR;
    }
    // The module is turned into URI text and then parsed again by cap_add_module_string2, so local
    // modules and received capabilities get their records from the same code.
    std::string uri = std::string(cs(mod->ns)) + "?module=" + cs(mod->name);
    if (mod->version) {
        uri += std::string("&revision=") + cs(mod->version);
    }
    std::string feats;
    // The lambda captures nothing, so it can serve as a plain function pointer; the string it adds
    // to travels in cookie. Disabled features are left out, and a comma precedes each name but the
    // first, as in "f1,f2".
    auto cb = [](qorv_module_t *, qorv_feature_t *f, void *cookie) -> bool {
        if (qorv_feature_enabled(f)) {
            auto *s = static_cast<std::string *>(cookie);
            *s += (s->empty() ? "" : ",") + std::string(cs(f->name));
        }
        return true;
    };
    qorv_for_all_features(mod, cb, &feats, false);
    if (!feats.empty()) {
        uri += "&features=" + feats;
    }
    std::string devs;
    for (auto *m = first<qorv_lmem_t>(&mod->deviationQ); m; m = next(m)) {
        devs += (devs.empty() ? "" : ",") + std::string(cs(m->str));
    }
    if (!devs.empty()) {
        uri += "&deviations=" + devs;
    }
    // mod->supported becomes cap_implemented in the record, whereas the plain string variants set
    // it to true.
    return cap_add_module_string2(caplist, xs(uri.c_str()), mod->supported);
}

status_t cap_add_ent(cap_list_t *caplist, const xmlChar *uri) {
    if (!ok(caplist) || !uri) {
        return STATUS_INTERNAL_PTR;
    }
    // The URI is stored unparsed and without a duplicate check, so adding it twice gives two
    // records.
    cap_rec_t *cap = new_cap(CAP_KIND_OTHER, uri);
    if (!cap) {
        return STATUS_INTERNAL_MEM;
    }
    dlq_enque(cap, &caplist->entcapQ);
    return STATUS_OK;
}

status_t cap_add_uri(cap_list_t *caplist, const xmlChar *uri) {
    // The order goes from strict to loose: cap_add_ent takes any text, so it has to come last.
    // Only kSkipped moves on to the next kind; a malformed module capability is returned as an
    // error and not kept as an enterprise URI.
    status_t res = cap_add_std_string(caplist, uri);
    if (res != kSkipped) {
        return res;
    }
    res = cap_add_module_string(caplist, uri);
    if (res != kSkipped) {
        return res;
    }
    return cap_add_ent(caplist, uri);
}

bool cap_std_set(const cap_list_t *caplist, cap_std_t stdid) {
    // The range test comes before the shift, so the none and end-marker ids give false instead of
    // an odd bit position.
    return ok(caplist) && stdid > CAP_STD_NONE && stdid < CAP_STD_LAST_MARKER &&
           (caplist->cap_std & (1u << stdid));
}

cap_rec_t *cap_find_stdcap(cap_list_t *caplist, cap_std_t stdid) {
    if (!ok(caplist)) {
        return nullptr;
    }
    for (auto *c = first<cap_rec_t>(&caplist->capQ); c; c = next(c)) {
        // The record still belongs to the list and is gone after cap_clean_caplist or
        // cap_free_caplist.
        if (c->cap_stdid == stdid) {
            return c;
        }
    }
    return nullptr;
}

cap_rec_t *cap_find_modcap(cap_list_t *caplist, const xmlChar *modname) {
    if (!ok(caplist) || !modname) {
        return nullptr;
    }
    for (auto *c = first<cap_rec_t>(&caplist->modcapQ); c; c = next(c)) {
        // Returns the first match in queue order. When several revisions of a module are listed,
        // which one that is depends on how they were added.
        if (streq(c->cap_module, modname)) {
            return c;
        }
    }
    return nullptr;
}

bool cap_uri_set(const cap_list_t *caplist, const xmlChar *uri) {
    if (!ok(caplist) || !uri) {
        return false;
    }
    // Both sides are compared without their query. For module capabilities that leaves the
    // namespace, so "urn:x?module=a" counts as set when the list has "urn:x?module=b".
    std::string b = base_of(cs(uri));
    for (const dlq_hdrT *q : {&caplist->capQ, &caplist->modcapQ, &caplist->entcapQ}) {
        for (auto *c = first<cap_rec_t>(q); c; c = next(c)) {
            if (base_of(cs(c->cap_uri)) == b) {
                return true;
            }
        }
    }
    return false;
}

cap_rec_t *cap_first_stdcap(cap_list_t *caplist) {
    return ok(caplist) ? first<cap_rec_t>(&caplist->capQ) : nullptr;
}
cap_rec_t *cap_first_modcap(cap_list_t *caplist) {
    return ok(caplist) ? first<cap_rec_t>(&caplist->modcapQ) : nullptr;
}
cap_rec_t *cap_first_entcap(cap_list_t *caplist) {
    return ok(caplist) ? first<cap_rec_t>(&caplist->entcapQ) : nullptr;
}
// Works for a record from any of the three queues and stays within that queue, ending with null.
cap_rec_t *cap_next_cap(cap_rec_t *cap) { return cap ? next(cap) : nullptr; }

status_t cap_split_modcap(cap_rec_t *cap, const xmlChar **module, const xmlChar **revision,
                          const xmlChar **namespacestr) {
    if (!cap) {
        return STATUS_INVALID_VALUE;
    }
    // Each output is optional. The strings are borrowed from the record, so they must not be freed
    // or used after it. revision may come back null.
    if (module) {
        *module = cap->cap_module;
    }
    if (revision) {
        *revision = cap->cap_revision;
    }
    // Standard and enterprise records have no separate namespace, so for them the full URI is
    // handed out.
    if (namespacestr) {
        *namespacestr = cap->cap_namespace ? cap->cap_namespace : cap->cap_uri;
    }
    return STATUS_OK;
}

void cap_fix_modcaps_modules(cap_list_t *caplist) {
    if (!ok(caplist)) {
        return;
    }
    for (auto *c = first<cap_rec_t>(&caplist->modcapQ); c; c = next(c)) {
        qorv_module_t *m = qorv_find_module(c->cap_module, c->cap_revision);
        if (!m) {
            // A module that is not loaded is no error; its record keeps what its URI said.
            continue;
        }
        // Only gaps are filled: a revision given in the URI is not overwritten. cap_uri is left
        // unchanged, so it may lack a revision that the record now has.
        if (!c->cap_revision && m->version) {
            c->cap_revision = xml_strdup(m->version);
        }
        if (!c->cap_namespace && m->ns) {
            c->cap_namespace = xml_strdup(m->ns);
        }
    }
}

xmlChar *cap_get_std_param(cap_list_t *caplist, cap_std_t stdid, const xmlChar *name) {
    cap_rec_t *cap = cap_find_stdcap(caplist, stdid);
    // A null list or an absent capability is covered too, since cap_find_stdcap returns null for
    // both. Records made by cap_add_std carry no parameters and end here as well.
    if (!cap || !cap->cap_params || !name) {
        return nullptr;
    }
    for (auto &p : params_of(cs(cap->cap_params))) {
        // With parameters "basic-mode=explicit", asking for basic-mode gives "explicit". A
        // parameter without a value gives an empty string, an absent one null. The result is a new
        // copy for the caller to free.
        if (p.first == cs(name)) {
            return xml_strdup(xs(p.second.c_str()));
        }
    }
    return nullptr;
}

void cap_dump_stdcaps(const cap_list_t *caplist) {
    if (!ok(caplist)) {
        return;
    }
    for (auto *c = first<cap_rec_t>(&caplist->capQ); c; c = next(c)) {
        log_write("\n   %s", cs(c->cap_uri));
    }
}

void cap_dump_entcaps(const cap_list_t *caplist) {
    if (!ok(caplist)) {
        return;
    }
    // An empty queue prints "None", unlike cap_dump_stdcaps, which then prints nothing.
    if (dlq_empty(&caplist->entcapQ)) {
        log_write("\n   None");
        return;
    }
    for (auto *c = first<cap_rec_t>(&caplist->entcapQ); c; c = next(c)) {
        log_write("\n   %s", cs(c->cap_uri));
    }
}

void cap_dump_modcaps(const cap_list_t *caplist, int32_t indent, const xmlChar *modname) {
    if (!ok(caplist)) {
        return;
    }
    // Zero or a negative indent falls back to 3, which puts the feature and deviation lines below
    // at 6.
    int32_t ind = indent > 0 ? indent : 3;
    for (auto *c = first<cap_rec_t>(&caplist->modcapQ); c; c = next(c)) {
        // A null modname prints all modules; otherwise each listed revision of that module is
        // shown, not just the first.
        if (modname && !streq(c->cap_module, modname)) {
            continue;
        }
        log_indent(ind);
        if (c->cap_revision) {
            log_write("%s@%s", cs(c->cap_module), cs(c->cap_revision));
        } else {
            log_write("%s", cs(c->cap_module));
        }
        if (qorv_list_cnt(&c->cap_feature_list)) {
            log_indent(ind + 3);
            log_write("Features: ");
            for (qorv_lmem_t *m = qorv_first_lmem(&c->cap_feature_list); m; m = qorv_next_lmem(m)) {
                log_write("%s ", cs(m->str));
            }
        }
        if (qorv_list_cnt(&c->cap_deviation_list)) {
            log_indent(ind + 3);
            log_write("Deviations: ");
            for (qorv_lmem_t *m = qorv_first_lmem(&c->cap_deviation_list); m;
                 m = qorv_next_lmem(m)) {
                log_write("%s ", cs(m->str));
            }
        }
    }
}

}  // extern "C"
