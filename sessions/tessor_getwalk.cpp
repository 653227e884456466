// get-walk: paged retrieval with harvane-getbulk:get-bulk.

#include "pemb/tessor_getwalk.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "mgr/mgr_io.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_cmdlang.h"
#include "pemb/tessor_gl.h"
#include "pemb/tessor_module_set.h"
#include "pemb/tessor_reply.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_util.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/runstack.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"

namespace {

constexpr const char *kModule = "harvane-getbulk";
constexpr const char *kAsk = "\n\nPress Enter to continue, q to quit get-walk: ";

// Whether the next line is the user's own, not one of a script or a test suite.
bool user_line_next(server_cb_t *server_cb) {
    return !tessor_ut_active(server_cb) &&
           runstack_get_source(server_cb->runstack_context) == RUNSTACK_SOURCE_USER;
}

val_value_t *child_named(val_value_t *parent, const char *name) {
    return parent != nullptr ? val_find_child(parent, nullptr, X(name)) : nullptr;
}

// Whether the user can answer the go-on question: a person at a terminal, typing the
// next line. Lines piped in are commands, as a script's are; the walk goes on unasked.
bool may_ask(server_cb_t *server_cb, const session_cb_t *session_cb) {
    return !session_cb->walk_assign && interactive_mode() && user_line_next(server_cb) &&
           isatty(pemb_gl_input_fd(server_cb->cli_gl)) != 0;
}

// An assigned walk gathers its pages into one result, shaped as a single page is: the
// first page's output without its last-keys, every later page's entries added to its
// data. Status 3 when a copy fails.
status_t gather_page(session_cb_t *session_cb, val_value_t *page) {
    if (session_cb->walk_result == nullptr) {
        session_cb->walk_result = val_clone(page);
        if (session_cb->walk_result == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        if (val_value_t *keys = child_named(session_cb->walk_result, "last-keys")) {
            val_remove_child(keys);
            val_free_value(keys);
        }
        return STATUS_OK;
    }
    val_value_t *data = child_named(page, "data");
    if (data == nullptr) {
        return STATUS_OK;
    }
    if (val_value_t *into = child_named(session_cb->walk_result, "data")) {
        val_move_children(data, into);
        return STATUS_OK;
    }
    val_remove_child(data);
    val_add_child(data, session_cb->walk_result);
    return STATUS_OK;
}

// The walk ended before its last page: the line that started it failed (a script stops,
// a batch run ends unsuccessfully). An error reply counts already as the line's refusal.
status_t walk_failed(server_cb_t *server_cb, session_cb_t *session_cb, status_t res) {
    handle_walks_cleanup(server_cb, session_cb);
    if (res != STATUS_SKIPPED) {
        tessor_set_batch_failure(res);
        if (server_cb->runstack_context != nullptr &&
            runstack_level(server_cb->runstack_context) > 0) {
            runstack_cancel(server_cb->runstack_context);
        }
    }
    return res;
}

// The next page: the first request with the server's last-keys.
status_t send_next_page(server_cb_t *server_cb, session_cb_t *session_cb) {
    val_value_t *lastkeys = session_cb->walk_last_keys;
    session_cb->walk_last_keys = nullptr;
    if (session_cb->walk_request == nullptr || lastkeys == nullptr) {
        val_free_value(lastkeys);
        return walk_failed(server_cb, session_cb, STATUS_INTERNAL_VAL);
    }
    qorv_module_t *mod = qorv_find_module(X(kModule), nullptr);
    obj_template_t *rpc = mod != nullptr ? obj_find_template_top(mod, nullptr, X("get-bulk")) : nullptr;
    if (rpc == nullptr) {
        val_free_value(lastkeys);
        return walk_failed(server_cb, session_cb, STATUS_INTERNAL_VAL);
    }
    val_value_t *req = val_clone(session_cb->walk_request);
    if (req == nullptr) {
        val_free_value(lastkeys);
        return walk_failed(server_cb, session_cb, STATUS_INTERNAL_MEM);
    }
    val_add_child(lastkeys, req);
    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG2) {
        log_debug2("\ngetwalk reqdata:");
        val_dump_value(req, 0, LOG_LEVEL_DEBUG2);
    }
    status_t res = send_request_to_server(session_cb, rpc, req);
    if (res != STATUS_OK) {
        return walk_failed(server_cb, session_cb, res);
    }
    session_cb->command_mode = CMD_MODE_GETWALK;
    session_cb->walk_start = false;
    return STATUS_OK;
}

}  // namespace

void handle_walks_cleanup(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return;
    }
    // An assignment still waiting gets nothing: part of a list is no result.
    if (session_cb->walk_assign) {
        session_cb->walk_assign = false;
        if (server_cb == nullptr) {
            server_cb = get_default_server_cb();
        }
        if (server_cb != nullptr) {
            log_error("\nError: get-walk did not complete; nothing was assigned\n");
            clear_result(server_cb);
        }
    }
    val_free_value(session_cb->walk_result);
    session_cb->walk_result = nullptr;
    val_free_value(session_cb->walk_request);
    session_cb->walk_request = nullptr;
    val_free_value(session_cb->walk_last_keys);
    session_cb->walk_last_keys = nullptr;
    session_cb->walk_start = false;
    session_cb->walk_asking = false;
}

