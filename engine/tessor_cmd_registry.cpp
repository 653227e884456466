// Server control blocks: creation, destruction and the process-wide registry (the
// command table itself is in tessor_cmd.cpp).

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_peer_addr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <libtecla.h>

#include "pemb/tessor.h"
#include "pemb/tessor_cli_util.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_devices.h"
#include "pemb/tessor_event_handlers.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_history.h"
#include "pemb/tessor_lost_session.h"
#include "pemb/tessor_profile_store.h"
#include "pemb/tessor_record_test.h"
#include "pemb/tessor_cache.h"
#include "pemb/tessor_callhome.h"
#include "pemb/tessor_module_set.h"
#include "pemb/tessor_schema_servers.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_tarqserver.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_users.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/display_mode.h"
#include "qorv/log.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"

namespace {

// Server control blocks live here in one process-wide table keyed by tokens made from their names.
// create_server_cb builds a block and stores it, lookups go from token through aliases to the
// block, with the default as an optional second try, and destroy_server_cb saves the block's
// files, frees it and drops the entry. All of them share this structure and take its mutex before
// touching it. The remaining functions search a block's sessions and profiles or build small
// helper records, and do not use the table.
struct Registry {
    // Recursive because registry calls nest on one thread: create_server_cb holds it while calling
    // get_server_cb, and freeing a block inside destroy_server_cb can look up the default block.
    std::recursive_mutex mutex;
    // Owns the blocks through raw pointers, so erasing an entry frees nothing; destroy_server_cb
    // calls free_server_cb first.
    server_cb_storage_t storage;
    // Maps an alias to a target token, not to a block. The target may be another alias or may have
    // no block at the moment, and entries survive the destruction of the block they lead to.
    std::map<quib::Token, quib::Token> aliases;
    // Null until set_default_server_cb_id is called; resolve then finds nothing, so the fallback
    // yields nullptr.
    quib::Token default_token;
};

// Built on first use, so that no other static's initialisation can find it unmade.
Registry &registry() {
    static Registry reg;
    return reg;
}

// Takes the pointer by reference so that the field itself becomes null. Later clean-up steps still
// receive the whole block and must not find a stale pointer in it.
void free_text(xmlChar *&text) {
    free(text);
    text = nullptr;
}

// A null or empty name gives the null token, which callers test with isNull(). Every name goes
// through the same domain, so a lookup by name arrives at the key create_server_cb stored.
quib::Token make_token(const xmlChar *name) {
    if (name == nullptr || name[0] == 0) {
        return quib::Token();
    }
    return quib::Token(SERVER_CB_DOMAIN, name);
}

// Lookup without fallback. Each alias is followed at most once, so aliases that form
// a cycle end the walk instead of recursing for ever.
server_cb_t *resolve(Registry &reg, const quib::Token &token) {
    std::set<quib::Token> seen;
    quib::Token cur = token;
    while (!cur.isNull()) {
        auto it = reg.storage.find(cur);
        // A stored block wins over an alias of the same name; aliases are consulted only when no
        // block is found.
        if (it != reg.storage.end() && it->second != nullptr) {
            return it->second;
        }
        auto alias = reg.aliases.find(cur);
        if (alias == reg.aliases.end() || alias->second == cur) {
            return nullptr;
        }
        // With a -> b and b -> a and neither stored, the walk tries a, records it, moves to b,
        // records that, then sees that a was already tried and returns nullptr.
        seen.insert(cur);
        if (seen.count(alias->second) != 0) {
            return nullptr;
        }
        cur = alias->second;
    }
    return nullptr;
}

// Needs a non-null cli_gl, which free_server_cb checks. A failure is only logged, because the
// block is being torn down and there is no caller to hand the status to.
void save_history(server_cb_t *server_cb) {
    // Lines other clients saved meanwhile stay in the file.
    if (tessor_history_save(server_cb->cli_gl, server_cb->history_filename) != STATUS_OK) {
        log_error("\nError: could not save command line history file '%s'\n",
                  C(server_cb->history_filename));
    }
}

using profile_saver_t = status_t (*)(server_cb_t *, const xmlChar *);

// Shared by the five profile files: each call passes its own switch, queue, saver and names. The
// save is skipped unless autosave is on, there is something to write or a file to update, and the
// store allows it.
void save_profile_file(server_cb_t *server_cb, bool autosave, bool found, const dlq_hdrT *que,
                       profile_saver_t saver, const xmlChar *file, const xmlChar *def_file,
                       const char *errfmt, uint32_t kind) {
    // A file that was never found and would stay empty is not created.
    if (!autosave || (!found && dlq_empty(que))) {
        return;
    }
    // A file this client could not read completely keeps what it holds.
    if (!profile_store_autosave_ok(server_cb, kind, file != nullptr ? file : def_file)) {
        return;
    }
    // The saver gets file as it is, even when null; def_file serves only the check above and the
    // error text. A cancelled save is not reported as an error.
    status_t res = saver(server_cb, file);
    if (res != STATUS_OK && res != STATUS_CANCELED) {
        const xmlChar *name = file != nullptr ? file : def_file;
        log_error(errfmt, name != nullptr ? C(name) : "");
    }
}

// Also receives half-built blocks from make_server_cb, whose unset fields are still zero from
// calloc, so any step added here must cope with that. Saving comes first because it reads the
// queues, file names and line editor that are released further down.
void free_server_cb(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    // The history goes back to the user's file only when the line editor holds that
    // history: after a failed or skipped load it would replace the file with less.
    if (server_cb->cli_gl != nullptr && server_cb->autohistory && server_cb->history_loaded) {
        save_history(server_cb);
    }

    const cfgvars_t *cfg = tessor_vars_get_cfgvars();
    save_profile_file(server_cb, server_cb->autoeventhandlers, server_cb->event_handlers_file_found,
                      &server_cb->event_handler_cfgQ, save_event_handlers,
                      server_cb->event_handlers_file, cfg->event_handlers_file,
                      "\nError: could not save configured eventhandlers file '%s'\n",
                      TESSOR_FILE_EVENT_HANDLERS);
    save_profile_file(server_cb, server_cb->autousers, server_cb->users_file_found,
                      &server_cb->user_cfgQ, save_users, server_cb->users_file, cfg->users_file,
                      "\nError: could not save configured users file '%s'\n",
                      TESSOR_FILE_USERS);
    save_profile_file(server_cb, server_cb->autodevices, server_cb->devices_file_found,
                      &server_cb->device_cfgQ, save_devices, server_cb->devices_file,
                      cfg->devices_file, "\nError: could not save configured devices file '%s'\n",
                      TESSOR_FILE_DEVICES);
    save_profile_file(server_cb, server_cb->autoschemaservers,
                      server_cb->schema_servers_file_found, &server_cb->schema_server_cfgQ,
                      save_schema_servers, server_cb->schema_servers_file,
                      cfg->schema_servers_file,
                      "\nError: could not save configured schema_servers file '%s'\n",
                      TESSOR_FILE_SCHEMA_SERVERS);
    save_profile_file(server_cb, server_cb->autosessions, server_cb->sessions_file_found,
                      &server_cb->session_cfgQ, save_sessions, server_cb->sessions_file,
                      cfg->sessions_file, "\nError: could not save configured sessions file '%s'\n",
                      TESSOR_FILE_SESSIONS);

    server_clear_context_reconnect(server_cb);

    free_text(server_cb->name);
    free_text(server_cb->reconnect_session_name);
    free_text(server_cb->reconnect_saved_cur_name);
    val_free_value(server_cb->local_result);
    server_cb->local_result = nullptr;
    free_text(server_cb->result_name);
    free_text(server_cb->result_filename);
    free_text(server_cb->history_filename);
    free_text(server_cb->recall_line);
    val_free_value(server_cb->connect_valset);
    server_cb->connect_valset = nullptr;
    clean_completion_state(&server_cb->completion_state);
    clean_tessor_commands(server_cb);
    cli_disable_commands_cleanup(server_cb);
    if (server_cb->cli_gl != nullptr) {
        // Must come after save_history, which reads the lines out of this editor.
        del_GetLine(server_cb->cli_gl);
        server_cb->cli_gl = nullptr;
    }
    runstack_free_context(server_cb->runstack_context);
    server_cb->runstack_context = nullptr;
    // The module cache may look at the current session: it goes while the sessions live.
    tessor_cache_cleanup(server_cb, server_cb->cur_session_cb);
    clean_session_cbQ(server_cb, true);
    // Cleared at once, since the clean-up calls below still get the block and could otherwise
    // follow a pointer to a freed session.
    server_cb->cur_session_cb = nullptr;
    // Profiles after the sessions that point to them; users and devices after the
    // profiles that share them.
    clean_session_cfgQ(server_cb);
    clean_user_cfgQ(server_cb);
    clean_device_cfgQ(server_cb);
    clean_schema_server_cfgQ(server_cb);
    free_text(server_cb->sessions_file);
    free_text(server_cb->devices_file);
    free_text(server_cb->users_file);
    free_text(server_cb->schema_servers_file);
    free_text(server_cb->event_handlers_file);
    free_text(server_cb->etag);
    clean_event_handler_cfgQ(server_cb);
    tessor_tarqserver_cleanup(server_cb);
    tessor_ut_cleanup(server_cb);
    record_test_cleanup(server_cb);
    group_session_cleanup(server_cb);
    free_text(server_cb->callhome_address);
    free_text(server_cb->callhome_active_address);
    callhome_free_users(server_cb);
    // Each entry is unlinked before it is freed, so the queue never links to released memory.
    // free_modptr drops just the small record; the module it points to is not freed here.
    while (!dlq_empty(&server_cb->custom_modQ)) {
        free_modptr(static_cast<modptr_t *>(dlq_deque(&server_cb->custom_modQ)));
    }
    pemb_module_set_cleanup(server_cb);
    free_text(server_cb->collector_address);
    // The collector session has its own field and is released separately from the session queue
    // cleaned above.
    free_session_cb(server_cb->collector_session);
    server_cb->collector_session = nullptr;
    // Normally freed by the enable-password clean-up; blocks other than "default" never
    // get one.
    free_text(server_cb->passwd_hash);
    if (server_cb->passwd_new != nullptr) {
        // Clear text of a password never confirmed: wiped before the memory goes back.
        explicit_bzero(server_cb->passwd_new, xml_strlen(server_cb->passwd_new));
    }
    free_text(server_cb->passwd_new);
    lost_session_chosen(server_cb);   // no hold outlives its block
    free(server_cb);
}

// Builds a block without registering it; create_server_cb does that. Any failure returns nullptr
// after handing the partial block to free_server_cb, so nothing is left for the caller to release.
server_cb_t *make_server_cb(const xmlChar *name, bool gui) {
    auto *server_cb = static_cast<server_cb_t *>(calloc(1, sizeof(server_cb_t)));
    if (server_cb == nullptr) {
        return nullptr;
    }
    // The queues are set up before the first step that can fail, because free_server_cb tests and
    // cleans them even when init_tessor_commands goes wrong.
    dlq_createSQue(&server_cb->disabled_cmdQ);
    dlq_createSQue(&server_cb->hidden_cmdQ);
    dlq_createSQue(&server_cb->device_cfgQ);
    dlq_createSQue(&server_cb->schema_server_cfgQ);
    dlq_createSQue(&server_cb->user_cfgQ);
    dlq_createSQue(&server_cb->session_cfgQ);
    dlq_createSQue(&server_cb->session_cbQ);
    dlq_createSQue(&server_cb->event_handler_cfgQ);
    dlq_createSQue(&server_cb->callhome_userQ);
    dlq_createSQue(&server_cb->custom_modQ);
    if (init_tessor_commands(server_cb) != STATUS_OK) {
        free_server_cb(server_cb);
        return nullptr;
    }
    server_cb->no_aliases = false;
    server_cb->server_commands = true;
    server_cb->fill_headers = true;
    server_cb->file_result_guard = true;
    first_init_completion_state(&server_cb->completion_state);
    tessor_ut_init(server_cb);
    record_test_init(server_cb);
    group_session_init(server_cb);
    server_cb->show_libname = TESSOR_SHOW_LIBNAME;

    const cfgvars_t *cfg = tessor_vars_get_cfgvars();
    // These are copies taken at creation, so a block keeps its own values from here on.
    server_cb->autohistory = cfg->autohistory;
    server_cb->get_optional = cfg->session_vars.optional;
    server_cb->program_mode = cfg->program_mode;
    server_cb->fill_optional = false;
    server_cb->gui_client = gui;
    server_cb->gateway_mode = get_gateway_mode();
    server_cb->gateway_mode_cli = get_gateway_mode();

    server_cb->runstack_context = runstack_new_context();
    if (server_cb->runstack_context == nullptr) {
        free_server_cb(server_cb);
        return nullptr;
    }

    // Heap copies, since free_server_cb passes both fields to free. They are checked together: if
    // just one copy failed, free_server_cb releases the other.
    server_cb->history_filename = xml_strdup(X(gui ? TESSOR_GUI_HISTORY_FILE
                                                   : TESSOR_DEF_HISTORY_FILE));
    server_cb->name = xml_strdup(name);
    if (server_cb->history_filename == nullptr || server_cb->name == nullptr) {
        free_server_cb(server_cb);
        return nullptr;
    }
    server_cb->temp_progcb = get_temp_progcb();

    server_cb->callhome_port = TESSOR_CALLHOME_PORT;
    server_cb->callhome_tls_port = TESSOR_CALLHOME_TLS_PORT;
    set_term_dims(server_cb);
    server_cb->break_key_mode = BREAK_KEY_MODE_PROGRAM;
    server_cb->sid_info = true;
    server_cb->confirm_data_retries = 3;
    server_cb->with_notif_commands = false;
    server_cb->tab_completion = false;
    // The views the help names answer from the first line; words that are no keyword
    // still go to the data road.
    server_cb->show_builtin = true;
    server_cb->show_data = true;
    server_cb->show_datastore = true;
    server_cb->show_headers = true;
    server_cb->show_table = true;
    server_cb->show_table_force = FORCE_TABLE_SKIPPED;
    server_cb->show_table_max_colsize = 30;
    server_cb->with_yanglib_cache = true;
    server_cb->custom_input_encoding = QORV_DISPLAY_MODE_JSON;
    return server_cb;
}

}  // namespace

