/*
 * Help output: program help, module help, help of one schema object and of one type, in
 * the three help modes (qorv_const.h help_mode_t: 1 brief, 2 normal, 3 full).
 *
 * Brief lists names with their kind, normal adds descriptions and the direct children,
 * full adds defaults, units, ranges, enums and the whole subtree. Text goes to the log
 * output (log_write), like obj_dump_template, which prints the object parts.
 *
 * Not for: completion lists, the engine's own command help texts.
 */
#ifndef VELORIN_QORV_HELP_H
#define VELORIN_QORV_HELP_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/qorv_const.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorv_export.h"
#include "qorv/typ.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Multi-line 'text' (a description) as a block: every line after a newline and 'indent'
 * spaces, so wrapped lines keep the block's column; to standard output or the log. */
QORV_EXPORT void help_write_text_block(int32_t indent, const char *text, bool to_stdout);

/* Help of a program: the description of module 'modname', the parameters of its
 * container of the same name (the program's parameters) and, from normal mode on, the
 * module's commands (rpcs). 236 when the module is not loaded. */
QORV_EXPORT status_t help_program_module(const xmlChar *modname, help_mode_t mode);

/* Help of a module: name, revision, namespace and prefix, description, and its rpcs,
 * notifications and top data nodes (typedefs too in full mode). */
QORV_EXPORT void help_data_module(qorv_module_t *mod, help_mode_t mode);

/* Help of an rpc (input and output), a data node or a notification. */
QORV_EXPORT void help_object(obj_template_t *obj, help_mode_t mode);

/* Help of a typedef: base type, restrictions, default, units, description. */
QORV_EXPORT void help_type(typ_template_t *typ, help_mode_t mode);

/* Prompt-type (help mode) number -> "brief", "normal", "full"; "" for others. */
QORV_EXPORT const xmlChar *help_cvt_enum(uint32_t mode);
/* Name -> number; 0 for unknown or NULL text. */
QORV_EXPORT uint32_t help_cvt_str(const xmlChar *name);

#ifdef __cplusplus
}
#endif

#endif
