// Schema-server profiles: a saved device and user that can hand out the YANG modules
// another server cannot, kept per server control block and saved in their file.

#include "pemb/tessor_schema_servers.h"

#include <cassert>
#include <cstdlib>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_devices.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_autoload.h"
#include "pemb/tessor_module_set.h"
#include "pemb/tessor_profile_store.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cmds.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_users.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/cap.h"
#include "qorv/log.h"
#include "qorv/qorv_core.h"
#include "qorv/val.h"

namespace {

// C is only called on real text; a null field becomes an empty string, so a null never reaches a
// %s in the displays.
const char *S(const xmlChar *text) { return text != nullptr ? C(text) : ""; }

// The nodes of a "schema-server-id" entry, in the order they are written.
enum schema_server_node_t { SSN_NAME, SSN_USER_ID, SSN_DEVICE_ID, SSN_COUNT };
// Indexed by schema_server_node_t, so the order here must follow the enum. Both the loader and
// build_schema_servers take their node names from this table, which keeps written files readable.
const char *const kSchemaServerNodes[SSN_COUNT] = {"name", "user-id", "device-id"};

// Shared by load, save, the list heading and both command tables, so they all work on one kind of
// file and use the same wording.
const profile_store_t kSchemaServerStore = {TESSOR_FILE_SCHEMA_SERVERS, "saved-schema-servers",
                                            "saved schema_servers", "schema_server",
                                            "schema_servers"};

// Reads the three nodes in enum order and stops at the first one missing, naming it in the log. An
// entry with a name and user-id but no device-id therefore yields null and
// STATUS_MISSING_PARAMETER. On success the caller owns the new profile.
schema_server_cfg_t *new_schema_server_cfg(const val_value_t *entry, status_t *res) {
    const xmlChar *text[SSN_COUNT] = {};
    for (int n = 0; n < SSN_COUNT; ++n) {
        text[n] = profile_entry_text(entry, kSchemaServerNodes[n], n == SSN_NAME);
        if (text[n] == nullptr) {
            log_error("\nError: saved schema_server missing '%s' element", kSchemaServerNodes[n]);
            *res = STATUS_MISSING_PARAMETER;
            return nullptr;
        }
    }
    return create_schema_server_config(text[SSN_NAME], text[SSN_USER_ID], text[SSN_DEVICE_ID],
                                       res);
}

// Callback that profile_store_load runs for a saved entry; cookie is the ProfileNames set that
// load_schema_servers keeps for the length of one load. The name is handed back before anything
// can fail, so it is set even when the entry is rejected.
status_t take_schema_server_entry(server_cb_t *server_cb, val_value_t *entry,
                                  const xmlChar **name, void *cookie) {
    auto *names = static_cast<ProfileNames *>(cookie);
    *name = profile_entry_text(entry, "name", true);
    status_t res = STATUS_OK;
    schema_server_cfg_t *cfg = new_schema_server_cfg(entry, &res);
    if (cfg == nullptr) {
        return res;
    }
    // A clash is not an error: the entry already taken wins, the new one is logged and freed, and
    // STATUS_OK is returned. Only an entry that cannot be built gives an error status. The log
    // call must come before the free, since it prints cfg->name.
    if (names->taken<schema_server_cfg_t>(&server_cb->schema_server_cfgQ, entry, cfg->name)) {
        log_error("\nError: skipping saved schema_server '%s'; name already used", C(cfg->name));
        free_schema_server_cfg(cfg);
        return STATUS_OK;
    }
    log_debug("\nAdding saved schema_server '%s'", C(cfg->name));
    names->add(cfg->name);
    // From here the queue owns the profile; delete_one_schema_server or clean_schema_server_cfgQ
    // releases it.
    dlq_enque(cfg, &server_cb->schema_server_cfgQ);
    return STATUS_OK;
}

// Writes the queue in order, one "schema-server-id" entry per profile. The first failure ends the
// loop and is returned, leaving top with the entries added so far.
status_t build_schema_servers(server_cb_t *server_cb, val_value_t *top, void *) {
    status_t res = STATUS_OK;
    for (auto *cfg = static_cast<schema_server_cfg_t *>(dlq_firstEntry(&server_cb->schema_server_cfgQ));
         cfg != nullptr && res == STATUS_OK;
         cfg = static_cast<schema_server_cfg_t *>(dlq_nextEntry(cfg))) {
        val_value_t *entry =
            profile_add_entry(top, "schema-server-id", cfg->name, "schema_server", &res);
        // Each leaf is added only while res is still good, so entry is not used after a failed
        // profile_add_entry and the first error is not overwritten.
        if (res == STATUS_OK) {
            res = profile_add_leaf(entry, kSchemaServerNodes[SSN_USER_ID], cfg->user_id,
                                   "schema_server");
        }
        if (res == STATUS_OK) {
            res = profile_add_leaf(entry, kSchemaServerNodes[SSN_DEVICE_ID], cfg->device_id,
                                   "schema_server");
        }
    }
    return res;
}

// A schema server's session is found by the profile's own name, because connect_a_schema_server
// starts it under cfg->name. A profile that merely shares another session's device has no such
// session and gives false here.
bool session_up(server_cb_t *server_cb, const xmlChar *name) {
    session_cb_t *scb = find_session_cb(server_cb, name);
    return scb != nullptr && session_connected(scb);
}

}  // namespace

