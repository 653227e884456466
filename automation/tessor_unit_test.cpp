// Test suites of a server control block: loading, running against expected replies,

#include "pemb/tessor_unit_test.h"

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"

void tessor_ut_init(server_cb_t *) {}

void tessor_ut_cleanup(server_cb_t *) {}

bool tessor_ut_active(server_cb_t *) { return false; }

status_t tessor_ut_load(server_cb_t *server_cb, const xmlChar *file, bool) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // The caller decides whether a missing file is worth a message.
    status_t res = check_profile_file(file != nullptr ? file : tessor_vars_get_test_suite_file(),
                                      false);
    if (res == STATUS_OK) {
        res = STATUS_MISSING_FILE;
    }
    return res;
}

status_t tessor_ut_save(server_cb_t *server_cb, const xmlChar *) {
    if (server_cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    return STATUS_OPERATION_NOT_SUPPORTED;
}
