// The test recorder of a server control block: typed commands and their replies

#include "pemb/tessor_record_test.h"

#include "pemb/tessor_cmd.h"

void record_test_init(server_cb_t *) {}

void record_test_cleanup(server_cb_t *) {}
