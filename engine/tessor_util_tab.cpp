// The completion state of a server control block: its resets, the help list and the list
// of parameters a line already uses, and the "?" key binding that follows the state
// (a value prompt takes "?" as text, every other state as help).

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_tab.h"

namespace {

// Takes records off the queue one at a time until none is left. They are released with free()
// because add_obj_backptr and add_used_param allocate them with calloc. Only the small records go;
// the object templates they point to are left alone, so one template may be listed in both queues.
void empty_backptrQ(dlq_hdrT *queue) {
    while (!dlq_empty(queue)) {
        free(dlq_deque(queue));
    }
}

// The kind is reset together with the records because add_obj_backptr refuses objects while
// another kind is set. Emptying the queue alone would leave the list tied to its old kind.
void empty_help_list(completion_state_t *comstate) {
    empty_backptrQ(&comstate->help_backptrQ);
    comstate->help_kind = HELP_KIND_NONE;
}

// Object name first, then module name.
int compare_objects(const obj_template_t *a, const obj_template_t *b) {
    const int c = strcmp(CE(obj_get_name(a)), CE(obj_get_name(b)));
    return c != 0 ? c : strcmp(CE(obj_get_mod_name(a)), CE(obj_get_mod_name(b)));
}

// A failed (un)binding is reported by the binder; the state changes all the same.
// Without a line editor (piped input, a host) there is no key to bind.
bool has_editor(const completion_state_t *comstate) {
    return comstate->server_cb != nullptr && comstate->server_cb->cli_gl != nullptr;
}

void unbind_help_key(completion_state_t *comstate) {
    if (has_editor(comstate)) {
        (void)unregister_help_action(comstate->server_cb);
    }
    // Set even without an editor, so the flag follows the state rather than the result of a
    // binding call.
    comstate->help_key_unbound = true;
}

// Does nothing unless an earlier unbind set the flag, so moving between states that both take "?"
// as help does not register the action again.
void rebind_help_key(completion_state_t *comstate) {
    if (!comstate->help_key_unbound) {
        return;
    }
    if (has_editor(comstate)) {
        (void)register_help_action(comstate->server_cb);
    }
    comstate->help_key_unbound = false;
}

}  // namespace

// Zeroes the structure without freeing anything, so it is meant for fresh memory: a state that
// still holds records would lose them. The queues are created after the memset, which would
// otherwise wipe their headers. The other init functions empty these queues and therefore need
// this call first.
void first_init_completion_state(completion_state_t *comstate) {
    if (comstate != nullptr) {
        memset(comstate, 0, sizeof *comstate);
        dlq_createSQue(&comstate->help_backptrQ);
        dlq_createSQue(&comstate->used_paramQ);
    }
}

void init_completion_state(completion_state_t *comstate, server_cb_t_ *server_cb,
                           uint32_t cmdstate) {
    if (comstate == nullptr) {
        return;
    }
    empty_backptrQ(&comstate->used_paramQ);
    empty_help_list(comstate);
    comstate->cmdobj = nullptr;
    comstate->cmdinput = nullptr;
    comstate->cmdcurparm = nullptr;
    comstate->help_gl = nullptr;
    comstate->help_type = HELP_TYPE_NONE;
    comstate->no_prefix = false;
    comstate->do_prefix = false;
    comstate->help_mode = false;
    comstate->help_normal_io = false;
    comstate->config_done = false;
    comstate->config_keys_done = false;
    // Must be stored before the binding calls below, because has_editor and the register calls
    // read the server block from the state. help_key_unbound is not among the resets:
    // rebind_help_key needs its old value to know whether there is a key to restore.
    comstate->server_cb = server_cb;
    comstate->cmdstate = cmdstate;
    // A cmdstate other than these two leaves the key as it was, unlike set_completion_state, which
    // rebinds for everything but a value prompt.
    if (cmdstate == COMPLETION_MODE_PARM) {
        unbind_help_key(comstate);   // even when already unbound
    } else if (cmdstate == COMPLETION_MODE_COMMAND) {
        rebind_help_key(comstate);
    }
}

// Drops both lists and restores the help key, but keeps the current command, parameter, cmdstate
// and server block, which init_completion_state would overwrite.
void init_config_completion_state(completion_state_t *comstate) {
    if (comstate == nullptr) {
        return;
    }
    empty_backptrQ(&comstate->used_paramQ);
    empty_help_list(comstate);
    rebind_help_key(comstate);
}

void init_used_param_completion_state(completion_state_t *comstate) {
    if (comstate != nullptr) {
        empty_backptrQ(&comstate->used_paramQ);
    }
}

void clean_used_paramQ(completion_state_t *comstate) { init_used_param_completion_state(comstate); }

void init_help_completion_state(completion_state_t *comstate) {
    if (comstate == nullptr) {
        return;
    }
    // A list left from an earlier help request is freed first, so the new one starts empty and may
    // be of a different kind. The used parameters stay.
    empty_help_list(comstate);
    comstate->help_type = HELP_TYPE_NONE;
    comstate->help_mode = true;
    comstate->help_normal_io = false;
}

