/*
 * libvelorin_fendra: the sub-agent control channel between vexa-app and the management
 * server.
 *
 * The host calls fendra_init once, applies its settings (retry limit, server root), starts
 * the channel with fendra_init2_ha (TCP to a named address) or fendra_init2 (the server's
 * local socket), then polls fendra_check_io until it fails or fendra_shutdown_now reports a
 * shutdown, and ends with fendra_cleanup. The channel works through the client transport
 * that vexa-app exports (init_subsystem_fendra[_ha], connect_subsystem_srid,
 * check_subsystem_io, send_buff_nonblock, cleanup_subsystem_fendra), so it can only be
 * loaded into a program that exports them. It connects lazily from the poll, retrying every
 * 100 ms until the retry limit (0 = no limit) is used up. A shutdown is asked for with
 * SIGINT or SIGTERM, whose handlers the channel owns from fendra_init to fendra_cleanup.
 * The server root is the server-root id of the server's instance: its socket is
 * "/var/run/haldrun/qorvserver.<root>.sock" or "/tmp/qorvserver.<root>.sock" (without one,
 * the transport's own discovery decides).
 *
 * Every call is appended, one line per call, to the file named by VELORIN_STANDIN_LOG when
 * that is set; VELORIN_STANDIN_FAIL ("name=status,...") makes a named call fail, and
 * VELORIN_STANDIN_SEND holds bytes the channel writes once after connecting.
 * Not for: the channel's wire protocol, which this library does not speak.
 */
#ifndef VELORIN_SUBAGENT_FENDRA_H
#define VELORIN_SUBAGENT_FENDRA_H

#include <stdbool.h>
#include <stdint.h>

#include "status/status.h"
#include "subagent/subagent_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the library for the subsystem id; 7 when already started. */
SUBAGENT_EXPORT status_t fendra_init(int argc, char **argv, const char *subsys_id);
/* Failed connection attempts allowed before fendra_check_io gives up with 315. */
SUBAGENT_EXPORT void fendra_set_retry_limit(uint16_t limit);
/* Server-root id of the server's socket: 233 when empty, 204 when it holds a '/',
 * 106 when the socket path would be too long. */
SUBAGENT_EXPORT status_t fendra_set_server_root(const char *server_root);
/* Channel to the server `server_name` at address:port over TCP. */
SUBAGENT_EXPORT status_t fendra_init2_ha(const char *server_name, const char *address,
                                         uint16_t port);
/* Channel to the server's local socket. */
SUBAGENT_EXPORT status_t fendra_init2(void);
/* One pass of the channel: connects when due, relays what the server sent. 315 after the
 * retry limit, 316 for an unknown host, 1010 when the server closed the channel. */
SUBAGENT_EXPORT status_t fendra_check_io(void);
/* True once SIGINT or SIGTERM arrived. */
SUBAGENT_EXPORT bool fendra_shutdown_now(void);
/* Closes the channel, puts back the signal handlers and forgets all settings. */
SUBAGENT_EXPORT void fendra_cleanup(void);

#ifdef __cplusplus
}
#endif

#endif
