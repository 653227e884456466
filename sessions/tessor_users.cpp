// User profiles: login data (user name, password, keys, TLS files) kept per server
// control block and saved in the users file, and the private login record of a session
// profile.

#include "pemb/tessor_users.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_devices.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_profile_store.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_session_cmds.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/val.h"

namespace {

// Gives printf-style log calls a string they can always take, since a null pointer for %s is
// undefined behaviour. The result points into the given text and is not a copy, so it lives only
// as long as that text.
const char *S(const xmlChar *text) { return text != nullptr ? C(text) : ""; }

// The nodes of a "userid" entry, in the order they are written.
enum user_node_t {
    // Each enumerator is an index into kUserNodes, so the two lists must change together. For
    // example UN_SSL_KEY is 8 and kUserNodes[8] is "ssl-key".
    UN_NAME, UN_USER, UN_NO_PASSWORD, UN_PASSWORD, UN_PUBLIC_KEY, UN_PRIVATE_KEY,
    UN_SSL_FALLBACK_OK, UN_SSL_TRUST_STORE, UN_SSL_KEY, UN_SSL_CERTIFICATE, UN_COMMENT,
    UN_COUNT
};
// UN_COUNT fixes the size, so one name too many fails to compile, but one too few leaves a null
// pointer in the last slot without an error.
const char *const kUserNodes[UN_COUNT] = {
    "name",          "user",          "no-password",     "password",
    "public-key",    "private-key",   "ssl-fallback-ok", "ssl-trust-store",
    "ssl-key",       "ssl-certificate", "comment",
};

const profile_store_t kUserStore = {TESSOR_FILE_USERS, "saved-users", "saved users", "user",
                                    "users"};

// Two absent texts count as equal, and an absent text never equals a present one, even an empty
// one. find_user_profile_match relies on this to compare optional fields.
bool same_text(const xmlChar *a, const xmlChar *b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return xml_strcmp(a, b) == 0;
}

// Turns one saved entry into a detached user_cfg_t that the caller must queue or free. On null,
// *res holds the reason.
user_cfg_t *new_user_cfg(const val_value_t *entry, status_t *res) {
    const auto text = [entry](user_node_t n) {
        return profile_entry_text(entry, kUserNodes[n], false);
    };
    // Name and user are the two mandatory texts; when both are missing the error names only the
    // first.
    const xmlChar *name = profile_entry_text(entry, kUserNodes[UN_NAME], true);
    const xmlChar *user = profile_entry_text(entry, kUserNodes[UN_USER], true);
    if (name == nullptr || user == nullptr) {
        log_error("\nError: saved user missing '%s' element",
                  kUserNodes[name == nullptr ? UN_NAME : UN_USER]);
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    // The presence of the node sets the flag; its text is not looked at.
    const bool no_password = text(UN_NO_PASSWORD) != nullptr;
    // A missing ssl-fallback-ok node means true, so an entry that lacks it loads with fallback
    // allowed.
    val_value_t *fallback = profile_entry_leaf(entry, kUserNodes[UN_SSL_FALLBACK_OK]);
    // The texts all have the same pointer type, so the compiler won't notice a swapped pair. The
    // order here is certificate, key, trust store, which differs from the order in kUserNodes. A
    // password stored next to no-password is dropped.
    return create_user_config_ex(name, user, no_password,
                                 no_password ? nullptr : text(UN_PASSWORD),
                                 text(UN_PUBLIC_KEY), text(UN_PRIVATE_KEY),
                                 fallback == nullptr || fallback->boo, text(UN_SSL_CERTIFICATE),
                                 text(UN_SSL_KEY), text(UN_SSL_TRUST_STORE), text(UN_COMMENT),
                                 res);
}

// Callback that load_users hands to profile_store_load, with the ProfileNames of that load as
// cookie. An entry that cannot be built returns its error, while a foreign node or a name already
// used is passed over with STATUS_OK.
status_t take_user_entry(server_cb_t *server_cb, val_value_t *entry, const xmlChar **name,
                         void *cookie) {
    auto *names = static_cast<ProfileNames *>(cookie);
    *name = profile_entry_text(entry, "name", true);
    // The name has been handed back through *name before this test, so the caller gets it for
    // entries of other kinds too.
    if (val_name(entry) == nullptr || xml_strcmp(val_name(entry), X("userid")) != 0) {
        return STATUS_OK;
    }
    status_t res = STATUS_OK;
    user_cfg_t *cfg = new_user_cfg(entry, &res);
    if (cfg == nullptr) {
        log_error("\nError: Create a user config failed (%s)", get_error_string(res));
        return res;
    }
    // "default" is refused because new_user_cfg_clone gives that name to a copy whose source has
    // none. Other names are checked against the queue and the names met so far in this load.
    if (xml_strcmp(cfg->name, X("default")) == 0 ||
        names->taken<user_cfg_t>(&server_cb->user_cfgQ, entry, cfg->name)) {
        log_error("\nError: skipping saved user '%s'; name already used", C(cfg->name));
        // The profile is not in the queue yet, so nothing else would release it.
        free_user_cfg(cfg);
        return STATUS_OK;
    }
    log_debug("\nAdding saved user '%s'", C(cfg->name));
    names->add(cfg->name);
    // From here the queue owns the profile, and clean_user_cfgQ or a delete frees it.
    dlq_enque(cfg, &server_cb->user_cfgQ);
    return STATUS_OK;
}

// Writes the queued users below top in queue order and stops at the first failure, which becomes
// the result.
status_t build_users(server_cb_t *server_cb, val_value_t *top, void *) {
    status_t res = STATUS_OK;
    for (user_cfg_t *cfg = get_first_user_cfg(server_cb); cfg != nullptr && res == STATUS_OK;
         cfg = get_next_user_cfg(cfg)) {
        // Users flagged no_save live in memory only and are left out of the file.
        if (cfg->no_save) {
            continue;
        }
        val_value_t *entry = profile_add_entry(top, "userid", cfg->name, "user", &res);
        // Once res holds an error, each later add does nothing, so the calls below need no checks
        // and entry is not touched after profile_add_entry has failed. Null texts produce no leaf.
        const auto add = [&](user_node_t n, const xmlChar *text) {
            if (res == STATUS_OK && text != nullptr) {
                res = profile_add_leaf(entry, kUserNodes[n], text, "user");
            }
        };
        add(UN_USER, cfg->user);
        // An entry gets either the no-password leaf or the password, not both, which matches how
        // new_user_cfg reads them back.
        if (cfg->no_password) {
            add(UN_NO_PASSWORD, X(""));
        } else {
            add(UN_PASSWORD, cfg->password);
        }
        add(UN_PUBLIC_KEY, cfg->public_key);
        add(UN_PRIVATE_KEY, cfg->private_key);
        // Written for both values, because a missing leaf loads as true and a stored false would
        // otherwise be lost.
        add(UN_SSL_FALLBACK_OK, X(cfg->ssl_fallback_ok ? "true" : "false"));
        add(UN_SSL_TRUST_STORE, cfg->ssl_trust_store);
        add(UN_SSL_KEY, cfg->ssl_key);
        add(UN_SSL_CERTIFICATE, cfg->ssl_certificate);
        add(UN_COMMENT, cfg->comment);
    }
    return res;
}

}  // namespace

// A null file selects the configured users file. build_users supplies the content, and
// profile_store_save handles the store.
status_t save_users(server_cb_t *server_cb, const xmlChar *file) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return profile_store_save(server_cb, &kUserStore,
                              file != nullptr ? file : tessor_vars_get_users_file(),
                              build_users, nullptr);
}

