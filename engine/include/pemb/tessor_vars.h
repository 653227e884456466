/*
 * The settings record: one process-wide cfgvars_t holding the global settings, the
 * per-user file names, the default input of the connect command, and at its end the
 * per-session block (session_vars_t) that every session copies and may override.
 *
 * tessor_vars_init sets the code defaults (by program mode and GUI flag) before the
 * command-line parameters and the configuration file are read; those and the client
 * module's YANG defaults then overwrite fields. The record has no lock: it is used on
 * the engine thread only.
 *
 * Also here: reading the program's parameters at start-up (the command line, then the
 * configuration file, then the YANG defaults; the command line wins) and applying them
 * to the record, the default server control block and the default connect parameters;
 * the read-only system variables and the $$ settings variables made from the record.
 *
 * Assignments to $$ settings variables go through handle_config_assign.
 *
 * Not for: the typed settings of the engine object.
 */
#ifndef VELORIN_PEMB_TESSOR_VARS_H
#define VELORIN_PEMB_TESSOR_VARS_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "pemb/tessor.h"
#include "qorv/display_mode.h"
#include "qorv/log.h"
#include "qorv/op.h"
#include "qorv/qorv_names.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct val_value_t_;
struct session_cb_t_;
struct server_cb_t_;

/* The per-session settings block. */
typedef struct session_vars_t_ {
    bool ask_password;
    bool autoload;
    bool autoload_get;
    bool autocomp;
    bool autoconfig;
    bool autoconfig_conf_mode;
    bool autonotif;
    uint32_t auto_reconnect_interval;   /* seconds */
    uint32_t auto_reconnect_max;
    qorv_baddata_t baddata;
    xmlChar *default_module;            /* owned by the block */
    uint32_t timeout;                   /* seconds */
    bool leaflist_multi_line;
    qorv_name_match_t match_names_exec_mode;
    uint32_t keepalive_interval;        /* seconds */
    qorv_display_mode_t display_mode;
    bool fixorder;
    bool optional;
    op_testop_t testoption;
    op_errop_t erroption;
    op_defop_t defop;
    qorv_withdefaults_t withdefaults;
    uint32_t prompt_type;               /* 1 brief, 2 normal, 3 full */
    int8_t defindent;                   /* indent, 0 to 9 */
    int8_t message_indent;              /* -1 to 9 */
    bool echo_notifs;
    log_debug_t echo_notif_loglevel;
    bool echo_replies;
    bool script_input;
    bool time_rpcs;
    bool time_rpcs_stats;
    qorv_name_match_t match_names;
    bool alt_names;
    const xmlChar *force_target;        /* not owned */
    bool use_xmlheader;
    uint32_t config_edit_mode;          /* 1 line, 2 level, 3 manual */
    bool config_commit_mode;
    bool check_output;
    bool check_output_error;
    bool check_replies;
    bool check_replies_error;
    log_debug_t log_level;
    bool use_rawxml;
    bool ssl_fallback_ok;
    qorv_encoding_t encoding;
    bool use_traceid;
    bool with_term_msg;
    bool allow_shell;
} session_vars_t;

/* The settings record. xmlChar* strings are owned (freed by tessor_vars_cleanup);
 * const xmlChar* strings point at constants or into the parsed parameter set. */
typedef struct cfgvars_t_ {
    program_mode_t program_mode;
    xmlChar *run_script;
    xmlChar *run_command;
    bool batchmode;
    bool with_enable_mode;
    bool restrict_edit_mode;
    bool helpmode_requested;
    uint32_t helpmode;                  /* 1 brief, 2 normal, 3 full */
    bool versionmode_requested;
    bool allow_shell;                   /* start-up copy */
    xmlChar *shell_command;
    xmlChar *python_command;
    bool autoaliases;
    const xmlChar *aliases_file;
    bool autoload_cache;
    bool autoload_save_cache;
    bool auto_discard_changes;
    bool auto_keepalive;
    bool auto_reconnect;
    bool autosessions;
    bool autousers;
    bool autoeventhandlers;
    bool autodevices;
    bool autoschemaservers;
    bool autotest;
    bool autohistory;
    bool autouservars;
    bool autonvsave;
    bool config_autosave;
    bool callhome_enabled;
    xmlChar *callhome_address;
    uint16_t callhome_port;
    uint16_t callhome_tls_port;
    xmlChar *prompt;                    /* program mode 2 only */
    const xmlChar *uservars_file;
    const xmlChar *test_suite_file;
    bool test_suite_file_default;
    const xmlChar *passwd_file;
    const xmlChar *sessions_file;
    const xmlChar *devices_file;
    const xmlChar *schema_servers_file;
    const xmlChar *users_file;
    const xmlChar *event_handlers_file;
    struct val_value_t_ *connect_valset;   /* owned */
    xmlChar *config_file;
    const xmlChar *time_rpcs_stats_file;
    bool use_session_vars;
    bool save_session_vars;
    bool use_device_vars;
    bool save_device_vars;
    bool save_schema_server_vars;
    bool use_data_templates;
    bool ignore_missing_vars;
    bool insecure_ok;
    session_vars_t session_vars;        /* defaults for new sessions */
} cfgvars_t;

