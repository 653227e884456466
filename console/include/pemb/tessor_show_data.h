/*
 * Show data: the text after "show" that names server data (an optional datastore name,
 * then node names separated by blanks, list keys after their list, a value after a
 * leaf-list) becomes a subtree filter and a retrieval; the session records the object
 * the reply is expected to hold, so the reply path can print it (as a table when it can).
 * The same parser in completion mode tells completion where the cursor stands.
 *
 * Not for: the built-in views of show (tessor_show.h), table printing (tessor_table.h).
 */
#ifndef VELORIN_PEMB_TESSOR_SHOW_DATA_H
#define VELORIN_PEMB_TESSOR_SHOW_DATA_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/obj.h"
#include "qorv/tk.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* The parser's state for one line. */
typedef struct show_cvtparms_t_ {
    bool quiet;                     /* no error messages */
    bool tabmode;                   /* completion: nothing built, key positions reported */
    obj_template_t *topobj;         /* object of the first path node */
    val_value_t *rootval;           /* the filter's root; owned until handed on */
    obj_template_t *curobj;         /* object reached so far */
    val_value_t *curval;            /* its node in the filter */
    obj_template_t *keyobj;         /* completion: the key leaf or leaf-list being typed */
    const xmlChar *keytext;         /* completion: the token typed for it */
    uint32_t keyoffset;             /* completion: its line position minus one */
    bool done;                      /* the input is used up */
    uint32_t toptoken_pos;
    uint32_t toptoken_len;
    uint32_t curtoken_pos;
    uint32_t curtoken_len;
    bool nonconfig;                 /* a node of the path is not configuration */
    bool values_seen;               /* a key or leaf-list value was read */
    uint8_t dstype;                 /* PEMB_DS_* */
} show_cvtparms_t;

/* Where the cursor stands in a show data path, for completion. */
typedef struct show_tabstate_t_ {
    obj_template_t *topobj;
    uint32_t toptoken_pos;
    uint32_t toptoken_len;
    obj_template_t *curobj;
    obj_template_t *keyobj;
    uint32_t keyoffset;
    uint32_t curtoken_pos;
    uint32_t curtoken_len;
    bool ends_with_blank;           /* longer than one character, last one white space */
    bool values_seen;
    bool nonconfig;
    uint8_t dstype;
} show_tabstate_t;

/* The data road of show: 'args' is the text after the command word. 0 when a retrieval
 * was sent or nothing was parsed; else the failure (2001 reported as 227), printed or
 * handed to the plug-in's raw callback. */
PEMB_EXPORT status_t do_show_data(struct server_cb_t_ *server_cb,
                                  struct session_cb_t_ *session_cb, const xmlChar *args);
/* Consume one path node with its values from the chain. */
PEMB_EXPORT status_t parse_show_node(struct session_cb_t_ *session_cb, tk_chain_t *tkc,
                                     show_cvtparms_t *parms);
/* The parse in completion mode for 'text' (beginning with the command word). Stores the
 * datastore type found in the session. 233 for missing arguments or no token. */
PEMB_EXPORT status_t convert_show_input_to_tabstate(struct server_cb_t_ *server_cb,
                                                    struct session_cb_t_ *session_cb,
                                                    const xmlChar *text,
                                                    show_tabstate_t *tabstate);
/* A show-data reply is awaited (a target object is recorded). */
PEMB_EXPORT bool show_data_mode(struct session_cb_t_ *session_cb);
PEMB_EXPORT void clear_show_data_mode(struct session_cb_t_ *session_cb);
/* A target is recorded and its datastore type is 0 (state data asked with <get>). */
PEMB_EXPORT bool show_nonconfig_data(struct session_cb_t_ *session_cb);

#endif
