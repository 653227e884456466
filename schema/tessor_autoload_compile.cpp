// Compiling a session's modules: the collected copies loaded into the session (or the
// mount point being loaded) with the server's deviations and features.

#include <cstdlib>
#include <string>

#include <unistd.h>

#include "mgr/mgr_ses.h"
#include "pemb/tessor_autoload.h"
#include "pemb/tessor_cache.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_modset_share.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_sm.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_yangmap.h"
#include "qorv/cap.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorv_list.h"
#include "qorv/qorvmod.h"
#include "qorv/sm.h"
#include "tessor_schema_file.h"

using schema_file::text_or;

namespace {

// Whether the cache holds the search result's module: its file or its index entry.
bool cached_copy_exists(const qorvmod_search_result_t *sr) {
    // A name or revision that fails this check goes no further: no path is built from it, and the
    // result counts as not cached, so the compile loop leaves the cache alone for it.
    if (!module_file_name_ok(sr->module, sr->revision)) {
        return false;
    }
    // Either sign is enough. The file is looked for on disk when the index has no entry, which
    // covers a copy that was written but is not indexed.
    return check_this_module_in_cache(sr->module, sr->revision) != nullptr ||
           access(schema_file::cache_file_path(sr->module, sr->revision).c_str(), F_OK) == 0;
}

// Splits load results into those that end the whole compile and those that fail a single module.
// The compile loop stops on true; on false it records the module as failed and goes on with the
// next one.
bool fatal_load_status(status_t res) {
    return res <= 123 || res == STATUS_EOF_REACHED || res == STATUS_MISSING_PARAMETER;
}

// The core's module queues, alternate path and mount root as they were before the
// compile, put back on every way out; the session (and the current session mirroring
// it) leaves idle, and a mount point's run ends with its root no longer current.
class CompileGuard {
public:
    // The constructor saves and changes nothing, so the guard has to exist before the alternate
    // path, mount root or module queues are set; anything changed earlier would be saved as the
    // state to return to.
    CompileGuard(server_cb_t *server_cb, session_cb_t *session_cb)
        : server_cb_(server_cb), session_cb_(session_cb), saved_root_(qorv_get_cur_rootcb()),
          saved_session_(qorv_get_session_modQ()), saved_temp_(qorv_get_temp_modQ()) {}
    ~CompileGuard() {
        // No earlier alternate path is saved, so this clears it rather than putting one back.
        qorvmod_clear_altpath();
        qorv_reset_modQ();
        // A null saved pointer means no queue was set before the compile. That state is restored
        // through the clear call, not by setting a null queue; the session queue below is handled
        // the same way.
        if (saved_temp_ != nullptr) {
            qorv_set_temp_modQ(saved_temp_);
        } else {
            qorv_clear_temp_modQ();
        }
        if (saved_session_ != nullptr) {
            qorv_set_session_modQ(saved_session_);
        } else {
            qorv_clear_session_modQ();
        }
        sm_setup_cur_rootcb(saved_root_);
        session_cb_->command_mode = CMD_MODE_NONE;
        session_cb_->cur_searchresult = nullptr;
        session_cb_t *cur = server_cb_ != nullptr ? get_cur_session_cb(server_cb_) : nullptr;
        // The range test relies on the autoload modes being adjacent in the enum, with
        // CMD_MODE_AUTOLOAD first and CMD_MODE_AUTOLOAD_SUBMODULE last. A current session busy
        // with another mode keeps it.
        if (cur != nullptr && cur != session_cb_ && cur->command_mode >= CMD_MODE_AUTOLOAD &&
            cur->command_mode <= CMD_MODE_AUTOLOAD_SUBMODULE) {
            cur->command_mode = CMD_MODE_NONE;
        }
        // This drops the session's link to the mount root, so code that runs after the guard's
        // scope must use its own copy of the pointer, as autoload_compile_modules does with root.
        if (session_cb_->cur_rootcb != nullptr) {
            session_cb_->cur_rootcb = nullptr;
            session_cb_->sm_yanglib_direct = false;
        }
    }
    CompileGuard(const CompileGuard &) = delete;
    CompileGuard &operator=(const CompileGuard &) = delete;

private:
    server_cb_t *server_cb_;
    session_cb_t *session_cb_;
    qorv_sm_rootcb_t *saved_root_;
    dlq_hdrT *saved_session_;
    dlq_hdrT *saved_temp_;
};

// Linear search by exact string. It serves both as the duplicate check in add_lmem and as the test
// of whether the server listed a feature.
bool in_lmemQ(const xmlChar *text, dlq_hdrT *que) {
    for (auto *m = static_cast<qorv_lmem_t *>(dlq_firstEntry(que)); m != nullptr;
         m = static_cast<qorv_lmem_t *>(dlq_nextEntry(m))) {
        if (xml_strcmp(m->str, text) == 0) {
            return true;
        }
    }
    return false;
}

// Adds a copy of text unless the queue already holds the same string, so adding twice is harmless
// and returns STATUS_OK. The queue takes over the new entry and its string.
status_t add_lmem(dlq_hdrT *que, const char *text) {
    if (in_lmemQ(X(text), que)) {
        return STATUS_OK;
    }
    auto *mem = static_cast<qorv_lmem_t *>(calloc(1, sizeof(qorv_lmem_t)));
    // If the string copy fails, the entry holds nothing else yet, so freeing the entry alone is
    // enough; if calloc failed, free gets null, which is allowed.
    if (mem == nullptr || (mem->str = xml_strdup(X(text))) == nullptr) {
        free(mem);
        return STATUS_INTERNAL_MEM;
    }
    dlq_enque(mem, que);
    return STATUS_OK;
}

// Carries the feature list through the void pointer of the feature walk. It borrows the queue,
// which must outlive the walk.
struct FeatureCookie {
    dlq_hdrT *features;
};

// Makes the server's list decisive for one feature: it ends enabled if its name is in the list and
// disabled if not, whatever it was before. With a list of just "candidate", an enabled "startup"
// is switched off and a disabled "candidate" is switched on.
bool reset_feature(qorv_module_t *mod, qorv_feature_t *feature, void *cookie) {
    auto *fc = static_cast<FeatureCookie *>(cookie);
    const bool before = qorv_feature_enabled(feature);
    const bool after = in_lmemQ(feature->name, fc->features);
    qorv_set_feature_enabled(feature, after);
    feature->flags &= ~0x3u;
    if (before != after) {
        log_debug3("\nReset YANG feature '%s:%s' from %s to %s", C(mod->name), C(feature->name),
                   before ? "enabled" : "disabled", after ? "enabled" : "disabled");
    }
    return true;
}

status_t autoload_module(dlq_hdrT *modQ, dlq_hdrT *devQ, dlq_hdrT *failedQ, const xmlChar *modname,
                         const xmlChar *revision, qorv_module_t **retmod) {
    *retmod = nullptr;
    // The skip returns STATUS_OK with a null *retmod, so callers must test the module pointer as
    // well as the status.
    if (xml_strcmp(modname, X("ietf-netconf")) == 0) {
        log_debug2("\nSkipping autoload for module '%s'", C(modname));
        return STATUS_OK;
    }
    log_debug("\nStarting autoload for module '%s', revision '%s'", C(modname),
              text_or(revision, ""));
    // Below DEBUG2 the parser's own messages are held down to errors while the module loads. At
    // LOG_LEVEL_DEBUG, for example, the level becomes LOG_LEVEL_ERROR for the call and then goes
    // back; at DEBUG2 it is left alone.
    const log_debug_t level = log_get_system_log_level();
    const bool quiet = level < LOG_LEVEL_DEBUG2;
    if (quiet) {
        log_set_log_level(LOG_LEVEL_ERROR);
    }
    status_t res = qorvmod_autoload_module(modname, revision, devQ, modQ, failedQ, retmod);
    // The level is restored before the result is looked at, so a failed load cannot leave logging
    // turned down.
    if (quiet) {
        log_set_log_level(level);
    }
    if (res != STATUS_OK) {
        log_error("\nError: Auto-load for module '%s' failed (%s)", C(modname),
                  get_error_string(res));
    }
    return res;
}

// The core was given the session's module queue before its set existed (reply parsing,
// the current session): that names the manager session's own queue, now empty; the
// session's modules are in its set.
void point_core_at_set(session_cb_t *session_cb, mgr_scb_t *mscb) {
    dlq_hdrT *own = &mscb->modQ;
    dlq_hdrT *set = session_module_queue(session_cb, mscb);
    // The session still works from its own queue, so what the core holds is already right.
    if (set == own) {
        return;
    }
    // The pointer is replaced just when it names this session's own queue; one that belongs to
    // another session or a mount point stays. The compile calls this after CompileGuard has put
    // the saved queues back, as that restore could bring the stale pointer back.
    if (qorv_get_temp_modQ() == own) {
        qorv_set_temp_modQ(set);
    }
    if (qorv_get_session_modQ() == own) {
        qorv_set_session_modQ(set);
    }
}

int revision_order(const xmlChar *a, const xmlChar *b) {
    return yang_compare_revision_dates(a, b);
}

}  // namespace

