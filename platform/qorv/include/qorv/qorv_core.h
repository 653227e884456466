/*
 * Start and stop of the core library, its process-wide switches and its version.
 *
 * The host calls log_init, then qorv_init before anything loads a module, and
 * qorv_cleanup as its very last call into the library. In between, the engine turns
 * the switches below from its program parameters and settings; the library's own
 * readers and writers consult them (message indent of requests, bad-reply policy, JSON
 * metadata, warnings, enabled protocols). Every switch is safe to read from any thread
 * and has its default again after qorv_cleanup.
 *
 * Some switches are also program parameters, which the parameter groups of val_util.h
 * store (core_parms.h); the getters here give the one answer: a value set here at run
 * time wins over the parameter, and the parameter over the default.
 *
 * Also here: the inline-data tracker the line reader uses to know that an inline XML
 * or JSON value continues on the next line.
 *
 * Not for: log levels and log files (log.h), module loading and search paths
 * (qorvmod.h), the name <-> number converters of settings (qorv_names.h), and the
 * variable switches qorv_ignore_missing_vars, qorv_use_data_templates and
 * qorv_data_templates_ok, which live with the variables (var.h).
 */
#ifndef VELORIN_QORV_QORV_CORE_H
#define VELORIN_QORV_QORV_CORE_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/log.h"
#include "qorv/qorv_export.h"
#include "qorv/qorv_names.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- start and stop ---- */

/* Start the library: set the log level, note the program name (last part of argv[0];
 * "tessor" when argv[0] is missing or empty, as in library mode), set up the namespace
 * registry and the module registry (qorvmod_init) and the XPath hooks of the value
 * layer. argv is scanned for one early parameter: "return-status" ("--return-status",
 * "return-status=true", "--return-status false", ...) turns qorv_use_return_status on,
 * so a host learns it before its full parameter parse. Nothing else of argv is read.
 * Returns 0; 258 for a log level above LOG_LEVEL_DEBUG4; 2 for argc > 0 with a NULL
 * argv, or a negative argc. A second call without qorv_cleanup changes nothing and
 * returns 0. */
QORV_EXPORT status_t qorv_init(bool controller, log_debug_t dlevel, int argc, char *argv[]);

/* Stop the library: free every module of the registry and the dead-module queue
 * (qorvmod_cleanup), forget the namespace ids, put every switch back to its default,
 * then close the log outputs (log_cleanup) last, so that whatever the clean-up logs is
 * still written. Safe to call without qorv_init and more than once. */
QORV_EXPORT void qorv_cleanup(void);

/* Whether qorv_init ran (and qorv_cleanup did not since). */
QORV_EXPORT bool qorv_is_initialized(void);

/* The controller flag given to qorv_init. */
QORV_EXPORT bool qorv_is_controller(void);

/* The client program runs (set by the engine once it is started). */
QORV_EXPORT void qorv_set_tessor_running(void);
QORV_EXPORT bool qorv_is_tessor_running(void);

/* ---- switches ---- */

/* Return-status option: off by default; turned on by the return-status parameter (here
 * at qorv_init, and by the engine after its parameter parse). Never turned off. */
QORV_EXPORT bool qorv_use_return_status(void);
QORV_EXPORT void qorv_set_use_return_status(void);

/* Best-match name lookup: qorv_enable_bestmatch asks for it (library hosts), and
 * qorv_set_bestmatch, called once the parameters are read, makes the request take
 * effect; qorv_get_bestmatch tells whether it is in effect. Off by default. */
QORV_EXPORT void qorv_enable_bestmatch(void);
QORV_EXPORT status_t qorv_set_bestmatch(void);
QORV_EXPORT bool qorv_get_bestmatch(void);

/* Indent of the XML messages sent to servers, -1 to 9 (-1: no line breaks, the
 * default): the last qorv_set_message_indent, else the message-indent parameter. A
 * session's own indent (ses_set_message_indent) wins when it is not -1. Values outside
 * -1..9 are ignored. */
QORV_EXPORT void qorv_set_message_indent(int8_t indent);
QORV_EXPORT int8_t qorv_get_message_indent(void);

/* Policy for malformed server replies (qorv_get_handle_badreply_enum gives it from
 * text): ignore, warn (the default) or error. QORV_BADREPLY_NONE and unknown numbers
 * are ignored, so a bad setting never changes the policy. */
QORV_EXPORT void qorv_set_handle_badreply(qorv_badreply_t mode);
QORV_EXPORT qorv_badreply_t qorv_get_handle_badreply(void);

/* RFC 7952 metadata in JSON output: on by default (the gateway turns it off). The same
 * switch as the json-metadata parameter (qorv_parm_get_json_metadata). */
