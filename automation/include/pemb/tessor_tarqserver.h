/*
 * The controller mode of a server control block: queued tasks and remote requests
 * sent to many sessions.
 *
 * So far only the clean-up of the task queues exists; nothing queues tasks yet.
 *
 * Not for: the gateway (tessor_zmq).
 */
#ifndef VELORIN_PEMB_TESSOR_TARQSERVER_H
#define VELORIN_PEMB_TESSOR_TARQSERVER_H

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;

/* Free the block's controller task queues. */
PEMB_EXPORT void tessor_tarqserver_cleanup(struct server_cb_t_ *server_cb);

#endif