// Returns the null token when the name is null or empty, when it is already taken, or when memory
// runs out. The lock is held from the check to the insertion, so two threads cannot both create
// the same name.
quib::Token create_server_cb(const xmlChar *name, bool gui) {
    Registry &reg = registry();
    std::lock_guard<std::recursive_mutex> guard(reg.mutex);
    quib::Token token = make_token(name);
    // Fallback must be off here: with it, any existing default block would make every new name
    // look taken. Aliases are followed, so a name that already leads to a live block through an
    // alias is refused too.
    if (token.isNull() || get_server_cb(token, false) != nullptr) {
        return quib::Token();
    }
    server_cb_t *server_cb = make_server_cb(name, gui);
    if (server_cb == nullptr) {
        return quib::Token();
    }
    try {
        reg.storage.emplace(token, server_cb);
    } catch (...) {
        // The table does not own the block yet when emplace throws, so it has to be freed here.
        free_server_cb(server_cb);
        return quib::Token();
    }
    return token;
}

// Works on the exact token: neither aliases nor the default are followed, and an unknown token is
// ignored. Aliases and default_token are left alone, so they find nothing until a block of the
// same name is created again.
void destroy_server_cb(const quib::Token &token) {
    Registry &reg = registry();
    std::lock_guard<std::recursive_mutex> guard(reg.mutex);
    auto it = reg.storage.find(token);
    if (it == reg.storage.end()) {
        return;
    }
    // The entry stays while the block is freed: saving its history asks whether the
    // default block is a GUI client.
    free_server_cb(it->second);
    // Erased by key rather than through the iterator, as freeing the block can call back into the
    // registry. The lock is held throughout, so no other thread can look up the freed pointer in
    // between.
    reg.storage.erase(token);
}

