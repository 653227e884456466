/*
 * Request building: what the data commands (retrievals, edits, insert) name as their
 * content — a variable (varref), an XPath select string, or a target path with an
 * optional value — turned into the value that goes into a request: the target node,
 * the chain of its ancestors from the top of the tree with list keys completed, the
 * NETCONF operation attribute and the YANG insert attributes.
 *
 * Not for: sending (tessor_get.h, tessor_edit.h).
 */
#ifndef VELORIN_PEMB_TESSOR_REQUEST_H
#define VELORIN_PEMB_TESSOR_REQUEST_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/op.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;
struct val_value_t_;

/* The flags that go with a conversion. */
typedef struct request_flags_t_ {
    bool optional;      /* also ask for optional nodes */
    bool isdelete;      /* delete or remove */
    bool isdeleteall;   /* delete-all or remove-all */
    bool fill;          /* ask for missing values */
    bool iswrite;       /* an edit, not a retrieval */
} request_flags_t;

/* Whether a target path is "/" alone (blanks around it allowed): the document root,
 * which names the whole datastore. */
PEMB_EXPORT bool request_path_is_root(const xmlChar *path);

/* The content named by the command's input 'valset'. *valroot receives the top of the
 * ancestor chain built for a target path (NULL for varref and select); the caller frees
 * *valroot when set, else the result. NULL with *res on failure (logged): 225 unknown
 * variable, 233 no target, 258 bad value, 273 not allowed for the node kind (an edit of
 * the document root among them), 274. A retrieval of the document root has no content:
 * its sender checks request_path_is_root first. */
PEMB_EXPORT struct val_value_t_ *get_content_from_choice(
    struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
    struct obj_template_t_ *rpc, struct val_value_t_ *valset, const request_flags_t *flags,
    status_t *res, struct val_value_t_ **valroot);

/* Ask for (fill) or leave out the missing keys of every list entry from 'content' up to
 * and including 'valroot', and rebuild their index chains. Runs only with 'force',
 * 'isedit' or the block's get-optional flag. 0; 274 cancelled. */
PEMB_EXPORT status_t complete_path_content(struct server_cb_t_ *server_cb,
                                           struct session_cb_t_ *session_cb,
                                           struct obj_template_t_ *rpc,
                                           struct val_value_t_ *valroot,
                                           struct val_value_t_ *content, bool fill,
                                           bool isedit, bool force);

/* Build the ancestors of 'content' (which has no parent) below 'element' ("filter" or
 * "config"), asking for missing keys when 'fill'. 'content' ends inside 'element'. */
PEMB_EXPORT status_t add_filter_from_content_node(struct server_cb_t_ *server_cb,
                                                  struct session_cb_t_ *session_cb,
                                                  struct obj_template_t_ *rpc,
                                                  struct val_value_t_ *content,
                                                  struct val_value_t_ *element, bool fill);
PEMB_EXPORT status_t add_config_from_content_node(struct server_cb_t_ *server_cb,
                                                  struct session_cb_t_ *session_cb,
                                                  struct obj_template_t_ *rpc,
                                                  struct val_value_t_ *content,
                                                  struct val_value_t_ *element);

/* Content that hangs in no tree (a variable's value) gets the chain of its ancestors
 * built once (missing keys asked for when 'fill'), so that it stands as a target path's
 * content does: *valroot becomes the chain's top, which holds 'content'. Nothing for
 * content that already has a *valroot or has no schema node. 0; 2001 a key skipped (the
 * chain stands); another status: 'content' stands alone as before. */
PEMB_EXPORT status_t request_anchor_content(struct server_cb_t_ *server_cb,
                                            struct session_cb_t_ *session_cb,
                                            struct obj_template_t_ *rpc,
                                            struct val_value_t_ **valroot,
                                            struct val_value_t_ *content, bool fill);
/* A copy of the tree 'valroot' that holds 'content' (of 'content' alone when 'valroot'
 * is NULL), with the copy's node where 'content' stands in *content_copy. NULL when
 * memory runs out. */
PEMB_EXPORT struct val_value_t_ *request_clone_content(const struct val_value_t_ *valroot,
                                                       const struct val_value_t_ *content,
                                                       struct val_value_t_ **content_copy);

/* The nc:operation attribute on 'val'; on its children instead for a choice or case,
 * and for a container when 'on_children'. */
PEMB_EXPORT status_t add_operation_attr(struct val_value_t_ *val, op_editop_t op,
                                        bool on_children);
/* yang:insert (RFC 7950 7.8.6) and, for before and after, yang:value (leaf-list) or
 * yang:key (list; key names in the predicates get the list's prefix, bound on the
 * node). 258 a missing or bad edit-target; 3 memory. */
PEMB_EXPORT status_t add_one_insert_attrs(struct val_value_t_ *val, op_insertop_t op,
                                          const xmlChar *edit_target);

/* A mandatory non-presence container with a when statement and no children. */
PEMB_EXPORT bool check_empty_when(const struct val_value_t_ *val);
/* Remove every descendant for which check_empty_when holds. */
PEMB_EXPORT void check_np_empty(struct val_value_t_ *val);

/* Send 'reqdata' (consumed on every path) as a request for 'rpc' with 'timeout'
 * seconds; 'output' is the reply's object (NULL: the RPC's). 0 with the session in
 * state 6; 274 no manager session; 3 memory; the send's failure. */
PEMB_EXPORT status_t send_data_request(struct session_cb_t_ *session_cb,
                                       struct obj_template_t_ *rpc,
                                       struct val_value_t_ *reqdata, uint32_t timeout,
                                       struct obj_template_t_ *output);
/* As send_data_request; with 'group_ok' a session in a group sends a copy to every
 * connected member instead (tessor_group.h). */
PEMB_EXPORT status_t send_data_request_ex(struct session_cb_t_ *session_cb,
                                       struct obj_template_t_ *rpc,
                                       struct val_value_t_ *reqdata, uint32_t timeout,
                                       struct obj_template_t_ *output,
                                         bool group_ok);
/* Bind 'prefix' to 'nsid' on 'val' (written as xmlns:prefix where the node is); a
 * binding already there stays. 0 or 3. */
PEMB_EXPORT status_t add_prefix_binding(struct val_value_t_ *val, unsigned nsid,
                                        const xmlChar *prefix);

/* The request parameter 'name' of 'valset' when given, else NULL. */
PEMB_EXPORT struct val_value_t_ *request_parm(struct val_value_t_ *valset, const char *name);

/* A new empty node of 'obj' added as the last child of 'parent'; NULL when 'obj' is NULL or
 * memory runs out. */
PEMB_EXPORT struct val_value_t_ *request_new_child(struct val_value_t_ *parent,
                                                   struct obj_template_t_ *obj);
/* A new leaf of 'obj' holding 'text' added as the last child of 'parent'. 0; 250 when
 * 'obj' is NULL; the status of making the leaf (3 when none is given). */
PEMB_EXPORT status_t request_add_leaf(struct val_value_t_ *parent, struct obj_template_t_ *obj,
                                      const xmlChar *text);

#endif
