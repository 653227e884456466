/*
 * The client transport of vexa-app: joins one front end of the management server (NETCONF
 * over SSH, a YANG-API or RESTCONF CGI request, the command-line shell, the web UI, or the
 * sub-agent control channel) to the server's socket for the life of one client session.
 *
 * A front end calls one entry point by name. The transport fills a control block from the
 * arguments and the environment, finds and connects the server's socket (server-root map,
 * per-server information file, local socket paths), announces the client with one
 * qorv-connect hello, and relays bytes both ways until either side ends.
 *
 * Every function here is exported from vexa-app with C linkage; the outside libraries
 * loaded into the program find them by name. Single-threaded: one session per process at
 * a time uses the static block; the start_subsys_ connectors use a block of their own.
 * Not for: the server's side of the hello, or the sub-agent channel protocol.
 */
#ifndef VELORIN_SUBAGENT_SUBSYS_H
#define VELORIN_SUBAGENT_SUBSYS_H

#include <poll.h>
#include <signal.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "status/status.h"

#define SUBSYS_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Message and relay buffer of a control block. */
#define SUBSYS_BUFFSIZE 32000

/* Front ends. 2 and 6 form the HTTP group: the protocol with bit value 4 cleared is 2. */
enum {
    SUBSYS_PROTO_NETCONF = 1,  /* NETCONF over SSH */
    SUBSYS_PROTO_YANGAPI = 2,  /* YANG-API over HTTP (CGI) */
    SUBSYS_PROTO_CLI = 3,      /* command-line shell */
    SUBSYS_PROTO_WEBUI = 4,    /* web UI */
    SUBSYS_PROTO_FENDRA = 5,   /* sub-agent control channel */
    SUBSYS_PROTO_RESTCONF = 6  /* RESTCONF over HTTP (CGI) */
};

/* Places at most max bytes of client input in buffer: their number, 0 at end of input, a
 * negative value on failure. NULL in a block means descriptor 0 is read. */
typedef int (*subsys_stdin_fn_t)(char *buffer, int max);
/* Delivers bytes to the client; 0 on success. NULL means descriptor 1 is written. */
typedef status_t (*subsys_stdout_fn_t)(const char *buffer, size_t length);
/* Serves the caller's input while send_buff_nonblock waits; 0 or 2001 to go on. */
typedef status_t (*subsys_input_fn_t)(void *cookie);

/* The transport control block. "Owned" strings are heap copies freed by clean_subsys_cb;
 * the other texts point into the environment or the caller's memory. */
typedef struct subsys_cb_t_ {
    const char *request_uri;
    const char *request_method;
    const char *content_type;        /* or "none" */
    const char *content_length;      /* or "0" */
    const char *if_modified_since;   /* or "none" */
    const char *if_unmodified_since; /* or "none" */
    const char *if_match;            /* or "none" */
    const char *if_none_match;       /* or "none" */
    const char *accept;              /* or "none" */
    const char *message_id;          /* or "none" */
    const char *user;
    const char *server_name;         /* kept for the channel; not read here */
    char *const *envp;               /* caller's environment list, may be NULL */
    const char *tcp_address;
    uint16_t tcp_port;
    subsys_stdin_fn_t stdin_fn;
    subsys_stdout_fn_t stdout_fn;
    int32_t content_len;             /* bytes of client input to relay; -1 unknown */
    char *map_file;                  /* owned */
    char *srid;                      /* owned: server-root id */
    bool map_from_env;
    char *client_address;            /* owned */
    char *server_port;               /* owned */
    char *server_address;            /* owned */
    int32_t fd;                      /* server socket; -1 after a failed connection */
    bool fd_open;
    bool want_nonblock;
    bool nonblock_set;
    bool no_connect;                 /* set-up stops before connecting */
    bool ha_tcp;                     /* TCP to tcp_address:tcp_port, named by the channel */
    bool extern_tcp;                 /* TCP to tcp_address:tcp_port, external client */
    int32_t protocol;
    const char *subsys_id;
    int32_t trace_level;             /* 0 none, 1 errors, 2 debug, 3 data dumps */
    FILE *trace_file;
    struct pollfd read_set[2];       /* the relay's wait set: server socket, client input */
    char buffer[SUBSYS_BUFFSIZE];
    bool signals_installed;
    volatile sig_atomic_t shutdown_requested;
    bool sse;                        /* the request is an event stream */
    const char *keepalive_text;      /* SSE_KEEPALIVE text found, or "0" */
    uint16_t keepalive_secs;         /* 0: no keepalives */
    /* The relay's state between passes of check_subsystem_io. */
    int32_t remaining;               /* client input still to come; -1 unknown */
    bool input_ended;                /* the client's input has ended; no longer watched */
    uint16_t read_failures;          /* read failures in a row */
} subsys_cb_t;

