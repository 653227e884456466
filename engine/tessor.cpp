// The engine core's process-wide state, the trace-id counter and the terminal probe.

#include "pemb/tessor.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "pemb/tessor_cmd.h"
#include "qorv/log.h"
#include "status/status.h"

namespace {

// All zero before start-up; start-up is the only writer.
bool library_mode = false;
bool client_gw_mode = false;
qorv_temp_progcb_t_ *temp_progcb = nullptr;
uint32_t global_trace_id = 0;

constexpr uint32_t kDefaultTermLines = 24;
constexpr uint32_t kDefaultTermColumns = 80;

}  // namespace

bool get_library_mode(void) { return library_mode; }

bool get_gateway_mode(void) { return client_gw_mode; }

qorv_temp_progcb_t_ *get_temp_progcb(void) { return temp_progcb; }

uint32_t allocate_trace_id(void) {
    uint32_t next = global_trace_id + 1;
    // 0 means "no trace id" on the wire, so the counter skips it when it wraps.
    if (next == 0) {
        next = 1;
    }
    global_trace_id = next;
    return next;
}

void set_term_dims(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG3) {
        log_debug4("\nGetting terminal dimensions");
    }
    server_cb->term_lines = kDefaultTermLines;
    server_cb->term_columns = kDefaultTermColumns;
    struct winsize ws = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) {
        status_t res = errno_to_status();
        log_debug("\nioctl failed (%s)", get_error_string(res));
    } else if (ws.ws_row != 0 && ws.ws_col != 0) {
        // Some pseudo-terminals report 0 x 0 until a size is set: keep the defaults.
        server_cb->term_lines = ws.ws_row;
        server_cb->term_columns = ws.ws_col;
    }
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG3) {
        log_debug4("\n  lines: %d columns: %d", static_cast<int>(server_cb->term_lines),
                   static_cast<int>(server_cb->term_columns));
    }
}

void update_term_dims(void *server_cb) { set_term_dims(static_cast<server_cb_t *>(server_cb)); }
