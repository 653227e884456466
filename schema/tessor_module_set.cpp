// Saved module sets of a server control block: the module lists of servers seen before.

#include "pemb/tessor_module_set.h"

#include <cstdlib>
#include <map>
#include <string>

#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_yanglib.h"
#include "qorv/cap.h"
#include "qorv/log.h"
#include "qorv/qorvmod.h"
#include "qorv/sm.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "tessor_schema_file.h"

using schema_file::child_str;
using schema_file::text_or;

namespace {

// The sets of each block, made on first use and freed with the block's clean-up.
std::map<server_cb_t *, dlq_hdrT> &set_registry() {
    // The key is the block's address, so pemb_module_set_cleanup has to run before a block is
    // freed. Otherwise a later block allocated at the same address would find the old block's
    // sets.
    static std::map<server_cb_t *, dlq_hdrT> sets;
    return sets;
}

// A null result means either null input or a failed allocation. A caller that must tell them apart
// checks the source too, as new_module_state does for the namespace.
xmlChar *dup_or_null(const xmlChar *text) { return text != nullptr ? xml_strdup(text) : nullptr; }

// Null equals nothing, not even another null, so callers for which "both absent" is a match test
// that case themselves.
bool equal_text(const xmlChar *a, const xmlChar *b) {
    return a != nullptr && b != nullptr && xml_strcmp(a, b) == 0;
}

// The server a session's sets belong to: the profile's device, else the connect
// parameters, else the local host; the port of the live connection when there is one.
const xmlChar *session_address(server_cb_t *server_cb, session_cb_t *session_cb,
                               uint16_t *port) {
    *port = 0;
    // The port of a live connection wins over configured ones. A port of 0 from here on means "not
    // known yet", and the branches below fill it only in that case.
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    if (scb != nullptr) {
        *port = scb->peerport;
    }
    const device_cfg_t *device = session_cb->session_cfg != nullptr
                                     ? session_cb->session_cfg->device_cfg
                                     : nullptr;
    if (device != nullptr) {
        if (*port == 0) {
            *port = device->port;
        }
        // The returned text is borrowed from the profile, the connect parameters or a literal. The
        // caller must not free it and copies it to keep it, as save_module_state_reply does.
        return device->server;
    }
    val_value_t *server = server_cb->connect_valset != nullptr
                              ? val_find_child(server_cb->connect_valset, X("tessor"), X("server"))
                              : nullptr;
    // A value that the parser flagged is treated as absent, so a bad server parameter falls
    // through to the local host.
    if (server != nullptr && server->res == STATUS_OK && val_get_str(server) != nullptr) {
        if (*port == 0) {
            val_value_t *pval =
                val_find_child(server_cb->connect_valset, X("tessor"), X("port"));
            if (pval != nullptr && pval->res == STATUS_OK) {
                *port = static_cast<uint16_t>(pval->unum);
            }
        }
        return val_get_str(server);
    }
    return X("127.0.0.1");
}

// Decides whether a saved set belongs to the session's current target, which is the server itself
// or the mount point in cur_rootcb. Lookup and replacement both use this test, so a change here
// alters which sets are found and also which ones a new reply deletes.
bool match_module_set_cb(server_cb_t *server_cb, session_cb_t *session_cb,
                         const qorvmod_set_server_cb_t *set, const xmlChar *address,
                         uint16_t port) {
    const bool shell_local = server_cb->program_mode == PROG_MODE_SHELL &&
                             equal_text(set->address, X("127.0.0.1"));
    if (!shell_local && (!equal_text(set->address, address) || set->port != port)) {
        return false;
    }
    const qorv_sm_rootcb_t *root = session_cb->cur_rootcb;
    if (root == nullptr) {
        // The server's own set, never a mount point's.
        return set->mount_module == nullptr;
    }
    // Both names must be present and equal. A server's own set has a null mount_module, and
    // equal_text rejects null, so it cannot be taken for a mount point's.
    return equal_text(set->mount_module, root->modname) &&
           equal_text(set->mount_label, root->label);
}

// The set must be linked in a queue: it is unlinked first, because freeing a linked set would
// leave its neighbours pointing at released memory.
void remove_set(qorvmod_set_server_cb_t *set) {
    dlq_remove(set);
    free_module_set_cb(set);
}

// Builds the record for one "submodule" entry and settles whether its source can be found locally.
// A null return comes with the reason in *res, while on success *res is left as it was, so the
// caller passes in a status that already holds STATUS_OK.
sub_module_state_t *new_sub_module_state(const val_value_t *entry, status_t *res) {
    const xmlChar *name = child_str(entry, "name");
    if (name == nullptr) {
        *res = STATUS_OPERATION_FAILED;
        return nullptr;
    }
    auto *sub = static_cast<sub_module_state_t *>(calloc(1, sizeof(sub_module_state_t)));
    if (sub == nullptr) {
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    sub->name = xml_strdup(name);
    const xmlChar *rev = child_str(entry, "revision");
    // An empty revision is stored as null, so "no revision" has one form in the records. The check
    // below therefore reports a lost allocation only when there was text to copy.
    sub->revision = rev != nullptr && *rev != 0 ? xml_strdup(rev) : nullptr;
    if (sub->name == nullptr || (rev != nullptr && *rev != 0 && sub->revision == nullptr)) {
        free_sub_module_state(sub);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    // Missing means found in neither the module library nor the saved cache, by name and revision.
    // The answer is taken once, when the set is built; find_missing_sub_module reads this flag and
    // does not search again.
    sub->missing =
        qorvmod_find_search_result(get_modlibQ(), sub->name, sub->revision, nullptr) == nullptr &&
        qorvmod_find_search_result(get_modsavedcacheQ(), sub->name, sub->revision, nullptr) ==
            nullptr;
    if (sub->missing) {
        log_debug("\n missing sub module:%s, revision:%s", C(sub->name),
                  text_or(sub->revision, ""));
    }
    return sub;
}

// Builds the record for one "module" entry without its submodules, which save_module_state_reply
// adds. Only the name is required. As with the submodule builder, *res is written on failure only.
module_state_t *new_module_state(const val_value_t *entry, status_t *res) {
    const xmlChar *name = child_str(entry, "name");
    if (name == nullptr) {
        *res = STATUS_OPERATION_FAILED;
        return nullptr;
    }
    auto *ms = static_cast<module_state_t *>(calloc(1, sizeof(module_state_t)));
    if (ms == nullptr) {
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    // The lists and the queue are set up before the first exit that calls free_module_state, since
    // that function cleans all three. The zeroed allocation makes the text fields null, which free
    // accepts.
    qorv_init_list(&ms->features, QORV_BT_STRING);
    qorv_init_list(&ms->deviations, QORV_BT_STRING);
    dlq_createSQue(&ms->submoduleQ);
    const xmlChar *rev = child_str(entry, "revision");
    const xmlChar *ns = child_str(entry, "namespace");
    ms->name = xml_strdup(name);
    ms->revision = rev != nullptr && *rev != 0 ? xml_strdup(rev) : nullptr;
    ms->namespacestr = dup_or_null(ns);
    if (ms->name == nullptr || (rev != nullptr && *rev != 0 && ms->revision == nullptr) ||
        (ns != nullptr && ms->namespacestr == nullptr)) {
        free_module_state(ms);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    const xmlChar *conf = child_str(entry, "conformance-type");
    // An entry without a conformance type counts as implemented; with one, only "implement" does,
    // so "import" gives false.
    ms->implement = conf == nullptr || xml_strcmp(conf, X("implement")) == 0;
    return ms;
}

// The writable target and startup kinds of a RESTCONF server from ietf-netconf's features.
void set_restconf_targets(mgr_scb_t *mscb, ses_cb_t *scb, const val_value_t *module) {
    uint32_t target = 0;
    uint32_t start = 0;
    // The codes come back as plain integers, because the helper's interface does not use the
    // manager's enum types; they are cast when stored in the session.
    restconf_target_codes(module, &target, &start);
    mscb->target_type = static_cast<mgr_target_t>(target);
    mscb->start_type = static_cast<mgr_start_t>(start);
    if (target == MGR_TARGET_NONE) {
        log_info("\nmgr_hello: no writable target found for session %u (a:%u)", scb->sid, 0u);
    }
}

}  // namespace

// Derives the codes from the "feature" children alone. With "candidate" and "writable-running" the
// target is MGR_TARGET_CAND_RUNNING, and without "startup" the start is MGR_START_DIRECT. A null
// module behaves like one with no features: MGR_TARGET_NONE and MGR_START_DIRECT. Both output
// pointers must be valid.
void restconf_target_codes(const val_value_t *module, uint32_t *target, uint32_t *start) {
    bool candidate = false;
    bool running = false;
    bool startup = false;
    bool any = false;
    for (val_value_t *f = module != nullptr ? val_find_child(module, nullptr, X("feature")) : nullptr;
         f != nullptr; f = val_child_next_same(f)) {
        const xmlChar *name = val_get_str(f);
        any = true;
        candidate = candidate || equal_text(name, X("candidate"));
        running = running || equal_text(name, X("writable-running"));
        startup = startup || equal_text(name, X("startup"));
    }
    *target = candidate && running ? MGR_TARGET_CAND_RUNNING
              : running            ? MGR_TARGET_RUNNING
              : candidate          ? MGR_TARGET_CANDIDATE
                                   : MGR_TARGET_NONE;
    *start = any && startup ? MGR_START_DISTINCT : MGR_START_DIRECT;
}

// Asking for a block's queue creates an empty one if there is none, so callers need no null check,
// and even a plain lookup leaves an entry for pemb_module_set_cleanup to erase.
dlq_hdrT *get_module_setQ(server_cb_t *server_cb) {
    auto &sets = set_registry();
    auto it = sets.find(server_cb);
    if (it == sets.end()) {
        it = sets.emplace(server_cb, dlq_hdrT{}).first;
        // The header is initialised after it is in the map, at its final address. Map nodes do not
        // move when others are added or erased, so the returned pointer holds until this block's
        // own entry is erased.
        dlq_createSQue(&it->second);
    }
    return &it->second;
}

void free_sub_module_state(sub_module_state_t *submod) {
    if (submod != nullptr) {
        free(submod->name);
        free(submod->revision);
        free(submod);
    }
}

// Frees the record with everything it owns, submodules included. It does not unlink, so the record
// must already be out of its queue or never have been put in one.
void free_module_state(module_state_t *modstate) {
    if (modstate == nullptr) {
        return;
    }
    free(modstate->name);
    free(modstate->revision);
    free(modstate->namespacestr);
    free(modstate->capability);
    qorv_clean_list(&modstate->features);
    qorv_clean_list(&modstate->deviations);
    while (!dlq_empty(&modstate->submoduleQ)) {
        free_sub_module_state(static_cast<sub_module_state_t *>(dlq_deque(&modstate->submoduleQ)));
    }
    free(modstate);
}

// Expects module_stateQ to be initialised, even for a set that is only partly filled, because the
// queue is drained here. A set still linked in a block's queue goes through remove_set instead.
void free_module_set_cb(qorvmod_set_server_cb_t *set) {
    if (set == nullptr) {
        return;
    }
    free(set->address);
    free(set->module_set_id);
    free(set->mount_module);
    free(set->mount_label);
    while (!dlq_empty(&set->module_stateQ)) {
        free_module_state(static_cast<module_state_t *>(dlq_deque(&set->module_stateQ)));
    }
    free(set);
}

void pemb_module_set_cleanup(server_cb_t *server_cb) {
    auto &sets = set_registry();
    auto it = sets.find(server_cb);
    if (it == sets.end()) {
        return;
    }
    // The sets are freed before the entry is erased, since erasing drops just the queue header. A
    // second call for the same block finds no entry and does nothing.
    while (!dlq_empty(&it->second)) {
        free_module_set_cb(static_cast<qorvmod_set_server_cb_t *>(dlq_deque(&it->second)));
    }
    sets.erase(it);
}

// Builds the capability URI a module would have in a NETCONF hello, for servers that list it in
// their library data instead. Namespace "urn:ex:a", name "ex-a" and features f1 and f2 give
// "urn:ex:a?module=ex-a&features=f1,f2". The caller owns the result. A missing name or namespace
// leaves *res at STATUS_MISSING_PARAMETER.
xmlChar *make_module_cap(val_value_t *module, status_t *res) {
    if (res == nullptr) {
        return nullptr;
    }
    *res = STATUS_MISSING_PARAMETER;
    if (module == nullptr) {
        return nullptr;
    }
    const xmlChar *name = child_str(module, "name");
    const xmlChar *ns = child_str(module, "namespace");
    if (name == nullptr || ns == nullptr) {
        return nullptr;
    }
    std::string uri = std::string(C(ns)) + "?module=" + C(name);
    const xmlChar *rev = child_str(module, "revision");
    if (rev != nullptr && *rev != 0) {
        uri += std::string("&revision=") + C(rev);
    }
    auto join = [](const std::string &list, const char *item) {
        // Each name once, in entry order.
        const std::string text = std::string(",") + list + ",";
        // The commas around both texts make the search match whole names: item "b" is not found in
        // ",ab,c," and is appended, giving "ab,c,b", while "c" is found and the list stays as it
        // is.
        return text.find(std::string(",") + item + ",") != std::string::npos
                   ? list
                   : (list.empty() ? std::string(item) : list + "," + item);
    };
    std::string features;
    for (val_value_t *f = val_find_child(module, nullptr, X("feature")); f != nullptr;
         f = val_child_next_same(f)) {
        if (val_get_str(f) != nullptr) {
            features = join(features, C(val_get_str(f)));
        }
    }
    if (!features.empty()) {
        uri += "&features=" + features;
    }
    std::string deviations;
    for (val_value_t *d = val_find_child(module, nullptr, X("deviation")); d != nullptr;
         d = val_child_next_same(d)) {
        const xmlChar *dname = child_str(d, "name");
        // One deviation without a name drops the whole URI, with *res still at
        // STATUS_MISSING_PARAMETER, whereas a feature without text is merely passed over.
        if (dname == nullptr) {
            return nullptr;
        }
        deviations = join(deviations, C(dname));
    }
    if (!deviations.empty()) {
        uri += "&deviations=" + deviations;
    }
    xmlChar *result = xml_strdup(X(uri.c_str()));
    *res = result != nullptr ? static_cast<status_t>(STATUS_OK)
                             : static_cast<status_t>(STATUS_INTERNAL_MEM);
    return result;
}

// Adds one module to the session's capability list, in two modes. With the parsed entry it builds
// the URI and keeps it in modstate; with a null entry it reuses the URI kept earlier, which is how
// process_saved_modset works without a new reply.
status_t update_caplist(ses_cb_t *scb, qorv_protocol_t protocol, val_value_t *module,
                        module_state_t *modstate) {
    mgr_scb_t *mscb = scb != nullptr ? mgr_ses_get_mscb(scb) : nullptr;
    if (mscb == nullptr || modstate == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    if (protocol == QORV_PROTO_RESTCONF && equal_text(modstate->name, X("ietf-netconf"))) {
        set_restconf_targets(mscb, scb, module);
    }
    if (module == nullptr) {
        if (modstate->capability == nullptr) {
            return STATUS_OPERATION_FAILED;
        }
        return cap_add_module_string2(&mscb->caplist, modstate->capability, modstate->implement);
    }
    status_t res = STATUS_OK;
    xmlChar *uri = make_module_cap(module, &res);
    if (uri == nullptr) {
        return res;
    }
    res = cap_add_module_string2(&mscb->caplist, uri, modstate->implement);
    // STATUS_SKIPPED means the list did not take the URI as a module capability, so it is recorded
    // as an enterprise one, and the outcome of that second attempt becomes the result.
    if (res == STATUS_SKIPPED) {
        res = cap_add_ent(&mscb->caplist, uri);
        if (res != STATUS_OK) {
            log_error("\nError: Could not add enterprise URI (%s)", get_error_string(res));
        }
    }
    // Ownership of the URI passes to modstate whether or not the list accepted it, so it must not
    // be freed here; free_module_state releases it.
    free(modstate->capability);
    modstate->capability = uri;
    return res;
}

// Returns the first set in the block's queue that matches the session's server or current mount
// point. The set stays owned by the queue, and the next save for the same target frees it, so the
// pointer should not be kept across a reply.
qorvmod_set_server_cb_t *get_saved_module_set(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        (void)set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        return nullptr;
    }
    if (session_cb->module_set_id == nullptr) {
        log_debug("\npemb_module_set: module-set-id not found");
        return nullptr;
    }
    uint16_t port = 0;
    const xmlChar *address = session_address(server_cb, session_cb, &port);
    dlq_hdrT *setQ = get_module_setQ(server_cb);
    for (auto *set = static_cast<qorvmod_set_server_cb_t *>(dlq_firstEntry(setQ)); set != nullptr;
         set = static_cast<qorvmod_set_server_cb_t *>(dlq_nextEntry(set))) {
        if (match_module_set_cb(server_cb, session_cb, set, address, port)) {
            return set;
        }
    }
    return nullptr;
}

// Turns a modules-state reply into a saved set in four steps: find the modules-state node, record
// its set id in the session, drop the old set for this target, then build the new one and bring
// the capability list into line. A failure before the old sets are dropped leaves them in place.
status_t save_module_state_reply(server_cb_t *server_cb, session_cb_t *session_cb, ses_cb_t *scb,
                                 val_value_t *value, bool from_cache) {
    if (server_cb == nullptr || session_cb == nullptr || scb == nullptr || value == nullptr ||
        mgr_ses_get_mscb(scb) == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG3) {
        val_dump_value(value, 0, LOG_LEVEL_DEBUG3);
    }
    qorv_sm_rootcb_t *root = session_cb->cur_rootcb;
    val_value_t *modstate = value;
    // Only a fresh reply for the server itself over a protocol other than RESTCONF wraps the node
    // in "data". A cached, RESTCONF or mount-point value is taken to be the modules-state node
    // already.
    if (root == nullptr && !from_cache && scb->protocol != QORV_PROTO_RESTCONF) {
        val_value_t *data = val_find_child(value, nullptr, X("data"));
        modstate = data != nullptr ? val_find_child(data, nullptr, X("modules-state")) : nullptr;
    }
    const xmlChar *setid = modstate != nullptr ? child_str(modstate, "module-set-id") : nullptr;
    if (setid == nullptr) {
        return STATUS_NOT_FOUND;
    }
    // Only a fresh reply for the server itself is cached: a cached value is there already, and a
    // mount point's must not be stored as the server's. The status is dropped because the set can
    // be saved without the cache.
    if (root == nullptr && !from_cache) {
        (void)set_yanglib_cache(server_cb, session_cb, setid, modstate);
    }
    xmlChar **slot = root == nullptr ? &session_cb->module_set_id : &session_cb->sm_module_set_id;
    // A mount point's id is replaced with every reply, while the server's own is filled only when
    // empty, so an id the session already holds stays.
    if (root != nullptr || *slot == nullptr) {
        // Copied before the old id is freed, so a failed allocation leaves the session with its
        // previous id.
        xmlChar *copy = xml_strdup(setid);
        if (copy == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        free(*slot);
        *slot = copy;
    }
    uint16_t port = 0;
    const xmlChar *address = session_address(server_cb, session_cb, &port);
    if (address == nullptr || *address == 0) {
        log_error("\nError: could not get server module set directory");
        log_error("\nError: setup_servercb_module_set failed (%s)\n",
                  get_error_string(STATUS_OPERATION_FAILED));
        return STATUS_OPERATION_FAILED;
    }
    // The set of this server (and mount point) is replaced whole.
    dlq_hdrT *setQ = get_module_setQ(server_cb);
    auto *set = static_cast<qorvmod_set_server_cb_t *>(dlq_firstEntry(setQ));
    while (set != nullptr) {
        // The successor is read first, because remove_set frees the current set together with its
        // links.
        auto *next = static_cast<qorvmod_set_server_cb_t *>(dlq_nextEntry(set));
        if (match_module_set_cb(server_cb, session_cb, set, address, port)) {
            remove_set(set);
        }
        set = next;
    }
    set = static_cast<qorvmod_set_server_cb_t *>(calloc(1, sizeof(qorvmod_set_server_cb_t)));
    if (set == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    // The queue is set up before the first exit that calls free_module_set_cb, which drains it.
    dlq_createSQue(&set->module_stateQ);
    set->address = xml_strdup(address);
    set->port = port;
    set->module_set_id = xml_strdup(setid);
    // Both names stay null for the server's own set; match_module_set_cb tells the two kinds apart
    // by that.
    set->mount_module = root != nullptr ? dup_or_null(root->modname) : nullptr;
    set->mount_label = root != nullptr ? dup_or_null(root->label) : nullptr;
    if (set->address == nullptr || set->module_set_id == nullptr ||
        (root != nullptr && (set->mount_module == nullptr || set->mount_label == nullptr))) {
        free_module_set_cb(set);
        return STATUS_INTERNAL_MEM;
    }
    dlq_enque(set, setQ);
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    status_t res = STATUS_OK;
    // Each entry is completed with its submodules before it joins the set. Until then the local
    // pointer is its sole owner, so a failure frees the entry here and the set after the loop.
    for (val_value_t *entry = val_find_child(modstate, nullptr, X("module"));
         entry != nullptr && res == STATUS_OK; entry = val_child_next_same(entry)) {
        module_state_t *ms = new_module_state(entry, &res);
        if (ms == nullptr) {
            break;
        }
        // Modules of a mount point are not capabilities of the server, so they are saved in the
        // set but kept off the session's list.
        if (root == nullptr) {
            cap_rec_t *cap = cap_find_modcap(&mscb->caplist, ms->name);
            if (cap != nullptr) {
                // A capability already listed keeps its record, with the features and deviations
                // it came with; only the conformance is taken from the reply.
                cap->cap_implemented = ms->implement;
            } else {
                res = update_caplist(scb, scb->protocol, entry, ms);
                if (res != STATUS_OK) {
                    log_warn("\nWarning: Cannot add module '%s' to caplist", C(ms->name));
                }
            }
        }
        for (val_value_t *sv = val_find_child(entry, nullptr, X("submodule"));
             sv != nullptr && res == STATUS_OK; sv = val_child_next_same(sv)) {
            sub_module_state_t *sub = new_sub_module_state(sv, &res);
            if (sub != nullptr) {
                dlq_enque(sub, &ms->submoduleQ);
            }
        }
        if (res != STATUS_OK) {
            free_module_state(ms);
            break;
        }
        dlq_enque(ms, &set->module_stateQ);
    }
    if (res != STATUS_OK) {
        // No half-built set stays behind.
        remove_set(set);
    }
    return res;
}

// Brings a session's capability list into line with a set saved earlier, without asking the
// server. Listed modules get the saved conformance, and others are added from their stored URI. A
// module that cannot be added is warned about and the loop goes on to the next.
status_t process_saved_modset(server_cb_t *server_cb, session_cb_t *session_cb, ses_cb_t *scb,
                              qorvmod_set_server_cb_t *set) {
    if (server_cb == nullptr || session_cb == nullptr || scb == nullptr || set == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    // A mount point's set says nothing about the server's capabilities, so success is returned
    // with the list untouched, as in save_module_state_reply.
    if (session_cb->cur_rootcb != nullptr) {
        return STATUS_OK;
    }
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    if (mscb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    status_t res = STATUS_OK;
    for (auto *ms = static_cast<module_state_t *>(dlq_firstEntry(&set->module_stateQ));
         ms != nullptr; ms = static_cast<module_state_t *>(dlq_nextEntry(ms))) {
        cap_rec_t *cap = cap_find_modcap(&mscb->caplist, ms->name);
        if (cap != nullptr) {
            cap->cap_implemented = ms->implement;
            continue;
        }
        res = update_caplist(scb, scb->protocol, nullptr, ms);
        if (res != STATUS_OK) {
            log_warn("\nWarning: Cannot add module '%s' to caplist", C(ms->name));
        }
    }
    return res;
}

// Compares by name alone, whatever the revision, and does not look at submodules. Without a saved
// set for the session's target the answer is false, which therefore does not prove that the server
// lacks the module.
bool check_if_module_in_module_state(server_cb_t *server_cb, session_cb_t *session_cb,
                                     const xmlChar *modname) {
    qorvmod_set_server_cb_t *set = get_saved_module_set(server_cb, session_cb);
    if (set == nullptr || modname == nullptr) {
        return false;
    }
    for (auto *ms = static_cast<module_state_t *>(dlq_firstEntry(&set->module_stateQ));
         ms != nullptr; ms = static_cast<module_state_t *>(dlq_nextEntry(ms))) {
        if (xml_strcmp(ms->name, modname) == 0) {
            return true;
        }
    }
    return false;
}

// Returns the first submodule flagged missing, in the order the server listed them. It belongs to
// the saved set and must not be freed by the caller. Null means either that nothing is flagged or
// that there is no set.
sub_module_state_t *find_missing_sub_module(server_cb_t *server_cb, session_cb_t *session_cb) {
    qorvmod_set_server_cb_t *set = get_saved_module_set(server_cb, session_cb);
    if (set == nullptr) {
        return nullptr;
    }
    for (auto *ms = static_cast<module_state_t *>(dlq_firstEntry(&set->module_stateQ));
         ms != nullptr; ms = static_cast<module_state_t *>(dlq_nextEntry(ms))) {
        for (auto *sub = static_cast<sub_module_state_t *>(dlq_firstEntry(&ms->submoduleQ));
             sub != nullptr; sub = static_cast<sub_module_state_t *>(dlq_nextEntry(sub))) {
            if (sub->missing) {
                return sub;
            }
        }
    }
    return nullptr;
}

void all_module_sets_info(server_cb_t *server_cb, help_mode_t mode) {
    dlq_hdrT *setQ = get_module_setQ(server_cb);
    const uint32_t count = dlq_count(setQ);
    log_info("\nSaved modules-state info: ");
    if (count == 0) {
        log_info_append("NONE");
        return;
    }
    log_info_append(count == 1 ? "%u device:\n" : "%u devices:\n", count);
    for (auto *set = static_cast<qorvmod_set_server_cb_t *>(dlq_firstEntry(setQ)); set != nullptr;
         set = static_cast<qorvmod_set_server_cb_t *>(dlq_nextEntry(set))) {
        // The short form prints one line per set; only HELP_MODE_FULL goes on to the modules and
        // their submodules.
        if (mode != HELP_MODE_FULL) {
            log_info_append("\ndevice_address: %s, module_set_id: %s", C(set->address),
                            C(set->module_set_id));
            continue;
        }
        log_info_append("\n\ndevice_address: %s, module_set_id: %s", C(set->address),
                        C(set->module_set_id));
        for (auto *ms = static_cast<module_state_t *>(dlq_firstEntry(&set->module_stateQ));
             ms != nullptr; ms = static_cast<module_state_t *>(dlq_nextEntry(ms))) {
            log_info_append("\n%s, %s, %s", C(ms->name), text_or(ms->revision, ""),
                            text_or(ms->namespacestr, ""));
            for (auto *sub = static_cast<sub_module_state_t *>(dlq_firstEntry(&ms->submoduleQ));
                 sub != nullptr; sub = static_cast<sub_module_state_t *>(dlq_nextEntry(sub))) {
                log_info_append("\nsub module:%s, revision:%s", C(sub->name),
                                text_or(sub->revision, ""));
            }
        }
    }
}

// Marks the block's sets that contain the given module or submodule in that revision, whichever
// server or mount point they belong to. The result is true if at least one set is marked,
// including sets marked by an earlier call.
bool check_deleted_module_in_module_set(server_cb_t *server_cb, const xmlChar *modname,
                                        const xmlChar *revision) {
    if (server_cb == nullptr || modname == nullptr) {
        return false;
    }
    // Two absent revisions are a match, which equal_text alone would deny. Stored empty revisions
    // were turned into null, so a caller looking for "no revision" must pass null: an empty string
    // matches nothing.
    auto same = [&](const xmlChar *name, const xmlChar *rev) {
        return xml_strcmp(name, modname) == 0 &&
               ((rev == nullptr && revision == nullptr) || equal_text(rev, revision));
    };
    bool marked = false;
    dlq_hdrT *setQ = get_module_setQ(server_cb);
    for (auto *set = static_cast<qorvmod_set_server_cb_t *>(dlq_firstEntry(setQ)); set != nullptr;
         set = static_cast<qorvmod_set_server_cb_t *>(dlq_nextEntry(set))) {
        // The loop condition also tests the mark, so the search of a set ends at its first hit,
        // and a set marked before is not searched at all.
        for (auto *ms = static_cast<module_state_t *>(dlq_firstEntry(&set->module_stateQ));
             ms != nullptr && !set->changed; ms = static_cast<module_state_t *>(dlq_nextEntry(ms))) {
            bool hit = same(ms->name, ms->revision);
            for (auto *sub = static_cast<sub_module_state_t *>(dlq_firstEntry(&ms->submoduleQ));
                 sub != nullptr && !hit; sub = static_cast<sub_module_state_t *>(dlq_nextEntry(sub))) {
                hit = same(sub->name, sub->revision);
            }
            set->changed = set->changed || hit;
        }
        marked = marked || set->changed;
    }
    return marked;
}
