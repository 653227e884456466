// Internals shared by the transport's files: the static control block, the trace, and the
// steps that the entry points chain together. Not exported.
#ifndef VELORIN_SUBAGENT_SUBSYS_INTERNAL_H
#define VELORIN_SUBAGENT_SUBSYS_INTERNAL_H

#include "subagent/subsys.h"

// The block of every entry point except the start_subsys_ connectors.
subsys_cb_t &subsys_static_cb();

// One trace line at `level` or below the block's trace level, flushed at once; silent
// without a trace file.
void subsys_trace(const subsys_cb_t *cb, int level, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// The front end's environment by protocol, then the connection unless no_connect is set.
status_t init_subsys(subsys_cb_t *cb);

// The hello for `protocol` on the block's socket; for the CLI the terminal goes raw after.
status_t send_hello_message(subsys_cb_t *cb, int protocol);
// The external TCP hello (address and port of the direct connection).
status_t send_extern_tcp_qorvconnect(subsys_cb_t *cb);
// Raw mode on a terminal at descriptor 0 (CLI without an input callback); 274 on failure.
status_t subsys_set_tty_raw(subsys_cb_t *cb);

// Discovery steps.
status_t server_map_read(subsys_cb_t *cb);
status_t connect_tcp_qorv(subsys_cb_t *cb, const char *host, uint16_t port);
// The format with the SRID put in place of its "%s"; NULL when memory is short.
char *make_srid_filespec(const char *defpath, const char *fmt, const char *srid);

// The relay: one pass (once) or until the session ends.
status_t io_loop(subsys_cb_t *cb, bool once);
// Resets the relay's state for a new session on the block.
void io_loop_reset(subsys_cb_t *cb);

// The transport's own small errno mapping, used by the two send routines.
status_t errno_to_status_copy(int err);

#endif
