/*
 * The show plug-in's side of the engine: the callback lists the plug-in registers into,
 * created once the plug-in is open, and its clean-up.
 *
 * Without an open plug-in (the only case so far) the init and clean-up have nothing to
 * do and succeed.
 *
 * Not for: opening the plug-in (tessor_libshow.h).
 */
#ifndef VELORIN_PEMB_TESSOR_SHOW_EXTERN_H
#define VELORIN_PEMB_TESSOR_SHOW_EXTERN_H

#include <stdbool.h>

#include <libxml/xmlstring.h>

#include "pemb/pemb_export.h"
#include "qorv/obj.h"
#include "qorv/qorv_const.h"
#include "qorv/val.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* Create the plug-in's callback lists and call its init function. */
PEMB_EXPORT status_t call_pemb_show_extern_init(void);
/* Call the plug-in's clean-up once, close it and free its lists. */
PEMB_EXPORT void pemb_show_extern_cleanup(void);

/* Offer a parsed show command to the plug-in's handlers: true when one took it. */
PEMB_EXPORT bool pemb_check_extern_do_show(struct server_cb_t_ *server_cb,
                                           struct session_cb_t_ *session_cb,
                                           obj_template_t *rpc, const xmlChar *args,
                                           const xmlChar *session_name, val_value_t *valset,
                                           help_mode_t mode);
/* Hand a show line the built-in parser could not take to the plug-in's raw callback. */
PEMB_EXPORT status_t pemb_check_extern_show_raw(struct server_cb_t_ *server_cb,
                                                struct session_cb_t_ *session_cb,
                                                const xmlChar *args);

#endif
