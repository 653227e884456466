// Session control blocks: creation, queueing by name, lookup and release.

#include "pemb/tessor_session_cb.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pemb/tessor_autoload.h"
#include "pemb/tessor_cbor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_config.h"
#include "pemb/tessor_edit_out.h"
#include "pemb/tessor_getwalk.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_modset_share.h"
#include "pemb/tessor_schema_servers.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_start_commands.h"
#include "pemb/tessor_notif.h"
#include "pemb/tessor_subscribe.h"
#include "pemb/tessor_tab.h"
#include "pemb/tessor_timer.h"
#include "qorv/qorvmod.h"
#include "pemb/tessor_vars.h"
#include "pemb/tessor_autotest.h"
#include "pemb/tessor_yangmap.h"
#include "mgr/mgr.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/val.h"

namespace {

// The queue is kept in order by add_session_cb, so the first entry is not simply the oldest one.
session_cb_t *first_session(server_cb_t *server_cb) {
    return static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
}

// Reads the link inside the record, so a loop that removes entries has to call it before
// unlinking, as clean_session_cbQ does.
session_cb_t *next_session(session_cb_t *session_cb) {
    return static_cast<session_cb_t *>(dlq_nextEntry(session_cb));
}

// The default session, also once a connect gave it a profile of its own.
session_cb_t *default_session(server_cb_t *server_cb) {
    for (session_cb_t *scb = first_session(server_cb); scb != nullptr; scb = next_session(scb)) {
        // A default record that merely borrows a profile, with cfg_owned false, does not match.
        // Callers must therefore be ready for null even while a record with is_default set is
        // queued.
        if (scb->is_default && (scb->session_cfg == nullptr || scb->cfg_owned)) {
            return scb;
        }
    }
    return nullptr;
}

// A record that leaves takes its keepalive timer along: a timer left behind would run
// for a session that no longer exists.
void stop_keepalive_timer(session_cb_t *session_cb) {
    // An id of 0 means no timer. Resetting it makes a second call harmless, which is needed
    // because delete_one_session_cb stops the timer and free_session_cb comes by again later.
    if (session_cb->keepalive_timer != 0) {
        pemb_extern_timer_unregister(session_cb->keepalive_timer);
        session_cb->keepalive_timer = 0;
    }
}

// Frees the list entries only; the objects they point to belong to their modules.
void empty_objptrQ(dlq_hdrT *queue) {
    while (!dlq_empty(queue)) {
        free(dlq_deque(queue));
    }
}

// Adds 'obj' to a GUI object list kept sorted by object name. On an equal name both
// objects are marked as duplicate local names; a notification list then drops the new one,
// a configuration list orders them by module name (the same module again: 224).
status_t add_gui_objptr(dlq_hdrT *queue, obj_template_t *obj, bool by_module) {
    // Looks for the first entry that sorts after the new object and inserts in front of it;
    // without one, the object goes to the end. Adding b to the list a, c stops at c and gives a,
    // b, c.
    obj_backptr_t *ahead = nullptr;
    for (auto *bp = static_cast<obj_backptr_t *>(dlq_firstEntry(queue)); bp != nullptr;
         bp = static_cast<obj_backptr_t *>(dlq_nextEntry(bp))) {
        int c = xml_strcmp(obj_get_name(bp->obj), obj_get_name(obj));
        if (c == 0) {
            // Both marks are set before the outcome is known, so they also stay on an object that
            // is then dropped or refused as a duplicate.
            obj_set_dup_local(bp->obj, true);
            obj_set_dup_local(obj, true);
            if (!by_module) {
                return STATUS_OK;
            }
            // For equal names the module name decides the order. The loop goes on as long as the
            // new object sorts later, so objects of the same name end up side by side.
            c = xml_strcmp(obj_get_mod_name(bp->obj), obj_get_mod_name(obj));
            if (c == 0) {
                return STATUS_DUPLICATE_ENTRY;
            }
        }
        if (c > 0) {
            ahead = bp;
            break;
        }
    }
    // The record is allocated only once the position is known, so the early exits above have
    // nothing to release.
    auto *rec = static_cast<obj_backptr_t *>(calloc(1, sizeof(obj_backptr_t)));
    if (rec == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    rec->obj = obj;
    if (ahead != nullptr) {
        dlq_insertAhead(rec, ahead);
    } else {
        dlq_enque(rec, queue);
    }
    return STATUS_OK;
}

}  // namespace

// Creates a record that is not yet in any queue; add_session_cb does the queueing. The profile is
// borrowed, because calloc leaves cfg_owned false. Every queue is set up before the first step
// that can fail, since the failure exits hand the half-built record to free_session_cb, which
// empties those queues.
session_cb_t *new_session_cb(server_cb_t *, session_cfg_t *session_cfg) {
    auto *session_cb = static_cast<session_cb_t *>(calloc(1, sizeof(session_cb_t)));
    if (session_cb == nullptr) {
        return nullptr;
    }
    session_cb->session_cfg = session_cfg;
    dlq_createSQue(&session_cb->modptrQ);
    dlq_createSQue(&session_cb->config_editQ);
    tessor_pipe_init_session(&session_cb->pipe_cb);
    tessor_more_init_session(&session_cb->more_cb);
    dlq_createSQue(&session_cb->notif_eventlogQ);
    dlq_createSQue(&session_cb->deviationQ);
    dlq_createSQue(&session_cb->searchresultQ);
    dlq_createSQue(&session_cb->failedQ);
    dlq_createSQue(&session_cb->searchresultQ2);
    dlq_createSQue(&session_cb->active_yangmapQ);
    dlq_createSQue(&session_cb->config_objectQ);
    dlq_createSQue(&session_cb->notif_objectQ);
    dlq_createSQue(&session_cb->subscriptionQ);
    dlq_createSQue(&session_cb->publisherQ);
    dlq_createSQue(&session_cb->cacheresultQ);
    dlq_createSQue(&session_cb->rootcbQ);
    // The names are static, so the lock records can keep plain pointers to them. The position in
    // the table is also stored as the config_id, so the order matters.
    static const char *const kLockNames[SESSION_LOCK_COUNT] = {"running", "candidate",
                                                               "startup"};
    for (uint32_t i = 0; i < SESSION_LOCK_COUNT; ++i) {
        session_cb->lock_cb[i].config_name = kLockNames[i];
        session_cb->lock_cb[i].config_id = i;
        session_cb->lock_cb[i].lock_state = LOCK_STATE_NONE;
    }
    session_cb->locks_timeout = 120;
    session_cb->locks_retry_interval = 1;
    session_cb->state = MGR_STATE_CREATED;
    session_cb->command_mode = CMD_MODE_NONE;

    cfgvars_t *cfg = tessor_vars_get_cfgvars();
    session_cb->rpc_stats_file = cfg->time_rpcs_stats_file;
    session_cb->autoconfig_saved = cfg->session_vars.autoconfig;
    // The session gets its own set of variables, started from the program-wide ones.
    // tessor_vars_clean_session releases them when the record is freed.
    status_t res = tessor_vars_set_session(&session_cb->session_vars, &cfg->session_vars);
    if (res != STATUS_OK) {
        log_error("\nError: create session vars failed (%s)\n", get_error_string(res));
        free_session_cb(session_cb);
        return nullptr;
    }
    // The timer id is stored in the record itself. That is what stop_keepalive_timer needs later,
    // and what tells update_session_cb_vars that a timer is running.
    res = pemb_extern_timer_register(&session_cb->keepalive_timer,
                                     session_cb->session_vars.keepalive_interval,
                                     session_send_keepalive, nullptr);
    if (res != STATUS_OK) {
        log_error("\nError: create timer failed (%s)\n", get_error_string(res));
        free_session_cb(session_cb);
        return nullptr;
    }
    tstamp_datetime(session_cb->created);
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG3) {
        log_debug4("\nCreated session_cb '%p'", static_cast<void *>(session_cb));
    }
    return session_cb;
}

