/*
 * Configuration text: the syntax of the client's configuration file, saved profiles and
 * test-suite files, read into value trees and written from them.
 *
 * Syntax (one statement per line; ";" also ends a statement):
 *
 *   # comment to the end of the line
 *   tessor {                        container: name and a block
 *     server "lab router 1"         leaf: name and one value
 *     autoload                      empty leaf: the name alone
 *     feature a                     leaf-list: one statement per entry
 *     feature b
 *     session lab1 {                list entry: name, key values in key order, block
 *       user admin
 *     }
 *     mod:name 7                    a node of another module: module name and ':'
 *   }
 *
 * Values are bare words unless they are empty or hold blanks, quotes, braces, ";" or
 * "#": then they are double-quoted, with the escapes \" \\ \n \t \r; single-quoted text
 * is taken as written. Quoted text may span lines. Anydata and anyxml nodes, and nodes
 * the schema does not know, are read without schema: a name with a block is a
 * container, a name with a value a string leaf, a name alone an empty leaf.
 *
 * Reading is tolerant of bad values and strict about syntax: a value its type refuses
 * stays in the tree with the refusal in the node's res (and a warning is logged); an
 * unknown name is kept as unknown data (warning); broken syntax (a missing brace, an
 * open quote, a block after a leaf, too many values) fails the whole read with 238 or
 * 239 and an error naming the file and line. Nesting is limited to CONF_MAX_DEPTH and a
 * file to CONF_MAX_FILE bytes.
 *
 * The writer produces exactly this syntax and the reader gives back a tree that
 * val_compare finds equal. The writer is also installed as the value dump's
 * configuration mode (val_dump_value_full with conf_mode).
 *
 * Not for: XML or JSON files, the engine's choice of parameters.
 */
#ifndef VELORIN_QORV_CONF_H
#define VELORIN_QORV_CONF_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/qorv_export.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CONF_MAX_DEPTH 256u
#define CONF_MAX_FILE (64u * 1024u * 1024u)

/* Read the file 'filespec' into the container 'val' (its object gives the schema; a
 * node without one reads everything as unknown data). The file holds the container's
 * children, optionally wrapped in one block named like the container.
 * 'keepvals': children the container already has (e.g. from the command line) win; the
 * file's statements for those objects are skipped. 'fileerr': a missing file is an
 * error (226, logged), else 0. */
QORV_EXPORT status_t conf_parse_val_from_filespec(const xmlChar *filespec, val_value_t *val,
                                                  bool keepvals, bool fileerr);

/* Same, with 'source' naming the file in messages (e.g. "saved sessions"); *found is set
 * to whether the file existed (may be NULL). */
QORV_EXPORT status_t conf_parse_val_from_filespec_ex(const xmlChar *filespec,
                                                     const xmlChar *source, val_value_t *val,
                                                     bool keepvals, bool fileerr, bool *found);

/* Read configuration text held in memory ('source' for messages). */
QORV_EXPORT status_t conf_parse_val_from_buffer(const xmlChar *buffer, uint32_t len,
                                                const xmlChar *source, val_value_t *val,
                                                bool keepvals);

/* Configuration text of 'val' itself (its statement and block): a heap text (free) or
 * NULL when memory runs out. Each line starts with 'startindent' spaces plus
 * 'indent_amount' per level; with 'configonly' config=false nodes are left out. */
QORV_EXPORT xmlChar *conf_write_val_text(const val_value_t *val, int32_t startindent,
                                         int32_t indent_amount, bool configonly);

/* Write the configuration text of 'val' to 'filespec' through a temporary file that is
 * renamed over the target. 0 or the status of the failing step. */
QORV_EXPORT status_t conf_write_val_file(const xmlChar *filespec, const val_value_t *val,
                                         int32_t indent_amount);

#ifdef __cplusplus
}
#endif

#endif
