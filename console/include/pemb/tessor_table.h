/*
 * Table output: the entries of a YANG list in a show-data reply printed as a text table,
 * one row per entry and one column per leaf (keys first, one level of containers
 * flattened), labels from the leaf names, fitted to the terminal. Widths and cuts count
 * characters, never splitting a UTF-8 sequence; control characters print as blanks.
 *
 * Not for: deciding what a show line retrieves (tessor_show_data.h).
 */
#ifndef VELORIN_PEMB_TESSOR_TABLE_H
#define VELORIN_PEMB_TESSOR_TABLE_H

#include <stdbool.h>

#include "pemb/pemb_export.h"
#include "qorv/val.h"

struct server_cb_t_;
struct session_cb_t_;

/* Print the reply (an rpc-reply value with a "data" child) as a table when the
 * session's show-data target allows one: true when the table was printed (the caller
 * then skips its dump), false when the reply is to be dumped as usual. */
PEMB_EXPORT bool check_table_output(struct server_cb_t_ *server_cb,
                                    struct session_cb_t_ *session_cb, val_value_t *reply);

#endif
