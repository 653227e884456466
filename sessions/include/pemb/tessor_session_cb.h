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
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "mgr/mgr_io.h"
#include "mgr/mgr_ses.h"
#include "qorv/ses.h"
#include "pemb/pemb_export.h"
#include "pemb/tessor_more.h"
#include "pemb/tessor_pipe.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_vars.h"
#include "qorv/dlq.h"
#include "qorv/tstamp.h"
#include "qorv/xml_util.h"

struct server_cb_t_;
struct mgr_rpc_rpy_t_;
struct val_value_t_;

/* Room for a recorded request's message-id (the manager library numbers its requests). */
#define TESSOR_MSGID_SIZE 24

/* What the outstanding request of a session is for (its reply is dispatched by it).
 * Typed commands run in CMD_MODE_NONE; the engine's own follow-up work sets its mode
 * before it sends. 16 and 17 are not used. */
#define CMD_MODE_NONE 1u
#define CMD_MODE_AUTOLOAD 2u
#define CMD_MODE_AUTOLOAD_GET_SCHEMA 3u
#define CMD_MODE_AUTOLOAD_NETCONF_SUBMODULE 4u
#define CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER 5u
#define CMD_MODE_AUTOLOAD_MODULES_STATE 6u
#define CMD_MODE_AUTOLOAD_SUBMODULE 7u
#define CMD_MODE_AUTOLOCK 8u
#define CMD_MODE_AUTOUNLOCK 9u
#define CMD_MODE_AUTODISCARD 10u
#define CMD_MODE_AUTOCONFIG 11u
#define CMD_MODE_AUTONOTIF 12u
#define CMD_MODE_AUTOTEST 13u
#define CMD_MODE_CONFIG_APPLY 14u
#define CMD_MODE_SAVE 15u
#define CMD_MODE_GETWALK 18u
#define CMD_MODE_SM_INFO 19u
#define CMD_MODE_SID_INFO 20u
#define CMD_MODE_USERGET 21u
#define CMD_MODE_EDIT_ALL 22u   /* delete-all or remove-all reads the instances */

/* The save a server needs, from its target and startup kinds. */
typedef enum save_commands_t_ {
    SAVE_CMDS_NONE = 0,
    SAVE_CMDS_COMMIT = 1,
    SAVE_CMDS_COPY_STARTUP = 2,
    SAVE_CMDS_COMMIT_AND_COPY = 3
} save_commands_t;

/* Lock states of one datastore lock record. */
#define LOCK_STATE_NONE 1u
#define LOCK_STATE_REQUEST_SENT 2u
#define LOCK_STATE_TEMP_ERROR 3u
#define LOCK_STATE_FATAL_ERROR 4u
#define LOCK_STATE_LOCKED 5u
#define LOCK_STATE_RELEASE_SENT 6u
#define LOCK_STATE_RELEASED 7u

/* Lock indexes: running, candidate, startup. */
#define SESSION_LOCK_COUNT 3u

/* One datastore lock of a session. */
typedef struct lock_cb_t_ {
    const char *config_name;        /* "running", "candidate", "startup" */
    uint32_t config_id;             /* 0, 1, 2 */
    uint32_t lock_state;            /* LOCK_STATE_ */
    time_t start_time;
    uint32_t lock_used;             /* the lock is part of the current get-locks */
} lock_cb_t;

/* A module that failed to load for a session. */
typedef struct failedptr_t_ {
    dlq_hdrT qhdr;
    xmlChar *modname;
    xmlChar *revision;
    status_t res;
} failedptr_t;

/* A UDP-Notif publisher of the collector session: its modules and SID tree. */
typedef struct publisher_cxt_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;                  /* the publisher's address text: the lookup key */
    xmlChar *name2;
    uint32_t sid_tree_id;
    dlq_hdrT modQ;                  /* modules loaded for the publisher */
    dlq_hdrT modptrQ;               /* modptr_t; owned */
    status_t autoload_res;          /* left by module loading for the collector */
} publisher_cxt_t;

