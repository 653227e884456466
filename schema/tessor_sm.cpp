// Schema Mount roots of sessions.

#include "pemb/tessor_sm.h"

#include <cstdlib>
#include <string>

#include "pemb/tessor_autoload.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/cap.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/sm.h"
#include "qorv/xpath_yang.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "tessor_schema_file.h"

using schema_file::child_str;
using schema_file::text_or;

namespace {

// Walks obj and its following siblings, going down into each node that is not a mount point, and
// queues one root per mount point found. The status is shared through res by all levels of the
// recursion, so a failure deep in the tree also ends the loops above it.
void add_roots(session_cb_t *session_cb, qorv_module_t *mod, obj_template_t *obj, status_t *res) {
    for (; obj != nullptr && *res == STATUS_OK; obj = obj_next_child(obj)) {
        if (obj_is_mount_point(obj)) {
            qorv_sm_rootcb_t *root =
                sm_new_rootcb(obj_get_mount_label(obj), mod->name, nullptr);
            if (root == nullptr) {
                *res = STATUS_INTERNAL_MEM;
                return;
            }
            // The root keeps a plain pointer to the schema object, which handle_sm_info_reply
            // later uses to build the path. The config flag starts from the schema and can only be
            // lowered by the server's reply.
            root->obj = obj;
            root->config = obj_is_config(obj);
            dlq_enque(root, &session_cb->rootcbQ);
            // The children of a mount point are not searched, so a mount point nested inside
            // another gets no root of its own.
            continue;
        }
        add_roots(session_cb, mod, obj_first_child(obj), res);
    }
}

}  // namespace

// A null session_cb is a request, not an error: the roots of every session of every server are
// then cleared. The inner calls pick the overload that takes a queue, so this is not recursion.
void sm_clear_all_rootcbs(session_cb_t *session_cb) {
    if (session_cb != nullptr) {
        sm_clear_all_rootcbs(&session_cb->rootcbQ);
        return;
    }
    server_cb_view_t view = all_server_cbs();
    for (auto &entry : *view.storage) {
        for (auto *s = static_cast<session_cb_t *>(dlq_firstEntry(&entry.second->session_cbQ));
             s != nullptr; s = static_cast<session_cb_t *>(dlq_nextEntry(s))) {
            sm_clear_all_rootcbs(&s->rootcbQ);
        }
    }
}

status_t sm_setup_session_rootcbs(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // Emptying the queue first keeps a repeated call from adding a second root for the same mount
    // point.
    sm_clean_rootcbQ(&session_cb->rootcbQ);
    status_t res = STATUS_OK;
    dlq_hdrT *modQ = get_modptrQ(session_cb);
    for (auto *mp = static_cast<modptr_t *>(dlq_firstEntry(modQ)); mp != nullptr && res == STATUS_OK;
         mp = static_cast<modptr_t *>(dlq_nextEntry(mp))) {
        add_roots(session_cb, mp->mod,
                  static_cast<obj_template_t *>(dlq_firstEntry(&mp->mod->datadefQ)), &res);
    }
    // After a failure the roots queued so far stay in the queue; the next setup or clear removes
    // them.
    return res;
}

// Matches by name only, whatever the revision. The use_session_cb test has to come before
// get_modptrQ, so that a session without its own list gets false and not an answer drawn from
// other modules.
static bool session_has_module(session_cb_t *session_cb, const char *name) {
    if (!use_session_cb(session_cb)) {
        return false;
    }
    dlq_hdrT *modQ = get_modptrQ(session_cb);
    for (auto *mp = static_cast<modptr_t *>(dlq_firstEntry(modQ)); mp != nullptr;
         mp = static_cast<modptr_t *>(dlq_nextEntry(mp))) {
        if (mp->mod != nullptr && xml_strcmp(mp->mod->name, X(name)) == 0) {
            return true;
        }
    }
    return false;
}

// The sense is the reverse of a match test: false marks a pending root, true lets the search move
// on. handle_sm_yanglib_request takes the root the search hands back as the next one to load, so
// roots that failed or have already been started are passed over.
bool rootcb_searchfn(qorv_sm_rootcb_t *rootcb, void *) {
    return rootcb->state != SM_STATE_PENDING;
}