// The lock covers the lookup, not the use of the result: the pointer is good only until
// destroy_server_cb runs for that block. The default token is resolved the same way, so it may
// itself be an alias.
server_cb_t *get_server_cb(const quib::Token &token, bool fallback) {
    Registry &reg = registry();
    std::lock_guard<std::recursive_mutex> guard(reg.mutex);
    server_cb_t *server_cb = resolve(reg, token);
    if (server_cb == nullptr && fallback) {
        server_cb = resolve(reg, reg.default_token);
    }
    return server_cb;
}

// A null or empty name gives nullptr even with fallback set; only a usable name that finds no
// block falls back to the default.
server_cb_t *get_server_cb(const xmlChar *name, bool fallback) {
    quib::Token token = make_token(name);
    if (token.isNull()) {
        return nullptr;
    }
    return get_server_cb(token, fallback);
}

server_cb_t *get_default_server_cb(void) {
    Registry &reg = registry();
    std::lock_guard<std::recursive_mutex> guard(reg.mutex);
    return resolve(reg, reg.default_token);
}

quib::Token get_default_server_cb_id(void) {
    Registry &reg = registry();
    std::lock_guard<std::recursive_mutex> guard(reg.mutex);
    return reg.default_token;
}

// The token is not checked, so the default may be chosen before its block exists. Passing the null
// token clears it.
void set_default_server_cb_id(const quib::Token &token) {
    Registry &reg = registry();
    std::lock_guard<std::recursive_mutex> guard(reg.mutex);
    reg.default_token = token;
}

