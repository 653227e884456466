/*
 * Schema-server profiles: a saved device and user that can hand out the YANG modules
 * another server cannot, kept per server control block and saved in their file.
 *
 * So far only the file save exists, and it reports that it cannot save yet.
 *
 * Not for: module loading itself.
 */
#ifndef VELORIN_PEMB_TESSOR_SCHEMA_SERVERS_H
#define VELORIN_PEMB_TESSOR_SCHEMA_SERVERS_H

#include <stdbool.h>

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* Whether the session's module retrieval needs a schema server: 0 when nothing is
 * missing (no search result and no missing submodule of the saved module set), else 1
 * (no schema server is used: the session's own server is asked). Linking a schema-server
 * session (2) or connecting one (3) comes with the schema-server profiles. */
PEMB_EXPORT int check_use_schemaserver(struct server_cb_t_ *server_cb,
                                       struct session_cb_t_ *session_cb);

/* Write the schema-server list to 'file' (NULL: the settings' file). Not available yet:
 * 273 (operation not supported), nothing written. */
PEMB_EXPORT status_t save_schema_servers(struct server_cb_t_ *server_cb, const xmlChar *file);

/* Read the schema-servers file 'file' (NULL: the settings' file) into the block's list. A
 * missing file gives 0, or 226 when 'must_exist'. Reading profiles is not available
 * yet: a file that exists gives 273 (operation not supported) and leaves the list
 * empty, so nothing of the file is lost or overwritten at exit. */
PEMB_EXPORT status_t load_schema_servers(struct server_cb_t_ *server_cb, const xmlChar *file,
                                bool must_exist);

#endif
