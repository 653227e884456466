// Configuration mode: entering and leaving, the line grammar and the edit tree.
//
//   command mode --config term--> top level --node names--> a level --exit--> ... top
//        ^                            |                                          |
//        +--------- exit at the top, return, end of session (exit_config_mode) --+
//
// A line is undone whole when it fails: the edit tree is copied before the line and the
// level found again in the copy by child positions; pending edits the line touched are
// kept aside (cfgmode::keep_edit) and put back.

#include "pemb/tessor_config.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_cmdlang.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_idref.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_passwd.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_tab.h"
#include "pemb/tessor_util.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/tk.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "qorv/val_util.h"
#include "qorv/xml_val.h"
#include "qorv/xpath_yang.h"
#include "tessor_config_int.h"

namespace {

// Deleter for the unique_ptr in handle_config_input, so the token chain is freed on each return
// path of a line.
struct ChainFree {
    void operator()(tk_chain_t *tkc) const { tk_free_chain(tkc); }
};

// ---- undo of one line ----

// Child positions from the root of a tree down to 'node'; empty for the root itself.
std::vector<uint32_t> path_of(const val_value_t *root, const val_value_t *node) {
    // Walks up from 'node' and counts the siblings before it at each step, putting the counts in
    // front. The third child of the root's first child gives {0, 2}. A null node, or one that
    // hangs in another tree, also gives an empty path, so a caller must remember separately
    // whether there was a node at all (the had_ flags of LineUndo).
    std::vector<uint32_t> path;
    for (const val_value_t *v = node; v != nullptr && v != root; v = v->parent) {
        uint32_t pos = 0;
        if (v->parent == nullptr) {
            return {};
        }
        for (const val_value_t *c = val_get_first_child(v->parent); c != nullptr && c != v;
             c = val_get_next_child(c)) {
            ++pos;
        }
        path.insert(path.begin(), pos);
    }
    return path;
}

// The inverse of path_of: for {0, 2} it takes the first child, then that child's third child. The
// result is null when a step finds no child, and the root itself for an empty path. It works on a
// clone only because a clone keeps the order of the children.
val_value_t *node_at(val_value_t *root, const std::vector<uint32_t> &path) {
    val_value_t *v = root;
    for (uint32_t pos : path) {
        v = v != nullptr ? val_get_first_child(v) : nullptr;
        for (uint32_t i = 0; v != nullptr && i < pos; ++i) {
            v = val_get_next_child(v);
        }
    }
    return v;
}

// What an edit held before the line first changed it. The copy either moves back into the edit in
// undo_rollback or is freed by undo_commit or edits_sent.
struct KeptEdit {
    config_edit_t *edit;      // in the queue (or dropped)
    val_value_t *old_value;   // its subtree before the line; owned here
    uint8_t old_op;
};

// All that one line may change, recorded before it runs. Pointers into the edit tree are held as
// child positions, since a rollback installs the copy and the old addresses are gone by then. The
// schema node and the data node lie outside the edit tree and are held as plain pointers.
struct LineUndo {
    session_cb_t *session = nullptr;
    obj_template_t *obj = nullptr;
    val_value_t *datanode = nullptr;
    bool leaf_level = false;
    val_value_t *etree = nullptr;          // copy of the tree before the line; owned
    bool had_etree = false;
    bool had_curval = false, had_linestart = false, had_editval = false;
    std::vector<uint32_t> curval, linestart, editval;
    std::vector<KeptEdit> kept;
    std::vector<config_edit_t *> added;    // appended by the line
    std::vector<config_edit_t *> dropped;  // taken out by the line; owned here
    bool no_rollback = false;
    val_value_t *taken_over = nullptr;     // copy of the pending edit the line took over; owned

    // Frees only the two copies held directly. The contents of 'kept' and 'dropped' are released
    // by undo_commit or undo_rollback, so one of the two has to run for each undo_begin.
    ~LineUndo() {
        val_free_value(etree);
        val_free_value(taken_over);
    }
};

// The record of the line being run, or null between lines. It points at a local of
// handle_config_input, so both undo_commit and undo_rollback clear it before that local goes away.
// keep_edit, new_edit and drop_edit do their bookkeeping only while it is set.
LineUndo *g_undo = nullptr;

// Must run before the line resets config_linestart_val, because the value recorded here is the one
// that a rollback brings back.
void undo_begin(LineUndo *u, session_cb_t *s) {
    u->session = s;
    u->obj = s->config_obj;
    u->datanode = s->config_datanode;
    u->leaf_level = s->config_leaf_level;
    u->had_etree = s->config_etree != nullptr;
    if (u->had_etree) {
        // The copy is the one set aside, while the line goes on changing the original. The
        // positions are therefore taken from the original, before anything in it moves.
        u->etree = val_clone(s->config_etree);
        u->had_curval = s->config_curval != nullptr;
        u->curval = path_of(s->config_etree, s->config_curval);
        u->had_linestart = s->config_linestart_val != nullptr;
        u->linestart = path_of(s->config_etree, s->config_linestart_val);
        u->had_editval = s->config_editval != nullptr;
        u->editval = path_of(s->config_etree, s->config_editval);
    }
    // From here on, changes to the edit queue are recorded in this object.
    g_undo = u;
}

// The line succeeded: what was kept aside goes.
void undo_commit(LineUndo *u) {
    // The edits themselves stay in the queue with their new content; only the copies of their old
    // content are freed. Edits the line took out of the queue are freed whole in the next loop.
    for (KeptEdit &k : u->kept) {
        val_free_value(k.old_value);
    }
    u->kept.clear();
    for (config_edit_t *e : u->dropped) {
        free_config_edit(e);
    }
    u->dropped.clear();
    g_undo = nullptr;
}

// Undoes the queue first and the tree second. Edits the line added are destroyed, edits it removed
// go back into the queue, and edits it changed get their former value and operation. Then the
// copied tree replaces the changed one and the session's pointers are found again in it.
void undo_rollback(LineUndo *u) {
    session_cb_t *s = u->session;
    // Cleared first, so that nothing done during the rollback is recorded as a change of the line.
    g_undo = nullptr;
    for (config_edit_t *e : u->added) {
        // An edit can be both added and dropped by the same line. It is off the queue already
        // then, and unlinking it a second time would damage the queue.
        bool dropped = false;
        for (config_edit_t *d : u->dropped) {
            dropped = dropped || d == e;
        }
        if (!dropped) {
            dlq_remove(e);
        }
        // The edit is about to be freed, so it must also leave 'dropped' and 'kept'; otherwise the
        // loops below would queue or write to freed memory.
        for (auto it = u->dropped.begin(); it != u->dropped.end(); ++it) {
            if (*it == e) {
                u->dropped.erase(it);
                break;
            }
        }
        for (auto it = u->kept.begin(); it != u->kept.end(); ++it) {
            if (it->edit == e) {
                val_free_value(it->old_value);
                u->kept.erase(it);
                break;
            }
        }
        free_config_edit(e);
    }
    // What is left in 'dropped' was pending before the line, so it returns to the end of the
    // queue. Its content is restored by the next loop, because drop_edit kept a copy of it too.
    for (config_edit_t *e : u->dropped) {
        dlq_enque(e, &s->config_editQ);
    }
    u->dropped.clear();
    for (KeptEdit &k : u->kept) {
        // The old copy changes owner here: the edit takes it over, and clearing 'kept' afterwards
        // drops just the records.
        val_free_value(k.edit->edit_value);
        k.edit->edit_value = k.old_value;
        k.edit->edit_op = k.old_op;
    }
    u->kept.clear();
    // The queue's order matters little (edits are independent subtrees), but pending
    // edits put back keep their count and content exactly.
    val_free_value(s->config_etree);
    // The copy becomes the session's tree. Clearing u->etree next keeps the destructor of LineUndo
    // from freeing a tree that is in use.
    s->config_etree = u->etree;
    u->etree = nullptr;
    // These pointed into the tree just freed. They stay null unless the flag says that there was a
    // node before the line; an empty path alone would wrongly select the root.
    s->config_curval = nullptr;
    s->config_linestart_val = nullptr;
    s->config_editval = nullptr;
    if (s->config_etree != nullptr) {
        if (u->had_curval) {
            s->config_curval = node_at(s->config_etree, u->curval);
        }
        if (u->had_linestart) {
            s->config_linestart_val = node_at(s->config_etree, u->linestart);
        }
        if (u->had_editval) {
            s->config_editval = node_at(s->config_etree, u->editval);
        }
    }
    // The first new node belonged to the failed line, and there is no earlier one to restore. The
    // level is put back as it was, and the marks of a "no" or replacing line are cleared.
    s->config_firstnew_val = nullptr;
    s->config_obj = u->obj;
    s->config_datanode = u->datanode;
    s->config_leaf_level = u->leaf_level;
    val_free_value(s->config_delete_clone);
    s->config_delete_clone = nullptr;
    s->config_no = false;
    s->config_replace = false;
    s->config_replace_top = false;
}

// ---- small helpers ----

void free_etree(session_cb_t *s) {
    // Four session pointers refer to nodes inside this tree, so they are cleared together with it.
    // Freeing the tree without them would leave the next line working on freed nodes.
    val_free_value(s->config_etree);
    s->config_etree = nullptr;
    s->config_curval = nullptr;
    s->config_editval = nullptr;
    s->config_linestart_val = nullptr;
    s->config_firstnew_val = nullptr;
}

// A plain string token counts as a node name as well when it holds a colon, so a prefixed name
// still passes if the tokenizer did not class it as a name. Without a colon such a token is
// refused by walk_nodes.
bool is_id_token(const tk_token_t *tk) {
    return tk != nullptr && (tk->typ == TK_TT_ID || tk->typ == TK_TT_MSTRING ||
                             (tk->val != nullptr && strchr(C(tk->val), ':') != nullptr &&
                              tk->typ == TK_TT_TSTRING));
}

// Only plain words can be keywords; a token of another type does not match even when its text is
// the same.
bool word_is(const tk_token_t *tk, const char *word) {
    return tk != nullptr && tk->val != nullptr && (tk->typ == TK_TT_ID || tk->typ == TK_TT_TSTRING) &&
           xml_strcmp(tk->val, X(word)) == 0;
}

// Looks at the next token and leaves it in the chain. The callers use this to see whether the line
// ends here, before they decide to consume anything with take.
const tk_token_t *peek(tk_chain_t *tkc) { return tk_next_token(tkc); }

// Consumes one token. Null means that the line is used up, or that the chain could not be
// advanced.
const tk_token_t *take(tk_chain_t *tkc) {
    if (tk_next_token(tkc) == nullptr || tk_advance(tkc) != STATUS_OK) {
        return nullptr;
    }
    return tk_cur_token(tkc);
}

// The schema node a value's level belongs to (choices and cases skipped).
obj_template_t *real_parent(obj_template_t *obj) {
    // The schema root is reported as null, so "no real parent" means a top-level node. is_top_obj
    // and the climb in process_exit depend on that.
    obj_template_t *p = obj != nullptr ? obj_get_real_parent(obj) : nullptr;
    if (p != nullptr && obj_is_root(p)) {
        return nullptr;
    }
    return p;
}

// Tests the direct schema parent, which obj_get_real_parent would skip. A choice as the parent is
// the short-hand form, in which the node stands for its own case.
bool in_case(obj_template_t *obj) {
    obj_template_t *p = obj != nullptr ? obj_get_parent(obj) : nullptr;
    return p != nullptr && (obj_is_case(p) || obj_is_choice(p));
}

// Adding a node of one case has to push out the nodes of the others. What the add call takes out
// of the parent is collected in cleanQ and freed here, also when the call fails. On failure
// 'newval' remains the caller's to free if it was not attached.
status_t handle_case_add_child(val_value_t *parent, val_value_t *newval) {
    if (parent == nullptr || newval == nullptr || !in_case(newval->obj)) {
        return STATUS_OPERATION_FAILED;
    }
    dlq_hdrT cleanQ;
    dlq_createSQue(&cleanQ);
    status_t res = val_child_add_clean2(parent, newval, &cleanQ);
    while (!dlq_empty(&cleanQ)) {
        val_free_value(static_cast<val_value_t *>(dlq_deque(&cleanQ)));
    }
    return res;
}

}  // namespace

