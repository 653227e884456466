// Name lookups: typed schema names to objects, modules a session supports, connected
// sessions, configuration-mode and show helpers.

#include "pemb/tessor_lookup.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_util.h"
#include "qorv/cap.h"
#include "qorv/log.h"
#include "qorv/qorv_list.h"
#include "qorv/xmlns.h"

namespace {

// The longest prefix:name form the show-data match builds.
constexpr uint32_t kDupNameMax = 4096;

qorv_name_match_t match_mode(const session_cb_t *session_cb) {
    return session_cb->session_vars.match_names;
}

bool alt_names(const session_cb_t *session_cb) { return session_cb->session_vars.alt_names; }

// The comparison is case-sensitive and covers the length of start, so an empty start matches
// whatever text there is, while NULL on either side fails.
bool starts_with(const xmlChar *text, const xmlChar *start) {
    return text != nullptr && start != nullptr &&
           strncmp(C(text), C(start), strlen(C(start))) == 0;
}

modptr_t *first_modptr(dlq_hdrT *modQ) { return static_cast<modptr_t *>(dlq_firstEntry(modQ)); }
modptr_t *next_modptr(modptr_t *modptr) { return static_cast<modptr_t *>(dlq_nextEntry(modptr)); }

// Travels as the untyped cookie of obj_find_template_callback and is cast back in
// find_template_cbfn, so the two must agree on this type. It lives on the stack of
// check_find_top_obj for the length of that one call.
struct show_match_t {
    const xmlChar *typed;       // NULL: any name
    session_cb_t *session_cb;
};

// An enabled data object that a show command may name, which the typed text begins.
bool find_template_cbfn(obj_template_t *obj, void *cookie) {
    auto *match = static_cast<show_match_t *>(cookie);
    if (!obj_is_enabled(obj) || !obj_is_data(obj)) {
        return false;
    }
    // With nothing typed there is no name to compare, so the show mode alone decides.
    if (match->typed == nullptr) {
        return ok_for_show_data(match->session_cb->show_mode, obj);
    }
    // This test also writes: it marks the object and its twin as duplicates, and
    // first_dup_show_obj later reads those marks. A duplicated object is compared as prefix:name,
    // so for prefix "if" and name "interfaces" the text "if:int" matches but "int" does not.
    if (pemb_check_dup_cfg_obj(match->session_cb, obj)) {
        xmlChar buff[kDupNameMax];
        // A name that cannot be built, for instance one longer than the buffer, counts as no
        // match.
        if (get_dup_local_name(obj, buff, sizeof buff) != STATUS_OK ||
            !starts_with(buff, match->typed)) {
            return false;
        }
    } else {
        status_t res = STATUS_OK;
        // The search covers the whole module, not just this object. The object is accepted when it
        // is the very one that the search picks for the typed text, which keeps the callback in
        // step with the ordinary first-match lookup.
        obj_template_t *found =
            obj_find_template_top_ex(obj_get_mod(obj), nullptr, match->typed,
                                     QORV_MATCH_FIRST_NOCASE,
                                     alt_names(match->session_cb), true, &res);
        if (found != obj) {
            return false;
        }
    }
    return ok_for_show_data(match->session_cb->show_mode, obj);
}

// The first top-level object of 'mod' with a duplicated local name that a show command
// may name as data.
obj_template_t *first_dup_show_obj(session_cb_t *session_cb, qorv_module_t *mod) {
    // Relies on duplicate marks that were set earlier and does not look for duplicates itself. In
    // check_find_top_obj it runs after the callback search, whose calls to pemb_check_dup_cfg_obj
    // set them.
    for (auto *obj = static_cast<obj_template_t *>(dlq_firstEntry(&mod->datadefQ));
         obj != nullptr; obj = static_cast<obj_template_t *>(dlq_nextEntry(obj))) {
        if (obj_is_dup_local(obj) && obj_is_data(obj) && obj_is_enabled(obj) &&
            ok_for_show_data(session_cb->show_mode, obj)) {
            return obj;
        }
    }
    return nullptr;
}

// Searches one module in one of two ways. While show data is active, an inexact lookup goes
// through find_template_cbfn, which filters by show mode; an exact lookup, or one outside show
// data, goes straight to the template search. Modules that are not implemented are passed over
// during show data in both cases.
obj_template_t *check_find_top_obj(session_cb_t *session_cb, qorv_module_t *mod,
                                   const xmlChar *name, bool exact) {
    status_t res = STATUS_OK;
    if (session_cb->show_data_active) {
        if (!mod->implemented) {
            return nullptr;
        }
        if (!exact) {
            show_match_t match = {name, session_cb};
            obj_template_t *obj =
                obj_find_template_callback(mod, nullptr, find_template_cbfn, &match);
            // Text that begins the module's prefix also counts, such as "i" for prefix "if", and
            // then the first duplicated object stands for the module. A NULL name fails
            // starts_with, so it gets no such fallback.
            if (obj == nullptr && starts_with(mod->prefix, name)) {
                obj = first_dup_show_obj(session_cb, mod);
            }
            return obj;
        }
    }
    obj_template_t *obj = obj_find_template_top_ex(
        mod, nullptr, name, exact ? QORV_MATCH_EXACT : match_mode(session_cb),
        alt_names(session_cb), true, &res);
    // Not finding the name is the normal outcome while a caller walks many modules, so it is not
    // logged. Other failures are logged at debug level and the walk still goes on if no object
    // came back.
    if (res != STATUS_OK && res != STATUS_DEFINITION_NOT_FOUND) {
        log_debug("\nCould not retrieve top object name (%s)", get_error_string(res));
    }
    return obj;
}

// Tries the modules in a fixed order and stops at the first hit, so with an inexact match the
// order of the lists decides which object wins.
obj_template_t *do_find_top_obj(session_cb_t *session_cb, const xmlChar *name, bool exact) {
    dlq_hdrT *modQ = get_modptrQ(session_cb);
    if (modQ == nullptr) {
        return nullptr;
    }
    if (!use_session_cb(session_cb)) {
        // No session modules yet (a session whose modules are still being retrieved):
        // the client's own modules answer, as they do before any connect.
        for (qorv_module_t *mod = qorv_get_first_session_module(); mod != nullptr;
             mod = qorv_get_next_session_module(mod)) {
            if (obj_template_t *obj = check_find_top_obj(session_cb, mod, name, exact)) {
                return obj;
            }
        }
        for (qorv_module_t *mod = qorv_get_first_module(); mod != nullptr;
             mod = qorv_get_next_module(mod)) {
            if (obj_template_t *obj = check_find_top_obj(session_cb, mod, name, exact)) {
                return obj;
            }
        }
        return nullptr;
    }
    // The session's own modules come before those in the mgrload queue, so a name found in both
    // resolves to the session's version.
    for (modptr_t *mp = first_modptr(modQ); mp != nullptr; mp = next_modptr(mp)) {
        if (obj_template_t *obj = check_find_top_obj(session_cb, mp->mod, name, exact)) {
            return obj;
        }
    }
    for (modptr_t *mp = first_modptr(get_mgrloadQ()); mp != nullptr; mp = next_modptr(mp)) {
        if (obj_template_t *obj = check_find_top_obj(session_cb, mp->mod, name, exact)) {
            return obj;
        }
    }
    return nullptr;
}

// The text is a counted slice with no terminator at len, so it is copied into a string before the
// search, which takes a terminated name. During show data the session's match setting is replaced
// by a first match that ignores case.
obj_template_t *check_find_top_obj_str(session_cb_t *session_cb, qorv_module_t *mod,
                                       const xmlChar *text, uint32_t len) {
    if (session_cb->show_data_active && !mod->implemented) {
        return nullptr;
    }
    const std::string name(C(text), len);
    status_t res = STATUS_OK;
    const qorv_name_match_t mode =
        session_cb->show_data_active ? QORV_MATCH_FIRST_NOCASE : match_mode(session_cb);
    return obj_find_template_top_ex(mod, nullptr, X(name.c_str()), mode, alt_names(session_cb),
                                    true, &res);
}

// One walk of find_top_obj_str: with 'prefix_mod' only the module of that name.
template <typename First, typename Next>
obj_template_t *walk_str(session_cb_t *session_cb, const xmlChar *prefix_mod,
                         const xmlChar *text, uint32_t len, First first, Next next) {
    // The callables hide how the modules are linked: the global lists pass plain functions, and
    // the modptr queues pass lambdas that step a shared pointer. A module with the wrong name is
    // skipped rather than ending the walk, so a later one of the same name is still tried.
    for (qorv_module_t *mod = first(); mod != nullptr; mod = next(mod)) {
        if (prefix_mod != nullptr && xml_strcmp(mod->name, prefix_mod) != 0) {
            continue;
        }
        if (obj_template_t *obj = check_find_top_obj_str(session_cb, mod, text, len)) {
            return obj;
        }
    }
    return nullptr;
}

// The datastore answers of match_datastore_name, in the order the names are tried.
struct datastore_name_t {
    const char *name;
    uint32_t id;
};
// The names start with different letters, so under a prefix match a single letter is enough: "c"
// can only reach candidate.
const datastore_name_t kDatastores[] = {
    {"running", PEMB_DS_RUNNING},   {"operational", PEMB_DS_OPERATIONAL},
    {"intended", PEMB_DS_INTENDED}, {"candidate", PEMB_DS_CANDIDATE},
    {"startup", PEMB_DS_STARTUP},
};

// A mgr_sid of 0 means there is no manager session behind the block, so the session lookup is not
// attempted. Callers must handle the NULL this gives.
mgr_scb_t *session_mscb(session_cb_t *session_cb) {
    if (session_cb == nullptr || session_cb->mgr_sid == 0) {
        return nullptr;
    }
    return mgr_ses_get_mscb(session_cb_get_scb(session_cb));
}

// The entry passed in is itself a candidate. To move past a session, the caller hands over the
// entry after it, as get_next_connected does.
session_cb_t *connected_from(session_cb_t *session_cb) {
    for (; session_cb != nullptr;
         session_cb = static_cast<session_cb_t *>(dlq_nextEntry(session_cb))) {
        if (session_cb->mgr_sid != 0 && session_connected(session_cb)) {
            return session_cb;
        }
    }
    return nullptr;
}

}  // namespace