// Turns the capabilities the server announced into feature names in featureQ. Since add_lmem drops
// duplicates, calling it again on a filled queue adds nothing twice. On a memory failure the names
// added so far stay queued.
status_t autoload_base_features(const cap_list_t *caplist, dlq_hdrT *featureQ) {
    struct Row {
        cap_std_t a;
        cap_std_t b;
        const char *feature;
    };
    // Column b is a second capability that grants the same feature, with CAP_STD_NONE where there
    // is none. A server announcing CAP_STD_VALIDATE11 but not CAP_STD_VALIDATE still gets
    // "validate".
    static const Row kRows[] = {
        {CAP_STD_WRITE_RUNNING, CAP_STD_NONE, "writable-running"},
        {CAP_STD_CANDIDATE, CAP_STD_NONE, "candidate"},
        {CAP_STD_CONF_COMMIT, CAP_STD_CONF_COMMIT11, "confirmed-commit"},
        {CAP_STD_ROLLBACK_ERR, CAP_STD_NONE, "rollback-on-error"},
        {CAP_STD_VALIDATE, CAP_STD_VALIDATE11, "validate"},
        {CAP_STD_STARTUP, CAP_STD_NONE, "startup"},
        {CAP_STD_URL, CAP_STD_NONE, "url"},
        {CAP_STD_XPATH, CAP_STD_NONE, "xpath"},
    };
    for (const Row &row : kRows) {
        if (cap_std_set(caplist, row.a) || (row.b != CAP_STD_NONE && cap_std_set(caplist, row.b))) {
            status_t res = add_lmem(featureQ, row.feature);
            if (res != STATUS_OK) {
                return res;
            }
        }
    }
    return STATUS_OK;
}