// Creates a record and queues it, keeping named sessions in name order behind those without a
// saved profile. The queue owns the record from then on; null means that nothing was queued.
session_cb_t *add_session_cb(server_cb_t *server_cb, session_cfg_t *session_cfg) {
    if (server_cb == nullptr) {
        return nullptr;
    }
    session_cb_t *session_cb = new_session_cb(server_cb, session_cfg);
    if (session_cb == nullptr) {
        return nullptr;
    }
    session_cb->cfg_owned = false;
    // A record without a profile name is sorted as "default", the name get_session_name falls back
    // to.
    const xmlChar *name = get_session_name(session_cb);
    for (session_cb_t *scb = first_session(server_cb); scb != nullptr; scb = next_session(scb)) {
        // Records without a saved profile keep their place at the front.
        if (scb->session_cfg == nullptr || scb->session_cfg->name == nullptr || scb->is_default) {
            continue;
        }
        // Only a strictly greater name stops the search, so a record with an equal name is placed
        // behind the existing one. With a and c queued, b goes in front of c.
        if (xml_strcmp(scb->session_cfg->name, name) > 0) {
            dlq_insertAhead(session_cb, scb);
            return session_cb;
        }
    }
    dlq_enque(session_cb, &server_cb->session_cbQ);
    return session_cb;
}

