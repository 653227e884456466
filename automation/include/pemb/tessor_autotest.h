/*
 * auto-test: edits of random values for one data node, each followed by a save, the
 * given number of times. The run is command mode 13 of its session: every reply comes
 * back through the reply dispatch to autotest_handle_rpc_reply, which sends the save
 * after an edit and the next edit after a save.
 *
 * Not for: the save itself (tessor_save.h), the edit sender (tessor_edit.h).
 */
#ifndef VELORIN_PEMB_TESSOR_AUTOTEST_H
#define VELORIN_PEMB_TESSOR_AUTOTEST_H

#include <ctime>

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;
struct val_value_t_;

/* States of a run. */
#define AUTOTEST_STATE_IDLE 0u
#define AUTOTEST_STATE_STARTED 1u
#define AUTOTEST_STATE_EDIT_SENT 2u
#define AUTOTEST_STATE_SAVE_SENT 3u

/* One per session, made by its first auto-test and freed with the session. */
typedef struct autotest_cb_t_ {
    struct val_value_t_ *target;         /* owned: top node down to the target, with keys */
    struct val_value_t_ *target_node;    /* inside target: the node the path names */
    struct obj_template_t_ *target_obj;  /* schema object of target_node */
    uint32_t count;                      /* 1 for a node that is no list or leaf-list */
    uint32_t iterations;                 /* edit-and-save cycles asked for */
    uint32_t edits_sent;                 /* cycles started so far */
    uint32_t values_made;                /* random leaf values made (part of the seed) */
    uint32_t state;                      /* AUTOTEST_STATE_* */
    status_t last_status;                /* status of the last failed send */
    uint32_t edits_accepted;             /* edits the server took, for the summary */
    uint32_t edits_refused;              /* edits the server refused (at most 1) */
} autotest_cb_t;

/* Handler of "auto-test" (target, session-name, count, iterations). 0 once the first
 * edit went out; 233 no target; 250 no such session; 274 not connected or a run in
 * progress; 273 the server takes no edits. */
PEMB_EXPORT status_t do_auto_test(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                                  struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);

/* Every reply while the session is in mode 13 ('failed': an error reply). Sends the save
 * after an edit, the next edit after a save, or ends the run; a failure cancels it and
 * is returned (274: the server refused the edit or the save). */
PEMB_EXPORT status_t autotest_handle_rpc_reply(struct server_cb_t_ *server_cb,
                                               struct session_cb_t_ *session_cb,
                                               struct val_value_t_ *reply, bool failed);

/* End the session's run: mode 1, target freed, state idle; a run that had started
 * ends with its summary line (edits sent, accepted, refused). */
PEMB_EXPORT void autotest_cancel(struct session_cb_t_ *session_cb);

/* Add one random instance of 'obj' under 'parent' (the session must have its block). */
PEMB_EXPORT status_t autotest_create_object(struct server_cb_t_ *server_cb,
                                            struct session_cb_t_ *session_cb,
                                            struct obj_template_t_ *obj,
                                            struct val_value_t_ *parent);

/* The content of one edit: a new configuration root holding the target's ancestors and
 * a fresh random instance of 'obj'; NULL with *res set on failure. */
PEMB_EXPORT struct val_value_t_ *autotest_create_object_payload(struct server_cb_t_ *server_cb,
                                                                struct session_cb_t_ *session_cb,
                                                                struct obj_template_t_ *obj,
                                                                status_t *res);

/* Start one cycle: the edit of new random values. */
PEMB_EXPORT status_t send_auto_test_edit(struct server_cb_t_ *server_cb,
                                         struct session_cb_t_ *session_cb);

/* The session's block, made zeroed when missing (NULL when memory runs out). */
PEMB_EXPORT autotest_cb_t *autotest_get_cb(struct session_cb_t_ *session_cb);

/* Free a session's block and its tree (NULL: nothing). */
PEMB_EXPORT void autotest_free_cb(autotest_cb_t *autotest_cb);

/* The clock that seeds the generator; NULL: the system's time(). Tests fix it so the
 * values are known. */
typedef time_t (*autotest_clock_fn_t)(void);
PEMB_EXPORT void autotest_set_clock(autotest_clock_fn_t clock_fn);

#endif
