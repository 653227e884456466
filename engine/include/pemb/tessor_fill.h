/*
 * Input value sets and interactive filling. get_valset gives a command handler its
 * input: the parameters typed after the command word (parse_rpc_cli), the schema
 * defaults, and, when the engine runs interactively, every missing parameter asked at
 * the prompt in schema order with one answer grammar: "?" brief help, "??" full help,
 * "?c" cancel (2002), "?s" skip (2001), "?se" skip the rest of the level, an empty
 * answer takes the default shown; yes/no questions take Y, N or C.
 *
 * Nothing is asked unless fill_can_ask: a question that cannot be put reports the
 * missing node ("Error: missing parameter '<path>': input is not a terminal ...") and
 * fails with 233; yes/no questions are then answered no.
 *
 * Password and confirm-data answers never enter the line editor's history, and the
 * echo comes back on every path. While a test suite runs, yes/no questions are answered
 * no without reading.
 *
 * Not for: resolving the command word (tessor_cmd.h).
 */
#ifndef VELORIN_PEMB_TESSOR_FILL_H
#define VELORIN_PEMB_TESSOR_FILL_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* Answers of get_yesno. */
#define YESNO_CANCEL 0u
#define YESNO_YES 1u
#define YESNO_NO 2u

/* Whether a question can be put now: the engine runs interactively and the line
 * editor reads a terminal. Input from a pipe, a file or a batch run holds commands, so
 * nothing is asked there: a missing mandatory parameter fails its command instead. */
PEMB_EXPORT bool fill_can_ask(struct server_cb_t_ *server_cb);
/* The input of 'rpc' from 'line' (the text after the command word); NULL with 2001
 * for an RPC without input parameters. The set is returned also with a failure status
 * (the caller frees it). */
PEMB_EXPORT val_value_t *get_valset(struct server_cb_t_ *server_cb,
                                    struct session_cb_t_ *session_cb, obj_template_t *rpc,
                                    const xmlChar *line, status_t *res);
/* get_valset for a command handler: the parameters, or NULL with the status when they
 * do not parse (nothing left to free). A command without parameters gives NULL with 0. */
PEMB_EXPORT val_value_t *get_handler_valset(struct server_cb_t_ *server_cb,
                                            struct session_cb_t_ *session_cb,
                                            obj_template_t *rpc, const xmlChar *line,
                                            status_t *res);
/* Ask for the missing parameters of 'valset' (object 'rpc', an RPC or a case).
 * 'oldvalset' (may be NULL) gives defaults and the values of parameters not asked. */
PEMB_EXPORT status_t fill_valset(struct server_cb_t_ *server_cb,
                                 struct session_cb_t_ *session_cb, obj_template_t *rpc,
                                 val_value_t *valset, val_value_t *oldvalset,
                                 bool iswrite, bool iskey, bool *dropped);
PEMB_EXPORT status_t fill_valset_val(struct server_cb_t_ *server_cb,
                                     struct session_cb_t_ *session_cb, obj_template_t *rpc,
                                     val_value_t *valset, val_value_t *oldvalset,
                                     bool iswrite, bool iskey, bool *dropped);
/* Ask for one parameter (rpc NULL: a REST edit). */
PEMB_EXPORT status_t get_parm(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                              obj_template_t *rpc, obj_template_t *parm, val_value_t *valset,
                              val_value_t *oldvalset, bool *dropped, bool *skip_rest);
/* A yes/no question; 'defcode' YESNO_NO gives the default N, anything else Y. */
PEMB_EXPORT status_t get_yesno(struct server_cb_t_ *server_cb,
                               struct session_cb_t_ *session_cb, const xmlChar *prompt,
                               const xmlChar *name, uint32_t defcode, uint32_t *retcode);
PEMB_EXPORT status_t get_choice(struct server_cb_t_ *server_cb,
                                struct session_cb_t_ *session_cb, obj_template_t *rpc,
                                obj_template_t *choic, val_value_t *valset,
                                val_value_t *oldvalset, bool iswrite, bool iskey,
                                bool *dropped);
PEMB_EXPORT status_t get_case(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                              obj_template_t *cas, val_value_t *valset, val_value_t *oldvalset,
                              bool iswrite, bool iskey, bool *dropped);
/* Ask for one value of 'parm' (leaf, anyxml, leaf-list or anydata). */
PEMB_EXPORT val_value_t *fill_value(struct server_cb_t_ *server_cb,
                                    struct session_cb_t_ *session_cb, obj_template_t *rpc,
                                    obj_template_t *parm, val_value_t *oldval, status_t *res,
                                    bool *dropped);

#endif