// Builds a profile that is not yet in any queue; the caller must enqueue it or pass it to
// free_schema_server_cfg. A null res returns null with no status at all, while a null text gives
// STATUS_OPERATION_FAILED.
schema_server_cfg_t *create_schema_server_config(const xmlChar *name, const xmlChar *user_id,
                                                 const xmlChar *device_id, status_t *res) {
    if (res == nullptr) {
        return nullptr;
    }
    if (name == nullptr || user_id == nullptr || device_id == nullptr) {
        *res = STATUS_OPERATION_FAILED;
        return nullptr;
    }
    // calloc is needed rather than malloc: if a copy fails part way, the fields not yet reached
    // are still null and can be passed to free. With the user_id copy failing, only name holds
    // memory.
    auto *cfg = static_cast<schema_server_cfg_t *>(calloc(1, sizeof(schema_server_cfg_t)));
    if (cfg == nullptr || !profile_copy_text(name, &cfg->name) ||
        !profile_copy_text(user_id, &cfg->user_id) ||
        !profile_copy_text(device_id, &cfg->device_id)) {
        // This also covers a failed calloc, because free_schema_server_cfg accepts null.
        free_schema_server_cfg(cfg);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    *res = STATUS_OK;
    return cfg;
}

// Does not unlink: a queued profile must be taken off its queue first, or the queue would keep
// pointing at freed memory.
void free_schema_server_cfg(schema_server_cfg_t *cfg) {
    if (cfg == nullptr) {
        return;
    }
    free(cfg->name);
    free(cfg->user_id);
    free(cfg->device_id);
    free(cfg);
}

// Exact name match, first hit in queue order. The result still belongs to the queue and dies with
// the profile, so it must not be kept across a delete or clear. A null block or name gives null,
// which several callers rely on instead of checking themselves.
schema_server_cfg_t *find_schema_server_cfg(server_cb_t *server_cb, const xmlChar *name) {
    if (server_cb == nullptr || name == nullptr) {
        return nullptr;
    }
    for (auto *cfg = static_cast<schema_server_cfg_t *>(dlq_firstEntry(&server_cb->schema_server_cfgQ));
         cfg != nullptr; cfg = static_cast<schema_server_cfg_t *>(dlq_nextEntry(cfg))) {
        if (xml_strcmp(cfg->name, name) == 0) {
            return cfg;
        }
    }
    return nullptr;
}

bool check_if_a_schema_server(server_cb_t *server_cb, const xmlChar *name) {
    return find_schema_server_cfg(server_cb, name) != nullptr;
}

// Deleting a name that is not there also returns STATUS_OK, so the result does not tell whether
// anything was removed. Sessions are left alone, and the saved file is not written here.
status_t delete_one_schema_server(server_cb_t *server_cb, const xmlChar *name) {
    schema_server_cfg_t *cfg = find_schema_server_cfg(server_cb, name);
    if (cfg != nullptr) {
        // The queue links are part of the profile record, so it has to leave the queue before its
        // memory goes.
        dlq_remove(cfg);
        free_schema_server_cfg(cfg);
    }
    return STATUS_OK;
}

void clean_schema_server_cfgQ(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    // Each profile is dequeued before it is freed, so the queue header stays valid and the emptied
    // queue can be filled again.
    while (!dlq_empty(&server_cb->schema_server_cfgQ)) {
        free_schema_server_cfg(
            static_cast<schema_server_cfg_t *>(dlq_deque(&server_cb->schema_server_cfgQ)));
    }
}

// A null file means the configured default path. The profiles themselves are turned into values by
// build_schema_servers.
status_t save_schema_servers(server_cb_t *server_cb, const xmlChar *file) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return profile_store_save(server_cb, &kSchemaServerStore,
                              file != nullptr ? file : tessor_vars_get_schema_servers_file(),
                              build_schema_servers, nullptr);
}