/* ---- objects ---- */

obj_template_t *find_top_obj(session_cb_t *session_cb, const xmlChar *name) {
    if (session_cb == nullptr || name == nullptr) {
        return nullptr;
    }
    const bool inexact = match_mode(session_cb) != QORV_MATCH_EXACT;
    // The exact pass runs over all the searched modules before the inexact one starts. Otherwise
    // typing "sys" could return "system" from an early module even though a later module has an
    // object named exactly "sys". A session set to exact matching gets no second pass.
    if (check_a_prefix_string(name)) {
        obj_template_t *obj = find_top_obj_by_prefix(session_cb, name, true);
        if (obj == nullptr && inexact) {
            obj = find_top_obj_by_prefix(session_cb, name, false);
        }
        return obj;
    }
    obj_template_t *obj = do_find_top_obj(session_cb, name, true);
    if (obj == nullptr && inexact) {
        obj = do_find_top_obj(session_cb, name, false);
    }
    return obj;
}

obj_template_t *find_top_obj_by_prefix(session_cb_t *session_cb, const xmlChar *name,
                                       bool exact) {
    if (session_cb == nullptr || name == nullptr) {
        return nullptr;
    }
    // The prefix comes back as a separate string that this function must free, and it does so as
    // soon as the module is known, ahead of the early returns below.
    xmlChar *prefix = find_prefix_from_namestr(name);
    if (prefix == nullptr) {
        return nullptr;
    }
    qorv_module_t *mod = pemb_find_module_by_prefix(session_cb, prefix);
    free(prefix);
    const xmlChar *objstr = find_objstr_from_prefix_namestr(name);
    // An unknown prefix, or nothing after the colon as in "if:", gives no object. There is no
    // retry in other modules, because the prefix names the one module wanted.
    if (mod == nullptr || objstr == nullptr || *objstr == 0) {
        return nullptr;
    }
    return check_find_top_obj(session_cb, mod, objstr, exact);
}

