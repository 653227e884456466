/*
 * Loaded YANG modules: the module record, its statement lists, the module registry,
 * the switchable module queues and the lookups over them.
 *
 * libyang parses and compiles; each compiled module is imported once into a
 * qorv_module_t with its header texts, imports, includes, revisions, identities,
 * extensions, features, typedefs, groupings and schema objects (obj.h). Modules live in
 * module queues (dlq_hdrT of qorv_module_t). Each queue that receives loads is bound to
 * one libyang context of its own (a module set), because features and deviations differ
 * between servers; the client's own modules form the registry queue.
 *
 * Lookups by module name consult, in order: the current mount-point root's queue, the
 * current queue (qorv_set_cur_modQ), the session queue, the temporary queue and the
 * registry; the first queue that has the module wins.
 *
 * Features: every module is compiled with all features on, so the schema objects of
 * every feature exist; whether a feature counts as enabled is the feature record's flag
 * (all enabled after loading), and obj_is_enabled evaluates if-feature expressions
 * against those flags. Changing a flag needs qorv_clr_enable_chk on the module.
 *
 * Not for: module search paths and loading (qorvmod.h), values, XPath.
 */
#ifndef VELORIN_QORV_QORV_H
#define VELORIN_QORV_QORV_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/dlq.h"
#include "qorv/qorv_const.h"
#include "qorv/qorv_export.h"
#include "qorv/xml_util.h"
#include "qorv/xmlns.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

struct obj_template_t_;
struct typ_template_t_;
struct grp_template_t_;
struct qorv_module_t_;
struct qorv_sm_rootcb_t_;

/* An if-feature statement: the whole expression, and the prefix and name of its first
 * feature (the whole statement for the common single-name form). */
typedef struct qorv_iffeature_t_ {
    dlq_hdrT qhdr;
    xmlChar *expr;
    xmlChar *prefix;    /* NULL when the feature is unprefixed */
    xmlChar *name;
    struct qorv_module_t_ *mod;   /* module the expression is written in */
} qorv_iffeature_t;

typedef struct qorv_import_t_ {
    dlq_hdrT qhdr;
    xmlChar *module;
    xmlChar *prefix;
    xmlChar *revision;  /* revision-date or NULL */
    xmlChar *descr;
    xmlChar *ref;
    struct qorv_module_t_ *mod;   /* the imported module when in the same queue */
} qorv_import_t;

typedef struct qorv_include_t_ {
    dlq_hdrT qhdr;
    xmlChar *submodule;
    xmlChar *revision;
    xmlChar *descr;
    xmlChar *ref;
    struct qorv_module_t_ *submod;   /* the submodule record (in submodQ) */
} qorv_include_t;

typedef struct qorv_revision_t_ {
    dlq_hdrT qhdr;
    xmlChar *version;   /* the date */
    xmlChar *descr;
    xmlChar *ref;
} qorv_revision_t;

typedef struct qorv_identity_base_t_ {
    dlq_hdrT qhdr;
    xmlChar *prefix;    /* as written; the defining module's prefix when unprefixed */
    xmlChar *name;
    xmlChar *modname;   /* module of the base */
    struct qorv_identity_t_ *identity;   /* resolved base, NULL when not loaded */
} qorv_identity_base_t;

typedef struct qorv_identity_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;
    struct qorv_module_t_ *mod;
    qorv_yang_status_t status;
    xmlChar *descr;
    xmlChar *ref;
    dlq_hdrT baseQ;         /* qorv_identity_base_t */
    dlq_hdrT iffeatureQ;    /* qorv_iffeature_t */
    uint64_t sid;
    uint32_t dict_id;
} qorv_identity_t;

typedef struct qorv_extension_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;
    xmlChar *arg;           /* argument name or NULL */
    bool arg_yin;           /* argument yin-element true */
    qorv_yang_status_t status;
    xmlChar *descr;
    xmlChar *ref;
} qorv_extension_t;

/* Feature flags: the two low bits cache the deep check (the feature and its own
 * if-features); clearing them forces a new evaluation. */
#define QORV_FEATURE_FL_CHECKED 0x1u
#define QORV_FEATURE_FL_DEEP_ON 0x2u

typedef struct qorv_feature_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;
    struct qorv_module_t_ *mod;
    qorv_yang_status_t status;
    xmlChar *descr;
    xmlChar *ref;
    dlq_hdrT iffeatureQ;    /* qorv_iffeature_t */
    bool enabled;           /* the feature's own setting */
    uint32_t flags;
    uint64_t sid;
    uint32_t dict_id;
} qorv_feature_t;

