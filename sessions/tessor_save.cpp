// save and nvsave: commit, then copy running to startup when the server keeps a distinct
// startup datastore.

#include "pemb/tessor_save.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "mgr/mgr_io.h"
#include "mgr/mgr_rpc.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_config.h"
#include "pemb/tessor_edit_out.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_http.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_request.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_vars.h"
#include "pemb/tessor_zmq.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"

namespace {

constexpr const char *kNoDistinct = "\nNo distinct save operation needed for this server";
constexpr const char *kNoConfigAutosave =
    "\nNo auto save operation in config mode when config_autosave is false.";
constexpr const char *kNoAutonvsave = "\nNo auto save operation when autonvsave is false.";
constexpr const char *kStartupNotWritten =
    "\nStartup not written: autonvsave is false, so running was not copied to startup"
    "\n(use 'nvsave' now, or '$$autonvsave = true' to copy after every save)";
constexpr const char *kFinalStep = "\nFinal step saving configuration to non-volatile storage";

mgr_scb_t *mscb_of(session_cb_t *session_cb) {
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    return scb != nullptr ? mgr_ses_get_mscb(scb) : nullptr;
}

bool quiet_save(const session_cb_t *session_cb) {
    return session_cb->config_mode || session_cb->command_mode == CMD_MODE_AUTOTEST;
}

// Logs at info level, or at debug level for a save the user did not type.
void say(bool quiet, const char *text) {
    if (quiet) {
        log_debug("%s", text);
    } else {
        log_info("%s", text);
    }
}

// What is said of a group member's save step names the member: the members' replies
// come in any order, after the walk. 'text' as it is for a session alone.
std::string named(const session_cb_t *session_cb, const char *text) {
    const group_session_t *group = group_of_session(session_cb);
    if (group == nullptr) {
        return text;
    }
    return std::string("\ngroup '") + C(group->name) + "' session '" +
           C(get_session_name(session_cb)) + "': " + (text[0] == '\n' ? text + 1 : text);
}

// The copy to startup is skipped by the setting: a save the user typed says so, since the
// connect banner promised "commit + copy-config <running> <startup>".
void skip_for_autonvsave(const session_cb_t *session_cb, bool quiet) {
    log_debug("%s", kNoAutonvsave);
    if (!quiet) {
        log_info("%s", named(session_cb, kStartupNotWritten).c_str());
    }
}

// A save that sends nothing says why, or hands the reason to a group's walk ('why'),
// which names the member with it.
void nothing_to_save(bool quiet, std::string *why, const char *reason, const char *text) {
    if (why != nullptr) {
        *why = reason;
    } else {
        say(quiet, text);
    }
}

// Why the copy to startup after a commit is not sent (the debug line that says so), or
// NULL when it is: the server must keep a distinct startup, and the settings allow it.
const char *copy_skipped_why(const session_cb_t *session_cb, const mgr_scb_t *mscb) {
    if (mscb->start_type != MGR_START_DISTINCT) {
        return kNoDistinct;
    }
    if (session_cb->config_mode && !tessor_vars_get_config_autosave()) {
        return kNoConfigAutosave;
    }
    return tessor_vars_get_autonvsave() ? nullptr : kNoAutonvsave;
}

// The request just sent on the session is the save's step: its reply answers for the
// save. 'before' is the count of requests out before the send; nothing new, no mark.
void note_step(session_cb_t *session_cb, uint8_t step, uint32_t before) {
    session_cb->save_step = SAVE_STEP_NONE;
    if (!session_sent_msgid(session_cb, before, session_cb->save_step_msgid,
                            sizeof session_cb->save_step_msgid)) {
        return;
    }
    session_cb->save_step_sid = session_cb->mgr_sid;
    session_cb->save_step = step;
}

uint32_t requests_out(session_cb_t *session_cb) {
    return session_requests_out(session_cb);
}

status_t send_commit(server_cb_t *server_cb, session_cb_t *session_cb) {
    xmlChar *line = reinterpret_cast<xmlChar *>(strdup("commit"));
    if (line == nullptr) {
        log_error("\nError: Malloc failed");
        return STATUS_INTERNAL_MEM;
    }
    // The commit is this session's step: it never goes to the session's whole group (a
    // group's save walks the members itself).
    const bool internal = server_cb->internal_line;
    server_cb->internal_line = true;
    const uint32_t before = requests_out(session_cb);
    status_t res = conn_command(server_cb, session_cb, line, false, true);
    server_cb->internal_line = internal;
    free(line);
    if (res == STATUS_OK) {
        note_step(session_cb, SAVE_STEP_COMMIT, before);
    }
    return res;
}

// The copy to startup after the settings have had their say; 'why' as for
// nothing_to_save, and a copy the settings skip returns 0-skipped then.
status_t copy_if_wanted(server_cb_t *server_cb, session_cb_t *session_cb, std::string *why) {
    if (session_cb->config_mode && !tessor_vars_get_config_autosave()) {
        log_debug("%s", kNoConfigAutosave);
        if (why != nullptr) {
            *why = "nothing to save: config-autosave is false";
            return STATUS_SKIPPED;
        }
        return STATUS_OK;
    }
    if (!tessor_vars_get_autonvsave()) {
        if (why != nullptr) {
            log_debug("%s", kNoAutonvsave);
            *why = "startup not written: autonvsave is false, so running was not copied to "
                   "startup (use 'nvsave' now, or '$$autonvsave = true' to copy after every "
                   "save)";
            return STATUS_SKIPPED;
        }
        skip_for_autonvsave(session_cb, quiet_save(session_cb));
        return STATUS_OK;
    }
    status_t res = send_copy_config_to_server(server_cb, session_cb);
    if (res != STATUS_OK) {
        log_error("\nError: send copy-config failed (%s)", get_error_string(res));
    }
    return res;
}

status_t save_session(server_cb_t *server_cb, session_cb_t *session_cb, std::string *why);

// A save typed on a group member saves every connected member as one session: its own
// commit and, where its server keeps a distinct startup, its own copy.
status_t save_group(server_cb_t *server_cb, session_cb_t *session_cb,
                    const std::function<bool(const session_cb_t *)> &takes) {
    return group_send_each(server_cb, session_cb, "save",
                           [&](session_cb_t *member, group_member_report_t *report) {
        if (takes && !takes(member)) {
            report->why = "is left out of the save";
            return static_cast<status_t>(STATUS_SKIPPED);
        }
        // Each member's outcome under its own name: what went out, or why nothing did
        // (no failure of the group's).
        const status_t res = save_session(server_cb, member, &report->why);
        if (res == STATUS_OK) {
            report->sent = member->save_step == SAVE_STEP_COPY ? "copy-config" : "commit";
        }
        return res;
    });
}

}  // namespace

