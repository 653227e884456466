/*
 * Schema-server profiles: a saved device and user that can hand out the YANG modules
 * another server cannot, kept per server control block and saved in their file.
 *
 * When a session's server cannot hand out its modules, check_use_schemaserver links the
 * session to a schema server's session (connecting one when needed) and module loading
 * fetches through that link; the client waits in command mode 5 meanwhile.
 *
 * Not for: module loading itself.
 */
#ifndef VELORIN_PEMB_TESSOR_SCHEMA_SERVERS_H
#define VELORIN_PEMB_TESSOR_SCHEMA_SERVERS_H

#include <stdbool.h>

#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;

/* One schema-server profile: a saved user and a saved device, by name. */
typedef struct schema_server_cfg_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;          /* also the name of its session profile and session */
    xmlChar *user_id;
    xmlChar *device_id;
    bool connected;         /* its session was seen connected */
    uint32_t connect_state; /* 0 none, 1 a session started, 2 device connected elsewhere */
} schema_server_cfg_t;

/* A new profile; 274 when a name is missing, 3 when memory runs out. */
PEMB_EXPORT schema_server_cfg_t *create_schema_server_config(const xmlChar *name,
                                                             const xmlChar *user_id,
                                                             const xmlChar *device_id,
                                                             status_t *res);
PEMB_EXPORT void free_schema_server_cfg(schema_server_cfg_t *cfg);
PEMB_EXPORT schema_server_cfg_t *find_schema_server_cfg(struct server_cb_t_ *server_cb,
                                                        const xmlChar *name);
PEMB_EXPORT bool check_if_a_schema_server(struct server_cb_t_ *server_cb, const xmlChar *name);
/* Unlink and free the profile 'name' if there is one; 0. */
PEMB_EXPORT status_t delete_one_schema_server(struct server_cb_t_ *server_cb,
                                              const xmlChar *name);
/* Free every profile of the block (at its end). */
PEMB_EXPORT void clean_schema_server_cfgQ(struct server_cb_t_ *server_cb);
/* Display in help mode 1 to 3; a password shows as "****". */
PEMB_EXPORT void show_schema_server_cfg(struct server_cb_t_ *server_cb, schema_server_cfg_t *cfg,
                                        uint32_t mode);
PEMB_EXPORT void show_schema_servers_cfg(struct server_cb_t_ *server_cb, uint32_t mode);
/* The commands schema-server-cfg and schema-servers-cfg. */
PEMB_EXPORT status_t do_schema_server_cfg(struct server_cb_t_ *server_cb,
                                          struct session_cb_t_ *session_cb,
                                          struct obj_template_t_ *rpc, const xmlChar *line,
                                          uint32_t len);
PEMB_EXPORT status_t do_schema_servers_cfg(struct server_cb_t_ *server_cb,
                                           struct session_cb_t_ *session_cb,
                                           struct obj_template_t_ *rpc, const xmlChar *line,
                                           uint32_t len);

struct val_value_t_;
/* Entry points for hosts; the client keeps no current schema server, so these do
 * nothing and give 0. do_schema_server reads its input and passes its "set-current" to
 * change_schema_server. */
PEMB_EXPORT status_t do_schema_server(struct server_cb_t_ *server_cb,
                                      struct session_cb_t_ *session_cb, struct obj_template_t_ *rpc,
                                      const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t change_schema_server(struct server_cb_t_ *server_cb, const xmlChar *name);
PEMB_EXPORT status_t connect_named_schema_server(struct val_value_t_ *valset,
                                                 struct server_cb_t_ *server_cb);

/* Whether the session's module retrieval needs a schema server: 0 when nothing is
 * missing; 1 when none is needed or none can be used (said; the session goes on with
 * its own server); 2 when a ready schema-server session is linked; 3 when one is linked
 * but not ready yet: the session waits in command mode 5 (check_session_autoload_hold). */
PEMB_EXPORT int check_use_schemaserver(struct server_cb_t_ *server_cb,
                                       struct session_cb_t_ *session_cb);

/* Write the schema-server list to 'file' (NULL: the settings' file); the default file as
 * the merge with what other clients saved there (tessor_profile_store.h). */
PEMB_EXPORT status_t save_schema_servers(struct server_cb_t_ *server_cb, const xmlChar *file);

/* Read the schema-servers file 'file' (NULL: the settings' file) into the block's list;
 * names already present are skipped. A missing file gives 0, or 226 when 'must_exist'.
 * A bad entry ends the load (those before it stay) and keeps the exit from saving over
 * the file. */
PEMB_EXPORT status_t load_schema_servers(struct server_cb_t_ *server_cb, const xmlChar *file,
                                bool must_exist);

/* The profile's session is connected (debug-logged); false when no session of the
 * block is. */
PEMB_EXPORT bool check_schema_server_is_connected(struct server_cb_t_ *server_cb,
                                                  const xmlChar *name);
/* The session of the first profile, in list order, that is connected; NULL when none. */
PEMB_EXPORT struct session_cb_t_ *find_a_connected_schema_server(struct server_cb_t_ *server_cb);
/* Connect the profile 'name': 2001 without its device or user, 274 when its session
 * profile cannot be made, else the session start's status. A device already connected
 * through another session sets *device_connected (may be NULL) and connect state 2. */
PEMB_EXPORT status_t connect_a_schema_server(struct server_cb_t_ *server_cb,
                                             const xmlChar *name, bool *device_connected);
/* The first profile whose session is connected or can be connected; NULL when none. */
PEMB_EXPORT schema_server_cfg_t *connect_a_new_schemaserver(struct server_cb_t_ *server_cb);
/* Connect every profile not connected: 1 at the first session started, else 2 when a
 * connected one was met before any failure, else 0. */
PEMB_EXPORT int check_connect_schema_servers(struct server_cb_t_ *server_cb);
/* Command handler: connect the profile named by parameter "name" (2001 without one). */
PEMB_EXPORT status_t do_connect_schema_server(struct server_cb_t_ *server_cb,
                                              struct session_cb_t_ *session_cb,
                                              struct obj_template_t_ *rpc, const xmlChar *line,
                                              uint32_t len);
/* The server can hand out its modules (false, with an internal error, for NULL). */
PEMB_EXPORT bool check_session_retrieval_supported(struct server_cb_t_ *server_cb,
                                                   struct session_cb_t_ *session_cb);
struct cap_list_t_;
/* The capability list holds a module capability of "ietf-netconf-monitoring" (the
 * server can hand out its modules with <get-schema>). All three are required. */
PEMB_EXPORT bool check_session_get_schema_capability(struct server_cb_t_ *server_cb,
                                                     struct session_cb_t_ *session_cb,
                                                     struct cap_list_t_ *caplist);
/* Undo the client/schema-server links of 'session_cb' on both sides (a client waiting
 * in command mode 5 then goes on without a schema server). */
PEMB_EXPORT void unlink_schema_server_session(struct session_cb_t_ *session_cb);
/* The mode-5 wait of 'session_cb': false (link dropped) when its schema-server session
 * ended; when that session is ready, its link back to the client is made. */
PEMB_EXPORT bool schema_server_hold_step(struct server_cb_t_ *server_cb,
                                         struct session_cb_t_ *session_cb);
/* Connected, bring-up and own module retrieval over: it can serve a client. */
PEMB_EXPORT bool schema_server_session_ready(const struct session_cb_t_ *session_cb);
#endif
