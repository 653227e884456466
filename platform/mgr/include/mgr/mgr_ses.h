/*
 * Manager sessions: opening a NETCONF session over SSH, TLS, plain TCP or direct TCP
 * (tcp-qorv), or on a socket accepted by call home; the manager control block (mgr_scb_t)
 * with what the hello taught us about the server; freeing a session.
 *
 * A session is opened without blocking: mgr_ses_new_session checks its arguments, starts
 * the connect and returns the new ids at once. The loop then connects, authenticates,
 * opens the NETCONF channel (the session control block's state hook reports
 * MGR_STATE_BRINGUP, see mgr_ses_set_state_fn), exchanges hellos and puts the core
 * session in SES_STATE_READY; any failure on the way closes the session (core state
 * SES_STATE_CLOSED, closed handler) with an error in the log that says what failed.
 *
 * RESTCONF sessions (transports 5 and 8) are described in mgr_http.h.
 *
 * Not for: requests (mgr_rpc.h).
 */
#ifndef VELORIN_MGR_MGR_SES_H
#define VELORIN_MGR_MGR_SES_H

#include <stdbool.h>
#include <stdint.h>

#include "mgr/mgr_export.h"
#include "qorv/cap.h"
#include "qorv/dlq.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"
#include "qorv/xpath.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

struct val_value_t_;

/* Writable target of the server. */
typedef enum mgr_target_t_ {
    MGR_TARGET_NONE = 0,
    MGR_TARGET_CANDIDATE = 1,
    MGR_TARGET_RUNNING = 2,
    MGR_TARGET_LOCAL_FILE = 3,
    MGR_TARGET_REMOTE_FILE = 4,
    MGR_TARGET_CAND_RUNNING = 5   /* both writable */
} mgr_target_t;

/* Startup datastore of the server. */
typedef enum mgr_start_t_ {
    MGR_START_NONE = 0,
    MGR_START_DIRECT = 1,    /* no distinct startup: running is saved as it changes */
    MGR_START_DISTINCT = 2   /* :startup capability */
} mgr_start_t;

/* with-defaults modes (RFC 6243); the also-supported set is a bit set of (1 << mode). */
typedef enum mgr_withdef_t_ {
    MGR_WITHDEF_NONE = 0,
    MGR_WITHDEF_REPORT_ALL = 1,
    MGR_WITHDEF_TRIM = 2,
    MGR_WITHDEF_EXPLICIT = 3,
    MGR_WITHDEF_REPORT_ALL_TAGGED = 4
} mgr_withdef_t;

/* The manager control block of one session. Fields marked "engine" are written by the
 * engine; every other field is the library's. */
typedef struct mgr_scb_t_ {
    ses_id_t sid;                   /* manager session id (= core session id) */
    ses_cb_t *scb;                  /* the core session record */
    mgr_target_t target_type;
    mgr_start_t start_type;
    cap_list_t caplist;             /* the server's hello: standard, module, enterprise */
    cap_list_t yanglib_caplist;     /* module capabilities from the YANG library */
    uint8_t yanglib_version;        /* 0 none, 1 RFC 7895 (1.0), 2 RFC 8525 (1.1) */
    xmlChar *yanglib_setid;         /* module-set-id (1.0) or content-id (1.1) */
    mgr_withdef_t withdef_basic;
    uint32_t withdef_also;          /* bit (1 << mode) per also-supported mode */
    uint32_t server_sid;            /* the server's session-id from its hello */
    uint32_t errors;                /* engine: +1 per error reply */
    uint32_t notifications;         /* engine: +1 per notification */
    dlq_hdrT reqQ;                  /* mgr_rpc_req_t waiting for their replies */
    uint32_t reqQ_count;
    dlq_hdrT modQ;                  /* modules of this session (engine's module records) */
    dlq_hdrT base_featureQ;         /* features of the base module enabled for the server */
    xmlChar *temp_dir;              /* this session's temporary directory */
    bool closed_done;               /* the <close-session> reply arrived */
    xmlChar *hostname;              /* host name of the session, when known */
    void *session_cb;               /* back pointer given at mgr_ses_new_session */
    xpath_getvar_fn_t getvar_fn;
    bool use_traceid;
    uint8_t protocols;              /* protocol bits asked for at connect */
    void *priv;                     /* the library's own session object */
} mgr_scb_t;

/* Open a session. The 22 arguments, in this order:
 *  user, password, public-key file, private-key file, ssl-fallback-ok, ssl-certificate,
 *  ssl-key, ssl-trust-store, server address, port (0: the transport's default), transport
 *  (1 SSH, 6 TCP, 7 direct TCP, 15 NETCONF over TLS, 5 RESTCONF over HTTPS, 8 RESTCONF
 *  over HTTP; 12 gives 273, and so do protocol bits asking for YANG-API only), message
 *  encoding, the program's temporary-directory record (qorv_temp_progcb_t: the session's
 *  folder goes inside it; NULL: the system's), out manager session id, XPath variable
 *  callback, connect parameter set (its "protocols" leaf is read when the protocol bits
 *  are 0; without the leaf the core library's enabled protocols), protocol bits of a
 *  device profile (bit (1 << 1) base:1.0, (1 << 2) base:1.1; neither: both; HTTP
 *  transports speak RESTCONF), session control block (kept as back
 *  pointer), direct-connection flag, default-key flag (the key files are the defaults: a
 *  missing one is skipped quietly), call-home socket (-1: none; the session then runs on
 *  this socket and owns it from this call on, success or not), out core session record.
 * Returns 0 with both outs set, or a failure with nothing left of the session:
 * 258 for a bad argument, 273 for a transport this part does not speak, 3 for memory,
 * 315 when the connect cannot even start (address unknown: 316). */
