/*
 * The seam between completion and the show command: what completion needs to know of
 * the text typed after "show" (the datastore named, the top node and the node being
 * typed), read from the words as typed so far (tessor_tab_parm.cpp).
 *
 * Not for: running show (tessor_show*.h).
 */
#ifndef VELORIN_PEMB_TESSOR_TAB_SHOW_H
#define VELORIN_PEMB_TESSOR_TAB_SHOW_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/obj.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* Offsets count from the start of the text handed over (the command word). */
typedef struct tab_show_path_t_ {
    uint32_t datastore;               /* PEMB_DS_* named, 0 none */
    obj_template_t *top_obj;          /* the top node named, or NULL */
    uint32_t top_pos;                 /* offset and length of its word */
    uint32_t top_len;
    obj_template_t *cur_obj;          /* the node being typed, or NULL */
    uint32_t cur_pos;                 /* offset and length of the current word */
    uint32_t cur_len;
    bool ends_with_blank;             /* the text ends in a blank */
    bool values_seen;                 /* key or leaf values followed the top node */
} tab_show_path_t;

/* Read 'text' ("show ..." up to the cursor) into 'path'. 0; 2001 when the text is not a
 * data path show completes; other failures as they come. */
PEMB_EXPORT status_t tessor_tab_show_path(struct server_cb_t_ *server_cb,
                                          struct session_cb_t_ *session_cb, const char *text,
                                          tab_show_path_t *path);

#endif
