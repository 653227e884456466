// Loading entry points: into the current queue, into a given queue, from a file, with
// features, deviation modules, and parser control blocks that own a private module set.
#include "qorv/log.h"
#include "yang/yang_internal.h"

using namespace qorv_internal;

namespace {

// A slash anywhere is enough, so "dir/foo" counts as a file even without an extension, while
// "foo@2020-01-01" stays a module name. The null test must come first because strchr would read
// through the pointer.
bool looks_like_path(const xmlChar *name) {
    return name && (std::strchr(cs(name), '/') || yang_fileext_is_yang(name) ||
                    yang_fileext_is_yin(name));
}

// The current queue wins while one is set; otherwise loads go to the registry queue, whose address
// is never null.
dlq_hdrT *target_queue() {
    QueueState &qs = qstate();
    return qs.curQ ? qs.curQ : &qs.registryQ;
}

// Narrow the features of a loaded module to 'features' (NULL keeps all on).
void apply_features(qorv_module_t *mod, const char *const *features) {
    if (!mod || !features) {
        return;
    }
    auto cb = [](qorv_module_t *, qorv_feature_t *f, void *cookie) -> bool {
        auto list = static_cast<const char *const *>(cookie);
        // A feature missing from the list is switched off, not left as it was: with the list
        // {"a"}, a module with features a and b ends with b disabled. The list must end with NULL,
        // and one holding nothing but that NULL disables each feature visited.
        bool on = false;
        for (const char *const *p = list; *p; p++) {
            on = on || streq(f->name, *p);
        }
        qorv_set_feature_enabled(f, on);
        return true;
    };
    qorv_for_all_features(mod, cb, const_cast<char **>(features), false);
    qorv_clr_enable_chk(mod);
}

// Shared path of the loaders that take a name or a file path. modset_load ignores the feature list
// and compiles everything, so the narrowing happens here after a successful load. A module that
// was already loaded is handed out again as the same record, so a new list changes its features
// for all holders.
status_t load_into(dlq_hdrT *modQ, const xmlChar *modname, const xmlChar *revision,
                   dlq_hdrT *devQ, const char *const *features, bool quiet,
                   qorv_module_t **retmod) {
    if (retmod) {
        *retmod = nullptr;
    }
    if (!modname || !*modname) {
        return STATUS_MISSING_PARAMETER;
    }
    if (!qstate().search_ok) {
        return STATUS_MODULE_NOT_FOUND;
    }
    // modset_load takes this mutex again on the same thread, which works only because it is
    // recursive. Holding it here also covers finding the set and narrowing the features.
    std::lock_guard<std::recursive_mutex> guard(load_mutex());
    ModSet *set = modset_for_queue(modQ, true);
    if (!set) {
        return STATUS_INTERNAL_MEM;
    }
    qorv_module_t *mod = nullptr;
    status_t res;
    if (looks_like_path(modname)) {
        status_t sres = STATUS_OK;
        xmlChar *full = qorv_get_source(modname, &sres);
        if (!full) {
            return sres;
        }
        res = modset_load(set, nullptr, nullptr, cs(full), devQ, features, quiet, false, &mod);
        std::free(full);
    } else {
        // "name@revision" as users type it on the command line.
        std::string name(cs(modname));
        std::string rev = revision ? cs(revision) : "";
        // With no separate revision, "m@2020-01-01" becomes name "m" and revision "2020-01-01". An
        // explicit revision takes precedence, but the suffix is still cut off the name. "m@"
        // leaves the revision empty, which is passed on as null, meaning no particular one.
        size_t at = name.find('@');
        if (at != std::string::npos) {
            if (rev.empty()) {
                rev = name.substr(at + 1);
            }
            name.resize(at);
        }
        res = modset_load(set, name.c_str(), rev.empty() ? nullptr : rev.c_str(), nullptr, devQ,
                          features, quiet, false, &mod);
    }
    if (res == STATUS_OK) {
        apply_features(mod, features);
        if (retmod) {
            *retmod = mod;
        }
    }
    return res;
}

}  // namespace

