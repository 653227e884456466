/*
 * Server control blocks and their registry.
 *
 * A server_cb_t is one named client context: its sessions and the current one, the
 * saved profiles it loaded, its line editor and history, its pending result assignment
 * and the per-context state of the services. Start-up creates "default"; hosts may
 * create more. Every block lives in one process-wide registry keyed by a quib::Token of
 * the domain "server_cbs", with a second map of alias tokens; one recursive mutex
 * guards both maps, so a lookup may run inside a walk (all_server_cbs) or inside
 * create_server_cb. The blocks themselves are not locked: they belong to the engine
 * thread.
 *
 * Lookups never fail loudly: they give NULL (or the default block when the caller asks
 * for that fallback). Aliases are never removed; an alias whose target is gone resolves
 * to nothing, and a chain of aliases that loops back on itself resolves to nothing too.
 *
 * Also here, per block: the command table (local commands by name, each with its
 * handler and the program modes that allow it), the resolution of a command word
 * (parse_def), the parsing of a command's parameters (parse_rpc_cli) and the two
 * dispatchers: top_command while no session is connected, conn_command while one is
 * (server RPCs go out as manager requests). The table holds only commands whose
 * handlers exist; any other local command of module "tessor" is refused with 258.
 *
 * Not for: the session records (tessor_session_cb.h), the settings (tessor_vars.h),
 * asking for parameters (tessor_fill.h).
 */
#ifndef VELORIN_PEMB_TESSOR_CMD_H
#define VELORIN_PEMB_TESSOR_CMD_H

#include <stdbool.h>
#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pemb/pemb_export.h"
#include "pemb/tessor.h"
#include "pemb/tessor_reply.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_tab.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_ut_types.h"
#include "qorv/dlq.h"
#include "qorv/obj.h"
#include "qorv/qorv_const.h"
#include "qorv/val.h"
#include "qorv/op.h"
#include "qorv/runstack.h"
#include "qorv/xml_util.h"
#include "quib/token.h"
#include "status/status.h"

struct GetLine;                 /* the line editor (libtecla) */
struct tessor_cmd_table_t_;     /* the command table (tessor_cmd.cpp) */
struct val_value_t_;
struct qorv_temp_progcb_t_;
struct mgr_rpc_req_t_;
struct mgr_rpc_rpy_t_;

/* Table output forcing of the show command. */
typedef uint8_t force_table_t;
#define FORCE_TABLE_NONE ((force_table_t)0)
#define FORCE_TABLE_OFF ((force_table_t)1)
#define FORCE_TABLE_SKIPPED ((force_table_t)2)
#define FORCE_TABLE_WIDTH ((force_table_t)3)

/* Break-key modes. */
#define BREAK_KEY_MODE_PROGRAM 1u   /* the break key ends the program */
#define BREAK_KEY_MODE_COMMAND 2u   /* it cancels the command */

#define TESSOR_LINE_BUFF_SIZE 65535u       /* the assembled command line */
#define TESSOR_PROMPT_SESSION_SIZE 198u    /* the prompt's session name */
#define TESSOR_CALLHOME_PORT 4334u
#define TESSOR_CALLHOME_TLS_PORT 4335u
#define TESSOR_SHOW_LIBNAME "libtarq_show.so"
#define TESSOR_STOPWATCH_COUNT 16u