/* Post-connect chain steps (one flag each, once per connection). */
#define SESSION_POST_CONNECT_FLAGS 9u
#define PC_CHAIN_STARTED 0u
#define PC_SUBSCRIBE_CAPS 1u
#define PC_CAP_REPORT 2u
#define PC_SM_INFO 3u
#define PC_SM_YANGLIB 4u
#define PC_SM_REPORT 5u
#define PC_SM_STATE 6u          /* 1 mount points applied, 3 YANG libraries fetched */
#define PC_SID_REQUESTED 7u
#define PC_SID_RECEIVED 8u

/* Room for the creation time stamp. */
#define SESSION_CB_TSTAMP_LEN (TSTAMP_MIN_SIZE + 10)

/* The subscription capabilities of a session's server (tessor_subscribe). */
typedef struct subscribe_caps_t_ {
    bool old_notifs;        /* RFC 5277 notification capability */
    bool interleave;
    bool cancel;            /* harvane-system defines cancel-subscription */
    bool dynamic;           /* ietf-subscribed-notifications: establish-subscription */
    bool delete_sub;        /* ... delete-subscription */
    bool configured;        /* ... feature configured */
    bool filters;           /* ... container filters */
    bool replay;            /* ... feature replay */
    bool encode_xml;
    bool encode_json;
    bool encode_cbor;       /* a module of the session defines the identity encode-cbor */
    bool yang_push;         /* ietf-yang-push */
    bool on_change;         /* ... feature on-change */
} subscribe_caps_t;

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
    bool saved_time_rpcs;           /* the session's own flags before timing started */
    bool saved_time_rpcs_stats;
    bool saved_echo_replies;
    bool target_is_candidate;
    bool autoconfig_saved;          /* the autoconfig setting at creation */
    uint8_t post_connect[SESSION_POST_CONNECT_FLAGS];   /* PC_ steps done */
    bool notifs_started;
    bool dump_next_reply;           /* print the next reply's data once as a full dump */
    bool shutdown_sent;
    bool close_sent;
    bool stop_requested;
    bool quiet_reply;               /* do not print the next reply's data */
    bool report_done;               /* the capability report was printed */
    bool controller_active;
    bool no_reconnect;              /* never reconnected; deleted with its profile */
    bool stop_kind3;
    xmlChar *deferred_line;
    uint32_t state;                 /* mgr_io_state_t number */
    uint32_t mgr_sid;               /* 0: no manager session */
    uint32_t keepalive_flag;        /* 0, 2 gone, 3 idle (keepalive), 4 busy, 5 closed */
    uint32_t command_mode;          /* CMD_MODE_ */
    uint32_t saved_command_mode;
    /* The request of a save's step (its <commit>, its copy to startup) whose reply the
     * save's outcome waits for, whatever the command mode by then (tessor_save.h). */
    uint8_t save_step;              /* SAVE_STEP_; 0: none */
    uint32_t save_step_sid;         /* its manager session */
    char save_step_msgid[TESSOR_MSGID_SIZE];   /* its message-id */
    /* The engine's own request whose reply the owner of the command mode waits for
     * (module retrieval and its module-list reads): a reply with another message-id is
     * not the owner's. An empty id: nothing recorded, the owner takes what comes. */
    uint32_t owner_sid;             /* its manager session */
    char owner_msgid[TESSOR_MSGID_SIZE];       /* its message-id */
    /* delete-all / remove-all waiting for the instances it reads (CMD_MODE_EDIT_ALL) */
    uint8_t edit_all_op;                        /* op_editop_t */
    uint32_t edit_all_timeout;
    struct obj_template_t_ *edit_all_obj;       /* the target; NULL when none waits */
    bool ready;
    bool deleted;
    uint32_t closed_sid;
    /* datastore locks */
    bool locks_active;
    bool locks_waiting;
    uint8_t locks_cur_cfg;          /* lock being worked on: 0 running, 1 candidate, 2 startup */
    uint32_t locks_timeout;         /* seconds */
    uint32_t locks_retry_interval;  /* seconds */
    bool locks_cleanup;
    time_t locks_start;
    lock_cb_t lock_cb[SESSION_LOCK_COUNT];
    dlq_hdrT deviationQ;            /* saved deviations */
    bool get_schema_ok;             /* missing modules may be fetched with <get-schema> */
    dlq_hdrT searchresultQ;         /* modules found by the capability check */
    dlq_hdrT failedQ;               /* failedptr_t; owned */
    dlq_hdrT searchresultQ2;        /* second search-result queue of module loading */
    xmlChar created[SESSION_CB_TSTAMP_LEN];
    bool config_error;              /* a reply carried an <rpc-error> */
    /* keepalive and reconnect */
    uint32_t keepalive_timer;       /* timer id; 0: none */
    bool keepalive_pending;         /* a keepalive OPTIONS request is outstanding */
    uint32_t reconnect_timer;       /* timer id (the default session only) */
    uint32_t reconnect_attempts;
    bool reconnect_wanted;
    bool reconnect_registered;
    /* HTTP sessions */
    uint32_t http_status;           /* status of the last failed reply */
    bool http_error;
    bool http_error_no_reconnect;   /* status 500: no reconnect */
    bool entry_point_pending;       /* RESTCONF entry-point request outstanding */
    bool modules_state_pending;     /* modules-state request outstanding */
    bool capabilities_done;
    xmlChar *yanglib_setid;         /* content-id or module-set-id; owned */
    xmlChar *modules_state;         /* saved module-state data; owned */
    struct val_value_t_ *sid_info;  /* owned */
    uint32_t sid_tree_id;
    bool autoload_active;
    bool autoload_from_cache;
    bool is_callhome;
    struct session_cb_t_ *client_session;
    struct session_cb_t_ *schema_server_session;
    bool discard_pending;           /* a <discard-changes> is due after a failed <commit> */
    bool discard_sent;              /* that <discard-changes> is out, its reply to come */
    struct val_value_t_ *walk_request;  /* owned */
    bool walk_start;
    bool walk_asking;               /* get-walk waits for the user's go-on answer */
    struct val_value_t_ *walk_last_keys;  /* the next page's last-keys; owned */
    bool walk_assign;               /* an assignment waits for the whole walk */
    struct val_value_t_ *walk_result;   /* the pages so far, for that assignment; owned */
    bool keep_last_reply;
    struct val_value_t_ *last_reply;    /* owned */
    bool ch_ready_reported;
    xmlChar *notif_cap_text;        /* owned */
    xmlChar *notif_cap_text2;       /* owned */
    bool notif_cap_active;
    xmlChar *zmq_header;            /* owned */
    xmlChar *zmq_command;           /* owned */
    bool zmq_reply_pending;
    status_t zmq_failure;           /* a failed step the owed, deferred reply carries */
    xmlChar *userget_line;          /* owned */
    struct autotest_cb_t_ *autotest_cb;     /* auto-test state (its owner frees it) */
    dlq_hdrT active_yangmapQ;       /* model maps active for the session's modules */
    dlq_hdrT config_objectQ;        /* GUI client: config objects, by name then module */
    dlq_hdrT notif_objectQ;         /* GUI client: notification objects, by name */
    struct val_value_t_ *yanglib_data;  /* the session's YANG library data */
    uint32_t yanglib_flags;
    dlq_hdrT subscriptionQ;         /* subscriptions of the session */
    struct subscribe_cb_t_ *pending_subscription;  /* start request awaiting its reply; in
                                                    * subscriptionQ */
    subscribe_caps_t subscribe_caps;    /* what the server offers, set after each connect */
    dlq_hdrT publisherQ;            /* publisher_cxt_t of the collector session; owned */
    struct publisher_cxt_t_ *cur_publisher; /* the publisher whose modules are in use */
    /* modules the session uses: its own list (modptr_t records, owned) and the list of
     * a shared module set when it uses one (not owned; NULL: none) */
    dlq_hdrT modptrQ;
    dlq_hdrT *shared_modptrQ;
    /* the compiled module set the session holds a reference to (tessor_modset_share);
     * reserved: held before its compile, not in use yet */
    struct shared_modset_t_ *modset;
    bool modset_reserved;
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
    /* configuration mode: the level, the line in progress, enable mode */
    uint8_t config_saved_autoconfig;            /* autoconfig when the mode began */
    bool config_added_nontop;                   /* last node added: list, leaf-list or below top */
    bool config_no;                             /* the line began with 'no' */
    uint8_t config_saved_altnames;              /* alt-names when the mode began */
    bool config_level_dirty;                    /* the level holds unsent changes */
    uint8_t config_saved_matchnames;            /* match-names when the mode began */
    uint8_t config_saved_matchexec;             /* match-names-exec-mode likewise */
    xmlChar *config_path;                       /* the level's path for the prompt; owned */
    struct val_value_t_ *config_datanode;       /* the level's node in config_tree */
    struct val_value_t_ *config_firstnew_val;   /* first node the line added */
    bool enable_mode;                           /* enable mode is active */
    bool config_from_enable;                    /* configuration mode came from enable mode */
    bool config_top_pending;                    /* a move to the top is under way */
    /* The level is a leaf's parent, reached by a leaf value: a next line naming no node
     * of the level is looked for in the levels above. */
    bool config_leaf_level;
    bool config_replace;                        /* the line sets again over a pending delete */
    bool config_replace_top;                    /* ... at the top level */
    bool config_do_reply;                       /* the outstanding reply answers a 'do'
                                                 * line: shown as outside the mode */
    /* the client's copy of the running configuration */
    struct val_value_t_ *config_tree;           /* <data> of the last <get-config>; owned */
    bool config_changed;                        /* the copy is stale */
    bool autoconfig_done;                       /* the first fetch was considered */
    bool autoconfig_error;                      /* the last fetch failed: no automatic refetch */
    bool autoconfig_update;                     /* the outstanding fetch is a refetch */
    bool notifs_active;                         /* the session receives notifications */
    bool show_data_active;          /* the console completes a show data path */
    uint32_t show_mode;             /* show mode of the current show command */
    struct obj_template_t_ *show_data_obj;  /* show data: the object the awaited reply holds */
    bool show_running_pending;      /* show running: print the copy the fetch brings */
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
    /* A connect that has not come up yet: what it changed, to be undone when it never
     * does (tessor_connect: connect_never_came_up). */
    xmlChar *connect_from;          /* the session current when it began; owned */
    bool current_when_up;           /* a call: made current once up, not while it connects */
    bool connect_new_profile;       /* its profile was made by a named connect */
    session_cfg_t *connect_replaced_cfg;    /* the saved profile that one replaced; owned */
    bool connect_failed;            /* a named connect's record left over: removed by
                                     * the next pass of the session handler */
    bool chosen_unconnected;        /* made current by "session set-current" while not
                                     * connected: it stays current (no other connected
                                     * session replaces it) until it connects or
                                     * another session is chosen */
    /* output of the current command: pipe, pager, capture */
    pipe_cb_t pipe_cb;
    more_cb_t more_cb;
    bool capture_active;
    const char *capture_file;       /* the capture file in use; NULL: none */
    /* notifications kept for the eventlog command: mgr_not_msg_t, oldest first */
    dlq_hdrT notif_eventlogQ;
    /* module retrieval (schema folder): the machine's state between replies */
    struct qorvmod_search_result_t_ *cur_searchresult;  /* fetch outstanding; in searchresultQ */
    struct sub_module_state_t_ *cur_submodule;          /* submodule fetch outstanding */
    bool get_schemas_pending;       /* "sget /netconf-state/schemas" outstanding */
    bool yanglib_autoload;          /* a YANG-library driven run is under way */
    dlq_hdrT cacheresultQ;          /* qorvmod_search_result_t; owned */
    xmlChar *module_set_id;         /* top-level module-set-id received; owned */
    xmlChar *sm_module_set_id;      /* that of the mount point saved last; owned */
    /* schema mount: the roots this session's modules define (qorv_sm_rootcb_t, owned) */
    dlq_hdrT rootcbQ;
    struct qorv_sm_rootcb_t_ *cur_rootcb;   /* root being loaded; in rootcbQ */
    bool sm_reported;
    uint32_t sm_state;              /* 0 none, 1 roots pending, 2 loading, 3 done */
    bool sm_yanglib_direct;
    /* the one deadline of the module retrieval at connect (monotonic ms; 0: none), so a
     * slow server costs the timeout setting once, not once per request */
    int64_t autoload_deadline_ms;
    /* SID information (tessor_cbor): the set identifier of the applied assignments
     * (owned) and whether a reply or cached copy with its data has been applied */
    xmlChar *sid_set_id;
    bool sid_info_ready;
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
/* Take one non-default record out of the block's queue (the default session becomes
 * current when the record was current; other records' links to it are cleared, its
 * keepalive timer stops). This is the one way a record leaves while the program runs:
 * it is freed by free_retired_session_cbs, between lines, so a command that holds it
 * across a question finds it unlisted, never freed. */
