// Tab completion state and the line editor's completion and help callbacks.

#include "pemb/tessor_tab.h"

#include <cstdlib>
#include <cstring>

namespace {

const char *C(const xmlChar *text) { return text != nullptr ? reinterpret_cast<const char *>(text) : ""; }

void empty_help_list(completion_state_t *comstate) {
    while (!dlq_empty(&comstate->help_backptrQ)) {
        free(dlq_deque(&comstate->help_backptrQ));
    }
    comstate->help_kind = HELP_KIND_NONE;
}

// Object name first, then module name.
int compare_objects(const obj_template_t *a, const obj_template_t *b) {
    const int c = strcmp(C(obj_get_name(a)), C(obj_get_name(b)));
    return c != 0 ? c : strcmp(C(obj_get_mod_name(a)), C(obj_get_mod_name(b)));
}

}  // namespace

void first_init_completion_state(completion_state_t *comstate) {
    if (comstate != nullptr) {
        memset(comstate, 0, sizeof *comstate);
        dlq_createSQue(&comstate->help_backptrQ);
    }
}

void init_completion_state(completion_state_t *comstate, server_cb_t_ *server_cb,
                           uint32_t mode) {
    if (comstate == nullptr) {
        return;
    }
    empty_help_list(comstate);
    comstate->server_cb = server_cb;
    comstate->cmdobj = nullptr;
    comstate->cmdinput = nullptr;
    comstate->cmdcurparm = nullptr;
    comstate->cmdstate = mode;
    comstate->config_mode = false;
}

void init_config_completion_state(completion_state_t *comstate) {
    if (comstate == nullptr) {
        return;
    }
    empty_help_list(comstate);
    comstate->cmdobj = nullptr;
    comstate->cmdinput = nullptr;
    comstate->cmdcurparm = nullptr;
    comstate->cmdstate = COMPLETION_MODE_COMMAND;
    comstate->config_mode = true;
}

void clean_completion_state(completion_state_t *comstate) {
    if (comstate == nullptr) {
        return;
    }
    empty_help_list(comstate);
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
    for (auto *bp = static_cast<obj_backptr_t *>(dlq_firstEntry(&comstate->help_backptrQ));
         bp != nullptr; bp = static_cast<obj_backptr_t *>(dlq_nextEntry(bp))) {
        const int c = compare_objects(bp->obj, obj);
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
    comstate->help_kind = HELP_KIND_OBJECTS;
    return STATUS_OK;
}

CPL_MATCH_FN(tessor_tab_callback) {
    (void)cpl;
    (void)data;
    (void)line;
    (void)word_end;
    // No candidates: the key then leaves the line as typed.
    return 0;
}

GL_ACTION_FN(tessor_help_callback) {
    (void)gl;
    (void)data;
    (void)count;
    (void)curpos;
    (void)line;
    return GLA_CONTINUE;
}
