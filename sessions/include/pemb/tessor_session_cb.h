/*
 * The session control block: what the engine knows about one session to one server,
 * its own copy of the per-session settings, its place in the session state machine and
 * what its outstanding request is for. Every server control block owns a queue of them,
 * sorted by name, and points at the current one; the first, "default", lives as long as
 * its server control block.
 *
 * The record holds what the server control block and the settings need today; the
 * per-connection state of later services (locks, keepalive, module lists, pipes, pager,
 * subscriptions) joins it with those services.
 *
 * Not for: connecting (the session handler), saved profiles (tessor_sessions.h).
 */
#ifndef VELORIN_PEMB_TESSOR_SESSION_CB_H
#define VELORIN_PEMB_TESSOR_SESSION_CB_H

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include "mgr/mgr_io.h"
#include "qorv/ses.h"
#include "pemb/pemb_export.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_vars.h"
#include "qorv/dlq.h"
#include "qorv/tstamp.h"
#include "qorv/xml_util.h"

struct server_cb_t_;

/* What the outstanding request of a session is for (its reply is dispatched by it). */
#define CMD_MODE_NONE 0u
#define CMD_MODE_NORMAL 1u

/* Room for the creation time stamp. */
#define SESSION_CB_TSTAMP_LEN (TSTAMP_MIN_SIZE + 10)

typedef struct session_cb_t_ {
    dlq_hdrT qhdr;
    session_cfg_t *session_cfg;     /* profile it was started from; NULL: default session */
    bool cfg_owned;                 /* the profile is freed with the record */
    session_vars_t session_vars;    /* the session's own settings block */
    bool is_default;
    /* RPC timing statistics */
    bool time_rpcs_active;
    xmlChar *rpc_stats_path;
    const xmlChar *rpc_stats_file;  /* the settings' file name at creation */
    FILE *rpc_stats_fp;
    bool autoconfig_saved;          /* the autoconfig setting at creation */
    xmlChar *deferred_line;
    uint32_t state;                 /* mgr_io_state_t number */
    uint32_t mgr_sid;               /* 0: no manager session */
    uint32_t keepalive_flag;
    uint32_t command_mode;
    uint32_t saved_command_mode;
    bool ready;
    bool deleted;
    uint32_t closed_sid;
    xmlChar created[SESSION_CB_TSTAMP_LEN];
    bool is_callhome;
    /* modules the session uses: its own list (modptr_t records, owned) and the list of
     * a shared module set when it uses one (not owned; NULL: none) */
    dlq_hdrT modptrQ;
    dlq_hdrT *shared_modptrQ;
    bool config_mode;               /* the session is in configuration mode */
    /* configuration mode: edits waiting to be applied and the edit in progress */
    dlq_hdrT config_editQ;                      /* config_edit_t; owned */
    struct val_value_t_ *config_etree;          /* the edit tree; owned */
    struct val_value_t_ *config_editval;        /* current edit value, in config_etree */
    struct val_value_t_ *config_linestart_val;  /* its parent where the line started */
    struct val_value_t_ *config_curval;         /* current parent value */
    struct val_value_t_ *config_delete_clone;   /* current list-entry value */
    struct obj_template_t_ *config_obj;         /* current object */
    bool config_edit_pending;                   /* an edit is marked pending */
    bool show_data_active;          /* the console completes a show data path */
    uint32_t show_mode;             /* show mode of the current show command */
    bool candidate_supported;       /* the server has the candidate datastore */
    bool startup_supported;         /* ... and a distinct startup datastore */
    bool get_data_fixed;            /* get-data's output node was made a root */
    xmlChar *config_id;             /* from the server's capabilities; owned */
    /* connecting */
    xmlChar *entry_point;           /* RESTCONF entry point of the connect; owned */
    const xmlChar *default_target;  /* datastore edits write: "candidate", "running"
                                     * or NULL (none writable) */
    bool output_shown;              /* connect logged a line: redraw the prompt */
    bool callhome_tls;              /* an accepted call-home connection runs TLS */
} session_cb_t;

/* A new record for 'session_cfg' (NULL: the default session), not queued: state 1,
 * command mode 1, the global per-session settings copied. NULL when memory runs out
 * (logged). */
PEMB_EXPORT session_cb_t *new_session_cb(struct server_cb_t_ *server_cb,
                                         session_cfg_t *session_cfg);
/* new_session_cb, then insert into the block's queue by profile name (records without
 * a profile keep their place). NULL on failure or for a NULL block. */
PEMB_EXPORT session_cb_t *add_session_cb(struct server_cb_t_ *server_cb,
                                         session_cfg_t *session_cfg);
/* Free the record and everything it owns; it must already be unlinked. NULL is fine. */
PEMB_EXPORT void free_session_cb(session_cb_t *session_cb);
/* Unlink and free every record of the block's queue; the default one only with 'all'. */
PEMB_EXPORT void clean_session_cbQ(struct server_cb_t_ *server_cb, bool all);
/* Unlink and free one non-default record; the default session becomes current when
 * the record was current. */
PEMB_EXPORT void delete_one_session_cb(struct server_cb_t_ *server_cb, session_cb_t *session_cb);
/* "default": the default record; any other name: the record whose profile has it. */
PEMB_EXPORT session_cb_t *find_session_cb(struct server_cb_t_ *server_cb, const xmlChar *name);
/* The profile's name, else "default" (also for NULL). */
PEMB_EXPORT const xmlChar *get_session_name(const session_cb_t *session_cb);
/* Connected: state 3 and states 5 to 8 (bring-up does not count). */
PEMB_EXPORT bool session_connected(const session_cb_t *session_cb);
PEMB_EXPORT uint32_t session_connected_count(struct server_cb_t_ *server_cb);
/* Forget the block's reconnect context (both names freed, flag cleared). NULL is fine. */
PEMB_EXPORT void server_clear_context_reconnect(struct server_cb_t_ *server_cb);

/* Copy the current global per-session settings into the session's block. 0; 2 for
 * NULL; 3 when memory runs out (the block keeps its old default-module). */
PEMB_EXPORT status_t update_session_cb_vars(session_cb_t *session_cb);

/* ---- the session state machine (the manager library's loop calls these) ---- */

/* One pass over every server control block and session. So far sessions are never
 * connected: a shutdown request moves each to state 10, and an idle session (state 2)
 * with nothing outstanding becomes ready for the next line when it is current. */
PEMB_EXPORT void tessor_session_handler(void);
/* The manager library reports a closed session. */
PEMB_EXPORT void tessor_session_closed_handler(ses_id_t sid);
/* After a pass in which sessions closed. */
PEMB_EXPORT void tessor_session_closed_handler_cleanup(bool flag);

/* ---- connecting ---- */

/* Connect the default session of program mode 2 to the local server. Not available
 * yet: 273, logged. */
PEMB_EXPORT status_t tessor_server_connect(struct server_cb_t_ *server_cb,
                                           session_cb_t *session_cb);
/* The connect command proper ('rpc' and 'line' NULL at start-up). Not available yet:
 * 273, logged. */
PEMB_EXPORT status_t do_connect_ex(struct server_cb_t_ *server_cb, session_cb_t *session_cb,
                                   struct obj_template_t_ *rpc, const xmlChar *line,
                                   uint32_t len, bool startup);

#endif
