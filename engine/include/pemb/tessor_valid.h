/*
 * Client-side validation of parameter sets before they are used or sent.
 *
 * Here: the check of the program's parameters after the command line, the
 * configuration file and the YANG defaults were merged. The checks of RPC input and
 * replies join this module later.
 *
 * Not for: parsing (the core library's cli and conf parsers).
 */
#ifndef VELORIN_PEMB_TESSOR_VALID_H
#define VELORIN_PEMB_TESSOR_VALID_H

#include "pemb/pemb_export.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "status/status.h"

struct server_cb_t_;

/* The instance check of 'valset' against 'obj' (NULL: the set's own object): missing
 * mandatory parameters, two cases of one choice, parameters given twice. The first
 * failure is returned (logged by the check). */
PEMB_EXPORT status_t tessor_valid_cli_input(struct server_cb_t_ *server_cb, val_value_t *valset,
                                            obj_template_t *obj);

#endif
