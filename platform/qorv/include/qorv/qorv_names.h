/*
 * Enumerations of the client's settings and their text forms: display modes, with-defaults
 * modes, message encodings, bad-data handling, name matching, bad-reply handling, NMDA
 * datastores, and the "true"/"false" tests.
 *
 * Each vocabulary has fixed numbers (settings store them in bytes and compare them), a
 * number-to-name function that never returns NULL ("" or a documented name for unknown
 * numbers) and a name-to-number function that returns the documented "invalid" number
 * for unknown or NULL text. Names are matched exactly (case-sensitive).
 *
 * Not for: log levels (log.h), edit, insert, test, error and default operations (op.h),
 * help modes (qorv_const.h).
 */
#ifndef VELORIN_QORV_QORV_NAMES_H
#define VELORIN_QORV_QORV_NAMES_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/display_mode.h"
#include "qorv/qorv_const.h"
#include "qorv/qorv_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif


/* "plain", "prefix", "module", "xml", "xml-nons", "json", "cli". Unknown or NULL text
 * gives 1 (plain); "none" and 0 correspond. */
QORV_EXPORT qorv_display_mode_t qorv_get_display_mode_enum(const xmlChar *name);
QORV_EXPORT const xmlChar *qorv_get_display_mode_str(qorv_display_mode_t mode);

/* With-defaults modes (RFC 6243): 0 none, 1 report-all, 2 report-all-tagged, 3 trim,
 * 4 explicit. Unknown text gives 0. */
typedef enum qorv_withdefaults_t_ {
    QORV_WITHDEF_NONE = 0,
    QORV_WITHDEF_REPORT_ALL = 1,
    QORV_WITHDEF_REPORT_ALL_TAGGED = 2,
    QORV_WITHDEF_TRIM = 3,
    QORV_WITHDEF_EXPLICIT = 4
} qorv_withdefaults_t;
QORV_EXPORT const xmlChar *qorv_get_withdefaults_string(qorv_withdefaults_t mode);
QORV_EXPORT qorv_withdefaults_t qorv_get_withdefaults_enum(const xmlChar *name);

/* Message encodings: 0 none, 1 xml, 2 json, 3 cbor. qorv_cvt_encoding_str converts a
 * name (0 for unknown text, 1 "xml" when the text is NULL: an absent encoding means XML);
 * qorv_cvt_encoding_enum a number ("none" for unknown numbers). */
typedef enum qorv_encoding_t_ {
    QORV_ENC_NONE = 0,
    QORV_ENC_XML = 1,
    QORV_ENC_JSON = 2,
    QORV_ENC_CBOR = 3
} qorv_encoding_t;
QORV_EXPORT qorv_encoding_t qorv_cvt_encoding_str(const xmlChar *name);
QORV_EXPORT const xmlChar *qorv_cvt_encoding_enum(qorv_encoding_t enc);

/* Handling of bad data typed by the user: 1 ignore, 2 warn, 3 check (default), 4 error;
 * 0 for unknown text (the caller decides what to store). */
typedef enum qorv_baddata_t_ {
    QORV_BAD_DATA_NONE = 0,
    QORV_BAD_DATA_IGNORE = 1,
    QORV_BAD_DATA_WARN = 2,
    QORV_BAD_DATA_CHECK = 3,
    QORV_BAD_DATA_ERROR = 4
} qorv_baddata_t;
QORV_EXPORT qorv_baddata_t qorv_get_baddata_enum(const xmlChar *name);
QORV_EXPORT const xmlChar *qorv_get_baddata_string(qorv_baddata_t baddata);

/* Name-match modes: qorv_name_match_t of qorv_const.h. */
QORV_EXPORT qorv_name_match_t qorv_get_name_match_enum(const xmlChar *name);
/* "" for 0 and unknown numbers. */
QORV_EXPORT const xmlChar *qorv_get_name_match_string(qorv_name_match_t match);

/* Handling of malformed server replies: 1 ignore, 2 warn, 3 error; 0 for unknown text
 * (the caller reports 258). */
typedef enum qorv_badreply_t_ {
    QORV_BADREPLY_NONE = 0,
    QORV_BADREPLY_IGNORE = 1,
    QORV_BADREPLY_WARN = 2,
    QORV_BADREPLY_ERROR = 3
} qorv_badreply_t;
QORV_EXPORT qorv_badreply_t qorv_get_handle_badreply_enum(const xmlChar *name);
QORV_EXPORT const xmlChar *qorv_get_handle_badreply_string(qorv_badreply_t mode);

/* NMDA datastores by the numbers of qorv_datastore_t: "candidate", "running", "startup",
 * "intended", "operational"; the full form is the identity of ietf-datastores with the
 * prefix "ds:" ("ds:running"). NULL for 0 and unknown numbers. */
QORV_EXPORT const xmlChar *qorv_nmda_get_ds_str(qorv_datastore_t ds);
QORV_EXPORT const xmlChar *qorv_nmda_get_full_ds_str(qorv_datastore_t ds);
/* Datastore name of the configuration datastores 1 to 3 ("candidate", "running",
 * "startup"); NULL for the others. */
QORV_EXPORT const xmlChar *cfg_get_config_name(qorv_datastore_t ds);

/* Boolean text: qorv_is_true for "true" and "1", qorv_is_false for "false" and "0";
 * both false for anything else (the caller reports 258). */
QORV_EXPORT bool qorv_is_true(const xmlChar *text);
QORV_EXPORT bool qorv_is_false(const xmlChar *text);

#ifdef __cplusplus
}
#endif

#endif