status_t load_schema_servers(server_cb_t *server_cb, const xmlChar *file, bool must_exist) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // Lives only for this load: take_schema_server_entry reaches it through the cookie and records
    // each name it accepts, so duplicates can be told apart.
    ProfileNames names;
    const xmlChar *path = file != nullptr ? file : tessor_vars_get_schema_servers_file();
    status_t res = profile_store_load(server_cb, &kSchemaServerStore, path, must_exist,
                                      &server_cb->schema_servers_file_found,
                                      take_schema_server_entry, &names);
    // Runs whatever res says, with the same path that was tried; res is still what the caller
    // gets.
    profile_store_loaded(server_cb, &kSchemaServerStore, path, build_schema_servers, nullptr);
    // Tests the level first so the listing is not walked when debug output is off. The listing
    // itself logs at info level, so without this test it would appear on ordinary loads.
    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG) {
        log_debug("\n load_schema_servers.");
        show_schema_servers_cfg(server_cb, HELP_MODE_NORMAL);
    }
    return res;
}

// Brief mode prints one line and stops, normal mode adds a short block, and full mode goes on to
// the device and user details. Any other mode is reported as an internal error and prints nothing.
void show_schema_server_cfg(server_cb_t *server_cb, schema_server_cfg_t *cfg, uint32_t mode) {
    if (cfg == nullptr) {
        return;
    }
    if (session_up(server_cb, cfg->name)) {
        cfg->connected = true;
    }
    // With name s1, device d1 and user u1 this prints "Schema Server 's1': @d1 u1 *", the star
    // only when connected.
    if (mode == HELP_MODE_BRIEF) {
        log_info("\nSchema Server '%s': @%s %s %s", C(cfg->name), C(cfg->device_id),
                 C(cfg->user_id), cfg->connected ? "*" : "");
        return;
    }
    if (mode != HELP_MODE_NORMAL && mode != HELP_MODE_FULL) {
        set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        return;
    }
    log_info("\nSchema Server: %s\n       Device Id: %s\n       User Id: %s\n       Connected: %s",
             C(cfg->name), C(cfg->device_id), C(cfg->user_id),
             cfg->connected ? "true" : "false");
    // The profile stores only the names of its user and device, so both are looked up afresh.
    // Either may no longer exist; full mode then ends silently after the normal block.
    const user_cfg_t *user = find_user_cfg(server_cb, cfg->user_id);
    const device_cfg_t *dev = find_device_cfg(server_cb, cfg->device_id);
    if (mode != HELP_MODE_FULL || user == nullptr || dev == nullptr) {
        return;
    }
    log_info("\n       port: %u\n       protocols: %s", static_cast<unsigned>(dev->port),
             C(qorv_get_protocols_enabled(dev->protocols)));
    if (dev->entry_point != nullptr) {
        log_info("   entry-point: '%s'\n", C(dev->entry_point));
    }
    // The password never reaches a display.
    log_info("\n       user: %s\n       password: %s", S(user->user),
             profile_password_mask(user->password));
    log_info("\n       public-key: %s\n       private-key: %s\n       ssl-fallback-ok: %s\n"
             "       ssl-certificate: %s\n       ssl-key: %s\n       ssl-trust-store: %s\n",
             S(user->public_key), S(user->private_key), user->ssl_fallback_ok ? "true" : "false",
             S(user->ssl_certificate), S(user->ssl_key), S(user->ssl_trust_store));
}

