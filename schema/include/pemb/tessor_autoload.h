/*
 * Module retrieval and compile of a session: which modules the server has (saved module
 * set, YANG library cache, modules-state request, or the netconf-state schema list), a
 * copy of each (module path, module cache, else <get-schema>), then the compile of those
 * copies into the session (or the mount point being loaded) with the server's revisions,
 * features and deviations.
 *
 * The machine is event driven: each step sends one request and sets the session's
 * command_mode to the reply it waits for; the reply dispatcher calls the handler of that
 * mode and the session handler calls the time-out functions. Every run ends in
 * autoload_compile_modules, which leaves the session in command mode 1 (and the mirrored
 * current session too), with cur_rootcb cleared and the core's module queues, alternate
 * path and current mount root restored.
 *
 * <get-schema> is sent with "format" as the identity ncm:yang of ietf-netconf-monitoring
 * (a prefixed identityref) and "version" the revision or ""; the saved file holds the
 * reply's data text exactly as received.
 *
 * Not for: the module cache (tessor_cache), saved module sets (tessor_module_set).
 */
#ifndef VELORIN_PEMB_TESSOR_AUTOLOAD_H
#define VELORIN_PEMB_TESSOR_AUTOLOAD_H

#include <string>

#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/qorv.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct val_value_t_;
struct cap_list_t_;
struct qorvmod_search_result_t_;
struct mgr_scb_t_;

/* ---- entry and time-outs ---- */
PEMB_EXPORT void check_autoload_use_searchresultq(struct server_cb_t_ *server_cb,
                                                  struct session_cb_t_ *session_cb, ses_cb_t *scb,
                                                  const xmlChar *module_set_id);
PEMB_EXPORT bool autoload_get_schema_timeout(struct session_cb_t_ *session_cb);
/* The session handler ends a retrieval the break key gave up through the time-out steps
 * (the compile for a module's fetch), with the break still pending: then the user is told
 * that the session goes on with part of its modules, and true is returned. */
PEMB_EXPORT bool autoload_break_ended(void);
PEMB_EXPORT status_t autoload_get_modules_state_timeout(struct server_cb_t_ *server_cb,
                                                        struct session_cb_t_ *session_cb,
                                                        ses_cb_t *scb);
PEMB_EXPORT status_t check_autoload_get_schemas(struct server_cb_t_ *server_cb,
                                                struct session_cb_t_ *session_cb, ses_cb_t *scb);
PEMB_EXPORT void autoload_use_searchresultq(struct server_cb_t_ *server_cb,
                                            struct session_cb_t_ *session_cb, ses_cb_t *scb);
PEMB_EXPORT bool check_require_schemaserver_autoload(struct server_cb_t_ *server_cb,
                                                     struct session_cb_t_ *session_cb);
PEMB_EXPORT bool autoload_module_in_searchresult(struct session_cb_t_ *session_cb,
                                                 const xmlChar *modname);
/* True when the retrieval the session's request belongs to (its client's, for a schema
 * server) has run past its one deadline: the timeout setting counted from the start of
 * the retrieval at connect (or of a later run), whatever the number of requests. The
 * message that says so is logged once here. */
PEMB_EXPORT bool autoload_deadline_passed(struct session_cb_t_ *session_cb);
/* End a running deadline now (its message once): a request of the retrieval ran out at
 * the same bound. */
PEMB_EXPORT void autoload_deadline_reached(struct session_cb_t_ *session_cb);
/* Start that deadline, unless the retrieval of this connect has one already. */
PEMB_EXPORT void autoload_start_deadline(struct session_cb_t_ *session_cb);

/* ---- reply handlers (by command mode) ---- */
PEMB_EXPORT status_t check_autoload_modules_state_reply(struct server_cb_t_ *server_cb,
                                                        struct session_cb_t_ *session_cb,
                                                        ses_cb_t *scb, struct val_value_t_ *reply,
                                                        bool errors, bool from_cache);