typedef struct server_cb_t_ {
    xmlChar *name;                          /* "default" for the first block */
    /* reconnect context */
    xmlChar *reconnect_session_name;        /* session whose reconnect is in progress */
    xmlChar *reconnect_saved_cur_name;      /* the current session's name, saved */
    bool reconnect_in_progress;
    /* pending result assignment */
    xmlChar *result_name;
    uint32_t result_vartype;
    xmlChar *result_filename;
    bool result_pending;
    struct val_value_t_ *local_result;      /* owned */
    /* profile files: last path loaded or saved, and whether the last load found it */
    xmlChar *sessions_file;
    bool sessions_file_found;
    xmlChar *devices_file;
    bool devices_file_found;
    xmlChar *users_file;
    bool users_file_found;
    xmlChar *schema_servers_file;
    bool schema_servers_file_found;
    xmlChar *event_handlers_file;
    bool event_handlers_file_found;
    uint32_t profile_load_failed;           /* bit 1 << TESSOR_FILE_ kind: a file of it not
                                             * read whole (the store keeps which); no autosave */
    session_cb_t *cur_session_cb;           /* never NULL after start-up */
    /* automatic loading and saving of the five profile files */
    bool autodevices;
    bool autoschemaservers;
    bool autosessions;
    bool autousers;
    bool autoeventhandlers;
    bool no_aliases;
    dlq_hdrT disabled_cmdQ;                 /* cli_command_t */
    dlq_hdrT hidden_cmdQ;                   /* cli_command_t */
    bool server_commands;
    dlq_hdrT device_cfgQ;                   /* device_cfg_t */
    dlq_hdrT schema_server_cfgQ;
    dlq_hdrT user_cfgQ;
    dlq_hdrT session_cfgQ;                  /* session_cfg_t */
    dlq_hdrT session_cbQ;                   /* session_cb_t, sorted by name */
    dlq_hdrT event_handler_cfgQ;
    struct qorv_temp_progcb_t_ *temp_progcb;   /* copy; the engine core owns it */
    runstack_context_t *runstack_context;
    struct val_value_t_ *connect_valset;    /* parameters of the last connect; owned */
    program_mode_t program_mode;
    const xmlChar *filled_cmd_name;         /* command being filled, for the prompt */
    struct tessor_cmd_table_t_ *cmdtable;   /* local commands by name; owned */
    completion_state_t completion_state;
    struct GetLine *cli_gl;                 /* NULL but for the default block */
    xmlChar *history_filename;
    bool history_loaded;                    /* the line editor holds the user's history */
    xmlChar *recall_line;
    bool recall_pending;
    bool autohistory;
    bool get_optional;
    bool fill_optional;
    bool file_result_guard;
    bool fill_headers;
    bool internal_line;                     /* a line the engine runs for its own work: its
                                             * requests never go to the session's group */
    const char *show_libname;               /* not owned */
    bool leaflist_repeat;
    bool climore;                           /* the line continues the previous one */
    xmlChar clibuff[TESSOR_LINE_BUFF_SIZE];
    xmlChar *etag;
    bool use_traceid;
    /* call home */
    xmlChar *callhome_address;
    bool callhome_enabled;
    uint16_t callhome_port;
    uint16_t callhome_tls_port;
    bool callhome_active;
    bool callhome_restart_needed;           /* address or a port changed since the start */
    xmlChar *callhome_active_address;       /* what the running listener started with */
    uint16_t callhome_active_port;
    uint16_t callhome_active_tls_port;
    dlq_hdrT callhome_userQ;                /* callhome_user_cb_t */
    void (*callhome_accept_fn)(int sock);   /* the host's, run after a call-home session
                                             * started on 'sock' */
    bool redisplay;
    char prompt_session_name[TESSOR_PROMPT_SESSION_SIZE];
    const xmlChar *prompt_name;
    int16_t term_length;
    uint32_t term_lines;
    uint32_t term_columns;
    uint16_t help_width;
    bool parse_quiet;
    /* enable password */
    bool passwd_set;
    xmlChar *passwd_hash;
    xmlChar *passwd_new;
    bool passwd_changed;
    bool notif_listen;
    uint32_t break_key_mode;
    bool with_notif_commands;
    bool gui_client;
    bool gateway_mode;                      /* copies of the gateway mode */
    bool gateway_mode_cli;
    bool tab_completion;
    bool server_commands_completion;
    bool sid_info;
    uint8_t confirm_data_retries;
    uint8_t confirm_count;
    bool tarqshell_exec_ok;
    bool show_raw_handler;
    bool restricted_pipe;                   /* only a host sets it: pipes on reads only */
    bool accept_unrecognised;
    bool show_data;
    bool show_datastore;
    bool show_builtin;
    bool show_headers;
    bool show_table;
    force_table_t show_table_force;
    uint16_t show_table_max_colsize;        /* 12 to 256 */
    /* UDP-Notif collector */
    xmlChar *collector_address;
    uint16_t collector_port;
    bool collector_enabled;
    bool collector_connected;
    uint32_t collector_state;
    session_cb_t *collector_session;
    bool with_yanglib_cache;
    /* ZeroMQ gateway settings (point into the parsed parameters; NULL: the defaults) */
    const xmlChar *zmqapi_gateway_id;
    const xmlChar *zmqapi_responder_endpoint;
    const xmlChar *zmqapi_publisher_endpoint;
    uint8_t custom_input_encoding;          /* display-mode number; 6 JSON */
    uint32_t custom_sequence;
    /* stopwatch timers of start-timer and stop-timer; all zero: stopped */
    int64_t timer_sec[TESSOR_STOPWATCH_COUNT];
    int64_t timer_usec[TESSOR_STOPWATCH_COUNT];
    /* test suites: the runner's loaded suites and the suite being recorded */
    tessor_ut_context_t ut_context;
    tessor_ut_context_t rt_context;
    struct zmqapi_cb_t_ *zmqapi_cb;         /* the running ZeroMQ gateway; NULL: none */
    /* controller task and remote-request queues; owned, made on first use */
    struct tarqserver_state_t_ *tarqserver;
    dlq_hdrT custom_modQ;                   /* modptr_t: modules of custom commands, once each */
} server_cb_t;