status_t handle_sm_info_request(server_cb_t *server_cb, session_cb_t *session_cb) {
    log_debug4("\nSM: handle info request");
    // The old roots are dropped even when the request is then skipped. The reply handler only
    // marks roots found in this queue, so the queue must be filled again by
    // sm_setup_session_rootcbs before the reply is handled.
    sm_clear_all_rootcbs(session_cb);
    // Only the server's own module list tells whether it uses schema mount: the client's
    // modules say nothing about it (start-up loads ietf-yang-schema-mount as an import of
    // the subscription modules), and a session without a list of its own asks nothing.
    if (!session_has_module(session_cb, "ietf-yang-schema-mount")) {
        return STATUS_SKIPPED;
    }
    status_t res = autoload_run_internal(server_cb, session_cb, "sget target=/schema-mounts");
    // The mode changes only once the request has started, so a failed start leaves the session's
    // command mode as it was.
    if (res == STATUS_OK) {
        session_cb->command_mode = CMD_MODE_SM_INFO;
        session_cb->yanglib_autoload = true;
    }
    return res;
}

// Matches each mount-point entry of the reply against the session's roots by module and label, and
// turns the matches into pending work for handle_sm_yanglib_request. With an error reply or no
// entries, the roots and sm_state stay untouched.
void handle_sm_info_reply(server_cb_t *, session_cb_t *session_cb, ses_cb_t *, val_value_t *reply,
                          bool errors) {
    if (session_cb == nullptr || reply == nullptr) {
        return;
    }
    if (errors) {
        log_debug("\nCannot use YANG Schema Mount");
        return;
    }
    log_debug4("\nSM: handle info reply");
    val_value_t *data = val_find_child(reply, nullptr, X("data"));
    val_value_t *mounts = data != nullptr ? val_find_child(data, nullptr, X("schema-mounts")) : nullptr;
    val_value_t *mp = mounts != nullptr ? val_find_child(mounts, nullptr, X("mount-point")) : nullptr;
    if (data == nullptr || mounts == nullptr || mp == nullptr) {
        log_debug(data == nullptr     ? "\nNo <data> container found"
                  : mounts == nullptr ? "\nNo <schema-mounts> container found"
                                      : "\nNo Schema Mount entries found in server response");
        return;
    }
    log_debug2("\nProcessing Schema Mount entries found in server response");
    for (; mp != nullptr; mp = val_child_next_same(mp)) {
        const xmlChar *module = child_str(mp, "module");
        const xmlChar *label = child_str(mp, "label");
        status_t res = STATUS_OK;
        if (module == nullptr || label == nullptr) {
            log_debug(module == nullptr ? "\nMissing module leaf in mount-point"
                                        : "\nMissing label leaf in mount-point");
            res = STATUS_MISSING_PARAMETER;
        } else if (*module == 0 || *label == 0) {
            res = STATUS_INVALID_VALUE;
        }
        if (res != STATUS_OK) {
            log_error("\nError: Schema Mount setup failed (%s)", get_error_string(res));
            // A bad entry is logged and skipped on its own; the entries after it are still
            // processed.
            continue;
        }
        log_debug2("\nChecking mount-point entry module=%s, label=%s", C(module), C(label));
        val_value_t *config = val_find_child(mp, nullptr, X("config"));
        uint32_t applied = 0;
        // There is no early exit, because one entry can cover several roots: if module "foo" uses
        // label "bar" at two places in its tree, both become pending and applied ends at 2.
        for (auto *root = static_cast<qorv_sm_rootcb_t *>(dlq_firstEntry(&session_cb->rootcbQ));
             root != nullptr; root = static_cast<qorv_sm_rootcb_t *>(dlq_nextEntry(root))) {
            if (root->modname == nullptr || root->label == nullptr ||
                xml_strcmp(root->modname, module) != 0 || xml_strcmp(root->label, label) != 0) {
                continue;
            }
            // Set before the path is built, so a root that fails below still appears in
            // report_sm_session_info.
            root->reported = true;
            session_cb->sm_reported = true;
            // A path that is already there is reused, so a second entry for the same module and
            // label does not build it again. Without a path the root cannot be queried by XPath,
            // so it is marked failed and left out of applied.
            if (root->path == nullptr &&
                (root->obj == nullptr || obj_gen_object_id_xpath(root->obj, &root->path) != STATUS_OK)) {
                log_error("\nError: Setup Schema Mount Root failed (%s)",
                          get_error_string(STATUS_OPERATION_FAILED));
                root->state = SM_STATE_FAILED;
                continue;
            }
            log_debug3("\nSetting '%s' rootcb %s:%s to PENDING state", C(root->path), C(module),
                       C(label));
            root->state = SM_STATE_PENDING;
            // The server may turn a config root into a read-only one, but never the other way
            // round. A schema value of true with a leaf of false gives false; false with true
            // stays false and is only logged. Without the leaf the schema's value stands.
            if (config != nullptr) {
                if (root->config) {
                    root->config = config->boo;
                } else if (config->boo) {
                    log_debug("\nIgnoring config leaf=true on state object");
                }
            }
            ++applied;
        }
        log_debug2("\nApplied mount-point entry to %u rootcbs", applied);
        // State 1 says that at least one root is waiting; if nothing matched, the state is left
        // alone.
        if (applied > 0) {
            session_cb->sm_state = 1;
        }
    }
}

