/*
 * Event-handler profiles: user scripts run when a session receives certain
 * notifications, kept per server control block and saved in their file.
 *
 * The profiles, their file and the commands exist; running a handler's script on a
 * notification (through run-shell) does not yet: no notification is registered.
 *
 * Not for: notification dispatch.
 */
#ifndef VELORIN_PEMB_TESSOR_EVENT_HANDLERS_H
#define VELORIN_PEMB_TESSOR_EVENT_HANDLERS_H

#include <stdbool.h>

#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;
struct val_value_t_;

/* One event-handler profile; every text is an owned copy. */
typedef struct event_handler_cfg_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;
    xmlChar *module_name;   /* module of the notification */
    xmlChar *event_name;    /* local name of its event element */
    xmlChar *script;        /* kept when given by a host; never read from file or command */
    xmlChar *shell_script;  /* the script run */
} event_handler_cfg_t;

/* A new profile: name, module and event name and one of the scripts required (233);
 * 3 when memory runs out. */
PEMB_EXPORT event_handler_cfg_t *create_event_handler_config(const xmlChar *name,
                                                             const xmlChar *module_name,
                                                             const xmlChar *event_name,
                                                             const xmlChar *script,
                                                             const xmlChar *shell_script,
                                                             status_t *res);
/* A profile from a file entry ("name") or the command's input ('create_mode': "create").
 * 233 without name or module-name; 274 (warned) for a "script"; 3. */
PEMB_EXPORT event_handler_cfg_t *create_a_new_event_handler(const struct val_value_t_ *entry,
                                                            bool create_mode, status_t *res);
PEMB_EXPORT void free_event_handler_cfg(event_handler_cfg_t *cfg);
PEMB_EXPORT event_handler_cfg_t *find_event_handler_cfg(struct server_cb_t_ *server_cb,
                                                        const xmlChar *name);
PEMB_EXPORT event_handler_cfg_t *get_first_event_handler_cfg(struct server_cb_t_ *server_cb);
PEMB_EXPORT event_handler_cfg_t *get_next_event_handler_cfg(event_handler_cfg_t *cfg);
/* A saved session profile names the handler. */
PEMB_EXPORT bool check_event_handler_is_in_use(struct server_cb_t_ *server_cb,
                                               const xmlChar *name);
/* 274 (logged) when in use; else unlink and free the handler if any; 0. */
PEMB_EXPORT status_t delete_one_event_handler(struct server_cb_t_ *server_cb,
                                              const xmlChar *name);
PEMB_EXPORT void show_event_handler_cfg(struct server_cb_t_ *server_cb,
                                        const event_handler_cfg_t *cfg, uint32_t mode);
PEMB_EXPORT void show_event_handlers_cfg(struct server_cb_t_ *server_cb, uint32_t mode);
/* The commands event-handler-cfg and event-handlers-cfg. */
PEMB_EXPORT status_t do_event_handler_cfg(struct server_cb_t_ *server_cb,
                                          struct session_cb_t_ *session_cb,
                                          struct obj_template_t_ *rpc, const xmlChar *line,
                                          uint32_t len);
PEMB_EXPORT status_t do_event_handlers_cfg(struct server_cb_t_ *server_cb,
                                           struct session_cb_t_ *session_cb,
                                           struct obj_template_t_ *rpc, const xmlChar *line,
                                           uint32_t len);

/* Write the list to 'file' (NULL: the settings' file) under the per-user file rule
 * (2002: another client changed it; nothing written). */
PEMB_EXPORT status_t save_event_handlers(struct server_cb_t_ *server_cb, const xmlChar *file);
/* Free every profile of the block's list. NULL is ignored. */
PEMB_EXPORT void clean_event_handler_cfgQ(struct server_cb_t_ *server_cb);

/* Read the event-handlers file 'file' (NULL: the settings' file) into the block's list;
 * names already present and "default" are skipped, and so is an entry with "script"
 * (warned). A missing file gives 0, or 226 when 'must_exist'. Any other bad entry ends
 * the load (those before it stay) and keeps the exit from saving over the file. */
PEMB_EXPORT status_t load_event_handlers(struct server_cb_t_ *server_cb, const xmlChar *file,
                                bool must_exist);

/* Register the handlers that run event-handler scripts for session notifications;
 * 0 (nothing can be registered while the notification registry is not built). */
PEMB_EXPORT status_t script_event_notif_init(void);
/* Unregister them. */
PEMB_EXPORT void script_event_notif_cleanup(void);

#endif
