/*
 * Unknown SSH host keys, as OpenSSH treats them: the manager library asks through a
 * callback and waits; an interactive user is shown the host, key type and fingerprint
 * and answers yes, no or the fingerprint (the question is read on the session handler's
 * pass, so other sessions go on meanwhile, and comes as soon as the user is at the
 * prompt). One question per key: connections that meet the same key while it is open
 * share its answer, and a device that calls in is not asked again in this run once
 * answered yes or no (Ctrl-C or the end of input cancels the question: the device's next
 * call asks again). Later calls with a key refused so are dropped, said once. Batch mode, scripts, library and gateway hosts refuse at once and are told
 * how to add the key on purpose.
 *
 * Not for: known_hosts itself (the manager library reads and writes it).
 */
#ifndef VELORIN_PEMB_TESSOR_HOSTKEY_H
#define VELORIN_PEMB_TESSOR_HOSTKEY_H

#include <stdbool.h>

#include "pemb/pemb_export.h"
#include "mgr/mgr_ses.h"

struct server_cb_t_;

/* What an answer to the question means. */
typedef enum hostkey_answer_t_ {
    HOSTKEY_ANSWER_ACCEPT = 0,
    HOSTKEY_ANSWER_REFUSE = 1,
    HOSTKEY_ANSWER_AGAIN = 2,   /* neither: ask again */
    HOSTKEY_ANSWER_CANCEL = 3   /* Ctrl-C or the end of input: refused, not remembered */
} hostkey_answer_t;

/* Install the callback (tessor_init) or remove it. */
PEMB_EXPORT void tessor_hostkey_init(bool install);
/* The manager library's callback. */
PEMB_EXPORT void tessor_hostkey_callback(const mgr_hostkey_info_t *info, void *cookie);
/* Read the open question's answer on the terminal, when one is open (session handler). */
PEMB_EXPORT void tessor_hostkey_ask_pending(struct server_cb_t_ *server_cb);
/* The meaning of a typed answer ("yes", "no", the fingerprint; NULL: end of input). */
PEMB_EXPORT hostkey_answer_t tessor_hostkey_parse_answer(const char *text,
                                                         const char *fingerprint);
/* True while a question waits for the user. */
PEMB_EXPORT bool tessor_hostkey_question_open(void);
/* True when a question waits to be asked and is not being asked: the line editor then
 * ends the command line it reads, so that the question comes at once. */
PEMB_EXPORT bool tessor_hostkey_question_waiting(void);
/* True (once) when call-home session 'sid' ended at its host key: refused, or its peer
 * gone while the question was open. No login was tried. '*quiet' (may be NULL) is set
 * when the call was dropped for a key refused earlier: nothing more is to be said. */
PEMB_EXPORT bool tessor_hostkey_stopped_at_key(ses_id_t sid, bool *quiet);

#endif
