/*
 * Aliases: named pieces of command text that replace the first word of a command line.
 * One process-wide queue sorted by name (get_aliasQ), kept between runs in the
 * per-user aliases file, one "name=value" line each (values may be single- or
 * double-quoted; the quotes are kept when the file is written again).
 *
 * Here: the record, the name=value parser shared by the alias command and the file
 * loader, the commands alias, aliases and unset, the file's load and save (merged with
 * what other clients saved, kind 1), the walk used by tab completion and the host interface
 * handle_alias_action. The expansion of command lines (expand_alias) is in
 * tessor_cmdlang.h; it finds aliases through find_alias_len.
 *
 * Values never hold a newline: it would split the file's line in two.
 *
 * Not for: user variables (tessor_uservars.h).
 */
#ifndef VELORIN_PEMB_TESSOR_ALIAS_H
#define VELORIN_PEMB_TESSOR_ALIAS_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/obj.h"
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

/* The command handlers (tessor_command_cbfn_t). */
PEMB_EXPORT status_t do_alias(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                              obj_template_t *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_aliases(struct server_cb_t_ *server_cb,
                                struct session_cb_t_ *session_cb, obj_template_t *rpc,
                                const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_unset(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                              obj_template_t *rpc, const xmlChar *line, uint32_t len);

/* Read an aliases file ('file' NULL: the aliases-file setting) into the queue. A file
 * that cannot be opened: 100 when 'must_exist' (logged), else 0. Bad lines are skipped
 * with an error each; the fifth ends the read. The good lines stay loaded; when any
 * line was bad the result is 258 after "\nError: skipped %u bad line(s) in aliases file
 * '%s'\n", otherwise the status of recording the file's time. */
PEMB_EXPORT status_t load_aliases(struct server_cb_t_ *server_cb,
                                  struct session_cb_t_ *session_cb, const xmlChar *file,
                                  bool must_exist);
/* Write the whole queue ('file' NULL: the setting). The default file keeps the aliases
 * other clients saved since this client read it (tessor_file_merge.h); the status of a
 * default file that cannot be read now (nothing written), or of the write. */
PEMB_EXPORT status_t save_aliases(const xmlChar *file);
/* Empty the queue. */
PEMB_EXPORT void free_aliases(void);
/* Log every alias in name order, then "\n". */
PEMB_EXPORT void show_aliases(void);
/* Log one alias by name ("\nError: alias '...' not found\n" and 225 when unknown). */
PEMB_EXPORT status_t show_alias(struct server_cb_t_ *server_cb,
                                struct session_cb_t_ *session_cb, const xmlChar *name);
/* Parse one "name=value" text and add or replace the alias ('from_file': a line of the
 * aliases file; 'verbose': log Added/Updated at info level). A text without "=" shows
 * the alias interactively and is skipped from a file (0). 258 or 228 for a bad text
 * (logged); a bad value leaves an existing alias unchanged; 3 memory. */
PEMB_EXPORT status_t handle_alias_parm(const xmlChar *text, bool from_file, bool verbose);
/* Set ('set': create or replace) or delete one alias for a host; marks the aliases file
 * changed on success. 258 empty name or bad value, 228 bad name, 225 unknown (delete). */
PEMB_EXPORT status_t handle_alias_action(const xmlChar *name, const xmlChar *value, bool set);
/* "load" or "save" when 'text' (the input after a command word) is only that word,
 * with or without dashes: the file commands' short form that means the configured
 * file. NULL otherwise. */
PEMB_EXPORT const char *tessor_file_action_word(const xmlChar *text);
/* The alias of 'name', or NULL. */
PEMB_EXPORT alias_cb_t *find_alias(const xmlChar *name);
/* The alias whose name is exactly the 'namelen' bytes at 'name', or NULL. */
PEMB_EXPORT alias_cb_t *find_alias_len(const xmlChar *name, uint32_t namelen);
/* Walk of the queue in name order. */
PEMB_EXPORT alias_cb_t *get_first_alias(void);
PEMB_EXPORT alias_cb_t *get_next_alias(alias_cb_t *alias);
PEMB_EXPORT const xmlChar *get_alias_name(const alias_cb_t *alias);
PEMB_EXPORT const xmlChar *get_alias_value(const alias_cb_t *alias);

#endif