MGR_EXPORT status_t mgr_ses_new_session(const xmlChar *user, const xmlChar *password,
                                        const char *pubkeyfile, const char *privkeyfile,
                                        bool ssl_fallback_ok, const char *ssl_certificate,
                                        const char *ssl_key, const char *ssl_trust_store,
                                        const xmlChar *target, uint16_t port,
                                        uint16_t transport, uint8_t msg_encoding,
                                        void *temp_progcb, ses_id_t *retsid,
                                        xpath_getvar_fn_t getvar_fn,
                                        struct val_value_t_ *connect_valset,
                                        uint16_t protocols_parent, void *session_cb,
                                        bool direct, bool default_key, int callhome_socket,
                                        ses_cb_t **retscb);

/* The core session of a manager session id, NULL once it is freed. */
MGR_EXPORT ses_cb_t *mgr_ses_get_scb(ses_id_t sid);
/* The manager control block of a core session (NULL for NULL or a freed session). */
MGR_EXPORT mgr_scb_t *mgr_ses_get_mscb(ses_cb_t *scb);
/* Free the session now: its transport, queued requests (no callbacks), capability lists,
 * temporary directory, and its core session. Safe from inside its own reply callback
 * (the records go at the end of the pass). Unknown ids are ignored. */
MGR_EXPORT void mgr_ses_free_session(ses_id_t sid);

MGR_EXPORT status_t mgr_set_getvar_fn(ses_id_t sid, xpath_getvar_fn_t fn);
/* Per-session trace-id switch: requests then carry their trace id. 2 for a NULL session. */
MGR_EXPORT status_t mgr_set_traceid_par(ses_cb_t *scb, bool use_traceid);

/* Hook that moves the engine's session control block through its states: the library
 * calls it with MGR_STATE_BRINGUP when a session's transport is up. */
typedef void (*mgr_ses_state_fn_t)(void *session_cb, uint32_t state);
MGR_EXPORT void mgr_ses_set_state_fn(mgr_ses_state_fn_t fn);

/* SSH host keys (transport 1). A key that known_hosts holds is used silently; a key that
 * differs from the recorded one is refused, naming the file and the line. A key that
 * known_hosts does not hold yet is put to the host-key callback when one is installed:
 * the session then waits (its connect time-out still running, other sessions served as
 * usual) until mgr_ses_hostkey_answer gives the answer, from inside the callback or any
 * time later. An accepted key is recorded in known_hosts and the connect goes on; a
 * refused one closes the session ("Host key verification failed"). Without a callback
 * (library and gateway hosts) an unknown key is refused at once, and the error names the
 * host, the fingerprint and how to add the key. A connection whose peer hangs up while
 * its question is open closes at once (the question with it). */
typedef struct mgr_hostkey_info_t_ {
    ses_id_t sid;                /* the session that waits */
    void *session_cb;            /* its back pointer from mgr_ses_new_session */
    const char *host;            /* the server as given to mgr_ses_new_session */
    uint16_t port;               /* its port; 0 for a call-home session (keyed by address) */
    const char *known_hosts_name;/* "host" (port 22) or "[host]:port", as the file names it */
    const char *keytype;         /* as OpenSSH prints it: "ED25519", "ECDSA", "RSA", ... */
    const char *algorithm;       /* the key's name in known_hosts: "ssh-ed25519", ... */
    const char *fingerprint;     /* "SHA256:" and the digest in base64 without padding */
    const char *known_hosts;     /* the file an accepted key is recorded in */
    const char *refusal;         /* the text to refuse the key with when nobody can be
                                    asked: host, fingerprint and how to trust the key on
                                    purpose (for a device that calls in, its known_hosts
                                    line; else an ssh-keyscan command) */
} mgr_hostkey_info_t;

/* The texts of 'info' live only during the call: copy what is kept. */
typedef void (*mgr_hostkey_fn_t)(const mgr_hostkey_info_t *info, void *cookie);

/* Installs (fn NULL: removes) the host-key callback; 'cookie' is handed back on every
 * call. Questions already open keep waiting for their answer. mgr_cleanup removes it. */
MGR_EXPORT void mgr_ses_set_hostkey_fn(mgr_hostkey_fn_t fn, void *cookie);
/* Answers the open host-key question of session 'sid'. 225 when the session has no
 * open question (answered already, closed by its time-out, freed). */
MGR_EXPORT status_t mgr_ses_hostkey_answer(ses_id_t sid, bool accept);
/* Refuses as mgr_ses_hostkey_answer(sid, false) does, but the session closes without an
 * error line: for a key refused before, whose device keeps calling. 225 as there. */
MGR_EXPORT status_t mgr_ses_hostkey_drop(ses_id_t sid);
/* True while session 'sid' waits for the answer to its host-key question. */
MGR_EXPORT bool mgr_ses_hostkey_pending(ses_id_t sid);

#ifdef __cplusplus
}
#endif

#endif