PEMB_EXPORT void delete_one_session_cb(struct server_cb_t_ *server_cb, session_cb_t *session_cb);
/* Take a profile out of its queue, to be freed with the retired records (a call-home
 * profile swept while a command may still hold its session). NULL is fine. */
PEMB_EXPORT void retire_session_cfg(session_cfg_t *session_cfg);
/* Free the records and profiles retired since the last call. Only between lines, where
 * no command holds a record: the event loop's own passes and the program's end. */
PEMB_EXPORT void free_retired_session_cbs(void);
/* Whether the record is still in the block's queue: a pointer kept across a pass of the
 * event loop may name a record the loop has retired since. */
PEMB_EXPORT bool session_cb_listed(struct server_cb_t_ *server_cb, const session_cb_t *session_cb);
/* After a read that let the event loop run (a question): whether the session the command
 * holds closed meanwhile, its record retired or, when it was connected before the read,
 * no longer connected. Then it says "session '<name>' closed while waiting for your
 * answer" ('name' taken before the read). */
PEMB_EXPORT bool session_cb_closed_during_read(struct server_cb_t_ *server_cb,
                                               const session_cb_t *session_cb,
                                               bool was_connected, const char *name);
/* "default": the default record; any other name: the record whose profile has it. */
PEMB_EXPORT session_cb_t *find_session_cb(struct server_cb_t_ *server_cb, const xmlChar *name);
/* The profile's name, else "default" (also for NULL). */
PEMB_EXPORT const xmlChar *get_session_name(const session_cb_t *session_cb);
/* Connected: state 3 and states 5 to 8 (bring-up does not count). */
PEMB_EXPORT bool session_connected(const session_cb_t *session_cb);
/* The manager library's session of this block: NULL for a NULL block, for a block with
 * no manager session, and once that session has gone. */
