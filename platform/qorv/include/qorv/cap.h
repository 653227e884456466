/*
 * NETCONF capability lists: what a server announced in its hello (or YANG library) and
 * what the client announces.
 *
 * A cap_list_t keeps three queues of cap_rec_t: standard capabilities (kind 1, with a
 * number, cap_std_t), module capabilities (kind 2, parsed from
 * "NS?module=NAME[&revision=REV][&features=f1,f2][&deviations=d1,d2]", with a settable
 * implement flag) and every other URI (kind 4, "enterprise"). Texts are owned copies.
 *
 * Not for: the hello exchange (manager library), module loading.
 */
#ifndef VELORIN_QORV_CAP_H
#define VELORIN_QORV_CAP_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/dlq.h"
#include "qorv/qorv.h"
#include "qorv/qorv_export.h"
#include "qorv/qorv_list.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Standard capabilities; the numbers are stored and compared by callers. */
typedef enum cap_std_t_ {
    CAP_STD_NONE = 0,
    CAP_STD_WRITE_RUNNING = 1,
    CAP_STD_CANDIDATE = 2,
    CAP_STD_CONF_COMMIT = 3,      /* :confirmed-commit:1.0 */
    CAP_STD_ROLLBACK_ERR = 4,
    CAP_STD_VALIDATE = 5,         /* :validate:1.0 */
    CAP_STD_STARTUP = 6,          /* distinct startup */
    CAP_STD_URL = 7,
    CAP_STD_XPATH = 8,
    CAP_STD_NOTIFICATION = 9,     /* RFC 5277 */
    CAP_STD_INTERLEAVE = 10,
    CAP_STD_PARTIAL_LOCK = 11,
    CAP_STD_WITH_DEFAULTS = 12,
    CAP_STD_V1 = 13,              /* base:1.0 */
    CAP_STD_V11 = 14,             /* base:1.1 */
    CAP_STD_VALIDATE11 = 15,
    CAP_STD_CONF_COMMIT11 = 16,
    CAP_STD_YANG_LIBRARY = 17,    /* yang-library:1.0, RFC 7895 */
    CAP_STD_YANG_LIBRARY11 = 18,  /* yang-library:1.1, RFC 8525 */
    CAP_STD_NOTIF_NO_REPLAY = 19, /* RFC 5277 notification without replay (never parsed) */
    CAP_STD_LAST_MARKER = 20
} cap_std_t;

/* Kind of a capability record. */
typedef enum cap_kind_t_ {
    CAP_KIND_NONE = 0,
    CAP_KIND_PROTOCOL = 1,   /* standard protocol capability */
    CAP_KIND_MODULE = 2,     /* module capability */
    CAP_KIND_RESERVED = 3,
    CAP_KIND_OTHER = 4   /* any other URI (enterprise) */
} cap_kind_t;

typedef struct cap_rec_t_ {
    dlq_hdrT qhdr;
    cap_kind_t cap_subject;
    cap_std_t cap_stdid;          /* standard: its number */
    xmlChar *cap_uri;               /* the whole URI as given */
    xmlChar *cap_params;            /* standard: the text after '?', NULL when none */
    xmlChar *cap_namespace;         /* module: the URI before '?' */
    xmlChar *cap_module;
    xmlChar *cap_revision;          /* NULL when none */
    qorv_list_t cap_feature_list;
    qorv_list_t cap_deviation_list;
    bool cap_implemented;           /* module: implemented (true) or import-only */
} cap_rec_t;

typedef struct cap_list_t_ {
    uint32_t cap_std;               /* bit (1 << id) per standard capability present */
    dlq_hdrT capQ;                  /* standard capabilities, in arrival order */
    dlq_hdrT modcapQ;               /* module capabilities */
    dlq_hdrT entcapQ;               /* other URIs */
} cap_list_t;

QORV_EXPORT cap_list_t *cap_new_caplist(void);
QORV_EXPORT void cap_init_caplist(cap_list_t *caplist);
QORV_EXPORT void cap_clean_caplist(cap_list_t *caplist);
QORV_EXPORT void cap_free_caplist(cap_list_t *caplist);