/* One queued edit of configuration mode. */
typedef struct config_edit_t_ {
    dlq_hdrT qhdr;
    struct val_value_t_ *edit_value;        /* owned */
    uint8_t edit_op;                        /* op_editop_t */
} config_edit_t;

/* A module loaded for the client or a session, with the features and deviations it
 * was loaded with (queues owned elsewhere). */
typedef struct modptr_t_ {
    dlq_hdrT qhdr;
    qorv_module_t *mod;
    dlq_hdrT *feature_list;
    dlq_hdrT *deviation_list;
} modptr_t;

/* A zeroed record holding the three; NULL when memory runs out or 'mod' is NULL. */
PEMB_EXPORT modptr_t *new_modptr(qorv_module_t *mod, dlq_hdrT *feature_list,
                                 dlq_hdrT *deviation_list);
/* Free the record alone. NULL is ignored. */
PEMB_EXPORT void free_modptr(modptr_t *modptr);

/* ---- the registry ---- */

/* Token domain of every registry key. */
#define SERVER_CB_DOMAIN "server_cbs"

typedef std::map<quib::Token, server_cb_t *> server_cb_storage_t;

/* A walk over every block: the registry lock is held while the view lives. Blocks may
 * be looked up and created during the walk (other threads wait), but not destroyed. */
struct server_cb_view_t {
    std::unique_lock<std::recursive_mutex> lock;
    server_cb_storage_t *storage;
};

/* Make and register a block. Null token when a block of that name exists already (the
 * existing one stays untouched), for a NULL or empty name, or when making it failed. */
PEMB_EXPORT quib::Token create_server_cb(const xmlChar *name, bool gui);
/* Free the block (saving its history and profile files) and remove its entry; an
 * unknown token does nothing. */
PEMB_EXPORT void destroy_server_cb(const quib::Token &token);

/* Lookups. 'fallback' asks for the default block when nothing else is found. */
PEMB_EXPORT server_cb_t *get_server_cb(const quib::Token &token, bool fallback);
PEMB_EXPORT server_cb_t *get_server_cb(const xmlChar *name, bool fallback);
PEMB_EXPORT server_cb_t *get_default_server_cb(void);
PEMB_EXPORT quib::Token get_default_server_cb_id(void);
/* Start-up records which block is "default". */
PEMB_EXPORT void set_default_server_cb_id(const quib::Token &token);
PEMB_EXPORT server_cb_view_t all_server_cbs(void);

/* Map ("server_cbs", alias) to 'target', replacing an earlier target. 0; 2 for a null
 * target, NULL block or NULL alias; 228 when no token can be built from the alias. */
PEMB_EXPORT status_t add_server_cb_alias(const quib::Token &target, const xmlChar *alias);
PEMB_EXPORT status_t add_server_cb_alias(server_cb_t *server_cb, const xmlChar *alias);

