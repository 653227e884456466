// The one store behind the five profile files: read a container of "tessor" from the
// configuration text, write it back merged with what other clients saved.

#include "pemb/tessor_profile_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_file_merge.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_secret_files.h"
#include "qorv/conf.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/private_file.h"
#include "qorv/qorvmod.h"

namespace {

struct FreeText {
    void operator()(xmlChar *p) const { free(p); }
};
using text_ptr = std::unique_ptr<xmlChar, FreeText>;

struct FreeVal {
    void operator()(val_value_t *v) const { val_free_value(v); }
};
using val_ptr = std::unique_ptr<val_value_t, FreeVal>;

obj_template_t *store_top(const profile_store_t *store) {
    qorv_module_t *mod = get_tessor_mod();
    return mod != nullptr ? obj_find_template_top(mod, nullptr, X(store->container)) : nullptr;
}

uint32_t kind_bit(uint32_t kind) { return kind < 32 ? (1u << kind) : 0u; }

// The entries of the default file a load just read, by kind, until the module's load is
// done and the merge's baseline can be taken (profile_store_loaded).
struct read_entries_t {
    std::string path;
    tessor_file_entries_t entries;  // texts only: the tree read is gone by then
};
std::map<uint32_t, read_entries_t> &just_read() {
    static std::map<uint32_t, read_entries_t> table;
    return table;
}

// The files of each kind whose last load stopped part way: the exit's save leaves them as
// they are. The kind's bit of the block's mark says whether any file of the kind is kept
// here (a new block starts with none); while a load runs, the bit collects that load's
// own failure (the profile modules set it for an entry they could not take in), and the
// load's end hands it to the file it read.
std::map<uint32_t, std::set<std::string>> &incomplete_files() {
    static std::map<uint32_t, std::set<std::string>> table;
    return table;
}

// The file's name as the guard keys it: expanded, else as given.
std::string guard_key(const xmlChar *file) {
    status_t res = STATUS_OK;
    text_ptr expanded(qorv_get_source(file, &res));
    return expanded != nullptr && res == STATUS_OK ? std::string(C(expanded.get())) : C(file);
}

// Sets or clears the guard of 'file'; the kind's bit then tells whether any is left.
void guard_file(server_cb_t *server_cb, uint32_t kind, const xmlChar *file, bool incomplete) {
    std::set<std::string> &files = incomplete_files()[kind];
    if (incomplete) {
        files.insert(guard_key(file));
    } else {
        files.erase(guard_key(file));
    }
    if (files.empty()) {
        server_cb->profile_load_failed &= ~kind_bit(kind);
    } else {
        server_cb->profile_load_failed |= kind_bit(kind);
    }
}

// The schema nodes of the save running on this thread (builders run on the saving
// thread only).
thread_local ProfileSchemaNodes *current_save = nullptr;

struct SaveScope {
    ProfileSchemaNodes nodes;
    ProfileSchemaNodes *outer = current_save;
    SaveScope() { current_save = &nodes; }
    ~SaveScope() { current_save = outer; }
};

obj_template_t *child_obj(const val_value_t *parent, const char *node) {
    if (parent == nullptr || parent->obj == nullptr) {
        return nullptr;
    }
    return current_save != nullptr ? current_save->find(parent->obj, node)
                                   : obj_find_child(parent->obj, nullptr, X(node));
}

// The command's input set; NULL with the parse failure in *res (a set that needed no
// input, 2001, is success).
val_value_t *command_input(server_cb_t *server_cb, session_cb_t *session_cb,
                           obj_template_t *rpc, const xmlChar *line, uint32_t len,
                           status_t *res) {
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, res);
    if (*res != STATUS_OK && *res != STATUS_SKIPPED) {
        val_free_value(valset);
        return nullptr;
    }
    *res = STATUS_OK;
    return valset;
}

// TRUE when the parser kept a node of the tree with a value its type refuses.
bool holds_invalid_value(const val_value_t *val) {
    for (val_value_t *child = val_get_first_child(val); child != nullptr;
         child = val_get_next_child(child)) {
        if (child->res != STATUS_OK || holds_invalid_value(child)) {
            return true;
        }
    }
    return false;
}