/* Default paths, normal and GUI client. */
#define TESSOR_DEF_ALIASES_FILE "~/.velorin/.tessor_aliases"
#define TESSOR_DEF_USERVARS_FILE "~/.velorin/tessor_uservars.xml"
#define TESSOR_DEF_TEST_SUITE_FILE "~/.velorin/tessor_tests.conf"
#define TESSOR_DEF_PASSWD_FILE "$HOME/.velorin/.tessor.pswd"
#define TESSOR_DEF_SESSIONS_FILE "~/.velorin/.tessor_sessions.conf"
#define TESSOR_DEF_DEVICES_FILE "~/.velorin/.tessor_devices.conf"
#define TESSOR_DEF_SCHEMA_SERVERS_FILE "~/.velorin/.tessor_schema_servers.conf"
#define TESSOR_DEF_USERS_FILE "~/.velorin/.tessor_users.conf"
#define TESSOR_DEF_EVENT_HANDLERS_FILE "~/.velorin/.tessor_event_handlers.conf"
#define TESSOR_DEF_HISTORY_FILE "~/.velorin/.tessor_history"
#define TESSOR_DEF_RPC_STATS_FILE "~/tessor_rpc_stats.txt"

#define TESSOR_GUI_DIR "~/.config/Harvane/quib-atelier/"
#define TESSOR_GUI_ALIASES_FILE TESSOR_GUI_DIR ".tessor_aliases"
#define TESSOR_GUI_USERVARS_FILE TESSOR_GUI_DIR "tessor_uservars.xml"
#define TESSOR_GUI_TEST_SUITE_FILE TESSOR_GUI_DIR "tessor_tests.conf"
#define TESSOR_GUI_SESSIONS_FILE TESSOR_GUI_DIR ".tessor_sessions.conf"
#define TESSOR_GUI_DEVICES_FILE TESSOR_GUI_DIR ".tessor_devices.conf"
#define TESSOR_GUI_SCHEMA_SERVERS_FILE TESSOR_GUI_DIR ".tessor_schema_servers.conf"
#define TESSOR_GUI_USERS_FILE TESSOR_GUI_DIR ".tessor_users.conf"
#define TESSOR_GUI_EVENT_HANDLERS_FILE TESSOR_GUI_DIR ".tessor_event_handlers.conf"
#define TESSOR_GUI_HISTORY_FILE TESSOR_GUI_DIR ".tessor_history"
#define TESSOR_GUI_RPC_STATS_FILE TESSOR_GUI_DIR "tessor_rpc_stats.txt"

#define TESSOR_DEF_SHELL_COMMAND "/bin/bash"
#define TESSOR_DEF_PYTHON_COMMAND "/usr/bin/python"

/* ---- life cycle ---- */

/* Zero the whole record and set every default: by program mode (the mapped mode, 1 to
 * 3), batch mode (also on in gateway mode) and the GUI flag (GUI file names). Anything
 * the record owned before is NOT freed: call tessor_vars_cleanup first. */
PEMB_EXPORT void tessor_vars_init(program_mode_t program_mode, bool batchmode, bool gui);
/* Zero a block and set its defaults. Its old default-module copy is NOT freed. */
PEMB_EXPORT void tessor_vars_init_session(program_mode_t program_mode, session_vars_t *vars);
/* Copy every field of 'src' into 'dst' except ssl_fallback_ok, encoding and allow_shell,
 * which keep dst's values. dst's default-module is replaced by a copy of src's.
 * 0, 2 for a NULL block, 3 when the copy fails (dst then has no default-module). */
PEMB_EXPORT status_t tessor_vars_set_session(session_vars_t *dst, const session_vars_t *src);
/* The text of setting 'name' as the block 'vars' holds it ("json" for display-mode), for
 * a setting of which each session keeps its own copy; NULL for any other setting or when
 * memory runs out. The caller frees it. */
PEMB_EXPORT xmlChar *tessor_vars_session_setting_text(const session_vars_t *vars,
                                                      const xmlChar *name);
/* The settings variables of every per-session setting take the text of 'vars' (the
 * block of the session a line runs for), so that "$$timeout" read in the line is the
 * value that applies. Variables that do not exist are not made. */