// profile_list_head decides whether there is anything to list; when it returns false the profiles
// are not walked.
void show_schema_servers_cfg(server_cb_t *server_cb, uint32_t mode) {
    if (server_cb == nullptr ||
        !profile_list_head(&kSchemaServerStore, dlq_count(&server_cb->schema_server_cfgQ),
                           server_cb->schema_servers_file_found, server_cb->schema_servers_file,
                           tessor_vars_get_schema_servers_file())) {
        return;
    }
    for (auto *cfg = static_cast<schema_server_cfg_t *>(dlq_firstEntry(&server_cb->schema_server_cfgQ));
         cfg != nullptr; cfg = static_cast<schema_server_cfg_t *>(dlq_nextEntry(cfg))) {
        show_schema_server_cfg(server_cb, cfg, mode);
    }
}

namespace {

// "save": session profiles carry no schema-server settings, so there is nothing to store;
// the form says so.
status_t save_current_schema_server(server_cb_t *server_cb, const val_value_t *,
                                    const xmlChar *save) {
    session_cb_t *cur = get_cur_session_cb(server_cb);
    // The current session counts only if it is connected, has a session profile and is not the
    // default one. Every branch below, including the ones that log an error, ends in STATUS_OK.
    if (cur == nullptr || !session_connected(cur) || cur->session_cfg == nullptr ||
        cur->is_default) {
        log_error("\nError: cannot save current schema_server because current session "
                  "has not been active");
    } else if (session_up(server_cb, save) && check_if_a_schema_server(server_cb, save)) {
        log_debug("\nDevice '%s' is active.", C(save));
    } else {
        // Both formats take exactly one %s, which is why one argument list can serve either
        // choice.
        log_info(find_schema_server_cfg(server_cb, save) != nullptr
                     ? "\nReplacing saved schema_server '%s' with current schema_server info"
                     : "\nSaving current schema_server as '%s'",
                 C(save));
        log_error("\nError: Missing current schema_server info");
    }
    return STATUS_OK;
}

// "create" with "user-id" and "device-id" naming saved profiles; without either nothing
// is made.
status_t create_schema_server(server_cb_t *server_cb, const val_value_t *valset) {
    const xmlChar *create = profile_parm_text(valset, "create");
    const xmlChar *user_id = profile_parm_text(valset, "user-id");
    const xmlChar *device_id = profile_parm_text(valset, "device-id");
    // A missing user-id or device-id is not treated as an error: the command returns STATUS_OK and
    // logs nothing.
    if (user_id == nullptr || device_id == nullptr) {
        return STATUS_OK;
    }
    log_debug("\nThe schema server device '%s' ", C(device_id));
    log_debug("\nThe schema server user '%s' ", C(user_id));
    // The name is checked before the references, so repeating a create gives STATUS_ENTRY_EXISTS
    // even if the user or device named this time is unknown. A null create finds nothing here and
    // is rejected later by create_schema_server_config.
    if (find_schema_server_cfg(server_cb, create) != nullptr) {
        log_error("\nThis schema_server-id already exists '%s' ", C(create));
        return STATUS_ENTRY_EXISTS;
    }
    // User and device must both exist at creation. The profile keeps only their names, so they can
    // still disappear later, and connect_a_schema_server looks them up again.
    if (find_user_cfg(server_cb, user_id) == nullptr) {
        log_error("\nError: saved user missing '%s' user-id", C(user_id));
        return STATUS_MISSING_PARAMETER;
    }
    if (find_device_cfg(server_cb, device_id) == nullptr) {
        log_error("\nError: saved device missing '%s' device-id", C(device_id));
        return STATUS_MISSING_PARAMETER;
    }
    status_t res = STATUS_OK;
    schema_server_cfg_t *cfg = create_schema_server_config(create, user_id, device_id, &res);
    if (cfg != nullptr) {
        // The queue takes ownership. The profile exists in memory only until a save writes it out.
        dlq_enque(cfg, &server_cb->schema_server_cfgQ);
        log_info("\nA new schema_server is created: schema_server-id=%s name=%s "
                 "device=%s user=%s",
                 C(create), C(create), C(device_id), C(user_id));
    }
    return res;
}

}  // namespace

