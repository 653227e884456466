// The user variables file and the uservars command.

#include "pemb/tessor_uservars.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mgr/mgr_load.h"
#include "pemb/tessor_alias.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_file_merge.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/file_open.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/runstack.h"
#include "qorv/val_util.h"
#include "qorv/var.h"
#include "qorv/xml_val.h"
#include "qorv/xml_wr.h"

namespace {

// The module that defines the "vars" tree, and the namespace in which the command's own parameters
// are looked up.
constexpr const char *kClientModule = "tessor";

// For text allocated with malloc, which must go back through free and not delete.
struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
using owned_text = std::unique_ptr<xmlChar, FreeDeleter>;

// Frees the tree on every way out of a scope. To hand the tree on, take val and set it to null, as
// make_vars_val does. It must not be copied, because both copies would free the same tree.
struct ValOwner {
    val_value_t *val = nullptr;
    ~ValOwner() { val_free_value(val); }
};

// Null when the module is not loaded or has no "vars" object.
obj_template_t *vars_template() {
    qorv_module_t *mod = qorv_find_module(X(kClientModule), nullptr);
    return mod != nullptr ? qorv_find_object(mod, X("vars")) : nullptr;
}

dlq_hdrT *global_que(server_cb_t *server_cb) {
    return server_cb != nullptr ? runstack_get_que(server_cb->runstack_context, RUNSTACK_QUE_GLOBAL)
                                : nullptr;
}

// A value read back that holds only text (a variable that was a string or number) is
// a string again, so that "$x" means the same text as before the restart.
val_value_t *plain_value(val_value_t *val, const xmlChar *name) {
    // Values with children, and values that already have a simple type, keep their form. What
    // remains is a node with nothing but text.
    if (val_child_cnt(val) != 0 || val_is_simple(val)) {
        return val;
    }
    const xmlChar *text = val->str != nullptr ? val->str : X("");
    status_t res = STATUS_OK;
    val_value_t *str = val_make_simval_obj(val_get_gen_string_obj(), text, &res);
    // If the string cannot be made, the original is returned unchanged, so the caller owns exactly
    // one value either way and need not handle a failure.
    if (str == nullptr || res != STATUS_OK || val_set_name(str, name) != STATUS_OK) {
        val_free_value(str);
        return val;
    }
    // Freed only now, because text points into it while the string is being made.
    val_free_value(val);
    return str;
}

// The full path of 'file' (NULL: the uservars-file setting), or NULL with *res set.
xmlChar *expand_file(const xmlChar *file, status_t *res) {
    if (file == nullptr) {
        file = tessor_vars_get_uservars_file();
    }
    if (file == nullptr) {
        *res = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    *res = STATUS_OK;
    xmlChar *full = qorv_get_source(file, res);
    if (full == nullptr || *res != STATUS_OK) {
        free(full);
        // Keeps the promise that a null return comes with an error in res, even if the look-up
        // gave no path and no reason.
        if (*res == STATUS_OK) {
            *res = STATUS_INTERNAL_MEM;
        }
        return nullptr;
    }
    return full;
}

// The global variables of one queue by name, read once for a file of many: setting each
// through the queue's own look-up walked the whole queue per variable.
class global_vars_t {
public:
    // The map's keys are views of the names inside the queue's records, not copies. While this
    // object lives, no record may be removed from the queue or renamed by other code.
    explicit global_vars_t(dlq_hdrT *varQ) : varQ_(varQ) {
        for (auto *var = static_cast<qorv_var_t *>(dlq_firstEntry(varQ)); var != nullptr;
             var = static_cast<qorv_var_t *>(dlq_nextEntry(var))) {
            // Variables of other types stay out of the map, so one that shares a name with a
            // loaded global is not overwritten.
            if (var->vartype == VAR_TYP_GLOBAL && var->name != nullptr) {
                vars_.emplace(key(var->name), var);  // the first one is the one set
            }
        }
    }

    // As var_set_move_que_global: the value replaces that of the variable of this name, or
    // a new variable is added at the tail; the value is taken over, also on failure.
    status_t set(const xmlChar *name, val_value_t *value) {
        // A name met again, from an earlier load or earlier in the same file, keeps its record and
        // its place in the queue; only the value changes. The last value in the file therefore
        // wins.
        auto it = vars_.find(key(name));
        if (it != vars_.end()) {
            val_free_value(it->second->val);
            it->second->val = value;
            return STATUS_OK;
        }
        // A queue of its own makes the new record without a walk of the long one.
        dlq_hdrT one;
        dlq_createSQue(&one);
        status_t res = var_set_move_que_global(&one, name, value);
        auto *var = static_cast<qorv_var_t *>(dlq_firstEntry(&one));
        // Tests the record rather than the status: whatever landed in the local queue has to move
        // to the real one, since the local header ends with this call.
        if (var != nullptr) {
            dlq_block_enque(&one, varQ_);
            // Keyed by the record's own name, which lasts as long as the record, and not by the
            // caller's text. A repeat of the name later in the file is then found above.
            vars_.emplace(key(var->name), var);
        }
        return res;
    }

private:
    static std::string_view key(const xmlChar *name) { return std::string_view(C(name)); }
    dlq_hdrT *varQ_;
    std::unordered_map<std::string_view, qorv_var_t *> vars_;
};

// The cookie is the complete "vars" tree to write; it stays the caller's.
status_t write_vars(const char *temp_path, void *cookie) {
    return xml_wr_file(X(temp_path), static_cast<val_value_t *>(cookie), nullptr, false, true,
                       true, false, false, 0, 2);
}

// The "var" entries of a "vars" tree (which must outlive them), each with its XML text.
tessor_file_entries_t var_entries(const val_value_t *vars) {
    tessor_file_entries_t out;
    for (val_value_t *var = val_get_first_child(vars); var != nullptr;
         var = val_get_next_child(var)) {
        val_value_t *name = val_find_child(var, nullptr, X("name"));
        if (val_name(var) == nullptr || xml_strcmp(val_name(var), X("var")) != 0 ||
            name == nullptr || val_get_str(name) == nullptr) {
            continue;  // the loader skips or refuses it; nothing to merge by
        }
        // The XML text is allocated by xml_wr_buff and freed after the copy. If none was produced,
        // the entry stays in the list with empty text.
        xmlChar *buff = nullptr;
        uint32_t len = 0;
        (void)xml_wr_buff(var, nullptr, false, true, false, false, 0, 0, &buff, &len);
        std::string text = buff != nullptr ? std::string(C(buff), len) : std::string();
        free(buff);
        // The last member points at the node in the tree and is not a copy; UservarsFile::write
        // clones from it later.
        out.push_back({"global variable", C(val_get_str(name)), std::move(text), var});
    }
    return out;
}

// The user variables file as entries: its "var" elements.
class UservarsFile : public TessorFileFormat {
public:
    explicit UservarsFile(obj_template_t *varsobj) : varsobj_(varsobj) {}
    UservarsFile(const UservarsFile &) = delete;
    UservarsFile &operator=(const UservarsFile &) = delete;

    status_t read(const char *path, bool *exists, tessor_file_entries_t *out) override {
        status_t res = STATUS_OK;
        // Reading again drops the previous tree, so entries returned by an earlier read must not
        // be used after this.
        val_free_value(disk_.val);
        disk_.val = mgr_load_extern_file_ex3(X(path), varsobj_, false, false, true, &res);
        *exists = disk_.val != nullptr;
        if (res != STATUS_OK) {
            return res;
        }
        // An OK status without a tree reports that no file exists and leaves the list untouched.
        if (disk_.val != nullptr) {
            *out = var_entries(disk_.val);
        }
        return STATUS_OK;
    }

    status_t write(const char *temp_path,
                   const std::vector<const tessor_file_entry_t *> &entries) override {
        // Owns the new tree, so a clone that fails halfway frees the copies already added.
        ValOwner vars{val_new_value()};
        if (vars.val == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        val_init_from_template(vars.val, varsobj_);
        for (const tessor_file_entry_t *entry : entries) {
            // Entries point into trees owned elsewhere, such as the file as read in disk_. Adding
            // a node to the new tree hands it over, so it must be a copy, or two owners would free
            // it.
            val_value_t *copy = val_clone(static_cast<const val_value_t *>(entry->item));
            if (copy == nullptr) {
                return STATUS_INTERNAL_MEM;
            }
            val_add_child(copy, vars.val);
        }
        return write_vars(temp_path, vars.val);
    }

private:
    obj_template_t *varsobj_;
    ValOwner disk_;  // the file as read: the entries point into it
};

}  // namespace

// Moves the values out of the tree into the queue, so afterwards the "var" entries in the tree
// have lost their "value" nodes. It stops at the first bad entry, and variables set before that
// one stay set.
status_t fill_vars_queue(val_value_t *vars, dlq_hdrT *varQ, const xmlChar *filename) {
    if (vars == nullptr || varQ == nullptr) {
        return set_error(__FILE__, __LINE__, STATUS_INTERNAL_PTR, 0);
    }
    const char *fname = filename != nullptr ? C(filename) : "";
    // Built once for the whole file, so that each variable costs a map look-up instead of a walk
    // through the queue.
    global_vars_t globals(varQ);
    for (val_value_t *var = val_get_first_child(vars); var != nullptr;) {
        val_value_t *next = val_get_next_child(var);
        if (val_name(var) == nullptr || xml_strcmp(val_name(var), X("var")) != 0) {
            log_debug("\nload uservars: skipping unknown child node '%s' from file '%s'\n",
                      val_name(var) != nullptr ? C(val_name(var)) : "", fname);
            var = next;
            continue;
        }
        val_value_t *name = val_find_child(var, nullptr, X("name"));
        if (name == nullptr || val_get_str(name) == nullptr) {
            log_error("\nError: user variable missing 'name' element, from file '%s'\n", fname);
            return STATUS_MISSING_PARAMETER;
        }
        const xmlChar *varname = val_get_str(name);
        val_value_t *vartype = val_find_child(var, nullptr, X("vartype"));
        // A missing vartype is taken as global; a vartype that is present must say "global".
        if (vartype != nullptr) {
            const xmlChar *typ = val_get_str(vartype);
            if (typ == nullptr || xml_strcmp(typ, X("global")) != 0) {
                log_error("\nError: wrong user variable type '%s' from file '%s'\n",
                          typ != nullptr ? C(typ) : "", fname);
                return STATUS_OPERATION_NOT_SUPPORTED;
            }
        }
        val_value_t *value = val_find_child(var, nullptr, X("value"));
        if (value == nullptr) {
            log_error("\nError: user variable '%s' missing 'value' element, from file '%s'\n",
                      C(varname), fname);
            return STATUS_MISSING_PARAMETER;
        }
        // Detached first, because the queue is about to own it; left in the tree, it would be
        // freed a second time with the tree.
        val_remove_child(value);
        // The node is called "value" in the file and has to carry the variable's name once it is
        // in the queue.
        status_t res = val_set_name(value, varname);
        if (res == STATUS_OK) {
            value = plain_value(value, varname);
            // The value is taken over, also when setting it fails.
            res = globals.set(varname, value);
        } else {
            // No longer in the tree and not yet in the queue, so nothing else would free it.
            val_free_value(value);
        }
        if (res != STATUS_OK) {
            log_error("\nError: could not create user variable '%s' (%s)", C(varname),
                      get_error_string(res));
            return res;
        }
        log_debug2("\nAdded user variable '%s' OK from file '%s'", C(varname), fname);
        var = next;
    }
    return STATUS_OK;
}

// Builds a "vars" tree with one "var" entry of name and value for each selected variable, cloning
// the values so that the queue is unchanged. The caller owns the result. A null queue gives a tree
// without entries, and an error gives null with res set.
val_value_t *make_vars_val(bool only_global, dlq_hdrT *varQ, status_t *res) {
    if (res == nullptr) {
        set_error(__FILE__, __LINE__, STATUS_INTERNAL_PTR, 0);
        return nullptr;
    }
    *res = STATUS_OK;
    qorv_module_t *mod = qorv_find_module(X(kClientModule), nullptr);
    if (mod == nullptr) {
        log_error("\nError: cannot access YANG module '%s'\n", kClientModule);
        *res = STATUS_OPERATION_FAILED;
        return nullptr;
    }
    obj_template_t *varsobj = qorv_find_object(mod, X("vars"));
    obj_template_t *varobj =
        varsobj != nullptr ? obj_find_child(varsobj, X(kClientModule), X("var")) : nullptr;
    if (varobj == nullptr) {
        log_error("\nError: cannot save uservars: no '%s' object in YANG module '%s'\n",
                  varsobj == nullptr ? "vars" : "var", kClientModule);
        *res = STATUS_OPERATION_FAILED;
        return nullptr;
    }
    obj_template_t *nameobj = obj_find_child(varobj, X(kClientModule), X("name"));
    if (nameobj == nullptr) {
        log_error("\nError: cannot save uservars: no var name object in YANG module '%s'\n",
                  kClientModule);
        *res = STATUS_OPERATION_FAILED;
        return nullptr;
    }
    // Holds the tree while it is being built, so that each early return below frees the unfinished
    // part.
    ValOwner vars{val_new_value()};
    if (vars.val == nullptr) {
        log_error("\nError: cannot save uservars: malloc failed\n");
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    val_init_from_template(vars.val, varsobj);
    for (auto *var = static_cast<qorv_var_t *>(varQ != nullptr ? dlq_firstEntry(varQ) : nullptr);
         var != nullptr; var = static_cast<qorv_var_t *>(dlq_nextEntry(var))) {
        if (only_global && (var->vartype != VAR_TYP_GLOBAL || var->val == nullptr)) {
            continue;
        }
        val_value_t *entry = val_new_value();
        if (entry == nullptr) {
            *res = STATUS_INTERNAL_MEM;
            return nullptr;
        }
        val_init_from_template(entry, varobj);
        // Attached before it is filled in, so that the tree's owner also frees this entry if a
        // later step fails.
        val_add_child(entry, vars.val);
        status_t vres = STATUS_OK;
        val_value_t *name = val_make_simval_obj(nameobj, var->name, &vres);
        if (name == nullptr) {
            *res = STATUS_INTERNAL_MEM;
            return nullptr;
        }
        // The name goes in before the index chain is generated for the entry.
        val_add_child(name, entry);
        (void)val_gen_index_chain(varobj, entry);
        // The clone is renamed to "value" below, which must not happen to the variable's own
        // value.
        val_value_t *copy = var->val != nullptr ? val_clone(var->val) : nullptr;
        if (copy == nullptr) {
            *res = STATUS_INTERNAL_MEM;
            return nullptr;
        }
        // Only the top node moves into the file's namespace: the children keep their
        // own, so that data of other modules reads back namespace-correct.
        vres = val_set_qname(copy, entry->nsid, X("value"));
        if (vres != STATUS_OK) {
            // Not attached yet, so the tree's owner would not free it.
            val_free_value(copy);
            *res = vres;
            return nullptr;
        }
        val_add_child(copy, entry);
    }
    // Takes the tree out of its owner; otherwise the destructor would free what is being returned.
    val_value_t *out = vars.val;
    vars.val = nullptr;
    return out;
}

// Reads the file into a tree, moves its variables into the global queue and, for the default file,
// records what the next save merges against. Variables already in the queue that the file does not
// name are left alone.
status_t load_uservars(server_cb_t *server_cb, const xmlChar *file, bool must_exist) {
    obj_template_t *varsobj = vars_template();
    dlq_hdrT *que = global_que(server_cb);
    if (varsobj == nullptr || que == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    status_t res = STATUS_OK;
    owned_text full(expand_file(file, &res));
    if (full == nullptr) {
        return res;
    }
    ValOwner vars{mgr_load_extern_file(full.get(), varsobj, &res)};
    if (res == STATUS_XML_READER_START_FAILED) {
        // Only a missing file is no news at start-up; one that is there but cannot be read
        // (a FIFO, a folder, not permitted) is told.
        const int err = qorv_file_check(C(full.get()), QORV_FILE_REGULAR);
        // ENOTDIR also means missing: for "a/b/vars" it is the result when "a/b" is a plain file
        // rather than a folder.
        if (err != ENOENT && err != ENOTDIR) {
            log_error("\nError: User variables file '%s' cannot be read (%s)", C(full.get()),
                      tessor_file_read_failure(full.get(), res));
            return STATUS_SYS_CANNOT_OPEN_FILE;
        }
        // A file the user named must be there; a default one may be absent, and then the load
        // succeeds with nothing changed.
        if (must_exist) {
            log_error("\nError: User variables file '%s' not found", C(full.get()));
            return STATUS_SYS_CANNOT_OPEN_FILE;
        }
        log_debug("\nUser variables file '%s' not found", C(full.get()));
        return STATUS_OK;
    }
    if (res != STATUS_OK || vars.val == nullptr) {
        return res != STATUS_OK ? res : static_cast<status_t>(STATUS_OPERATION_FAILED);
    }
    // The next save's baseline is this read, taken before the values move out of it.
    const bool merged = is_def_tessor_file(TESSOR_FILE_USERVARS, full.get());
    // The entries point into vars, which is declared earlier and so outlives them. Their XML text
    // is made here, while the "value" nodes are still in the tree; after fill_vars_queue it would
    // lack them.
    const tessor_file_entries_t disk = merged ? var_entries(vars.val) : tessor_file_entries_t{};
    res = fill_vars_queue(vars.val, que, full.get());
    // Returns before the baseline is recorded, so a file that loaded only in part does not become
    // one.
    if (res != STATUS_OK) {
        return res;
    }
    if (merged) {
        // The variables as they stand after the load, which may include some that were set before
        // it. Both this state and the file's own entries go into the baseline.
        ValOwner mine{make_vars_val(true, que, &res)};
        if (res == STATUS_OK) {
            tessor_file_loaded(TESSOR_FILE_USERVARS, full.get(), &disk, var_entries(mine.val));
        }
    }
    return update_def_tessor_file_mtime(TESSOR_FILE_USERVARS, full.get());
}

// Does not write the file directly: the variables are turned into entries, and
// tessor_file_save_merged uses UservarsFile to read what is on disk and write the result.
status_t save_uservars(server_cb_t *server_cb, const xmlChar *file) {
    dlq_hdrT *que = global_que(server_cb);
    if (que == nullptr) {
        log_error("\nError: cannot save uservars: access global uservarQ\n");
        return STATUS_OPERATION_FAILED;
    }
    status_t res = STATUS_OK;
    owned_text full(expand_file(file, &res));
    if (full == nullptr) {
        return res;
    }
    // Must stay alive until the save returns, since the entries passed to it point into this tree.
    ValOwner vars{make_vars_val(true, que, &res)};
    if (res != STATUS_OK) {
        return res;
    }
    UservarsFile format(vars_template());
    return tessor_file_save_merged(TESSOR_FILE_USERVARS, full.get(), var_entries(vars.val), format);
}

status_t do_uservars(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len) {
    if (server_cb == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = STATUS_OK;
    // A bare "load" or "save" means the uservars-file setting.
    const char *action = tessor_file_action_word(line + len);
    const xmlChar *file = tessor_vars_get_uservars_file();
    bool must_exist = false;
    // Declared outside the block below because file may point at text inside it, and that text is
    // still used in the messages at the end.
    ValOwner valset;
    if (action == nullptr) {
        valset.val = get_valset(server_cb, session_cb, rpc, line + len, &res);
        if (res != STATUS_OK) {
            return res;
        }
        // The first parameter found decides, in this order, so "clear" wins over "load" and "load"
        // over "save".
        for (const char *name : {"clear", "load", "save"}) {
            val_value_t *parm = val_find_child(valset.val, X(kClientModule), X(name));
            if (parm != nullptr) {
                action = name;
                const xmlChar *text = val_get_str(parm);
                // An empty parameter keeps the file from the uservars-file setting.
                if (text != nullptr && text[0] != 0) {
                    file = text;
                }
                // A parameter the user gave makes a missing file an error on load; one filled in
                // by default does not. A bare "load" skips this block and so leaves must_exist
                // false.
                must_exist = !val_set_by_default(parm);
                break;
            }
        }
    }
    // No parameter was found, so there is nothing to do, and that is not an error.
    if (action == nullptr) {
        return STATUS_OK;
    }
    if (strcmp(action, "clear") == 0) {
        dlq_hdrT *que = global_que(server_cb);
        if (que == nullptr) {
            return set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        }
        bool any = false;
        // The queue may hold variables of other types, so one that is not empty does not prove
        // there is a global to delete. The loop ends at the first global.
        for (auto *var = static_cast<qorv_var_t *>(dlq_firstEntry(que)); var != nullptr && !any;
             var = static_cast<qorv_var_t *>(dlq_nextEntry(var))) {
            any = var->vartype == VAR_TYP_GLOBAL;
        }
        if (!any) {
            log_info("\nNo global user variables found\n");
        } else {
            var_clean_type_from_varQ(que, VAR_TYP_GLOBAL);
            log_info("\nDeleted all global user variables from memory\n");
            // Set only when something was deleted, since memory may then differ from the uservars
            // file. The file itself is not touched by "clear".
            update_tessor_param_change_flag(TESSOR_FILE_USERVARS, true);
        }
    } else if (strcmp(action, "load") == 0) {
        res = load_uservars(server_cb, file, must_exist);
        if (res == STATUS_OK) {
            log_info("\nLoaded global user variables OK from '%s'\n", C(file));
        } else {
            log_error("\nLoad global user variables from '%s' failed (%s)\n", C(file),
                     get_error_string(res));
        }
    } else {
        res = save_uservars(server_cb, file);
        if (res == STATUS_OK) {
            log_info("\nSaved global user variables OK to '%s'\n", C(file));
        } else {
            log_error("\nSave global user variables to '%s' failed (%s)\n", C(file),
                     get_error_string(res));
        }
    }
    return res;
}