PEMB_EXPORT void tessor_vars_follow_session(struct server_cb_t_ *server_cb,
                                            const session_vars_t *vars);
/* Free a block's default-module copy and clear it. NULL is ignored. */
PEMB_EXPORT void tessor_vars_clean_session(session_vars_t *vars);
/* Free every owned field and connect_valset; clean the global block. */
PEMB_EXPORT void tessor_vars_cleanup(void);
/* Merge 'valset' into connect_valset: with none yet, a copy of 'valset' becomes it;
 * otherwise a copy of each child replaces the same-named child or is appended.
 * 0, 2 for NULL, 3 when a copy fails (the set keeps what was merged before). */
PEMB_EXPORT status_t tessor_vars_replace_connect_valset(const struct val_value_t_ *valset);

/* ---- accessors: fields of the global record ---- */
PEMB_EXPORT cfgvars_t *tessor_vars_get_cfgvars(void);
PEMB_EXPORT struct val_value_t_ *tessor_vars_get_connect_valset(void);
PEMB_EXPORT bool tessor_vars_get_allow_shell(void);
PEMB_EXPORT const xmlChar *tessor_vars_get_python_command(void);
PEMB_EXPORT const xmlChar *tessor_vars_get_shell_command(void);
PEMB_EXPORT const xmlChar *tessor_vars_get_aliases_file(void);
PEMB_EXPORT const xmlChar *tessor_vars_get_passwd_file(void);
PEMB_EXPORT const xmlChar *tessor_vars_get_prompt(void);
PEMB_EXPORT const xmlChar *tessor_vars_get_devices_file(void);
PEMB_EXPORT const xmlChar *tessor_vars_get_schema_servers_file(void);
PEMB_EXPORT const xmlChar *tessor_vars_get_users_file(void);
PEMB_EXPORT const xmlChar *tessor_vars_get_event_handlers_file(void);
PEMB_EXPORT const xmlChar *tessor_vars_get_sessions_file(void);
PEMB_EXPORT const xmlChar *tessor_vars_get_test_suite_file(void);
PEMB_EXPORT const xmlChar *tessor_vars_get_uservars_file(void);
PEMB_EXPORT program_mode_t tessor_vars_get_program_mode(void);

/* Fields of the global per-session block. */
PEMB_EXPORT bool tessor_vars_get_ask_password(void);
PEMB_EXPORT bool tessor_vars_get_autocomp(void);
PEMB_EXPORT qorv_name_match_t tessor_vars_get_match_names(void);
PEMB_EXPORT qorv_name_match_t tessor_vars_get_match_names_exec_mode(void);
PEMB_EXPORT uint32_t tessor_vars_get_auto_reconnect_interval(void);
PEMB_EXPORT uint32_t tessor_vars_get_auto_reconnect_max(void);
PEMB_EXPORT qorv_baddata_t tessor_vars_get_baddata(void);
PEMB_EXPORT bool tessor_vars_get_time_rpcs(void);
PEMB_EXPORT bool tessor_vars_get_time_rpcs_stats(void);
PEMB_EXPORT bool tessor_vars_get_echo_replies(void);
PEMB_EXPORT const xmlChar *tessor_vars_get_default_module(void);
PEMB_EXPORT int8_t tessor_vars_get_defindent(void);
PEMB_EXPORT bool tessor_vars_get_check_output_error(void);

/* A session's own copy (false for NULL). */
PEMB_EXPORT bool tessor_vars_get_autoload(const struct session_cb_t_ *session_cb);
PEMB_EXPORT bool tessor_vars_get_autoload_get(const struct session_cb_t_ *session_cb);

/* Global fields. */
PEMB_EXPORT bool tessor_vars_get_autoload_cache(void);
PEMB_EXPORT bool tessor_vars_get_autoload_save_cache(void);
PEMB_EXPORT bool tessor_vars_get_auto_keepalive(void);
PEMB_EXPORT bool tessor_vars_get_auto_discard_changes(void);
PEMB_EXPORT bool tessor_vars_get_auto_reconnect(void);
PEMB_EXPORT bool tessor_vars_get_config_autosave(void);
PEMB_EXPORT bool tessor_vars_get_autonvsave(void);
PEMB_EXPORT bool tessor_vars_get_callhome_enabled(void);
PEMB_EXPORT const xmlChar *tessor_vars_get_callhome_address(void);
PEMB_EXPORT uint16_t tessor_vars_get_callhome_port(void);
PEMB_EXPORT uint16_t tessor_vars_get_callhome_tls_port(void);
PEMB_EXPORT bool tessor_vars_get_insecure_ok(void);

