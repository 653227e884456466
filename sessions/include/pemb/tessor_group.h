/*
 * Session groups: named sets of session profiles that are connected together and receive
 * one request together. Each server control block keeps its own groups in insertion
 * order; the `group` command makes and changes them, the sessions file keeps them.
 *
 * A member is named by its profile name only; the profile points to the last group it
 * was added to (session_cfg_t.group). A group owns its name and member entries, never
 * a profile: whatever unlinks or frees a group first clears the links of the profiles
 * that point to it (and only those).
 *
 * Not for: the profiles themselves (tessor_sessions.h), starting a session
 * (tessor_session_cmds.h).
 */
#ifndef VELORIN_PEMB_TESSOR_GROUP_H
#define VELORIN_PEMB_TESSOR_GROUP_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;
struct val_value_t_;
struct mgr_rpc_req_t_;

/* One member entry: a session profile name. */
typedef struct group_member_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;
} group_member_t;

typedef struct group_session_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;                  /* unique in its block */
    bool missing_ok;                /* members may be deleted while not connected */
    bool missing_connect_ok;        /* a member may be stopped on its own */
    bool lost_ok;                   /* with the two above: remove / start on its own */
    uint32_t reconnect_interval;    /* kept, shown and saved only */
    uint32_t reconnect_tries;       /* kept, shown and saved only */
    dlq_hdrT sessionQ;              /* group_member_t, insertion order */
    bool connecting;                /* a group connect is in progress */
    uint32_t connected_count;       /* members connected, as last counted */
    uint32_t session_count;         /* member entries naming an existing profile */
} group_session_t;

/* The groups of one server control block. */
typedef struct tessor_group_context_t_ {
    dlq_hdrT groupQ;                /* group_session_t, insertion order */
    group_session_t *cur_group;     /* last connected or selected; NULL at start */
} tessor_group_context_t;

/* The block's group context (made by group_session_init); NULL before or after. */
PEMB_EXPORT tessor_group_context_t *get_group_context(struct server_cb_t_ *server_cb);
/* Start the block's group context: no groups, no current group. */
PEMB_EXPORT void group_session_init(struct server_cb_t_ *server_cb);
/* Free every group of the block (clearing the profiles' links) and clear the context. */
PEMB_EXPORT void group_session_cleanup(struct server_cb_t_ *server_cb);

/* A group with the defaults and no members; NULL with *res 306 (NULL name) or 3. */
PEMB_EXPORT group_session_t *group_new(const xmlChar *name, status_t *res);
/* Free a group that no profile points to any more; NULL is ignored. */
PEMB_EXPORT void free_group(group_session_t *group);

PEMB_EXPORT group_session_t *find_group(tessor_group_context_t *ctx, const xmlChar *name);
PEMB_EXPORT group_session_t *find_group_for_this_name(struct server_cb_t_ *server_cb,
                                                      const xmlChar *name);
PEMB_EXPORT group_member_t *find_session_in_this_group(group_session_t *group,
                                                       const xmlChar *name);
/* The first group in queue order that lists the member 'name'. */
PEMB_EXPORT group_session_t *find_group_for_this_session(struct server_cb_t_ *server_cb,
                                                         const xmlChar *name);
/* Remove the member entry 'name' (nothing when absent). */
PEMB_EXPORT void free_session_from_group(group_session_t *group, const xmlChar *name);
/* Make the group 'name' the current one (and the session's profile's group). 225. */
PEMB_EXPORT status_t set_cur_group(struct server_cb_t_ *server_cb,
                                   struct session_cb_t_ *session_cb, const xmlChar *name);

/* 0 none, 1 partly, 2 fully connected; stores connected_count; clears 'connecting' on
 * 0 and 2. */
PEMB_EXPORT uint32_t get_group_connect_status(struct server_cb_t_ *server_cb,
                                              group_session_t *group);
/* At least one member has a session and every member that has one is connected. */
PEMB_EXPORT bool is_group_connected(struct server_cb_t_ *server_cb, group_session_t *group);
/* Whether `group remove` takes members out of the group now: it is not connected, or
 * it has both missing-ok and lost-ok. */
PEMB_EXPORT bool group_allows_remove(struct server_cb_t_ *server_cb, group_session_t *group);
/* 257 while a group connect is part way. */
PEMB_EXPORT status_t check_ok_to_connect_group(struct server_cb_t_ *server_cb,
                                               tessor_group_context_t *ctx,
                                               group_session_t *group);
/* Start the next unconnected member (one per call); 0 when all are connected. */
PEMB_EXPORT status_t connect_group(struct server_cb_t_ *server_cb, tessor_group_context_t *ctx,
                                   group_session_t *group);
/* Called when a session finishes its bring-up: go on with the current group's connect. */
PEMB_EXPORT void check_group_connection(struct server_cb_t_ *server_cb);
PEMB_EXPORT void update_group_connect_progress(struct server_cb_t_ *server_cb, bool flag);
/* 258 for a NULL session or one without a profile. */
PEMB_EXPORT status_t update_group_connected_count(struct server_cb_t_ *server_cb,
                                                  struct session_cb_t_ *session_cb, bool up);
/* The session of the last connected member in member order, or NULL. */
PEMB_EXPORT struct session_cb_t_ *find_a_sescb_connected_in_group(
    struct server_cb_t_ *server_cb, group_session_t *group);

/* The group of the session's profile, else NULL. */
PEMB_EXPORT group_session_t *group_of_session(const struct session_cb_t_ *session_cb);
/* Whether another member of the session's group still waits for the reply to its copy
 * of a typed request: the next line waits for every member's reply, so replies print
 * under the line that asked for them and a script's next line follows them all. */
PEMB_EXPORT bool group_replies_pending(struct server_cb_t_ *server_cb,
                                       const struct session_cb_t_ *session_cb);