obj_template_t *find_top_obj_str(session_cb_t *session_cb, const xmlChar *text, uint32_t len) {
    if (session_cb == nullptr || text == nullptr || len == 0) {
        return nullptr;
    }
    const xmlChar *prefix_mod = nullptr;
    // The search for the colon is bounded by len, since the text may run on beyond the slice. For
    // "if:interfaces" with len 13, plen is 2, text moves on by 3 and len becomes 10, leaving
    // "interfaces".
    const void *colon = memchr(text, ':', len);
    if (colon != nullptr) {
        const uint32_t plen = static_cast<uint32_t>(static_cast<const xmlChar *>(colon) - text);
        const std::string prefix(C(text), plen);
        // The prefix is resolved through the namespace registry to a module name, and walk_str
        // then compares that name. A prefix the registry does not know ends the lookup instead of
        // widening it to all modules.
        xmlns_id_t nsid = xmlns_find_ns_by_prefix(X(prefix.c_str()));
        prefix_mod = nsid != 0 ? xmlns_get_module(nsid) : nullptr;
        if (prefix_mod == nullptr) {
            return nullptr;
        }
        text += plen + 1;
        len -= plen + 1;
        if (len == 0) {
            return nullptr;
        }
    }
    // Same order as do_find_top_obj: without usable session modules, the client's session module
    // list is tried first and its general module list second.
    if (!use_session_cb(session_cb)) {
        obj_template_t *obj = walk_str(session_cb, prefix_mod, text, len,
                                       qorv_get_first_session_module,
                                       qorv_get_next_session_module);
        return obj != nullptr ? obj
                              : walk_str(session_cb, prefix_mod, text, len, qorv_get_first_module,
                                         qorv_get_next_module);
    }
    dlq_hdrT *lists[] = {get_modptrQ(session_cb), get_mgrloadQ()};
    for (dlq_hdrT *modQ : lists) {
        modptr_t *mp = first_modptr(modQ);
        // Both lambdas hold mp by reference, so the step made in the second is what moves the
        // walk. The module argument is ignored because a module does not lead back to its queue
        // entry. mp must outlive the call, and it is set anew for each list.
        obj_template_t *obj = walk_str(
            session_cb, prefix_mod, text, len,
            [&mp]() { return mp != nullptr ? mp->mod : nullptr; },
            [&mp](qorv_module_t *) {
                mp = next_modptr(mp);
                return mp != nullptr ? mp->mod : nullptr;
            });
        if (obj != nullptr) {
            return obj;
        }
    }
    return nullptr;
}

