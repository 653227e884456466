// Tab completion state and the line editor's completion and help callbacks.

#include "pemb/tessor_tab.h"

#include <cstring>

void first_init_completion_state(completion_state_t *comstate) {
    if (comstate != nullptr) {
        memset(comstate, 0, sizeof *comstate);
    }
}

void init_completion_state(completion_state_t *comstate, server_cb_t_ *server_cb,
                           uint32_t mode) {
    if (comstate == nullptr) {
        return;
    }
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
    comstate->cmdobj = nullptr;
    comstate->cmdinput = nullptr;
    comstate->cmdcurparm = nullptr;
    comstate->cmdstate = COMPLETION_MODE_COMMAND;
    comstate->config_mode = true;
}

void clean_completion_state(completion_state_t *comstate) {
    // The state owns nothing yet; zeroing is the whole clean-up.
    first_init_completion_state(comstate);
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