PEMB_EXPORT ses_cb_t *session_cb_get_scb(const session_cb_t *session_cb);
PEMB_EXPORT uint32_t session_connected_count(struct server_cb_t_ *server_cb);
/* Forget the block's reconnect context (both names freed, flag cleared). NULL is fine. */
PEMB_EXPORT void server_clear_context_reconnect(struct server_cb_t_ *server_cb);

/* Copy the current global per-session settings into the session's block. 0; 2 for
 * NULL; 3 when memory runs out (the block keeps its old default-module). */
PEMB_EXPORT status_t update_session_cb_vars(session_cb_t *session_cb);

/* Forget everything of one connection (modules, failed modules, search results, kept
 * notifications): state 2, command mode 1, no manager session. The record stays. */
PEMB_EXPORT void clean_session_cb_conn(session_cb_t *session_cb);

/* For the GUI client: rebuilds the session's lists of configuration and notification
 * objects (config_objectQ, notif_objectQ) from its modules. */
PEMB_EXPORT void setup_gui_client_data(session_cb_t *session_cb);
/* Reset the post-connect steps before a new connection on the same record. */
PEMB_EXPORT void clean_session_cb_vars(session_cb_t *session_cb);
/* is_callhome, else the profile's call-home flag; false for NULL. */
PEMB_EXPORT bool session_is_callhome(const session_cb_t *session_cb);
/* The profile's call-home flag only. */
PEMB_EXPORT bool is_callhome_session(const session_cb_t *session_cb);
/* Free a kept reply and keep the next one. */
PEMB_EXPORT void setup_session_last_reply(session_cb_t *session_cb);
/* Hand over the kept reply (the caller frees it) and stop keeping. */
PEMB_EXPORT struct val_value_t_ *take_session_last_reply(session_cb_t *session_cb);
/* The save the server of 'mscb' needs (its back pointer gives the default target). */
PEMB_EXPORT save_commands_t save_operation_needed(const mgr_scb_t *mscb);
/* The current publisher's SID tree id, else the session's own; 0 for NULL. */
PEMB_EXPORT uint32_t get_sid_tree_id(const session_cb_t *session_cb);
/* The publisher context named 'name' (exact), or a new one appended (*created true).
 * 233 for a missing argument; 3 when memory runs out. */