/* Session entry points. run_subsystem_full: 0 after a clean end, -1 on any failure (the
 * status is only traced). */
SUBSYS_EXPORT int run_subsystem_full(int protocol, int trace_level, int argc, char **argv,
                                     char *const *envp, subsys_stdin_fn_t stdin_fn,
                                     subsys_stdout_fn_t stdout_fn, int32_t content_len);
SUBSYS_EXPORT int run_subsystem(int protocol, int trace_level, int argc, char **argv);

/* The sub-agent channel: set up without connecting, connect (again) when the channel asks,
 * one relay pass per poll, clean up. */
SUBSYS_EXPORT status_t init_subsystem_fendra_ha(int trace_level, const char *subsys_id,
                                                const char *server_name, const char *address,
                                                uint16_t port);
SUBSYS_EXPORT status_t init_subsystem_fendra(int trace_level, const char *subsys_id);
/* Connects and sends the hello; *fd is written only on success. A socket still open from
 * an earlier call is closed first. */
SUBSYS_EXPORT status_t connect_subsystem_srid(const char *srid, int *fd);
SUBSYS_EXPORT status_t connect_subsystem_fendra(int *fd);
/* One relay pass that never waits; 1010 once the server has closed the socket. */
SUBSYS_EXPORT status_t check_subsystem_io(void);
SUBSYS_EXPORT void cleanup_subsystem_fendra(status_t res);

/* One-shot connectors: *fd is -1 first and the connected socket (the caller's) on success;
 * after a failure nothing stays open. */
SUBSYS_EXPORT status_t start_subsys_tarqshell(int *fd);
SUBSYS_EXPORT status_t start_subsys_tcp_qorv(int *fd, const char *user);
SUBSYS_EXPORT status_t start_subsys_extern_tcp_qorv(int *fd, const char *user,
                                                    const char *address, uint16_t port);

/* Building blocks on a caller's block. */
SUBSYS_EXPORT void init_subsys_cb(subsys_cb_t *cb);
/* Frees the owned strings and closes the trace file; the socket stays open. */
SUBSYS_EXPORT void clean_subsys_cb(subsys_cb_t *cb);
/* Reads -f/-filename, -t/-trace, -p/-protocol (argc > 2) and opens the trace file. */
SUBSYS_EXPORT void configure_cli_parms(subsys_cb_t *cb, int argc, char **argv);
/* USER and SSH_CONNECTION into the block; 258 for a malformed SSH text. */
SUBSYS_EXPORT status_t get_ssh_parms(subsys_cb_t *cb);
/* map_file from SERVER_ROOT_MAPFILE or the default path. */
SUBSYS_EXPORT status_t get_server_root_mapfile(subsys_cb_t *cb);
/* Finds and connects the server's socket: fd and fd_open on success. */
SUBSYS_EXPORT status_t start_connection(subsys_cb_t *cb);
/* The CLI hello from the block's user and client address, on its socket. */
SUBSYS_EXPORT status_t send_cli_qorvconnect(subsys_cb_t *cb);

/* Writes all of data, waiting while the descriptor is busy; 274 after 10 s without
 * progress. Never raises SIGPIPE on a socket. */
SUBSYS_EXPORT status_t send_buff(int fd, const char *data, size_t length);
/* Writes all of data on a non-blocking socket in 10 ms polls, serving `input` (may be
 * NULL) while the socket is not writable. 400 with errno EPIPE when the peer is gone,
 * ETIMEDOUT after 10 s without progress. */
SUBSYS_EXPORT status_t send_buff_nonblock(int fd, const char *data, size_t length,
                                          subsys_input_fn_t input, void *cookie);

#ifdef __cplusplus
}
#endif

#endif