status_t send_copy_config_to_server(server_cb_t *server_cb, session_cb_t *session_cb) {
    say(quiet_save(session_cb), "\nSaving configuration to non-volatile storage");
    qorv_module_t *mod = get_netconf_mod(server_cb, session_cb);
    obj_template_t *rpc = mod != nullptr ? obj_find_template_top(mod, nullptr, X("copy-config"))
                                         : nullptr;
    obj_template_t *input = rpc != nullptr ? obj_get_input(rpc) : nullptr;
    obj_template_t *target = input != nullptr ? obj_find_child(input, nullptr, X("target")) : nullptr;
    obj_template_t *source = input != nullptr ? obj_find_child(input, nullptr, X("source")) : nullptr;
    obj_template_t *startup = target != nullptr ? obj_find_child(target, nullptr, X("startup")) : nullptr;
    obj_template_t *running = source != nullptr ? obj_find_child(source, nullptr, X("running")) : nullptr;
    if (startup == nullptr || running == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    if (mscb_of(session_cb) == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    val_value_t *reqdata = val_new_value();
    if (reqdata == nullptr) {
        log_error("\nError allocating a new RPC request");
        return STATUS_INTERNAL_MEM;
    }
    val_init_from_template(reqdata, rpc);
    val_value_t *t = request_new_child(reqdata, target);
    val_value_t *s = request_new_child(reqdata, source);
    if (t == nullptr || s == nullptr || request_new_child(t, startup) == nullptr ||
        request_new_child(s, running) == nullptr) {
        val_free_value(reqdata);
        log_error("\nError allocating a new RPC request");
        return STATUS_INTERNAL_MEM;
    }
    const uint32_t before = requests_out(session_cb);
    status_t res = send_data_request(session_cb, rpc, reqdata,
                                     session_settings(session_cb)->timeout, nullptr);
    if (res == STATUS_OK) {
        note_step(session_cb, SAVE_STEP_COPY, before);
        edit_out_sent_last(session_cb, before);
    }
    return res;
}

status_t save_step_reply(session_cb_t *session_cb, const mgr_rpc_rpy_t *rpy, bool failed) {
    // A group member's edit of a configuration-mode apply decides its commit.
    config_apply_member_reply(session_cb, rpy, failed);
    if (session_cb == nullptr || session_cb->save_step == SAVE_STEP_NONE || rpy == nullptr ||
        rpy->msg_id == nullptr || session_cb->save_step_sid != session_cb->mgr_sid ||
        std::strcmp(C(rpy->msg_id), session_cb->save_step_msgid) != 0) {
        return STATUS_OK;
    }
    const uint8_t step = session_cb->save_step;
    session_cb->save_step = SAVE_STEP_NONE;
    if (!failed) {
        if (step == SAVE_STEP_COMMIT) {
            config_apply_done(find_server_cb_of_session(session_cb), session_cb, true);
        }
        return STATUS_OK;
    }
    if (const group_session_t *group = group_of_session(session_cb)) {
        // The members' replies come in any order: the one whose save failed is named.
        log_error("\nError: group '%s' session '%s': save failed at its <%s>", C(group->name),
                  C(get_session_name(session_cb)),
                  step == SAVE_STEP_COMMIT ? "commit" : "copy-config");
        // A gateway request sent to another member waits for the group: this member's
        // failure is its answer too.
        server_cb_t *server_cb = find_server_cb_of_session(session_cb);
        for (session_cb_t *member : group_members_up(server_cb, session_cb)) {
            if (member != session_cb) {
                pemb_zmq_report_failure(server_cb, member, STATUS_OPERATION_FAILED);
            }
        }
    }
    return STATUS_OPERATION_FAILED;
}

namespace {

status_t save_session(server_cb_t *server_cb, session_cb_t *session_cb, std::string *why) {
    const bool quiet = quiet_save(session_cb);
    mgr_scb_t *mscb = mscb_of(session_cb);
    if (mscb == nullptr) {
        return STATUS_INTERNAL_VAL;
    }
    if (const char *proto = http_protocol_name(session_cb_get_scb(session_cb))) {
        // RFC 8040 section 1.4: each edit is applied to running as it is sent, and a
        // server with a startup datastore updates it itself.
        const std::string tail = " each edit takes effect when it is sent, and the server "
                                 "keeps its startup configuration up to date itself";
        nothing_to_save(quiet, why,
                        (std::string("(") + proto + "): nothing to save: on " + proto + tail)
                            .c_str(),
                        (std::string("\nNothing to save: on ") + proto + tail).c_str());
        return STATUS_SKIPPED;
    }
    const bool distinct = mscb->start_type == MGR_START_DISTINCT;
    const bool autotest = session_cb->command_mode == CMD_MODE_AUTOTEST;
    bool commit = false;
    switch (mscb->target_type) {
    case MGR_TARGET_NONE:
        if (why != nullptr) {
            *why = "has nothing to save (no writable targets supported on this server)";
        } else {
            log_warn("\nWarning: No writable targets supported on this server");
        }
        return STATUS_SKIPPED;
    case MGR_TARGET_CANDIDATE:
        commit = true;
        break;
    case MGR_TARGET_RUNNING:
        break;
    case MGR_TARGET_LOCAL_FILE:
    case MGR_TARGET_REMOTE_FILE:
        // Nothing can be saved there: a failure, not a quiet success.
        log_error("Error: Local URL target not supported");
        return STATUS_OPERATION_NOT_SUPPORTED;
    case MGR_TARGET_CAND_RUNNING:
        commit = session_cb->default_target != nullptr &&
                 std::strcmp(reinterpret_cast<const char *>(session_cb->default_target), "candidate") == 0;
        break;
    default:
        log_error("Error: Internal target not set");
        return STATUS_INTERNAL_VAL;
    }
    if (commit) {
        status_t res = send_commit(server_cb, session_cb);
        if (res != STATUS_OK) {
            return res;
        }
        if (distinct && !(mscb->target_type == MGR_TARGET_CANDIDATE && autotest)) {
            session_cb->saved_command_mode = session_cb->command_mode;
            session_cb->command_mode = CMD_MODE_SAVE;
        }
        return STATUS_OK;
    }
    if (distinct && !(mscb->target_type == MGR_TARGET_RUNNING && autotest)) {
        return copy_if_wanted(server_cb, session_cb, why);
    }
    nothing_to_save(quiet, why, "needs no save (no distinct save operation needed for this server)",
                    kNoDistinct);
    return STATUS_SKIPPED;
}

}  // namespace

status_t do_save_ex(server_cb_t *server_cb, session_cb_t *session_cb) {
    return save_session(server_cb, session_cb, nullptr);
}

status_t save_session_or_group(server_cb_t *server_cb, session_cb_t *session_cb) {
    return group_takes_request(session_cb) ? save_group(server_cb, session_cb, nullptr)
                                           : do_save_ex(server_cb, session_cb);
}

status_t save_group_members(server_cb_t *server_cb, session_cb_t *session_cb,
                            const std::function<bool(const session_cb_t *)> &takes) {
    return save_group(server_cb, session_cb, takes);
}

bool save_copy_planned(session_cb_t *session_cb) {
    mgr_scb_t *mscb = session_cb != nullptr ? mscb_of(session_cb) : nullptr;
    return mscb != nullptr && copy_skipped_why(session_cb, mscb) == nullptr;
}

status_t finish_save(server_cb_t *server_cb, session_cb_t *session_cb) {
    mgr_scb_t *mscb = mscb_of(session_cb);
    if (mscb == nullptr) {
        return STATUS_INTERNAL_VAL;
    }
    const bool quiet = session_cb->command_mode != CMD_MODE_NONE;
    if (const char *why = copy_skipped_why(session_cb, mscb)) {
        if (why == kNoAutonvsave && !session_cb->config_mode) {
            skip_for_autonvsave(session_cb, quiet);
        } else {
            log_debug("%s", why);
        }
        return STATUS_OK;
    }
    if (session_cb->config_mode) {
        log_debug("%s", kFinalStep);
    } else {
        say(quiet, named(session_cb, kFinalStep).c_str());
    }
    status_t res = send_copy_config_to_server(server_cb, session_cb);
    if (res != STATUS_OK) {
        log_error("\nError: send copy-config failed (%s)", get_error_string(res));
    }
    return res;
}

status_t do_save(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                 const xmlChar *line, uint32_t len) {
    status_t res = STATUS_OK;
    val_free_value(get_valset(server_cb, session_cb, rpc, line + len, &res));
    if (res != STATUS_OK && res != STATUS_SKIPPED) {
        return res;
    }
    res = save_session_or_group(server_cb, session_cb);
    return res == STATUS_SKIPPED ? static_cast<status_t>(STATUS_OK) : res;
}

status_t do_nvsave(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                   const xmlChar *line, uint32_t len) {
    if ((session_cb->state != MGR_STATE_READY && session_cb->state != MGR_STATE_WAIT_REPLY) ||
        session_cb->mgr_sid == 0) {
        // Without a session there is nothing to save: said, and a script goes on.
        log_info("\nNot connected, cannot save");
        return STATUS_OK;
    }
    status_t res = STATUS_OK;
    val_free_value(get_valset(server_cb, session_cb, rpc, line + len, &res));
    if (res != STATUS_OK && res != STATUS_SKIPPED) {
        return res;
    }
    mgr_scb_t *mscb = mscb_of(session_cb);
    if (mscb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    if (const char *proto = http_protocol_name(session_cb_get_scb(session_cb))) {
        log_error("\nError: nvsave needs a NETCONF session: on %s the server keeps its "
                  "startup configuration up to date itself",
                  proto);
        return STATUS_OPERATION_FAILED;
    }
    if (mscb->start_type != MGR_START_DISTINCT) {
        log_error("\nError: server does not support distinct startup");
        return STATUS_OPERATION_FAILED;
    }
    res = send_copy_config_to_server(server_cb, session_cb);
    if (res != STATUS_OK) {
        log_error("\nError: send copy-config failed (%s)", get_error_string(res));
    }
    return res;
}
