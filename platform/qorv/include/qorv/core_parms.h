/*
 * Common program parameters of the core library: what the parameter groups of
 * val_util.h (val_set_home_parms ... val_set_tcp_connect_parms) take from a program's
 * parameter set, kept process-wide for the parts of the library and the engine that
 * ask for them.
 *
 * Every getter has a value before any group ran (the YANG defaults of the parameters:
 * subdirs true, warn-idlen 64, warn-linelen 72, message-indent -1, JSON metadata on,
 * features enabled by default; texts NULL, numbers 0). qorv_parms_reset restores them.
 *
 * Not for: the engine's own settings record, parsing parameters (cli.h, conf.h).
 */
#ifndef VELORIN_QORV_CORE_PARMS_H
#define VELORIN_QORV_CORE_PARMS_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/qorv_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

QORV_EXPORT void qorv_parms_reset(void);

QORV_EXPORT const xmlChar *qorv_parm_get_home(void);        /* "home" or NULL */
QORV_EXPORT const xmlChar *qorv_parm_get_datapath(void);    /* "datapath" or NULL */
QORV_EXPORT const xmlChar *qorv_parm_get_runpath(void);     /* "runpath" or NULL */
QORV_EXPORT bool qorv_parm_get_subdirs(void);
QORV_EXPORT bool qorv_parm_get_log_console(void);          /* log file mirrored to the terminal */

/* JSON metadata output (RFC 7952 members in JSON written by json_wr.h); gateways
 * switch it off. */
QORV_EXPORT bool qorv_parm_get_json_metadata(void);
QORV_EXPORT void qorv_parm_set_json_metadata(bool on);

/* Warnings: identifier and line length limits (0: not checked), and whether a warning
 * status is switched off (warn-off) or reported as an error (warn-up). */
QORV_EXPORT uint32_t qorv_parm_get_warn_idlen(void);
QORV_EXPORT uint32_t qorv_parm_get_warn_linelen(void);
QORV_EXPORT bool qorv_parm_warning_enabled(status_t res);
QORV_EXPORT bool qorv_parm_warning_is_error(status_t res);

QORV_EXPORT const xmlChar *qorv_parm_get_protocols(void);   /* "protocols" text or NULL */
QORV_EXPORT int8_t qorv_parm_get_message_indent(void);      /* -1..9 */
QORV_EXPORT bool qorv_parm_get_with_ocpattern(void);
QORV_EXPORT uint32_t qorv_parm_get_binary_display_maxlen(void);   /* 0: no limit */
QORV_EXPORT uint32_t qorv_parm_get_tcp_connect_timeout(void);     /* seconds, 0: none */
QORV_EXPORT uint32_t qorv_parm_get_tcp_connect_retries(void);

/* Feature parameters: 1 when "module:feature" is named in feature-enable, 0 when in
 * feature-disable (or not named while feature-enable-default is false), 1 otherwise. */
QORV_EXPORT bool qorv_parm_feature_enabled(const xmlChar *modname, const xmlChar *feature);

#ifdef __cplusplus
}
#endif

#endif