// Records a loaded module in the session's module pointer list, with the features and deviations
// its capability named. Problems are logged or flagged and the module is left out of the list; the
// caller gets no status back.
void add_modptr(session_cb_t *session_cb, qorvmod_search_result_t *sr, qorv_module_t *mod) {
    dlq_hdrT *modptrQ = get_modptrQ(session_cb);
    if (modptrQ == nullptr) {
        (void)set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        return;
    }
    // The capability is required because the feature and deviation lists passed to new_modptr
    // below are its members.
    if (mod == nullptr || mod->name == nullptr || sr == nullptr || sr->cap == nullptr) {
        log_error("\nError, failure adding modptr %s", mod != nullptr ? text_or(mod->name, "") : "");
        return;
    }
    // One entry per name and revision: a module met a second time keeps its first entry and that
    // entry's lists.
    if (find_modptr(modptrQ, mod->name, mod->version) != nullptr) {
        return;
    }
    modptr_t *mp = new_modptr(mod, &sr->cap->cap_feature_list.memQ,
                              &sr->cap->cap_deviation_list.memQ);
    if (mp == nullptr) {
        log_error("\nError, failure adding modptr");
        return;
    }
    for (auto *cur = static_cast<modptr_t *>(dlq_firstEntry(modptrQ)); cur != nullptr;
         cur = static_cast<modptr_t *>(dlq_nextEntry(cur))) {
        const int cmp = xml_strcmp(mod->name, cur->mod->name);
        // Stops at the first entry whose name sorts later, or that has the same name and a
        // revision no newer than this one. With a@2020 and b@2019 queued, b@2020 passes a and goes
        // ahead of b@2019.
        if (cmp < 0 || (cmp == 0 && revision_order(mod->version, cur->mod->version) >= 0)) {
            dlq_insertAhead(mp, cur);
            return;
        }
        if (cmp == 0) {
            dlq_insertAfter(mp, cur);
            return;
        }
    }
    // Reached when the queue is empty or every name in it sorts before the new one.
    dlq_enque(mp, modptrQ);
}