PEMB_EXPORT bool tessor_vars_ignore_missing_vars(void);
PEMB_EXPORT bool tessor_vars_use_data_templates(void);
PEMB_EXPORT bool tessor_vars_use_session_vars(void);
PEMB_EXPORT bool tessor_vars_save_session_vars(void);
PEMB_EXPORT bool tessor_vars_use_device_vars(void);
PEMB_EXPORT bool tessor_vars_save_device_vars(void);
PEMB_EXPORT bool tessor_vars_save_schema_server_vars(void);

/* ---- program parameters ---- */

/* The configuration file read when neither config nor no-config is given. */
#define TESSOR_DEF_CONF_FILE "/etc/velorin/tessor.conf"

/* Parse argc/argv against the container "tessor" of the client's module, read the
 * configuration file into the same set (the command line wins), add the YANG
 * defaults and apply every parameter. *valset gets the set (the caller keeps it for
 * the life of the engine: record fields point into it), also on failure when one was
 * made. 0; 225 without the container; otherwise the first failing status. */
PEMB_EXPORT status_t tessor_vars_process_cli_input(struct server_cb_t_ *server_cb, int argc,
                                                   char *argv[],
                                                   struct val_value_t_ **valset);

/* "line" 1, "level" 2, "manual" 3; 0 for anything else. */
PEMB_EXPORT uint32_t cvt_config_edit_mode_str(const xmlChar *name);
/* The reverse; "" for other numbers. */
PEMB_EXPORT const xmlChar *cvt_config_edit_mode_enum(uint32_t mode);

/* ---- variables ---- */

/* A read-only system variable (kind 4) / a settings variable (kind 2) in the block's
 * run-stack context. */
PEMB_EXPORT status_t create_system_var(struct server_cb_t_ *server_cb, const char *varname,
                                       const char *varval);
PEMB_EXPORT status_t create_config_var(struct server_cb_t_ *server_cb, const xmlChar *varname,
                                       const xmlChar *varval);
/* The system variables from the environment; the first failure is returned. */
PEMB_EXPORT status_t tessor_vars_init_system_vars(struct server_cb_t_ *server_cb);
/* The settings variables from the record and 'valset'; the first failure is returned. */
PEMB_EXPORT status_t tessor_vars_init_config_vars(struct server_cb_t_ *server_cb,
                                                  struct val_value_t_ *valset);
/* Install the variable callback of data templates (cookie: the default block). */
PEMB_EXPORT void tessor_vars_init_getvar_cb(void);
/* The variable callback: the global variable 'name' when data templates are allowed. */
PEMB_EXPORT struct val_value_t_ *tessor_getvar_fn(const xmlChar *name, uint32_t namelen,
                                                  void *cookie, status_t *res);

/* An assignment to the settings variable 'configval' ($$name = value): check the value,
 * change the setting (globally when 'session_cb' is the default session or
 * use-session-vars is off, else for that session only), then store it in the variable.
 * 'newval' (may be NULL; freed on failure, moved into the variable on success) or else
 * 'newvalstr' gives the value. 0; 258 a rejected value (logged, nothing changed); 267 a
 * read-only setting; 274 an unknown name; 231 a value that is not a string. */
PEMB_EXPORT status_t handle_config_assign(struct server_cb_t_ *server_cb,
                                          struct session_cb_t_ *session_cb,
                                          struct val_value_t_ *configval,
                                          struct val_value_t_ *newval,
                                          const xmlChar *newvalstr);

/* 'text' is a single word naming one of the values the setting 'name' enumerates (as
 * "debug" for log-level): a new string value of that word, the right side of "$$name =
 * word" even where a server has a command of the same name; NULL otherwise. */
PEMB_EXPORT struct val_value_t_ *tessor_vars_setting_word(const xmlChar *name,
                                                         const xmlChar *text);

/* "true"/"false" (also "1"/"0") into *global_field when 'global' and into
 * *session_field when given. 258 (logged) for anything else, nothing changed. */
PEMB_EXPORT status_t set_boolean(bool *global_field, bool *session_field, const xmlChar *text,
                                 bool global);
/* Set the connect parameter 'name' of the default connect input to 'text' (made from the
 * connect command's input when missing). 0; 250 no such parameter; the value's status. */
PEMB_EXPORT status_t set_connect_val(const xmlChar *name, const xmlChar *text);
/* The terminal length of the block (and session) for the pager. */
PEMB_EXPORT void pemb_set_term_length(struct server_cb_t_ *server_cb,
                                      struct session_cb_t_ *session_cb, int16_t length);
/* The call-home address or ports were assigned since the mark was last cleared. */
PEMB_EXPORT void tessor_vars_mark_callhome_changed(void);
PEMB_EXPORT bool tessor_vars_callhome_changed(void);
PEMB_EXPORT void tessor_vars_clear_callhome_changed(void);

#endif