// The view carries the lock, so other threads wait in every registry call until it is gone; keep
// it short-lived. The mutex is recursive, so the holding thread is not stopped from changing the
// table: do not destroy the block a loop over the view is standing on.
server_cb_view_t all_server_cbs(void) {
    Registry &reg = registry();
    return server_cb_view_t{std::unique_lock<std::recursive_mutex>(reg.mutex), &reg.storage};
}

// A null argument and an empty alias give different status codes. The target need not exist yet,
// and cycles are accepted here because resolve ends them.
status_t add_server_cb_alias(const quib::Token &target, const xmlChar *alias) {
    if (target.isNull() || alias == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    quib::Token alias_token = make_token(alias);
    if (alias_token.isNull()) {
        return STATUS_INVALID_NAME;
    }
    Registry &reg = registry();
    std::lock_guard<std::recursive_mutex> guard(reg.mutex);
    try {
        // An alias that is already present is redirected to the new target without an error.
        reg.aliases[alias_token] = target;
    } catch (...) {
        return STATUS_INTERNAL_MEM;
    }
    return STATUS_OK;
}

// Rebuilds the token from the block's name, which equals its storage key. The alias is therefore
// bound to the name, and would lead to a later block created under it.
status_t add_server_cb_alias(server_cb_t *server_cb, const xmlChar *alias) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    quib::Token target = make_token(server_cb->name);
    if (target.isNull()) {
        return STATUS_INTERNAL_PTR;
    }
    return add_server_cb_alias(target, alias);
}