PEMB_EXPORT status_t get_publisher_cxt(struct server_cb_t_ *server_cb, session_cb_t *session_cb,
                                       const xmlChar *name, publisher_cxt_t **cxt,
                                       bool *created);
PEMB_EXPORT void free_publisher_cxt(publisher_cxt_t *cxt);
/* cur_publisher is set; NULL logs an internal error and gives false. */
PEMB_EXPORT bool session_is_publisher(const session_cb_t *session_cb);

/* ---- the session state machine (the manager library's loop calls these) ---- */

/* One pass over every server control block and session: finish bring-ups, notice
 * time-outs, lost sessions, the break key and shutdown, run the post-connect steps and
 * mark the current session ready for the next line. Never blocks. */
PEMB_EXPORT void tessor_session_handler(void);
/* The same pass from the line editor's idle callback, while a line is being read: a
 * connect or reconnect started meanwhile is brought up without waiting for the line. */
PEMB_EXPORT void tessor_session_handler_idle(void);
/* The session is connecting, bringing up, or connected with its post-connect steps not
 * done yet. */
PEMB_EXPORT bool session_bringup_pending(const session_cb_t *session_cb);
/* The manager library's hook for its session states: a transport is up (state 4). */
PEMB_EXPORT void tessor_session_state_hook(void *session_cb, uint32_t state);
/* A session waiting for its schema server (command mode 5) starts module loading once
 * that session is connected. */