// Frees the record and what it owns. It does not unlink it: a queued record must be taken out
// first, or the queue would keep a pointer to freed memory.
void free_session_cb(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return;
    }
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG3) {
        log_debug4("\nFreeing session_cb '%p'", static_cast<void *>(session_cb));
    }
    // Stopped before anything else is taken apart, so no keepalive can fire for a half-freed
    // record.
    stop_keepalive_timer(session_cb);
    if (session_cb->rpc_stats_fp != nullptr) {
        fclose(session_cb->rpc_stats_fp);
    }
    // Everything tied to the connection goes through the same routine as an ordinary disconnect.
    // What follows here is the part of the record that survives a disconnect.
    clean_session_cb_conn(session_cb);
    free(session_cb->rpc_stats_path);
    tessor_vars_clean_session(&session_cb->session_vars);
    autotest_free_cb(session_cb->autotest_cb);
    session_cb->autotest_cb = nullptr;
    // Only a profile the record owns is freed. A borrowed one belongs to its list, and freeing it
    // here would leave that list with a dangling entry.
    if (session_cb->cfg_owned) {
        if (session_cb->session_cfg == nullptr) {
            log_error("\nSession_cfg is NULL but new flag set");
        }
        free_session_cfg(session_cb->session_cfg);
        session_cb->cfg_owned = false;
    }
    session_cb->session_cfg = nullptr;
    free(session_cb->deferred_line);
    free(session_cb->config_id);
    free(session_cb->connect_from);
    // The profile set aside in this field belongs to the record whatever cfg_owned says, so it is
    // freed without a check.
    free_session_cfg(session_cb->connect_replaced_cfg);
    tessor_pipe_clean_session(&session_cb->pipe_cb);
    tessor_more_clean_session(&session_cb->more_cb);
    free(session_cb->entry_point);
    free(session_cb->yanglib_setid);
    free(session_cb->modules_state);
    val_free_value(session_cb->sid_info);
    val_free_value(session_cb->yanglib_data);
    session_cb->yanglib_data = nullptr;
    val_free_value(session_cb->walk_request);
    val_free_value(session_cb->walk_last_keys);
    val_free_value(session_cb->walk_result);
    val_free_value(session_cb->last_reply);
    free(session_cb->notif_cap_text);
    free(session_cb->notif_cap_text2);
    free(session_cb->zmq_header);
    free(session_cb->zmq_command);
    free(session_cb->userget_line);
    // This points at an entry of the queue emptied next, so it is cleared before that entry is
    // freed.
    session_cb->cur_publisher = nullptr;
    while (!dlq_empty(&session_cb->publisherQ)) {
        free_publisher_cxt(static_cast<publisher_cxt_t *>(dlq_deque(&session_cb->publisherQ)));
    }
    clear_config_edits(session_cb);   // pending and sent alike
    config_apply_forget(session_cb);
    edit_out_forget(session_cb);
    session_start_commands_forget(session_cb);
    val_free_value(session_cb->config_etree);
    val_free_value(session_cb->config_delete_clone);
    val_free_value(session_cb->config_tree);
    free(session_cb->config_path);
    free(session_cb);
}

namespace {

// Records and call-home profiles taken out of their queues while a line may still hold
// them (a question lets the event loop run): freed between lines, never during one.
std::vector<session_cb_t *> &retired_records() {
    // A static inside the function is created on first use, so it does not depend on the order in
    // which the files' globals are set up. Callers get the one shared list by reference.
    static std::vector<session_cb_t *> records;
    return records;
}

std::vector<session_cfg_t *> &retired_profiles() {
    static std::vector<session_cfg_t *> profiles;
    return profiles;
}

}  // namespace