status_t do_get_walk(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *,
                     const xmlChar *line, uint32_t len) {
    assert(server_cb != nullptr && session_cb != nullptr);
    if (!check_if_module_in_module_state(server_cb, session_cb, X(kModule))) {
        log_warn("\nWarning: get-bulk is not supported by the server.\n");
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    handle_walks_cleanup(server_cb, session_cb);
    std::string text = "get-bulk ";
    text += C(line + len);
    xmlChar *walkline = reinterpret_cast<xmlChar *>(strdup(text.c_str()));
    if (walkline == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    session_cb->walk_start = true;
    status_t res = conn_command(server_cb, session_cb, walkline, false, true);
    session_cb->walk_start = false;
    if (res == STATUS_OK && session_cb->walk_request == nullptr) {
        // The line named no request that went out (nothing typed after get-bulk).
        res = STATUS_MISSING_PARAMETER;
    }
    if (res != STATUS_OK) {
        handle_walks_cleanup(server_cb, session_cb);
        free(walkline);
        return res;
    }
    // "$x = get-walk ..." or "@file = get-walk ...": the walk, not the reply handler,
    // completes the assignment, with every page, once the last one is in.
    session_cb->walk_assign =
        server_cb->result_name != nullptr || server_cb->result_filename != nullptr;
    session_cb->command_mode = CMD_MODE_GETWALK;
    // The user's last-keys starts the first page only; later pages take the server's.
    if (val_value_t *given = child_named(session_cb->walk_request, "last-keys")) {
        val_remove_child(given);
        val_free_value(given);
    }
    log_debug("\nSending: <%s>", C(walkline));
    free(walkline);
    return STATUS_OK;
}

status_t getwalk_handle_rpc_reply(server_cb_t *server_cb, session_cb_t *session_cb,
                                  [[maybe_unused]] ses_cb_t *scb,
                                  val_value_t *reply, bool anyerrors) {
    assert(server_cb != nullptr && session_cb != nullptr && scb != nullptr);
    session_cb->command_mode = CMD_MODE_NONE;
    if (anyerrors) {
        log_warn("\nWarning: get_walk failed.\n");
        return walk_failed(server_cb, session_cb, STATUS_SKIPPED);
    }
    // A file that an assignment fills gets the data, and only the file.
    const bool to_file = session_cb->walk_assign && server_cb->result_filename != nullptr;
    if (reply != nullptr && !to_file) {
        val_dump_value_max(reply, 0, session_settings(session_cb)->defindent, DUMP_VAL_LOG,
                           get_display_mode(session_cb), false, false, LOG_LEVEL_INFO);
        log_info("\n");
    }
    val_value_t *first = reply != nullptr ? val_get_first_child(reply) : nullptr;
    if (first == nullptr) {
        return walk_failed(server_cb, session_cb, STATUS_DATA_MISSING);
    }
    if (session_cb->walk_assign) {
        const status_t res = gather_page(session_cb, first);
        if (res != STATUS_OK) {
            return walk_failed(server_cb, session_cb, res);
        }
    }
    val_value_t *lastkeys = child_named(first, "last-keys");
    if (lastkeys == nullptr) {
        log_info("\n\nget-walk has completed. \n");
        val_value_t *result = session_cb->walk_result;
        const bool assign = session_cb->walk_assign;
        session_cb->walk_result = nullptr;
        session_cb->walk_assign = false;
        handle_walks_cleanup(server_cb, session_cb);
        if (!assign) {
            return STATUS_OK;
        }
        const status_t res = finish_result_assign(server_cb, session_cb, result, nullptr);
        return res != STATUS_OK ? walk_failed(server_cb, session_cb, res) : res;
    }
    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG2) {
        log_debug2("\nget-bulk last-keys: \n");
        val_dump_value(lastkeys, 0, LOG_LEVEL_DEBUG2);
    }
    if (session_cb->walk_request == nullptr) {
        return walk_failed(server_cb, session_cb, STATUS_INTERNAL_VAL);
    }
    val_value_t *copy = val_clone(lastkeys);
    if (copy == nullptr) {
        return walk_failed(server_cb, session_cb, STATUS_INTERNAL_MEM);
    }
    val_free_value(session_cb->walk_last_keys);
    session_cb->walk_last_keys = copy;
    // Only a person at a terminal is asked, as the next input line (the engine never
    // blocks on the terminal here). In batch mode, while a test suite runs, while a
    // script feeds the lines, with lines piped in and for an assignment, every page is
    // fetched unasked: such a next line is a command, never an answer.
    if (may_ask(server_cb, session_cb)) {
        log_stdout("%s", kAsk);
        session_cb->walk_asking = true;
        return STATUS_OK;
    }
    return send_next_page(server_cb, session_cb);
}

bool getwalk_assigns(const session_cb_t *session_cb) {
    return session_cb != nullptr && session_cb->command_mode == CMD_MODE_GETWALK &&
           session_cb->walk_assign;
}

bool getwalk_take_answer(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *line) {
    if (session_cb == nullptr || !session_cb->walk_asking || !user_line_next(server_cb)) {
        // A line of a script or a test suite started meanwhile runs as a command; the
        // question stays open for the user's next line.
        return false;
    }
    session_cb->walk_asking = false;
    const char *p = C(line);
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    if (p[0] == 'q' && (p[1] == 0 || p[1] == ' ' || p[1] == '\t' || p[1] == '\n')) {
        handle_walks_cleanup(server_cb, session_cb);
        return true;
    }
    status_t res = send_next_page(server_cb, session_cb);
    if (res != STATUS_OK) {
        log_error("\nError: get-walk failed (%s)", get_error_string(res));
    }
    return true;
}