PEMB_EXPORT void check_session_autoload_hold(struct server_cb_t_ *server_cb,
                                             session_cb_t *session_cb, ses_cb_t *scb);
/* The NETCONF keepalive of an idle session: nothing is sent. 0. */
PEMB_EXPORT status_t send_keepalive_get(struct server_cb_t_ *server_cb);

/* ---- replies by command mode ---- */

/* Move the session out of the reply wait, hand the reply to the owner of its command
 * mode, keep it for a waiting caller, complete a close. 'errtag' is the error tag of the
 * first rpc-error (18: none). 0, or the owner's failure; 4 in a mode that expects none.
 * A failure of get-locks, auto-test, configuration-mode apply or save (2001 of the save
 * after an apply too) keeps nothing of the reply and is what a waiting gateway request
 * is answered with. */
PEMB_EXPORT status_t process_session_reply(struct server_cb_t_ *server_cb,
                                           session_cb_t *session_cb, ses_cb_t *scb,
                                           mgr_scb_t *mscb, struct mgr_rpc_rpy_t_ *rpy,
                                           bool anyerrors, uint32_t errtag);

/* Requests out on the session, waiting for their replies (0 without a manager session). */
PEMB_EXPORT uint32_t session_requests_out(session_cb_t *session_cb);
/* The message-id of the request last sent on the session, into 'msgid' (room 'len'),
 * when more than 'before' requests are out now. false, and nothing copied, when no new
 * request is out or its id is missing or does not fit. */
