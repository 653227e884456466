// The show plug-in's registrations and the dispatch of console events to them.

#include "pemb/tessor_show_extern.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_get.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_timer.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/xml_util.h"

namespace {

// All registrations live in this one block, shared by every session. The functions below read it
// through this accessor.
pemb_showlib_cb_t *cb() { return get_pemb_showlib_cb(); }

// The queues are set up just before init_done is set, so functions that enqueue or walk them test
// this first.
bool ready() { return cb()->init_done; }

// The server address of a session's device profile, or NULL.
const xmlChar *device_server(const session_cb_t *session_cb) {
    // Each link of the chain may be absent, for example in a session without a device profile. The
    // returned string still belongs to the profile.
    if (session_cb != nullptr && session_cb->session_cfg != nullptr &&
        session_cb->session_cfg->device_cfg != nullptr) {
        return session_cb->session_cfg->device_cfg->server;
    }
    return nullptr;
}

// Replaces a missing name in log lines and in arguments to the response and timeout callbacks. The
// result may be a constant, so it must not be freed.
const xmlChar *or_none(const xmlChar *text) { return text != nullptr ? text : X("none"); }

// Also used on half-built records: they come from calloc, so a string that was not copied yet is
// null and free ignores it. The cookie belongs to the plug-in and is left alone.
void free_show_fn_cb(show_fn_cb_t *rec) {
    if (rec != nullptr) {
        free(rec->modname);
        free(rec->keyword);
        free(rec);
    }
}

void free_timeout_fn_cb(timeout_fn_cb_t *rec) {
    if (rec != nullptr) {
        free(rec->session_name);
        free(rec);
    }
}

void free_response_fn_cb(response_fn_cb_t *rec) {
    if (rec != nullptr) {
        free(rec->session_name);
        free(rec);
    }
}

// Own copy of a string that may be NULL; false when memory ran out.
bool copy_text(const xmlChar *text, xmlChar **out) {
    *out = nullptr;
    // An absent string is a success with a null copy, which keeps it apart from a failed
    // allocation.
    if (text == nullptr) {
        return true;
    }
    *out = xml_strdup(text);
    return *out != nullptr;
}

// Both names are copied, so the plug-in may release its own strings after registering. Null means
// out of memory, and nothing is left behind.
show_fn_cb_t *new_show_fn_cb(const xmlChar *modname, const xmlChar *keyword,
                             pemb_show_cbfn_t cbfn, void *cookie) {
    auto *rec = static_cast<show_fn_cb_t *>(calloc(1, sizeof(show_fn_cb_t)));
    if (rec == nullptr) {
        return nullptr;
    }
    if (!copy_text(modname, &rec->modname) || !copy_text(keyword, &rec->keyword)) {
        free_show_fn_cb(rec);
        return nullptr;
    }
    rec->cbfn = cbfn;
    rec->cookie = cookie;
    return rec;
}

// Where a keyword goes: queued as it is, or first disabling the built-in case it names.
status_t place_show_keyword(show_fn_cb_t *rec) {
    // The record passes to the queue only on STATUS_OK; on any other status the caller still owns
    // it and has to free it. Every check comes before the first node is disabled, so a failed
    // registration leaves the built-in commands as they were.
    qorv_module_t *mod = get_tessor_mod();
    if (mod == nullptr) {
        return STATUS_MODULE_NOT_FOUND;
    }
    obj_template_t *rpc = qorv_find_rpc(mod, X("show"));
    obj_template_t *input = rpc != nullptr ? obj_find_child(rpc, mod->name, X("input")) : nullptr;
    if (input == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    obj_template_t *builtin =
        rec->keyword != nullptr ? obj_find_child(input, mod->name, rec->keyword) : nullptr;
    // No built-in of that name means the keyword is a new one and there is nothing to disable.
    if (builtin != nullptr) {
        obj_template_t *parent = builtin->parent;
        if (parent == nullptr) {
            return STATUS_OPERATION_FAILED;
        }
        // When the parent is anything but a choice, the parent goes together with its children, so
        // siblings of the keyword are disabled too.
        if (parent->objtype == OBJ_TYP_CHOICE) {
            // A keyword straight under the choice is its own case: only it goes.
            parent = builtin;
        }
        log_debug("\ntessor_libshow: Disabling show command (%s:%s)",
                  C(obj_get_mod_name(parent)), C(obj_get_name(parent)));
        if (parent != builtin) {
            for (obj_template_t *child = obj_first_child(parent); child != nullptr;
                 child = obj_next_child(child)) {
                obj_force_disabled(child);
            }
        }
        obj_force_disabled(parent);
    }
    dlq_enque(rec, &cb()->show_fnQ);
    return STATUS_OK;
}

// The block and session named by a plug-in's query; NULL block when there is none.
server_cb_t *query_target(const xmlChar *session_name, session_cb_t **session_cb) {
    // The lookup goes by session name. *session_cb is set in either case and is null when no name
    // was given or no such session exists, so callers test the block and the session separately.
    server_cb_t *server_cb = get_server_cb(session_name, true);
    *session_cb = server_cb != nullptr && session_name != nullptr
                      ? find_session_cb(server_cb, session_name)
                      : nullptr;
    return server_cb;
}

}  // namespace

/* ---- start-up and shutdown ---- */

status_t call_pemb_show_extern_init(void) {
    pemb_showlib_cb_t *block = cb();
    // A repeated call must not create the queues again, since that would lose the records already
    // in them.
    if (block->init_done) {
        return STATUS_OK;
    }
    dlq_createSQue(&block->show_fnQ);
    dlq_createSQue(&block->timeout_fnQ);
    dlq_createSQue(&block->response_fnQ);
    // Set before the init function runs: it registers into the queues.
    block->init_done = true;
    if (block->init_fn != nullptr) {
        log_debug("\nCalling External show init fn");
        block->init_status = block->init_fn();
        if (block->init_status != STATUS_OK) {
            log_error("\nError: External show init function failed (%s)\n",
                      get_error_string(block->init_status));
        }
        // init_done stays set after a failure, so a later cleanup still runs and frees whatever
        // the plug-in registered before it failed.
        return block->init_status;
    }
    return STATUS_OK;
}

void pemb_show_extern_cleanup(void) {
    pemb_showlib_cb_t *block = cb();
    if (!block->init_done) {
        return;
    }
    // The plug-in's function runs while its registrations are still in place. The flag is set
    // ahead of the call, so a cleanup started from inside it does not call the function a second
    // time.
    if (block->cleanup_fn != nullptr && !block->cleanup_done) {
        block->cleanup_done = true;
        block->cleanup_fn();
    }
    block->cleanup_done = true;
    block->show_raw_cbfn = nullptr;
    block->show_raw_cookie = nullptr;
    server_cb_t *def = get_default_server_cb();
    if (def != nullptr) {
        // Clears what the raw registration set, so do_show_data stops turning to a callback that
        // is gone.
        def->show_raw_handler = false;
    }
    // Records are taken off the queue before they are freed, so the queue does not link to
    // released memory at any point.
    while (!dlq_empty(&block->show_fnQ)) {
        free_show_fn_cb(static_cast<show_fn_cb_t *>(dlq_deque(&block->show_fnQ)));
    }
    while (!dlq_empty(&block->timeout_fnQ)) {
        free_timeout_fn_cb(static_cast<timeout_fn_cb_t *>(dlq_deque(&block->timeout_fnQ)));
    }
    while (!dlq_empty(&block->response_fnQ)) {
        free_response_fn_cb(static_cast<response_fn_cb_t *>(dlq_deque(&block->response_fnQ)));
    }
    // The plug-in's timers can no longer run: the code they point to is about to go.
    // The queue itself stays, so sessions closing later unregister theirs safely.
    pemb_timer_cleanup();
    // Comes last: from here on ready() is false, which makes registrations fail and the
    // dispatchers that walk the queues report that nothing was handled.
    block->init_done = false;
}

/* ---- registration ---- */

status_t pemb_show_extern_register_callbacks(const xmlChar *modname, const xmlChar *keyword,
                                             pemb_show_cbfn_t cbfn, void *cookie) {
    // Fails when called before call_pemb_show_extern_init has set up the queues. Calls from inside
    // the plug-in's init function pass, because init_done is already set by then.
    if (!ready()) {
        return STATUS_OPERATION_FAILED;
    }
    show_fn_cb_t *rec = new_show_fn_cb(modname, keyword, cbfn, cookie);
    // Stands if no record could be made; otherwise place_show_keyword supplies the status.
    status_t res = STATUS_INTERNAL_MEM;
    if (rec != nullptr) {
        res = place_show_keyword(rec);
    }
    if (res != STATUS_OK) {
        log_error("\nError: pemb_show_extern_register_callbacks failed (%s)\n",
                  get_error_string(res));
        // Reached with a null record after a failed allocation, or with one that was not queued.
        free_show_fn_cb(rec);
    }
    return res;
}

status_t pemb_show_raw_extern_register_callback(pemb_show_raw_cbfn_t cbfn, void *cookie) {
    pemb_showlib_cb_t *block = cb();
    // There is a single raw callback, so a later registration replaces the earlier one. No queue
    // is involved, which is why ready() is not tested.
    if (block->show_raw_cbfn != nullptr) {
        log_info("\nReplacing show raw callback %p and cookie %p",
                 reinterpret_cast<void *>(block->show_raw_cbfn), block->show_raw_cookie);
    }
    log_debug2("\nSetting show raw callback to %p with cookie %p",
               reinterpret_cast<void *>(cbfn), cookie);
    block->show_raw_cbfn = cbfn;
    block->show_raw_cookie = cookie;
    server_cb_t *def = get_default_server_cb();
    if (def != nullptr) {
        // This flag is what makes do_show_data try the raw callback after its own parse has
        // failed.
        def->show_raw_handler = true;
    }
    return STATUS_OK;
}

// Meant to be called from the raw show callback. The mode set here tells
// pemb_check_extern_show_raw, once the callback returns, that a reply is still to come and that
// the line must be kept for it.
status_t pemb_show_raw_start_userget(server_cb_t *server_cb, session_cb_t *session_cb,
                                     const xmlChar *target, bool config_only) {
    if (server_cb == nullptr || session_cb == nullptr || target == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    if (session_cb->command_mode == CMD_MODE_USERGET) {
        log_error("\nError: USERGET already in progress\n");
        return STATUS_RESOURCE_IN_USE;
    }
    if (session_cb->command_mode != CMD_MODE_NONE) {
        log_debug("\nUSERGET not allowed except normal command mode\n");
        return STATUS_OPERATION_FAILED;
    }
    const uint32_t previous = session_cb->command_mode;
    // Set before the request goes out and put back if sending fails; otherwise the session would
    // stay in this mode with no reply coming and refuse every later start.
    session_cb->command_mode = CMD_MODE_USERGET;
    status_t res = do_userget_sget(server_cb, session_cb, target, config_only);
    if (res != STATUS_OK) {
        session_cb->command_mode = previous;
    }
    return res;
}

// Records are matched by session name when a response arrives. One registered with a null name is
// queued but passed over by that search.
status_t pemb_extern_response_register(uint32_t key, const xmlChar *session_name,
                                       pemb_response_cbfn_t cbfn, void *cookie) {
    if (!ready()) {
        return STATUS_OPERATION_FAILED;
    }
    auto *rec = static_cast<response_fn_cb_t *>(calloc(1, sizeof(response_fn_cb_t)));
    // The order matters: copy_text writes into the record, so it may run only once the allocation
    // has succeeded. If the copy fails, the record itself is freed here.
    if (rec == nullptr || !copy_text(session_name, &rec->session_name)) {
        free_response_fn_cb(rec);
        log_error("\nError: pemb_extern_response_register failed (%s)\n",
                  get_error_string(STATUS_INTERNAL_MEM));
        return STATUS_INTERNAL_MEM;
    }
    rec->key = key;
    rec->cbfn = cbfn;
    rec->cookie = cookie;
    dlq_enque(rec, &cb()->response_fnQ);
    return STATUS_OK;
}

status_t pemb_extern_response_timeout_register(uint32_t key, uint64_t value,
                                               const xmlChar *session_name,
                                               pemb_response_timeout_cbfn_t cbfn, void *cookie) {
    if (!ready()) {
        return STATUS_OPERATION_FAILED;
    }
    auto *rec = static_cast<timeout_fn_cb_t *>(calloc(1, sizeof(timeout_fn_cb_t)));
    // A failed allocation and a failed copy share this exit, and the free function accepts the
    // null record of the first case.
    if (rec == nullptr || !copy_text(session_name, &rec->session_name)) {
        free_timeout_fn_cb(rec);
        log_error("\nError: pemb_extern_response_timeout_register failed (%s)\n",
                  get_error_string(STATUS_INTERNAL_MEM));
        return STATUS_INTERNAL_MEM;
    }
    rec->key = key;
    rec->value = value;
    rec->cbfn = cbfn;
    rec->cookie = cookie;
    // From here the queue owns the record and its copied name until pemb_show_extern_cleanup
    // drains it; a timeout does not remove it.
    dlq_enque(rec, &cb()->timeout_fnQ);
    return STATUS_OK;
}

/* ---- session queries ---- */

val_value_t *get_running_config_tree(const xmlChar *server_name, const xmlChar *session_name) {
    session_cb_t *session_cb = nullptr;
    server_cb_t *server_cb = query_target(session_name, &session_cb);
    if (server_cb == nullptr) {
        log_error("\nError: get running config tree failed");
        return nullptr;
    }
    if (session_cb == nullptr) {
        log_debug2("\nFail to find:");
        log_debug2("server_name '%s':", C(or_none(server_name)));
        log_debug2("session_name '%s':", C(or_none(session_name)));
        return nullptr;
    }
    if (!server_connected(server_cb)) {
        log_info("\nNo sessions connected\n");
        return nullptr;
    }
    log_debug2("\nget_running_config:");
    log_debug2("server_name '%s':", C(or_none(server_name)));
    log_debug2("session_name '%s':", C(or_none(session_name)));
    return session_cb->config_tree;
}

status_t pemb_get_my_session(const xmlChar *server_name, const xmlChar *session_name) {
    session_cb_t *session_cb = nullptr;
    server_cb_t *server_cb = query_target(session_name, &session_cb);
    if (server_cb == nullptr) {
        log_error("\nError: get my session config tree failed");
        return STATUS_OPERATION_FAILED;
    }
    if (session_cb == nullptr || !session_connected(session_cb)) {
        log_error("\nFail to find %s:%s:", C(or_none(server_name)), C(or_none(session_name)));
        return STATUS_OPERATION_FAILED;
    }
    // The named session becomes the current one before the command is sent, and it stays current
    // after the return.
    set_cur_session_cb(server_cb, session_cb);
    // A local array gives conn_command a line in writable memory, which a pointer to the literal
    // would not.
    xmlChar line[] = "get-my-session";
    return conn_command(server_cb, session_cb, line, true, false);
}

bool pemb_is_session_connected(const xmlChar *server_name, const xmlChar *session_name) {
    log_debug("\nCheck if %s:%s: is connected.", C(or_none(server_name)),
              C(or_none(session_name)));
    session_cb_t *session_cb = nullptr;
    (void)query_target(session_name, &session_cb);
    // An unknown session and a known but unconnected one give the same answer, as query_target
    // leaves the pointer null for the first.
    if (session_cb != nullptr && session_connected(session_cb)) {
        return true;
    }
    log_info("\nFail to verify %s:%s: is connected.", C(or_none(server_name)),
             C(or_none(session_name)));
    return false;
}

/* ---- dispatch ---- */

bool pemb_check_extern_do_show(server_cb_t *server_cb, session_cb_t *, obj_template_t *rpc,
                               const xmlChar *args, const xmlChar *session_name,
                               val_value_t *valset, help_mode_t mode, status_t *res) {
    if (res != nullptr) {
        *res = STATUS_OK;
    }
    if (!ready() || valset == nullptr) {
        return false;
    }
    // The address is that of the server block's current session. Unlike in the response and
    // timeout callbacks it may be null here, since or_none is not applied.
    const xmlChar *addr =
        device_server(server_cb != nullptr ? server_cb->cur_session_cb : nullptr);
    for (auto *rec = static_cast<show_fn_cb_t *>(dlq_firstEntry(&cb()->show_fnQ));
         rec != nullptr; rec = static_cast<show_fn_cb_t *>(dlq_nextEntry(rec))) {
        // A record matches when its keyword is present among the parsed parameters, so a
        // registration without a keyword is not reached this way.
        if (rec->keyword == nullptr ||
            val_find_child(valset, rec->modname, rec->keyword) == nullptr) {
            continue;
        }
        log_debug("\nCalling External library's show function.");
        status_t cbres = STATUS_OK;
        if (rec->cbfn != nullptr) {
            cbres = rec->cbfn(addr, rpc, args, session_name, valset, mode, rec->cookie);
        }
        if (cbres != STATUS_OK) {
            log_error("\nError: External show function failed (%s)\n", get_error_string(cbres));
        }
        if (res != nullptr) {
            *res = cbres;
        }
        // The first match ends the search, so one command runs at most one callback. A record
        // without a function still counts as handled, with STATUS_OK.
        return true;
    }
    return false;
}

// First half of a raw show. The callback may answer at once or start a retrieval with
// pemb_show_raw_start_userget; in that case handle_userget_reply calls the same function again
// with the reply. The null in the reply argument tells the callback that this is the first call.
status_t pemb_check_extern_show_raw(server_cb_t *server_cb, session_cb_t *session_cb,
                                    const xmlChar *args) {
    if (server_cb == nullptr || args == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    pemb_showlib_cb_t *block = cb();
    if (block->show_raw_cbfn == nullptr) {
        return STATUS_SKIPPED;
    }
    log_debug3("\nInvoking show raw callback");
    const xmlChar *text = args;
    while (*text != 0 && isspace(*text) != 0) {
        ++text;
    }
    // A line that is empty or holds only blanks does not reach the callback.
    if (*text == 0) {
        return STATUS_SKIPPED;
    }
    status_t res = block->show_raw_cbfn(server_cb, session_cb, text, nullptr,
                                        block->show_raw_cookie);
    // The callback declined the line. That is no failure, so it is passed up without an error
    // message.
    if (res == STATUS_SKIPPED) {
        return res;
    }
    if (res != STATUS_OK) {
        log_error("\nError: External show raw function failed (%s)\n", get_error_string(res));
        return res;
    }
    if (session_cb != nullptr && session_cb->command_mode == CMD_MODE_USERGET) {
        // The reply goes back to the callback with the line that started the retrieval.
        xmlChar *copy = xml_strdup(args);
        if (copy == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        // The copy is made first, so the old line is dropped only when a new one is ready to take
        // its place.
        free(session_cb->userget_line);
        session_cb->userget_line = copy;
    }
    log_debug3("\nDone Invoking show raw callback (%s)", get_error_string(res));
    return res;
}

// Second half of a raw show. The callback receives the line kept by pemb_check_extern_show_raw and
// a non-null reply.
void handle_userget_reply(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *reply,
                          bool failed) {
    pemb_showlib_cb_t *block = cb();
    if (session_cb == nullptr || reply == nullptr || server_cb == nullptr ||
        block->show_raw_cbfn == nullptr) {
        return;
    }
    if (failed) {
        log_error("\nError: USERGET command failed");
        free(session_cb->userget_line);
        // Reset along with the free, because the session outlives this command and the pointer is
        // freed again when the next line is stored.
        session_cb->userget_line = nullptr;
        return;
    }
    log_debug3("\nStart invoke callback for USERGET reply");
    status_t res = block->show_raw_cbfn(server_cb, session_cb, session_cb->userget_line, reply,
                                        block->show_raw_cookie);
    if (res != STATUS_OK) {
        log_error("\nError: External show callback function failed (%s)\n",
                  get_error_string(res));
        return;
    }
    // The callback may have started another retrieval from within this call. The mode is then set
    // again and the line has to stay for the next reply; otherwise it is no longer needed.
    if (session_cb->command_mode != CMD_MODE_USERGET) {
        free(session_cb->userget_line);
        session_cb->userget_line = nullptr;
    }
    log_debug3("\nDone Invoking show raw callback (%s)", get_error_string(res));
}

bool check_extern_response_handler(server_cb_t *, session_cb_t *session_cb, response_type_t type,
                                   const xmlChar *msg_id, val_value_t *request,
                                   val_value_t *reply) {
    if (!ready()) {
        return false;
    }
    // A response without a session is looked up under "none", so a record registered with that
    // name receives it.
    const xmlChar *name = session_cb != nullptr ? get_session_name(session_cb) : X("none");
    for (auto *rec = static_cast<response_fn_cb_t *>(dlq_firstEntry(&cb()->response_fnQ));
         rec != nullptr; rec = static_cast<response_fn_cb_t *>(dlq_nextEntry(rec))) {
        // The name is the only thing compared; the key given at registration plays no part in the
        // match.
        if (rec->session_name == nullptr || xml_strcmp(rec->session_name, or_none(name)) != 0) {
            continue;
        }
        log_debug("\nCalling External response fn");
        if (rec->cbfn != nullptr) {
            status_t res = rec->cbfn(or_none(device_server(session_cb)), or_none(name), type,
                                     msg_id, request, reply, rec->cookie);
            if (res != STATUS_OK) {
                log_error("\nError: External response handler function failed (%s)\n",
                          get_error_string(res));
            }
        }
        // A matching record counts as handled even if its callback failed or is missing; the
        // failure is only logged. The record stays queued for the session's next response.
        return true;
    }
    return false;
}

bool check_extern_response_timeout(server_cb_t *server_cb, const xmlChar *session_name) {
    // Without a name there is nothing to match, so this returns at once instead of searching for
    // "none" as the response handler does.
    if (!ready() || session_name == nullptr) {
        return false;
    }
    for (auto *rec = static_cast<timeout_fn_cb_t *>(dlq_firstEntry(&cb()->timeout_fnQ));
         rec != nullptr; rec = static_cast<timeout_fn_cb_t *>(dlq_nextEntry(rec))) {
        if (rec->session_name == nullptr || xml_strcmp(rec->session_name, session_name) != 0) {
            continue;
        }
        // The session is needed only for its server address. It may already be gone, and the
        // callback then gets "none" as the address and is still told of the timeout.
        session_cb_t *session_cb =
            server_cb != nullptr ? find_session_cb(server_cb, session_name) : nullptr;
        if (rec->cbfn != nullptr) {
            status_t res = rec->cbfn(or_none(device_server(session_cb)), session_name,
                                     rec->cookie);
            if (res != STATUS_OK) {
                log_error("\nError: pemb_check_extern_response_timeoutfailed (%s)\n",
                          get_error_string(res));
            }
        }
        // True means that a record for this session was found, whatever its callback returned.
        return true;
    }
    return false;
}
