/*
 * Compiled module sets shared between sessions. A session's modules are compiled into a
 * set of their own (a module queue with its libyang context, the modptr list over it),
 * so that one server's augments, deviations and features never reach another server's
 * tree. Sessions whose servers name exactly the same modules (names, revisions, files,
 * implemented flags, features, deviations, standard capabilities) would compile the same
 * set again: they use the first one's instead, which lives as long as a session uses it.
 *
 * A session that changes its set (a module loaded into it later, SID numbers written
 * into its objects) gets a set of its own first (`modset_share_own`); the others keep
 * what they saw. A set whose module list was fetched from its server, or compiled while
 * yang maps are loaded (they mark each session's objects), is never offered to another
 * session.
 *
 * Not for: saved YANG library lists (tessor_module_set), mount points' sets (tessor_sm),
 * publishers' sets (the collector).
 */
#ifndef VELORIN_PEMB_TESSOR_MODSET_SHARE_H
#define VELORIN_PEMB_TESSOR_MODSET_SHARE_H

#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct mgr_scb_t_;
typedef struct shared_modset_t_ shared_modset_t;

/* The queue that holds the session's compiled modules: its set's, else the manager
 * session's own (NULL when neither). */
PEMB_EXPORT dlq_hdrT *session_module_queue(struct session_cb_t_ *session_cb,
                                           struct mgr_scb_t_ *mscb);

/* Before the module files are copied for the compile: when a set compiled from the same
 * module list exists, the session holds it (reserved) and true comes back: no copies are
 * needed. False: copy as usual. */
PEMB_EXPORT bool modset_share_reserve(struct server_cb_t_ *server_cb,
                                      struct session_cb_t_ *session_cb);
/* The reserved set no longer fits the session's module list (it changed since): the
 * reservation is dropped and false comes back (the files must be copied after all).
 * True when nothing is reserved or it still fits. */
PEMB_EXPORT bool modset_share_reserved_fits(struct server_cb_t_ *server_cb,
                                            struct session_cb_t_ *session_cb);

/* The compile of the session's own modules starts: the set to load into comes back
 * (NULL: memory ran out). '*attach' true: the set is another session's, already compiled
 * from the same list, and nothing is to be loaded. */
PEMB_EXPORT shared_modset_t *modset_share_begin(struct server_cb_t_ *server_cb,
                                                struct session_cb_t_ *session_cb,
                                                struct mgr_scb_t_ *mscb, bool *attach);
/* The set's module queue (NULL for NULL). */
PEMB_EXPORT dlq_hdrT *modset_share_queue(shared_modset_t *set);
/* The compile ended with 'res': a newly compiled set keeps its own copies of the lists its
 * modptrs point at and of the failures, and is offered to other sessions when its list
 * allows; an attached session gets the set's failures. */
PEMB_EXPORT void modset_share_end(struct session_cb_t_ *session_cb, struct mgr_scb_t_ *mscb,
                                  bool attach, status_t res);
/* Before the session changes its set: it becomes the session's alone (a private copy,
 * compiled again, when another session uses it). */
PEMB_EXPORT status_t modset_share_own(struct session_cb_t_ *session_cb);
/* The session lets go of its set (freed with the last user). NULL is ignored. */
PEMB_EXPORT void modset_share_release(struct session_cb_t_ *session_cb);

/* Number of sessions using the session's set (0: none). */
PEMB_EXPORT uint32_t modset_share_users(const struct session_cb_t_ *session_cb);
/* Sets that other sessions can still join. */
PEMB_EXPORT uint32_t modset_share_listed_count(void);

#endif
