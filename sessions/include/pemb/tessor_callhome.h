/*
 * Call Home (RFC 8071): servers open the TCP connection to the client, over SSH or TLS,
 * and the client runs an ordinary NETCONF session on it.
 *
 * The listening sockets are the manager library's; this module starts, stops and
 * restarts them for the default server control block, and decides for every accepted
 * connection which login data to use, in this order: the host's user-selection
 * callback, a session profile whose server is the peer's address (literal addresses
 * first, then host names, all their addresses, resolved within a bound), or the list of
 * call-home users (the first one whose attempt from that address has not failed). A
 * call-home user's login is used through a private copy of the user profile, so an
 * attempt never changes a saved profile. Sessions so made get profiles named
 * "<userid>-callhome-<n>" (n 1 to 1023); they are never saved or reconnected, and
 * once their session has ended they are removed at the next call-home connection.
 *
 * Not for: the sockets and the SSH/TLS handshakes (mgr_callhome.h), the session
 * records (tessor_session_cb.h).
 */
#ifndef VELORIN_PEMB_TESSOR_CALLHOME_H
#define VELORIN_PEMB_TESSOR_CALLHOME_H

#include <stdbool.h>
#include <stdint.h>

#include <string>

#include "mgr/mgr_callhome.h"
#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct session_cfg_t_;
struct user_cfg_t_;
struct obj_template_t_;

/* The highest number of "<userid>-callhome-<n>". */
#define CALLHOME_MAX_SESSION_NUM 1023u

/* One call-home user: the id of a user profile and the peer addresses for which a
 * connection with it failed. */
typedef struct callhome_user_cb_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;
    dlq_hdrT failed_addrQ;      /* callhome_failed_addr_t */
} callhome_user_cb_t;

typedef struct callhome_failed_addr_t_ {
    dlq_hdrT qhdr;
    xmlChar *addr;
} callhome_failed_addr_t;

/* The host's user selection: peer address, protocol, drop flag out; a user profile id
 * (owned by the host) or NULL. */
typedef const xmlChar *(*callhome_user_select_fn_t)(const xmlChar *peer_addr,
                                                     mgr_ch_proto_t proto, bool *drop);

/* Start-up: clears the active flag and starts the listener with the configured values
 * when call home is enabled. The listener's status (0 when not enabled). */
PEMB_EXPORT status_t callhome_init(struct server_cb_t_ *server_cb);
/* Shutdown: stops the listener when active and frees every call-home user. */
PEMB_EXPORT void callhome_cleanup(struct server_cb_t_ *server_cb);
/* callhome-enabled turned on: when enabled and not active, (re)starts the listener with
 * the configured values. 0 otherwise. */
PEMB_EXPORT status_t callhome_start(struct server_cb_t_ *server_cb);
/* The start form of callhome-server: enables call home; a running listener is restarted
 * only with 'restart_ok' (else 274). Zero ports and a NULL address take the configured
 * ones. */
PEMB_EXPORT status_t callhome_start_yang(struct server_cb_t_ *server_cb, const xmlChar *address,
                                         uint16_t port, uint16_t tls_port, bool restart_ok);
/* Stop the listener when active ("Call Home server stopped OK"). */
PEMB_EXPORT void callhome_stop(struct server_cb_t_ *server_cb);

/* Add the user profile id 'user' to the call-home users (reported at info level); 0
 * also for a NULL argument and an id already added; 3 when memory runs out. */
PEMB_EXPORT status_t callhome_add_user(struct server_cb_t_ *server_cb, const xmlChar *user);
/* Remove a call-home user; 0 (an unknown id is reported, nothing else changes). */
PEMB_EXPORT status_t callhome_remove_user(struct server_cb_t_ *server_cb, const xmlChar *user);
PEMB_EXPORT callhome_user_cb_t *callhome_find_user(struct server_cb_t_ *server_cb,
                                                   const xmlChar *user);
/* Free every call-home user of the block. */
PEMB_EXPORT void callhome_free_users(struct server_cb_t_ *server_cb);
/* Forget every failed address of every user. */
PEMB_EXPORT void callhome_clear_all_failed(struct server_cb_t_ *server_cb);
/* Set (NULL: remove) the user-selection callback of the process. */
PEMB_EXPORT void callhome_register_callback(callhome_user_select_fn_t fn);

/* The first free "<userid>-callhome-<n>" of the block's profiles, n from 1 to 1023;
 * "" (with a warning) when all are taken or 'userid' is NULL. */
PEMB_EXPORT std::string get_callhome_session_name(struct server_cb_t_ *server_cb,
                                                  const xmlChar *userid);
/* The call-home user for a connection from 'peer' (NULL when none qualifies): with one
 * user, that user when its profile exists; with several, the first whose profile
 * exists and whose failed addresses do not hold 'peer'. */
PEMB_EXPORT callhome_user_cb_t *callhome_choose_user(struct server_cb_t_ *server_cb,
                                                     const xmlChar *peer);

/* Start a session of 'session_cfg' on the accepted socket (consumed on every path). */
PEMB_EXPORT status_t connect_callhome_session(struct server_cb_t_ *server_cb,
                                              struct session_cfg_t_ *session_cfg, int sock,
                                              mgr_ch_proto_t proto, bool *output_printed);
/* Start a session for 'peer' with the login of 'user_cfg' (a private copy is used) on
 * the accepted socket (consumed on every path). */
PEMB_EXPORT status_t connect_callhome_session_user(struct server_cb_t_ *server_cb,
                                                   const xmlChar *peer,
                                                   struct user_cfg_t_ *user_cfg, int sock,
                                                   mgr_ch_proto_t proto, bool *output_printed);
/* The handler given to the manager library: true when a session was started on 'sock'. */
PEMB_EXPORT bool accept_callhome(int sock, const xmlChar *peer_addr, mgr_ch_proto_t proto,
                                 bool *output_printed);
/* The session clean-up calls this first: a call-home user's session that ended before
 * it came up puts the peer address on that user's failed list, so the next connection
 * from there tries the next user. True when the call was dropped without a word (a key
 * refused before): nothing about it is to show at the prompt. */
PEMB_EXPORT bool callhome_session_cleared(struct server_cb_t_ *server_cb,
                                          struct session_cb_t_ *session_cb);

/* show callhome: state, users ([cfg: Y/N]) and the connected call-home sessions, in help
 * mode 1 to 3. Passwords are never shown. */
PEMB_EXPORT void show_tessor_callhome(struct server_cb_t_ *server_cb, uint32_t mode);

/* The commands callhome-server and callhome-user. */
PEMB_EXPORT status_t do_callhome_server(struct server_cb_t_ *server_cb,
                                        struct session_cb_t_ *session_cb,
                                        struct obj_template_t_ *rpc, const xmlChar *line,
                                        uint32_t len);
PEMB_EXPORT status_t do_callhome_user(struct server_cb_t_ *server_cb,
                                      struct session_cb_t_ *session_cb,
                                      struct obj_template_t_ *rpc, const xmlChar *line,
                                      uint32_t len);

#endif