/* Yangmap module kinds (qorv_set_yangmap_type). */
#define QORV_YANGMAP_TARGET 0u
#define QORV_YANGMAP_SOURCE 1u

typedef struct qorv_module_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;          /* owned (free) */
    xmlChar *version;       /* newest revision date or NULL; owned (free) */
    xmlChar *prefix;
    xmlChar *ns;
    xmlns_id_t nsid;
    xmlChar *source;        /* full path of the file it was read from */
    xmlChar *sourcefn;      /* file name part of source */
    xmlChar *belongsto;     /* submodule: module it belongs to */
    xmlChar *organization;
    xmlChar *contact_info;
    xmlChar *descr;
    xmlChar *ref;
    xmlChar *ocversion;     /* openconfig-version text or NULL */
    uint8_t langver;        /* 1 for YANG 1.0, 2 for YANG 1.1 */
    bool ismod;             /* true: module, false: submodule */
    bool implemented;       /* implemented (compiled) in its module set */
    bool supported;         /* the server implements it (qorv_set_module_supported) */
    bool autoload;          /* loaded by the autoload machine */
    bool yangmap_set;       /* qorv_set_yangmap_type was called */
    uint8_t yangmap_type;   /* QORV_YANGMAP_* */
    bool deviated;          /* deviations of other modules apply to it */
    uint64_t sid;
    uint32_t dict_id;
    dlq_hdrT importQ;       /* qorv_import_t */
    dlq_hdrT includeQ;      /* qorv_include_t */
    dlq_hdrT revisionQ;     /* qorv_revision_t, as written (newest first by convention) */
    dlq_hdrT identityQ;     /* qorv_identity_t */
    dlq_hdrT extensionQ;    /* qorv_extension_t */
    dlq_hdrT featureQ;      /* qorv_feature_t */
    dlq_hdrT typedefQ;      /* typ_template_t, module level */
    dlq_hdrT groupingQ;     /* grp_template_t, module level */
    dlq_hdrT datadefQ;      /* obj_template_t: data nodes, then rpcs, then notifications */
    dlq_hdrT submodQ;       /* qorv_module_t of the included submodules */
    dlq_hdrT deviationQ;    /* qorv_lmem_t-like: names of modules deviating this one */
    struct qorv_module_t_ *parent;   /* submodule: its module */
    void *modset;           /* internal: module set (libyang context) it belongs to */
    const void *lymod;      /* internal: the libyang module */
} qorv_module_t;

/* ---- records ---- */
/* A new empty module record registered nowhere (NULL when memory runs out), and its
 * destructor: frees every list, and name/version with free. A module of a module
 * queue is unlinked first; the last module of a module set takes the set along. */
QORV_EXPORT qorv_module_t *qorv_new_module(void);
QORV_EXPORT void qorv_free_module(qorv_module_t *mod);

/* ---- module lookups ---- */
QORV_EXPORT qorv_module_t *qorv_find_module(const xmlChar *modname, const xmlChar *revision);
QORV_EXPORT qorv_module_t *qorv_find_module_que(dlq_hdrT *modQ, const xmlChar *modname,
                                                const xmlChar *revision);
/* Module whose namespace is 'nsid' in the current view. */
QORV_EXPORT qorv_module_t *qorv_find_module_by_nsid(xmlns_id_t nsid);
/* Module by its prefix in the current view (first match). */
QORV_EXPORT qorv_module_t *qorv_find_module_by_prefix(const xmlChar *prefix);

/* Registry walk (the client's own modules). */
QORV_EXPORT qorv_module_t *qorv_get_first_module(void);
QORV_EXPORT qorv_module_t *qorv_get_next_module(qorv_module_t *mod);
/* Walk of the session queue (qorv_set_session_modQ); NULL when none is set. */
QORV_EXPORT qorv_module_t *qorv_get_first_session_module(void);
QORV_EXPORT qorv_module_t *qorv_get_next_session_module(qorv_module_t *mod);
/* The registry queue itself. */
QORV_EXPORT dlq_hdrT *qorv_get_registry_modQ(void);

/* ---- module queues ---- */
QORV_EXPORT dlq_hdrT *qorv_get_session_modQ(void);
QORV_EXPORT void qorv_set_session_modQ(dlq_hdrT *modQ);
QORV_EXPORT void qorv_clear_session_modQ(void);
QORV_EXPORT dlq_hdrT *qorv_get_temp_modQ(void);
QORV_EXPORT void qorv_set_temp_modQ(dlq_hdrT *modQ);
QORV_EXPORT void qorv_clear_temp_modQ(void);
/* Current queue: the target of qorvmod_load_module and friends (the registry when
 * none is set). qorv_reset_modQ clears it. */