// Adds a failure to the session's list, which owns copies of the name and revision. The first
// status recorded for a module stands: a repeat returns STATUS_OK and leaves the entry as it is.
status_t add_failedptr(session_cb_t *session_cb, const xmlChar *modname, const xmlChar *revision,
                       status_t res) {
    dlq_hdrT *failedQ = &session_cb->failedQ;
    failedptr_t *before = nullptr;
    for (auto *fp = static_cast<failedptr_t *>(dlq_firstEntry(failedQ)); fp != nullptr;
         fp = static_cast<failedptr_t *>(dlq_nextEntry(fp))) {
        const int cmp = xml_strcmp(modname, fp->modname);
        // A null revision matches an entry of that name with any revision, while a given one needs
        // the same revision. With m@2019 listed, adding plain m changes nothing, but m@2020 gets
        // an entry of its own.
        if (cmp == 0 && (revision == nullptr ||
                         (fp->revision != nullptr && xml_strcmp(fp->revision, revision) == 0))) {
            return STATUS_OK;
        }
        // The insertion place is noted but the walk goes on, because a matching entry may still
        // follow and must be found before anything is allocated.
        if (before == nullptr &&
            (cmp < 0 || (cmp == 0 && revision_order(revision, fp->revision) >= 0))) {
            before = fp;
        }
    }
    auto *fp = static_cast<failedptr_t *>(calloc(1, sizeof(failedptr_t)));
    if (fp == nullptr || (fp->modname = xml_strdup(modname)) == nullptr ||
        (revision != nullptr && (fp->revision = xml_strdup(revision)) == nullptr)) {
        // If the revision copy is what failed, the name has been copied and must be freed too; if
        // the name copy failed, its pointer is null and freeing it does nothing.
        if (fp != nullptr) {
            free(fp->modname);
            free(fp);
        }
        log_error("\nMalloc failure adding modptr");
        return STATUS_INTERNAL_MEM;
    }
    fp->res = res;
    if (before != nullptr) {
        dlq_insertAhead(fp, before);
    } else {
        dlq_enque(fp, failedQ);
    }
    return STATUS_OK;
}