void clean_help_completion_state(completion_state_t *comstate) {
    if (comstate == nullptr) {
        return;
    }
    empty_help_list(comstate);
    comstate->help_mode = false;
}

void set_completion_state(completion_state_t *comstate, obj_template_t *rpc,
                          obj_template_t *parm, uint32_t cmdstate) {
    if (comstate == nullptr) {
        return;
    }
    comstate->cmdobj = rpc;
    // Looked up again on each call and null without an rpc, so cmdinput does not keep pointing
    // into the previous command's definition.
    comstate->cmdinput = rpc != nullptr ? obj_find_child(rpc, nullptr, reinterpret_cast<const xmlChar *>("input")) : nullptr;
    comstate->cmdcurparm = parm;
    comstate->cmdstate = cmdstate;
    if (comstate->server_cb == nullptr) {
        return;
    }
    if (cmdstate == COMPLETION_MODE_PARM) {
        // Going from one value prompt straight to the next does not unregister the action a second
        // time.
        if (!comstate->help_key_unbound) {
            unbind_help_key(comstate);
        }
    } else {
        rebind_help_key(comstate);
    }
}

void set_completion_state_curparm(completion_state_t *comstate, obj_template_t *parm) {
    if (comstate != nullptr) {
        comstate->cmdcurparm = parm;
    }
}

void set_completion_state_config_mode(completion_state_t *comstate) {
    assert(comstate && "completion_state is NULL!");
    if (comstate == nullptr) {
        return;
    }
    comstate->cmdobj = nullptr;
    comstate->cmdinput = nullptr;
    comstate->cmdcurparm = nullptr;
    comstate->cmdstate = COMPLETION_MODE_COMMAND;
}

void clean_completion_state(completion_state_t *comstate) {
    if (comstate == nullptr) {
        return;
    }
    empty_backptrQ(&comstate->used_paramQ);
    empty_help_list(comstate);
    // The memset also wipes the queue headers, so the records have to be freed before it, and
    // first_init_completion_state has to run again before the state is reused.
    memset(comstate, 0, sizeof *comstate);
}

status_t add_obj_backptr(completion_state_t *comstate, obj_template_t *obj) {
    if (comstate == nullptr || obj == nullptr) {
        return STATUS_INTERNAL_VAL;
    }
    if (comstate->help_kind != HELP_KIND_NONE && comstate->help_kind != HELP_KIND_OBJECTS) {
        return STATUS_WRONG_DATA_TYPE;
    }
    obj_backptr_t *ahead = nullptr;
    // The list is kept sorted, so the search can stop at the first entry that sorts after obj.
    // With "get" and "lock" listed, "kill" passes "get", stops at "lock" and goes in ahead of it;
    // "unlock" finds no such entry and is appended.
    for (auto *bp = static_cast<obj_backptr_t *>(dlq_firstEntry(&comstate->help_backptrQ));
         bp != nullptr; bp = static_cast<obj_backptr_t *>(dlq_nextEntry(bp))) {
        const int c = compare_objects(bp->obj, obj);
        // Same object name and same module name count as a duplicate, even for a different
        // template pointer, and adding it again succeeds without a change.
        if (c == 0) {
            return STATUS_OK;
        }
        if (c > 0) {
            ahead = bp;
            break;
        }
    }
    auto *rec = static_cast<obj_backptr_t *>(calloc(1, sizeof(obj_backptr_t)));
    if (rec == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    rec->obj = obj;
    if (ahead != nullptr) {
        dlq_insertAhead(rec, ahead);
    } else {
        dlq_enque(rec, &comstate->help_backptrQ);
    }
    // Set only once the record is queued, so a failed allocation leaves an empty list without a
    // kind.
    comstate->help_kind = HELP_KIND_OBJECTS;
    return STATUS_OK;
}

bool is_used_param(const completion_state_t *comstate, const obj_template_t *obj) {
    if (comstate == nullptr || obj == nullptr) {
        return false;
    }
    for (auto *bp = static_cast<obj_backptr_t *>(dlq_firstEntry(&comstate->used_paramQ));
         bp != nullptr; bp = static_cast<obj_backptr_t *>(dlq_nextEntry(bp))) {
        // Compares pointers, not names as the help list does: the caller has to pass the same
        // template it gave to add_used_param.
        if (bp->obj == obj) {
            return true;
        }
    }
    return false;
}

status_t add_used_param(completion_state_t *comstate, obj_template_t *obj) {
    if (comstate == nullptr || obj == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    if (is_used_param(comstate, obj)) {
        return STATUS_OK;
    }
    auto *rec = static_cast<obj_backptr_t *>(calloc(1, sizeof(obj_backptr_t)));
    if (rec == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    rec->obj = obj;
    dlq_enque(rec, &comstate->used_paramQ);
    return STATUS_OK;
}
