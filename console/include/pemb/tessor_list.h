/*
 * The list command: the commands that can be typed, data files, data objects, object
 * identifiers, YANG module files or script files. Commands, objects and identifiers
 * can be limited to one module. "enable" and "enable-password" are never listed.
 *
 * Not for: show (tessor_show).
 */
#ifndef VELORIN_PEMB_TESSOR_LIST_H
#define VELORIN_PEMB_TESSOR_LIST_H

#include <stdint.h>

#include <libxml/xmlstring.h>

#include "pemb/pemb_export.h"
#include "qorv/obj.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

PEMB_EXPORT status_t do_list(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                             obj_template_t *rpc, const xmlChar *line, uint32_t len);

#endif