// Unlink and free 'old' (a node of the edit tree), keeping the session's pointers off it.
void cfgmode::drop_node(session_cb_t *s, val_value_t *old) {
    // When 'old' is the current level or lies above it, the level moves to the parent of 'old',
    // the nearest node that survives. With the root dropped this gives null.
    for (val_value_t *v = s->config_curval; v != nullptr; v = v->parent) {
        if (v == old) {
            s->config_curval = old->parent;
            break;
        }
    }
    // These three are not moved upwards but cleared, again also when they point somewhere below
    // 'old'. A caller that still needs one has to set it anew.
    for (val_value_t **p : {&s->config_editval, &s->config_linestart_val,
                            &s->config_firstnew_val}) {
        for (val_value_t *v = *p; v != nullptr; v = v->parent) {
            if (v == old) {
                *p = nullptr;
                break;
            }
        }
    }
    // The root has no parent to be unlinked from, so the session's pointer to the tree is cleared
    // instead.
    if (old == s->config_etree) {
        s->config_etree = nullptr;
    } else {
        val_remove_child(old);
    }
    val_free_value(old);
}

namespace {

using cfgmode::drop_node;

// ---- placing one node ----

status_t add_enode(session_cb_t *s, val_value_t *newval, bool line_ends_after) {
    // Places one node in the edit tree: as the root when there is no current node, beside the
    // current node when that is a leaf value, else below it. On success the node belongs to the
    // tree, or was freed in favour of an equal node already there, so the caller must not use it
    // again. On failure the caller frees it only if it has neither a parent nor the place of the
    // root.
    const uint8_t op = s->config_no ? get_del_op(s) : static_cast<uint8_t>(OP_EDITOP_MERGE);
    s->config_editval = newval;
    // Placed at the top, the node is the root of its own edit.
    config_edit_t *edit = cfgmode::root_edit_for(
        s, s->config_curval != nullptr && s->config_etree != nullptr ? s->config_etree : newval);
    const bool pending_delete =
        edit != nullptr && (edit->edit_op == OP_EDITOP_DELETE || edit->edit_op == OP_EDITOP_REMOVE);
    // Setting something under an edit that deletes, or under one that already replaces, cannot go
    // out as a plain merge. The marks set here make end_of_line_edit put a replace operation on
    // the node.
    if (edit != nullptr && ((pending_delete && op == OP_EDITOP_MERGE) ||
                            edit->edit_op == OP_EDITOP_REPLACE)) {
        s->config_replace = true;
        if (cfgmode::is_top_obj(newval->obj)) {
            s->config_replace_top = true;
            // The line's tree takes the edit's place; what the edit held goes into the
            // tree at the end of the line (take_over_pending).
            if (g_undo != nullptr && g_undo->taken_over == nullptr && edit->edit_value != nullptr) {
                g_undo->taken_over = val_clone(edit->edit_value);
                if (g_undo->taken_over == nullptr) {
                    log_error("\nError: malloc failed for new value\n");
                    return STATUS_INTERNAL_MEM;
                }
            }
            // Done after the clone was taken, as the edit's value may be freed by this call. While
            // a line is being run, drop_edit sets the edit aside, so a failing line gets it back.
            cfgmode::drop_edit(s, edit);
        }
    }
    val_free_value(s->config_delete_clone);
    s->config_delete_clone = nullptr;
    // True for lists, leaf-lists and whatever lies below the top. end_of_line_edit reads it, as A,
    // to choose between queueing an edit and just entering a level.
    s->config_added_nontop = newval->obj != nullptr &&
                             (obj_is_leaf_list(newval->obj) || obj_is_list(newval->obj) ||
                              !cfgmode::is_top_obj(newval->obj));
    val_value_t *cur = s->config_curval;
    if (cur == nullptr) {
        if (s->config_etree != nullptr && s->config_firstnew_val != nullptr) {
            // This line's tree so far (an earlier value of a top-level leaf-list) is an
            // edit of its own before the new top node takes its place.
            status_t res = add_edit(s);
            if (res != STATUS_OK) {
                return res;
            }
        }
        if (s->config_etree != nullptr) {
            // A tree left from an earlier line of this level is already queued.
            free_etree(s);
        }
        s->config_etree = newval;
    } else if (cur->obj != nullptr && obj_is_leafy(cur->obj)) {
        val_value_t *parent = cur->parent;
        if (parent == nullptr) {
            return STATUS_OPERATION_FAILED;
        }
        // The current node is a leaf value, so the new node becomes its sibling. config_path is
        // null only at the top level: there a second value for a leaf is an error, while inside a
        // level the later value replaces the earlier one.
        val_value_t *same = val_child_find(parent, newval->nsid, val_name(newval));
        if (same != nullptr && newval->obj != nullptr && obj_is_leaf(newval->obj)) {
            if (s->config_path == nullptr) {
                log_error("\nError: leaf %s already set\n", C(val_name(newval)));
                return STATUS_DUPLICATE_ENTRY;
            }
            drop_node(s, same);
        }
        // A node of a case goes in through the cleaning call, so that two cases of one choice do
        // not stand side by side in the tree.
        if (in_case(newval->obj)) {
            status_t res = handle_case_add_child(parent, newval);
            if (res != STATUS_OK) {
                return res;
            }
        } else {
            val_add_child(newval, parent);
        }
    } else {
        val_value_t *same = val_first_child_match(cur, newval);
        // A leaf is also looked for by name alone, so that one already there with another value is
        // found too and not added twice.
        if (same == nullptr && newval->obj != nullptr && obj_is_leaf(newval->obj)) {
            same = val_child_find(cur, newval->nsid, val_name(newval));
        }
        if (same != nullptr && newval->obj != nullptr) {
            const bool container = obj_is_container(newval->obj);
            const bool list = obj_is_list(newval->obj);
            if (container || list) {
                if (s->config_path == nullptr && container) {
                    log_error("\nError: leaf %s already set\n", C(val_name(newval)));
                    return STATUS_DUPLICATE_ENTRY;
                }
                // Example: "no server a", where the line ends at the list entry. The entry is then
                // to be deleted as a whole, so the one in the tree gives way to a fresh node that
                // holds only its keys. Going on below the old entry would keep its other leaves in
                // the delete.
                const bool no_entry_end = list && s->config_no && line_ends_after;
                // The level already has this container or entry and a pending edit covers the
                // tree. The new node is thrown away and the line goes on in the existing one,
                // which keeps what earlier lines set there.
                if (s->config_path != nullptr && cfgmode::root_edit(s) != nullptr && !s->config_replace &&
                    !no_entry_end) {
                    val_free_value(newval);
                    s->config_curval = same;
                    if (cfgmode::edit_mode(s) != CONFIG_EDIT_MODE_LINE) {
                        s->config_editval = same;
                    } else {
                        s->config_editval = same;
                    }
                    return STATUS_OK;
                }
                if (s->config_path == nullptr && list && !no_entry_end) {
                    // The same entry named again on one line: go on below it.
                    val_free_value(newval);
                    s->config_curval = same;
                    s->config_editval = same;
                    return STATUS_OK;
                }
            } else if (obj_is_leaf(newval->obj) && s->config_path == nullptr &&
                       s->config_linestart_val != cur && same->parent == cur &&
                       s->config_firstnew_val != nullptr) {
                // The checks above hold only for a leaf set in a node that this same line has
                // opened from the top level, so naming it twice is a contradiction within one
                // line.
                log_error("\nError: leaf %s already set\n", C(val_name(newval)));
                return STATUS_DUPLICATE_ENTRY;
            }
            drop_node(s, same);
            // drop_node may have moved the current level, so the local pointer is read again
            // before it is used as a parent.
            cur = s->config_curval;
        }
        obj_template_t *cur_parent = cur != nullptr && cur->obj != nullptr ? real_parent(cur->obj)
                                                                           : nullptr;
        // The new node and the current one have the same schema parent, so they are siblings: with
        // the level at container "a" and a new container "b" beside it, "b" is hung on the parent
        // of "a" and not below "a".
        if (cur != nullptr && cur->parent != nullptr && newval->obj != nullptr &&
            real_parent(newval->obj) == cur_parent && cur_parent != nullptr &&
            real_parent(newval->obj) != cur->obj) {
            val_add_child(newval, cur->parent);
        } else if (in_case(newval->obj)) {
            status_t res = handle_case_add_child(cur, newval);
            if (res != STATUS_OK) {
                return res;
            }
        } else {
            val_add_child(newval, cur);
        }
    }
    s->config_curval = newval;
    // Set once per line. A non-null value tells later calls that this line has already placed
    // something in the tree.
    if (s->config_firstnew_val == nullptr) {
        s->config_firstnew_val = newval;
    }
    s->config_editval = newval;
    return STATUS_OK;
}

// A name with a prefix that names no module. A lookup that only asks whether a name is a
// node leaves it alone: the line's own lookup of the name says once what is wrong.
bool unknown_prefix(session_cb_t *s, const xmlChar *text) {
    // A name without a prefix is never "unknown" here; it is left to the normal lookup.
    if (!check_a_prefix_string(text)) {
        return false;
    }
    xmlChar *prefix = find_prefix_from_namestr(text);
    const bool known = prefix != nullptr && pemb_find_module_by_prefix(s, prefix) != nullptr;
    free(prefix);
    return !known;
}

// TRUE unless 'multi' is set and 'text' names a leaf or leaf-list beside 'obj'.
bool check_obj_or_value(session_cb_t *s, bool multi, const xmlChar *text, obj_template_t *obj) {
    // Used to find where the values of a leaf-list end. With "search a b mtu 1500" and the
    // multi-line setting on, "a" and "b" are values, but "mtu" names a leaf beside "search", so
    // false ends the list. The setting off, or an unknown prefix, makes each word a value.
    if (!multi || text == nullptr || unknown_prefix(s, text)) {
        return true;
    }
    obj_template_t *parent = real_parent(obj);
    obj_template_t *found = nullptr;
    if (parent != nullptr) {
        found = find_child_obj(s, parent, text, nullptr);
    } else {
        found = find_top_obj(s, text);
    }
    // Only leaves and leaf-lists end the list. A word that happens to be the name of a container
    // or a list is still taken as a value.
    return found == nullptr || !obj_is_leafy(found);
}

// Read the value of the leaf or leaf-list config_obj and place it. *got is set when a
// value node was placed.
status_t parse_value(session_cb_t *s, tk_chain_t *tkc, bool *got) {
    obj_template_t *obj = s->config_obj;
    *got = false;
    if (obj == nullptr) {
        return set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
    }
    const bool leaf_list = obj_is_leaf_list(obj);
    const xmlChar *name = obj_get_name(obj);
    const tk_token_t *next = peek(tkc);
    const xmlChar *text = nullptr;
    // A node of type empty has no text on the line. Setting it uses the empty string and consumes
    // no token, so the next word can already be another node name. In a "no" line any further word
    // is refused.
    if (obj_get_basetype(obj) == QORV_BT_EMPTY) {
        if (!s->config_no) {
            text = X("");
        } else if (next != nullptr) {
            log_error("\nError: Not expecting value string for '%s' in 'no' command\n", C(name));
            return STATUS_EXTRA_NODE;
        } else if (!leaf_list) {
            return STATUS_OK;
        } else {
            text = X("");
        }
    } else {
        if (next == nullptr) {
            // "no" on a leaf needs no value: walk_nodes has already placed a node without one. A
            // leaf-list does need it, since the value says which of its entries goes.
            if (s->config_no && !leaf_list) {
                return STATUS_OK;
            }
            log_error("\nError: Expecting value string for node '%s'\n", C(name));
            return STATUS_EOF_REACHED;
        }
        if (s->config_no && !leaf_list) {
            log_error("\nError: Not expecting value string for '%s' in 'no' command\n", C(name));
            return STATUS_EXTRA_NODE;
        }
        // The keys of an entry are read together with the list name in walk_nodes, so a key leaf
        // named on its own is refused here.
        if (!s->config_no && obj_is_key(obj)) {
            log_error("\nError: value already added for the key leaf '%s'\n", C(name));
            return STATUS_EXTRA_NODE;
        }
        // The next word names a neighbouring node. It is left in the chain and *got stays false,
        // so walk_nodes continues with that word as a name.
        if (!check_obj_or_value(s, s->session_vars.leaflist_multi_line && leaf_list, next->val,
                                obj)) {
            return STATUS_OK;
        }
        text = take(tkc)->val;
    }
    status_t res = STATUS_OK;
    val_value_t *val = val_make_simval_obj(obj, text, &res);
    // The first attempt failed, but for an identity reference the bare name may still be resolved.
    // The value is built again as "module:name", with the main module's name when the identity
    // comes from a submodule, since a submodule is not named in such a value.
    if ((val == nullptr || res != STATUS_OK) && obj_get_basetype(obj) == QORV_BT_IDREF) {
        // A bare identity that only one of the session's modules defines is that one.
        if (qorv_identity_t *id = tessor_idref_find_bare(obj_get_typdef(obj), C(text))) {
            const qorv_module_t *mod = id->mod;
            const xmlChar *modname = mod->belongsto != nullptr ? mod->belongsto : mod->name;
            const std::string qualified = std::string(C(modname)) + ":" + C(id->name);
            val_free_value(val);
            res = STATUS_OK;
            val = val_make_simval_obj(obj, X(qualified.c_str()), &res);
        }
    }
    if (val == nullptr || res != STATUS_OK) {
        val_free_value(val);
        log_error("\nError: Invalid value for '%s' leaf%s\n", C(name), leaf_list ? "-list" : "");
        const qorv_btype_t bt = obj_get_basetype(obj);
        // A string or binary value out of range is one of the wrong length, so the error is
        // reported in those terms.
        if (res == STATUS_VALUE_NOT_IN_RANGE && (bt == QORV_BT_STRING || bt == QORV_BT_BINARY)) {
            res = STATUS_WRONG_LENGTH;
        }
        return res != STATUS_OK ? res : static_cast<status_t>(STATUS_INTERNAL_MEM);
    }
    res = add_enode(s, val, peek(tkc) == nullptr);
    if (res != STATUS_OK) {
        // A node that was attached before the failure is freed with the tree in the rollback;
        // freeing it here too would free it twice.
        if (val->parent == nullptr && val != s->config_etree) {
            val_free_value(val);
        }
        return res;
    }
    *got = true;
    return STATUS_OK;
}

// The level moves back from a leaf to its parent.
void leaf_level_up(session_cb_t *s, obj_template_t *leafobj) {
    // The schema level always moves, but the tree node only if it is the value of this very leaf.
    // It may already be the parent when no value was placed, and a second step would then leave
    // the level by mistake.
    s->config_obj = real_parent(leafobj);
    if (s->config_curval != nullptr && s->config_curval->obj == leafobj) {
        s->config_curval = s->config_curval->parent;
    }
}

// ---- leaving a level ----

status_t process_exit(server_cb_t *server_cb, session_cb_t *s) {
    // Leaves one level. At the top this ends configuration mode, unless process_gotop is what
    // asked. Otherwise changes not yet queued become an edit, "level" mode sends it, and only then
    // does the level move up, so a failed send leaves the user where they were.
    s->config_leaf_level = false;
    if (s->config_obj == nullptr) {
        if (!s->config_top_pending) {
            exit_config_mode(server_cb, s);
        }
        return STATUS_OK;
    }
    if (cfgmode::edit_mode(s) != CONFIG_EDIT_MODE_LINE && s->config_etree != nullptr) {
        // Only a changed level with nothing in the queue makes an edit here; with edits pending
        // the changes are not queued a second time.
        if (dlq_empty(&s->config_editQ) && s->config_level_dirty) {
            status_t res = add_edit(s);
            if (res != STATUS_OK) {
                return res;
            }
        }
        if (cfgmode::edit_mode(s) == CONFIG_EDIT_MODE_LEVEL) {
            status_t res = process_apply(server_cb, s);
            if (res != STATUS_OK) {
                return res;
            }
        }
    }
    // A current node that has a parent, or no node at all, leaves room to climb. When the current
    // node is the root of the tree, or the schema has no parent either, the code below goes to the
    // top and frees the tree.
    if (s->config_curval == nullptr || s->config_curval->parent != nullptr) {
        obj_template_t *left = s->config_obj;
        s->config_obj = real_parent(left);
        if (s->config_obj != nullptr) {
            if (s->config_curval != nullptr) {
                cfgmode::clear_one_level(s);
            }
            return STATUS_OK;
        }
    }
    s->config_obj = nullptr;
    free_etree(s);
    return STATUS_OK;
}

// Whether the level has a configuration node named by the token.
bool level_has(session_cb_t *s, const tk_token_t *tk) {
    // An unknown prefix counts as "not at this level" without a message. Nodes that are not
    // configuration count as absent as well, so the search goes on in the levels above.
    if (unknown_prefix(s, tk->val)) {
        return false;
    }
    obj_template_t *obj = find_child_obj(s, s->config_obj, tk->val, nullptr);
    return obj != nullptr && obj_get_config_flag_deep(obj);
}

// A line at a level that a leaf value left it at: a first node that the level does not
// have is looked for in the levels above, each left as by exit (its edits go out in
// "level" mode), up to the top.
status_t leave_leaf_level(server_cb_t *server_cb, session_cb_t *s, const tk_token_t *first) {
    if (s->config_obj == nullptr || first == nullptr || !is_id_token(first) ||
        level_has(s, first)) {
        return STATUS_OK;
    }
    // Example: at container "b" inside "a", the word "mtu" that only "a" has leaves "b" and stops
    // at "a". Each pass makes config_obj its real parent or null, so the loop ends at the top at
    // the latest, where walk_nodes reports a name that is still unknown.
    while (s->config_obj != nullptr && !level_has(s, first)) {
        status_t res = process_exit(server_cb, s);
        if (res != STATUS_OK) {
            return res;
        }
    }
    // The levels just left may have taken their nodes with them, so the start of the line is set
    // again to where it now stands.
    s->config_linestart_val = s->config_curval;
    return STATUS_OK;
}

// Without a candidate target or the session's commit setting there is nothing to run. That gives a
// warning and still success, so the line is not rolled back.
status_t process_config_commit(server_cb_t *server_cb, session_cb_t *s) {
    status_t res = STATUS_OK;
    if (cfgmode::need_config_commit_cmd(s)) {
        log_info("\nThe edits in the candidate datastore will be committed to the running "
                 "datastore.\n");
        xmlChar line[] = "commit";
        res = conn_command(server_cb, s, line, false, true);
    } else {
        log_warn("\nWarning: the config-commit command is not available\n");
    }
    init_config_completion_state(&server_cb->completion_state);
    return res;
}

status_t process_gotop(server_cb_t *server_cb, session_cb_t *s) {
    // Tells process_exit not to end configuration mode if it finds itself at the top. There is no
    // return between here and the reset below, so the flag cannot stay set.
    s->config_top_pending = true;
    s->config_leaf_level = false;
    status_t res = STATUS_OK;
    if (s->config_obj == nullptr) {
        log_debug("\nAlready at the top.");
    } else if (cfgmode::edit_mode(s) == CONFIG_EDIT_MODE_LEVEL) {
        res = process_exit(server_cb, s);
    } else if (cfgmode::edit_mode(s) == CONFIG_EDIT_MODE_MANUAL && s->config_etree != nullptr &&
               s->config_level_dirty && cfgmode::root_edit(s) == nullptr) {
        // The level's changes stay pending when the level is left.
        res = add_edit(s);
    }
    // Only a clean departure drops the level. If sending or queueing failed, the level and its
    // tree stay in place and the error is passed on.
    if (res == STATUS_OK) {
        s->config_obj = nullptr;
        free_etree(s);
        res = set_config_path(s);
    }
    s->config_top_pending = false;
    return res;
}

status_t process_apply_keyword(server_cb_t *server_cb, session_cb_t *s) {
    // Changes of the current level that are not in the queue yet are queued first, so that "apply"
    // sends them as well. The test for a pending edit of the same root avoids queueing them twice.
    if (s->config_obj != nullptr && cfgmode::root_edit(s) == nullptr &&
        cfgmode::edit_mode(s) != CONFIG_EDIT_MODE_LINE && s->config_etree != nullptr &&
        s->config_level_dirty) {
        status_t res = add_edit(s);
        if (res != STATUS_OK) {
            return res;
        }
    }
    cfgmode::clear_current_level(server_cb, s, false);
    if (cfgmode::edit_mode(s) == CONFIG_EDIT_MODE_MANUAL && s->config_path == nullptr) {
        free_etree(s);
    }
    return process_apply(server_cb, s);
}

// True when 'parent' holds a node of another case of the choice 'obj' belongs to.
bool other_case_present(const val_value_t *parent, obj_template_t *obj) {
    // Only the choice directly around 'obj' is compared. With a choice of case x (node a) and case
    // y (node b), a parent holding b gives true for a, while another node of case x gives false.
    obj_template_t *cas = obj != nullptr ? obj_get_parent(obj) : nullptr;
    if (cas == nullptr || !(obj_is_case(cas) || obj_is_choice(cas))) {
        return false;
    }
    obj_template_t *choice = obj_is_case(cas) ? obj_get_parent(cas) : cas;
    for (const val_value_t *c = val_get_first_child(parent); c != nullptr;
         c = val_get_next_child(c)) {
        obj_template_t *ccas = c->obj != nullptr ? obj_get_parent(c->obj) : nullptr;
        if (ccas == nullptr || !(obj_is_case(ccas) || obj_is_choice(ccas))) {
            continue;
        }
        obj_template_t *cchoice = obj_is_case(ccas) ? obj_get_parent(ccas) : ccas;
        // A short-hand case is the node itself.
        if (cchoice == choice && (ccas != cas || (obj_is_choice(cas) && c->obj != obj))) {
            return true;
        }
    }
    return false;
}

// 'line' (the line's node) took the place of 'pending' (the same node in the pending
// edit the line took over). A node the edit deleted and the line sets again is
// replaced, so nothing it had before stays; what else the edit held and the line does
// not set again (other deletes, merges) goes along, so the edit loses nothing.
status_t take_over_pending(const val_value_t *pending, val_value_t *line) {
    // Example: the pending edit deletes container "log" and merges "ntp" under one top node, and
    // the line sets "log" again. At the top there is no delete, so the children are compared:
    // "log" is found in the line and marked as replace, "ntp" is not and is copied in.
    const uint8_t op = pending->editop;
    if (op == VAL_EDITOP_DELETE || op == VAL_EDITOP_REMOVE || op == VAL_EDITOP_REPLACE) {
        status_t res = val_add_one_operation_attr(line, OP_EDITOP_REPLACE);
        // After a delete nothing of the old node is carried over. After a replace the walk goes
        // on, because the children of the earlier replace are still wanted beside those the line
        // sets.
        if (res != STATUS_OK || op != VAL_EDITOP_REPLACE) {
            return res;
        }
    }
    if (line->obj == nullptr || obj_is_leafy(line->obj)) {
        return STATUS_OK;   // the line's value wins
    }
    for (const val_value_t *c = val_get_first_child(pending); c != nullptr;
         c = val_get_next_child(c)) {
        // A child both sides have is merged by the same rules one level down. A child only the
        // pending edit has is cloned, so 'pending' stays intact and its owner can still free it.
        val_value_t *same = val_first_child_match(line, c);
        if (same != nullptr) {
            status_t res = take_over_pending(c, same);
            if (res != STATUS_OK) {
                return res;
            }
            continue;
        }
        if (other_case_present(line, c->obj)) {
            continue;   // the line chose another case
        }
        status_t res = add_clone_parm(c, line);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

// The node of the line's tree, below its root and down to 'node', that the pending edit
// deletes: the line names it again. (A top node named again takes the whole edit over,
// take_over_pending.)
val_value_t *deleted_again(session_cb_t *s, val_value_t *node) {
    config_edit_t *edit = cfgmode::root_edit(s);
    if (edit == nullptr || edit->edit_value == nullptr) {
        return nullptr;
    }
    // The line's nodes from the root down to 'node'. The comparison starts at index 1, since
    // root_edit has already matched the two roots.
    std::vector<val_value_t *> chain;
    for (val_value_t *v = node; v != nullptr; v = v->parent) {
        chain.insert(chain.begin(), v);
    }
    val_value_t *at = edit->edit_value;
    for (size_t i = 1; i < chain.size() && at != nullptr; ++i) {
        at = val_first_child_match(at, chain[i]);
        // The first deleted node on the way down wins, as it is the one nearest the root and its
        // delete covers all below it. The node returned is the line's own, not the one in the
        // pending edit.
        if (at != nullptr && (at->editop == VAL_EDITOP_DELETE || at->editop == VAL_EDITOP_REMOVE)) {
            return chain[i];
        }
    }
    return nullptr;
}

// The end-of-line decision of an ordinary line (which lines make an edit).
status_t end_of_line_edit(server_cb_t *server_cb, session_cb_t *s, obj_template_t *start_obj,
                          bool gotleaf) {
    // Three steps: put the replace or delete operation on the right node, choose from the edit
    // mode and the shape of the line whether an edit is queued, then queue it or enter the new
    // level. An error from here makes handle_config_input roll the line back.
    val_free_value(s->config_delete_clone);
    s->config_delete_clone = nullptr;
    if (!s->config_no && s->config_replace_top) {
        // The line's top node took the place of a pending edit with a delete in it.
        if (g_undo != nullptr && g_undo->taken_over != nullptr && s->config_etree != nullptr) {
            status_t res = take_over_pending(g_undo->taken_over, s->config_etree);
            if (res != STATUS_OK) {
                return res;
            }
        }
        s->config_level_dirty = true;
    } else if (!s->config_no) {
        // The node the line set again replaces its old self; the level's entry above a
        // leaf value is not replaced (that would drop its other leaves).
        val_value_t *again = s->config_editval != nullptr ? s->config_editval : s->config_curval;
        val_value_t *deleted = again != nullptr ? deleted_again(s, again) : nullptr;
        if (deleted != nullptr && !val_is_simple(deleted)) {
            // An entry or container the edit deletes, named again with what lies below
            // it, replaces its old self whole: nothing it had stays.
            again = deleted;
            s->config_editval = deleted;
        }
        if (again != nullptr && s->config_replace) {
            (void)val_add_one_operation_attr(again, OP_EDITOP_REPLACE);
            s->config_level_dirty = true;
        }
    } else if (s->config_curval != nullptr) {
        (void)val_add_one_operation_attr(s->config_curval,
                                         s->config_replace ? static_cast<uint8_t>(OP_EDITOP_REPLACE)
                                                           : get_del_op(s));
        s->config_delete_clone = val_clone(s->config_curval);
        s->config_level_dirty = true;
    }
    const uint32_t m = cfgmode::edit_mode(s);
    const bool N = s->config_no;
    const bool V = gotleaf;
    obj_template_t *S = start_obj;
    obj_template_t *Cobj = s->config_obj;
    // A level of null counts as the top here too, just like a top-level node.
    const bool T = Cobj == nullptr || cfgmode::is_top_obj(Cobj);
    const bool W = Cobj != nullptr && obj_has_rw_children(Cobj);
    const bool A = s->config_added_nontop;
    int edit = -1;   // -1 none, 0 Edit(false), 1 Edit(true), 2 enter
    // The line ended on a container or list entry without setting a leaf, and moved away from the
    // level it was typed at. With writable children below, this can mean entering the level: a
    // top-level container in "manual" or "level" mode gives 2, a list entry gives 0, because a
    // list always sets A.
    if (!N && !V && Cobj != nullptr && Cobj != S) {
        if (W) {
            edit = m == CONFIG_EDIT_MODE_LINE ? 0 : (A ? 0 : 2);
        } else {
            // Nothing can be set below this node, so there is no level worth entering; naming it
            // is itself the change, and an edit is made at once.
            edit = m == CONFIG_EDIT_MODE_MANUAL ? 0 : 1;
        }
    } else if (S == nullptr) {
        // A line typed at the top that set a leaf or began with "no". For example "system mtu
        // 1500" gives 1 in each edit mode.
        edit = 1;
    } else if (m == CONFIG_EDIT_MODE_LINE) {
        edit = N ? 1 : 0;
    } else if (m == CONFIG_EDIT_MODE_LEVEL) {
        // In "level" mode inside a container, "mtu 1500" places a node below the top, so A is true
        // and the result is 0.
        edit = A ? 0 : N ? 1 : T ? 0 : -1;
    } else {
        edit = N ? 1 : 0;
    }
    if (N && S != nullptr && edit >= 0) {
        // A no line goes back to the level it was typed at, and the level's tree stays
        // with it (in "manual" mode the tree of a container or list level is kept), so a
        // later line setting the node again lands in its entry or container.
        s->config_obj = S;
    }
    if (edit == 2) {
        if (obj_is_choice(Cobj)) {
            log_error("\nError: choice object '%s' cannot be set\n", C(obj_get_name(Cobj)));
            return STATUS_INVALID_VALUE;
        }
        // Entering queues nothing yet. The dirty mark is what later makes process_exit,
        // process_gotop or process_apply_keyword turn the level into an edit, even if no further
        // line is typed in it.
        s->config_level_dirty = true;
        log_debug("\nEntering config mode for %s %s\n", obj_is_list(Cobj) ? "list" : "container",
                  C(obj_get_name(Cobj)));
    } else if (edit >= 0) {
        status_t res = handle_add_edit(server_cb, s, S, edit == 1, V);
        if (res != STATUS_OK) {
            return res;
        }
        s->config_no = false;
    }
    // The prompt text changes only when the level did.
    if (s->config_obj != nullptr && s->config_obj != S) {
        return set_config_path(s);
    }
    return STATUS_OK;
}

// The node walk of one line, after any keyword. 'first' is the first node token, taken.
status_t walk_nodes(session_cb_t *s, tk_chain_t *tkc, const tk_token_t *tk, bool *gotleaf) {
    // One pass per node name. Leaves consume their values in parse_value, lists consume one word
    // per key, and each node is placed by add_enode, which also moves the current level. Errors
    // return at once without cleaning the tree, as the caller's rollback restores it.
    while (tk != nullptr) {
        if (!is_id_token(tk)) {
            log_error("\nError: expecting a node identifier\n");
            return STATUS_WRONG_TOKEN_TYPE;
        }
        obj_template_t *obj = nullptr;
        // Inside a level only its children are searched. At the top a name can also find things
        // that are not datastore content, such as operations, and those are treated as not found.
        if (s->config_obj != nullptr) {
            obj = find_child_obj(s, s->config_obj, tk->val, nullptr);
        } else {
            obj = find_top_obj(s, tk->val);
            if (obj != nullptr && !obj_is_data_db(obj)) {
                obj = nullptr;
            }
        }
        if (obj == nullptr || !obj_get_config_flag_deep(obj)) {
            log_error("\nError: No config object found matching '%s'\n", C(tk->val));
            return STATUS_UNKNOWN_OBJECT;
        }
        // Set before the node is placed, because parse_value reads it to know whose value comes
        // next.
        s->config_obj = obj;
        if (obj_is_leafy(obj)) {
            if (s->config_no && obj_is_leaf(obj)) {
                if (obj_is_key(obj)) {
                    log_error("\nError: cannot delete key leaf '%s'\n", C(obj_get_name(obj)));
                    return STATUS_OPERATION_NOT_SUPPORTED;
                }
                // The delete of a leaf needs a node but no value, so a bare flag is tied to the
                // leaf's schema node. parse_value then returns without placing a second one.
                val_value_t *flag = xml_val_new_flag(obj_get_name(obj), obj_get_nsid(obj));
                if (flag == nullptr) {
                    log_error("\nError: malloc failed for new value\n");
                    return STATUS_INTERNAL_MEM;
                }
                flag->obj = obj;
                status_t res = add_enode(s, flag, true);
                if (res != STATUS_OK) {
                    // Only a node that add_enode did not attach is still owned here.
                    if (flag->parent == nullptr && flag != s->config_etree) {
                        val_free_value(flag);
                    }
                    return res;
                }
            }
            bool got = false;
            status_t res = parse_value(s, tkc, &got);
            if (res != STATUS_OK) {
                return res;
            }
            *gotleaf = *gotleaf || got || s->config_no;
            // Further values of a leaf-list.
            while (obj_is_leaf_list(obj) && !s->config_no && peek(tkc) != nullptr) {
                if (!check_obj_or_value(s, s->session_vars.leaflist_multi_line,
                                        peek(tkc)->val, obj)) {
                    break;
                }
                // Back to the parent before the next value, then the leaf-list is made current
                // again for parse_value. For "search a b c" this hangs the three values side by
                // side under one parent.
                leaf_level_up(s, obj);
                s->config_obj = obj;
                res = parse_value(s, tkc, &got);
                if (res != STATUS_OK) {
                    return res;
                }
            }
            if (peek(tkc) == nullptr) {
                // After a value the level is the one that holds the leaf. A "no" line stays on the
                // node, because end_of_line_edit puts the delete operation on the current node.
                if (!s->config_no) {
                    leaf_level_up(s, obj);
                }
                return STATUS_OK;
            }
            const bool multi_stop = obj_is_leaf_list(obj) && s->session_vars.leaflist_multi_line;
            // A value at the very top has no parent in which a further node could be placed, so
            // more words are an error. A leaf-list in multi-line mode is let through, since there
            // the next word may name another top-level leaf.
            if (!multi_stop && (s->config_curval == nullptr || s->config_curval->parent == nullptr)) {
                log_error("\nError: unexpected input at end of line\n");
                return STATUS_EXTRA_NODE;
            }
            if (!s->config_no) {
                leaf_level_up(s, obj);
            }
            tk = take(tkc);
            continue;
        }
        val_value_t *node = val_new_value();
        if (node == nullptr) {
            log_error("\nError: malloc failed for new value\n");
            return STATUS_INTERNAL_MEM;
        }
        val_init_from_template(node, obj);
        if (obj_is_list(obj)) {
            // Keys are given by position, in the order the schema lists them, without their names:
            // for a list with keys "id" and "name", the line "route 10 blue" sets id to 10 and
            // name to blue. A missing one ends the line with an error, so no entry is placed with
            // part of its keys.
            for (obj_key_t *key = obj_first_key(obj); key != nullptr; key = obj_next_key(key)) {
                const tk_token_t *kt = take(tkc);
                const xmlChar *kname = obj_get_name(key->keyobj);
                if (kt == nullptr) {
                    log_error("\nError: Expecting value for key leaf '%s'\n", C(kname));
                    val_free_value(node);
                    return STATUS_EOF_REACHED;
                }
                status_t res = STATUS_OK;
                val_value_t *kv = val_make_simval_obj(key->keyobj, kt->val, &res);
                if (kv == nullptr || res != STATUS_OK) {
                    log_error("\nError: Invalid value for key leaf '%s'\n", C(kname));
                    val_free_value(kv);
                    val_free_value(node);
                    return res != STATUS_OK ? res : static_cast<status_t>(STATUS_INTERNAL_MEM);
                }
                val_add_child(kv, node);
            }
            // Needs all the key children in place, and must come before add_enode, which compares
            // entries with those already in the tree.
            status_t res = val_gen_index_chain(obj, node);
            if (res != STATUS_OK) {
                val_free_value(node);
                return res;
            }
        }
        status_t res = add_enode(s, node, peek(tkc) == nullptr);
        if (res != STATUS_OK) {
            if (node->parent == nullptr && node != s->config_etree) {
                val_free_value(node);
            }
            return res;
        }
        tk = take(tkc);
    }
    return STATUS_OK;
}

// What the first word of a line asks for. With "none" the line is a walk over node names,
// optionally after "no".
enum class Keyword { none, exit, do_cmd, enable_password, no_enable_password, apply, gotop,
                     config_commit, ret, config };

status_t run_line(server_cb_t *server_cb, session_cb_t *s, tk_chain_t *tkc, const xmlChar *line,
                  bool *skip_path) {
    const tk_token_t *first = take(tkc);
    // Words such as "exit", "apply" or "return" are keywords only when they are the whole line.
    // With more words behind them they are looked up as node names, so a model may have nodes of
    // the same name.
    const bool alone = peek(tkc) == nullptr;
    Keyword kw = Keyword::none;
    if (word_is(first, "exit") && alone) {
        kw = Keyword::exit;
    } else if (word_is(first, "do") && !alone) {
        kw = Keyword::do_cmd;
    } else if (word_is(first, "enable-password")) {
        kw = Keyword::enable_password;
    } else if (word_is(first, "no") && !alone) {
        // Looked at without taking it, as only an ordinary "no" line consumes the next word as its
        // first node name.
        if (word_is(peek(tkc), "enable-password")) {
            kw = Keyword::no_enable_password;
        } else {
            s->config_no = true;
            first = take(tkc);
        }
    } else if (word_is(first, "apply") && alone) {
        kw = Keyword::apply;
    } else if (word_is(first, "gotop") && alone) {
        kw = Keyword::gotop;
    } else if (word_is(first, "config-commit") && alone) {
        kw = Keyword::config_commit;
    } else if (word_is(first, "return") && alone) {
        kw = Keyword::ret;
    } else if (word_is(first, "config") && s->enable_mode && !s->config_mode) {
        kw = Keyword::config;
    }
    // In enable mode there is no edit tree or level to work on, so everything except these two
    // words is stopped before the switch.
    if (s->enable_mode && !s->config_mode && kw != Keyword::exit && kw != Keyword::config) {
        log_error("\nError: Only 'exit' and 'config' are accepted in enable mode\n");
        return STATUS_UNKNOWN_OBJECT;
    }
    switch (kw) {
    case Keyword::exit: {
        status_t res = process_exit(server_cb, s);
        // process_exit may have ended configuration mode, and with it the path; a prompt is built
        // only if the mode is still on.
        if (res == STATUS_OK && s->config_mode) {
            res = set_config_path(s);
            config_set_datanode(s);
        }
        *skip_path = true;
        return res;
    }
    case Keyword::do_cmd: {
        const tk_token_t *cmd = peek(tkc);
        if (cmd == nullptr) {
            return STATUS_EOF_REACHED;
        }
        if (cmd->typ != TK_TT_ID && cmd->typ != TK_TT_MSTRING) {
            log_error("\nError: expected a command name\n");
            return STATUS_WRONG_TOKEN_TYPE;
        }
        // The command is handed on as typed and not rebuilt from tokens, so quotes and spacing
        // survive. Leading blanks are skipped, then the two letters of "do": "  do show x" passes
        // on " show x".
        const char *text = C(line);
        text += strspn(text, " \t");
        status_t res = run_do_command(server_cb, s, X(text + 2));
        init_config_completion_state(&server_cb->completion_state);
        *skip_path = true;
        return res;
    }
    case Keyword::enable_password:
        *skip_path = true;
        return process_enable_password(server_cb, s, line);
    case Keyword::no_enable_password:
        *skip_path = true;
        return process_no_enable_password(server_cb);
    case Keyword::apply:
        *skip_path = true;
        return process_apply_keyword(server_cb, s);
    case Keyword::gotop:
        *skip_path = true;
        return process_gotop(server_cb, s);
    case Keyword::config_commit:
        *skip_path = true;
        return process_config_commit(server_cb, s);
    case Keyword::ret:
        *skip_path = true;
        exit_config_mode(server_cb, s);
        return STATUS_OK;
    case Keyword::config:
        *skip_path = true;
        // The enable state is switched off for the time in configuration mode; config_from_enable
        // makes exit_config_mode turn it on again.
        start_config_mode(server_cb, s);
        s->enable_mode = false;
        s->config_from_enable = true;
        return STATUS_OK;
    case Keyword::none:
        break;
    }
    if (first == nullptr) {
        log_error("\nError: Expecting identifier token after 'no' keyword\n");
        return STATUS_EOF_REACHED;
    }
    if (s->config_leaf_level) {
        status_t res = leave_leaf_level(server_cb, s, first);
        if (res != STATUS_OK) {
            return res;
        }
    }
    // Taken after leave_leaf_level, since that may have climbed. end_of_line_edit compares it with
    // the final level to see whether the line went anywhere.
    obj_template_t *start_obj = s->config_obj;
    bool gotleaf = false;
    status_t res = walk_nodes(s, tkc, first, &gotleaf);
    if (res != STATUS_OK) {
        return res;
    }
    res = end_of_line_edit(server_cb, s, start_obj, gotleaf);
    if (res == STATUS_OK) {
        config_set_datanode(s);
    }
    *skip_path = true;
    return res;
}

}  // namespace

namespace cfgmode {

// A null node is not a top node; callers that count "no level" as the top test for null
// themselves.
bool is_top_obj(obj_template_t *obj) { return obj != nullptr && real_parent(obj) == nullptr; }

config_edit_t *root_edit(session_cb_t *s) { return root_edit_for(s, s->config_etree); }

config_edit_t *root_edit_for(session_cb_t *s, val_value_t *root) {
    // Without a tree the search goes by the current level's schema node alone, and the first edit
    // of that node is returned. With a tree the edit must also be for the same instance, so an
    // edit of another list entry is passed over.
    obj_template_t *obj = root != nullptr ? root->obj : s->config_obj;
    if (obj == nullptr) {
        return nullptr;
    }
    for (auto *e = static_cast<config_edit_t *>(dlq_firstEntry(&s->config_editQ)); e != nullptr;
         e = static_cast<config_edit_t *>(dlq_nextEntry(e))) {
        if (e->edit_value == nullptr || e->edit_value->obj != obj) {
            continue;
        }
        if (root == nullptr || same_edit_node(e->edit_value, root)) {
            return e;
        }
    }
    return nullptr;
}

bool same_edit_node(val_value_t *a, val_value_t *b) {
    if (!check_edit_vals(a, b)) {
        return false;
    }
    // Leaf-list values share one schema node and differ only by value: "search a" and "search b"
    // are separate edits.
    return a->obj == nullptr || !obj_is_leaf_list(a->obj) || val_compare(a, b) == 0;
}

void keep_edit(session_cb_t *, config_edit_t *edit) {
    // Has to be called before an edit is changed. Outside a line there is nothing to undo, so it
    // does nothing.
    if (g_undo == nullptr || edit == nullptr) {
        return;
    }
    for (config_edit_t *e : g_undo->added) {
        if (e == edit) {
            return;   // new in this line: dropped whole on failure
        }
    }
    // Only the first copy is from before the line. A later call would store a state the line
    // itself made, and a rollback would then stop halfway.
    for (const KeptEdit &k : g_undo->kept) {
        if (k.edit == edit) {
            return;
        }
    }
    val_value_t *copy = edit->edit_value != nullptr ? val_clone(edit->edit_value) : nullptr;
    g_undo->kept.push_back({edit, copy, edit->edit_op});
}

void edits_sent(session_cb_t *) {
    // Once the edits are sent, a later failure of the same line must not change them or put them
    // back. Emptying all three lists leaves undo_rollback only the tree and the level to restore.
    if (g_undo == nullptr) {
        return;
    }
    for (KeptEdit &k : g_undo->kept) {
        val_free_value(k.old_value);
    }
    g_undo->kept.clear();
    for (config_edit_t *e : g_undo->dropped) {
        free_config_edit(e);
    }
    g_undo->dropped.clear();
    g_undo->added.clear();
}

void new_edit(config_edit_t *edit) {
    // Registers an edit as made by this line, which is why a failure destroys it and does not
    // restore it.
    if (g_undo != nullptr && edit != nullptr) {
        g_undo->added.push_back(edit);
    }
}

void drop_edit(session_cb_t *session_cb, config_edit_t *edit) {
    if (edit == nullptr) {
        return;
    }
    // Takes an edit out of the queue. During a line it is kept, with a copy of its content, until
    // undo_commit or undo_rollback decides; outside a line it is freed at once, so the caller's
    // pointer is dead after this call.
    dlq_remove(edit);
    if (g_undo != nullptr) {
        keep_edit(session_cb, edit);
        g_undo->dropped.push_back(edit);
    } else {
        free_config_edit(edit);
    }
}

void clear_one_level(session_cb_t *s) {
    // Moves the current node to its parent after the schema level has moved. Outside "manual" mode
    // the node left is removed from the tree, so its content is not sent again with the parent;
    // "manual" mode keeps it, as the whole tree is still to be applied.
    val_value_t *left = s->config_curval;
    if (left == nullptr) {
        return;
    }
    val_value_t *parent = left->parent;
    if (s->config_linestart_val == left) {
        s->config_linestart_val = nullptr;
    }
    s->config_curval = parent;
    if (edit_mode(s) != CONFIG_EDIT_MODE_MANUAL) {
        if (parent == nullptr) {
            free_etree(s);
        } else {
            drop_node(s, left);
            s->config_curval = parent;
        }
    } else if (parent == nullptr) {
        // Leaving the root means there is no level left to hold the tree, in "manual" mode too.
        free_etree(s);
    }
    if (s->config_editval != nullptr && s->config_curval == nullptr) {
        s->config_editval = nullptr;
    }
}

void clear_current_level(server_cb_t *server_cb, session_cb_t *s, bool also_send) {
    // A pending delete or remove anywhere in the queue switches to the first branch below. Changes
    // to the tree or queue are made only when 'also_send' is set.
    bool deletes = false;
    for (auto *e = static_cast<config_edit_t *>(dlq_firstEntry(&s->config_editQ)); e != nullptr;
         e = static_cast<config_edit_t *>(dlq_nextEntry(e))) {
        deletes = deletes || e->edit_op == OP_EDITOP_DELETE || e->edit_op == OP_EDITOP_REMOVE;
    }
    if (deletes) {
        if (also_send) {
            if (edit_mode(s) == CONFIG_EDIT_MODE_LEVEL && s->config_obj != nullptr) {
                clear_one_level(s);
            } else {
                (void)process_apply(server_cb, s);
            }
        }
        return;
    }
    val_value_t *cur = s->config_curval;
    if (cur == nullptr) {
        if (also_send && s->config_linestart_val == nullptr) {
            free_etree(s);
        }
        return;
    }
    if (also_send) {
        // Empties the level but keeps an entry's key leaves, because without them the entry could
        // no longer be told from others and later lines would have nothing to hang on.
        val_value_t *child = val_get_first_child(cur);
        while (child != nullptr) {
            // Read before drop_node frees the child it is read from.
            val_value_t *next = val_get_next_child(child);
            if (!(val_is_list_entry(cur) && child->obj != nullptr && obj_is_key(child->obj))) {
                drop_node(s, child);
            }
            child = next;
        }
        s->config_curval = cur;
    }
}

void show_edit(session_cb_t *, const val_value_t *payload) {
    if (payload != nullptr) {
        val_dump_value(payload, 0, LOG_LEVEL_INFO);
    }
}

bool need_config_commit_cmd(session_cb_t *s) {
    // Both conditions are needed: the session variable asks for it, and only a candidate target
    // leaves something to be committed to the running datastore.
    return s->session_vars.config_commit_mode && s->default_target != nullptr &&
           xml_strcmp(s->default_target, X("candidate")) == 0;
}

}  // namespace cfgmode

uint8_t get_del_op(session_cb_t *session_cb) {
    // The choice matters for nodes that do not exist on the server: in NETCONF "delete" is then an
    // error, while "remove" is silently ignored. Without a session control block the protocol is
    // unknown and "delete" is used.
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    if (scb == nullptr) {
        return OP_EDITOP_DELETE;
    }
    const qorv_protocol_t proto = ses_get_protocol(scb);
    return (proto == 2 || proto == 4) ? static_cast<uint8_t>(OP_EDITOP_REMOVE)
                                      : static_cast<uint8_t>(OP_EDITOP_DELETE);
}

status_t set_config_path(session_cb_t *s) {
    // Rebuilds the path shown in the prompt. It is null at the top level and after a failure, and
    // add_enode reads that null as "not inside a level", so this is more than display text.
    free(s->config_path);
    s->config_path = nullptr;
    xmlChar *buff = nullptr;
    status_t res = STATUS_OK;
    const bool full = s->session_vars.prompt_type == 3;
    // The tree node is preferred because it can show the keys of a list entry; the schema node
    // gives only the names and serves when the level has no tree.
    if (s->config_curval != nullptr) {
        res = val_gen_instance_id(nullptr, s->config_curval, full ? QORV_IFMT_CLI : QORV_IFMT_CLI2,
                                  false, &buff);
    } else if (s->config_obj != nullptr) {
        res = full ? obj_gen_object_id_xpath(s->config_obj, &buff)
                   : obj_gen_object_id(s->config_obj, &buff);
    } else {
        return STATUS_OK;
    }
    if (res != STATUS_OK) {
        free(buff);
        log_error("\nError: set config mode prompt failed (%s)", get_error_string(res));
        return res;
    }
    s->config_path = buff;
    return STATUS_OK;
}

void config_set_datanode(session_cb_t *s) {
    // Finds the current level's counterpart in the fetched copy of the running configuration. It
    // is cleared first, so a level the server does not have yet ends up with null and not with the
    // node of an earlier level.
    s->config_datanode = nullptr;
    if (s->config_tree == nullptr || s->config_curval == nullptr) {
        return;
    }
    std::vector<val_value_t *> chain;
    for (val_value_t *v = s->config_curval; v != nullptr; v = v->parent) {
        chain.insert(chain.begin(), v);
    }
    // The chain includes the root of the edit tree, because the top-level nodes are children of
    // config_tree.
    val_value_t *at = s->config_tree;
    for (val_value_t *v : chain) {
        at = val_first_child_match(at, v);
        if (at == nullptr) {
            return;
        }
    }
    s->config_datanode = at;
}

void config_check_transfer(session_cb_t *s, val_value_t *newtree) {
    // Called by autoconfig_handle_reply while the old copy still exists: the path is read from the
    // old tree and followed in the new one. After the old tree is freed, the data node could no
    // longer be walked.
    if (s == nullptr || !s->config_mode || s->config_datanode == nullptr) {
        return;
    }
    std::vector<val_value_t *> chain;
    for (val_value_t *v = s->config_datanode; v != nullptr && v != s->config_tree; v = v->parent) {
        chain.insert(chain.begin(), v);
    }
    val_value_t *at = newtree;
    for (val_value_t *v : chain) {
        at = at != nullptr ? val_first_child_match(at, v) : nullptr;
    }
    // Null when the node is gone from the new configuration.
    s->config_datanode = at;
}

void start_config_mode(server_cb_t *server_cb, session_cb_t *s) {
    session_vars_t &vars = s->session_vars;
    s->config_mode = true;
    // These variables may change while the mode is on; exit_config_mode writes the saved values
    // back.
    s->config_saved_altnames = vars.alt_names;
    s->config_saved_matchnames = static_cast<uint8_t>(vars.match_names);
    s->config_saved_matchexec = static_cast<uint8_t>(vars.match_names_exec_mode);
    s->config_level_dirty = false;
    init_config_completion_state(&server_cb->completion_state);
    // Saved before it is forced on below, so leaving the mode restores the user's own setting.
    s->config_saved_autoconfig = vars.autoconfig;
    if (!vars.autoconfig) {
        if (vars.autoconfig_conf_mode) {
            log_debug("\nForcing $$autoconfig = true for config mode");
            vars.autoconfig = true;
        }
        s->autoconfig_done = false;
    }
}

void exit_config_mode(server_cb_t *, session_cb_t *s) {
    session_vars_t &vars = s->session_vars;
    // The one way out of the mode, shared by "exit" at the top, "return", do_exit and the forced
    // exit. Nothing is sent: edits still pending are listed and then discarded.
    vars.alt_names = s->config_saved_altnames;
    vars.match_names = static_cast<qorv_name_match_t>(s->config_saved_matchnames);
    vars.match_names_exec_mode = static_cast<qorv_name_match_t>(s->config_saved_matchexec);
    s->config_no = false;
    s->config_level_dirty = false;
    free(s->config_path);
    s->config_path = nullptr;
    s->config_datanode = nullptr;
    s->config_obj = nullptr;
    s->config_leaf_level = false;
    free_etree(s);
    vars.autoconfig = s->config_saved_autoconfig != 0;
    val_free_value(s->config_delete_clone);
    s->config_delete_clone = nullptr;
    if (!dlq_empty(&s->config_editQ)) {
        const uint32_t count = cfgmode::count_edits(&s->config_editQ);
        log_warn("\nWarning: Exiting config mode with edits pending.");
        log_warn("\nDiscarding %u %s for session '%s'\n", count, cfgmode::edits_word(count),
                 C(get_session_name(s)));
        // The queued edits own their values apart from the edit tree, so they can still be shown
        // although the tree is already freed.
        for (auto *e = static_cast<config_edit_t *>(dlq_firstEntry(&s->config_editQ));
             e != nullptr; e = static_cast<config_edit_t *>(dlq_nextEntry(e))) {
            cfgmode::show_edit(s, e->edit_value);
        }
    }
    s->config_mode = false;
    clear_config_edits(s);
    // Returns to enable mode only if the mode was entered from there, and uses up the mark so that
    // the next entry starts without it.
    if (with_enable_mode()) {
        if (s->config_from_enable) {
            s->enable_mode = true;
            s->config_from_enable = false;
        } else {
            s->enable_mode = false;
        }
    }
}

void force_exit_config_mode(server_cb_t *server_cb, session_cb_t *s) {
    if (s == nullptr) {
        return;
    }
    log_info("\nForced exit from configure mode for session '%s'\n", C(get_session_name(s)));
    exit_config_mode(server_cb, s);
}

void clear_config_edits(session_cb_t *s) {
    while (!dlq_empty(&s->config_editQ)) {
        free_config_edit(static_cast<config_edit_t *>(dlq_deque(&s->config_editQ)));
    }
    cfgmode::drop_held_edits(s);   // those of an apply still waiting for its reply, too
}

status_t handle_config_input(server_cb_t *server_cb, session_cb_t *s, const xmlChar *line) {
    // Runs one line as a unit: tokenize, record the state, run it, then commit or roll back.
    // Errors before undo_begin return directly, since nothing has been changed up to there.
    if (server_cb == nullptr || s == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    std::unique_ptr<tk_chain_t, ChainFree> tkc(tk_new_chain());
    if (tkc == nullptr) {
        log_error("\nError: could not malloc token chain\n");
        return STATUS_INTERNAL_MEM;
    }
    status_t res = tk_setup_chain_cli(tkc.get(), line);
    if (res == STATUS_OK) {
        res = tk_tokenize_input(tkc.get(), nullptr);
    }
    if (res != STATUS_OK) {
        return res;
    }
    if (log_get_log_level() >= LOG_LEVEL_DEBUG3) {
        log_debug3("\nconfig input token chain\n");
        tk_dump_chain(tkc.get());
    }
    // A blank line is accepted and leaves the pending state alone.
    if (tk_token_count(tkc.get()) == 0) {
        return STATUS_OK;
    }
    // In "line" mode each line stands for itself. At the top a tree left by the previous line is
    // dropped; otherwise edits still queued are cleared, so they do not go out again with this
    // line.
    if (cfgmode::edit_mode(s) == CONFIG_EDIT_MODE_LINE) {
        if (s->config_etree != nullptr && s->config_path == nullptr) {
            s->config_obj = nullptr;
            free_etree(s);
        } else {
            clear_config_edits(s);
        }
    }
    LineUndo undo;
    // Comes before the per-line fields are reset, so the record holds the state the previous line
    // left.
    undo_begin(&undo, s);
    s->config_linestart_val = s->config_curval;
    s->config_no = false;
    s->config_firstnew_val = nullptr;
    s->config_replace = false;
    s->config_replace_top = false;
    bool skip_path = false;
    res = run_line(server_cb, s, tkc.get(), line, &skip_path);
    // The line may itself have ended the mode, and then there is no level to look up.
    if (res == STATUS_OK && s->config_mode) {
        config_set_datanode(s);
    }
    // When the line ended configuration mode there is no earlier level to go back to, so even an
    // error takes the commit path, which frees what was set aside.
    if (res != STATUS_OK && s->config_mode) {
        undo_rollback(&undo);
        // The level is back where it was, so the prompt is rebuilt to match. The line's own error
        // is what the caller gets, whatever this returns.
        status_t pres = set_config_path(s);
        (void)pres;
        return res;
    }
    undo_commit(&undo);
    if (!skip_path && s->config_mode) {
        res = set_config_path(s);
    }
    return res;
}

status_t do_config(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                   const xmlChar *line, uint32_t len) {
    if (server_cb == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (session_cb == nullptr) {
        session_cb = server_cb->cur_session_cb;
    }
    if (session_cb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    // In the interactive shell, with enable mode in use, configuration is reached only through
    // enable mode.
    if (server_cb->program_mode == PROG_MODE_SHELL && !session_cb->enable_mode &&
        with_enable_mode()) {
        log_error("\nError: must use the 'enable' command to access config mode");
        return STATUS_OPERATION_FAILED;
    }
    status_t res = STATUS_OK;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    std::unique_ptr<val_value_t, void (*)(val_value_t *)> guard(valset, val_free_value);
    // STATUS_SKIPPED is not a failure here. If it leaves no parameters, the check for "term" below
    // reports them as missing.
    if (res != STATUS_OK && res != STATUS_SKIPPED) {
        return res;
    }
    const val_value_t *term = valset != nullptr ? val_find_child(valset, nullptr, X("term"))
                                                : nullptr;
    if (term == nullptr || term->res != STATUS_OK) {
        log_error("\nError: 'terminal' parameter invalid\n");
        return term == nullptr ? static_cast<status_t>(STATUS_MISSING_PARAMETER) : term->res;
    }
    if (session_cb->config_mode) {
        log_error("\nError: configure mode already active\n");
        return STATUS_RESOURCE_IN_USE;
    }
    // Its edits go out as <edit-config>, which RESTCONF has not: in a group a NETCONF
    // member takes the mode (the group still gets every apply); a session alone is
    // refused before lines are typed that could never be applied.
    if (ses_cb_t *scb = session_cb_get_scb(session_cb);
        scb != nullptr && (ses_get_protocol(scb) == QORV_PROTO_RESTCONF ||
                           ses_get_protocol(scb) == QORV_PROTO_YANGAPI) &&
        group_takes_request(session_cb)) {
        // The chosen member becomes the current session, and all checks and changes below apply to
        // it and not to the session the command was typed on.
        if (session_cb_t *member = group_config_session(server_cb, session_cb)) {
            log_info("\nConfiguration mode is entered on session '%s' (NETCONF) of group '%s'; "
                     "every member still gets the edits",
                     C(get_session_name(member)), C(group_of_session(member)->name));
            set_cur_session_cb(server_cb, member);
            session_cb = member;
            if (session_cb->config_mode) {
                return STATUS_OK;   // the mode is there already: its lines go on
            }
        }
    }
    // Checked again because the session may have been switched above. Still RESTCONF or YANG-API
    // here means it is not taking group requests or that no fitting member was found.
    if (ses_cb_t *scb = session_cb_get_scb(session_cb);
        scb != nullptr && (ses_get_protocol(scb) == QORV_PROTO_RESTCONF ||
                           ses_get_protocol(scb) == QORV_PROTO_YANGAPI)) {
        log_error("\nError: configuration mode needs a NETCONF session; on RESTCONF use "
                  "merge, replace, create and delete\n");
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    // The last check before the mode starts, so a refused password leaves the session's mode as it
    // was.
    if (!is_enable_password_disabled(server_cb)) {
        res = check_config_enabled_password(server_cb);
        if (res != STATUS_OK) {
            return res;
        }
    }
    start_config_mode(server_cb, session_cb);
    return STATUS_OK;
}

status_t do_exit(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                 const xmlChar *line, uint32_t len) {
    if (server_cb == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (session_cb == nullptr) {
        session_cb = server_cb->cur_session_cb;
    }
    status_t res = STATUS_OK;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    // The parameters are parsed only to have bad input refused; their values are not needed.
    val_free_value(valset);
    if (res != STATUS_OK && res != STATUS_SKIPPED) {
        return res;
    }
    if (session_cb == nullptr || !session_cb->config_mode) {
        // Outside configuration mode the command can still leave enable mode; only with neither
        // active is it an error.
        if (session_cb != nullptr && session_cb->enable_mode) {
            session_cb->enable_mode = false;
            return STATUS_OK;
        }
        log_error("\nError: configure mode is not active\n");
        return STATUS_OPERATION_FAILED;
    }
    exit_config_mode(server_cb, session_cb);
    return STATUS_OK;
}
