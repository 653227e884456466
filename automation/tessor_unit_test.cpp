// Test suites of a server control block: loading, running against expected replies,

#include "pemb/tessor_unit_test.h"

#include "pemb/tessor_cmd.h"

void tessor_ut_init(server_cb_t *) {}

void tessor_ut_cleanup(server_cb_t *) {}