// Frees what was retired during the last line. It must run only where no command is still holding
// a session or profile pointer.
void free_retired_session_cbs(void) {
    // Records first: a record may still name a retired profile it borrowed.
    std::vector<session_cb_t *> records;
    // The list is swapped out before the loop, so a record retired while another is being freed
    // goes to the fresh list and does not disturb this iteration.
    records.swap(retired_records());
    for (session_cb_t *scb : records) {
        free_session_cb(scb);
    }
    // Taken only after the records are gone, so a profile retired during the first loop is still
    // included.
    std::vector<session_cfg_t *> profiles;
    profiles.swap(retired_profiles());
    for (session_cfg_t *cfg : profiles) {
        free_session_cfg(cfg);
    }
}

// Takes the profile out of its list at once but delays freeing it until free_retired_session_cbs.
// It must be queued when passed in, as it is unlinked without a check.
void retire_session_cfg(session_cfg_t *session_cfg) {
    if (session_cfg == nullptr) {
        return;
    }
    dlq_remove(session_cfg);
    retired_profiles().push_back(session_cfg);
}

// Frees the queued sessions, either all of them or all but the default one. Unlike
// delete_one_session_cb it frees at once, so no caller may keep a record pointer across this call.
void clean_session_cbQ(server_cb_t *server_cb, bool all) {
    if (server_cb == nullptr) {
        return;
    }
    session_cb_t *scb = first_session(server_cb);
    while (scb != nullptr) {
        // The successor is read first, because the link disappears with the record.
        session_cb_t *next = next_session(scb);
        if (all || !scb->is_default) {
            dlq_remove(scb);
            if (server_cb->cur_session_cb == scb) {
                server_cb->cur_session_cb = nullptr;
            }
            free_session_cb(scb);
        }
        scb = next;
    }
    // Called where no line runs: what was retired goes too.
    free_retired_session_cbs();
    // The current session must never point at a freed record.
    if (server_cb->cur_session_cb == nullptr) {
        // After a full clean-up the queue is empty, default_session finds nothing and the current
        // session stays null.
        server_cb->cur_session_cb = default_session(server_cb);
    }
}

// Compares addresses without reading the given record, so a pointer kept across a question can be
// tested even if its record has since been removed.
bool session_cb_listed(server_cb_t *server_cb, const session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return false;
    }
    for (session_cb_t *scb = first_session(server_cb); scb != nullptr;
         scb = static_cast<session_cb_t *>(dlq_nextEntry(scb))) {
        if (scb == session_cb) {
            return true;
        }
    }
    return false;
}

// Removes one named session while a command may still be using it. The default session is refused
// silently; it leaves only through clean_session_cbQ.
void delete_one_session_cb(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr || session_cb->is_default) {
        return;
    }
    const bool was_current = server_cb->cur_session_cb == session_cb;
    // The default session stands in first, so the current pointer does not name a record that is
    // leaving. The better choice follows after the unlinking, when the search for a connected
    // session can no longer find this one.
    if (was_current) {
        server_cb->cur_session_cb = default_session(server_cb);
    }
    dlq_remove(session_cb);
    if (was_current) {
        // Another connected session takes over now, as between two lines, and says so:
        // the default session left current, unconnected, would not read the next line.
        set_new_cur_session(server_cb);
    }
    // Out of every list now; its memory stays until the line ends, so a command that
    // asked a question and still holds the record finds it gone, not freed.
    for (session_cb_t *scb = first_session(server_cb); scb != nullptr; scb = next_session(scb)) {
        // Other sessions may name this one as their partner. Those pointers are cleared now,
        // because they could outlast the retired memory.
        if (scb->client_session == session_cb) {
            scb->client_session = nullptr;
        }
        if (scb->schema_server_session == session_cb) {
            scb->schema_server_session = nullptr;
        }
    }
    // The memory stays for a while but the timer must not, or a keepalive could still be tried for
    // a session that has been removed.
    stop_keepalive_timer(session_cb);
    retired_records().push_back(session_cb);
}

