/*
 * One module list whichever YANG library a server offers: an RFC 8525 `yang-library`
 * value is turned into the RFC 7895 `modules-state` record that the autoload, the saved
 * module sets, the YANG library cache and the capability URIs read, with the content-id
 * as its module-set-id. Also the choice of library from a RESTCONF server's
 * yang-library-version.
 *
 * Not for: reading the module list itself (tessor_module_set, tessor_autoload) nor the
 * cache on disk (tessor_yanglib).
 */
#ifndef VELORIN_PEMB_TESSOR_YANGLIB_CONVERT_H
#define VELORIN_PEMB_TESSOR_YANGLIB_CONVERT_H

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct val_value_t_;

/* Bits of session_cb_t.yanglib_flags: where a session's YANG-library exchange stands. */
#define YANGLIB_FL_VERSION_ASKED 0x01u  /* RESTCONF: yang-library-version asked */
#define YANGLIB_FL_NEXT_8525     0x02u  /* RESTCONF: yang-library to be asked next */
#define YANGLIB_FL_NEXT_7895     0x04u  /* RESTCONF: modules-state to be asked next */
#define YANGLIB_FL_ASKED_8525    0x08u  /* the outstanding request is for yang-library */
#define YANGLIB_FL_TRIED_8525    0x10u
#define YANGLIB_FL_TRIED_7895    0x20u
#define YANGLIB_FL_NONE          0x40u  /* the server offers neither library */
#define YANGLIB_FL_NEXT_ID       0x80u  /* RESTCONF: yang-library's content-id alone next */
#define YANGLIB_FL_ASKED_ID      0x100u /* the outstanding request is for the content-id */

#ifdef __cplusplus
extern "C" {
#endif

/* Which library a RESTCONF server is asked for first, from the text of its
 * yang-library-version (NULL: no answer): 2 for RFC 8525 ("2019-01-04" or a later
 * date), 1 for RFC 7895 (an earlier date, no answer, or text that is no date). */
PEMB_EXPORT int yanglib_first_choice(const char *version);

/* The modules-state value (typed by ietf-yang-library) for 'yang_library', a
 * yang-library container read with or without its schema. Every module-set's modules
 * (conformance implement, with features, deviations and submodules) and import-only
 * modules (conformance import); the first `location` becomes `schema`; an entry named
 * twice (same name and revision) is kept once, its first listing winning. NULL with *res:
 * 225 no module at all, 272 no content-id, 258 an entry without a name, 236 no ietf-yang-library
 * module loaded, or the parser's status. */
PEMB_EXPORT struct val_value_t_ *yanglib_convert_to_modules_state(
    const struct val_value_t_ *yang_library, status_t *res);

/* The schema URL a modules-state record gives for module or submodule 'name' of
 * 'revision' (NULL or "": none), or NULL when it names none (it points into the record).
 * With 'name' NULL: the first URL of any entry (whether the record names any). */
PEMB_EXPORT const xmlChar *yanglib_schema_url(const struct val_value_t_ *modules_state,
                                              const xmlChar *name, const xmlChar *revision);

/* Whether a modules-state record lists module 'name' (any revision, any conformance). */
PEMB_EXPORT bool yanglib_lists_module(const struct val_value_t_ *modules_state,
                                      const xmlChar *name);

#ifdef __cplusplus
}
#endif

#endif
