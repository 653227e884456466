/*
 * vexa-app's command line, read in its two passes: pass 1 finds the subsystem id before
 * the control channel exists; pass 2 reads the remaining options and hands each library
 * name to the caller while reading, in command-line order. A refused option logs the usage
 * text (info log) and ends the reading with its status.
 * Not for: calling the outside libraries; vexa_app.cpp applies what is read.
 */
#ifndef VELORIN_SUBAGENT_VEXA_APP_OPTIONS_H
#define VELORIN_SUBAGENT_VEXA_APP_OPTIONS_H

#include <stdbool.h>
#include <stdint.h>

#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vexa_app_options_t_ {
    const char *address;      /* --address=, NULL when absent */
    const char *server_root;  /* --server-root=, the last one */
    uint32_t port;            /* --port=, 0 when absent */
    uint32_t retry_limit;     /* --retry-limit=, the last one; 0 when absent */
    bool has_arguments;       /* the vector had a second entry */
} vexa_app_options_t;

/* Called for each --library= value as it is read; a non-zero status stops the reading. */
typedef status_t (*vexa_app_library_fn_t)(const char *library);

/* Pass 1: the subsystem id ("subsys1" by default); 258 for an empty --subsys= value. */
status_t vexa_app_read_subsys_id(int argc, char **argv, const char **subsys_id);

/* Pass 2: every other option into *opts; 258 for an empty value or a number out of
 * range, a library's refusal as returned by add_library. */
status_t vexa_app_read_options(int argc, char **argv, vexa_app_options_t *opts,
                               vexa_app_library_fn_t add_library);

/* The usage text, through the info log. */
void vexa_app_log_usage(void);

#ifdef __cplusplus
}
#endif

#endif
