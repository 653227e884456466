/*
 * Output pipes of command lines ("| include ...", "| redirect ..."): the pipe objects
 * of the client's module, looked up once at start-up.
 *
 * Not for: the pager, table output.
 */
#ifndef VELORIN_PEMB_TESSOR_PIPE_H
#define VELORIN_PEMB_TESSOR_PIPE_H

#include "pemb/pemb_export.h"
#include "qorv/obj.h"
#include "status/status.h"

/* Find the container "pipe" of module "tessor" and keep it. 0; 236 when the module is
 * not loaded; 250 when it lacks the container. Non-zero ends start-up. */
PEMB_EXPORT status_t tessor_pipe_init(void);
/* The container found by tessor_pipe_init (NULL before). */
PEMB_EXPORT obj_template_t *tessor_pipe_get_obj(void);

#endif
