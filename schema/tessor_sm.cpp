// Schema Mount roots of sessions.

#include "pemb/tessor_sm.h"

void sm_clear_all_rootcbs(session_cb_t_ *) {}