/* Whether a typed request of this session goes to its whole group: the session's
 * profile has a group, and the request is no engine follow-up work (command mode), no
 * line the engine runs for itself (such as module discovery) and no get-walk page. */
PEMB_EXPORT bool group_takes_request(const struct session_cb_t_ *session_cb);
/* Whether a sender hands 'req' to the group: group_takes_request, and a schema-built
 * request (raw and HTTP requests go to the session alone). */
PEMB_EXPORT bool group_fans_out(const struct session_cb_t_ *session_cb,
                                const struct mgr_rpc_req_t_ *req);
/* Send a copy of the template request 'req' (its input, output definition and RPC) to
 * every connected member of the session's group (group_send_each; a RESTCONF member
 * takes no NETCONF protocol operation). The template stays the caller's. */
PEMB_EXPORT status_t group_mgr_rpc_send_request(struct server_cb_t_ *server_cb,
                                                struct session_cb_t_ *session_cb,
                                                struct obj_template_t_ *rpc,
                                                struct mgr_rpc_req_t_ *req, bool close);

#ifdef __cplusplus
#include <functional>
#include <string>
#include <vector>

/* What one member's sender tells the group walk. */
struct group_member_report_t {
    std::string sent;  /* what went out ("get", "GET /data/..."); empty: the walk's 'what' */
    std::string why;   /* why nothing went out; empty: the status's text */
};
/* Sends a group's request to one member: connected, past its bring-up, with a manager
 * session. 0 when it went out (the member then waits for its reply); else the status,
 * with the reason in report->why. It asks the user nothing: the walk holds the members. */
using group_member_send_t =
    std::function<status_t(struct session_cb_t_ *member, group_member_report_t *report)>;

/* Walk the members of the session's group in member order and hand each connected one
 * to 'send', each in its own protocol as 'send' chooses. Every member that gets nothing
 * is named with the reason ('what' names the request: "get-config"); once one member's
 * request could not go out, the members after it are skipped and named. 0 when every
 * send went out, else the first failure's status (earlier members wait for their
 * replies). */
PEMB_EXPORT status_t group_send_each(struct server_cb_t_ *server_cb,
                                     struct session_cb_t_ *session_cb, const char *what,
                                     const group_member_send_t &send);
/* The member of the session's group that configuration mode is entered on: the first
 * connected member, in member order, that speaks NETCONF; NULL when none does. */
PEMB_EXPORT struct session_cb_t_ *group_config_session(struct server_cb_t_ *server_cb,
                                                      const struct session_cb_t_ *session_cb);
/* The connected member sessions of the session's group, in member order. */
PEMB_EXPORT std::vector<struct session_cb_t_ *> group_members_up(
    struct server_cb_t_ *server_cb, const struct session_cb_t_ *session_cb);
/* The reason a member speaking RESTCONF or YANG-API gets no NETCONF-only request: a
 * NETCONF operation, or the command 'what' that this client sends over NETCONF alone. */
PEMB_EXPORT std::string group_netconf_only_reason(const ses_cb_t *scb, const char *what);
/* A RESTCONF or YANG-API session's edits took effect when they were sent: for a
 * candidate's <commit>, <discard-changes> or <validate> the text that says it has nothing
 * to do ("(RESTCONF): edits already took effect; nothing to commit"), sent to no server;
 * "" for any other operation or session. */
PEMB_EXPORT std::string restconf_nothing_to_do(const ses_cb_t *scb,
                                               struct obj_template_t_ *rpc,
                                               const struct val_value_t_ *input);
#endif

/* Rules for one member session; 0 allows, else the status (323, 258). */
PEMB_EXPORT status_t check_start_sesion_cmd_limit(struct server_cb_t_ *server_cb,
                                                  const xmlChar *name);
PEMB_EXPORT status_t check_stop_sesion_cmd_limit(struct server_cb_t_ *server_cb,
                                                 const xmlChar *name);
PEMB_EXPORT status_t check_group_command_limit(struct server_cb_t_ *server_cb,
                                               const xmlChar *cmdname,
                                               struct session_cb_t_ *session_cb);
PEMB_EXPORT status_t check_session_is_allowed_to_stop(struct server_cb_t_ *server_cb,
                                                      const xmlChar *name);
PEMB_EXPORT status_t check_group_allows_delete(struct server_cb_t_ *server_cb,
                                               const xmlChar *name);
PEMB_EXPORT status_t check_disconnect_group(void *any, const xmlChar *name);

/* Delete the group 'name': 274 when it is partly or fully connected (nothing changes);
 * 0 also when there is none. Clears the links of the profiles that point to it. */
PEMB_EXPORT status_t do_group_delete(struct server_cb_t_ *server_cb,
                                     tessor_group_context_t *ctx, const xmlChar *name);
/* Display in help mode 1 to 3. */
PEMB_EXPORT void show_group(struct server_cb_t_ *server_cb, group_session_t *group,
                            uint32_t mode);

/* The "group" entries of the sessions file, in file order, read after its sessions: each
 * becomes a group (members without a saved profile, "default" and duplicates are dropped
 * with an error) and goes to the block's queue, where a connected group of that name keeps
 * its place (the new one is freed) and an unconnected one is deleted first. A group
 * without a name (233) or memory running out (3) ends the load with that status. */
PEMB_EXPORT status_t load_group_entries(struct server_cb_t_ *server_cb,
                                        const struct val_value_t_ *const *entries, size_t count);
/* Add one "group" entry per group to the container 'top' of the sessions file. */
PEMB_EXPORT status_t add_group_entries(struct server_cb_t_ *server_cb,
                                       struct val_value_t_ *top);

PEMB_EXPORT status_t do_group(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                              struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);

#endif