PEMB_EXPORT status_t check_autoload_get_schemas_reply(struct server_cb_t_ *server_cb,
                                                      struct session_cb_t_ *session_cb,
                                                      ses_cb_t *scb, struct val_value_t_ *reply,
                                                      bool errors);
PEMB_EXPORT status_t autoload_handle_rpc_reply(struct server_cb_t_ *server_cb,
                                               struct session_cb_t_ *session_cb, ses_cb_t *scb,
                                               struct val_value_t_ *reply, bool errors);
PEMB_EXPORT status_t autoload_get_netconf_submodule_rpc_reply(struct server_cb_t_ *server_cb,
                                                              struct session_cb_t_ *session_cb,
                                                              ses_cb_t *scb,
                                                              struct val_value_t_ *reply,
                                                              bool errors);
PEMB_EXPORT status_t autoload_submod_handle_rpc_reply(struct server_cb_t_ *server_cb,
                                                      struct session_cb_t_ *session_cb,
                                                      ses_cb_t *scb, struct val_value_t_ *reply,
                                                      bool errors);

/* ---- compile ---- */
/* Load the collected modules into the session (or cur_rootcb). 233 NULL argument; 274
 * manager session gone; else 0 or the status that stopped the loading. */
PEMB_EXPORT status_t autoload_compile_modules(struct server_cb_t_ *server_cb,
                                              struct session_cb_t_ *session_cb, ses_cb_t *scb);
/* The session's module list (searchresultQ) compiled again from its files: copied into
 * the session's folder, then loaded as at connect. */
PEMB_EXPORT status_t autoload_compile_again(struct server_cb_t_ *server_cb,
                                            struct session_cb_t_ *session_cb);
/* One more module loaded into the session's set (its own first, see tessor_modset_share). */
PEMB_EXPORT status_t autoload_inject_module(struct session_cb_t_ *session_cb,
                                            struct mgr_scb_t_ *mscb, const xmlChar *modname,
                                            const xmlChar *revision, qorv_module_t **retmod);

/* Run one of the engine's own command lines on the session (its request is sent as if
 * typed), without the parameter-filling headers. */
PEMB_EXPORT status_t autoload_run_internal(struct server_cb_t_ *server_cb,
                                           struct session_cb_t_ *session_cb, const char *text);

/* ---- pieces, exported for their tests ---- */
/* The <get-schema> input for a module (revision NULL: ""), or NULL with *res 250 when
 * ietf-netconf-monitoring or its objects are missing, 3 for memory. */
PEMB_EXPORT struct val_value_t_ *autoload_make_get_schema_input(const xmlChar *module,
                                                                const xmlChar *revision,
                                                                status_t *res);
/* The text of a <get-schema> reply's data node, as received. */
PEMB_EXPORT bool autoload_get_data_text(const struct val_value_t_ *data, std::string *text);
/* Whether the fetched text written to 'path' is module or submodule 'module' with a
 * revision statement of its own for 'revision' (any revision when it is NULL or empty): 0,
 * else 232 after an error line naming what the text is instead. A text that fails this is
 * kept nowhere under that name. */
PEMB_EXPORT status_t autoload_check_fetched_text(const std::string &path, const xmlChar *module,
                                                 const xmlChar *revision);
/* Enter a loaded module in the session's module list at its sorted place (name, then
 * newer revision first); once only. */
PEMB_EXPORT void add_modptr(struct session_cb_t_ *session_cb,
                            struct qorvmod_search_result_t_ *search_result, qorv_module_t *mod);
/* Record a module that failed to load (sorted; not twice for one name and revision). */
PEMB_EXPORT status_t add_failedptr(struct session_cb_t_ *session_cb, const xmlChar *modname,
                                   const xmlChar *revision, status_t res);
/* Append the base module's features the server's standard capabilities stand for. */
PEMB_EXPORT status_t autoload_base_features(const struct cap_list_t_ *caplist, dlq_hdrT *featureQ);
/* Forget one connection's retrieval state: current result and submodule, pending flags,
 * module-set-ids, cached results, the mount-point roots and the current root. */
PEMB_EXPORT void autoload_clean_session_conn(struct session_cb_t_ *session_cb);

#endif
