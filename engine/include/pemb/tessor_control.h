/*
 * The command table of a server control block: the local commands, ordered by name,
 * and their dispatch.
 *
 * So far only the table's life cycle exists, and no table is built: a block has no
 * local commands until the table and its commands join this module.
 *
 * Not for: parsing command lines (tessor_cmd), the commands themselves.
 */
#ifndef VELORIN_PEMB_TESSOR_CONTROL_H
#define VELORIN_PEMB_TESSOR_CONTROL_H

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;

/* Create the block's empty command table. 233 for a NULL block; 0 otherwise. */
PEMB_EXPORT status_t init_tessor_commands(struct server_cb_t_ *server_cb);
/* Free the block's command table. NULL is ignored. */
PEMB_EXPORT void clean_tessor_commands(struct server_cb_t_ *server_cb);

#endif
