// Request building: the content of a data command (variable, select string, or target
// path with value), its ancestor chain with keys, and the edit and insert attributes.

#include "pemb/tessor_request.h"
#include "pemb/tessor_group.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mgr/mgr_rpc.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorv_names.h"
#include "qorv/typ.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "qorv/val_util.h"
#include "qorv/var.h"
#include "qorv/xml_rd.h"
#include "qorv/xmlns.h"
#include "qorv/xpath_yang.h"

namespace {

// Restores the block's get-optional flag on every way out.
class OptionalGuard {
public:
    // The old flag is read in the initializer list, before the body overwrites it, so nested
    // guards unwind to the right value. The block is dereferenced without a check, so it must be
    // non-null and outlive the guard.
    OptionalGuard(server_cb_t *server_cb, bool optional)
        : server_cb_(server_cb), saved_(server_cb->get_optional) {
        server_cb_->get_optional = optional;
    }
    ~OptionalGuard() { server_cb_->get_optional = saved_; }
    OptionalGuard(const OptionalGuard &) = delete;
    OptionalGuard &operator=(const OptionalGuard &) = delete;

private:
    server_cb_t *server_cb_;
    bool saved_;
};

// Read afresh at each call. The helpers below take batch mode as a ban on questions: it has the
// same effect as a fill flag that is off.
bool batch_mode() { return tessor_vars_get_cfgvars()->batchmode; }

// A new empty node of 'obj'.
val_value_t *new_node(obj_template_t *obj) {
    val_value_t *val = val_new_value();
    if (val != nullptr) {
        val_init_from_template(val, obj);
    }
    return val;
}

// The simple text of the 'value' parameter, or NULL when it holds children.
const xmlChar *value_text(const val_value_t *value) {
    // A null value and one with children both give NULL, and merge_value takes that NULL as the
    // sign to go down its whole-value branch.
    if (value == nullptr || val_child_cnt(value) != 0) {
        return nullptr;
    }
    return value->str;
}

// A script value for the target; the bad-data setting decides about a failure.
val_value_t *simple_value(server_cb_t *server_cb, session_cb_t *session_cb,
                          obj_template_t *targobj, const xmlChar *text, status_t *res) {
    // Success needs three signs at once: a value came back, the call's status is OK, and the
    // value's own status is OK. A value that carries an error of its own is freed below like a
    // failed call.
    val_value_t *val = var_get_script_val_ex(server_cb->runstack_context, nullptr, targobj,
                                             text, false, nullptr, res);
    if (val != nullptr && *res == STATUS_OK && val->res == STATUS_OK) {
        return val;
    }
    // The reason is taken in order: the call's status, then the value's own status, then
    // invalid-value when there is no value at all.
    status_t why = *res;
    if (why == STATUS_OK) {
        why = val != nullptr ? val->res : static_cast<status_t>(STATUS_INVALID_VALUE);
    }
    val_free_value(val);
    // With ignore and warn the text is kept as a plain string node, so 'abc' for a number leaf
    // still gets through to merge_value; the two differ only in the warning. The error setting
    // logs and fails, and the remaining settings fail without a message here.
    switch (session_cb->session_vars.baddata) {
    case QORV_BAD_DATA_IGNORE:
    case QORV_BAD_DATA_WARN: {
        if (session_cb->session_vars.baddata == QORV_BAD_DATA_WARN) {
            log_warn("\nWarning: get value failed for '%s' = '%s' (%s)\n"
                     "   Retrying with string data type.",
                     C(obj_get_name(targobj)), C(text), get_error_string(why));
        }
        val = new_node(targobj);
        if (val == nullptr) {
            *res = STATUS_INTERNAL_MEM;
            return nullptr;
        }
        *res = val_set_string(val, text);
        return val;
    }
    case QORV_BAD_DATA_ERROR:
        log_error("\nError: get value failed for '%s' (%s)", C(obj_get_name(targobj)),
                  get_error_string(why));
        break;
    default:
        break;
    }
    *res = why;
    // A NULL return has to carry an error, because merge_value returns this status as its own
    // result; an OK there would pass for a merged value.
    if (why == STATUS_OK) {
        *res = STATUS_OPERATION_FAILED;
    }
    return nullptr;
}

// Fill a leafy target (edit with fill on), or leave it as it is.
status_t fill_leafy(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    val_value_t *targval, bool fill) {
    // A target that already has text keeps it, and a leaf of type empty has no content to ask for.
    if (!fill || targval->str != nullptr || obj_get_basetype(targval->obj) == QORV_BT_EMPTY) {
        return STATUS_OK;
    }
    status_t res = STATUS_OK;
    bool dropped = false;
    val_value_t *answer = fill_value(server_cb, session_cb, rpc, targval->obj, nullptr, &res,
                                     &dropped);
    if (res == STATUS_OK && answer == nullptr) {
        return STATUS_SKIPPED;   // the value was skipped: the edit has nothing to write
    }
    if (res == STATUS_OK && answer != nullptr) {
        // The answer stands in the target's place just while its text is made, then the two are
        // swapped back. So the caller's pointer and the target's position in the tree survive, and
        // the answer is detached again when it is freed below.
        val_child_swap(answer, targval);
        // The caller's pointer keeps naming the target: copy the answer's value back.
        xmlChar *text = val_make_sprintf_string(answer);
        val_child_swap(targval, answer);
        if (text != nullptr) {
            res = val_set_simval(targval, text);
            free(text);
        }
    }
    val_free_value(answer);
    return res;
}

// Complete a target by its kind (retrieval or edit).
status_t complete_target(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         val_value_t *targval, const request_flags_t &flags, bool has_value) {
    obj_template_t *obj = targval->obj;
    const bool anydelete = flags.isdelete || flags.isdeleteall;
    // A choice or a case has no element in the request, so there is nothing that could carry the
    // delete operation. A retrieval or another edit of one goes on.
    if (obj_is_choice(obj) && flags.iswrite && anydelete) {
        log_error("\nError: delete operation not supported for choice");
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    if (obj_is_case(obj) && flags.iswrite && anydelete) {
        log_error("\nError: delete operation not supported for case");
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    if (obj_is_leafy(obj) || obj_is_anyxml(obj)) {
        // A retrieval needs no value, a delete needs just the node, and a given value is already
        // in place. What is left for the question is a write to a leaf or anyxml without a value.
        if (!flags.iswrite || anydelete || has_value) {
            return STATUS_OK;
        }
        return fill_leafy(server_cb, session_cb, rpc, targval, flags.fill);
    }
    if (!flags.fill || batch_mode() || has_value || flags.isdeleteall) {
        return STATUS_OK;
    }
    // A container is fully named by its path, so deleting it needs no content. A list entry goes
    // on, because its keys must be known.
    if (obj_is_container(obj) && flags.isdelete) {
        return STATUS_OK;
    }
    bool dropped = false;
    // To delete a list entry its keys are enough. With this flag the fill is limited to them,
    // where a create or merge of the same entry would go through its other children too.
    const bool keys_only = obj_is_list(obj) && flags.isdelete;
    // 2001 from an edit's fill: a mandatory node of the content was skipped.
    return fill_valset(server_cb, session_cb, rpc, targval, nullptr, flags.iswrite, keys_only,
                       &dropped);
}

// The text of a leaf as written (its canonical form when typed).
std::string leaf_text(const val_value_t *leaf) {
    xmlChar *text = val_make_sprintf_string(leaf);
    std::string out = text != nullptr ? C(text) : "";
    free(text);
    return out;
}

// A list entry given as a whole value (a file, a variable) in place of the target path's
// entry: it takes the path's typed key leaves, so that it is addressed by them (a RESTCONF
// URI names them). A key the value lacks is the path's; one it gives otherwise is refused.
status_t adopt_path_keys(const val_value_t *pathentry, val_value_t *entry) {
    // The walk follows the list's key order and handles each key alone: no leaf in the path, skip
    // it; a typed leaf in the value, keep it; an untyped leaf with the same text, retype it; no
    // leaf in the value, add the path's.
    for (obj_key_t *k = obj_first_key(pathentry->obj); k != nullptr; k = obj_next_key(k)) {
        const xmlChar *kname = obj_get_name(k->keyobj);
        const val_value_t *pathkey = nullptr;
        for (val_value_t *c = val_get_first_child(pathentry); c != nullptr;
             c = val_get_next_child(c)) {
            // The path's leaves are matched by template pointer, but the value's children below
            // are matched by name: a value read before its target was known may have no template
            // to compare.
            pathkey = c->obj == k->keyobj ? c : pathkey;
        }
        if (pathkey == nullptr) {
            continue;   // the path named no value for it: completed later
        }
        val_value_t *given = nullptr;
        for (val_value_t *c = val_get_first_child(entry); c != nullptr && given == nullptr;
             c = val_get_next_child(c)) {
            given = xml_strcmp(val_name(c), kname) == 0 ? c : nullptr;
        }
        if (given != nullptr && given->obj == k->keyobj) {
            continue;
        }
        if (given != nullptr && leaf_text(given) != leaf_text(pathkey)) {
            log_error("\nError: key '%s' of the value ('%s') is not the target's ('%s')",
                      C(kname), leaf_text(given).c_str(), leaf_text(pathkey).c_str());
            return STATUS_INVALID_VALUE;
        }
        // A clone is needed because the path's entry keeps its own key leaves and is freed as a
        // whole once the value has replaced it.
        val_value_t *typed = val_clone(pathkey);
        if (typed == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        if (given != nullptr) {
            // The swap puts the typed clone where the untyped leaf stood and leaves that leaf
            // detached, so it can be freed without touching the entry's other children.
            val_child_swap(typed, given);
            val_free_value(given);
        } else {
            val_add_child_sorted(typed, entry);
        }
    }
    // The index is built after all keys are adopted, since it is made from the key leaves that are
    // in the entry now. A missing key is no failure here, because complete_keys can still ask for
    // it.
    const status_t res = val_gen_index_chain(pathentry->obj, entry);
    if (res == STATUS_MISSING_INDEX_COMPONENT) {
        return STATUS_OK;   // asked for later
    }
    return res;
}

// A whole value written without xmlns is the target's, as the edit places it: each
// element without a namespace takes its parent's, as a default namespace would give it
// inside the request. An element that names its own namespace keeps it.
void inherit_namespace(val_value_t *val, xmlns_id_t nsid) {
    // The recursion hands down the element's own namespace, not the argument. With a target in
    // namespace 12, an unmarked element gets 12; if one inside it names 15, that one keeps 15 and
    // its unmarked children get 15 as well.
    if (val->nsid == 0) {
        val->nsid = nsid;
    }
    for (val_value_t *c = val_get_first_child(val); c != nullptr; c = val_get_next_child(c)) {
        inherit_namespace(c, val->nsid);
    }
}

// Put a given value into the target node.
status_t merge_value(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *targval,
                     val_value_t *value, val_value_t **newtarget) {
    *newtarget = targval;
    // *newtarget stays the old node for a text value, which is written into it. It changes only
    // when a whole value takes the node's place, and then the caller must drop its old pointer.
    const xmlChar *text = value_text(value);
    if (text == nullptr) {
        // Complex: exactly one child, named like the target, takes its place.
        uint32_t count = val_child_cnt(value);
        if (count != 1) {
            log_error("\nError: expected 1 complex value '%s', found %u nodes",
                      C(val_name(targval)), count);
            return STATUS_INVALID_VALUE;
        }
        val_value_t *child = val_get_first_child(value);
        if (xml_strcmp(val_name(child), val_name(targval)) != 0) {
            log_error("\nError: expected complex value '%s' not found", C(val_name(targval)));
            return STATUS_MISSING_PARAMETER;
        }
        // The value still belongs to the command's parameter set, which is freed on its own, so
        // the tree gets a clone. Until the swap below a failure has just this clone to free, and
        // the target is untouched.
        val_value_t *copy = val_clone(child);
        if (copy == nullptr) {
            log_error("\nError: could not add complex value '%s'", C(val_name(targval)));
            return STATUS_INTERNAL_MEM;
        }
        inherit_namespace(copy, targval->nsid);
        if (copy->obj == nullptr) {
            // Read before its target was known: its elements are checked at their place.
            (void)xml_rd_check_placed(copy, targval->obj);
        }
        // This must follow the test above, which reads the old template to learn whether the value
        // was parsed without one. Set earlier, it would make the test false and the placement
        // check would be left out.
        copy->obj = targval->obj;
        if (obj_is_list(targval->obj)) {
            status_t res = adopt_path_keys(targval, copy);
            if (res != STATUS_OK) {
                val_free_value(copy);
                return res;
            }
        }
        // A target inside a tree is swapped out and freed here. One without a parent is the top of
        // the path's tree; it is left alone, and get_content_from_choice frees it when it sees
        // that the top was replaced.
        if (targval->parent != nullptr) {
            val_child_swap(copy, targval);
            val_free_value(targval);
        }
        *newtarget = copy;
        return STATUS_OK;
    }
    // Plain text can fill a leaf, a leaf-list or an anyxml node. For a container or list it is
    // refused before a conversion is tried.
    if (!obj_is_leafy(targval->obj) && !obj_is_anyxml(targval->obj)) {
        log_error("\nError: Script value '%s' invalid (%s)", C(text),
                  get_error_string(STATUS_WRONG_DATA_TYPE));
        return STATUS_WRONG_DATA_TYPE;
    }
    status_t res = STATUS_OK;
    val_value_t *val = simple_value(server_cb, session_cb, targval->obj, text, &res);
    if (val == nullptr) {
        // Named with the node and its type, the user sees what the value must be.
        log_error("\nError: Script value '%s' invalid (%s) for %s '%s' of type %s", C(text),
                  get_error_string(res), CE(obj_get_typestr(targval->obj)),
                  CE(obj_get_name(targval->obj)), CE(obj_get_type_name(targval->obj)));
        return res;
    }
    // The parsed value serves to check the text and to give its canonical form. The target is then
    // set from that form, so the value can be freed at once and the target node itself stays in
    // the tree.
    xmlChar *canon = val_make_sprintf_string(val);
    val_free_value(val);
    if (canon == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    res = val_set_simval(targval, canon);
    if (res != STATUS_OK && obj_get_basetype(targval->obj) == QORV_BT_IDREF &&
        targval->idref_nsid != XMLNS_NULL_NS_ID && targval->str != nullptr) {
        // An identity its module lacks, sent anyway: kept as read, its module known, so
        // the writers give its prefix once (the whole text again would double it).
        res = STATUS_OK;
    } else if (res != STATUS_OK) {
        // A text that the target's own type refuses is stored as a plain string. This is how a
        // value that simple_value let through under the ignore or warn setting still reaches the
        // request.
        res = val_set_string(targval, canon);
    }
    free(canon);
    return res;
}

// Ask for a missing key of 'entry' (fill on) and put it in key position.
status_t add_missing_key(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         val_value_t *entry, obj_template_t *keyobj, val_value_t *after,
                         bool fill, val_value_t **placed) {
    *placed = nullptr;
    // Not asking is different from a skipped answer: the result is OK with nothing placed, so
    // complete_keys leaves the entry without this key and does not report STATUS_SKIPPED.
    if (!fill || batch_mode()) {
        return STATUS_OK;
    }
    bool dropped = false;
    bool skip_rest = false;
    // The question is the command's: its prompt names the command (the caller's, else
    // this request's), so that the answer is not taken for the next command line.
    const xmlChar *asked_for = server_cb->filled_cmd_name;
    if (asked_for == nullptr) {
        server_cb->filled_cmd_name = obj_get_name(rpc);
    }
    status_t res =
        get_parm(server_cb, session_cb, rpc, keyobj, entry, nullptr, &dropped, &skip_rest);
    // Restored before the result is looked at, so that none of the returns below leaves this
    // request's name behind in the shared block.
    server_cb->filled_cmd_name = asked_for;
    // A canceled question ends the whole request, while a skipped key is handed back as
    // STATUS_SKIPPED for the caller to judge.
    if (res == STATUS_CANCELED || dropped) {
        return STATUS_OPERATION_FAILED;
    }
    if (res != STATUS_OK) {
        return res;   // 2001: skipped, the entry stays without this key
    }
    // get_parm appends the answer; move it behind the previous key.
    val_value_t *key = val_find_child(entry, obj_get_mod_name(keyobj), obj_get_name(keyobj));
    if (key != nullptr) {
        // Key leaves must stand in the order of the list's key statement. With keys a, b and c and
        // an entry holding a and c, the answer for b is appended as a, c, b; taken out and put
        // behind a, it gives a, b, c.
        val_remove_child(key);
        if (after != nullptr) {
            // The queue call links the node to its siblings but knows nothing of the tree, so the
            // parent pointer is set by hand after it.
            dlq_insertAfter(key, after);
            key->parent = entry;
        } else {
            dlq_insertAhead(key, dlq_firstEntry(&entry->childQ));
            key->parent = entry;
        }
        *placed = key;
    }
    return STATUS_OK;
}

// Check each key of a list entry in key order; missing ones are asked for. 2001 when one
// was skipped: a filter may leave it open, an edit has no entry to write.
status_t complete_keys(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                       val_value_t *entry, bool fill) {
    bool added = false;
    bool skipped = false;
    val_value_t *prev = nullptr;
    for (obj_key_t *key = obj_first_key(entry->obj); key != nullptr; key = obj_next_key(key)) {
        val_value_t *have =
            val_find_child(entry, obj_get_mod_name(key->keyobj), obj_get_name(key->keyobj));
        if (have == nullptr) {
            status_t res =
                add_missing_key(server_cb, session_cb, rpc, entry, key->keyobj, prev, fill, &have);
            // A skipped key is remembered but does not stop the loop, so the user is still asked
            // for the keys after it. Other errors end the loop at once.
            skipped = skipped || res == STATUS_SKIPPED;
            if (res != STATUS_OK && res != STATUS_SKIPPED) {
                return res;
            }
            added = added || have != nullptr;
        }
        if (have != nullptr) {
            // The marker stays on the last key that is present. With keys a, b and c where b is
            // skipped, c is placed behind a.
            prev = have;
        }
    }
    // The index holds the key leaves found when it was built, so an added key makes it stale. It
    // is cleared before it is built again, as otherwise the old entries would stay in the chain.
    // An entry that had no index yet gets its first one here.
    if (added || dlq_empty(&val_get_extra(entry)->indexQ)) {
        val_clean_index_chain(entry);
        val_gen_index_chain(entry->obj, entry);
    }
    return skipped ? static_cast<status_t>(STATUS_SKIPPED) : static_cast<status_t>(STATUS_OK);
}

// One level of the ancestor chain (see add_filter_from_content_node).
status_t add_level(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                   val_value_t *content, obj_template_t *obj, bool fill, val_value_t **curparent) {
    // The content node ends the chain and is hung in as it is, even when it is a list entry. Its
    // own keys are not asked for here; complete_path_content does that. From now on the tree it
    // hangs in owns it.
    if (obj == content->obj) {
        val_add_child(content, *curparent);
        *curparent = content;
        return STATUS_OK;
    }
    if (obj_is_container(obj)) {
        val_value_t *node = new_node(obj);
        if (node == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        val_add_child(node, *curparent);
        *curparent = node;
        return STATUS_OK;
    }
    if (obj_is_list(obj)) {
        val_value_t *entry = new_node(obj);
        if (entry == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        // The entry joins the tree before its keys are asked for. If a question fails, it is freed
        // with the tree, and if a key is skipped, the chain goes on below it because the current
        // parent has already moved.
        val_add_child(entry, *curparent);
        *curparent = entry;
        return complete_keys(server_cb, session_cb, rpc, entry, fill);
    }
    // The current parent is not moved, so the next data node down hangs directly on the node above
    // the choice.
    if (obj_is_choice(obj) || obj_is_case(obj)) {
        return STATUS_OK;   // not data nodes: nothing on the wire
    }
    return STATUS_INTERNAL_VAL;
}

// The recursion climbs to the top first and adds the levels on its way back, so parents exist
// before their children. For content /a/b/c the calls run c, b, a and the nodes are added a, b, c,
// with *curparent ending on c. The climb stops below the root, an rpc or its input and output.
status_t add_chain(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                   val_value_t *content, obj_template_t *obj, bool fill, val_value_t **curparent) {
    obj_template_t *parent = obj_get_parent(obj);
    // A key skipped above (2001) still gets the chain built; the caller decides.
    status_t gap = STATUS_OK;
    if (parent != nullptr && !obj_is_root(parent) && !obj_is_rpcio(parent) &&
        !obj_is_rpc(parent)) {
        status_t res = add_chain(server_cb, session_cb, rpc, content, parent, fill, curparent);
        if (res != STATUS_OK && res != STATUS_SKIPPED) {
            return res;
        }
        gap = res;
    }
    status_t res = add_level(server_cb, session_cb, rpc, content, obj, fill, curparent);
    // This level's own error or skip goes first; if it is OK, a skip from a level above is still
    // reported.
    return res == STATUS_OK ? gap : res;
}

}  // namespace

// A parameter whose value was found bad is treated as if it had not been given, so callers need no
// status check of their own. A null set gives NULL too.
val_value_t *request_parm(val_value_t *valset, const char *name) {
    val_value_t *leaf = valset != nullptr ? val_find_child(valset, nullptr, X(name)) : nullptr;
    return leaf != nullptr && leaf->res == STATUS_OK ? leaf : nullptr;
}

// The new node belongs to the parent as soon as it is returned, so the caller must not free it. A
// null template gives NULL, which lets a failed lookup be passed straight in.
val_value_t *request_new_child(val_value_t *parent, obj_template_t *obj) {
    if (obj == nullptr) {
        return nullptr;
    }
    val_value_t *val = new_node(obj);
    if (val != nullptr) {
        val_add_child(val, parent);
    }
    return val;
}

status_t request_add_leaf(val_value_t *parent, obj_template_t *obj, const xmlChar *text) {
    if (obj == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    status_t res = STATUS_OK;
    val_value_t *leaf = val_make_simval_obj(obj, text, &res);
    if (leaf == nullptr) {
        return res != STATUS_OK ? res : static_cast<status_t>(STATUS_INTERNAL_MEM);
    }
    // Once a leaf exists the parent owns it, whatever status came with it. The caller reports the
    // status and frees the parent, not the leaf.
    val_add_child(leaf, parent);
    return res;
}

// Blanks and tabs around the slash do not count: " / " is the root, while "/a", "//" and an empty
// path are not.
bool request_path_is_root(const xmlChar *path) {
    if (path == nullptr) {
        return false;
    }
    const char *text = C(path);
    text += strspn(text, " \t");
    if (*text != '/') {
        return false;
    }
    ++text;
    return text[strspn(text, " \t")] == 0;
}

// The sources are tried in order: varref, select, then urltarget and target. The result's
// ownership depends on the source. With *valroot NULL the returned node stands alone and is the
// caller's to free. With *valroot set, that tree owns the returned node and is what must be freed.
val_value_t *get_content_from_choice(server_cb_t *server_cb, session_cb_t *session_cb,
                                     obj_template_t *rpc, val_value_t *valset,
                                     const request_flags_t *flags, status_t *res,
                                     val_value_t **valroot) {
    *res = STATUS_OK;
    *valroot = nullptr;
    if (server_cb == nullptr || session_cb == nullptr || rpc == nullptr || valset == nullptr ||
        flags == nullptr) {
        *res = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    // This comes after the null checks because it reads the block at once. The flag can be turned
    // on for this call but not off: an outer setting of true stays true.
    OptionalGuard guard(server_cb, flags->optional || server_cb->get_optional);
    qorv_name_match_t match = session_cb->session_vars.match_names;
    bool alt_names = session_cb->session_vars.alt_names;
    val_value_t *parm = request_parm(valset, "match-names");
    // The session's settings are the defaults, and a parameter of the command overrides them for
    // this request alone. Both values are used further down for turning a urltarget into a path.
    if (parm != nullptr && parm->str != nullptr) {
        match = qorv_get_name_match_enum(parm->str);
        if (match == QORV_MATCH_INVALID) {
            *res = STATUS_INVALID_VALUE;
            return nullptr;
        }
    }
    parm = request_parm(valset, "alt-names");
    if (parm != nullptr) {
        alt_names = parm->boo;
    }

    if ((parm = request_parm(valset, "varref")) != nullptr && parm->str != nullptr) {
        const xmlChar *name = parm->str;
        var_type_t kind = VAR_TYP_LOCAL;
        // '$$name' is looked up as a global variable and loses two characters, '$name' as a local
        // one and loses one. A bare 'name' is local too. The error message below shows the name as
        // it was typed.
        if (name[0] == '$' && name[1] == '$') {
            kind = VAR_TYP_GLOBAL;
            name += 2;
        } else if (name[0] == '$') {
            name += 1;
        }
        val_value_t *var = var_get(server_cb->runstack_context, name, kind);
        if (var == nullptr) {
            log_error("\nError: variable '%s' not found", C(parm->str));
            *res = STATUS_NOT_FOUND;
            return nullptr;
        }
        // The request takes over and later frees its content, so it gets a copy and the script's
        // variable stays whole.
        val_value_t *copy = val_clone(var);
        if (copy == nullptr) {
            log_error("\nError: malloc failed");
            *res = STATUS_INTERNAL_MEM;
        }
        return copy;
    }
    if ((parm = request_parm(valset, "select")) != nullptr && parm->str != nullptr) {
        val_value_t *sel = val_make_simval_obj(parm->obj, parm->str, res);
        if (sel == nullptr || *res != STATUS_OK) {
            log_error("\nError: set 'select' failed (%s)", get_error_string(*res));
            val_free_value(sel);
            return nullptr;
        }
        return sel;
    }

    const xmlChar *cmdname = obj_get_name(rpc);
    val_value_t *url = request_parm(valset, "urltarget");
    std::string path;
    if (url != nullptr && url->str != nullptr) {
        xmlChar *xp = xpath_convert_url_to_path(url->str, match, alt_names, XP_URL_RESTCONF, res);
        if (xp == nullptr) {
            log_error("\nError: urltarget '%s' has invalid format (%s)\n", C(url->str),
                      get_error_string(*res));
            return nullptr;
        }
        path = C(xp);
        free(xp);
        // The comparison covers the first four letters, so a command such as xget-config matches
        // as well as xget. No tree is built for these: the converted path itself is the content,
        // and *valroot stays NULL.
        if (!flags->iswrite && xml_strncmp(cmdname, X("xget"), 4) == 0) {
            // The x-forms send an XPath filter.
            val_value_t *sel = val_make_simval_obj(url->obj, X(path.c_str()), res);
            if (sel == nullptr) {
                *res = STATUS_INTERNAL_MEM;
            }
            return sel;
        }
    }
    val_value_t *target = request_parm(valset, "target");
    // When both are given, target replaces the path from urltarget. The URL is converted first all
    // the same, so a malformed one fails the command even then.
    if (target != nullptr && target->str != nullptr) {
        path = C(target->str);
    }
    if (path.empty()) {
        log_error("\nError: target or urltarget parameter is missing");
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    if (request_path_is_root(X(path.c_str()))) {
        // The path parser has no node for "/"; a retrieval of it sends no filter at all.
        log_error("\nError: The document root is not allowed here as a target");
        *res = STATUS_OPERATION_NOT_SUPPORTED;
        return nullptr;
    }
    obj_template_t *targobj = nullptr;
    val_value_t *targval = nullptr;
    // The parser returns two pointers into one tree: its top and the target node in it. The
    // failure exits below free the top, and the target goes with it.
    val_value_t *top = get_instanceid_parm(X(path.c_str()), false, flags->iswrite, true,
                                           &targobj, &targval, res);
    if (top == nullptr || *res != STATUS_OK) {
        if (*res == STATUS_OK) {
            *res = STATUS_OPERATION_FAILED;
        }
        log_error("\nError: invalid target parameter (%s)\n", get_error_string(*res));
        val_free_value(top);
        return nullptr;
    }
    if (targobj == nullptr || targval == nullptr) {
        val_free_value(top);
        *res = STATUS_OPERATION_FAILED;
        return nullptr;
    }
    if (obj_is_abstract(targobj) && !obj_is_root(targobj)) {
        log_error("\nError: abstract node '%s' not allowed", C(obj_get_name(targobj)));
        val_free_value(top);
        *res = STATUS_OPERATION_NOT_SUPPORTED;
        return nullptr;
    }

    val_value_t *value = request_parm(valset, "value");
    // An empty text counts as a given value, since its string is there. So a user who sets a leaf
    // to '' is not asked for a value by complete_target.
    const bool has_value = value != nullptr && (value->str != nullptr || val_child_cnt(value) != 0);
    if (has_value) {
        val_value_t *newtarget = nullptr;
        *res = merge_value(server_cb, session_cb, targval, value, &newtarget);
        // merge_value reports its errors before it swaps anything out of the tree, so the top
        // still holds all the nodes and freeing it is enough.
        if (*res != STATUS_OK) {
            val_free_value(top);
            return nullptr;
        }
        if (targval == top && newtarget != top) {
            // A top-level target replaced whole by the value: the path's node goes.
            val_free_value(top);
            top = newtarget;
        }
        // The old target may have been freed by merge_value or just above, so the pointer must be
        // changed before the node is completed.
        targval = newtarget;
    }
    *res = complete_target(server_cb, session_cb, rpc, targval, *flags, has_value);
    // This also catches STATUS_SKIPPED, when the user gave no value for an edit. The tree is
    // freed, and the caller learns from *res that there is nothing to send.
    if (*res != STATUS_OK) {
        val_free_value(top);
        return nullptr;
    }
    *valroot = top;
    return targval;
}

// Fills in the keys of the list entries on the way from the content up to the top, the content
// itself included. A plain retrieval is left as typed unless optional parameters are wanted or the
// caller forces it. An edit is completed every time, since an entry without its keys cannot be
// addressed.
status_t complete_path_content(server_cb_t *server_cb, session_cb_t *session_cb,
                               obj_template_t *rpc, val_value_t *valroot, val_value_t *content,
                               bool fill, bool isedit, bool force) {
    if (server_cb == nullptr || content == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (!force && !isedit && !server_cb->get_optional) {
        return STATUS_OK;
    }
    for (val_value_t *node = content; node != nullptr; node = node->parent) {
        if (node->obj != nullptr && obj_is_list(node->obj)) {
            status_t res = complete_keys(server_cb, session_cb, rpc, node, fill);
            if (res == STATUS_SKIPPED && !isedit) {
                res = STATUS_OK;   // a filter without that key selects every entry
            }
            if (res != STATUS_OK) {
                return res;
            }
        }
        // The test comes after the node's keys are handled, so a list entry at the very top is
        // completed too. With a null valroot the walk ends at the node that has no parent.
        if (node == valroot) {
            break;
        }
    }
    return STATUS_OK;
}

// The content is moved under the element, not copied, so it must not hang in another tree when
// this is called. Its ancestors are created as needed. After a failure the content's parent
// pointer tells who owns it: still null, it is the caller's; set, it goes with the element.
status_t add_filter_from_content_node(server_cb_t *server_cb, session_cb_t *session_cb,
                                      obj_template_t *rpc, val_value_t *content,
                                      val_value_t *element, bool fill) {
    if (content == nullptr || element == nullptr || content->obj == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    val_value_t *cur = element;
    return add_chain(server_cb, session_cb, rpc, content, content->obj, fill, &cur);
}

status_t add_config_from_content_node(server_cb_t *server_cb, session_cb_t *session_cb,
                                      obj_template_t *rpc, val_value_t *content,
                                      val_value_t *element) {
    return add_filter_from_content_node(server_cb, session_cb, rpc, content, element,
                                        !batch_mode());
}

// This is for content that came without a tree, as from a variable or a select string. Content
// that already has a top or a parent, or that has no template to find ancestors by, is left as it
// is, with an OK.
status_t request_anchor_content(server_cb_t *server_cb, session_cb_t *session_cb,
                                obj_template_t *rpc, val_value_t **valroot,
                                val_value_t *content, bool fill) {
    if (valroot == nullptr || *valroot != nullptr || content == nullptr ||
        content->obj == nullptr || content->parent != nullptr) {
        return STATUS_OK;
    }
    val_value_t *holder = new_node(qorv_get_gen_root());
    if (holder == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    // The chain is built under a temporary root. For a content node c with the path /a/b/c the
    // holder gets a, then b, then c, and a becomes the new top.
    status_t res = add_filter_from_content_node(server_cb, session_cb, rpc, content, holder, fill);
    val_value_t *top = val_get_first_child(holder);
    // A skipped key still leaves a full chain, so the top is handed over and the status tells the
    // caller about the gap. The check of the content's parent makes sure that the chain really
    // reached the content.
    if ((res == STATUS_OK || res == STATUS_SKIPPED) && top != nullptr && content->parent != nullptr) {
        val_remove_child(top);
        *valroot = top;
    } else if (content->parent != nullptr) {
        val_remove_child(content);   // the caller's again, alone
    }
    // Freed last, when the top or the content has been taken out. On a failure this also frees the
    // ancestors that were built so far.
    val_free_value(holder);
    return res;
}

// Copies the whole tree and finds in the copy the node that matches the content. The caller frees
// the returned top; *content_copy points into it and must not be freed alone. With a null valroot
// the content is copied by itself and both are the same node.
val_value_t *request_clone_content(const val_value_t *valroot, const val_value_t *content,
                                   val_value_t **content_copy) {
    *content_copy = nullptr;
    if (content == nullptr) {
        return nullptr;
    }
    // The way down from the top to the content, as child positions.
    std::vector<size_t> way;
    for (const val_value_t *v = content; valroot != nullptr && v != valroot; v = v->parent) {
        if (v->parent == nullptr) {
            return nullptr;   // not in that tree
        }
        size_t pos = 0;
        for (val_value_t *ch = val_get_first_child(v->parent); ch != v;
             ch = val_get_next_child(ch)) {
            ++pos;
        }
        // The walk goes upward, so each position is put in front, and the list reads from the top
        // down. If the content is the third child of the top's second child, the list is 1, 2.
        way.insert(way.begin(), pos);
    }
    val_value_t *copy = val_clone(valroot != nullptr ? valroot : content);
    val_value_t *node = copy;
    // The positions are followed in the copy, which has its children in the same order. A failed
    // clone or a child that is not there leaves a null node, and the result is then NULL as a
    // whole.
    for (size_t pos : way) {
        node = node != nullptr ? val_get_first_child(node) : nullptr;
        for (size_t i = 0; i < pos && node != nullptr; ++i) {
            node = val_get_next_child(node);
        }
    }
    if (node == nullptr) {
        val_free_value(copy);
        return nullptr;
    }
    *content_copy = node;
    return copy;
}

status_t add_operation_attr(val_value_t *val, op_editop_t op, bool on_children) {
    if (val == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // Choices and cases have no element to hold an attribute, so their children get it. A
    // container passes it down only when the caller asks, and lists and leaves take it themselves.
    const bool children = (val->obj != nullptr && (obj_is_choice(val->obj) || obj_is_case(val->obj))) ||
                          (on_children && val->obj != nullptr && obj_is_container(val->obj));
    if (!children) {
        return val_add_one_operation_attr(val, op);
    }
    // With no children nothing is marked and the result is still OK. After an error the children
    // marked before it keep their attribute.
    for (val_value_t *child = val_get_first_child(val); child != nullptr;
         child = val_get_next_child(child)) {
        status_t res = val_add_one_operation_attr(child, op);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

namespace {

// Give every key name in "[k='v'][m='w']" the prefix 'pfx' (names already prefixed stay).
bool prefix_predicates(const std::string &in, const std::string &pfx, std::string *out) {
    // With the prefix 'if', "[name='eth0']" becomes "[if:name='eth0']". When the result is false
    // the output may hold the predicates done so far, so it must not be used.
    out->clear();
    size_t i = 0;
    while (i < in.size()) {
        while (i < in.size() && (in[i] == ' ' || in[i] == '\t')) {
            ++i;
        }
        if (i == in.size()) {
            break;
        }
        if (in[i] != '[') {
            return false;
        }
        size_t eq = in.find('=', i);
        if (eq == std::string::npos || eq + 1 >= in.size()) {
            return false;
        }
        // The quote has to follow the equals sign directly. Blanks are accepted between predicates
        // and around the key name, but not here.
        char quote = in[eq + 1];
        if (quote != '\'' && quote != '"') {
            return false;
        }
        // The value ends at the next quote of the same kind, so it may hold a bracket, an equals
        // sign or the other quote: [k="a]b"] is one predicate.
        size_t close = in.find(quote, eq + 2);
        if (close == std::string::npos || close + 1 >= in.size() || in[close + 1] != ']') {
            return false;
        }
        std::string name = in.substr(i + 1, eq - i - 1);
        while (!name.empty() && name.back() == ' ') {
            name.pop_back();
        }
        while (!name.empty() && name.front() == ' ') {
            name.erase(0, 1);
        }
        if (name.empty()) {
            return false;
        }
        if (name.find(':') == std::string::npos) {
            name = pfx + ":" + name;
        }
        *out += "[" + name + "=" + in.substr(eq + 1, close - eq) + "]";
        // In "[k='v']" the equals sign is at 2 and the closing quote at 5. The copied part starts
        // at 3 and is 3 long, so it keeps both quotes, and the next predicate is looked for at 7,
        // behind the bracket.
        i = close + 2;
    }
    // A text of nothing but blanks reaches this point without a predicate and is refused here.
    return !out->empty();
}

}  // namespace

status_t add_one_insert_attrs(val_value_t *val, op_insertop_t op, const xmlChar *edit_target) {
    if (val == nullptr || val->obj == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    const xmlns_id_t yang = xmlns_yang_id();
    if (yang == XMLNS_NULL_NS_ID) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    status_t res = val_add_meta(val, yang, X("insert"), op_insertop_name(op));
    // Just before and after need a neighbour to be named; for the other positions the insert
    // attribute is all there is to write.
    if (res != STATUS_OK || (op != OP_INSOP_BEFORE && op != OP_INSOP_AFTER)) {
        return res;
    }
    if (edit_target == nullptr || *edit_target == 0) {
        return STATUS_INVALID_VALUE;
    }
    // A leaf-list entry has no keys and is named by its value, so the text goes in as it was
    // given, with no predicate to parse.
    if (obj_is_leaf_list(val->obj)) {
        return val_add_meta(val, yang, X("value"), edit_target);
    }
    // RFC 7950 7.8.6: the key attribute's predicates name the keys with prefixes that
    // are in scope where the attribute is written.
    const xmlChar *pfx = xmlns_get_ns_prefix(val->nsid);
    std::string key;
    if (pfx == nullptr || !prefix_predicates(C(edit_target), C(pfx), &key)) {
        log_error("\nError: edit-target '%s' is no key predicate", C(edit_target));
        return STATUS_INVALID_VALUE;
    }
    res = val_add_meta(val, yang, X("key"), X(key.c_str()));
    if (res != STATUS_OK) {
        return res;
    }
    // The key text is not an element name, so its prefix would not be declared for its sake.
    // Binding it on the same node lets the receiver resolve it.
    return add_prefix_binding(val, val->nsid, pfx);
}

bool check_empty_when(const val_value_t *val) {
    if (val == nullptr || val->obj == nullptr) {
        return false;
    }
    // All the conditions must hold. A presence container means something even when empty, and one
    // without a when-stmt or not mandatory is left alone too.
    return obj_is_container(val->obj) && !obj_is_presence(val->obj) &&
           obj_is_mandatory(val->obj) && obj_get_when(val->obj) != nullptr &&
           val_child_cnt(val) == 0;
}

void check_np_empty(val_value_t *val) {
    if (val == nullptr) {
        return;
    }
    val_value_t *child = val_get_first_child(val);
    while (child != nullptr) {
        // The next sibling is read first, because the child may be gone by the time the loop steps
        // on. The node passed in is not tested itself, just those below it.
        val_value_t *next = val_get_next_child(child);
        if (check_empty_when(child)) {
            if (log_get_system_log_level() > LOG_LEVEL_DEBUG3) {
                log_debug4("\nRemoving empty NP-con with when-stmt '%s'", C(val_name(child)));
            }
            val_free_value(child);
        } else {
            check_np_empty(child);
        }
        child = next;
    }
}

status_t add_prefix_binding(val_value_t *val, unsigned nsid, const xmlChar *prefix) {
    return val_add_nsbind(val, prefix, static_cast<xmlns_id_t>(nsid));
}

status_t send_data_request(session_cb_t *session_cb, obj_template_t *rpc, val_value_t *reqdata,
                           uint32_t timeout, obj_template_t *output) {
    // The last argument keeps the request on this one session, even if the session belongs to a
    // group.
    return send_data_request_ex(session_cb, rpc, reqdata, timeout, output, false);
}

// Takes over reqdata whatever the outcome: the two early failures free it directly, and later it
// belongs to the request. The caller must not use or free it after the call.
status_t send_data_request_ex(session_cb_t *session_cb, obj_template_t *rpc,
                              val_value_t *reqdata, uint32_t timeout, obj_template_t *output,
                              bool group_ok) {
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    if (scb == nullptr) {
        val_free_value(reqdata);
        return STATUS_OPERATION_FAILED;
    }
    mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
    if (req == nullptr) {
        log_error("\nError allocating a new RPC request");
        val_free_value(reqdata);
        return STATUS_INTERNAL_MEM;
    }
    // From here the request owns the data, so the failure below frees the request alone; freeing
    // reqdata as well would free it twice.
    req->rpc = rpc;
    req->data = reqdata;
    req->timeout = timeout;
    req->output = output;
    status_t res = set_request_trace_id(req);
    if (res != STATUS_OK) {
        mgr_rpc_free_request(req);
        return res;
    }
    // The level is tested first so that a large request is not walked for a dump that would not be
    // shown.
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG) {
        log_debug2("\nabout to send RPC request with reqdata:");
        val_dump_value(reqdata, 0, LOG_LEVEL_DEBUG2);
    }
    if (group_ok && group_fans_out(session_cb, req)) {
        // The request is only the template of the group's copies.
        res = group_mgr_rpc_send_request(find_server_cb_of_session(session_cb), session_cb, rpc,
                                         req, false);
        // The group's sessions work from their own copies, so the template ends here. On the
        // ordinary path below the request is handed on and must not be freed in this function.
        mgr_rpc_free_request(req);
        return res;
    }
    return send_request_and_wait(session_cb, scb, req);
}