QORV_EXPORT dlq_hdrT *qorv_get_cur_modQ(void);
QORV_EXPORT void qorv_set_cur_modQ(dlq_hdrT *modQ);
QORV_EXPORT void qorv_reset_modQ(void);
/* Free every module of 'modQ' and the module set bound to it; the queue ends empty.
 * Owners of a session's module queue call this when the session goes. */
QORV_EXPORT void qorv_clean_modQ(dlq_hdrT *modQ);
/* Searches of the module search path are refused (236) until this is called; the
 * engine calls it once start-up has set its paths. Default: allowed. */
QORV_EXPORT void qorv_set_search_modQ_ok(void);
/* A module whose compiled tree a later load changed (an augment or deviation in a module
 * loaded after it) is imported again into the same record, so module pointers stay
 * valid and lookups see the new tree. Its previous contents (objects, typedefs,
 * identities, texts) move to a record on the dead-module queue, so pointers into them
 * stay valid until qorv_clean_deadmodQ (or until their module queue is cleaned).
 * Settings made on the record (supported, autoload, yangmap type, SID, feature
 * settings) are kept. qorv_set_use_deadmodQ is kept for callers that announce such a
 * phase; it changes nothing. */
QORV_EXPORT void qorv_set_use_deadmodQ(void);
QORV_EXPORT void qorv_clean_deadmodQ(void);
QORV_EXPORT dlq_hdrT *qorv_get_deadmodQ(void);
/* Module-set stability: FALSE while a compile runs, TRUE when it ended. */
QORV_EXPORT void qorv_set_mod_stable(bool stable);
QORV_EXPORT bool qorv_is_mod_stable(void);

/* ---- statements of a module ---- */
/* Top-level object of any kind (data node, RPC or notification; they share one name
 * space); qorv_find_rpc and qorv_find_notif find only their kind. */
QORV_EXPORT struct obj_template_t_ *qorv_find_object(qorv_module_t *mod, const xmlChar *name);
QORV_EXPORT struct obj_template_t_ *qorv_find_rpc(qorv_module_t *mod, const xmlChar *name);
QORV_EXPORT struct obj_template_t_ *qorv_find_notif(qorv_module_t *mod, const xmlChar *name);
/* Typedef / grouping at module level, in the module or one of its submodules. */
QORV_EXPORT struct grp_template_t_ *qorv_find_grouping(qorv_module_t *mod, const xmlChar *name);
QORV_EXPORT struct typ_template_t_ *qorv_find_type(qorv_module_t *mod, const xmlChar *name);
/* Identity of the module; 'useall' also searches its submodules. */
QORV_EXPORT qorv_identity_t *qorv_find_identity(qorv_module_t *mod, const xmlChar *name,
                                                bool useall);
QORV_EXPORT qorv_feature_t *qorv_find_feature(qorv_module_t *mod, const xmlChar *name);
QORV_EXPORT qorv_feature_t *qorv_find_feature_all(qorv_module_t *mod, const xmlChar *name);
QORV_EXPORT qorv_extension_t *qorv_find_extension(qorv_module_t *mod, const xmlChar *name);

/* Calls 'cb' for every identity derived (directly or not) from 'base' among the modules
 * of the base's queue, in queue and definition order, until it returns false. */
typedef bool (*qorv_identity_fn_t)(qorv_identity_t *identity, void *cookie);
QORV_EXPORT void qorv_find_all_identities(qorv_identity_t *base, qorv_identity_fn_t cb,
                                          void *cookie);
/* Whether 'identity' is derived from 'base' (not equal). */
QORV_EXPORT bool qorv_identity_is_derived(const qorv_identity_t *identity,
                                          const qorv_identity_t *base);
/* Whether every if-feature of the identity is true under the current feature settings. */
QORV_EXPORT bool qorv_identity_enabled(const qorv_identity_t *identity);
QORV_EXPORT qorv_identity_base_t *qorv_first_identity_base(qorv_identity_t *identity);
QORV_EXPORT qorv_identity_base_t *qorv_next_identity_base(qorv_identity_base_t *base);

/* Features: calls 'cb' for each feature of the module (and of its submodules when
 * 'skipsubmods' is false) until it returns false. */
typedef bool (*qorv_feature_fn_t)(qorv_module_t *mod, qorv_feature_t *feature, void *cookie);
QORV_EXPORT void qorv_for_all_features(qorv_module_t *mod, qorv_feature_fn_t cb, void *cookie,
                                       bool skipsubmods);
