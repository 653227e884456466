/*
 * Terminal messages: the "term-msg" notifications of module "harvane-term-msg" that a
 * server sends to be shown on the user's terminal.
 *
 * Here: loading the module at start-up (with-term-msg on) and the registered mark. The
 * handler is hooked into the notification registry when that registry exists.
 *
 * Not for: output capture (tessor_term's later parts).
 */
#ifndef VELORIN_PEMB_TESSOR_TERM_H
#define VELORIN_PEMB_TESSOR_TERM_H

#include "pemb/pemb_export.h"
#include "status/status.h"

/* Load the module and mark the handler registered. 7 on a second call; the load
 * status when the module cannot be loaded. */
PEMB_EXPORT status_t term_msg_init(void);
/* Clear the mark (nothing else is registered). */
PEMB_EXPORT void term_msg_cleanup(void);

#endif
