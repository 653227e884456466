/*
 * Aliases: named pieces of command text that replace the first word of a command line.
 * One process-wide queue sorted by name (get_aliasQ), kept between runs in the
 * per-user aliases file, one "name=value" line each (values may be single- or
 * double-quoted; the quotes are kept when the file is written again).
 *
 * Here: the record, the file's load and save (under the per-user file rule, kind 1)
 * and emptying the queue. The alias commands and the expansion of command lines join
 * this module later.
 *
 * Not for: user variables (tessor_uservars.h).
 */
#ifndef VELORIN_PEMB_TESSOR_ALIAS_H
#define VELORIN_PEMB_TESSOR_ALIAS_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

#define ALIAS_QUOTE_NONE 0u
#define ALIAS_QUOTE_SINGLE 1u
#define ALIAS_QUOTE_DOUBLE 2u

typedef struct alias_cb_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;      /* owned; never empty */
    xmlChar *value;     /* owned; without its quotes; may be NULL */
    uint8_t quotes;     /* ALIAS_QUOTE_* */
} alias_cb_t;

/* Read an aliases file ('file' NULL: the aliases-file setting) into the queue. A file
 * that cannot be opened: 100 when 'must_exist' (logged), else 0. Bad lines are skipped
 * with an error each; the fifth ends the read. Returns the status of recording the
 * file's time. */
PEMB_EXPORT status_t load_aliases(struct server_cb_t_ *server_cb,
                                  struct session_cb_t_ *session_cb, const xmlChar *file,
                                  bool must_exist);
/* Write the whole queue ('file' NULL: the setting). 2002 when another client changed
 * the default file since this client read or wrote it. */
PEMB_EXPORT status_t save_aliases(const xmlChar *file);
/* Empty the queue. */
PEMB_EXPORT void free_aliases(void);
/* Parse one "name=value" text and add or replace the alias. 0; 258 or 228 for a bad
 * line (logged unless 'quiet'); 3 memory. */
PEMB_EXPORT status_t parse_alias(const xmlChar *line, bool quiet);
/* The alias of 'name', or NULL. */
PEMB_EXPORT alias_cb_t *find_alias(const xmlChar *name);

#endif