namespace {

dlq_hdrT *schema_server_list(server_cb_t *server_cb) { return &server_cb->schema_server_cfgQ; }
// Gives the address of the field rather than the text, so the shared list command can reach the
// stored pointer itself.
xmlChar **schema_servers_saved(server_cb_t *server_cb) { return &server_cb->schema_servers_file; }

// Table that profile_list_command works from for the whole-list operations. Entries are
// positional, so they must stay in the field order of profile_list_cmd_t.
const profile_list_cmd_t kSchemaServersCmd = {
    &kSchemaServerStore,
    "\nError: schema_server(s) active, cannot clear all schema_servers\n",
    schema_server_list,
    clean_schema_server_cfgQ,
    tessor_vars_get_schema_servers_file,
    load_schema_servers,
    save_schema_servers,
    schema_servers_saved,
    show_schema_servers_cfg,
};

// Adapter with the untyped result the command table needs; the pointer comes back typed through
// the cast in show_schema_server.
void *find_schema_server(server_cb_t *server_cb, const xmlChar *name) {
    return find_schema_server_cfg(server_cb, name);
}

void show_schema_server(server_cb_t *server_cb, const void *cfg, uint32_t mode) {
    // The display marks the profile connected when it finds its session up.
    show_schema_server_cfg(server_cb,
                           static_cast<schema_server_cfg_t *>(const_cast<void *>(cfg)), mode);
}

// A schema-server profile is never in use: deleting it is never refused.
const profile_item_cmd_t kSchemaServerCmd = {
    &kSchemaServerStore,
    "\n do_schema_server_cfg.",
    schema_server_list,
    find_schema_server,
    nullptr,
    delete_one_schema_server,
    "Deleting",
    save_current_schema_server,
    nullptr,
    create_schema_server,
    show_schema_server,
};

}  // namespace

status_t do_schema_server_cfg(server_cb_t *server_cb, session_cb_t *session_cb,
                              obj_template_t *rpc, const xmlChar *line, uint32_t len) {
    return profile_item_command(server_cb, session_cb, rpc, line, len, &kSchemaServerCmd);
}

status_t do_schema_servers_cfg(server_cb_t *server_cb, session_cb_t *session_cb,
                               obj_template_t *rpc, const xmlChar *line, uint32_t len) {
    return profile_list_command(server_cb, session_cb, rpc, line, len, &kSchemaServersCmd);
}

status_t do_schema_server(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                          const xmlChar *line, uint32_t len) {
    return profile_set_current_command(server_cb, session_cb, rpc, line, len, change_schema_server);
}

status_t change_schema_server(server_cb_t *, const xmlChar *) { return STATUS_OK; }

status_t connect_named_schema_server(val_value_t *, server_cb_t *) { return STATUS_OK; }

// Also requires the control block itself to count as connected; otherwise, or with a null
// argument, it returns false without logging.
bool check_schema_server_is_connected(server_cb_t *server_cb, const xmlChar *name) {
    if (server_cb == nullptr || name == nullptr || !server_connected(server_cb)) {
        return false;
    }
    const bool up = session_up(server_cb, name);
    log_debug(up ? "\nschema_server  '%s' is connected" : "\nschema_server '%s' is not connected",
              C(name));
    return up;
}