session_cb_t *get_cur_session_cb(server_cb_t *server_cb) {
    return server_cb != nullptr ? server_cb->cur_session_cb : nullptr;
}

// True as soon as one session in the queue is connected, whether or not it is the current one. The
// collector has its own flag, read by server_collector_connected.
bool server_connected(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return false;
    }
    for (auto *scb = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
         scb != nullptr; scb = static_cast<session_cb_t *>(dlq_nextEntry(scb))) {
        if (session_connected(scb)) {
            return true;
        }
    }
    return false;
}

bool server_collector_connected(server_cb_t *server_cb) {
    return server_cb != nullptr && server_cb->collector_connected;
}

// Exact, case-sensitive match; the first hit in queue order is returned, and profiles without a
// name are passed over.
session_cfg_t *find_session_cfg(server_cb_t *server_cb, const xmlChar *name) {
    if (server_cb == nullptr || name == nullptr) {
        return nullptr;
    }
    for (auto *cfg = static_cast<session_cfg_t *>(dlq_firstEntry(&server_cb->session_cfgQ));
         cfg != nullptr; cfg = static_cast<session_cfg_t *>(dlq_nextEntry(cfg))) {
        if (cfg->name != nullptr && xml_strcmp(cfg->name, name) == 0) {
            return cfg;
        }
    }
    return nullptr;
}

session_cfg_t *get_first_session_cfg(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return nullptr;
    }
    return static_cast<session_cfg_t *>(dlq_firstEntry(&server_cb->session_cfgQ));
}

// The link is stored in the profile itself, so a loop that removes or frees profiles must fetch
// the next one first.
session_cfg_t *get_next_session_cfg(session_cfg_t *session_cfg) {
    if (session_cfg == nullptr) {
        return nullptr;
    }
    return static_cast<session_cfg_t *>(dlq_nextEntry(session_cfg));
}

