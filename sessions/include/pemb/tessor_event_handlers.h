/*
 * Event-handler profiles: user scripts run when a session receives certain
 * notifications, kept per server control block and saved in their file.
 *
 * Six session and configuration-change notifications are registered; when one arrives
 * on a session whose profile uses a matching handler, the notification is written to a
 * file in the program's private temporary folder and the handler's script runs with P1
 * to P8 as separate arguments (never re-parsed as command text); the file is removed
 * after the run.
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
/* A private copy of 'src' (module, event and both scripts) named 'name' (NULL: the
 * source's name). NULL 'src': "\nError: Missing current event_handler info" and 233; 3. */
PEMB_EXPORT event_handler_cfg_t *new_event_handler_cfg_clone(const xmlChar *name,
                                                             const event_handler_cfg_t *src,
                                                             status_t *res);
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

/* Entry points for hosts; the client keeps no current event handler, so these do
 * nothing and give 0. do_event_handler reads its input and passes its "set-current" to
 * change_event_handler. */
PEMB_EXPORT status_t do_event_handler(struct server_cb_t_ *server_cb,
                                      struct session_cb_t_ *session_cb, struct obj_template_t_ *rpc,
                                      const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t change_event_handler(struct server_cb_t_ *server_cb, const xmlChar *name);
PEMB_EXPORT status_t connect_named_event_handler(struct val_value_t_ *valset,
                                                 struct server_cb_t_ *server_cb);

/* Write the list to 'file' (NULL: the settings' file); the default file as the merge
 * with what other clients saved there (tessor_profile_store.h). */
PEMB_EXPORT status_t save_event_handlers(struct server_cb_t_ *server_cb, const xmlChar *file);
/* Free every profile of the block's list. NULL is ignored. */
PEMB_EXPORT void clean_event_handler_cfgQ(struct server_cb_t_ *server_cb);

/* Read the event-handlers file 'file' (NULL: the settings' file) into the block's list;
 * names already present and "default" are skipped, and so is an entry with "script"
 * (warned). A missing file gives 0, or 226 when 'must_exist'. Any other bad entry ends
 * the load (those before it stay) and keeps the exit from saving over the file. */
PEMB_EXPORT status_t load_event_handlers(struct server_cb_t_ *server_cb, const xmlChar *file,
                                bool must_exist);

/* Register script_event_notif_handler for the six notifications, stopping at the first
 * failure (its status). */
PEMB_EXPORT status_t script_event_notif_init(void);
/* Unregister them. */
PEMB_EXPORT void script_event_notif_cleanup(void);

struct session_cfg_t_;
struct device_cfg_t_;
/* A session profile's own copies of the handlers it uses ("use-event-handler"): made
 * when the profile takes a handler's name, kept when the saved handler is later
 * replaced or cleared (a script still runs only through the saved handler of that
 * name), freed with the profile. */
/* The copy named 'name' in the profile's list, or NULL. */
PEMB_EXPORT event_handler_cfg_t *find_session_event_handler(const struct session_cfg_t_ *cfg,
                                                            const xmlChar *name);
/* Append a copy of 'src' to the profile's list unless it holds one of that name; 3. */
PEMB_EXPORT status_t session_cfg_copy_event_handler(struct session_cfg_t_ *cfg,
                                                    const event_handler_cfg_t *src);
/* Free every copy of the profile's list. */
PEMB_EXPORT void clean_session_event_handlers(struct session_cfg_t_ *cfg);
/* Every copy of the profile's list in help mode 'mode'. */
PEMB_EXPORT void show_event_handler_session(struct server_cb_t_ *server_cb,
                                            const struct session_cfg_t_ *cfg, uint32_t mode);
/* The notification callback: runs the first handler of the session profile's list that
 * matches module and event (P1 script, P2 handler, P3 module, P4 event, P5 eventTime,
 * P6 the file, P7 the session profile, P8 the server address when known). Over-long
 * file names or command lines (4095 bytes) are refused with a message. */
PEMB_EXPORT void script_event_notif_handler(struct session_cb_t_ *session_cb,
                                            const xmlChar *modname, const xmlChar *event,
                                            const xmlChar *event_time,
                                            struct val_value_t_ *event_val);
/* The notification file for 'event_time' in 'dir': "<dir>/tessor-event-<time>.xml" with
 * every character of the time but letters, digits and ".:+-" replaced by "_" (NULL time:
 * "none"). 106 when it would not fit 'bufflen' or 4095 bytes. */
PEMB_EXPORT status_t event_handler_file_path(const xmlChar *dir, const xmlChar *event_time,
                                             xmlChar *buff, uint32_t bufflen);
/* The first saved handler for this module and event whose script and shell-script are
 * both set and equal to the given ones (both must be given); NULL otherwise. */
PEMB_EXPORT event_handler_cfg_t *find_event_handler_profile_match(
    struct server_cb_t_ *server_cb, const xmlChar *module_name, const xmlChar *event_name,
    const xmlChar *script, const xmlChar *shell_script);
/* A connected session's profile uses the handler 'name'. */
PEMB_EXPORT bool check_event_handler_is_connected(struct server_cb_t_ *server_cb,
                                                  const xmlChar *name);
/* The saved session profile for handler and device, named 'session_name' or
 * "<handler>-to-<device>" (registered as an alias of the block). Such a profile must
 * exist: one made of a device and a handler alone would have no user (274, said). */
PEMB_EXPORT struct session_cfg_t_ *session_cfg_for_event_handler_device(
    struct server_cb_t_ *server_cb, event_handler_cfg_t *handler, struct device_cfg_t_ *device,
    const xmlChar *session_name, status_t *res);
/* Start a session for the handler 'handler_name' to the device 'device_name': 2001 when
 * either is missing, 258 when 'session_name' names a profile of another handler or
 * device, 274 when no profile with a user exists; else the session start's status. */
PEMB_EXPORT status_t connect_event_handler_to_device(const xmlChar *handler_name,
                                                     const xmlChar *device_name,
                                                     const xmlChar *session_name);
#endif