/* Standard capability by number (the client's own hello). 258 for an unknown number;
 * a number already present is not added twice. */
QORV_EXPORT status_t cap_add_std(cap_list_t *caplist, cap_std_t stdid);
/* Standard capability by URI; 2001 when the URI is not a standard one. */
QORV_EXPORT status_t cap_add_std_string(cap_list_t *caplist, const xmlChar *uri);
/* Module capability appended / inserted sorted by module name then newest revision
 * first; 2001 when the URI is not a module capability, 258 when it is malformed
 * (empty module, revision longer than 10 characters). Implement flag true. */
QORV_EXPORT status_t cap_add_module_string(cap_list_t *caplist, const xmlChar *uri);
QORV_EXPORT status_t cap_add_module_string_sorted(cap_list_t *caplist, const xmlChar *uri);
/* Appended, with the given implement flag. */
QORV_EXPORT status_t cap_add_module_string2(cap_list_t *caplist, const xmlChar *uri,
                                            bool implement);
/* Module capability of a loaded module (its features that are on, the modules that
 * deviate it); implement flag from the module. */
QORV_EXPORT status_t cap_add_modcap_mod(cap_list_t *caplist, qorv_module_t *mod);
/* Any URI as an enterprise capability. */
QORV_EXPORT status_t cap_add_ent(cap_list_t *caplist, const xmlChar *uri);
/* Dispatch by kind: standard, module, else enterprise. */
QORV_EXPORT status_t cap_add_uri(cap_list_t *caplist, const xmlChar *uri);

QORV_EXPORT bool cap_std_set(const cap_list_t *caplist, cap_std_t stdid);
QORV_EXPORT cap_rec_t *cap_find_stdcap(cap_list_t *caplist, cap_std_t stdid);
QORV_EXPORT cap_rec_t *cap_find_modcap(cap_list_t *caplist, const xmlChar *modname);
/* True when the URI (compared without parameters) is announced in any queue. */
QORV_EXPORT bool cap_uri_set(const cap_list_t *caplist, const xmlChar *uri);

QORV_EXPORT cap_rec_t *cap_first_stdcap(cap_list_t *caplist);
QORV_EXPORT cap_rec_t *cap_first_modcap(cap_list_t *caplist);
QORV_EXPORT cap_rec_t *cap_first_entcap(cap_list_t *caplist);
QORV_EXPORT cap_rec_t *cap_next_cap(cap_rec_t *cap);

/* Split a module capability into borrowed texts: module, revision (NULL when none),
 * namespace (the URI stands in for a capability that has none). 258 for a NULL cap. */
QORV_EXPORT status_t cap_split_modcap(cap_rec_t *cap, const xmlChar **module,
                                      const xmlChar **revision, const xmlChar **namespacestr);
/* Fill what module capabilities lack (revision, namespace) from loaded modules of the
 * same name in the current view. */
QORV_EXPORT void cap_fix_modcaps_modules(cap_list_t *caplist);

/* URI of a standard capability ("urn:ietf:params:netconf:capability:candidate:1.0"), NULL
 * for unknown numbers; the number of a standard URI (parameters ignored), 0 when none. */
QORV_EXPORT const xmlChar *cap_get_std_uri(cap_std_t stdid);
QORV_EXPORT cap_std_t cap_get_stdid(const xmlChar *uri);
/* Parameter 'name' (e.g. "module-set-id", "content-id", "basic-mode") of a standard
 * capability, heap copy or NULL. */
QORV_EXPORT xmlChar *cap_get_std_param(cap_list_t *caplist, cap_std_t stdid,
                                       const xmlChar *name);

/* Dumps (log_write): one URI per line. Modules: "name@revision" lines with features
 * and deviations, each on a new line indented by 'indent'; 'modname' NULL lists all. */
QORV_EXPORT void cap_dump_stdcaps(const cap_list_t *caplist);
QORV_EXPORT void cap_dump_modcaps(const cap_list_t *caplist, int32_t indent,
                                  const xmlChar *modname);
QORV_EXPORT void cap_dump_entcaps(const cap_list_t *caplist);

#ifdef __cplusplus
}
#endif

#endif