obj_template_t *find_child_obj(session_cb_t *session_cb, obj_template_t *parent,
                               const xmlChar *name, status_t *res) {
    status_t local = STATUS_DEFINITION_NOT_FOUND;
    // The reference lets the rest of the function set a status whether or not the caller wants
    // one. It starts as not found, which is what the early return for an unknown prefix reports.
    status_t &result = res != nullptr ? *res : local;
    result = STATUS_DEFINITION_NOT_FOUND;
    if (session_cb == nullptr || parent == nullptr || name == nullptr) {
        result = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    if (check_a_prefix_string(name)) {
        xmlChar *prefix = find_prefix_from_namestr(name);
        const xmlChar *objstr = find_objstr_from_prefix_namestr(name);
        log_debug2("\nprefix is (%s)", prefix != nullptr ? C(prefix) : "");
        log_debug2("\nobjstr after prefix (%s)", C(objstr));
        qorv_module_t *mod =
            prefix != nullptr ? pemb_find_module_by_prefix(session_cb, prefix) : nullptr;
        free(prefix);
        if (mod == nullptr) {
            log_error("\nError: could not find a module for (%s)", C(name));
            return nullptr;
        }
        log_debug2("\nmodule for prefix (%s)", C(mod->name));
        // Passing the module name limits the search to children from that module, which tells
        // apart children that share a local name.
        return obj_find_child_ex(parent, mod->name, objstr, match_mode(session_cb),
                                 alt_names(session_cb), true, &result);
    }
    obj_template_t *obj = obj_find_child_ex(parent, nullptr, name, match_mode(session_cb),
                                            alt_names(session_cb), true, &result);
    // During show data, text that matched no child may instead be the start of a module prefix.
    // Only children already marked as duplicates qualify, since those are the ones shown as
    // prefix:name.
    if (obj == nullptr && session_cb->show_data_active) {
        for (obj_template_t *child = obj_first_child(parent); child != nullptr;
             child = obj_next_child(child)) {
            if (obj_is_dup_local(child) && obj_is_data(child) && obj_is_enabled(child) &&
                ok_for_show_data(session_cb->show_mode, child) &&
                starts_with(obj_get_mod_prefix(child), name)) {
                // The failed search above has left its own status here, so it must be reset or the
                // caller would get an object together with an error.
                result = STATUS_OK;
                return child;
            }
        }
    }
    return obj;
}

// The kind of a drives the test: a data node, notification or RPC needs a b of the same kind. If a
// is none of these, a non-NULL b passes, so the order of the arguments matters.
bool same_obj_type(const obj_template_t *a, const obj_template_t *b) {
    if (a == nullptr || b == nullptr) {
        return false;
    }
    if (obj_is_data(a) && !obj_is_data(b)) {
        return false;
    }
    if (obj_is_notif(a) && !obj_is_notif(b)) {
        return false;
    }
    if (obj_is_rpc(a)) {
        return obj_is_rpc(b);
    }
    return true;
}

// The arguments are not interchangeable: in the prefix modes the candidate must begin with the
// typed text, so typed "run" matches "running" but not the reverse. The ONE and FIRST modes act
// alike here, because one candidate cannot show whether a match is unique.
bool test_name_match(const xmlChar *candidate, const xmlChar *typed, qorv_name_match_t mode) {
    if (mode == QORV_MATCH_INVALID || candidate == nullptr || typed == nullptr) {
        set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        return false;
    }
    // Comparing just the typed length is what permits abbreviations. A candidate shorter than the
    // typed text still fails at its terminator, and empty typed text matches every candidate in
    // the prefix modes.
    const size_t typed_len = strlen(C(typed));
    switch (mode) {
    case QORV_MATCH_EXACT: return strcmp(C(candidate), C(typed)) == 0;
    case QORV_MATCH_EXACT_NOCASE: return strcasecmp(C(candidate), C(typed)) == 0;
    case QORV_MATCH_ONE:
    case QORV_MATCH_FIRST: return strncmp(C(candidate), C(typed), typed_len) == 0;
    case QORV_MATCH_ONE_NOCASE:
    case QORV_MATCH_FIRST_NOCASE: return strncasecmp(C(candidate), C(typed), typed_len) == 0;
    default: return false;
    }
}

uint32_t match_datastore_name(server_cb_t *server_cb, session_cb_t *session_cb,
                              const xmlChar *name) {
    (void)server_cb;
    if (session_cb == nullptr || name == nullptr) {
        return PEMB_DS_NONE;
    }
    for (const datastore_name_t &ds : kDatastores) {
        if (!test_name_match(X(ds.name), name, match_mode(session_cb))) {
            continue;
        }
        // The first name that matches settles the answer. If the session does not support that
        // datastore the result is PEMB_DS_NONE, and the remaining names are not tried.
        switch (ds.id) {
        case PEMB_DS_INTENDED:
            return module_supported_by_session(session_cb, X("ietf-netconf-nmda"), nullptr)
                       ? ds.id
                       : PEMB_DS_NONE;
        case PEMB_DS_CANDIDATE:
            return session_cb->candidate_supported ? ds.id : PEMB_DS_NONE;
        case PEMB_DS_STARTUP:
            return session_cb->startup_supported ? ds.id : PEMB_DS_NONE;
        default: return ds.id;
        }
    }
    return PEMB_DS_NONE;
}

// Mode 0 is for state data, yet it also accepts a config object with read-only nodes below it,
// such as a config list holding counters, since that state could not be reached otherwise. Other
// modes accept config objects, and mode 5 accepts both kinds.
bool ok_for_show_data(uint32_t show_mode, obj_template_t *obj) {
    if (obj == nullptr) {
        return false;
    }
    if (show_mode != 0) {
        return obj_is_config(obj) || show_mode == 5;
    }
    return !obj_is_config(obj) || obj_has_ro_descendants(obj);
}

// Looks for a top-level name shared between modules and remembers a hit by marking both objects,
// so later calls return at once. A negative result is not stored and the walk is repeated next
// time. The walk stops at the first twin, so an object in a third module is marked when it is
// checked itself.
bool pemb_check_dup_cfg_obj(session_cb_t *session_cb, obj_template_t *obj) {
    if (obj == nullptr) {
        return false;
    }
    if (obj_is_dup_local(obj)) {
        return true;
    }
    qorv_module_t *own = obj_get_mod(obj);
    const xmlChar *name = obj_get_name(obj);
    auto check = [&](qorv_module_t *mod) {
        // The object's own module is skipped, and so is a different module block with the same
        // name, such as another revision; otherwise an object would count as its own duplicate.
        if (mod == nullptr || mod == own || (own != nullptr && xml_strcmp(mod->name, own->name) == 0)) {
            return false;
        }
        obj_template_t *other = qorv_find_object(mod, name);
        if (other == nullptr) {
            return false;
        }
        obj_set_dup_local(obj, true);
        obj_set_dup_local(other, true);
        return true;
    };
    // Session modules, when usable, are the whole scope: a name that clashes only with a module
    // known to the client but not to the session is no duplicate.
    if (use_session_cb(session_cb)) {
        for (modptr_t *mp = first_modptr(get_modptrQ(session_cb)); mp != nullptr;
             mp = next_modptr(mp)) {
            if (check(mp->mod)) {
                return true;
            }
        }
        return false;
    }
    for (qorv_module_t *mod = qorv_get_first_module(); mod != nullptr;
         mod = qorv_get_next_module(mod)) {
        if (check(mod)) {
            return true;
        }
    }
    return false;
}

status_t get_dup_local_name(const obj_template_t *obj, xmlChar *buff, uint32_t size) {
    if (obj == nullptr || buff == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    const xmlChar *prefix = obj_get_mod_prefix(obj);
    const xmlChar *name = obj_get_name(obj);
    if (prefix == nullptr || name == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    // Counts the colon and the terminator: prefix "if" with name "interfaces" needs 2 + 1 + 10 + 1
    // = 14 bytes. A buffer of exactly that size is enough.
    const size_t need = strlen(C(prefix)) + 1 + strlen(C(name)) + 1;
    if (need > size) {
        // On overflow the buffer becomes an empty string rather than a cut-off name. The other
        // error returns leave it untouched.
        if (size > 0) {
            buff[0] = 0;
        }
        return STATUS_SYS_BUFFER_OVERFLOW_ERROR;
    }
    snprintf(reinterpret_cast<char *>(buff), size, "%s:%s", C(prefix), C(name));
    return STATUS_OK;
}

/* ---- modules ---- */

dlq_hdrT *get_modptrQ(session_cb_t *session_cb) {
    // NULL comes back only for a NULL session, so callers can use this one result to check both.
    // The queue stays the property of the block it sits in and must not be freed by the caller.
    if (session_cb == nullptr) {
        return nullptr;
    }
    // The collector's block uses the module set of the publisher at hand.
    if (session_cb->cur_publisher != nullptr) {
        return &session_cb->cur_publisher->modptrQ;
    }
    // A shared module set takes the place of the session's own queue, which is used when there is
    // neither a publisher nor a shared set.
    return session_cb->shared_modptrQ != nullptr ? session_cb->shared_modptrQ
                                                 : &session_cb->modptrQ;
}

// Decides between the session's modules and the client's. It is false at the top level and also
// while the session's queue is still empty, so lookups have somewhere to go before the modules
// arrive.
bool use_session_cb(session_cb_t *session_cb) {
    if (session_cb == nullptr || is_top(session_cb->state)) {
        return false;
    }
    return !dlq_empty(get_modptrQ(session_cb));
}

qorv_module_t *pemb_find_module(server_cb_t *server_cb, session_cb_t *session_cb,
                                const xmlChar *name) {
    (void)server_cb;
    dlq_hdrT *modQ = get_modptrQ(session_cb);
    if (name == nullptr || modQ == nullptr) {
        set_error(__FILE__, __LINE__, STATUS_INTERNAL_PTR, 0);
        return nullptr;
    }
    // The session's version of a module is preferred, but a miss falls through to the client's
    // modules. A result therefore does not prove that the session supports the module;
    // find_module_in_session answers that.
    if (use_session_cb(session_cb)) {
        for (modptr_t *mp = first_modptr(modQ); mp != nullptr; mp = next_modptr(mp)) {
            if (xml_strcmp(mp->mod->name, name) == 0) {
                return mp->mod;
            }
        }
    }
    return qorv_find_module(name, nullptr);
}

qorv_module_t *find_module_in_session(session_cb_t *session_cb, const xmlChar *name,
                                      const xmlChar *revision) {
    // Searches the session's queue with no fallback to the client's modules, so NULL means the
    // module is not in the session's set. That is what makes it usable as a support test.
    dlq_hdrT *modQ = get_modptrQ(session_cb);
    if (modQ == nullptr || name == nullptr) {
        return nullptr;
    }
    modptr_t *mp = find_modptr(modQ, name, revision);
    return mp != nullptr ? mp->mod : nullptr;
}

bool module_supported_by_session(session_cb_t *session_cb, const xmlChar *name,
                                 const xmlChar *revision) {
    return find_module_in_session(session_cb, name, revision) != nullptr;
}

bool feature_supported_by_session(session_cb_t *session_cb, const xmlChar *module,
                                  const xmlChar *revision, const xmlChar *feature) {
    dlq_hdrT *modQ = get_modptrQ(session_cb);
    if (modQ == nullptr || module == nullptr || feature == nullptr) {
        return false;
    }
    modptr_t *mp = find_modptr(modQ, module, revision);
    // A module absent from the session, or one without a feature list, counts as not supporting
    // the feature.
    if (mp == nullptr || mp->feature_list == nullptr) {
        return false;
    }
    for (auto *lmem = static_cast<qorv_lmem_t *>(dlq_firstEntry(mp->feature_list));
         lmem != nullptr; lmem = static_cast<qorv_lmem_t *>(dlq_nextEntry(lmem))) {
        if (xml_strcmp(lmem->str, feature) == 0) {
            return true;
        }
    }
    return false;
}

bool session_has_with_defaults(session_cb_t *session_cb) {
    if (session_cb == nullptr || !session_connected(session_cb)) {
        return false;
    }
    // The capability list belongs to the manager session, so being connected is not enough: the
    // manager block must be found as well.
    mgr_scb_t *mscb = session_mscb(session_cb);
    return mscb != nullptr && cap_std_set(&mscb->caplist, CAP_STD_WITH_DEFAULTS);
}

const xmlChar *get_session_cap_yanglib_setid(session_cb_t *session_cb) {
    mgr_scb_t *mscb = session_mscb(session_cb);
    // The string belongs to the manager session block, so the caller must not free it or keep it
    // beyond that session.
    return mscb != nullptr ? mscb->yanglib_setid : nullptr;
}

// This getter and the fixed-name ones after it that take server_cb go through pemb_find_module, so
// they may return the client's copy when the session has none.
qorv_module_t *get_netconf_mod(server_cb_t *server_cb, session_cb_t *session_cb) {
    return pemb_find_module(server_cb, session_cb, X("quib-netconf"));
}
qorv_module_t *get_netconf_nmda_mod(server_cb_t *server_cb, session_cb_t *session_cb) {
    return pemb_find_module(server_cb, session_cb, X("ietf-netconf-nmda"));
}
qorv_module_t *get_datastores_mod(server_cb_t *server_cb, session_cb_t *session_cb) {
    return pemb_find_module(server_cb, session_cb, X("ietf-datastores"));
}
qorv_module_t *get_origin_mod(server_cb_t *server_cb, session_cb_t *session_cb) {
    return pemb_find_module(server_cb, session_cb, X("ietf-origin"));
}
qorv_module_t *get_notif_mod(server_cb_t *server_cb, session_cb_t *session_cb) {
    return pemb_find_module(server_cb, session_cb, X("notifications"));
}
qorv_module_t *get_new_notif_mod(server_cb_t *server_cb, session_cb_t *session_cb) {
    return pemb_find_module(server_cb, session_cb, X("ietf-subscribed-notifications"));
}
qorv_module_t *get_yang_push_mod(server_cb_t *server_cb, session_cb_t *session_cb) {
    return pemb_find_module(server_cb, session_cb, X("ietf-yang-push"));
}

qorv_module_t *get_cancel_notif_mod(session_cb_t *session_cb) {
    // Asks the session's set alone, unlike the getters above, so a copy known just to the client
    // does not count.
    return find_module_in_session(session_cb, X("harvane-system"), nullptr);
}

void fix_nmda_get_data(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr || session_cb->get_data_fixed) {
        return;
    }
    // The flag is set before the lookups, so the work is tried once per session block whatever
    // they find. A call made before the module can be found uses up that one try.
    session_cb->get_data_fixed = true;
    qorv_module_t *mod = get_netconf_nmda_mod(server_cb, session_cb);
    // Each lookup depends on the one before it, and a missing link carries NULL down the chain,
    // leaving the schema as it was.
    obj_template_t *rpc = mod != nullptr ? qorv_find_rpc(mod, X("get-data")) : nullptr;
    obj_template_t *output = rpc != nullptr ? obj_get_output(rpc) : nullptr;
    obj_template_t *data = output != nullptr ? obj_find_child(output, nullptr, X("data")) : nullptr;
    if (data != nullptr) {
        obj_force_root(data);
    }
}

/* ---- connected sessions ---- */

session_cb_t *get_first_connected(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return nullptr;
    }
    return connected_from(static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ)));
}

