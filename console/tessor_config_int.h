// Internals shared by the two files of configuration mode (tessor_config.cpp and
// tessor_config_apply.cpp); not exported.
#ifndef VELORIN_PEMB_TESSOR_CONFIG_INT_H
#define VELORIN_PEMB_TESSOR_CONFIG_INT_H

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_config.h"
#include "pemb/tessor_session_cb.h"

namespace cfgmode {

inline uint32_t edit_mode(const session_cb_t *session_cb) {
    return session_cb->session_vars.config_edit_mode;
}

// A top-level schema node: no real parent, or the schema root above it.
bool is_top_obj(obj_template_t *obj);

// Undo of a failing line: edits changed by the line are kept as they were before it.
// Before a pending edit is changed or removed the line calls keep_edit; an edit it
// appends is noted with new_edit. Outside a line (apply from exit) both do nothing.
void keep_edit(session_cb_t *session_cb, config_edit_t *edit);
void new_edit(config_edit_t *edit);
// An edit the line takes out of the queue: freed when the line succeeds, put back when
// it fails.
void drop_edit(session_cb_t *session_cb, config_edit_t *edit);
// The queue went out in a request: the line's undo no longer covers pending edits.
void edits_sent(session_cb_t *session_cb);

// The edits of an <edit-config> whose reply is outstanding are held until it comes: a
// refusal in "manual" mode puts them back as pending. Dropped when the mode is left.
void drop_held_edits(session_cb_t *session_cb);

// The pending edit of the edit tree's root: same schema node and, for a list entry, the
// same keys, a leaf-list entry the same value (without a tree, the level's node).
config_edit_t *root_edit(session_cb_t *session_cb);
config_edit_t *root_edit_for(session_cb_t *session_cb, val_value_t *root);
// The same node of the configuration: the same schema node and, for a list entry, the
// same keys, for a leaf-list entry the same value (each value is an entry of its own).
bool same_edit_node(val_value_t *a, val_value_t *b);

// Unlink and free a node of the edit tree; the session's pointers into it are moved off
// (the level to its parent, the others cleared).
void drop_node(session_cb_t *session_cb, val_value_t *node);

// Part of the edit tree machinery used by apply.
void clear_one_level(session_cb_t *session_cb);
void clear_current_level(server_cb_t *server_cb, session_cb_t *session_cb, bool also_send);
void show_edit(session_cb_t *session_cb, const val_value_t *payload);
bool need_config_commit_cmd(session_cb_t *session_cb);

// What the user counts as edits in the queue: each list entry, each container whose own
// leaves change, each node deleted or replaced whole (the queue holds one edit per
// top-level node, so two new interfaces are one queued edit and two edits).
uint32_t count_edits(const dlq_hdrT *editQ);
// "edit" or "edits" for 'count'.
inline const char *edits_word(uint32_t count) { return count == 1 ? "edit" : "edits"; }

}  // namespace cfgmode

#endif