// An empty tree of the store's top container, for a load or a save; NULL with the
// status when the client's module lacks it (logged) or memory runs out.
val_value_t *new_store_tree(const profile_store_t *store, bool loading, status_t *res) {
    obj_template_t *top = store_top(store);
    if (top == nullptr) {
        if (loading) {
            log_error("\nError: tessor.yang is missing or wrong version; no saved %s loaded",
                      store->plural);
        } else {
            log_error("\nError: tessor.yang is missing or wrong version; no %s saved",
                      store->plural);
        }
        *res = STATUS_OPERATION_FAILED;
        return nullptr;
    }
    val_value_t *val = val_new_value();
    if (val == nullptr) {
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    val_init_from_template(val, top);
    *res = STATUS_OK;
    return val;
}

// The container that 'fn' builds; NULL with the status.
val_value_t *build_store_tree(server_cb_t *server_cb, const profile_store_t *store,
                              profile_build_fn_t fn, void *cookie, status_t *res) {
    val_ptr val(new_store_tree(store, false, res));
    if (val == nullptr) {
        return nullptr;
    }
    SaveScope scope;
    *res = fn(server_cb, val.get(), cookie);
    return *res == STATUS_OK ? val.release() : nullptr;
}

}  // namespace

obj_template_t *ProfileSchemaNodes::find(obj_template_t *parent, const char *node) {
    auto key = std::make_pair(parent, std::string_view(node));
    auto it = nodes_.find(key);
    if (it != nodes_.end()) {
        return it->second;
    }
    obj_template_t *obj = obj_find_child(parent, nullptr, X(node));
    nodes_.emplace(key, obj);
    return obj;
}