session_cb_t *get_next_connected(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return nullptr;
    }
    // Reads the link of the current entry, so a loop that removes sessions must fetch the next one
    // before it unlinks the current one.
    return connected_from(static_cast<session_cb_t *>(dlq_nextEntry(session_cb)));
}

session_cb_t *get_session_cb_from_sid(server_cb_t *server_cb, uint32_t sid) {
    if (server_cb == nullptr || sid == 0) {
        return nullptr;
    }
    for (auto *scb = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
         scb != nullptr; scb = static_cast<session_cb_t *>(dlq_nextEntry(scb))) {
        if (scb->mgr_sid == sid) {
            // The id has been found, so the search ends here: a session that is not connected
            // gives NULL rather than a look at later entries.
            return session_connected(scb) ? scb : nullptr;
        }
    }
    return nullptr;
}

status_t ok_to_start_session(server_cb_t *server_cb) {
    return server_cb == nullptr ? STATUS_MISSING_PARAMETER : STATUS_OK;
}

/* ---- configuration mode ---- */

bool check_edit_vals(val_value_t *a, val_value_t *b) {
    // Objects are compared by address, so both values must come from the same schema tree. List
    // entries must also have matching keys; for other nodes the same object is enough and their
    // contents are not compared.
    if (a == nullptr || b == nullptr || a->obj != b->obj) {
        return false;
    }
    if (a->obj != nullptr && obj_is_list(a->obj)) {
        return val_index_match(a, b);
    }
    return true;
}