status_t load_users(server_cb_t *server_cb, const xmlChar *file, bool must_exist) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // Lives on the stack for this one load; take_user_entry fills it through the cookie pointer.
    ProfileNames names;
    const xmlChar *path = file != nullptr ? file : tessor_vars_get_users_file();
    status_t res = profile_store_load(server_cb, &kUserStore, path, must_exist,
                                      &server_cb->users_file_found, take_user_entry, &names);
    // Runs whether or not the load succeeded, and is given build_users so that the store can
    // produce the current list. The value returned below is still that of the load itself.
    profile_store_loaded(server_cb, &kUserStore, path, build_users, nullptr);
    // show_users_cfg prints through log_info, so without this test the whole list would appear at
    // the info level on each load.
    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG) {
        log_debug("\n load_users.");
        show_users_cfg(server_cb, HELP_MODE_NORMAL);
    }
    return res;
}

// Builds a profile from copies of all the texts, so the caller keeps its own arguments. The result
// is in no queue and belongs to the caller, who must free it with free_user_cfg if it isn't
// queued. Only name and user are mandatory, and names are not checked for duplicates here.
user_cfg_t *create_user_config_ex(const xmlChar *name, const xmlChar *user, bool no_password,
                                  const xmlChar *password, const xmlChar *public_key,
                                  const xmlChar *private_key, bool ssl_fallback_ok,
                                  const xmlChar *ssl_certificate, const xmlChar *ssl_key,
                                  const xmlChar *ssl_trust_store, const xmlChar *comment,
                                  status_t *res) {
    if (res == nullptr) {
        return nullptr;
    }
    if (name == nullptr || user == nullptr) {
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    // Zeroed memory matters: text fields not yet copied stay null, so free_user_cfg can release a
    // half-filled profile.
    auto *cfg = static_cast<user_cfg_t *>(calloc(1, sizeof(user_cfg_t)));
    bool ok = cfg != nullptr;
    if (ok) {
        cfg->no_password = no_password;
        cfg->ssl_fallback_ok = ssl_fallback_ok;
        // The chain stops at the first copy that fails, leaving the remaining fields null.
        ok = profile_copy_text(name, &cfg->name) && profile_copy_text(user, &cfg->user) &&
             profile_copy_text(password, &cfg->password) &&
             profile_copy_text(public_key, &cfg->public_key) &&
             profile_copy_text(private_key, &cfg->private_key) &&
             profile_copy_text(ssl_certificate, &cfg->ssl_certificate) &&
             profile_copy_text(ssl_key, &cfg->ssl_key) &&
             profile_copy_text(ssl_trust_store, &cfg->ssl_trust_store) &&
             profile_copy_text(comment, &cfg->comment);
    }
    // Reached both when calloc failed and when a copy failed; free_user_cfg accepts the null
    // pointer of the first case.
    if (!ok) {
        free_user_cfg(cfg);
        *res = STATUS_INTERNAL_MEM;
        log_error("\nError: Create a user profile failed (%s)", get_error_string(*res));
        return nullptr;
    }
    *res = STATUS_OK;
    return cfg;
}

// Same as create_user_config_ex, with the comment left null.
user_cfg_t *create_user_config(const xmlChar *name, const xmlChar *user, bool no_password,
                               const xmlChar *password, const xmlChar *public_key,
                               const xmlChar *private_key, bool ssl_fallback_ok,
                               const xmlChar *ssl_certificate, const xmlChar *ssl_key,
                               const xmlChar *ssl_trust_store, status_t *res) {
    return create_user_config_ex(name, user, no_password, password, public_key, private_key,
                                 ssl_fallback_ok, ssl_certificate, ssl_key, ssl_trust_store,
                                 nullptr, res);
}

// Makes an independent copy, so either profile can be freed without touching the other. The
// no_save flag is not carried over: the copy starts with it cleared and build_users will write it
// once it is queued. res must not be null when src is null.
user_cfg_t *new_user_cfg_clone(const xmlChar *name, const user_cfg_t *src, status_t *res) {
    if (src == nullptr) {
        *res = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    // A null name keeps the name of the source, or "default" if that has none either.
    if (name == nullptr) {
        name = src->name != nullptr ? src->name : X("default");
    }
    return create_user_config_ex(name, src->user, src->no_password, src->password,
                                 src->public_key, src->private_key, src->ssl_fallback_ok,
                                 src->ssl_certificate, src->ssl_key, src->ssl_trust_store,
                                 src->comment, res);
}

// Releases the profile and all its texts, and accepts null. It does not unlink, so a queued
// profile must be removed from user_cfgQ first, and no session profile may still point at it.
void free_user_cfg(user_cfg_t *user_cfg) {
    if (user_cfg == nullptr) {
        return;
    }
    // The password is wiped before its memory goes back to the heap. A plain memset here could be
    // dropped by the compiler as a dead store, which explicit_bzero prevents. strlen needs the
    // null test.
    if (user_cfg->password != nullptr) {
        explicit_bzero(user_cfg->password, strlen(reinterpret_cast<char *>(user_cfg->password)));
    }
    free(user_cfg->name);
    free(user_cfg->user);
    free(user_cfg->password);
    free(user_cfg->public_key);
    free(user_cfg->private_key);
    free(user_cfg->ssl_certificate);
    free(user_cfg->ssl_key);
    free(user_cfg->ssl_trust_store);
    free(user_cfg->comment);
    free(user_cfg);
}

// Exact match on the name, first hit in queue order. Null arguments give null, which lets
// check_user_is_in_use and check_user_is_connected pass theirs on unchecked. The queue keeps
// ownership of the result.
user_cfg_t *find_user_cfg(server_cb_t *server_cb, const xmlChar *name) {
    if (server_cb == nullptr || name == nullptr) {
        return nullptr;
    }
    for (user_cfg_t *cfg = get_first_user_cfg(server_cb); cfg != nullptr;
         cfg = get_next_user_cfg(cfg)) {
        if (cfg->name != nullptr && xml_strcmp(cfg->name, name) == 0) {
            return cfg;
        }
    }
    return nullptr;
}

// Compares addresses, not names: a clone with the same name and data is not a saved user. The
// given pointer is not dereferenced.
bool user_cfg_is_saved(server_cb_t *server_cb, const user_cfg_t *user_cfg) {
    if (server_cb == nullptr || user_cfg == nullptr) {
        return false;
    }
    for (user_cfg_t *cfg = get_first_user_cfg(server_cb); cfg != nullptr;
         cfg = get_next_user_cfg(cfg)) {
        if (cfg == user_cfg) {
            return true;
        }
    }
    return false;
}

// Accepting null here and in get_next_user_cfg lets the loops in this code run zero times on a
// null server.
user_cfg_t *get_first_user_cfg(server_cb_t *server_cb) {
    return server_cb != nullptr ? static_cast<user_cfg_t *>(dlq_firstEntry(&server_cb->user_cfgQ))
                                : nullptr;
}

// Reads the link stored in the profile itself, so a loop that frees profiles must call this before
// the free, as clear_users does.
user_cfg_t *get_next_user_cfg(user_cfg_t *user_cfg) {
    return user_cfg != nullptr ? static_cast<user_cfg_t *>(dlq_nextEntry(user_cfg)) : nullptr;
}

// Takes ownership only when it returns STATUS_OK; on a missing argument or a duplicate name the
// caller still has to free the profile.
status_t add_user_cfg(server_cb_t *server_cb, user_cfg_t *user_cfg) {
    if (server_cb == nullptr || user_cfg == nullptr || user_cfg->name == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    if (find_user_cfg(server_cb, user_cfg->name) != nullptr) {
        return STATUS_DUPLICATE_ENTRY;
    }
    dlq_enque(user_cfg, &server_cb->user_cfgQ);
    return STATUS_OK;
}

// Wider than check_user_is_connected: a session profile that merely refers to the user counts,
// connected or not. An unknown name, or a null server, yields false before any queue is read.
bool check_user_is_in_use(server_cb_t *server_cb, const xmlChar *name) {
    user_cfg_t *saved = find_user_cfg(server_cb, name);
    if (saved == nullptr) {
        return false;
    }
    for (session_cfg_t *scfg = get_first_session_cfg(server_cb); scfg != nullptr;
         scfg = get_next_session_cfg(scfg)) {
        // Session profiles hold a plain pointer to the saved user, so identity is the right test
        // and the names need no comparison.
        if (scfg->user_cfg == saved) {
            return true;
        }
    }
    // So is the saved profile a named connect holds until its session is up.
    for (auto *scb = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
         scb != nullptr; scb = static_cast<session_cb_t *>(dlq_nextEntry(scb))) {
        if (scb->connect_replaced_cfg != nullptr && scb->connect_replaced_cfg->user_cfg == saved) {
            return true;
        }
    }
    return false;
}

// True only if a session that is up now runs with this very profile. A session using a separate
// copy of the same login doesn't count.
bool check_user_is_connected(server_cb_t *server_cb, const xmlChar *name) {
    user_cfg_t *saved = find_user_cfg(server_cb, name);
    if (saved == nullptr) {
        return false;
    }
    for (auto *scb = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
         scb != nullptr; scb = static_cast<session_cb_t *>(dlq_nextEntry(scb))) {
        // A session control block can have no session profile, so the pointer is tested before it
        // is followed.
        if (session_connected(scb) && scb->session_cfg != nullptr &&
            scb->session_cfg->user_cfg == saved) {
            return true;
        }
    }
    return false;
}

// Refuses while the user is in use, because session profiles point straight at it and would be
// left with freed memory. A name that isn't found counts as success, so a repeated delete is
// harmless.
status_t delete_one_user(server_cb_t *server_cb, const xmlChar *name) {
    if (check_user_is_in_use(server_cb, name)) {
        log_error("\nError: cannot delete user '%s' because it is in use.", S(name));
        return STATUS_OPERATION_FAILED;
    }
    user_cfg_t *cfg = find_user_cfg(server_cb, name);
    if (cfg != nullptr) {
        // Unlinking comes first, since the queue link is part of the memory that is about to be
        // freed.
        dlq_remove(cfg);
        free_user_cfg(cfg);
    }
    return STATUS_OK;
}

// Puts user_cfg in the place of the saved user called name. Only a connected user blocks this;
// idle session profiles are moved to the new one. On STATUS_OK the queue owns user_cfg, and on an
// error it stays with the caller.
status_t swap_usercfg(server_cb_t *server_cb, const xmlChar *name, user_cfg_t *user_cfg) {
    if (server_cb == nullptr || name == nullptr || user_cfg == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (check_user_is_connected(server_cb, name)) {
        log_error("\nError: cannot delete user '%s' because it is in use.", C(name));
        return STATUS_RESOURCE_IN_USE;
    }
    user_cfg_t *old = find_user_cfg(server_cb, name);
    // With nothing to replace, this is a plain append.
    if (old == nullptr) {
        dlq_enque(user_cfg, &server_cb->user_cfgQ);
        return STATUS_OK;
    }
    // Inserting behind the old profile before removing it keeps the position in the list: A, old,
    // B becomes A, old, new, B and then A, new, B.
    dlq_insertAfter(user_cfg, old);
    dlq_remove(old);
    // Must run before old is freed below, as these session profiles would otherwise keep a pointer
    // to released memory.
    for (session_cfg_t *scfg = get_first_session_cfg(server_cb); scfg != nullptr;
         scfg = get_next_session_cfg(scfg)) {
        if (scfg->user_cfg == old) {
            scfg->user_cfg = user_cfg;
        }
    }
    free_user_cfg(old);
    return STATUS_OK;
}

// Looks for a saved user with the same login data, whatever its name. TLS files, fallback flag and
// comment are not compared, so profiles differing only in those match too, and the first in queue
// order wins. A null password matches only a null password.
user_cfg_t *find_user_profile_match(server_cb_t *server_cb, const xmlChar *user,
                                    bool no_password, const xmlChar *password,
                                    const xmlChar *public_key, const xmlChar *private_key) {
    for (user_cfg_t *cfg = get_first_user_cfg(server_cb); cfg != nullptr;
         cfg = get_next_user_cfg(cfg)) {
        if (same_text(cfg->user, user) && cfg->no_password == no_password &&
            same_text(cfg->password, password) && same_text(cfg->public_key, public_key) &&
            same_text(cfg->private_key, private_key)) {
            return cfg;
        }
    }
    return nullptr;
}

// Empties the queue without the in-use test that clear_users makes, so session profiles must not
// follow their user_cfg afterwards.
void clean_user_cfgQ(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    while (!dlq_empty(&server_cb->user_cfgQ)) {
        free_user_cfg(static_cast<user_cfg_t *>(dlq_deque(&server_cb->user_cfgQ)));
    }
}

// Prints one user in the detail that mode asks for.
void show_user_cfg(server_cb_t *server_cb, const user_cfg_t *cfg, uint32_t mode) {
    if (cfg == nullptr) {
        return;
    }
    // Looked up by name, so for a profile that isn't queued this tells the state of the saved user
    // with the same name, or false if there is none.
    const bool connected = check_user_is_connected(server_cb, cfg->name);
    // The output below uses only this masked form and never cfg->password itself.
    const char *password = profile_password_mask(cfg->password);
    switch (mode) {
    case HELP_MODE_BRIEF:
        log_info("\nUser '%s' %s %s %s", S(cfg->name), S(cfg->user), password,
                 connected ? "*" : "");
        return;
    // Full mode prints the normal block first and then adds the key, TLS and comment lines.
    case HELP_MODE_NORMAL:
    case HELP_MODE_FULL:
        log_info("\nUser '%s':\n   user: %s\n   password: %s\n   connected: %s\n", S(cfg->name),
                 S(cfg->user), password, connected ? "true" : "false");
        if (mode == HELP_MODE_FULL) {
            log_info("   public-key: %s\n   private-key: %s\n   ssl-fallback-ok: %s\n"
                     "   ssl-certificate: %s\n   ssl-key: %s\n   ssl-trust-store: %s\n"
                     "   comment: %s\n",
                     S(cfg->public_key), S(cfg->private_key),
                     cfg->ssl_fallback_ok ? "true" : "false", S(cfg->ssl_certificate),
                     S(cfg->ssl_key), S(cfg->ssl_trust_store), S(cfg->comment));
        }
        return;
    default:
        set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        return;
    }
}

// Lists the users in queue order, but only if profile_list_head, which gets the count and the file
// details, returns true.
void show_users_cfg(server_cb_t *server_cb, uint32_t mode) {
    if (server_cb == nullptr ||
        !profile_list_head(&kUserStore, dlq_count(&server_cb->user_cfgQ), server_cb->users_file_found,
                           server_cb->users_file, tessor_vars_get_users_file())) {
        return;
    }
    for (user_cfg_t *cfg = get_first_user_cfg(server_cb); cfg != nullptr;
         cfg = get_next_user_cfg(cfg)) {
        show_user_cfg(server_cb, cfg, mode);
    }
}

namespace {

// "save": the current session's user under a new name.
status_t save_current_user(server_cb_t *server_cb, const val_value_t *, const xmlChar *save) {
    status_t res = STATUS_OK;
    session_cb_t *cur = get_cur_session_cb(server_cb);
    if (cur == nullptr || !session_connected(cur) || cur->session_cfg == nullptr) {
        log_error("\nError: cannot save current user because current session has not "
                  "been active");
        return res;
    }
    // This test and the next keep a user that something still refers to from being replaced; they
    // only differ in what is logged.
    if (check_user_is_connected(server_cb, save)) {
        log_debug("\nUserId '%s' is active.", C(save));
        return res;
    }
    if (check_user_is_in_use(server_cb, save)) {
        log_debug("\nUserId '%s' is in use.", C(save));
        return res;
    }
    // Read once before anything changes, as it selects both the message and whether an old profile
    // has to be deleted below.
    const bool exists = find_user_cfg(server_cb, save) != nullptr;
    log_info(exists ? "\nReplacing saved user '%s' with current user info"
                    : "\nSaving current user as '%s'",
             C(save));
    update_tessor_param_change_flag(TESSOR_FILE_USERS, true);
    if (cur->session_cfg->user_cfg == nullptr) {
        log_error("\nError: Missing current user info");
        return res;
    }
    // The copy is made before the old user is deleted, so running out of memory leaves the saved
    // user as it was.
    user_cfg_t *copy = new_user_cfg_clone(save, cur->session_cfg->user_cfg, &res);
    if (copy != nullptr && exists && delete_one_user(server_cb, save) != STATUS_OK) {
        log_error("\nFailed to replace the saved user '%s'", C(save));
        // The copy was never queued, so it has to be freed here.
        free_user_cfg(copy);
        copy = nullptr;
    }
    if (copy != nullptr) {
        // Queued without a duplicate check: the name was either unused or has just been freed by
        // delete_one_user.
        dlq_enque(copy, &server_cb->user_cfgQ);
    }
    return res;
}

// The create form is taken with any of "create", "user-name" and "password"; it makes a
// user only with "create" and "user-name".
bool is_user_create(const val_value_t *valset) {
    return profile_parm_text(valset, "create") != nullptr ||
           profile_parm_text(valset, "user-name") != nullptr ||
           profile_parm_text(valset, "password") != nullptr;
}

status_t create_user(server_cb_t *server_cb, const val_value_t *valset) {
    const xmlChar *create = profile_parm_text(valset, "create");
    const xmlChar *user_name = profile_parm_text(valset, "user-name");
    const xmlChar *password = profile_parm_text(valset, "password");
    const bool no_password = profile_parm_text(valset, "no-password") != nullptr;
    if (create == nullptr || user_name == nullptr) {
        return STATUS_OK;
    }
    log_debug("\nThe user name '%s' ", C(user_name));
    if (no_password) {
        log_debug("\nThe user has no password");
    }
    // Needed because the new profile is queued directly below, without the duplicate check in
    // add_user_cfg.
    if (find_user_cfg(server_cb, create) != nullptr) {
        log_error("\nThis user-id already exists '%s' ", C(create));
        return STATUS_DUPLICATE_ENTRY;
    }
    status_t res = STATUS_OK;
    // no-password wins if a password is given as well. Fallback starts as true, the same default
    // new_user_cfg uses for a missing node, and keys and TLS files start out unset.
    user_cfg_t *cfg = create_user_config(create, user_name, no_password,
                                         no_password ? nullptr : password, nullptr, nullptr,
                                         true, nullptr, nullptr, nullptr, &res);
    if (cfg != nullptr) {
        dlq_enque(cfg, &server_cb->user_cfgQ);
        // The password never reaches a display or a log.
        log_info("\nA new user is created: user-id=%s name=%s password=%s", C(create),
                 C(user_name), profile_password_mask(cfg->password));
    }
    return res;
}

}  // namespace

namespace {

// Adapter for the two command tables, giving the shared list and item commands access to the
// queue.
dlq_hdrT *user_list(server_cb_t *server_cb) { return &server_cb->user_cfgQ; }
// Returns the address of the field rather than its text, so the shared command can also replace
// the pointer.
xmlChar **users_saved(server_cb_t *server_cb) { return &server_cb->users_file; }

// Users a session profile shares stay (said).
void clear_users(server_cb_t *server_cb) {
    user_cfg_t *cfg = get_first_user_cfg(server_cb);
    while (cfg != nullptr) {
        // Fetched before cfg may be freed, because the link is stored inside cfg.
        user_cfg_t *next = get_next_user_cfg(cfg);
        if (check_user_is_in_use(server_cb, cfg->name)) {
            log_info("\nCannot delete user '%s' because it is in use.", S(cfg->name));
        } else {
            dlq_remove(cfg);
            free_user_cfg(cfg);
        }
        cfg = next;
    }
}

// Ties the shared list command to the users. The initialisers are positional, so they must follow
// the field order of profile_list_cmd_t, and a swap of load_users and save_users would fail only
// because their signatures differ.
const profile_list_cmd_t kUsersCmd = {
    &kUserStore,
    "\nError: user(s) active, cannot clear all users\n",
    user_list,
    clear_users,
    tessor_vars_get_users_file,
    load_users,
    save_users,
    users_saved,
    show_users_cfg,
};

// Wraps find_user_cfg because the table wants a function returning void *, and function pointers
// with different return types do not convert implicitly.
void *find_user(server_cb_t *server_cb, const xmlChar *name) {
    return find_user_cfg(server_cb, name);
}

// Casts back to the type that find_user handed out as void *.
void show_user(server_cb_t *server_cb, const void *cfg, uint32_t mode) {
    show_user_cfg(server_cb, static_cast<const user_cfg_t *>(cfg), mode);
}

// Ties the shared single-item command to the users, again by position. Deletion goes through
// delete_one_user, so the in-use rule holds for that path too.
const profile_item_cmd_t kUserCmd = {
    &kUserStore,
    nullptr,
    user_list,
    find_user,
    check_user_is_in_use,
    delete_one_user,
    "Deleted",
    save_current_user,
    is_user_create,
    create_user,
    show_user,
};

}  // namespace

// The parsing and the choice of action are left to profile_item_command, which calls back through
// kUserCmd.
status_t do_user_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len) {
    return profile_item_command(server_cb, session_cb, rpc, line, len, &kUserCmd);
}

status_t do_users_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len) {
    return profile_list_command(server_cb, session_cb, rpc, line, len, &kUsersCmd);
}

status_t do_user(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                 const xmlChar *line, uint32_t len) {
    return profile_set_current_command(server_cb, session_cb, rpc, line, len, change_user);
}

status_t change_user(server_cb_t *, const xmlChar *) { return STATUS_OK; }

status_t connect_named_user(val_value_t *, server_cb_t *) { return STATUS_OK; }

// Finds the session profile of that name or makes one for the pair. session_cfgQ owns the result,
// so the caller must not free it. A profile that already exists is returned as it stands, without
// comparing its user and device.
session_cfg_t *session_cfg_for_user_device(server_cb_t *server_cb, user_cfg_t *user,
                                           device_cfg_t *device, const xmlChar *name,
                                           status_t *res) {
    if (server_cb == nullptr || user == nullptr || device == nullptr || res == nullptr) {
        if (res != nullptr) {
            *res = STATUS_INTERNAL_PTR;
        }
        return nullptr;
    }
    // Declared outside the block because name may point into its buffer until the function
    // returns.
    std::string joined;
    if (name == nullptr) {
        // User "ann" and device "r1" give the name "ann-to-r1".
        joined = std::string(C(user->name)) + "-to-" + C(device->name);
        name = X(joined.c_str());
    }
    add_server_cb_alias(server_cb, name);
    session_cfg_t *cfg = find_session_cfg(server_cb, name);
    if (cfg != nullptr) {
        *res = STATUS_OK;
        return cfg;
    }
    cfg = malloc_session_cfg();
    // The profile needs its own copy of the name, since joined is destroyed on return.
    if (cfg == nullptr || !profile_copy_text(name, &cfg->name)) {
        free(cfg);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    // Both are borrowed pointers to saved profiles. This reference is what makes
    // check_user_is_in_use return true for the user from now on.
    cfg->user_cfg = user;
    cfg->device_cfg = device;
    dlq_enque(cfg, &server_cb->session_cfgQ);
    *res = STATUS_OK;
    return cfg;
}

// Connects a saved user to a saved device. Both are looked up in the server control block chosen
// by the session name, or by "default" without one. An unknown user or device gives STATUS_SKIPPED
// before any session profile is made.
status_t connect_user_to_device(const xmlChar *user_id, const xmlChar *device_name,
                                const xmlChar *session_name) {
    server_cb_t *server_cb = get_server_cb(session_name != nullptr ? session_name : X("default"), true);
    user_cfg_t *user = find_user_cfg(server_cb, user_id);
    if (user == nullptr) {
        log_error("\nError: user profile '%s' is not found", S(user_id));
        return STATUS_SKIPPED;
    }
    device_cfg_t *device = find_device_cfg(server_cb, device_name);
    if (device == nullptr) {
        log_error("\nError: device profile '%s' is not found", S(device_name));
        return STATUS_SKIPPED;
    }
    // Without a session name there is nothing to look up yet; the joined name is built in
    // session_cfg_for_user_device.
    session_cfg_t *cfg = session_name != nullptr ? find_session_cfg(server_cb, session_name) : nullptr;
    if (cfg == nullptr) {
        status_t res = STATUS_OK;
        cfg = session_cfg_for_user_device(server_cb, user, device, session_name, &res);
        if (cfg == nullptr) {
            return STATUS_OPERATION_FAILED;
        }
        log_debug("\nAdding saved session '%s'", C(cfg->name));
    } else if (cfg->user_cfg != user || cfg->device_cfg != device) {
        // A given session name may be reused only for the same user and device, compared by
        // address, so an existing session profile is never silently pointed elsewhere.
        log_error("\nError: session name is already used '%s'", C(session_name));
        return STATUS_INVALID_VALUE;
    }
    // Starts the session by the name in the profile, which also covers the case where session_name
    // is null.
    return handle_start_session(server_cb, cfg->name);
}