status_t profile_store_load(server_cb_t *server_cb, const profile_store_t *store,
                            const xmlChar *file, bool must_exist, bool *found,
                            profile_entry_fn_t fn, void *cookie) {
    bool found_dummy = false;
    bool &was_found = found != nullptr ? *found : found_dummy;
    was_found = false;
    if (server_cb == nullptr || store == nullptr || file == nullptr || fn == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // From here to profile_store_loaded the kind's bit is this load's own mark.
    if ((server_cb->profile_load_failed & kind_bit(store->kind)) == 0) {
        incomplete_files()[store->kind].clear();   // left by a block that is gone
    }
    server_cb->profile_load_failed &= ~kind_bit(store->kind);
    status_t res = STATUS_OK;
    val_ptr val(new_store_tree(store, true, &res));
    if (val == nullptr) {
        return res;
    }
    text_ptr expanded(qorv_get_source(file, &res));
    if (expanded == nullptr || res != STATUS_OK) {
        return res != STATUS_OK ? res : status_t{STATUS_INTERNAL_MEM};
    }
    res = conf_parse_val_from_filespec_ex(expanded.get(), X(store->label), val.get(), false,
                                          must_exist, &was_found);
    if (was_found && tessor_file_holds_secrets(store->kind)) {
        private_file_warn(C(expanded.get()), QORV_PRIVATE_ANY_ACCESS);
    }
    if (res != STATUS_OK && was_found) {
        // A file this client cannot read keeps what it holds: no autosave over it.
        server_cb->profile_load_failed |= kind_bit(store->kind);
        log_error("\nError: %s file '%s' not loaded (%s); the file is not saved "
                  "automatically\n",
                  store->label, C(file), get_error_string(res));
    }
    if (res != STATUS_OK || !was_found) {
        return res;
    }
    if (is_def_tessor_file(store->kind, expanded.get())) {
        read_entries_t &read = just_read()[store->kind];
        read.path = C(expanded.get());
        read.entries = tessor_conf_entries(val.get());
        for (auto &entry : read.entries) {
            entry.item = nullptr;
        }
    }
    for (val_value_t *entry = val_get_first_child(val.get()); entry != nullptr;
         entry = val_get_next_child(entry)) {
        const xmlChar *name = nullptr;
        res = fn(server_cb, entry, &name, cookie);
        if (res != STATUS_OK) {
            // What came before stays; the file keeps what this client could not take in,
            // so the exit must not write the shorter list over it.
            server_cb->profile_load_failed |= kind_bit(store->kind);
            log_error("\nError: %s file '%s': %s '%s' not loaded (%s); the entries after it "
                      "are not loaded and the file is not saved automatically\n",
                      store->label, C(file), val_name(entry) != nullptr ? C(val_name(entry)) : "entry",
                      name != nullptr ? C(name) : "", get_error_string(res));
            return res;
        }
    }
    if (holds_invalid_value(val.get())) {
        // The parser named the value; the profiles load without it, and the file keeps it
        // for the user to mend.
        server_cb->profile_load_failed |= kind_bit(store->kind);
    }
    return update_def_tessor_file_mtime(store->kind, expanded.get());
}

void profile_store_loaded(server_cb_t *server_cb, const profile_store_t *store,
                          const xmlChar *file, profile_build_fn_t fn, void *cookie) {
    if (server_cb == nullptr || store == nullptr || file == nullptr || fn == nullptr) {
        return;
    }
    // The load is over: its mark goes to the file it read, and a file read whole is free
    // again. The guards of other files stay as they were.
    const bool incomplete = (server_cb->profile_load_failed & kind_bit(store->kind)) != 0;
    guard_file(server_cb, store->kind, file, incomplete);
    auto read = just_read().find(store->kind);
    if (read == just_read().end()) {
        return;  // no default file read (missing, or not parsed)
    }
    const read_entries_t entries = std::move(read->second);
    just_read().erase(read);
    status_t res = STATUS_OK;
    text_ptr expanded(qorv_get_source(file, &res));
    if (expanded == nullptr || res != STATUS_OK || entries.path != C(expanded.get())) {
        return;
    }
    val_ptr mine(build_store_tree(server_cb, store, fn, cookie, &res));
    if (mine != nullptr) {
        tessor_file_loaded(store->kind, expanded.get(), &entries.entries,
                           tessor_conf_entries(mine.get()));
    }
}

status_t profile_store_save(server_cb_t *server_cb, const profile_store_t *store,
                            const xmlChar *file, profile_build_fn_t fn, void *cookie) {
    if (server_cb == nullptr || store == nullptr || file == nullptr || fn == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = STATUS_OK;
    val_ptr val(build_store_tree(server_cb, store, fn, cookie, &res));
    if (val == nullptr) {
        return res;
    }
    TessorConfFile format(store_top(store), store->label);
    res = tessor_file_save_merged(store->kind, file, tessor_conf_entries(val.get()), format);
    if (res == STATUS_OK && (server_cb->profile_load_failed & kind_bit(store->kind)) != 0) {
        guard_file(server_cb, store->kind, file, false);   // written as the user asked
    }
    return res;
}

bool profile_store_autosave_ok(server_cb_t *server_cb, uint32_t kind, const xmlChar *file) {
    if (server_cb == nullptr || file == nullptr ||
        (server_cb->profile_load_failed & kind_bit(kind)) == 0) {
        return true;
    }
    const std::set<std::string> &files = incomplete_files()[kind];
    if (files.find(guard_key(file)) == files.end()) {
        return true;
    }
    log_warn("\nWarning: '%s' was not loaded completely; not saved automatically\n",
             file != nullptr ? C(file) : "");
    return false;
}

const xmlChar *profile_leaf_text(const val_value_t *leaf, bool as_is) {
    if (leaf == nullptr || (!as_is && leaf->res != STATUS_OK)) {
        return nullptr;
    }
    return leaf->str != nullptr ? leaf->str : X("");
}

val_value_t *profile_leaf_valid(val_value_t *leaf) {
    return leaf != nullptr && leaf->res == STATUS_OK ? leaf : nullptr;
}

const xmlChar *profile_entry_text(const val_value_t *entry, const char *node, bool as_is) {
    return profile_leaf_text(val_find_child(entry, nullptr, X(node)), as_is);
}

val_value_t *profile_entry_leaf(const val_value_t *entry, const char *node) {
    return profile_leaf_valid(val_find_child(entry, nullptr, X(node)));
}

val_value_t *profile_add_entry(val_value_t *top, const char *list, const xmlChar *name,
                               const char *what, status_t *res) {
    obj_template_t *obj = child_obj(top, list);
    if (obj == nullptr) {
        log_error("\nError: saved %s missing '%s' element", what, list);
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    val_value_t *entry = val_new_value();
    if (entry == nullptr) {
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    val_init_from_template(entry, obj);
    val_add_child(entry, top);
    *res = profile_add_leaf(entry, "name", name, what);
    return *res == STATUS_OK ? entry : nullptr;
}

status_t profile_add_leaf(val_value_t *parent, const char *node, const xmlChar *text,
                          const char *what) {
    obj_template_t *obj = child_obj(parent, node);
    if (obj == nullptr) {
        log_error("\nError: saved %s missing '%s' element", what, node);
        return STATUS_MISSING_PARAMETER;
    }
    status_t res = STATUS_OK;
    val_value_t *leaf = val_make_simval_obj(obj, text != nullptr ? text : X(""), &res);
    if (leaf == nullptr) {
        return res != STATUS_OK ? res : status_t{STATUS_INTERNAL_MEM};
    }
    // A value the type refuses is still written as it is: the file keeps what the user
    // gave, and the reader reports it.
    val_add_child(leaf, parent);
    return STATUS_OK;
}

status_t profile_add_copy(val_value_t *parent, const val_value_t *child) {
    val_value_t *copy = val_clone(child);
    if (copy == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    val_add_child(copy, parent);
    return STATUS_OK;
}

const char *profile_password_mask(const xmlChar *password) {
    return password != nullptr && *password != 0 ? "****" : "";
}

const xmlChar *profile_parm_text(const val_value_t *valset, const char *name) {
    return valset != nullptr ? profile_entry_text(valset, name, false) : nullptr;
}

bool profile_parm_typed(const val_value_t *valset, const char *name) {
    val_value_t *leaf = valset != nullptr ? profile_entry_leaf(valset, name) : nullptr;
    return leaf != nullptr && !val_set_by_default(leaf);
}

uint32_t profile_help_mode(const val_value_t *valset) {
    if (profile_parm_text(valset, "brief") != nullptr) {
        return HELP_MODE_BRIEF;
    }
    return profile_parm_text(valset, "full") != nullptr ? HELP_MODE_FULL : HELP_MODE_NORMAL;
}

status_t profile_remember_file(xmlChar **slot, const xmlChar *file) {
    if (slot == nullptr || file == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (*slot != nullptr && xml_strcmp(*slot, file) == 0) {
        return STATUS_OK;
    }
    xmlChar *copy = xml_strdup(file);
    if (copy == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    free(*slot);
    *slot = copy;
    return STATUS_OK;
}

status_t profile_list_load(server_cb_t *server_cb, const profile_store_t *store,
                           const xmlChar *given, bool typed, const xmlChar *def_file,
                           profile_loader_fn_t loader) {
    const bool named = given != nullptr && *given != 0;
    const xmlChar *file = named ? given : def_file;
    status_t res = loader(server_cb, file, typed && named);
    if (res == STATUS_OK) {
        log_info("\nLoaded saved %s OK from '%s'\n", store->plural, C(file));
    } else {
        log_error("\nLoad %s from '%s' failed (%s)\n", store->plural, C(file),
                  get_error_string(res));
    }
    return res;
}

status_t profile_list_save(server_cb_t *server_cb, const profile_store_t *store,
                           const xmlChar *given, const xmlChar *def_file, uint32_t count,
                           profile_saver_fn_t saver, xmlChar **slot) {
    const xmlChar *file = given != nullptr && *given != 0 ? given : def_file;
    status_t res = saver(server_cb, file);
    if (res == STATUS_OK) {
        if (count != 0) {
            log_info("\nSaved %u %s OK to '%s'\n", count, store->plural, C(file));
        } else {
            log_info("\nSaved empty %s file OK to '%s'\n", store->plural, C(file));
        }
        return profile_remember_file(slot, file);
    }
    if (res != STATUS_CANCELED) {
        log_error("\nSave %s to '%s' failed (%s)\n", store->plural, C(file),
                  get_error_string(res));
    }
    return res;
}

bool profile_list_head(const profile_store_t *store, uint32_t count, bool found,
                       const xmlChar *remembered, const xmlChar *def_file) {
    if (count == 0) {
        log_info("\nNo saved %s found in memory", store->plural);
        return false;
    }
    const xmlChar *source = X("memory");
    if (found) {
        source = remembered != nullptr ? remembered : def_file;
    }
    log_info("\nSaved %s source: '%s'", store->plural, source != nullptr ? C(source) : "");
    return true;
}

status_t profile_list_command(server_cb_t *server_cb, session_cb_t *session_cb,
                              obj_template_t *rpc, const xmlChar *line, uint32_t len,
                              const profile_list_cmd_t *cmd) {
    status_t res = STATUS_OK;
    val_value_t *valset = command_input(server_cb, session_cb, rpc, line, len, &res);
    if (res != STATUS_OK) {
        return res;
    }
    const profile_store_t *store = cmd->store;
    dlq_hdrT *list = cmd->list(server_cb);
    const xmlChar *load = profile_parm_text(valset, "load");
    const xmlChar *save = profile_parm_text(valset, "save");
    if (profile_parm_text(valset, "clear") != nullptr) {
        if (dlq_empty(list)) {
            log_info("\nNo saved %s found\n", store->plural);
        } else if (server_connected(server_cb)) {
            log_error("%s", cmd->clear_refused);
        } else {
            log_info("\nDeleting %u saved %s\n", dlq_count(list), store->plural);
            cmd->clear(server_cb);
            update_tessor_param_change_flag(store->kind, true);
        }
    } else if (load != nullptr) {
        res = profile_list_load(server_cb, store, load, profile_parm_typed(valset, "load"),
                                cmd->def_file(), cmd->load);
    } else if (save != nullptr) {
        res = profile_list_save(server_cb, store, save, cmd->def_file(), dlq_count(list),
                                cmd->save, cmd->saved_file(server_cb));
    } else {
        cmd->show(server_cb, profile_help_mode(valset));
    }
    log_info("\n");
    val_free_value(valset);
    return res;
}

status_t profile_item_command(server_cb_t *server_cb, session_cb_t *session_cb,
                              obj_template_t *rpc, const xmlChar *line, uint32_t len,
                              const profile_item_cmd_t *cmd) {
    status_t res = STATUS_OK;
    val_value_t *valset = command_input(server_cb, session_cb, rpc, line, len, &res);
    if (res != STATUS_OK) {
        return res;
    }
    if (cmd->debug_head != nullptr) {
        log_debug("%s", cmd->debug_head);
    }
    const profile_store_t *store = cmd->store;
    const xmlChar *del = profile_parm_text(valset, "delete");
    const xmlChar *save = profile_parm_text(valset, "save");
    const xmlChar *show = profile_parm_text(valset, "show");
    const bool create = cmd->is_create != nullptr ? cmd->is_create(valset)
                                                  : profile_parm_text(valset, "create") != nullptr;
    if (del != nullptr) {
        if (dlq_empty(cmd->list(server_cb))) {
            log_info("\nNo saved %s found", store->plural);
        } else if (cmd->find(server_cb, del) == nullptr) {
            log_error("\nError: saved %s '%s' not found", store->what, C(del));
        } else if (cmd->in_use != nullptr && cmd->in_use(server_cb, del)) {
            log_error("\nError: cannot delete %s '%s' because %s profile in use.", store->what,
                      C(del), store->what);
            res = STATUS_OPERATION_FAILED;
        } else {
            res = cmd->remove(server_cb, del);
            if (res == STATUS_OK) {
                log_info("\n%s saved %s '%s' ", cmd->deleted, store->what, C(del));
                update_tessor_param_change_flag(store->kind, true);
            }
        }
    } else if (save != nullptr) {
        res = cmd->save(server_cb, valset, save);
    } else if (create) {
        res = cmd->create(server_cb, valset);
    } else if (show != nullptr) {
        const void *profile = cmd->find(server_cb, show);
        if (profile == nullptr) {
            log_error("\nError: saved %s '%s' not found", store->what, C(show));
        } else {
            cmd->show(server_cb, profile, profile_help_mode(valset));
        }
    } else {
        log_info("\nNo default saved %s found", store->what);
    }
    log_info("\n");
    val_free_value(valset);
    return res;
}

status_t profile_set_current_command(server_cb_t *server_cb, session_cb_t *session_cb,
                                     obj_template_t *rpc, const xmlChar *line, uint32_t len,
                                     profile_change_fn_t change) {
    status_t res = STATUS_OK;
    val_value_t *valset = command_input(server_cb, session_cb, rpc, line != nullptr ? line : X(""),
                                        line != nullptr ? len : 0, &res);
    const xmlChar *name = profile_parm_text(valset, "set-current");
    if (name != nullptr && change != nullptr) {
        (void)change(server_cb, name);
    }
    val_free_value(valset);
    return STATUS_OK;
}