// Takes the first profile in queue order whose session is connected, so queue order is the
// preference. Connected does not mean ready for requests: check_use_schemaserver tests that
// separately with schema_server_session_ready. A profile using another session's device is not
// found here, because the lookup is by profile name.
session_cb_t *find_a_connected_schema_server(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return nullptr;
    }
    if (dlq_empty(&server_cb->schema_server_cfgQ)) {
        log_debug("\nNo connected schema_server is found");
        return nullptr;
    }
    for (auto *cfg = static_cast<schema_server_cfg_t *>(dlq_firstEntry(&server_cb->schema_server_cfgQ));
         cfg != nullptr; cfg = static_cast<schema_server_cfg_t *>(dlq_nextEntry(cfg))) {
        session_cb_t *scb = find_session_cb(server_cb, cfg->name);
        if (scb != nullptr && session_connected(scb)) {
            log_debug("\nFind a connected schema_server  '%s'", C(cfg->name));
            return scb;
        }
    }
    return nullptr;
}

namespace {

// The connected session whose profile shares the saved device 'device_id'.
session_cb_t *find_device_session(server_cb_t *server_cb, const xmlChar *device_id) {
    const device_cfg_t *dev = find_device_cfg(server_cb, device_id);
    if (server_cb == nullptr || dev == nullptr) {
        return nullptr;
    }
    for (auto *scb = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
         scb != nullptr; scb = static_cast<session_cb_t *>(dlq_nextEntry(scb))) {
        // Device profiles are compared by address, not by name, so the session must refer to the
        // very record that find_device_cfg returned. Sessions without a profile cannot match and
        // are passed over.
        if (session_connected(scb) && scb->session_cfg != nullptr &&
            scb->session_cfg->device_cfg == dev) {
            return scb;
        }
    }
    return nullptr;
}

}  // namespace

// STATUS_OK has two meanings. If the device already has a connection, no session is started,
// connect_state becomes 2 and *device_connected is true. Otherwise a session is started under the
// profile's name, connect_state becomes 1 and *device_connected stays false. A missing profile,
// device or user gives STATUS_SKIPPED. The flag pointer may be null.
status_t connect_a_schema_server(server_cb_t *server_cb, const xmlChar *name,
                                 bool *device_connected) {
    if (device_connected != nullptr) {
        *device_connected = false;
    }
    // A null block or name yields no cfg, hence no dev, so the STATUS_SKIPPED return below covers
    // those cases too.
    schema_server_cfg_t *cfg = find_schema_server_cfg(server_cb, name);
    device_cfg_t *dev = cfg != nullptr ? find_device_cfg(server_cb, cfg->device_id) : nullptr;
    if (dev == nullptr) {
        return STATUS_SKIPPED;
    }
    if (check_device_is_connected(server_cb, cfg->device_id)) {
        if (device_connected != nullptr) {
            *device_connected = true;
        }
        cfg->connected = true;
        cfg->connect_state = 2;
        return STATUS_OK;
    }
    user_cfg_t *user = find_user_cfg(server_cb, cfg->user_id);
    if (user == nullptr) {
        return STATUS_SKIPPED;
    }
    status_t res = STATUS_OK;
    // A session profile left from an earlier attempt is reused; a new one is made only when none
    // has this name, so repeated connects do not pile up duplicates.
    if (find_session_cfg(server_cb, cfg->name) == nullptr &&
        session_cfg_for_user_device(server_cb, user, dev, cfg->name, &res) == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    log_debug("\nStart session for schema server '%s'", C(cfg->name));
    res = handle_start_session(server_cb, cfg->name);
    // A reported success is not enough: the callers look the session up by this name afterwards,
    // so a start that left no session record is turned into a failure.
    if (res == STATUS_OK && find_session_cb(server_cb, cfg->name) == nullptr) {
        res = STATUS_OPERATION_FAILED;
    }
    if (res != STATUS_OK) {
        log_debug("\nFailed to start session for schema server '%s'", C(cfg->name));
        return res;
    }
    // State 1 means started, not yet connected, so cfg->connected is left untouched here, unlike
    // in the shared-device case.
    cfg->connect_state = 1;
    return STATUS_OK;
}

// Tries the profiles in queue order and returns the first that is connected, shares a connected
// device or could be started. Failures just move on to the next. The caller reads connect_state to
// learn how to find the session: 2 means through the device, otherwise by name.
schema_server_cfg_t *connect_a_new_schemaserver(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return nullptr;
    }
    log_debug3("\nstart_connect_schema_servers\n");
    for (auto *cfg = static_cast<schema_server_cfg_t *>(dlq_firstEntry(&server_cb->schema_server_cfgQ));
         cfg != nullptr; cfg = static_cast<schema_server_cfg_t *>(dlq_nextEntry(cfg))) {
        if (check_schema_server_is_connected(server_cb, cfg->name) ||
            connect_a_schema_server(server_cb, cfg->name, nullptr) == STATUS_OK) {
            return cfg;
        }
    }
    return nullptr;
}