QORV_EXPORT void qorv_set_json_metadata(bool enabled);
QORV_EXPORT bool qorv_get_json_metadata(void);

/* Warnings by status code (the warning range 1000..1059 of the status catalogue):
 * turned off (not shown) or turned up (reported as errors), by the warn-off and warn-up
 * parameters or by the setters here. The setters return 0, or 258 for a code outside
 * the warning range. A warning is enabled unless turned off; qorv_warning_elevated is
 * true only for an enabled warning that was turned up. qorv_reset_warnings undoes what
 * the setters here did (the parameters stay). */
QORV_EXPORT status_t qorv_set_warning_off(status_t res);
QORV_EXPORT status_t qorv_set_warning_up(status_t res);
QORV_EXPORT void qorv_reset_warnings(void);
QORV_EXPORT bool qorv_warning_enabled(status_t res);
QORV_EXPORT bool qorv_warning_elevated(status_t res);

/* Protocols the client may use (numbers of qorv_protocol_t): the set named by the
 * protocols parameter, else NETCONF 1.0 and 1.1; qorv_set_protocol_enabled changes one
 * protocol of that set and from then on the set is its own. Numbers outside 1..31 are
 * ignored and never enabled. */
QORV_EXPORT void qorv_set_protocol_enabled(qorv_protocol_t proto, bool enabled);
QORV_EXPORT bool qorv_protocol_enabled(qorv_protocol_t proto);

/* Protocol sets of profiles and connect parameters: a 16-bit set, bit (1 << n) for
 * protocol n. qorv_set_val_protocol_enabled turns one protocol of '*protocols' on
 * (numbers outside 1..15 and a NULL set are ignored). qorv_get_protocols_enabled gives
 * the names of the set's protocols ("netconf1.0", "netconf1.1", "yang-api",
 * "restconf"), in that order, separated by one blank; "" for a set without any of them.
 * The text is static and never freed. */
QORV_EXPORT void qorv_set_val_protocol_enabled(qorv_protocol_t proto, uint16_t *protocols);
QORV_EXPORT const xmlChar *qorv_get_protocols_enabled(uint16_t protocols);

/* ---- version ---- */

#define QORV_VERSION_BUFFLEN 128u
#define QORV_SEMVER_BUFFLEN 64u
#define QORV_FULL_VERSION_BUFFLEN 196u

/* Version text of the build (e.g. "0.1") into a buffer of at least QORV_VERSION_BUFFLEN
 * bytes; 2 for a NULL buffer. */
QORV_EXPORT status_t qorv_get_version(xmlChar *buffer);
/* Semantic version, always major.minor.patch ("0.1.0"), into a buffer of at least
 * QORV_SEMVER_BUFFLEN bytes; 2 for a NULL buffer. */
QORV_EXPORT status_t qorv_get_semver(xmlChar *buffer);
/* Full version text for banners (the semantic version) into 'buffer' of 'bufflen'
 * bytes (QORV_FULL_VERSION_BUFFLEN is enough); 2 for a NULL buffer, 247 when it does
 * not fit (the buffer then holds an empty text). */
QORV_EXPORT status_t qorv_get_full_version(xmlChar *buffer, uint32_t bufflen);
/* Program name noted by qorv_init ("tessor" before it). */
QORV_EXPORT const xmlChar *qorv_get_progname(void);

/* ---- inline data on command lines ---- */

/* State of one command being read line by line. Zero it (memset or = {0}) before the
 * first line of each command; the fields are the tracker's own. */
typedef struct qorv_inline_state_t_ {
    uint8_t kind;       /* 0 none, 1 inline XML, 2 inline JSON */
    uint8_t step;       /* where the scanner stands inside the value */
    uint8_t quote;      /* open quote character inside the value, 0 none */
    uint8_t matched;    /* characters matched of an end mark such as "-->" */
    bool escape;        /* the previous character was a backslash inside a string */
    bool flag;          /* XML: the tag being read is an end tag */
    bool self_close;    /* XML: the last character of the tag so far was '/' */
    uint32_t depth;     /* open elements (XML) or brackets (JSON) */
} qorv_inline_state_t;

/* Track one line of a command: true when, at the end of 'line', an inline XML or JSON
 * value is still open (a value right after "=" that starts with "<", "{" or "["; the
 * same rule as the command-line tokenizer), so the reader should append the next line
 * and call again with the same state. false when no value is open; the state is then
 * zero again. A NULL line or state gives false. */
QORV_EXPORT bool qorv_check_inline_data_state(const xmlChar *line, qorv_inline_state_t *state);

#ifdef __cplusplus
}
#endif

#endif
