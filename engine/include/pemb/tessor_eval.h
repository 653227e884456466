/*
 * Scripts, conditionals and loops of the command language: run (a script with $1..$9),
 * the start-up script, if / elif / else / end, while and eval. The run stack of the
 * core library (qorv/runstack.h) holds the script levels, blocks and loop bodies; these
 * handlers decide what is pushed. Expressions are XPath 1.0 over the command's docroot
 * parameter, or over an empty container "data" in the NETCONF base namespace, with
 * $name references resolved from the script's variables.
 *
 * eval gives its result only to a pending assignment ("$x = eval 'count(/a)'"):
 * booleans become "true" / "false", numbers and strings their text, one selected leaf
 * its text, one selected container that container, an empty node-set an empty leaf.
 *
 * Not for: the line dispatcher (tessor_control.h), the run stack's own limits.
 */
#ifndef VELORIN_PEMB_TESSOR_EVAL_H
#define VELORIN_PEMB_TESSOR_EVAL_H

#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct custom_cmd_t_;

#ifdef __cplusplus
extern "C" {
#endif

/* The command handlers (tessor_command_cbfn_t). */
PEMB_EXPORT status_t do_run(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                            obj_template_t *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_if(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                           obj_template_t *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_elif(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                             obj_template_t *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_else(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                             obj_template_t *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_end(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                            obj_template_t *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_while(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                              obj_template_t *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_eval(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                             obj_template_t *rpc, const xmlChar *line, uint32_t len);

/* Open a script and push it as a new run-stack level, its P1..P9 children of module
 * "tessor" in 'valset' becoming $1..$9. 'script_name' is looked up on the script
 * search path; without one, the script of 'cmd' (a custom command of our own language)
 * is opened as it is, and its input file, if any, goes with the new level (removed
 * when the level ends, fails or is cancelled). 226 when the file cannot be opened; 274
 * without a name and 'cmd' or without 'valset'; the search's or the run stack's status
 * (259 at the depth limit). On failure no level is left pushed. */
PEMB_EXPORT status_t do_start_script(struct server_cb_t_ *server_cb, const xmlChar *script_name,
                                     val_value_t *valset, const struct custom_cmd_t_ *cmd);

#ifdef __cplusplus
}
#endif

#endif
