/*
 * Internal helpers of the schema half of the core library: owned text copies, the
 * module-set record that binds a module queue to a libyang context, and the import
 * entry points shared by the yang/ sources.
 *
 * Not for: anything outside platform/qorv (no public symbols here).
 */
#ifndef VELORIN_QORV_YANG_INTERNAL_H
#define VELORIN_QORV_YANG_INTERNAL_H

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <libyang/libyang.h>

#include "qorv/dlq.h"
#include "qorv/grp.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/typ.h"
#include "qorv/xml_util.h"
#include "status/status.h"

namespace qorv_internal {

/* Status numbers the catalogue header may not name yet. */
constexpr status_t kMultipleMatches = 381;
constexpr status_t kSkipped = 2001;

/* Heap copy of a C text, NULL for NULL; throws std::bad_alloc when memory runs out so
 * that the importers can unwind with one catch at the top. */
inline xmlChar *dup_text(const char *s) {
    if (!s) {
        return nullptr;
    }
    size_t n = std::strlen(s);
    auto *p = static_cast<xmlChar *>(std::malloc(n + 1));
    if (!p) {
        throw std::bad_alloc();
    }
    std::memcpy(p, s, n + 1);
    return p;
}
inline xmlChar *dup_text(const std::string &s) { return dup_text(s.c_str()); }
inline xmlChar *dup_text(const xmlChar *s) { return dup_text(reinterpret_cast<const char *>(s)); }

template <typename T> T *new_record() {
    auto *p = static_cast<T *>(std::calloc(1, sizeof(T)));
    if (!p) {
        throw std::bad_alloc();
    }
    return p;
}

inline const char *cs(const xmlChar *s) { return reinterpret_cast<const char *>(s); }
inline const xmlChar *xs(const char *s) { return reinterpret_cast<const xmlChar *>(s); }
inline bool streq(const xmlChar *a, const xmlChar *b) {
    return a && b && std::strcmp(cs(a), cs(b)) == 0;
}
inline bool streq(const xmlChar *a, const char *b) {
    return a && b && std::strcmp(cs(a), b) == 0;
}

/* Hash of a text, also for look-ups by a view of it (no copy of the name looked for). */
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

/* A module set: one libyang context and the queue its modules are listed in. */
struct ModSet {
    ly_ctx *ctx = nullptr;
    dlq_hdrT *modQ = nullptr;     /* bound queue */
    uint32_t refcnt = 0;          /* live module records of the set */
    std::unordered_map<const lys_module *, qorv_module_t *> imported;
    std::unordered_map<std::string, std::string> served;   /* module name -> file */
    std::vector<std::string> deviations_loaded;            /* deviation file paths */
    /* typedef statements already imported, for typ_def_t.typdef links */
    std::unordered_map<const lysp_tpdf *, typ_template_t *> tpdfs;
    /* augment/deviation counts seen at import, to notice when a later load changed a
     * module's compiled tree */
    std::unordered_map<const lys_module *, size_t> signature;
    /* The records of the bound queue by module name, each list in queue order: a look-up
     * by name hashes instead of comparing every module of the queue. Kept by sync_set
     * (the only place records join the queue) and modset_forget_module. */
    std::unordered_map<std::string, std::vector<qorv_module_t *>, TextHash, std::equal_to<>>
        by_name;
};

struct ImportCtx {
    ModSet *set = nullptr;
    std::unordered_map<const lysc_ident *, qorv_identity_t *> idents;
    int depth = 0;
};

/* Module sets by bound queue. */
ModSet *modset_for_queue(dlq_hdrT *modQ, bool create);
void modset_release(ModSet *set);   /* called when a module record of the set goes */
void modset_destroy(ModSet *set);

/* Load into a set. 'path' non-empty loads that file. 'features' NULL: all on. */
status_t modset_load(ModSet *set, const char *name, const char *revision, const char *path,
                     dlq_hdrT *devQ, const char *const *features, bool quiet,
                     bool parse_only, qorv_module_t **retmod);

/* Import of a libyang module into records; see import.cpp. */
/* Import 'mods'; reuse[k] non-NULL imports module k again into that record, whose old
 * contents move to a new record appended to 'retired'. On failure everything is undone
 * and the exception passed on. */
void import_modules(ModSet *set, const std::vector<const lys_module *> &mods,
                    const std::vector<qorv_module_t *> &reuse, std::vector<qorv_module_t *> &created,
                    std::vector<qorv_module_t *> &retired);

/* Parts of the import, shared between files. */
void import_compiled_tree(ImportCtx &ic, qorv_module_t *mod, const lys_module *lymod);
typ_def_t *import_type(ImportCtx &ic, const lysc_type *type, const lysp_type *ptype,
                       const lysp_module *pmod, qorv_module_t *mod,
                       const lysp_node *scope = nullptr);
const lys_module *resolve_prefix(const lysp_module *pmod, const std::string &prefix);
qorv_yang_status_t status_from_flags(uint16_t flags);
void import_parsed_type(ImportCtx &ic, typ_def_t *td, const lysp_type *ptype,
                        const lysp_module *pmod, qorv_module_t *mod,
                        const lysp_node *scope, int depth);
void import_typedefs(ImportCtx &ic, dlq_hdrT *que, const lysp_tpdf *tpdfs,
                     const lysp_module *pmod, qorv_module_t *mod, const lysp_node *scope);
void import_groupings(ImportCtx &ic, dlq_hdrT *que, const lysp_node_grp *grps,
                      const lysp_module *pmod, qorv_module_t *mod, grp_template_t *parent);
void import_iffeatures(ImportCtx &ic, dlq_hdrT *que, const lysp_qname *iffs, qorv_module_t *mod);
qorv_module_t *record_of(ImportCtx &ic, const lys_module *lymod);
qorv_identity_t *identity_of(ImportCtx &ic, const lysc_ident *ident);

/* Record cleanup (frees what a record owns, then the record). */
void free_obj_tree(obj_template_t *obj);
void clean_obj_queue(dlq_hdrT *que);
void clean_typedef_queue(dlq_hdrT *que);
void clean_grouping_queue(dlq_hdrT *que);
void clean_iffeature_queue(dlq_hdrT *que);
void free_module_contents(qorv_module_t *mod);
void init_obj_record(obj_template_t *obj);
void init_typdef(typ_def_t *td);

/* Global module-queue state. */
struct QueueState {
    dlq_hdrT registryQ{};
    dlq_hdrT deadmodQ{};
    dlq_hdrT *sessionQ = nullptr;
    dlq_hdrT *tempQ = nullptr;
    dlq_hdrT *curQ = nullptr;
    bool use_deadmodQ = false;
    bool mod_stable = true;
    bool search_ok = true;
    bool inited = false;
};
QueueState &qstate();
std::recursive_mutex &load_mutex();
/* Module queue of the current mount-point root, NULL when none (sm.cpp). */
dlq_hdrT *sm_current_modQ();
void modset_forget_module(ModSet *set, qorv_module_t *mod);
/* The records named 'name' in 'modQ', in queue order; NULL when the queue has no module
 * set, whose index would answer (the caller walks the queue then). */
const std::vector<qorv_module_t *> *modset_modules_named(dlq_hdrT *modQ, const char *name);
const char *last_error_text();
/* Queues a lookup consults, in order, without duplicates (no allocation: lookups are
 * frequent while replies are parsed). */
struct QueueList {
    dlq_hdrT *q[5];
    size_t n = 0;
    dlq_hdrT *const *begin() const { return q; }
    dlq_hdrT *const *end() const { return q + n; }
};
QueueList lookup_queues();

/* Search path (modsearch/). */
std::vector<std::string> module_search_dirs();
/* Find a module file; empty when none. *other_revs true when the module exists with
 * other revisions only. */
std::string find_module_file(const std::string &name, const std::string &revision,
                             bool *other_revs);
void set_last_error(const std::string &text);
/* Folders searched before the search path during one load (a file's own folder). */
std::vector<std::string> &load_extra_dirs();
/* Forget cached folder listings (each top-level load starts fresh). */
void search_cache_reset();
/* For its lifetime on this thread (one load with all its imports), the search path is
 * worked out once and each folder's module files are found by name, not by a walk of
 * the listing per import. Scopes nest; the outermost one ends the memory. */
class SearchScope {
public:
    SearchScope();
    ~SearchScope();
    SearchScope(const SearchScope &) = delete;
    SearchScope &operator=(const SearchScope &) = delete;
};
/* Read the revision stated inside a module file (first revision statement). */
std::string scan_file_revision(const std::string &path);

/* Move the per-user folders under the home parameter just set (userdirs.cpp). */
status_t follow_home_parm();

}  // namespace qorv_internal

#endif