bool session_cb_closed_during_read(server_cb_t *server_cb, const session_cb_t *session_cb,
                                   bool was_connected, const char *name) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return false;
    }
    // The order of the tests matters: session_connected reads the record and is reached only if
    // the record is still queued. A session that was not connected before the question is not
    // reported as closed merely for being unconnected now.
    const bool closed = !session_cb_listed(server_cb, session_cb) ||
                        (was_connected && !session_connected(session_cb));
    if (closed) {
        // The name comes from the caller, because the record may no longer be in the queue to
        // supply it.
        log_error("\nError: session '%s' closed while waiting for your answer\n",
                  name != nullptr ? name : "");
    }
    return closed;
}

// Drops what belongs to one connection and makes the record ready for another. The session's
// variables, profile pointer and publishers stay. It is used by clear_server_cb_session and by
// free_session_cb, so released pointers and ids are reset to keep a second pass from releasing
// them again.
void clean_session_cb_conn(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return;
    }
    while (!dlq_empty(&session_cb->modptrQ)) {
        free_modptr(static_cast<modptr_t *>(dlq_deque(&session_cb->modptrQ)));
    }
    // These are the loads check_failedptr looks up. Emptying the list lets the next connection try
    // the same modules again.
    while (!dlq_empty(&session_cb->failedQ)) {
        auto *failed = static_cast<failedptr_t *>(dlq_deque(&session_cb->failedQ));
        free(failed->modname);
        free(failed->revision);
        free(failed);
    }
    // The maps, the GUI object lists and the kept notifications point into the
    // connection's modules: they go with it, before the modules may.
    yangmap_session_cleanup(session_cb);
    // Both lists are filled by setup_gui_client_data and must be built again after the next
    // connect.
    empty_objptrQ(&session_cb->config_objectQ);
    empty_objptrQ(&session_cb->notif_objectQ);
    tessor_notif_clean_eventlog(session_cb);
    modset_share_release(session_cb);
    qorvmod_clean_search_result_queue(&session_cb->searchresultQ);
    qorvmod_clean_search_result_queue(&session_cb->searchresultQ2);
    autoload_clean_session_conn(session_cb);
    session_cb->command_mode = CMD_MODE_NONE;
    session_cb->state = MGR_STATE_IDLE;
    // With an id of 0, session_cb_get_scb returns null, which is how the sending code notices that
    // there is no connection.
    session_cb->mgr_sid = 0;
    session_cb->keepalive_flag = 0;
    session_cb->keepalive_pending = false;
    session_cb->deleted = false;
    session_cb->locks_active = false;
    session_cb->locks_waiting = false;
    session_cb->locks_cleanup = false;
    // A walk ends with its connection: no later line is taken as its go-on answer.
    handle_walks_cleanup(nullptr, session_cb);
    // A new connection starts without subscriptions; the server forgot them.
    pemb_subscribe_clean_session(session_cb);
    session_cb->notifs_started = false;
    // The connection's SID dictionary goes with it.
    yang_cbor_clean_tree(session_cb->sid_tree_id);
    // Reset after the tree is cleaned, so get_sid_tree_id does not hand out the id of a dictionary
    // that is gone.
    session_cb->sid_tree_id = 0;
    // Both sides: the partner must not keep pointing at a connection that ended.
    unlink_schema_server_session(session_cb);
    // Freed and set to null together, since this routine runs again for the same record at the
    // next disconnect and when it is freed.
    free(session_cb->sid_set_id);
    session_cb->sid_set_id = nullptr;
    session_cb->sid_info_ready = false;
    session_cb->discard_pending = false;
    session_cb->discard_sent = false;
    session_cb->save_step = 0;
    session_cb->autoload_active = false;
    // A profile the record borrowed from a saved list stays with that list; the record
    // keeps pointing at it so a reconnect or the profile commands find it again.
}

// Clears the results and progress marks of an earlier connect: HTTP errors, capability and
// YANG-library steps, subscription abilities. It does not touch session_vars, despite its name,
// nor the module lists, which clean_session_cb_conn handles.
void clean_session_cb_vars(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return;
    }
    memset(session_cb->post_connect, 0, sizeof session_cb->post_connect);
    session_cb->report_done = false;
    session_cb->config_error = false;
    session_cb->capabilities_done = false;
    session_cb->entry_point_pending = false;
    session_cb->modules_state_pending = false;
    session_cb->http_error = false;
    session_cb->http_error_no_reconnect = false;
    session_cb->http_status = 0;
    // Set to null after freeing, because free_session_cb releases the same field once more.
    free(session_cb->yanglib_setid);
    session_cb->yanglib_setid = nullptr;
    // The YANG-library exchange starts over with every connection.
    val_free_value(session_cb->yanglib_data);
    session_cb->yanglib_data = nullptr;
    session_cb->yanglib_flags = 0;
    session_cb->autoload_deadline_ms = 0;
    session_cb->notifs_started = false;
    // Assigning an empty value resets all the members at once, including any added to the type
    // later.
    session_cb->subscribe_caps = subscribe_caps_t{};
    session_cb->ch_ready_reported = false;
}

