// Compiled module sets shared by sessions whose servers name the same modules: the key
// is the module list the compile starts from, so equal keys compile to equal trees.

#include "pemb/tessor_modset_share.h"

#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mgr/mgr_ses.h"
#include "pemb/tessor_autoload.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_yangmap.h"
#include "qorv/cap.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorv_list.h"
#include "qorv/qorvmod.h"

// One step of the recipe: a search result as the compile saw it, with a capability
// record of the set's own holding its features and deviations.
struct RecipeStep {
    qorvmod_search_result_t *sr = nullptr;
    cap_rec_t *cap = nullptr;
};

struct shared_modset_t_ {
    std::string key;             // empty: never offered to another session
    dlq_hdrT modQ;               // the compiled modules (the core binds its set to it)
    dlq_hdrT modptrQ;            // modptr_t over modQ, sorted as the session lists them
    dlq_hdrT failedQ;            // failedptr_t of the compile
    std::list<qorv_list_t> lists;  // the feature and deviation lists modptrs point at
    std::vector<RecipeStep> recipe;
    uint32_t refs = 0;           // the sessions using it
    // The shared set this one was copied from: what its session kept of the connection
    // (the event log, the configuration copy) still points into it. Held until this one
    // goes, with the connection; a hold is not a use (the only user may still change it in
    // place: the core keeps replaced records while the set lives).
    shared_modset_t *held = nullptr;
    uint32_t holds = 0;
    bool listed = false;
    bool compiled = false;       // a compile ended in it
};