// Starts the library load for one pending root per call, so it has to be called again for the
// next. With two pending roots, two calls start one load each, with sm_state at 2, and a third
// finds none, sets 3 and returns STATUS_SKIPPED. From then on calls return at once until sm_state
// is lowered elsewhere.
status_t handle_sm_yanglib_request(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_INVALID_VALUE;
    }
    if (session_cb->sm_state >= 3) {
        return STATUS_SKIPPED;
    }
    log_debug4("\nSM: handle yanglib request");
    qorv_sm_rootcb_t *root = sm_search_rootcbs(&session_cb->rootcbQ, rootcb_searchfn, nullptr);
    if (root == nullptr) {
        session_cb->sm_state = 3;
        return STATUS_SKIPPED;
    }
    log_debug2("\nStarting AUTOLOAD check for rootcb");
    sm_dump_rootcb(root);
    session_cb->sm_state = 2;
    // Must be set before the autoload check starts, because make_sm_get_schema_cmd reads the root
    // to ask about from here. Moving the root to LOADING takes it out of later searches.
    session_cb->cur_rootcb = root;
    root->state = SM_STATE_LOADING;
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    if (scb == nullptr) {
        session_cb->cur_rootcb = nullptr;
        return STATUS_OPERATION_FAILED;
    }
    check_autoload_use_searchresultq(server_cb, session_cb, scb, nullptr);
    return STATUS_OK;
}

// Builds the command that fetches the YANG library of the current root. With the helper module
// loaded, modname "foo" and label "bar" give "get-sm-yanglib module=foo label=bar" and direct is
// true. Otherwise the path "/a:b" gives "xget select=/a:b/yanglib:modules-state" and direct stays
// false. The result is a fresh copy that the caller must free; NULL means there is no current root
// or nothing to select it by.
xmlChar *make_sm_get_schema_cmd(session_cb_t *session_cb, bool *direct) {
    if (session_cb == nullptr || direct == nullptr) {
        return nullptr;
    }
    *direct = false;
    const qorv_sm_rootcb_t *root = session_cb->cur_rootcb;
    if (root == nullptr) {
        return nullptr;
    }
    std::string cmd;
    if (qorv_find_module(X("harvane-sm-yanglib"), nullptr) != nullptr) {
        *direct = true;
        cmd = std::string("get-sm-yanglib module=") + text_or(root->modname, "") +
              " label=" + text_or(root->label, "");
    } else if (root->path != nullptr) {
        cmd = std::string("xget select=") + C(root->path) + "/yanglib:modules-state";
    } else {
        return nullptr;
    }
    log_debug2("\ntessor_sm: return yanglib cmd: %s", cmd.c_str());
    return xml_strdup(X(cmd.c_str()));
}

void report_sm_session_info(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return;
    }
    // sm_reported is set once a reply entry matches a root, so entries that matched none still
    // lead to this message.
    if (!session_cb->sm_reported) {
        log_info("\n\nNo Schema Mount Points reported\n");
        return;
    }
    for (auto *root = static_cast<qorv_sm_rootcb_t *>(dlq_firstEntry(&session_cb->rootcbQ));
         root != nullptr; root = static_cast<qorv_sm_rootcb_t *>(dlq_nextEntry(root))) {
        if (!root->reported) {
            continue;
        }
        sm_show_rootcb(root, 2);
        // The library part is printed only for roots that have a capability list; the others show
        // just their mount point data.
        if (root->caplist != nullptr) {
            log_write("\n\n   YANG Library:");
            cap_dump_modcaps(root->caplist, 6, nullptr);
        }
        log_write("\n");
    }
}