// Collects the server names of all profiles that have one and lets peer_addr_find choose among
// them in a single call, so the time limit covers the whole search rather than each profile.
session_cfg_t *find_session_cfg_by_addr(server_cb_t *server_cb, const xmlChar *address) {
    if (server_cb == nullptr || address == nullptr) {
        return nullptr;
    }
    // Literal addresses first, then host names by all their addresses, resolved within
    // a bound (this runs inside the event loop).
    std::vector<session_cfg_t *> cfgs;
    std::vector<std::string> servers;
    for (session_cfg_t *cfg = get_first_session_cfg(server_cb); cfg != nullptr;
         cfg = get_next_session_cfg(cfg)) {
        if (cfg->device_cfg != nullptr && cfg->device_cfg->server != nullptr) {
            // Both vectors grow together so that an index into servers also fits cfgs. If the
            // second of three profiles has no device, cfgs holds the first and third, and a result
            // of 1 means the third.
            cfgs.push_back(cfg);
            servers.emplace_back(C(cfg->device_cfg->server));
        }
    }
    const int at = peer_addr_find(servers, C(address), PEER_ADDR_RESOLVE_BUDGET_MS);
    return at >= 0 ? cfgs[static_cast<size_t>(at)] : nullptr;
}

// Same matching as find_session_cfg_by_addr, with a list of one, so index 0 is the only possible
// hit. Host names may be resolved here, so a call can take up to the time budget.
bool address_match(const xmlChar *address, const xmlChar *configured) {
    if (address == nullptr || configured == nullptr) {
        return false;
    }
    return peer_addr_find({C(configured)}, C(address), PEER_ADDR_RESOLVE_BUDGET_MS) == 0;
}

// On success the edit owns edit_value and free_config_edit releases it. When nullptr is returned,
// the value still belongs to the caller.
config_edit_t *new_config_edit(op_editop_t edit_op, val_value_t *edit_value) {
    auto *edit = static_cast<config_edit_t *>(calloc(1, sizeof(config_edit_t)));
    if (edit == nullptr) {
        return nullptr;
    }
    edit->edit_value = edit_value;
    edit->edit_op = static_cast<uint8_t>(edit_op);
    return edit;
}

void free_config_edit(config_edit_t *edit) {
    if (edit == nullptr) {
        return;
    }
    val_free_value(edit->edit_value);
    free(edit);
}

// Returns string literals, which must not be freed. Any value without a case of its own,
// FORCE_TABLE_NONE included, reads as "none".
const xmlChar *get_force_table_str(force_table_t force) {
    switch (force) {
    case FORCE_TABLE_OFF: return X("off");
    case FORCE_TABLE_SKIPPED: return X("skipped");
    case FORCE_TABLE_WIDTH: return X("width");
    default: return X("none");
    }
}

// Reverse of get_force_table_str. "none" has no test of its own and shares the last return with
// unknown words, so a caller cannot tell a misspelling from "none"; only a null string is logged.
force_table_t get_force_table_enum(const xmlChar *str) {
    if (str == nullptr) {
        log_error("\nError: INTERNAL in file '%s', function '%s', line %d", __FILE__, __func__,
                  __LINE__);
        return FORCE_TABLE_NONE;
    }
    if (xml_strcmp(str, X("off")) == 0) {
        return FORCE_TABLE_OFF;
    }
    if (xml_strcmp(str, X("skipped")) == 0) {
        return FORCE_TABLE_SKIPPED;
    }
    if (xml_strcmp(str, X("width")) == 0) {
        return FORCE_TABLE_WIDTH;
    }
    return FORCE_TABLE_NONE;
}

// Stores the three pointers without copying what they refer to, so module and lists must outlive
// the record. Only mod is required; the lists may be null.
modptr_t *new_modptr(qorv_module_t *mod, dlq_hdrT *feature_list, dlq_hdrT *deviation_list) {
    if (mod == nullptr) {
        return nullptr;
    }
    auto *modptr = static_cast<modptr_t *>(calloc(1, sizeof(modptr_t)));
    if (modptr == nullptr) {
        return nullptr;
    }
    modptr->mod = mod;
    modptr->feature_list = feature_list;
    modptr->deviation_list = deviation_list;
    return modptr;
}

// Frees the record alone, not the module or the lists. A queued record has to be taken out of its
// queue first, as free_server_cb does.
void free_modptr(modptr_t *modptr) { free(modptr); }
