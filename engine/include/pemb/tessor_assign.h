/*
 * Result files of assignments: "@file = command" writes the command's result into a
 * new file, in XML, JSON or text by the file's extension. A file that exists already
 * is never overwritten (271): the target is a new file or an error.
 *
 * The assignment statement itself (check_assign_statement, finish_result_assign) is in
 * tessor_cmdlang.h.
 *
 * Not for: the variables (the core library's var.h), the settings (tessor_vars.h).
 */
#ifndef VELORIN_PEMB_TESSOR_ASSIGN_H
#define VELORIN_PEMB_TESSOR_ASSIGN_H

#include <stdbool.h>

#include "pemb/pemb_export.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* Write 'val' (not taken over; may be NULL) or else 'text' into the block's pending
 * result file, then clear the pending state. A value goes out as XML (".xml"), JSON
 * (".json") or the session's display mode (".txt", ".text", ".log") with the session's
 * indent; another name gives 258. Text is written as one line. 271 when the file
 * exists; the system error's status when it cannot be created or written (logged).
 * 'with_meta' writes the values' attributes too. */
PEMB_EXPORT status_t output_file_result(struct server_cb_t_ *server_cb,
                                        struct session_cb_t_ *session_cb, val_value_t *val,
                                        const xmlChar *text, bool with_meta);

/* Whether the block's pending result file exists already (the block's file-result guard
 * on), which refuses it: logged as "already exists". False without a pending file. */
PEMB_EXPORT bool result_file_exists(const struct server_cb_t_ *server_cb);

#endif
