// The list command.

#include "pemb/tessor_list.h"

#include <cstdarg>
#include <cstdlib>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_cmdlang.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_util.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorv_file.h"
#include "qorv/val.h"

namespace {

// Deepest object level an OID listing prints in each help mode; oid_depth picks one of the three.
constexpr uint32_t kOidDepthBrief = 3;
constexpr uint32_t kOidDepthNormal = 10;
constexpr uint32_t kOidDepthFull = 999;

// Output of one listing: to the terminal when interactive, else to the log.
struct lister_t {
    bool interactive;
    help_mode_t mode;
    // Set by do_list_one_command and read by the command and object listings to choose their
    // closing note. OID listings leave it alone.
    bool listed = false;   // something was printed

    // The format attribute counts the hidden object pointer as argument 1, so fmt is 2 and the
    // values start at 3.
    void out(const char *fmt, ...) const __attribute__((format(printf, 2, 3))) {
        char buff[1024];
        va_list args;
        va_start(args, fmt);
        // One call yields at most 1023 characters; vsnprintf cuts longer text and still ends it
        // with a null.
        vsnprintf(buff, sizeof(buff), fmt, args);
        va_end(args);
        if (interactive) {
            // The finished text goes through "%s", so a percent sign in it is not read as a format
            // again.
            log_stdout("%s", buff);
        } else {
            log_write("%s", buff);
        }
    }
};

// A parameter of the client module, only when it parsed without error.
val_value_t *good_parm(val_value_t *valset, const char *name) {
    // A parameter that is absent and one that failed to parse look the same to callers: both give
    // null.
    val_value_t *parm = val_find_child(valset, X("tessor"), X(name));
    return parm != nullptr && parm->res == STATUS_OK ? parm : nullptr;
}

bool is_yangmap(const qorv_module_t *mod) { return qorv_is_yangmap_type(mod, 0); }

// The two commands of the shell's privilege level, which this client never offers.
bool check_cmd_not_for_tessor(const xmlChar *name) {
    return xml_strcmp(name, X("enable")) == 0 || xml_strcmp(name, X("enable-password")) == 0;
}

void do_list_one_command(lister_t *lister, obj_template_t *obj) {
    const xmlChar *name = obj_get_name(obj);
    if (check_cmd_not_for_tessor(name)) {
        return;
    }
    // The mode decides how a name is qualified: brief prints the name alone, full puts the module
    // name before it, and normal uses the module's prefix, null when the object has no module.
    switch (lister->mode) {
    case HELP_MODE_BRIEF: lister->out("\n   %s", CE(name)); break;
    case HELP_MODE_FULL: lister->out("\n   %s:%s", CE(obj_get_mod_name(obj)), CE(name)); break;
    default:
        lister->out("\n   %s:%s", CE(obj->mod != nullptr ? obj->mod->prefix : nullptr), CE(name));
        break;
    }
    lister->listed = true;
}

template <typename Fn>
void each_top_object(qorv_module_t *mod, Fn fn) {
    // fn returns false to end the walk early. The next entry is read from obj after fn has run, so
    // fn must not unlink or free the object it is given.
    for (auto *obj = static_cast<obj_template_t *>(dlq_firstEntry(&mod->datadefQ));
         obj != nullptr; obj = static_cast<obj_template_t *>(dlq_nextEntry(obj))) {
        if (!fn(obj)) {
            return;
        }
    }
}

template <typename Fn>
void each_module(dlq_hdrT *modptrQ, Fn fn) {
    for (auto *mp = static_cast<modptr_t *>(dlq_firstEntry(modptrQ)); mp != nullptr;
         mp = static_cast<modptr_t *>(dlq_nextEntry(mp))) {
        // An entry without a module is passed over and does not end the walk; only fn returning
        // false does.
        if (mp->mod != nullptr && !fn(mp->mod)) {
            return;
        }
    }
}

// The RPCs of one module that the command line may run; 'top_only' keeps those that
// run without a session.
void list_module_commands(lister_t *lister, qorv_module_t *mod, bool top_only) {
    // The callback always returns true, so the whole module is walked whatever was printed.
    each_top_object(mod, [&](obj_template_t *obj) {
        if (obj->objtype == OBJ_TYP_RPC && !is_a_cli_disabled_obj(obj) &&
            (!top_only || is_top_command(obj_get_name(obj)))) {
            do_list_one_command(lister, obj);
        }
        return true;
    });
}

void list_commands(lister_t *lister, session_cb_t *session_cb, qorv_module_t *mod,
                   dlq_hdrT *modptrQ) {
    if (mod != nullptr) {
        if (is_yangmap(mod)) {
            return;
        }
        list_module_commands(lister, mod, false);
        // The lister is made afresh for each list command and nothing was listed before this
        // point, so the flag speaks for this module alone. Commands that do_list_one_command drops
        // do not count as found.
        if (!lister->listed) {
            lister->out("\nNo commands found in module '%s'", CE(mod->name));
        }
        lister->out("\n");
        return;
    }
    // With a session, the server's modules come first and then every enabled local command.
    // Without one, the server part is left out and the local part shrinks to the commands
    // is_top_command accepts.
    const bool with_session = use_session_cb(session_cb);
    if (with_session) {
        lister->out("\nServer Commands:");
        each_module(modptrQ, [&](qorv_module_t *m) {
            if (!is_yangmap(m)) {
                list_module_commands(lister, m, false);
            }
            return true;
        });
    }
    lister->out("\n\nLocal Commands:");
    if (qorv_module_t *local = get_tessor_mod()) {
        list_module_commands(lister, local, !with_session);
    }
    lister->out("\n");
}

bool obj_list_ok(obj_template_t *obj) {
    return obj_is_data(obj) && obj_get_name(obj) != nullptr && obj_is_enabled(obj) &&
           !is_hidden_obj(obj) && !obj_is_deleted(obj) && !obj_is_abstract(obj);
}

void list_object(lister_t *lister, obj_template_t *obj) {
    if (!obj_list_ok(obj)) {
        return;
    }
    if (obj->objtype != OBJ_TYP_CHOICE) {
        do_list_one_command(lister, obj);
        return;
    }
    // A choice is not printed under its own name; the objects found inside it are printed in its
    // place.
    for (obj_template_t *child = obj_first_child_deep(obj); child != nullptr;
         child = obj_next_child_deep(child)) {
        do_list_one_command(lister, child);
    }
}

void list_module_objects(lister_t *lister, qorv_module_t *mod) {
    if (!mod->supported || is_yangmap(mod)) {
        return;
    }
    each_top_object(mod, [&](obj_template_t *obj) {
        list_object(lister, obj);
        return true;
    });
}

void list_objects(lister_t *lister, session_cb_t *session_cb, qorv_module_t *mod,
                  dlq_hdrT *modptrQ) {
    if (mod != nullptr) {
        // A module the server does not implement has nothing to list, not even a note.
        if (!mod->supported || is_yangmap(mod)) {
            return;
        }
        list_module_objects(lister, mod);
    } else {
        auto one = [&](qorv_module_t *m) {
            list_module_objects(lister, m);
            return true;
        };
        // The session's modules are listed only while there is a session to use. The modules on
        // the get_mgrloadQ() queue are listed in both cases.
        if (use_session_cb(session_cb)) {
            each_module(modptrQ, one);
        }
        each_module(get_mgrloadQ(), one);
    }
    // The flag covers all the modules walked above, so the note appears once, and only if none of
    // them printed an object.
    lister->out(lister->listed ? "\n" : "\nNo objects found to list\n");
}

uint32_t oid_depth(help_mode_t mode) {
    switch (mode) {
    case HELP_MODE_BRIEF: return kOidDepthBrief;
    case HELP_MODE_FULL: return kOidDepthFull;
    default: return kOidDepthNormal;
    }
}

status_t do_list_oid(lister_t *lister, obj_template_t *obj, uint32_t depth) {
    // A node that may not be listed is only left unprinted: the walk still goes down to its
    // children. A parent is printed before them.
    if (obj_list_ok(obj)) {
        xmlChar *oid = nullptr;
        status_t res = obj_gen_object_id(obj, &oid);
        if (res != STATUS_OK) {
            free(oid);
            lister->out("\nError: list OID failed (%s)", get_error_string(res));
            return res;
        }
        if (lister->mode == HELP_MODE_FULL) {
            lister->out("\n   %s %s", CE(obj_get_typestr(obj)), CE(oid));
        } else {
            lister->out("\n   %s", CE(oid));
        }
        free(oid);
    }
    for (obj_template_t *child = obj_first_child(obj); child != nullptr;
         child = obj_next_child(child)) {
        // This test bounds the recursion. In brief mode depth is 3, so a child at level 3 is
        // printed and its own children, at level 4, are skipped.
        if (obj_get_level(child) > depth) {
            continue;
        }
        // The first failure stops the siblings too and travels up through each level, so a listing
        // never goes on after a failed OID.
        status_t res = do_list_oid(lister, child, depth);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

status_t list_module_oids(lister_t *lister, qorv_module_t *mod) {
    const uint32_t depth = oid_depth(lister->mode);
    status_t res = STATUS_OK;
    each_top_object(mod, [&](obj_template_t *obj) {
        if (obj_is_enabled(obj) && !obj_is_deleted(obj) && obj_get_level(obj) <= depth) {
            res = do_list_oid(lister, obj, depth);
        }
        // res is captured by reference: a failure recorded in the callback ends the walk here and
        // is what the function returns.
        return res == STATUS_OK;
    });
    return res;
}

status_t list_oids(lister_t *lister, session_cb_t *session_cb, qorv_module_t *mod,
                   dlq_hdrT *modptrQ) {
    status_t res = STATUS_OK;
    if (mod != nullptr) {
        res = list_module_oids(lister, mod);
    } else if (!use_session_cb(session_cb)) {
        // With neither a module nor a session there is nothing to walk, and not even the closing
        // line end is printed.
        return STATUS_OK;
    } else {
        each_module(modptrQ, [&](qorv_module_t *m) {
            res = list_module_oids(lister, m);
            return res == STATUS_OK;
        });
    }
    lister->out("\n");
    return res;
}

help_mode_t list_help_mode(val_value_t *valset) {
    // brief is looked at first, so it wins if both parameters are present.
    if (good_parm(valset, "brief") != nullptr) {
        return HELP_MODE_BRIEF;
    }
    return good_parm(valset, "full") != nullptr ? HELP_MODE_FULL : HELP_MODE_NORMAL;
}

// The listing the input asks for, with the set's parameters already read.
status_t run_listing(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *valset,
                     lister_t *lister) {
    qorv_module_t *mod = nullptr;
    if (val_value_t *modparm = good_parm(valset, "module")) {
        const xmlChar *name = modparm->str;
        mod = pemb_find_module(server_cb, session_cb, name);
        if (mod == nullptr) {
            lister->out("\nError: no module found named '%s'", CE(name));
            // Reported as the failure it is, so scripts see it.
            return STATUS_MODULE_NOT_FOUND;
        }
    }
    // At most one of the three flags is true. If several parameters are given, commands goes
    // before objects and objects before oids.
    const bool commands = good_parm(valset, "commands") != nullptr;
    const bool objects = !commands && good_parm(valset, "objects") != nullptr;
    const bool oids = !commands && !objects && good_parm(valset, "oids") != nullptr;
    if (commands || objects || oids) {
        dlq_hdrT *modptrQ = get_modptrQ(session_cb);
        // Tested before the listing is chosen, so the call fails without a module list even when a
        // single module was named and the list would not be walked.
        if (modptrQ == nullptr) {
            log_error("\nError: internal error: no module list");
            return STATUS_OPERATION_FAILED;
        }
        if (commands) {
            list_commands(lister, session_cb, mod, modptrQ);
            return STATUS_OK;
        }
        if (objects) {
            list_objects(lister, session_cb, mod, modptrQ);
            return STATUS_OK;
        }
        return list_oids(lister, session_cb, mod, modptrQ);
    }
    // These three listings are left to the library, which gets the mode and the output choice but
    // not the module found above. An unknown module name has still ended the command before this
    // point.
    if (good_parm(valset, "files") != nullptr) {
        return qorvmod_list_data_files(lister->mode, lister->interactive);
    }
    if (good_parm(valset, "modules") != nullptr) {
        return qorvmod_list_yang_files(lister->mode, lister->interactive);
    }
    if (good_parm(valset, "scripts") != nullptr) {
        return qorvmod_list_script_files(lister->mode, lister->interactive);
    }
    return STATUS_OK;
}

}  // namespace

status_t do_list(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                 const xmlChar *line, uint32_t len) {
    status_t res = STATUS_OK;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (valset == nullptr) {
        return res;
    }
    // get_valset can hand back a set together with an error. The listing is then skipped, but the
    // set is still freed below and the error returned.
    if (res == STATUS_OK) {
        lister_t lister{interactive_mode(), list_help_mode(valset)};
        res = run_listing(server_cb, session_cb, valset, &lister);
    }
    val_free_value(valset);
    return res;
}
