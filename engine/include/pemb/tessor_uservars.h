/*
 * The user variables file: the global user variables kept between runs in XML under
 * the per-user directory ("~/.velorin/tessor_uservars.xml"), one element "vars" of
 * module "tessor" with a "var" entry (name, value) per variable, and the uservars
 * command (clear, load, save).
 *
 * A value is written as the variable's whole subtree under the element "value"; its
 * children keep their own namespaces, so lists, leaf-lists and data of any module come
 * back as they were. A value that was plain text comes back as a string.
 *
 * Not for: the variables themselves (the core library's variable store), session
 * profiles (they call fill_vars_queue for their own variables).
 */
#ifndef VELORIN_PEMB_TESSOR_USERVARS_H
#define VELORIN_PEMB_TESSOR_USERVARS_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* Read the file ('file' NULL: the uservars-file setting) into the global variables.
 * A missing file: 100 when 'must_exist' (logged), else 0. Records the file's time. */
PEMB_EXPORT status_t load_uservars(struct server_cb_t_ *server_cb, const xmlChar *file,
                                   bool must_exist);
/* Write every global variable that has a value ('file' NULL: the setting) through the
 * atomic per-user file writer, and record the file's new time. The default file keeps
 * the variables other clients saved since this client read it (tessor_file_merge.h).
 * 274 without a block or its variables; the status of a default file that cannot be
 * read now (nothing written). */
PEMB_EXPORT status_t save_uservars(struct server_cb_t_ *server_cb, const xmlChar *file);
/* One global variable in 'varQ' for each "var" entry of 'vars' ('filename' names the
 * file in messages). 233 for an entry without name or value, 273 for a vartype other
 * than "global"; the first failure ends the walk (earlier variables stay). */
PEMB_EXPORT status_t fill_vars_queue(val_value_t *vars, dlq_hdrT *varQ, const xmlChar *filename);
/* The "vars" tree of the variables of 'varQ' (with 'only_global': kind 3 only, with a
 * value); NULL with *res set on failure. */
PEMB_EXPORT val_value_t *make_vars_val(bool only_global, dlq_hdrT *varQ, status_t *res);
/* The command handler (tessor_command_cbfn_t). */
PEMB_EXPORT status_t do_uservars(struct server_cb_t_ *server_cb,
                                 struct session_cb_t_ *session_cb, obj_template_t *rpc,
                                 const xmlChar *line, uint32_t len);

#endif
