/*
 * Disabled and hidden commands of a server control block.
 *
 * So far only the clean-up of the two lists exists; nothing adds to them until the
 * disable commands join this module.
 *
 * Not for: the command table (tessor_control.h).
 */
#ifndef VELORIN_PEMB_TESSOR_CLI_UTIL_H
#define VELORIN_PEMB_TESSOR_CLI_UTIL_H

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;

/* Free both lists of the block (when the block is freed). NULL logs an internal error. */
PEMB_EXPORT void cli_disable_commands_cleanup(struct server_cb_t_ *server_cb);

#endif