bool check_real_match(val_value_t *a, val_value_t *b) {
    if (a == nullptr || b == nullptr) {
        return false;
    }
    // Compares the ancestors as well, because equal keys are not enough for nested lists: address
    // "x" under interface "a" must not match address "x" under interface "b". If b runs out of
    // parents first, check_edit_vals sees NULL and the match fails.
    for (; a != nullptr; a = a->parent, b = b->parent) {
        if (!check_edit_vals(a, b)) {
            return false;
        }
    }
    return true;
}

namespace {

constexpr uint32_t kEditModeManual = 3;

// The value being edited takes precedence, and config_obj serves when no edit value exists yet.
obj_template_t *current_edit_obj(const session_cb_t *session_cb) {
    return session_cb->config_editval != nullptr ? session_cb->config_editval->obj
                                                 : session_cb->config_obj;
}

}  // namespace

config_edit_t *get_edit(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return nullptr;
    }
    obj_template_t *obj = current_edit_obj(session_cb);
    // Falls back in the same way as the object above. If both values are NULL, check_edit_vals
    // rejects the edits, leaving the delete case below as the one way to a hit.
    val_value_t *current = session_cb->config_editval != nullptr ? session_cb->config_editval
                                                                 : session_cb->config_curval;
    const val_value_t *entry = session_cb->config_delete_clone;
    const bool manual = session_cb->session_vars.config_edit_mode == kEditModeManual;
    for (auto *edit = static_cast<config_edit_t *>(dlq_firstEntry(&session_cb->config_editQ));
         edit != nullptr; edit = static_cast<config_edit_t *>(dlq_nextEntry(edit))) {
        val_value_t *val = edit->edit_value;
        if (val == nullptr || val->obj != obj) {
            continue;
        }
        // In manual mode, when the kept delete clone is a list entry whose parent is the current
        // object, the edit is accepted by its object alone. For example, with a deleted
        // "interface" entry and "interfaces" as the current object, the first queued edit on
        // "interfaces" is returned without comparing values. The edit stays in its queue.
        if (manual && entry != nullptr && entry->obj != nullptr && obj_is_list(entry->obj) &&
            entry->parent != nullptr && entry->parent->obj == obj) {
            return edit;
        }
        if (check_edit_vals(current, val)) {
            return edit;
        }
    }
    return nullptr;
}