// True when either the record or its profile says so. The record's mark can be taken away when a
// connection ends, in clear_server_cb_session, while the profile's setting remains.
bool session_is_callhome(const session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return false;
    }
    return session_cb->is_callhome || is_callhome_session(session_cb);
}

// Looks at the profile alone, so a session without one is never a call-home session here.
bool is_callhome_session(const session_cb_t *session_cb) {
    return session_cb != nullptr && session_cb->session_cfg != nullptr &&
           session_cb->session_cfg->callhome;
}

// First half of a pair: call this before the request goes out and take_session_last_reply
// afterwards. An older reply is dropped, so the second call cannot return an answer to an earlier
// request. A session is required.
void setup_session_last_reply(session_cb_t *session_cb) {
    assert(session_cb != nullptr);
    val_free_value(session_cb->last_reply);
    session_cb->last_reply = nullptr;
    session_cb->keep_last_reply = true;
}

// Ends the keeping of replies and hands the stored one to the caller, who must free it. Null means
// that no reply was kept. Clearing the field prevents free_session_cb from freeing the value
// again.
val_value_t *take_session_last_reply(session_cb_t *session_cb) {
    assert(session_cb != nullptr);
    session_cb->keep_last_reply = false;
    val_value_t *val = session_cb->last_reply;
    session_cb->last_reply = nullptr;
    return val;
}

// Works out what it takes to make edits permanent. Edits in the candidate need a commit; a server
// with a distinct startup configuration also needs running copied to it, or the changes are lost
// at a restart.
save_commands_t save_operation_needed(const mgr_scb_t *mscb) {
    assert(mscb != nullptr);
    const auto *session_cb = static_cast<const session_cb_t *>(mscb->session_cb);
    bool distinct = mscb->start_type == MGR_START_DISTINCT;
    // Compares the session's own default target. Without a session or a target, edits are taken
    // not to go to the candidate.
    bool to_candidate = session_cb != nullptr && session_cb->default_target != nullptr &&
                        xml_strcmp(session_cb->default_target, X("candidate")) == 0;
    switch (mscb->target_type) {
    case MGR_TARGET_CANDIDATE:
    case MGR_TARGET_CAND_RUNNING:
        // Same server, two answers: with a distinct startup, a default target of "candidate" gives
        // commit and copy, while another target gives the copy alone. Without a distinct startup
        // these become commit and nothing.
        if (to_candidate) {
            return distinct ? SAVE_CMDS_COMMIT_AND_COPY : SAVE_CMDS_COMMIT;
        }
        return distinct ? SAVE_CMDS_COPY_STARTUP : SAVE_CMDS_NONE;
    case MGR_TARGET_RUNNING:
        return distinct ? SAVE_CMDS_COPY_STARTUP : SAVE_CMDS_NONE;
    case MGR_TARGET_LOCAL_FILE:
    case MGR_TARGET_REMOTE_FILE:
        // For a file target the deciding point is the URL capability, not the kind of startup.
        return cap_std_set(&mscb->caplist, CAP_STD_URL) ? SAVE_CMDS_COPY_STARTUP
                                                        : SAVE_CMDS_NONE;
    default:
        return SAVE_CMDS_NONE;
    }
}

// While a publisher is being served, its dictionary wins over the session's, because the SIDs to
// decode are the publisher's.
uint32_t get_sid_tree_id(const session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return 0;
    }
    return session_cb->cur_publisher != nullptr ? session_cb->cur_publisher->sid_tree_id
                                                : session_cb->sid_tree_id;
}