/* ---- lookups on one block ---- */
PEMB_EXPORT session_cb_t *get_cur_session_cb(server_cb_t *server_cb);
PEMB_EXPORT bool server_connected(server_cb_t *server_cb);
PEMB_EXPORT bool server_collector_connected(server_cb_t *server_cb);
PEMB_EXPORT session_cfg_t *find_session_cfg(server_cb_t *server_cb, const xmlChar *name);
PEMB_EXPORT session_cfg_t *get_first_session_cfg(server_cb_t *server_cb);
PEMB_EXPORT session_cfg_t *get_next_session_cfg(session_cfg_t *session_cfg);
/* The profile whose device's server names 'address': the first literal address that is
 * the same (or the same text), else the first host name one of whose addresses it is;
 * names not resolved within PEER_ADDR_RESOLVE_BUDGET_MS count as no match. */
PEMB_EXPORT session_cfg_t *find_session_cfg_by_addr(server_cb_t *server_cb,
                                                    const xmlChar *address);
/* TRUE when 'address' equals 'configured' (as text or as the same literal address), or
 * when 'configured' is a host name one of whose addresses is 'address' (resolved within
 * the bound). A literal 'configured' is never resolved. */
PEMB_EXPORT bool address_match(const xmlChar *address, const xmlChar *configured);

/* ---- configuration-mode edits ---- */
PEMB_EXPORT config_edit_t *new_config_edit(op_editop_t edit_op, struct val_value_t_ *edit_value);
PEMB_EXPORT void free_config_edit(config_edit_t *edit);

/* ---- show-table forcing ---- */
/* 1 "off", 2 "skipped", 3 "width", anything else "none". */
PEMB_EXPORT const xmlChar *get_force_table_str(force_table_t force);
/* The reverse; 0 for any other text (NULL also logs an internal error). */
PEMB_EXPORT force_table_t get_force_table_enum(const xmlChar *str);

/* ================= the command table ================= */

/* The handler of a command: block, session, the command's RPC, the whole line and the
 * length of its command word. */
typedef status_t (*tessor_command_cbfn_t)(struct server_cb_t_ *server_cb,
                                          struct session_cb_t_ *session_cb,
                                          obj_template_t *rpc, const xmlChar *line,
                                          uint32_t len);

/* One entry of the command table. */
typedef struct tessor_command_t_ {
    xmlChar *name;              /* owned; the key */
    obj_template_t *rpc;
    bool top;                   /* may run with no session connected */
    bool client;                /* program modes 1, 4, 5 */
    bool shell;                 /* program mode 2 */
    bool controller;            /* program mode 3 */
    bool other_module;          /* the RPC is not of module "tessor" */
    tessor_command_cbfn_t callback;
} tessor_command_t;

/* ---- the table ---- */

/* Create the block's empty table. 233 for a NULL block; 7 when it exists; 3 memory. */
PEMB_EXPORT status_t init_tessor_commands(struct server_cb_t_ *server_cb);
/* Free the table and all entries. NULL is ignored. */
PEMB_EXPORT void clean_tessor_commands(struct server_cb_t_ *server_cb);
/* The RPC is one of the client's own commands (its module's, or a registered one) and
 * not a server operation; "do" runs only a few of these. */
PEMB_EXPORT bool is_client_command(struct server_cb_t_ *server_cb, const obj_template_t *rpc);
/* The line (a command and its parameters) sends the current session's device a request
 * or shows data the session holds of it (its running copy, modules, capabilities,
 * subscriptions, edits); false only for the client's own commands and views that never
 * do. An unknown command reaches the session. */
PEMB_EXPORT bool line_reaches_session(struct server_cb_t_ *server_cb, const xmlChar *line);
/* The parameter names of a command's parameter text: each word with its leading dashes
 * and anything from "=" on taken off, in order (a value given as its own word is one
 * of them too). */
PEMB_EXPORT std::vector<std::string> line_parameter_names(const xmlChar *args);
/* The entry of 'name', or NULL. */
PEMB_EXPORT tessor_command_t *find_tessor_command(struct server_cb_t_ *server_cb,
                                                  const xmlChar *name);
