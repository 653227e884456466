/*
 * Configuration mode: typed lines of node names and values become edits of the current
 * session's configuration. The user enters with `config term` (or `config` in enable
 * mode), walks the configuration by naming containers and list entries with their keys,
 * sets leaves and leaf-lists, deletes with `no`, and leaves with `exit` or `return`.
 *
 * Here: the mode's state in the session control block, entering and leaving, the line
 * grammar and its keywords, the edit tree the lines build (tessor_config.cpp); the
 * pending edits, the three send policies and the <edit-config> payload
 * (tessor_config_apply.cpp).
 *
 * Not for: the client's copy of the running configuration (tessor_autoconfig), the
 * enable password (tessor_passwd), completion in configuration mode.
 */
#ifndef VELORIN_PEMB_TESSOR_CONFIG_H
#define VELORIN_PEMB_TESSOR_CONFIG_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;
struct val_value_t_;
struct config_edit_t_;
struct mgr_rpc_rpy_t_;

/* config-edit-mode values */
#define CONFIG_EDIT_MODE_LINE 1u
#define CONFIG_EDIT_MODE_LEVEL 2u
#define CONFIG_EDIT_MODE_MANUAL 3u

/* Handlers of the client commands `config` and `exit`. */
PEMB_EXPORT status_t do_config(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                               struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_exit(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                             struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);

/* One line in configuration or enable mode. A failed line leaves the edit tree, the
 * level, the pending edits and the prompt as they were before it. */
PEMB_EXPORT status_t handle_config_input(struct server_cb_t_ *server_cb,
                                         struct session_cb_t_ *session_cb, const xmlChar *line);

PEMB_EXPORT void start_config_mode(struct server_cb_t_ *server_cb,
                                   struct session_cb_t_ *session_cb);
PEMB_EXPORT void exit_config_mode(struct server_cb_t_ *server_cb,
                                  struct session_cb_t_ *session_cb);
/* The session ended while in configuration mode. */
PEMB_EXPORT void force_exit_config_mode(struct server_cb_t_ *server_cb,
                                        struct session_cb_t_ *session_cb);
/* Before 'newtree' replaces config_tree: move config_datanode to the node of 'newtree'
 * with the same path (list entries matched by their keys); NULL when it is gone. */
PEMB_EXPORT void config_check_transfer(struct session_cb_t_ *session_cb,
                                       struct val_value_t_ *newtree);
/* The operation of a `no` line: 7 (remove) on protocols 2 and 4, else 4 (delete). */
PEMB_EXPORT uint8_t get_del_op(struct session_cb_t_ *session_cb);
/* Rebuild config_path from the level (NULL at the top). */
PEMB_EXPORT status_t set_config_path(struct session_cb_t_ *session_cb);
/* Set config_datanode to the node of config_tree at the current level. */
PEMB_EXPORT void config_set_datanode(struct session_cb_t_ *session_cb);

/* ---- pending edits and apply (tessor_config_apply.cpp) ---- */

/* The current edit tree becomes a pending edit or merges into the matching one. */
PEMB_EXPORT status_t add_edit(struct session_cb_t_ *session_cb);
/* The end-of-line step of a line that makes an edit. */
PEMB_EXPORT status_t handle_add_edit(struct server_cb_t_ *server_cb,
                                     struct session_cb_t_ *session_cb,
                                     struct obj_template_t_ *startobj, bool send, bool gotleaf);
/* Send every pending edit as one <edit-config>. The queue keeps every edit that was not
 * sent. */
PEMB_EXPORT status_t process_apply(struct server_cb_t_ *server_cb,
                                   struct session_cb_t_ *session_cb);
/* Whether the edit changes the client's copy of the running configuration. A stale
 * or missing copy counts as a change. */
PEMB_EXPORT bool check_edit(struct session_cb_t_ *session_cb, struct config_edit_t_ *edit);
/* Drop every pending edit. */
PEMB_EXPORT void clear_config_edits(struct session_cb_t_ *session_cb);
/* Benchmarks: 'hook' sees the finished <config> payload of every process_apply just
 * before it is sent (NULL: none), so the payload's build can be timed apart from the send. */
typedef void (*config_payload_hook_t)(const struct val_value_t_ *payload);
PEMB_EXPORT void config_set_payload_hook(config_payload_hook_t hook);
/* The reply to a configuration-mode <edit-config> (command mode 14): 274 when the server
 * refused it, else the save that follows (0 once sent or when the server needs none, or
 * the failure of its send; its steps' replies answer for themselves, tessor_save.h); 0
 * when commits are the user's (config-commit-mode). */
PEMB_EXPORT status_t config_apply_reply(struct server_cb_t_ *server_cb,
                                        struct session_cb_t_ *session_cb, bool anyerrors);
/* A reply of a session: when it answers a group member's copy of a configuration-mode
 * <edit-config>, whether the member took it ('failed': refused) decides its commit. */
PEMB_EXPORT void config_apply_member_reply(const struct session_cb_t_ *member,
                                           const struct mgr_rpc_rpy_t_ *rpy, bool failed);
/* Once no member of the session's group waits for a reply: the save of a group apply
 * that waited for its members' edit replies. True when it sent something (the line waits
 * on), false when nothing was due or nothing went out. */
PEMB_EXPORT bool config_apply_group_save(struct server_cb_t_ *server_cb,
                                         struct session_cb_t_ *session_cb);
/* The record is freed: what the group applies kept of it goes too, so that a record
 * made later at its address starts with none of it. */
PEMB_EXPORT void config_apply_forget(const struct session_cb_t_ *session_cb);
/* Whether a group apply of the session is still followed (its members' edit replies or
 * its save to come). */
PEMB_EXPORT bool config_apply_group_open(const struct session_cb_t_ *session_cb);
/* Tell the user that a configuration-mode apply took effect in running: its commit went
 * through ('committed'), or its edit did on a server without a commit. */
PEMB_EXPORT void config_apply_done(struct server_cb_t_ *server_cb,
                                   struct session_cb_t_ *session_cb, bool committed);

/* ---- the client's copy of the running configuration (tessor_autoconfig.cpp) ---- */

/* Register the configuration-change notification handlers. Non-zero ends start-up. */
PEMB_EXPORT status_t autoconfig_init(void);
/* Unregister them. */
PEMB_EXPORT void autoconfig_cleanup(void);
/* The first fetch of the copy (command mode 11 on success). */
PEMB_EXPORT status_t start_autoconfig_retrieval(struct server_cb_t_ *server_cb,
                                                struct session_cb_t_ *session_cb);
/* The first fetch once a session is ready: start_autoconfig_retrieval, unless the
 * server's entity tag and the session's config id are the same (2001, nothing sent). */
PEMB_EXPORT status_t start_first_autoconfig(struct server_cb_t_ *server_cb,
                                            struct session_cb_t_ *session_cb);
/* A refetch from datastore 'cfgid' (0 running). */
PEMB_EXPORT status_t start_update_config(struct server_cb_t_ *server_cb,
                                         struct session_cb_t_ *session_cb, uint32_t cfgid);
/* Build and send <get-config> of 'source'. */
PEMB_EXPORT status_t send_get_config_pdu_to_server(struct server_cb_t_ *server_cb,
                                                   struct session_cb_t_ *session_cb,
                                                   const xmlChar *source);
/* Handler of the client command `update-config`. */
PEMB_EXPORT status_t do_update_config(struct server_cb_t_ *server_cb,
                                      struct session_cb_t_ *session_cb,
                                      struct obj_template_t_ *rpc, const xmlChar *line,
                                      uint32_t len);
/* TRUE when the copy is known to hold what the server holds: fetched, not marked stale,
 * and the server's change notifications reach the session. Otherwise another client may
 * have changed the server's configuration since. */
PEMB_EXPORT bool autoconfig_copy_current(struct session_cb_t_ *session_cb);
/* Mark the copy stale after an own edit when no change notification will do it. */
PEMB_EXPORT void trigger_autoconfig_update(struct session_cb_t_ *session_cb);
/* The reply to an autoconfig <get-config> (command mode 11); 'reply' is taken when
 * its data is stored (*reply set to NULL). */
PEMB_EXPORT void autoconfig_handle_reply(struct server_cb_t_ *server_cb,
                                         struct session_cb_t_ *session_cb,
                                         struct val_value_t_ **reply, bool failed);
/* TRUE when a typed line must wait for a refetch of the copy: live session, autoconfig
 * on, the copy stale and no failed fetch. */
PEMB_EXPORT bool autoconfig_refetch_due(struct session_cb_t_ *session_cb);

#endif