void check_clean_etree_after_pending_edit(session_cb_t *session_cb) {
    if (session_cb == nullptr || session_cb->session_vars.config_edit_mode != kEditModeManual) {
        return;
    }
    obj_template_t *obj = current_edit_obj(session_cb);
    // A list or container is a level the user can still be working in, so its edit tree has to
    // stay.
    if (obj != nullptr && (obj_is_list(obj) || obj_is_container(obj))) {
        return;
    }
    if (session_cb->config_editval == nullptr || session_cb->config_edit_pending) {
        return;
    }
    // The pointers that go with the tree are cleared together with it, so that later code does not
    // start from a freed value. After this current_edit_obj returns NULL until a new edit sets the
    // fields again.
    val_free_value(session_cb->config_etree);
    session_cb->config_etree = nullptr;
    session_cb->config_editval = nullptr;
    session_cb->config_linestart_val = nullptr;
    session_cb->config_obj = nullptr;
    session_cb->config_curval = nullptr;
}

/* ---- show and completion ---- */

val_value_t *get_data_node_for_show(val_value_t *value) {
    // Peels off wrappers that hold exactly one child: rpc-reply/data/interfaces gives interfaces,
    // while a data node with two children is returned itself so that neither is lost. The result
    // still belongs to the tree passed in and must not be freed separately.
    if (value == nullptr || val_name(value) == nullptr || xml_strcmp(val_name(value), X("rpc-reply")) != 0 ||
        val_child_cnt(value) != 1) {
        return value;
    }
    val_value_t *child = val_get_first_child(value);
    if (val_name(child) != nullptr && xml_strcmp(val_name(child), X("data")) == 0 &&
        val_child_cnt(child) == 1) {
        return val_get_first_child(child);
    }
    return child;
}

