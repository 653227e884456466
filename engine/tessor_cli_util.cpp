// Disabled and hidden commands of a server control block.

#include "pemb/tessor_cli_util.h"

#include "pemb/tessor_cmd.h"
#include "qorv/log.h"

void cli_disable_commands_cleanup(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        log_error("\nError: INTERNAL in file '%s', function '%s', line %d", __FILE__, __func__,
                  __LINE__);
        return;
    }
    // Nothing can be queued yet: the lists stay empty until commands can be disabled.
}