// Returns 1 as soon as a session is started, 2 if a connected server was met before any failure,
// and 0 otherwise. Queue "A connected, B fails" gives 2, "A fails, B connected" gives 0, and "A
// connected, B started" gives 1.
int check_connect_schema_servers(server_cb_t *server_cb) {
    bool met_connected = false;
    bool failed = false;
    // A null control block makes the list empty, so the result is 0.
    for (auto *cfg = server_cb != nullptr ? static_cast<schema_server_cfg_t *>(
                                                dlq_firstEntry(&server_cb->schema_server_cfgQ))
                                          : nullptr;
         cfg != nullptr; cfg = static_cast<schema_server_cfg_t *>(dlq_nextEntry(cfg))) {
        if (check_schema_server_is_connected(server_cb, cfg->name)) {
            met_connected = met_connected || !failed;
            continue;
        }
        bool device_connected = false;
        if (connect_a_schema_server(server_cb, cfg->name, &device_connected) != STATUS_OK) {
            failed = true;
        } else if (device_connected) {
            met_connected = met_connected || !failed;
        } else {
            // At most one session is started per call; profiles further down the queue are not
            // looked at until the next one.
            return 1;
        }
    }
    return met_connected ? 2 : 0;
}

status_t do_connect_schema_server(server_cb_t *server_cb, session_cb_t *session_cb,
                                  obj_template_t *rpc, const xmlChar *line, uint32_t len) {
    status_t res = STATUS_OK;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    const xmlChar *name = res == STATUS_OK ? profile_parm_text(valset, "name") : nullptr;
    // A parse failure and a missing name both end as STATUS_SKIPPED; the status from get_valset is
    // not passed on. The value set is freed only after the connect, since name was read from it.
    res = name != nullptr ? connect_a_schema_server(server_cb, name, nullptr)
                          : static_cast<status_t>(STATUS_SKIPPED);
    val_free_value(valset);
    return res;
}

bool check_session_retrieval_supported(server_cb_t *, session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        set_error(__FILE__, __LINE__, STATUS_INTERNAL_PTR, 0);
        return false;
    }
    return session_cb->get_schema_ok;
}

// Looks for the ietf-netconf-monitoring module among the advertised capabilities; that is the
// module that defines the get-schema operation.
bool check_session_get_schema_capability(server_cb_t *server_cb, session_cb_t *session_cb,
                                         cap_list_t *caplist) {
    assert(server_cb != nullptr && session_cb != nullptr && caplist != nullptr);
    (void)server_cb;
    (void)session_cb;
    static const xmlChar kMonitoring[] = "ietf-netconf-monitoring";
    // The null test is repeated because assert disappears when NDEBUG is defined.
    return caplist != nullptr && cap_find_modcap(caplist, kMonitoring) != nullptr;
}

// Clears both directions of the link, whichever role this session played. It must run while the
// session and its partners still exist, since it writes into the partner records.
void unlink_schema_server_session(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return;
    }
    session_cb_t *server = session_cb->schema_server_session;
    // The partner's pointer is cleared only if it still points here; by now it may serve another
    // session, whose link must survive.
    if (server != nullptr && server->client_session == session_cb) {
        server->client_session = nullptr;
    }
    session_cb_t *client = session_cb->client_session;
    if (client != nullptr && client->schema_server_session == session_cb) {
        client->schema_server_session = nullptr;
        // A client waiting in mode 5 sees the link gone and goes on without it.
    }
    session_cb->schema_server_session = nullptr;
    session_cb->client_session = nullptr;
}