bool is_show_command(const xmlChar *module, const xmlChar *name) {
    // The module is checked along with the name, since another module may define its own "show".
    return module != nullptr && name != nullptr && xml_strcmp(module, X("tessor")) == 0 &&
           xml_strcmp(name, X("show")) == 0;
}

bool need_check_show_data(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr) {
        set_error(__FILE__, __LINE__, STATUS_INTERNAL_PTR, 0);
        return false;
    }
    // A missing or unconnected session is an ordinary "no", unlike a missing server block, which
    // is reported as an internal error above.
    return server_cb->show_data && session_cb != nullptr && session_connected(session_cb);
}

status_t check_custom_cmd_for_tab(server_cb_t *server_cb, session_cb_t *session_cb,
                                  obj_template_t *obj) {
    (void)session_cb;
    if (server_cb == nullptr || obj == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    if (obj_is_rpc(obj)) {
        tessor_command_t *cmd = find_tessor_command(server_cb, obj_get_name(obj));
        // A command not flagged as top needs a session, and a connected session anywhere in the
        // server's queue satisfies this, not just the current one. STATUS_SKIPPED tells the caller
        // to leave the command out; an RPC with no registered command passes.
        if (cmd != nullptr && !cmd->top && get_first_connected(server_cb) == nullptr) {
            return STATUS_SKIPPED;
        }
    }
    return STATUS_OK;
}