// Loads one extra module into a session outside the full compile. STATUS_OK with a null *retmod is
// possible, as autoload_module skips ietf-netconf.
status_t autoload_inject_module(session_cb_t *session_cb, mgr_scb_t *mscb, const xmlChar *modname,
                                const xmlChar *revision, qorv_module_t **retmod) {
    if (session_cb == nullptr || mscb == nullptr || modname == nullptr || retmod == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    *retmod = nullptr;
    // Other sessions sharing the set keep it as it is.
    status_t res = modset_share_own(session_cb);
    // This step comes before either queue is looked up, so that the load and the new entry go to
    // the set the session holds afterwards.
    if (res != STATUS_OK) {
        return res;
    }
    dlq_hdrT *modptrQ = get_modptrQ(session_cb);
    if (modptrQ == nullptr) {
        (void)set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        return STATUS_OPERATION_FAILED;
    }
    qorv_module_t *mod = nullptr;
    res = autoload_module(session_module_queue(session_cb, mscb), &session_cb->deviationQ,
                          &session_cb->failedQ, modname, revision, &mod);
    if (res != STATUS_OK || mod == nullptr) {
        return res;
    }
    // No search result stands behind this module, so it gets the session's base features as its
    // feature list and no deviation list.
    modptr_t *mp = new_modptr(mod, &mscb->base_featureQ, nullptr);
    if (mp == nullptr) {
        log_error("\nMalloc failure");
        return STATUS_INTERNAL_MEM;
    }
    // Appended at the end, without the ordering by name that add_modptr applies.
    dlq_enque(mp, modptrQ);
    *retmod = mod;
    return STATUS_OK;
}

// Drives the compile: choose the target queue, load the base module, collect deviations, load the
// searched modules, apply features, then rebuild what depends on the modules. The status returned
// covers fatal trouble; a module that fails on its own is listed in failedQ and the compile can
// still return STATUS_OK.
status_t autoload_compile_modules(server_cb_t *server_cb, session_cb_t *session_cb, ses_cb_t *scb) {
    if (server_cb == nullptr || session_cb == nullptr || scb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    // A publisher's modules go to its own context, compiled with its core session (the
    // collector's block has no manager session of its own).
    publisher_cxt_t *publisher = session_cb->cur_publisher;
    mgr_scb_t *mscb =
        mgr_ses_get_mscb(publisher != nullptr ? scb : session_cb_get_scb(session_cb));
    dlq_hdrT *modptrQ = get_modptrQ(session_cb);
    if (mscb == nullptr || modptrQ == nullptr) {
        if (mscb != nullptr) {
            (void)set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        }
        return STATUS_OPERATION_FAILED;
    }
    if (session_cb->command_mode == CMD_MODE_AUTOLOAD) {
        // A module's fetch still out: the retrieval was given up.
        (void)autoload_break_ended();
    }
    // The link to a schema-server session stays until the session is idle again: the
    // line editor's idle pass then unlinks it and stops a session started for it.
    log_debug2("\nautoload: Start compile_modules (cnt:%u)", dlq_count(&session_cb->searchresultQ));
    // Copied now because the guard clears cur_rootcb at the end of its scope, while the steps
    // after it still need to know whether this was a mount point's run.
    qorv_sm_rootcb_t *root = session_cb->cur_rootcb;
    status_t res = STATUS_OK;
    // The session's own modules go to a module set that sessions naming the same
    // modules share; one compiled already is taken as it is.
    bool attach = false;
    // Sharing applies to a session's own modules, not to a mount point or a publisher. The same
    // condition guards modset_share_end below, and the two must stay in step.
    if (root == nullptr && publisher == nullptr &&
        modset_share_begin(server_cb, session_cb, mscb, &attach) == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    // Looked up again because joining a module set can change which queue the session uses.
    modptrQ = get_modptrQ(session_cb);
    if (attach) {
        // The set is already compiled, so the search results are dropped unread. No CompileGuard
        // is made on this path, so the reset to idle that its destructor does is written out here.
        qorvmod_clean_search_result_queue(&session_cb->searchresultQ);
        session_cb->command_mode = CMD_MODE_NONE;
        session_cb->cur_searchresult = nullptr;
        session_cb_t *cur = get_cur_session_cb(server_cb);
        if (cur != nullptr && cur != session_cb && cur->command_mode >= CMD_MODE_AUTOLOAD &&
            cur->command_mode <= CMD_MODE_AUTOLOAD_SUBMODULE) {
            cur->command_mode = CMD_MODE_NONE;
        }
        (void)autoload_base_features(&mscb->caplist, &mscb->base_featureQ);
        (void)yangmap_session_pre_setup(session_cb, mscb);
    } else {
        // The block's end matters: the guard restores the core's queues there, before
        // point_core_at_set examines them.
        CompileGuard guard(server_cb, session_cb);
        if (mscb->temp_dir != nullptr) {
            (void)qorvmod_set_altpath(mscb->temp_dir);
        }
        if (root != nullptr) {
            sm_setup_cur_rootcb(root);
        }
        // A publisher's set is loaded straight into its context's queue: the core binds
        // a module set to the queue it was loaded into, so its modules cannot move later.
        dlq_hdrT *targetQ = root != nullptr        ? &root->modQ
                            : publisher != nullptr ? &publisher->modQ
                                                   : session_module_queue(session_cb, mscb);
        // All three of the core's queue settings name the same target, so modules pulled in as
        // imports are looked up and stored together with those loaded by name.
        qorv_set_temp_modQ(targetQ);
        qorv_set_session_modQ(targetQ);
        qorv_set_cur_modQ(targetQ);
        log_debug("\n\nStarting autoload_compile_modules().\n");
        // A mount point's run skips the base module and its features; those belong to the
        // session's own modules.
        if (root == nullptr) {
            qorv_module_t *base = nullptr;
            // If this load fails, res keeps both the deviation pass and the module loop from
            // running.
            res = autoload_module(targetQ, &session_cb->deviationQ, &session_cb->failedQ,
                                  X("quib-netconf"), nullptr, &base);
            if (res == STATUS_OK && base != nullptr) {
                // The client's own rendering of the base operations: none of its nodes are
                // the server's data, so listings and completion leave it out.
                qorv_set_module_supported(base, false);
                (void)autoload_base_features(&mscb->caplist, &mscb->base_featureQ);
                // The entry may exist already, and a second one for the same name and revision
                // would list the base module twice.
                if (find_modptr(modptrQ, base->name, base->version) == nullptr) {
                    modptr_t *mp = new_modptr(base, &mscb->base_featureQ, nullptr);
                    if (mp == nullptr) {
                        log_error("\nMalloc failure");
                        res = STATUS_INTERNAL_MEM;
                    } else {
                        dlq_enque(mp, modptrQ);
                    }
                }
                (void)yangmap_session_pre_setup(session_cb, mscb);
            }
        }
        if (res == STATUS_OK) {
            // A full pass over the results for deviations comes before the first searched module
            // is loaded. Each load is handed deviationQ, so a deviation collected later would miss
            // modules already parsed: if the last result names one that changes the first module,
            // it must be in the queue by then.
            for (auto *sr = static_cast<qorvmod_search_result_t *>(
                     dlq_firstEntry(&session_cb->searchresultQ));
                 sr != nullptr; sr = static_cast<qorvmod_search_result_t *>(dlq_nextEntry(sr))) {
                if (sr->res != STATUS_OK || sr->cap == nullptr) {
                    continue;
                }
                for (auto *dev = static_cast<qorv_lmem_t *>(
                         dlq_firstEntry(&sr->cap->cap_deviation_list.memQ));
                     dev != nullptr; dev = static_cast<qorv_lmem_t *>(dlq_nextEntry(dev))) {
                    if (qorv_find_module_que(targetQ, dev->str, nullptr) != nullptr) {
                        log_debug("\nautoload: skipping deviation module '%s' because already loaded",
                                  C(dev->str));
                        continue;
                    }
                    log_debug3("\nautoload: start deviation load of '%s'", C(dev->str));
                    status_t dres = qorvmod_load_deviation(dev->str, &session_cb->deviationQ);
                    // Several results can name the same deviation module, so a duplicate is
                    // expected and not reported. Other failures are logged and the compile goes on
                    // without that deviation.
                    if (dres != STATUS_OK && dres != STATUS_DUPLICATE_ENTRY) {
                        log_error("\nError: Deviation module %s not loaded (%s)!!", C(dev->str),
                                  get_error_string(dres));
                    }
                }
            }
            qorv_set_use_deadmodQ();
            // The modules count as unstable from here until the call near the end of the function
            // that sets this back to true, after features and sharing are settled.
            qorv_set_mod_stable(false);
        }
        // A fatal status in res ends the loop; failures of single modules do not touch res.
        while (res == STATUS_OK && !dlq_empty(&session_cb->searchresultQ)) {
            // Taking the result off the queue makes this loop its owner, so both ways through the
            // body must free it.
            auto *sr = static_cast<qorvmod_search_result_t *>(dlq_deque(&session_cb->searchresultQ));
            log_debug3("\nautoload: start search check module '%s' revision '%s' res: (%s)",
                       C(sr->module), text_or(sr->revision, "none"), get_error_string(sr->res));
            // Not found in the search is not a failure yet. With a source present the load below
            // is still tried; without one the result is dropped and no failure is listed.
            status_t sres = sr->res == STATUS_MODULE_NOT_FOUND ? static_cast<status_t>(STATUS_OK)
                                                               : sr->res;
            if (sres != STATUS_OK || sr->source == nullptr) {
                // A module whose retrieval failed is listed with the session's failures.
                if (sres != STATUS_OK) {
                    (void)add_failedptr(session_cb, sr->module, sr->revision, sres);
                }
                qorvmod_free_search_result(sr);
                continue;
            }
            qorv_module_t *mod = qorv_find_module_que(targetQ, sr->module, sr->revision);
            // A module that came in as another one's import is import-only in the set: one
            // the server implements is loaded again so that its data nodes exist.
            const bool implement = sr->cap != nullptr && sr->cap->cap_implemented;
            // An existing module is kept if it is already implemented, or if the server does not
            // implement it either. An import-only copy of a module whose capability says
            // implemented fails both tests and is loaded again.
            if (mod != nullptr && (mod->implemented || !implement)) {
                log_debug("\nautoload: skipping module '%s' revision '%s' because already loaded",
                          C(sr->module), text_or(sr->revision, ""));
            } else {
                sres = autoload_module(targetQ, &session_cb->deviationQ, &session_cb->failedQ,
                                       sr->module, sr->revision, &mod);
            }
            // A module skipped as already loaded comes through here too, so it still gets its
            // supported mark and, outside a mount point, its list entry.
            if (sres == STATUS_OK) {
                if (mod != nullptr && sr->cap != nullptr) {
                    qorv_set_module_supported(mod, sr->cap->cap_implemented);
                    if (root == nullptr) {
                        add_modptr(session_cb, sr, mod);
                    }
                }
            } else {
                log_debug("\nautoload: load module failed for %s (%s)", C(sr->module),
                          get_error_string(sres));
                (void)add_failedptr(session_cb, sr->module, sr->revision, sres);
                if (fatal_load_status(sres)) {
                    res = sres;
                } else if (sres != STATUS_MODULE_NOT_FOUND && cached_copy_exists(sr)) {
                    // The next connection fetches it again instead of reusing a bad copy; a
                    // text that never reached the cache has nothing to remove, and one that
                    // was not found was never read, so nothing is known against it.
                    status_t dres = delete_a_module_from_cache(server_cb, sr->module, sr->revision);
                    // No fatal status has been set when this runs, so a result that does not stop
                    // the compile leaves res as it was; a fatal one from the deletion ends the
                    // loop.
                    if (fatal_load_status(dres)) {
                        res = dres;
                    }
                }
            }
            qorvmod_free_search_result(sr);
        }
    }
    if (root == nullptr && publisher == nullptr) {
        point_core_at_set(session_cb, mscb);
    }
    // An attached set was finished by the session that compiled it, and its modules are shared, so
    // their features are not reset again here.
    if (!attach) {
        for (auto *mp = static_cast<modptr_t *>(dlq_firstEntry(modptrQ)); mp != nullptr;
             mp = static_cast<modptr_t *>(dlq_nextEntry(mp))) {
            qorv_collapse_submod_defs(mp->mod);
            // A module without a feature list keeps the feature settings it was loaded with.
            if (mp->feature_list != nullptr) {
                FeatureCookie fc{mp->feature_list};
                qorv_for_all_features(mp->mod, reset_feature, &fc, false);
            }
            qorv_clr_enable_chk(mp->mod);
        }
    }
    if (root == nullptr && publisher == nullptr) {
        // Closes what modset_share_begin opened, and passes on whether the set was attached and
        // how the compile ended.
        modset_share_end(session_cb, mscb, attach, res);
    }
    qorv_set_mod_stable(true);
    (void)yangmap_session_setup(session_cb);
    if (server_cb->gui_client) {
        setup_gui_client_data(session_cb);
    }
    if (root == nullptr) {
        // One root per mount point the session's modules define, for the mount step.
        (void)sm_setup_session_rootcbs(session_cb);
    } else {
        // Only a fatal status marks the mount point as failed. If some of its modules failed
        // singly, res is still STATUS_OK and the state stays as it was.
        root->state = res == STATUS_OK ? root->state : SM_STATE_FAILED;
    }
    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG3 && !dlq_empty(&session_cb->failedQ)) {
        log_debug3("\n\nWARNING: autoload failed for:");
        for (auto *fp = static_cast<failedptr_t *>(dlq_firstEntry(&session_cb->failedQ));
             fp != nullptr; fp = static_cast<failedptr_t *>(dlq_nextEntry(fp))) {
            if (fp->revision != nullptr) {
                log_debug3_append("\nmodule %s@%s (%s)", C(fp->modname), C(fp->revision),
                                  get_error_string(fp->res));
            } else {
                log_debug3_append("\nmodule %s (%s)", C(fp->modname), get_error_string(fp->res));
            }
        }
    }
    // The collected deviations serve the loads of this run and are emptied here, so the next
    // compile starts with its own.
    qorv_clean_save_deviationsQ(&session_cb->deviationQ);
    if (publisher != nullptr) {
        // The collector's block serves every publisher: one's failures are not another's.
        while (!dlq_empty(&session_cb->failedQ)) {
            free_failedptr(static_cast<failedptr_t *>(dlq_deque(&session_cb->failedQ)));
        }
    }
    return res;
}