bool schema_server_session_ready(const session_cb_t *session_cb) {
    // Connected, its own bring-up and module retrieval over: it can take requests.
    return session_cb != nullptr && session_cb->state == MGR_STATE_READY &&
           session_cb->command_mode == CMD_MODE_NONE && !session_bringup_pending(session_cb);
}

// Result 0 means nothing is missing, or the attempt could not be made; 1 means go on without a
// schema server; 2 means a ready server is linked both ways; 3 means the session now waits for one
// to come up.
int check_use_schemaserver(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return 0;
    }
    // Both tests must come out empty: modules can be complete while a submodule is still missing,
    // and that alone is reason to go on.
    if (dlq_empty(&session_cb->searchresultQ) &&
        find_missing_sub_module(server_cb, session_cb) == nullptr) {
        return 0;
    }
    // A schema server's own session never asks another one.
    if (!check_require_schemaserver_autoload(server_cb, session_cb) ||
        session_cb->client_session != nullptr) {
        return 1;
    }
    session_cb_t *server = find_a_connected_schema_server(server_cb);
    schema_server_cfg_t *chosen = nullptr;
    if (server == nullptr) {
        session_cb_t *cur = get_cur_session_cb(server_cb);
        try {
            chosen = connect_a_new_schemaserver(server_cb);
        } catch (...) {
            return 0;
        }
        // Starting a session makes it the current one; the user's stays current.
        if (cur != nullptr && get_cur_session_cb(server_cb) != cur) {
            set_cur_session_cb(server_cb, cur);
        }
        if (chosen == nullptr) {
            // Waiting would never end: the session goes on with what its server gave.
            log_info("\nNo schema server could be connected for session %s.",
                     C(get_session_name(session_cb)));
            return 1;
        }
        // In state 2 no session was started under the profile's name, so a lookup by name would
        // fail; the session that already holds the device is used instead.
        server = chosen->connect_state == 2 ? find_device_session(server_cb, chosen->device_id)
                                            : find_session_cb(server_cb, chosen->name);
    }
    // The device search can return this very session when the schema-server profile names the same
    // device. Linking it would make the session wait for itself.
    if (server == nullptr || server == session_cb) {
        log_info("\nNo schema server session is available for session %s.",
                 C(get_session_name(session_cb)));
        return 1;
    }
    // This forward link is set in both outcomes below; schema_server_hold_step needs it to know
    // which server the session is waiting for.
    session_cb->schema_server_session = server;
    if (schema_server_session_ready(server)) {
        server->client_session = session_cb;
        return 2;
    }
    // The way back is linked once the schema server is ready (check_session_autoload_hold):
    // its own module retrieval must not be taken for this session's.
    log_info("\nA schemaserver is connecting for session %s.",
             session_cb->session_cfg != nullptr ? C(session_cb->session_cfg->name) : "default");
    log_debug("\nSet client  %s command_mode to CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER.",
              C(get_session_name(session_cb)));
    // Marks the session as waiting. This mode also keeps schema_server_session_ready false for it,
    // so it is not used as a schema server meanwhile.
    session_cb->command_mode = CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER;
    return 3;
}

// Returns false when the server is gone or idle, with the link dropped so the session can go on
// alone. True means the link stands, whether the server is ready or still coming up; readiness
// shows in the server's client_session pointing back.
bool schema_server_hold_step(server_cb_t *server_cb, session_cb_t *session_cb) {
    session_cb_t *schema = session_cb->schema_server_session;
    // During the wait only the client points at the schema server: a record that ended
    // meanwhile is recognised by address among the block's records before it is read.
    bool live = false;
    for (auto *scb = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
         scb != nullptr && !live; scb = static_cast<session_cb_t *>(dlq_nextEntry(scb))) {
        live = scb == schema;
    }
    // The order of the two tests matters: state is read only once the address is known to belong
    // to a current record. A null link matches no record and ends here as well.
    if (!live || schema->state == MGR_STATE_IDLE) {
        session_cb->schema_server_session = nullptr;
        return false;
    }
    if (schema_server_session_ready(schema)) {
        schema->client_session = session_cb;
    }
    return true;
}
