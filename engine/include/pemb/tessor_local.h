/*
 * Local utility commands of module tessor that do not talk to a server by themselves:
 * history and recall, the notification event log, log messages, help, the working
 * directory, mgrload, sleep, terminal, RPC timing, clear, fill. The command table
 * (tessor_cmd.cpp) registers them.
 *
 * Every handler parses its parameters with get_valset first and frees them on every
 * path; a parse failure is returned unchanged. Printed lines go to standard output in
 * interactive mode and to the log otherwise.
 *
 * Not for: the command table itself (tessor_cmd.h), assignments and scripts.
 */
#ifndef VELORIN_PEMB_TESSOR_LOCAL_H
#define VELORIN_PEMB_TESSOR_LOCAL_H

#include <stdbool.h>
#include <stdint.h>

#include <string>

#include "pemb/pemb_export.h"
#include "qorv/display_mode.h"
#include "qorv/obj.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* Recall history line 'index' into the next prompt. 274 (logged) when it is not there. */
PEMB_EXPORT status_t do_line_recall(struct server_cb_t_ *server_cb, unsigned long index);
/* Recall the newest line that begins with 'text' (letter case ignored). */
PEMB_EXPORT status_t do_line_recall_string(struct server_cb_t_ *server_cb, const xmlChar *text);

/* One listed event-log entry: "\n [index]\t", then at help level 1 the element name, at
 * the other levels " [time] " (when known), "(seq)\t" or "(--)\t", and the name as the
 * display mode shows it (1, 7: <name>; 2, 4: <prefix:name>; 3: <module:name>; others
 * the bare name; no element: <>). */
PEMB_EXPORT std::string eventlog_entry_text(uint32_t index, uint32_t help_level,
                                            const xmlChar *event_time, bool has_seq,
                                            uint32_t seq, const xmlChar *name,
                                            const xmlChar *prefix, const xmlChar *modname,
                                            qorv_display_mode_t display_mode);

#define PEMB_LOCAL_HANDLER(fn)                                                             \
    PEMB_EXPORT status_t fn(struct server_cb_t_ *server_cb,                                \
                            struct session_cb_t_ *session_cb, obj_template_t *rpc,         \
                            const xmlChar *line, uint32_t len)
PEMB_LOCAL_HANDLER(do_history);
PEMB_LOCAL_HANDLER(do_recall);
PEMB_LOCAL_HANDLER(do_eventlog);
PEMB_LOCAL_HANDLER(do_log_error);
PEMB_LOCAL_HANDLER(do_log_warn);
PEMB_LOCAL_HANDLER(do_log_info);
PEMB_LOCAL_HANDLER(do_log_debug);
PEMB_LOCAL_HANDLER(do_help);
PEMB_LOCAL_HANDLER(do_pwd);
PEMB_LOCAL_HANDLER(do_cd);
PEMB_LOCAL_HANDLER(do_mgrload);
PEMB_LOCAL_HANDLER(do_sleep);
PEMB_LOCAL_HANDLER(do_terminal);
PEMB_LOCAL_HANDLER(do_start_rpc_timing);
PEMB_LOCAL_HANDLER(do_stop_rpc_timing);
PEMB_LOCAL_HANDLER(do_clear);
PEMB_LOCAL_HANDLER(do_fill);
#undef PEMB_LOCAL_HANDLER

#endif