namespace {

std::unordered_map<std::string, shared_modset_t *> &listed_sets() {
    static std::unordered_map<std::string, shared_modset_t *> sets;
    return sets;
}

void unlist(shared_modset_t *set) {
    if (set->listed) {
        listed_sets().erase(set->key);
        set->listed = false;
    }
}

void free_failed_queue(dlq_hdrT *que) {
    while (!dlq_empty(que)) {
        free_failedptr(static_cast<failedptr_t *>(dlq_deque(que)));
    }
}

void free_cap_copy(cap_rec_t *cap) {
    if (cap != nullptr) {
        qorv_clean_list(&cap->cap_feature_list);
        qorv_clean_list(&cap->cap_deviation_list);
        std::free(cap);
    }
}

void free_recipe(shared_modset_t *set) {
    for (RecipeStep &step : set->recipe) {
        qorvmod_free_search_result(step.sr);
        free_cap_copy(step.cap);
    }
    set->recipe.clear();
}

void destroy(shared_modset_t *set) {
    unlist(set);
    while (!dlq_empty(&set->modptrQ)) {
        free_modptr(static_cast<modptr_t *>(dlq_deque(&set->modptrQ)));
    }
    qorv_clean_modQ(&set->modQ);
    free_failed_queue(&set->failedQ);
    for (qorv_list_t &list : set->lists) {
        qorv_clean_list(&list);
    }
    free_recipe(set);
    shared_modset_t *held = set->held;
    delete set;
    if (held != nullptr && --held->holds == 0 && held->refs == 0) {
        destroy(held);
    }
}

shared_modset_t *new_set() {
    auto *set = new (std::nothrow) shared_modset_t_{};
    if (set != nullptr) {
        dlq_createSQue(&set->modQ);
        dlq_createSQue(&set->modptrQ);
        dlq_createSQue(&set->failedQ);
    }
    return set;
}

void use(session_cb_t *session_cb, shared_modset_t *set) {
    ++set->refs;
    session_cb->modset = set;
    session_cb->shared_modptrQ = &set->modptrQ;
}

mgr_scb_t *mscb_of(session_cb_t *session_cb) {
    ses_cb_t *scb = session_cb->mgr_sid != 0 ? session_cb_get_scb(session_cb) : nullptr;
    return scb != nullptr ? mgr_ses_get_mscb(scb) : nullptr;
}

void add_text(std::string &key, const xmlChar *text) {
    key += text != nullptr ? reinterpret_cast<const char *>(text) : "-";
    key += '\x1f';
}

void add_list(std::string &key, const qorv_list_t &list) {
    for (qorv_lmem_t *m = qorv_first_lmem(&list); m != nullptr; m = qorv_next_lmem(m)) {
        add_text(key, m->str);
    }
    key += '\x1e';
}

// What the compile of the session's modules starts from, as text; empty when the set
// must stay the session's own: a module list fetched from its server (a text of the
// server's may differ under the same name), yang maps (they mark the objects of each
// session's tree while it compiles), or not a server session's main set.
std::string recipe_key(server_cb_t *server_cb, session_cb_t *session_cb, mgr_scb_t *mscb) {
    if (mscb == nullptr || session_cb->cur_rootcb != nullptr ||
        session_cb->cur_publisher != nullptr || server_cb == nullptr || yangmap_any_loaded()) {
        return {};
    }
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    std::string key = std::to_string(scb != nullptr ? static_cast<int>(scb->protocol) : -1) +
                      '/' + std::to_string(mscb->caplist.cap_std) + '/';
    const std::string temp =
        mscb->temp_dir != nullptr ? std::string(reinterpret_cast<const char *>(mscb->temp_dir)) + "/"
                                  : std::string();
    for (auto *sr = static_cast<qorvmod_search_result_t *>(dlq_firstEntry(&session_cb->searchresultQ));
         sr != nullptr; sr = static_cast<qorvmod_search_result_t *>(dlq_nextEntry(sr))) {
        if (sr->source != nullptr &&
            (!sr->islocal || (!temp.empty() &&
                              std::strncmp(reinterpret_cast<const char *>(sr->source), temp.c_str(),
                                           temp.size()) == 0))) {
            return {};
        }
        add_text(key, sr->module);
        add_text(key, sr->revision);
        add_text(key, sr->source);
        key += std::to_string(static_cast<int>(sr->res)) + (sr->ismod ? "m" : "s");
        if (sr->cap != nullptr) {
            key += sr->cap->cap_implemented ? "i" : "o";
            add_list(key, sr->cap->cap_feature_list);
            add_list(key, sr->cap->cap_deviation_list);
        }
        key += '\x1d';
    }
    return key;
}

shared_modset_t *find_listed(const std::string &key) {
    if (key.empty()) {
        return nullptr;
    }
    auto it = listed_sets().find(key);
    return it != listed_sets().end() ? it->second : nullptr;
}

// The set's own copy of a list a modptr pointed at (NULL stays NULL).
dlq_hdrT *own_list(shared_modset_t *set, const dlq_hdrT *que) {
    if (que == nullptr) {
        return nullptr;
    }
    qorv_list_t &list = set->lists.emplace_back();
    qorv_init_list(&list, QORV_BT_STRING);
    for (auto *m = static_cast<const qorv_lmem_t *>(dlq_firstEntry(que)); m != nullptr;
         m = static_cast<const qorv_lmem_t *>(dlq_nextEntry(m))) {
        if (qorv_add_lmem_str(&list, m->str) != STATUS_OK) {
            break;
        }
    }
    return &list.memQ;
}

status_t copy_failed(const dlq_hdrT *from, session_cb_t *into_session, dlq_hdrT *into) {
    for (auto *fp = static_cast<const failedptr_t *>(dlq_firstEntry(from)); fp != nullptr;
         fp = static_cast<const failedptr_t *>(dlq_nextEntry(fp))) {
        if (into_session != nullptr) {
            status_t res = add_failedptr(into_session, fp->modname, fp->revision, fp->res);
            if (res != STATUS_OK) {
                return res;
            }
            continue;
        }
        auto *copy = static_cast<failedptr_t *>(std::calloc(1, sizeof(failedptr_t)));
        if (copy == nullptr || (copy->modname = xml_strdup(fp->modname)) == nullptr ||
            (fp->revision != nullptr && (copy->revision = xml_strdup(fp->revision)) == nullptr)) {
            free_failedptr(copy);
            return STATUS_INTERNAL_MEM;
        }
        copy->res = fp->res;
        dlq_enque(copy, into);
    }
    return STATUS_OK;
}

// The search results the compile starts from, kept with capability records of the set's
// own: the set can be compiled again from them.
status_t keep_recipe(shared_modset_t *set, const dlq_hdrT *searchQ) {
    for (auto *sr = static_cast<const qorvmod_search_result_t *>(dlq_firstEntry(searchQ));
         sr != nullptr; sr = static_cast<const qorvmod_search_result_t *>(dlq_nextEntry(sr))) {
        RecipeStep step;
        step.sr = qorvmod_clone_search_result(sr);
        if (step.sr == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        step.sr->cap = nullptr;
        if (sr->cap != nullptr) {
            step.cap = static_cast<cap_rec_t *>(std::calloc(1, sizeof(cap_rec_t)));
            if (step.cap == nullptr) {
                qorvmod_free_search_result(step.sr);
                return STATUS_INTERNAL_MEM;
            }
            qorv_init_list(&step.cap->cap_feature_list, QORV_BT_STRING);
            qorv_init_list(&step.cap->cap_deviation_list, QORV_BT_STRING);
            step.cap->cap_subject = sr->cap->cap_subject;
            step.cap->cap_implemented = sr->cap->cap_implemented;
            if (qorv_copy_list(&sr->cap->cap_feature_list, &step.cap->cap_feature_list) !=
                    STATUS_OK ||
                qorv_copy_list(&sr->cap->cap_deviation_list, &step.cap->cap_deviation_list) !=
                    STATUS_OK) {
                qorvmod_free_search_result(step.sr);
                free_cap_copy(step.cap);
                return STATUS_INTERNAL_MEM;
            }
            step.sr->cap = step.cap;
        }
        set->recipe.push_back(step);
    }
    return STATUS_OK;
}

}  // namespace

dlq_hdrT *session_module_queue(session_cb_t *session_cb, mgr_scb_t *mscb) {
    if (session_cb != nullptr && session_cb->modset != nullptr && !session_cb->modset_reserved) {
        return &session_cb->modset->modQ;
    }
    return mscb != nullptr ? &mscb->modQ : nullptr;
}

bool modset_share_reserve(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (session_cb == nullptr || session_cb->modset != nullptr) {
        return false;
    }
    shared_modset_t *set = find_listed(recipe_key(server_cb, session_cb, mscb_of(session_cb)));
    if (set == nullptr) {
        return false;
    }
    use(session_cb, set);
    session_cb->modset_reserved = true;
    // Not in use before the compile attaches: lookups go to the session's own list.
    session_cb->shared_modptrQ = nullptr;
    log_debug2("\nmodule set: session %s joins a compiled set (%u users)",
               C(get_session_name(session_cb)), set->refs);
    return true;
}

bool modset_share_reserved_fits(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (session_cb == nullptr || session_cb->modset == nullptr || !session_cb->modset_reserved) {
        return true;
    }
    if (recipe_key(server_cb, session_cb, mscb_of(session_cb)) == session_cb->modset->key) {
        return true;
    }
    modset_share_release(session_cb);
    return false;
}

shared_modset_t *modset_share_begin(server_cb_t *server_cb, session_cb_t *session_cb,
                                    mgr_scb_t *mscb, bool *attach) {
    *attach = false;
    shared_modset_t *set = session_cb->modset;
    if (set != nullptr && !session_cb->modset_reserved) {
        // A second compile on this connection adds to the session's set: its own first.
        return modset_share_own(session_cb) == STATUS_OK ? session_cb->modset : nullptr;
    }
    const std::string key = recipe_key(server_cb, session_cb, mscb);
    if (set != nullptr && set->key != key) {
        modset_share_release(session_cb);
        set = nullptr;
    }
    if (set == nullptr && (set = find_listed(key)) != nullptr) {
        use(session_cb, set);
    }
    if (set != nullptr) {
        session_cb->modset_reserved = false;
        session_cb->shared_modptrQ = &set->modptrQ;
        *attach = true;
        return set;
    }
    set = new_set();
    if (set == nullptr) {
        return nullptr;
    }
    set->key = key;
    if (keep_recipe(set, &session_cb->searchresultQ) != STATUS_OK) {
        destroy(set);
        return nullptr;
    }
    use(session_cb, set);
    return set;
}

dlq_hdrT *modset_share_queue(shared_modset_t *set) {
    return set != nullptr ? &set->modQ : nullptr;
}

void modset_share_end(session_cb_t *session_cb, mgr_scb_t *mscb, bool attach, status_t res) {
    shared_modset_t *set = session_cb != nullptr ? session_cb->modset : nullptr;
    if (set == nullptr) {
        return;
    }
    if (attach) {
        (void)copy_failed(&set->failedQ, session_cb, nullptr);
        return;
    }
    // The lists the modptrs point at belong to the compiling session's connection (its
    // capabilities): the set keeps its own, as it may outlive that connection.
    for (auto *mp = static_cast<modptr_t *>(dlq_firstEntry(&set->modptrQ)); mp != nullptr;
         mp = static_cast<modptr_t *>(dlq_nextEntry(mp))) {
        if (mscb != nullptr && mp->feature_list == &mscb->base_featureQ) {
            mp->feature_list = own_list(set, mp->feature_list);
        } else {
            bool found = false;
            for (RecipeStep &step : set->recipe) {
                if (step.cap != nullptr && step.sr->module != nullptr &&
                    xml_strcmp(step.sr->module, mp->mod->name) == 0) {
                    mp->feature_list = &step.cap->cap_feature_list.memQ;
                    mp->deviation_list = &step.cap->cap_deviation_list.memQ;
                    found = true;
                    break;
                }
            }
            if (!found) {
                mp->feature_list = own_list(set, mp->feature_list);
                mp->deviation_list = own_list(set, mp->deviation_list);
            }
        }
    }
    free_failed_queue(&set->failedQ);
    (void)copy_failed(&session_cb->failedQ, nullptr, &set->failedQ);
    set->compiled = true;
    if (res == STATUS_OK && !set->key.empty() && !set->listed && find_listed(set->key) == nullptr) {
        listed_sets()[set->key] = set;
        set->listed = true;
    }
}

status_t modset_share_own(session_cb_t *session_cb) {
    shared_modset_t *set = session_cb != nullptr ? session_cb->modset : nullptr;
    if (set == nullptr || session_cb->modset_reserved) {
        return STATUS_OK;
    }
    if (set->refs == 1) {
        unlist(set);   // its list no longer says what it holds
        return STATUS_OK;
    }
    // Another session uses it: compile a copy of this session's own from the recipe.
    server_cb_t *server_cb = find_server_cb_of_session(session_cb);
    mgr_scb_t *mscb = mscb_of(session_cb);
    if (server_cb == nullptr || mscb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    shared_modset_t *own = new_set();
    if (own == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    dlq_hdrT searchQ;
    dlq_createSQue(&searchQ);
    for (RecipeStep &step : set->recipe) {
        dlq_enque(qorvmod_clone_search_result(step.sr), &searchQ);
    }
    status_t res = keep_recipe(own, &searchQ);
    qorvmod_clean_search_result_queue(&searchQ);
    if (res != STATUS_OK) {
        destroy(own);
        return res;
    }
    dlq_hdrT *shared = &set->modQ;
    own->held = set;
    ++set->holds;
    modset_share_release(session_cb);
    use(session_cb, own);
    qorvmod_clean_search_result_queue(&session_cb->searchresultQ);
    for (RecipeStep &step : own->recipe) {
        qorvmod_search_result_t *sr = qorvmod_clone_search_result(step.sr);
        if (sr == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        dlq_enque(sr, &session_cb->searchresultQ);
    }
    free_failed_queue(&session_cb->failedQ);
    log_debug2("\nmodule set: session %s compiles a set of its own", C(get_session_name(session_cb)));
    res = autoload_compile_again(server_cb, session_cb);
    // The core's view of this session moves along; the other session's set stays alive.
    if (qorv_get_temp_modQ() == shared) {
        qorv_set_temp_modQ(&own->modQ);
    }
    if (qorv_get_session_modQ() == shared) {
        qorv_set_session_modQ(&own->modQ);
    }
    return res;
}

void modset_share_release(session_cb_t *session_cb) {
    shared_modset_t *set = session_cb != nullptr ? session_cb->modset : nullptr;
    if (set == nullptr) {
        return;
    }
    session_cb->modset = nullptr;
    session_cb->modset_reserved = false;
    session_cb->shared_modptrQ = nullptr;
    if (--set->refs == 0 && set->holds == 0) {
        destroy(set);
    }
}

uint32_t modset_share_users(const session_cb_t *session_cb) {
    return session_cb != nullptr && session_cb->modset != nullptr ? session_cb->modset->refs : 0;
}

uint32_t modset_share_listed_count(void) {
    return static_cast<uint32_t>(listed_sets().size());
}