extern "C" {

status_t qorvmod_load_module(const xmlChar *modname, const xmlChar *revision, dlq_hdrT *devQ,
                             qorv_module_t **retmod) {
    return load_into(target_queue(), modname, revision, devQ, nullptr, false, retmod);
}

status_t qorvmod_load_module_features(const xmlChar *modname, const xmlChar *revision,
                                      dlq_hdrT *devQ, const char *const *features,
                                      qorv_module_t **retmod) {
    return load_into(target_queue(), modname, revision, devQ, features, false, retmod);
}

status_t qorvmod_autoload_module(const xmlChar *modname, const xmlChar *revision, dlq_hdrT *devQ,
                                 dlq_hdrT *modQ, dlq_hdrT *failedQ, qorv_module_t **retmod) {
    (void)failedQ;
    // Caught here because load_into would get no set for a null queue and report it as a memory
    // error.
    if (!modQ) {
        if (retmod) {
            *retmod = nullptr;
        }
        return STATUS_MISSING_PARAMETER;
    }
    return load_into(modQ, modname, revision, devQ, nullptr, false, retmod);
}

// The argument is taken as a file whatever it looks like, so a bare "foo" is not searched for as a
// module name. Features are left as loaded.
status_t qorvmod_load_module_file(const xmlChar *filespec, dlq_hdrT *devQ,
                                  qorv_module_t **retmod) {
    if (retmod) {
        *retmod = nullptr;
    }
    if (!filespec || !*filespec) {
        return STATUS_MISSING_PARAMETER;
    }
    std::lock_guard<std::recursive_mutex> guard(load_mutex());
    ModSet *set = modset_for_queue(target_queue(), true);
    if (!set) {
        return STATUS_INTERNAL_MEM;
    }
    status_t sres = STATUS_OK;
    xmlChar *full = qorv_get_source(filespec, &sres);
    if (!full) {
        return sres;
    }
    status_t res = modset_load(set, nullptr, nullptr, cs(full), devQ, nullptr, false, false, retmod);
    std::free(full);
    return res;
}

// The text is kept per thread, so ask on the thread that ran the load. The pointer reaches into a
// string that the next load on that thread clears; copy it to keep it.
const char *qorvmod_get_last_error(void) { return last_error_text(); }

// Only queues a record of the deviation module. Compiling happens in modset_load, when a later
// load is given the same devQ.
status_t qorvmod_load_deviation(const xmlChar *devname, dlq_hdrT *devQ) {
    if (!devname || !devQ) {
        return STATUS_MISSING_PARAMETER;
    }
    if (!dlq_is_header(devQ)) {
        dlq_createSQue(devQ);
    }
    std::string path, modname;
    if (looks_like_path(devname)) {
        status_t sres = STATUS_OK;
        xmlChar *full = qorv_get_source(devname, &sres);
        if (!full) {
            return sres;
        }
        path = cs(full);
        std::free(full);
        if (!qorvmod_test_filespec(xs(path.c_str()))) {
            set_last_error("deviation module file '" + path + "' not found");
            log_error("\nError: deviation module file '%s' not found", path.c_str());
            return STATUS_MODULE_NOT_FOUND;
        }
    } else {
        bool other = false;
        path = find_module_file(cs(devname), "", &other);
        if (path.empty()) {
            set_last_error(std::string("deviation module '") + cs(devname) + "' not found");
            log_error("\nError: deviation module '%s' not found", cs(devname));
            return STATUS_MODULE_NOT_FOUND;
        }
    }
    // Parse the header now, so that a broken file fails here with its name.
    status_t res = STATUS_OK;
    qorvmod_search_result_t *sr = qorvmod_scan_file(xs(path.c_str()), &res);
    if (!sr) {
        set_last_error("deviation module file '" + path + "' is not a YANG module");
        log_error("\nError: deviation module file '%s' is not a YANG module", path.c_str());
        // The scan can yield nothing without setting an error, so OK is turned into a failure
        // here.
        return res == STATUS_OK ? status_t{STATUS_INVALID_VALUE} : res;
    }
    modname = sr->module ? cs(sr->module) : "";
    qorvmod_free_search_result(sr);
    for (auto *d = static_cast<qorvmod_deviation_t *>(dlq_firstEntry(devQ)); d;
         d = static_cast<qorvmod_deviation_t *>(dlq_nextEntry(d))) {
        // Either match is enough: the same module found in a second directory is a duplicate too.
        if (streq(d->source, path.c_str()) || streq(d->modname, modname.c_str())) {
            return STATUS_DUPLICATE_ENTRY;
        }
    }
    auto *dev = static_cast<qorvmod_deviation_t *>(std::calloc(1, sizeof(qorvmod_deviation_t)));
    if (!dev) {
        return STATUS_INTERNAL_MEM;
    }
    dev->modname = xml_strdup(xs(modname.c_str()));
    dev->source = xml_strdup(xs(path.c_str()));
    // calloc left both fields null, so freeing both is right whichever copy failed.
    if (!dev->modname || !dev->source) {
        std::free(dev->modname);
        std::free(dev->source);
        std::free(dev);
        return STATUS_INTERNAL_MEM;
    }
    // From here the queue owns the record and its two strings; qorv_clean_save_deviationsQ frees
    // them.
    dlq_enque(dev, devQ);
    return STATUS_OK;
}

// Empties the queue but leaves the header to the caller, ready for reuse.
void qorv_clean_save_deviationsQ(dlq_hdrT *devQ) {
    if (!devQ || !dlq_is_header(devQ)) {
        return;
    }
    while (auto *d = static_cast<qorvmod_deviation_t *>(dlq_deque(devQ))) {
        std::free(d->modname);
        std::free(d->source);
        std::free(d);
    }
}

// A failed load still returns a block, with the status in its res field and top null; null comes
// back only when the block cannot be allocated. Release it with yang_free_pcb in both cases.
yang_pcb_t *qorvmod_load_module_ex(const xmlChar *modname, const xmlChar *revision, bool quiet,
                                   bool implement_imports, bool private_set, bool parse_only,
                                   dlq_hdrT *devQ, status_t *res) {
    (void)implement_imports;
    (void)parse_only;
    status_t dummy;
    status_t *r = res ? res : &dummy;
    auto *pcb = static_cast<yang_pcb_t *>(std::calloc(1, sizeof(yang_pcb_t)));
    if (!pcb) {
        *r = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    dlq_createSQue(&pcb->modQ);
    pcb->owns_set = private_set;
    qorv_module_t *mod = nullptr;
    if (private_set) {
        // The module set is registered under the address of this embedded queue, so the block must
        // not be copied or moved while in use.
        pcb->res = load_into(&pcb->modQ, modname, revision, devQ, nullptr, quiet, &mod);
    } else {
        pcb->res = load_into(target_queue(), modname, revision, devQ, nullptr, quiet, &mod);
    }
    pcb->top = mod;
    *r = pcb->res;
    return pcb;
}

void yang_free_pcb(yang_pcb_t *pcb) {
    if (!pcb) {
        return;
    }
    // The queue header lives inside the block, so its modules must go before the block is freed.
    // Without a private set, top belongs to a shared queue and stays loaded.
    if (pcb->owns_set) {
        qorv_clean_modQ(&pcb->modQ);
    }
    std::free(pcb);
}

status_t qorvmod_init(void) {
    // The first qstate() call sets up the registry and dead-module queues, so it runs under the
    // load lock.
    std::lock_guard<std::recursive_mutex> guard(load_mutex());
    (void)qstate();
    return xmlns_init();
}

void qorvmod_cleanup(void) {
    std::lock_guard<std::recursive_mutex> guard(load_mutex());
    qorv_clean_deadmodQ();
    qorv_clean_modQ(&qstate().registryQ);
    QueueState &qs = qstate();
    // These are borrowed pointers, so they are dropped, not freed. With curQ null, later loads go
    // to the registry queue again.
    qs.sessionQ = qs.tempQ = qs.curQ = nullptr;
}

}  // extern "C"