PEMB_EXPORT bool session_sent_msgid(session_cb_t *session_cb, uint32_t before, char *msgid,
                                    size_t len);
/* The request just sent (more than 'before' out now) is the command-mode owner's: only
 * the reply with its message-id goes to the owner. Without an id nothing is recorded. */
PEMB_EXPORT void note_owner_request(session_cb_t *session_cb, uint32_t before);
/* Whether 'rpy' is for the owner of the session's command mode: true unless the owner's
 * request was recorded and the reply carries another message-id. */
PEMB_EXPORT bool reply_is_owners(const session_cb_t *session_cb,
                                 const struct mgr_rpc_rpy_t_ *rpy);

/* ---- keepalive, reconnect, closing ---- */

/* Keepalive timer callback (RESTCONF and YANG-API: an OPTIONS request). */
PEMB_EXPORT status_t session_send_keepalive(const xmlChar *server_name,
                                            const xmlChar *session_name, void *cookie,
                                            double elapsed);
PEMB_EXPORT status_t session_register_auto_reconnect(struct server_cb_t_ *server_cb,
                                                     session_cb_t *session_cb,
                                                     session_cfg_t *session_cfg);
PEMB_EXPORT void session_unregister_auto_reconnect(struct server_cb_t_ *server_cb,
                                                   const xmlChar *name);
/* Reconnect timer callback: one attempt. */
PEMB_EXPORT status_t session_auto_reconnect(const xmlChar *server_name,
                                            const xmlChar *session_name, void *cookie,
                                            double elapsed);
/* Start the session of a profile, or the default session, by name (see
 * tessor_session_cmds.h). */
PEMB_EXPORT status_t handle_start_session(struct server_cb_t_ *server_cb, const xmlChar *name);
/* Run the first due reconnect timer; true when one ran. */
PEMB_EXPORT bool check_auto_reconnect_timer(struct server_cb_t_ *server_cb);
/* The manager library reports a closed session. */
PEMB_EXPORT void tessor_session_closed_handler(ses_id_t sid);
/* After a pass in which sessions closed: delete what nobody will reconnect. */
PEMB_EXPORT void tessor_session_closed_handler_cleanup(bool flag);
/* True while the core session is not marked closed; a closed one is freed (its id read
 * first) and its closed handler run: false. False for NULL. */
PEMB_EXPORT bool check_session_deleted(ses_cb_t *scb);
/* Print (with 'store' also record) the capability report of a new session. */
PEMB_EXPORT bool report_capabilities(struct server_cb_t_ *server_cb, session_cb_t *session_cb,
                                     ses_cb_t *scb, bool store, uint32_t mode);
/* Match the server's module capabilities against the local module sources. */
PEMB_EXPORT void check_module_capabilities(struct server_cb_t_ *server_cb,
                                           session_cb_t *session_cb, ses_cb_t *scb);

/* ---- connecting ---- */

/* Connect the default session of program mode 2 to the local server (a new session of
 * the block, started at once). */
PEMB_EXPORT status_t tessor_server_connect(struct server_cb_t_ *server_cb,
                                           session_cb_t *session_cb);
/* The connect command proper ('rpc' and 'line' NULL at start-up): the default session,
 * its parameters from the line, the start-up parameters or the prompts. */
PEMB_EXPORT status_t do_connect_ex(struct server_cb_t_ *server_cb, session_cb_t *session_cb,
                                   struct obj_template_t_ *rpc, const xmlChar *line,
                                   uint32_t len, bool startup);

#endif
