// The test recorder of a server control block: typed commands and their replies

#include "pemb/tessor_record_test.h"

#include <cstring>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_unit_test.h"

void record_test_init(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    memset(&server_cb->rt_context, 0, sizeof server_cb->rt_context);
    dlq_createSQue(&server_cb->rt_context.suiteQ);
}

void record_test_cleanup(server_cb_t *server_cb) {
    if (server_cb != nullptr) {
        // An unfinished recording leaves no reply files behind.
        free_context_cache(&server_cb->rt_context, true);
    }
}