// Finds the context of a publisher by name or creates it. The session's queue owns the context, so
// the caller must not free it; 'created' tells the caller whether the context is new and still
// empty.
status_t get_publisher_cxt(server_cb_t *, session_cb_t *session_cb, const xmlChar *name,
                           publisher_cxt_t **cxt, bool *created) {
    if (session_cb == nullptr || name == nullptr || cxt == nullptr || created == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    for (auto *p = static_cast<publisher_cxt_t *>(dlq_firstEntry(&session_cb->publisherQ));
         p != nullptr; p = static_cast<publisher_cxt_t *>(dlq_nextEntry(p))) {
        if (xml_strcmp(p->name, name) == 0) {
            *cxt = p;
            *created = false;
            return STATUS_OK;
        }
    }
    *cxt = nullptr;
    *created = false;
    // The outputs already say "none, not created" at this point, so both memory failures leave
    // them in a defined state.
    auto *p = static_cast<publisher_cxt_t *>(calloc(1, sizeof(publisher_cxt_t)));
    if (p == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    p->name = xml_strdup(name);
    if (p->name == nullptr) {
        free(p);
        return STATUS_INTERNAL_MEM;
    }
    dlq_createSQue(&p->modQ);
    dlq_createSQue(&p->modptrQ);
    // Queued only once name and queues are in place, so the queue never holds a half-built
    // context.
    dlq_enque(p, &session_cb->publisherQ);
    *cxt = p;
    *created = true;
    return STATUS_OK;
}

// The context must already be out of the session's queue, as in free_session_cb, and cur_publisher
// must no longer point at it.
void free_publisher_cxt(publisher_cxt_t *cxt) {
    if (cxt == nullptr) {
        return;
    }
    // The module pointers go first, because they may refer to modules that are released with modQ
    // just below.
    while (!dlq_empty(&cxt->modptrQ)) {
        free_modptr(static_cast<modptr_t *>(dlq_deque(&cxt->modptrQ)));
    }
    // The publisher's own module set (the core forgets the queue wherever it is current).
    qorv_clean_modQ(&cxt->modQ);
    yang_cbor_clean_tree(cxt->sid_tree_id);
    free(cxt->name);
    free(cxt->name2);
    free(cxt);
}

// True only while a publisher is being served. Having entries in publisherQ is not enough.
bool session_is_publisher(const session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        log_error("\nError: internal error: session_is_publisher without a session\n");
        return false;
    }
    return session_cb->cur_publisher != nullptr;
}

session_cb_t *find_session_cb(server_cb_t *server_cb, const xmlChar *name) {
    if (server_cb == nullptr || name == nullptr) {
        return nullptr;
    }
    // The name "default" is reserved: it leads to the default record and is never compared with
    // profile names, so a saved profile of that name cannot be found here.
    if (xml_strcmp(name, X("default")) == 0) {
        return default_session(server_cb);
    }
    for (session_cb_t *scb = first_session(server_cb); scb != nullptr; scb = next_session(scb)) {
        // The default record takes part in this search too, so it is also found under the name of
        // a profile a connect gave it.
        if (scb->session_cfg != nullptr && scb->session_cfg->name != nullptr &&
            xml_strcmp(scb->session_cfg->name, name) == 0) {
            return scb;
        }
    }
    return nullptr;
}

// Never returns null, so it can be used directly in log texts and comparisons. The text belongs to
// the profile; whoever needs it after the profile may be freed has to copy it, as
// clear_server_cb_session does.
const xmlChar *get_session_name(const session_cb_t *session_cb) {
    if (session_cb != nullptr && session_cb->session_cfg != nullptr &&
        session_cb->session_cfg->name != nullptr) {
        return session_cb->session_cfg->name;
    }
    return X("default");
}

// The connection is looked up by id on each call instead of being stored as a pointer, so the
// record holds no pointer that could go stale. Callers must handle null.
ses_cb_t *session_cb_get_scb(const session_cb_t *session_cb) {
    return session_cb != nullptr && session_cb->mgr_sid != 0 ? mgr_ses_get_scb(session_cb->mgr_sid)
                                                             : nullptr;
}

// A session counts while a connect is under way and while a request, cancel or close is being
// waited for. Freshly created and idle records do not count.
bool session_connected(const session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return false;
    }
    switch (session_cb->state) {
    case MGR_STATE_CONNECTING:
    case MGR_STATE_READY:
    case MGR_STATE_WAIT_REPLY:
    case MGR_STATE_WAIT_CANCEL:
    case MGR_STATE_WAIT_CLOSE:
        return true;
    default:
        return false;
    }
}

