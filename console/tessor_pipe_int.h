// Internals of the pipe state for other console files; not exported.
#ifndef VELORIN_PEMB_TESSOR_PIPE_INT_H
#define VELORIN_PEMB_TESSOR_PIPE_INT_H

#include "pemb/tessor_pipe.h"

// Hand the pipe state of 'from' to 'to' (whose own state is freed first); 'from' is left
// empty. For output that comes after its command line has ended, such as a fetched copy.
void tessor_pipe_move(pipe_cb_t *to, pipe_cb_t *from);

#endif
