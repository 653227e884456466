/*
 * Value dumps: a value tree written as text in one of the display modes, to standard
 * output, the log, the alternate log output, a caller's output functions or memory.
 *
 * Layout per mode (indent = the indent amount per level):
 *   plain, cli   name { ... } for complex nodes, "name value" for leaves, list entries
 *                "name key1 key2 { ... }"; values that need it are double-quoted.
 *   prefix       same with "prefix:name"; module with "module:name".
 *   xml          XML elements with namespace declarations where the namespace changes;
 *   xml-nons     XML without namespace declarations or prefixes.
 *   json         RFC 7951 JSON, one object around the dumped node.
 * With conf_mode the configuration text syntax is written instead (the configuration
 * text code installs its writer with val_set_conf_writer).
 *
 * Destinations (val_dumpvalue_mode_t): 1 standard output (log_stdout), 2 the log
 * (log_write_level at the given level), 3 the alternate log output (log_alt_write).
 *
 * Not for: writing XML or JSON files (xml_wr.h, json_wr.h), help text.
 */
#ifndef VELORIN_QORV_VAL_DUMP_H
#define VELORIN_QORV_VAL_DUMP_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/display_mode.h"
#include "qorv/log.h"
#include "qorv/qorv_export.h"
#include "qorv/val.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t val_dumpvalue_mode_t;
#define DUMP_VAL_NONE ((val_dumpvalue_mode_t)0)
#define DUMP_VAL_STDOUT ((val_dumpvalue_mode_t)1)
#define DUMP_VAL_LOG ((val_dumpvalue_mode_t)2)
#define DUMP_VAL_ALT_LOG ((val_dumpvalue_mode_t)3)

/* Plain dump to the log at level 'lvl' with indent amount 2. */
QORV_EXPORT void val_dump_value(const val_value_t *val, int32_t startindent, log_debug_t lvl);

/* Dump in 'display_mode' to 'dumpmode'. 'with_meta' adds attributes; 'configonly' skips
 * config=false nodes; 'lvl' is the level for DUMP_VAL_LOG (2 writes always). */
QORV_EXPORT void val_dump_value_max(const val_value_t *val, int32_t startindent,
                                    int32_t indent_amount, val_dumpvalue_mode_t dumpmode,
                                    qorv_display_mode_t display_mode, bool with_meta,
                                    bool configonly, log_debug_t lvl);
/* Same, including non-config data (configonly forced off). */
QORV_EXPORT void val_dump_value_nonconfig(const val_value_t *val, int32_t startindent,
                                          int32_t indent_amount, val_dumpvalue_mode_t dumpmode,
                                          qorv_display_mode_t display_mode, bool with_meta,
                                          log_debug_t lvl);
/* All switches: 'conf_mode' writes the configuration text syntax; 'expand_varexpr'
 * writes the value an XPath-typed leaf refers to instead of its expression when the
 * XPath code can tell it (else the expression); 'hide_passwords' shows password leaves
 * as "****". */
QORV_EXPORT void val_dump_value_full(const val_value_t *val, int32_t startindent,
                                     int32_t indent_amount, val_dumpvalue_mode_t dumpmode,
                                     qorv_display_mode_t display_mode, bool with_meta,
                                     bool configonly, bool conf_mode, bool expand_varexpr,
                                     log_debug_t lvl, bool hide_passwords);

/* Dump through the caller's output functions (a host's response file): 'dumpfn'
 * receives the text, 'errorfn' the text of nodes whose res is not 0 (NULL: dumpfn),
 * 'indentfn' the indents (NULL: newline and spaces through dumpfn). The texts passed
 * are printf formats with arguments: call them as dumpfn("%s", text). */
typedef void (*val_dump_fn_t)(const char *fmt, ...);
typedef void (*val_indent_fn_t)(int32_t indentcnt);
QORV_EXPORT void val_dump_value_full2(const val_value_t *val, int32_t startindent,
                                      int32_t indent_amount, qorv_display_mode_t display_mode,
                                      bool with_meta, bool configonly, bool conf_mode,
                                      val_dump_fn_t dumpfn, val_dump_fn_t errorfn,
                                      val_indent_fn_t indentfn);

/* Text of the value to the alternate log output: simple values are written verbatim
 * (saved module text), complex values as a plain dump. */
QORV_EXPORT void val_dump_alt_value(const val_value_t *val, int32_t startindent,
                                    int32_t indent_amount);

/* Parameter set of a program, one "name value" per line, to the log at debug. */
QORV_EXPORT void val_dump_cli_valset(const val_value_t *valset, const xmlChar *progname);

/* Dump into memory: *buff receives a heap text (free) and *len its length. */
QORV_EXPORT status_t val_dump_value_buf(const val_value_t *val, int32_t startindent,
                                        int32_t indent_amount, qorv_display_mode_t display_mode,
                                        bool with_meta, bool configonly, xmlChar **buff,
                                        uint32_t *len);

/* Writer of the configuration text syntax used with conf_mode: returns a heap text of
 * 'val' (free) or NULL on failure. Installed by the configuration text code. */
typedef xmlChar *(*val_conf_writer_fn_t)(const val_value_t *val, int32_t startindent,
                                         int32_t indent_amount, bool configonly);
QORV_EXPORT void val_set_conf_writer(val_conf_writer_fn_t fn);
QORV_EXPORT val_conf_writer_fn_t val_get_conf_writer(void);

#ifdef __cplusplus
}
#endif

#endif