// Includes sessions still connecting, because it follows session_connected.
uint32_t session_connected_count(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return 0;
    }
    uint32_t count = 0;
    for (session_cb_t *scb = first_session(server_cb); scb != nullptr; scb = next_session(scb)) {
        if (session_connected(scb)) {
            ++count;
        }
    }
    return count;
}

// Forgets a reconnect that was in progress. The names are set to null after freeing, so repeated
// calls are harmless, and server_drop_session no longer takes the reconnect for its own.
void server_clear_context_reconnect(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    free(server_cb->reconnect_session_name);
    server_cb->reconnect_session_name = nullptr;
    free(server_cb->reconnect_saved_cur_name);
    server_cb->reconnect_saved_cur_name = nullptr;
    server_cb->reconnect_in_progress = false;
}

// Copies the program-wide settings over the session's own, so values that were set for this
// session alone are replaced.
status_t update_session_cb_vars(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // Saved first, because the copy overwrites the only record of the interval the timer was
    // started with.
    const uint32_t old_interval = session_cb->session_vars.keepalive_interval;
    status_t res = tessor_vars_set_session(&session_cb->session_vars,
                                           &tessor_vars_get_cfgvars()->session_vars);
    // The keepalive timer follows the session's interval: the default session's record
    // is made before the command line and the settings are read.
    if (res == STATUS_OK && session_cb->keepalive_timer != 0 &&
        session_cb->session_vars.keepalive_interval != old_interval) {
        // The old timer is removed before the new one is registered; otherwise its id would be
        // overwritten and it could not be stopped any more. An unchanged interval leaves the timer
        // running undisturbed. If registering fails, the error is returned although the settings
        // are already updated.
        stop_keepalive_timer(session_cb);
        res = pemb_extern_timer_register(&session_cb->keepalive_timer,
                                         session_cb->session_vars.keepalive_interval,
                                         session_send_keepalive, nullptr);
    }
    return res;
}

// Builds the object lists a GUI client shows from the top-level definitions of the session's
// modules. The entries point into those modules, so the lists are valid only until the connection
// is cleaned up.
void setup_gui_client_data(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return;
    }
    dlq_hdrT *modQ = get_modptrQ(session_cb);
    log_debug4("\nSetting up config_objectQ for session_cb %p %u modptrs",
               static_cast<void *>(session_cb), dlq_count(modQ));
    // Both lists are emptied first, so a repeated call rebuilds them instead of adding each object
    // twice.
    empty_objptrQ(&session_cb->config_objectQ);
    empty_objptrQ(&session_cb->notif_objectQ);
    for (auto *mp = static_cast<modptr_t *>(dlq_firstEntry(modQ)); mp != nullptr;
         mp = static_cast<modptr_t *>(dlq_nextEntry(mp))) {
        for (auto *obj = static_cast<obj_template_t *>(dlq_firstEntry(&mp->mod->datadefQ));
             obj != nullptr; obj = static_cast<obj_template_t *>(dlq_nextEntry(obj))) {
            if (!obj_is_enabled(obj) || obj_is_deleted(obj)) {
                continue;
            }
            const bool config = obj_is_data_db(obj) && obj_get_config_flag_deep(obj);
            // An object that is neither configuration nor a notification, such as an RPC or
            // read-only data, goes into neither list.
            if (!config && !obj_is_notif(obj)) {
                continue;
            }
            // Configuration objects pass true and are kept per module: "system" from two modules
            // gives two entries in module order. Notifications pass false, so of two with the same
            // name only the first is listed.
            status_t res = add_gui_objptr(config ? &session_cb->config_objectQ
                                                 : &session_cb->notif_objectQ,
                                          obj, config);
            // A failed entry is logged and the loop goes on, so one duplicate does not cost the
            // client the remaining objects.
            if (res != STATUS_OK) {
                log_error(config ? "\nAdd config object pointer for '%s:%s' failed (%s)"
                                 : "\nAdd notif object pointer for '%s:%s' failed (%s)",
                          C(obj_get_mod_name(obj)), C(obj_get_name(obj)), get_error_string(res));
            }
        }
    }
    log_debug4("\nFinished config_objectQ with %u objptrs", dlq_count(&session_cb->config_objectQ));
    log_debug4("\nFinished notif_objectQ with %u objptrs", dlq_count(&session_cb->notif_objectQ));
}