QORV_EXPORT void qorv_set_feature_enabled(qorv_feature_t *feature, bool enabled);
/* Enabled, its own if-features true (cached in the two low flag bits). */
QORV_EXPORT bool qorv_feature_enabled(qorv_feature_t *feature);
/* Forget cached enabled checks of the module's features and objects. */
QORV_EXPORT void qorv_clr_enable_chk(qorv_module_t *mod);
/* Make the definitions of submodules visible through the module's own lookups; the
 * lookups here already search submodules, so this only refreshes links. */
QORV_EXPORT void qorv_collapse_submod_defs(qorv_module_t *mod);
/* Evaluate an if-feature expression written in 'mod'; unknown features count false. */
QORV_EXPORT bool qorv_iffeature_true(const qorv_iffeature_t *iff);

/* ---- rpc name matching ---- */
/* Best RPC match for 'rpcname' in 'mod' (every module of the current view when NULL):
 * an exact name wins, else a unique-or-first partial match; *retcount receives the
 * number of matching RPCs (0 when none; 1 for an exact match). */
QORV_EXPORT struct obj_template_t_ *qorv_match_any_rpc(qorv_module_t *mod, const xmlChar *rpcname,
                                                       uint32_t *retcount);
QORV_EXPORT struct obj_template_t_ *qorv_match_any_rpc_mod(qorv_module_t *mod,
                                                           const xmlChar *rpcname,
                                                           uint32_t *retcount);
/* The top-level object named 'name' in the registry's modules: the last module's one is
 * returned and *objcount counts the modules that have one. When none has, *rpc and
 * *rpccount are what qorv_match_any_rpc(NULL, name, ...) gives (NULL and 0 otherwise);
 * both come from one walk over the modules where the current view is the registry. */
QORV_EXPORT struct obj_template_t_ *qorv_find_object_or_match_rpc(
    const xmlChar *name, uint32_t *objcount, struct obj_template_t_ **rpc, uint32_t *rpccount);
/* Print (log_write) the RPCs that match 'rpcname' (partial when 'match'), of 'mod', of
 * the module named 'modname', or of all modules; 'firstmsg' prints the heading. */
QORV_EXPORT void qorv_match_rpc_error(qorv_module_t *mod, const xmlChar *modname,
                                      const xmlChar *rpcname, bool match, bool firstmsg);

/* ---- module facts ---- */
QORV_EXPORT bool qorv_mod_has_data_nodes(qorv_module_t *mod, bool dataonly, bool configonly);
QORV_EXPORT bool qorv_mod_has_rpcs(qorv_module_t *mod);
QORV_EXPORT bool qorv_mod_has_notifs(qorv_module_t *mod);
QORV_EXPORT bool qorv_is_yangmap_type(const qorv_module_t *mod, uint32_t kind);
QORV_EXPORT void qorv_set_yangmap_type(qorv_module_t *mod, uint32_t kind);
QORV_EXPORT void qorv_set_module_supported(qorv_module_t *mod, bool implement);
QORV_EXPORT bool qorv_get_module_supported(const qorv_module_t *mod);
QORV_EXPORT const xmlChar *qorv_get_modname(const qorv_module_t *mod);
QORV_EXPORT const xmlChar *qorv_get_modversion(const qorv_module_t *mod);
QORV_EXPORT const xmlChar *qorv_get_modnamespace(const qorv_module_t *mod);
QORV_EXPORT const xmlChar *qorv_get_modsource(const qorv_module_t *mod);
QORV_EXPORT const xmlChar *qorv_get_modprefix(const qorv_module_t *mod);
QORV_EXPORT xmlns_id_t qorv_get_mod_nsid(const qorv_module_t *mod);

/* "current", "deprecated", "obsolete"; "none" for 0 and unknown values. */
QORV_EXPORT const xmlChar *qorv_get_status_string(qorv_yang_status_t status);

/* ---- names and revisions ---- */
/* A YANG identifier (RFC 7950 section 6.2): first character a letter or '_', then
 * letters, digits, '_', '-', '.'; at most 255 bytes. */
QORV_EXPORT bool qorv_valid_name2(const xmlChar *str);
QORV_EXPORT bool qorv_valid_name(const xmlChar *str, uint32_t len);
QORV_EXPORT bool qorv_valid_fname_ch(uint32_t ch);
QORV_EXPORT bool qorv_valid_name_ch(uint32_t ch);
/* 0 when equal (both NULL counts equal); negative when 'a' is older than 'b' or
 * missing; positive when newer. */
QORV_EXPORT int yang_compare_revision_dates(const xmlChar *a, const xmlChar *b);
QORV_EXPORT bool yang_fileext_is_yang(const xmlChar *filename);
QORV_EXPORT bool yang_fileext_is_yin(const xmlChar *filename);

#ifdef __cplusplus
}
#endif

#endif