/* Register the RPC 'command' of module 'modname' with its handler and flags. 0; 224
 * already registered (logged); 250 no such module or RPC; 274 module "tessor" not
 * loaded; 3 memory; 2 for NULL pointers. */
PEMB_EXPORT status_t register_command(struct server_cb_t_ *server_cb, const xmlChar *modname,
                                      const xmlChar *command, tessor_command_cbfn_t cbfn,
                                      bool top, bool client, bool shell, bool controller);
/* Register the client's local commands; the first failure is returned. */
PEMB_EXPORT status_t tessor_cmd_init_commands(struct server_cb_t_ *server_cb);
/* Register the custom commands named by the "custom-command" parameters. 233 for NULL
 * pointers, else 0 (each failure is logged). */
PEMB_EXPORT status_t tessor_cmd_init_custom_commands(struct server_cb_t_ *server_cb,
                                                     val_value_t *valset,
                                                     program_mode_t program_mode);

/* ================= command words and parameters ================= */

/* Resolve the command word at the start of 'line' (changed while it runs, restored
 * before it returns). *dtyp: 0 any (set to the kind found), 1 typedef, 2 grouping, 4
 * object. *len receives the bytes up to the end of the word (prefix included). The
 * definition, or NULL with *res 250 (not found) or 355 (ambiguous; the candidates were
 * listed unless the block's tab-completion flag is set). A blank line gives NULL with
 * *res 0, so does a word starting with ":" — the dispatchers treat that as 250. */
PEMB_EXPORT void *parse_def(server_cb_t *server_cb, session_cb_t *session_cb, qorv_node_t *dtyp,
                            xmlChar *line, uint32_t *len, status_t *res);
/* The definition 'defname' of module 'mod' (or of the module named 'modname'). */
PEMB_EXPORT void *try_parse_def(server_cb_t *server_cb, session_cb_t *session_cb,
                                qorv_module_t *mod, const xmlChar *modname,
                                const xmlChar *defname, qorv_node_t *dtyp);
/* The input value set of 'rpc' from 'args' (the text after the command word): "@file"
 * loads the whole input from a file (*input_complete set), else the inline parameter
 * parser runs. NULL with *res: 274 no text, 250 no input (complete), 2001 nothing
 * parsed, or the parser's status. The result belongs to the caller. */
PEMB_EXPORT val_value_t *parse_rpc_cli(server_cb_t *server_cb, obj_template_t *rpc,
                                       const xmlChar *args, status_t *res,
                                       bool *input_complete, bool *is_rawrpc);

/* ================= dispatch ================= */

/* A line while no session is connected: local commands only ("close-session" passes
 * on an event-stream session when 'sse'). */
PEMB_EXPORT status_t top_command(server_cb_t *server_cb, session_cb_t *session_cb,
                                 xmlChar *line, bool do_line, bool sse);
/* A line on a connected session: local commands, or a server RPC sent with
 * mgr_rpc_send_request (state 6, or 8 for close-session). 2001: no command at all.
 * 'internal' marks the engine's own calls. */
PEMB_EXPORT status_t conn_command(server_cb_t *server_cb, session_cb_t *session_cb,
                                  xmlChar *line, bool do_line, bool internal);
/* Run a local command's handler with the mode checks and the output capture. */
PEMB_EXPORT status_t do_local_wrapper(server_cb_t *server_cb, session_cb_t *session_cb,
                                      obj_template_t *rpc, xmlChar *line, uint32_t len,
                                      bool from_top);
/* The start-up command (run-command): 258 empty, 269 over 5000 characters, 274 when
 * the session is neither idle (2) nor connected and idle (5). */
PEMB_EXPORT status_t do_startup_command(server_cb_t *server_cb, session_cb_t *session_cb,
                                        const xmlChar *line);
/* A "do" line of configuration mode: the same checks; only "do" commands run. */
PEMB_EXPORT status_t run_do_command(server_cb_t *server_cb, session_cb_t *session_cb,
                                    const xmlChar *line);

#endif
