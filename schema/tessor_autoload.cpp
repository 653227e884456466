// Module retrieval of a session: the machine from the entry point to the compile step.

#include "pemb/tessor_autoload.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mgr/mgr.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cache.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_http.h"
#include "pemb/tessor_modset_share.h"
#include "pemb/tessor_module_set.h"
#include "pemb/tessor_schema_servers.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_sm.h"
#include "pemb/tessor_vars.h"
#include "pemb/tessor_yanglib.h"
#include "pemb/tessor_yanglib_convert.h"
#include "qorv/cap.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorvmod.h"
#include "qorv/sm.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "qorv/xml_val.h"
#include "tessor_schema_file.h"

using schema_file::text_or;

namespace {

constexpr const char *kMonitoring = "ietf-netconf-monitoring";

bool needs_fetch(const qorvmod_search_result_t *sr) {
    return sr->source == nullptr &&
           (sr->res == STATUS_MODULE_NOT_FOUND || sr->res == STATUS_WRONG_VERSION);
}

qorvmod_search_result_t *next_to_fetch(qorvmod_search_result_t *sr) {
    for (; sr != nullptr; sr = static_cast<qorvmod_search_result_t *>(dlq_nextEntry(sr))) {
        if (needs_fetch(sr)) {
            return sr;
        }
    }
    return nullptr;
}

qorvmod_search_result_t *first_to_fetch(session_cb_t *session_cb) {
    return next_to_fetch(
        static_cast<qorvmod_search_result_t *>(dlq_firstEntry(&session_cb->searchresultQ)));
}

mgr_scb_t *live_mscb(session_cb_t *session_cb) {
    return mgr_ses_get_mscb(session_cb_get_scb(session_cb));
}

// A schema server's own session (its profile is a schema-server profile) serves the
// fetches of other sessions; nothing is fetched or compiled for it, so a client waiting
// on it is not held up by a retrieval of its own.
bool profile_is_schema_server(server_cb_t *server_cb, const session_cb_t *session_cb) {
    return server_cb != nullptr && session_cb->session_cfg != nullptr &&
           session_cb->session_cfg->name != nullptr &&
           check_if_a_schema_server(server_cb, session_cb->session_cfg->name);
}

// The session that owns the fetch: the client of a schema-server session, else itself.
session_cb_t *client_of(session_cb_t *session_cb) {
    return session_cb->client_session != nullptr ? session_cb->client_session : session_cb;
}

// While a fetch runs for a session that is not the current one, the current session
// carries the same mode, so it takes no new command line until the fetch ends.
void mirror_mode(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t mode) {
    session_cb->command_mode = mode;
    session_cb_t *cur = server_cb != nullptr ? get_cur_session_cb(server_cb) : nullptr;
    if (cur != nullptr && cur != session_cb) {
        cur->command_mode = mode;
    }
}

// What a reply to a module-list request held instead of the list 'list' (modules-state,
// schemas): named for the user, since the retrieval then falls back on less.
void report_missing_list(const val_value_t *reply, const val_value_t *data, const char *list) {
    std::string what;
    if (reply == nullptr) {
        what = "no reply";
    } else if (data == nullptr) {
        what = "no <data> element";
    } else if (val_get_first_child(data) == nullptr) {
        what = "an empty <" + std::string(text_or(val_name(data), "data")) + "> element";
    } else {
        const val_value_t *first = val_get_first_child(data);
        what = "<" + std::string(text_or(val_name(data), "data")) + "> with " +
               std::to_string(val_child_cnt(data)) + " node(s), the first <" +
               text_or(val_name(first), "?") + ">, but no " + list;
    }
    log_warn("\nWarning: the reply to the %s request holds %s: no module list from it\n", list,
             what.c_str());
}

// The core session of the publisher whose run is under way: a publisher is never asked,
// so its run ends before the entry point returns. NULL otherwise.
ses_cb_t *publisher_core = nullptr;

void setup_tempdir(server_cb_t *server_cb, session_cb_t *session_cb);

void run_compile(server_cb_t *server_cb, session_cb_t *session_cb) {
    // The compile loads by name from the session's folder: whichever way the run came
    // here (a module list with nothing left to fetch, a failed request, a shared set
    // reserved before the list changed), the local copies it names must be there.
    setup_tempdir(server_cb, session_cb);
    ses_cb_t *scb =
        session_cb->cur_publisher != nullptr ? publisher_core : session_cb_get_scb(session_cb);
    if (scb != nullptr) {
        (void)autoload_compile_modules(server_cb, session_cb, scb);
    } else {
        // The session is gone: the run ends here, on the mirroring current session too.
        mirror_mode(server_cb, session_cb, CMD_MODE_NONE);
        session_cb->cur_searchresult = nullptr;
        session_cb->cur_rootcb = nullptr;
        session_cb->sm_yanglib_direct = false;
    }
}

// Rebuild the module cache's index from its folder after a retrieval run.
void rebuild_cache_index() {
    dlq_hdrT *index = get_modsavedcacheQ();
    qorvmod_clean_search_result_queue(index);
    (void)qorvmod_find_all_modules_pemb_cache(index);
}

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string temp_path(session_cb_t *session_cb, const xmlChar *module, const xmlChar *revision,
                      const char *ext) {
    mgr_scb_t *mscb = live_mscb(session_cb);
    if (mscb == nullptr || mscb->temp_dir == nullptr) {
        return {};
    }
    return std::string(C(mscb->temp_dir)) + "/" +
           schema_file::module_file_name(module, revision, ext);
}

status_t copy_module_to_tempdir(session_cb_t *session_cb, const xmlChar *module,
                                const xmlChar *revision, const xmlChar *source) {
    const bool yin = yang_fileext_is_yin(source);
    if (!yang_fileext_is_yang(source) && !yin) {
        return set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
    }
    if (!module_file_name_ok(module, revision)) {
        return STATUS_INVALID_VALUE;
    }
    const std::string target = temp_path(session_cb, module, revision, yin ? ".yin" : ".yang");
    if (target.empty()) {
        return STATUS_OPERATION_FAILED;
    }
    if (file_exists(target)) {
        return STATUS_OK;   // prepared earlier in this connection's runs
    }
    status_t res = schema_file::copy_scratch_file(C(source), target);
    if (res == STATUS_SYS_CANNOT_WRITE_FILE) {
        log_error("\nError: copy to temp file failed");
    }
    return res;
}

status_t save_schema_file(session_cb_t *session_cb, const xmlChar *module, const xmlChar *revision,
                          const std::string &target, const std::string &data) {
    log_debug("\nGot autoload reply for '%s' r'%s'", C(module), text_or(revision, ""));
    log_debug2("\n*** output <get-schema> result \n   module '%s'\n   revision '%s'\n   target '%s'",
               C(module), text_or(revision, ""), target.c_str());
    if (file_exists(target)) {
        log_error("\nError: temporary file '%s' already exists", target.c_str());
        return STATUS_DATA_EXISTS;
    }
    status_t res = schema_file::write_scratch_file(target, data.data(), data.size());
    if (res != STATUS_OK) {
        log_error("\nError: temporary file '%s' could not be opened (%s)", target.c_str(),
                  get_error_string(res));
        return res;
    }
    res = autoload_check_fetched_text(target, module, revision);
    if (res != STATUS_OK) {
        (void)remove(target.c_str());
        return res;
    }
    qorvmod_search_result_t *sr = session_cb->cur_searchresult;
    if (session_cb->cur_submodule == nullptr && sr != nullptr) {
        xmlChar *copy = xml_strdup(X(target.c_str()));
        if (copy == nullptr) {
            log_error("\nError: malloc failed for temporary file '%s'", target.c_str());
            return STATUS_INTERNAL_MEM;
        }
        free(sr->source);
        sr->source = copy;
    }
    return STATUS_OK;
}

status_t save_reply_text(session_cb_t *client, const xmlChar *module, const xmlChar *revision,
                         val_value_t *reply) {
    val_value_t *data = val_find_child(reply, nullptr, X("data"));
    std::string text;
    if (data == nullptr || !autoload_get_data_text(data, &text)) {
        return STATUS_DATA_MISSING;
    }
    if (!module_file_name_ok(module, revision)) {
        return STATUS_INVALID_VALUE;
    }
    const std::string target = temp_path(client, module, revision, ".yang");
    if (target.empty()) {
        return STATUS_OPERATION_FAILED;
    }
    status_t res = save_schema_file(client, module, revision, target, text);
    if (res == STATUS_OK) {
        // A cache that cannot be written costs the next connection a fetch, nothing more.
        status_t cres = copy_module_to_cache(module, revision, X(target.c_str()));
        if (cres != STATUS_OK) {
            log_warn("\nWarning: module '%s' not copied to the module cache (%s)", C(module),
                     get_error_string(cres));
        }
    }
    return res;
}

// Save a <get-schema> reply's text for the client session and copy it into the cache; a
// failure is reported here.
status_t save_reply(session_cb_t *client, const xmlChar *module, const xmlChar *revision,
                    val_value_t *reply) {
    const status_t res = save_reply_text(client, module, revision, reply);
    if (res != STATUS_OK) {
        log_error("\nError: save <get-schema> content  for module '%s' revision '%s' failed (%s)",
                  C(module), text_or(revision, ""), get_error_string(res));
    }
    return res;
}

void report_fetch_error(const xmlChar *module, const xmlChar *revision,
                        val_value_t *reply) {
    log_error("\nError: <get-schema> for module '%s', revision '%s' failed", C(module),
              text_or(revision, ""));
    const log_debug_t level = log_get_system_log_level();
    if (level >= LOG_LEVEL_INFO && level < LOG_LEVEL_DEBUG2 && reply != nullptr) {
        val_dump_value(reply, 0, LOG_LEVEL_INFO);
    }
}

status_t send_get_schema_to_server(server_cb_t *server_cb, session_cb_t *session_cb,
                                   const xmlChar *module, const xmlChar *revision) {
    session_cb_t *target = session_cb->schema_server_session != nullptr
                               ? session_cb->schema_server_session
                               : session_cb;
    ses_cb_t *tscb = session_cb_get_scb(target);
    if (tscb != nullptr && tscb->protocol == QORV_PROTO_RESTCONF) {
        // A RESTCONF server names where its module texts are (location, schema).
        const xmlChar *found = yanglib_schema_url(target->yanglib_data, module, revision);
        const std::string url = found != nullptr ? C(found) : "";
        if (!url.empty()) {
            log_debug("\nautoload: module '%s' from '%s'", C(module), url.c_str());
            if (target != session_cb) {
                set_cur_session_cb(server_cb, target);
            }
            const session_vars_t *vars = session_settings(target);
            const uint32_t before = session_requests_out(target);
            status_t res = send_http_module_text_request(target, tscb, url.c_str(),
                                                         vars != nullptr ? vars->timeout : 30);
            if (res == STATUS_OK) {
                target->command_mode = CMD_MODE_AUTOLOAD;
                note_owner_request(target, before);
            }
            return res;
        }
        // Without a location, ietf-netconf-monitoring's get-schema operation, when the
        // library lists the module (RFC 8040 3.6: POST {+restconf}/operations/...).
        if (!yanglib_lists_module(target->yanglib_data, X(kMonitoring))) {
            return STATUS_MODULE_NOT_FOUND;
        }
    }
    status_t res = STATUS_OK;
    val_value_t *input = autoload_make_get_schema_input(module, revision, &res);
    if (input == nullptr) {
        return res;
    }
    log_debug("\nsend_get_schema_to_server() for module '%s', revision '%s'", C(module),
              text_or(revision, ""));
    if (target != session_cb) {
        set_cur_session_cb(server_cb, target);
    }
    obj_template_t *rpc = qorv_find_rpc(qorv_find_module(X(kMonitoring), nullptr), X("get-schema"));
    const uint32_t before = session_requests_out(target);
    res = send_request_to_server2(server_cb, target, rpc, input);
    if (res == STATUS_OK) {
        target->command_mode = CMD_MODE_AUTOLOAD;
        note_owner_request(target, before);
    }
    if (target != session_cb) {
        // The client stays the current session: the user connected that one, and the
        // reply handling comes back to it.
        set_cur_session_cb(server_cb, session_cb);
    }
    return res;
}

status_t find_next_netconf_submod_to_get(server_cb_t *server_cb, session_cb_t *session_cb) {
    qorvmod_search_result_t *sr =
        tessor_vars_get_autoload_get(session_cb) ? first_to_fetch(session_cb) : nullptr;
    if (sr == nullptr) {
        return STATUS_MODULE_NOT_FOUND;
    }
    status_t res = send_get_schema_to_server(server_cb, session_cb, sr->module, sr->revision);
    if (res == STATUS_OK) {
        mirror_mode(server_cb, session_cb, CMD_MODE_AUTOLOAD_NETCONF_SUBMODULE);
        session_cb->cur_searchresult = sr;
    }
    return res;
}

void check_autoload_get_submods(server_cb_t *server_cb, session_cb_t *session_cb) {
    sub_module_state_t *sub = tessor_vars_get_autoload_get(session_cb)
                                  ? find_missing_sub_module(server_cb, session_cb)
                                  : nullptr;
    if (sub != nullptr &&
        send_get_schema_to_server(server_cb, session_cb, sub->name, sub->revision) ==
            STATUS_OK) {
        mirror_mode(server_cb, session_cb, CMD_MODE_AUTOLOAD_SUBMODULE);
        session_cb->cur_submodule = sub;
        return;
    }
    run_compile(server_cb, session_cb);
}

// A copy fetched in this run already sits in the session's folder.
bool in_temp_dir(session_cb_t *session_cb, const xmlChar *source) {
    mgr_scb_t *mscb = live_mscb(session_cb);
    if (mscb == nullptr || mscb->temp_dir == nullptr) {
        return false;
    }
    const std::string dir = std::string(C(mscb->temp_dir)) + "/";
    return std::string(C(source)).compare(0, dir.size(), dir) == 0;
}

// A module or submodule the module cache holds is copied into the session's folder, so
// imports and includes of the session's modules find it (the cache folder is no search
// path). Nothing happens when it is not cached or is there already.
void copy_cached_to_tempdir(session_cb_t *session_cb, const xmlChar *module,
                            const xmlChar *revision) {
    if (module == nullptr || !module_file_name_ok(module, revision) ||
        check_this_module_in_cache(module, revision) == nullptr) {
        return;
    }
    const std::string target = temp_path(session_cb, module, revision, ".yang");
    if (target.empty() || qorvmod_get_modcache_dir() == nullptr || file_exists(target)) {
        return;
    }
    const std::string source = schema_file::cache_file_path(module, revision);
    status_t res = schema_file::copy_scratch_file(source.c_str(), target);
    if (res != STATUS_OK) {
        log_error("\nError: autoload copy failed (%s)", get_error_string(res));
    }
}

// Results with a source are prepared in the session's temporary folder so that imports
// and includes find the server's versions first.
void setup_tempdir(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (live_mscb(session_cb) == nullptr) {
        return;   // the session is gone: nothing to prepare
    }
    // A compiled set for the same module list exists: nothing is compiled, so nothing
    // is copied either.
    if (session_cb->cur_rootcb == nullptr && session_cb->cur_publisher == nullptr &&
        (session_cb->modset_reserved ? modset_share_reserved_fits(server_cb, session_cb)
                                     : modset_share_reserve(server_cb, session_cb))) {
        return;
    }
    bool need_types = true;
    bool need_qorv = true;
    bool need_nacm = true;
    bool need_netconf = true;
    for (auto *sr = static_cast<qorvmod_search_result_t *>(dlq_firstEntry(&session_cb->searchresultQ));
         sr != nullptr; sr = static_cast<qorvmod_search_result_t *>(dlq_nextEntry(sr))) {
        if (sr->module == nullptr || sr->source == nullptr || sr->res != STATUS_OK ||
            in_temp_dir(session_cb, sr->source)) {
            continue;
        }
        if (!sr->islocal) {
            free(sr->source);
            sr->source = nullptr;
            sr->res = STATUS_MODULE_NOT_FOUND;
            continue;
        }
        status_t res = copy_module_to_tempdir(session_cb, sr->module, sr->revision, sr->source);
        if (res != STATUS_OK) {
            // A local copy that cannot be prepared is fetched instead; the rest goes on.
            log_error("\nError: autoload setup temp files failed (%s)\n", get_error_string(res));
            free(sr->source);
            sr->source = nullptr;
            sr->res = STATUS_MODULE_NOT_FOUND;
            continue;
        }
        const char *name = C(sr->module);
        need_types = need_types && std::string(name) != "ietf-yang-types";
        need_qorv = need_qorv && std::string(name) != "quib-qorv";
        need_nacm = need_nacm && std::string(name) != "quib-nacm" &&
                    std::string(name) != "ietf-netconf-acm";
        need_netconf = need_netconf && std::string(name) != "quib-netconf";
    }
    // Submodules of the server's saved set that the cache holds (the missing ones are
    // fetched later).
    if (qorvmod_set_server_cb_t *set = get_saved_module_set(server_cb, session_cb)) {
        for (auto *ms = static_cast<module_state_t *>(dlq_firstEntry(&set->module_stateQ));
             ms != nullptr; ms = static_cast<module_state_t *>(dlq_nextEntry(ms))) {
            for (auto *sub = static_cast<sub_module_state_t *>(dlq_firstEntry(&ms->submoduleQ));
                 sub != nullptr; sub = static_cast<sub_module_state_t *>(dlq_nextEntry(sub))) {
                if (!sub->missing) {
                    copy_cached_to_tempdir(session_cb, sub->name, sub->revision);
                }
            }
        }
    }
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    const bool netconf = scb != nullptr && qorv_protocol_is_netconf(scb->protocol);
    auto copy_own = [&](const char *name) {
        qorv_module_t *mod = qorv_find_module(X(name), nullptr);
        status_t res = STATUS_OK;
        if (mod != nullptr && mod->source != nullptr) {
            res = copy_module_to_tempdir(session_cb, mod->name, mod->version, mod->source);
        } else {
            // Not loaded by the client itself (only imported, or never needed): its file on
            // the module path serves as well.
            qorvmod_search_result_t *found = qorvmod_find_module(X(name), nullptr);
            if (found == nullptr || found->source == nullptr) {
                qorvmod_free_search_result(found);
                log_error("\nError: could not autoload module '%s'", name);
                return;
            }
            res = copy_module_to_tempdir(session_cb, found->module, found->revision,
                                         found->source);
            qorvmod_free_search_result(found);
        }
        if (res != STATUS_OK) {
            log_error("\nError: autoload copy failed (%s)", get_error_string(res));
        }
    };
    if (need_types) {
        copy_own("ietf-yang-types");
    }
    if (need_qorv) {
        copy_own("quib-qorv");
    }
    if (netconf && need_nacm) {
        if (qorv_find_module(X("ietf-netconf-acm"), nullptr) != nullptr) {
            copy_own("ietf-netconf-acm");
        } else if (qorv_find_module(X("quib-nacm"), nullptr) != nullptr) {
            copy_own("quib-nacm");
        } else {
            log_debug("\nautoload: no NACM module found");
        }
    }
    if (netconf && need_netconf) {
        copy_own("quib-netconf");
    }
}

// A module fetched earlier on this connection (the session's own run before a mount
// point's) is in the session's folder already: it is used, not fetched again.
void adopt_fetched_copies(session_cb_t *session_cb) {
    for (qorvmod_search_result_t *sr = first_to_fetch(session_cb); sr != nullptr;
         sr = next_to_fetch(static_cast<qorvmod_search_result_t *>(dlq_nextEntry(sr)))) {
        if (!module_file_name_ok(sr->module, sr->revision)) {
            continue;
        }
        const std::string path = temp_path(session_cb, sr->module, sr->revision, ".yang");
        if (path.empty() || !file_exists(path)) {
            continue;
        }
        xmlChar *copy = xml_strdup(X(path.c_str()));
        if (copy == nullptr) {
            return;
        }
        free(sr->source);
        sr->source = copy;
        sr->res = STATUS_OK;
    }
}

// The module list is known: fetch what is missing, unless a schema-server session is
// being connected for it (the session then waits in mode 5).
void continue_with_list(server_cb_t *server_cb, session_cb_t *session_cb, ses_cb_t *scb) {
    if (check_use_schemaserver(server_cb, session_cb) == 3) {
        return;
    }
    autoload_use_searchresultq(server_cb, session_cb, scb);
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A reply handled while its request is still the one the session waits for.
struct ReplySessions {
    session_cb_t *client;
    qorvmod_search_result_t *sr;
};

ReplySessions reply_sessions(session_cb_t *session_cb) {
    session_cb_t *client = client_of(session_cb);
    return {client, client->cur_searchresult};
}

}  // namespace

// A fetched text is kept under the name it was asked for only when it is that module or
// submodule, with that revision when one was asked for: a reply that answered some other
// request must not be stored as this module, in the session's folder or in the cache.
status_t autoload_check_fetched_text(const std::string &path, const xmlChar *module,
                                     const xmlChar *revision) {
    status_t res = STATUS_OK;
    qorvmod_search_result_t *sr = qorvmod_scan_file(X(path.c_str()), &res);
    std::string found;
    if (sr == nullptr || sr->module == nullptr) {
        found = "no YANG module";
    } else if (xml_strcmp(sr->module, module) != 0) {
        found = std::string(sr->ismod ? "module '" : "submodule '") + C(sr->module) + "'";
        if (sr->revision != nullptr) {
            found += std::string(" revision '") + C(sr->revision) + "'";
        }
    } else if (revision != nullptr && *revision != 0 && !qorvmod_file_lists_revision(X(path.c_str()), revision)) {
        found = std::string(sr->ismod ? "module '" : "submodule '") + C(module) +
                "' without revision '" + C(revision) + "'";
    }
    qorvmod_free_search_result(sr);
    if (found.empty()) {
        return STATUS_OK;
    }
    const std::string asked = revision != nullptr && *revision != 0
                                  ? std::string(" revision '") + C(revision) + "'"
                                  : std::string();
    log_error("\nError: the text fetched for module '%s'%s is %s; not saved", C(module),
              asked.c_str(), found.c_str());
    return STATUS_WRONG_VALUE;
}

status_t autoload_run_internal(server_cb_t *server_cb, session_cb_t *session_cb, const char *text) {
    xmlChar *line = xml_strdup(X(text));
    if (line == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    server_cb->fill_headers = false;
    server_cb->internal_line = true;
    // The module-list reads are the retrieval's own: only their replies go to it.
    const uint32_t before = session_requests_out(session_cb);
    status_t res = conn_command(server_cb, session_cb, line, false, false);
    server_cb->internal_line = false;
    server_cb->fill_headers = true;
    free(line);
    if (res == STATUS_OK) {
        note_owner_request(session_cb, before);
    }
    return res;
}

status_t autoload_compile_again(server_cb_t *server_cb, session_cb_t *session_cb) {
    ses_cb_t *scb = session_cb != nullptr ? session_cb_get_scb(session_cb) : nullptr;
    if (server_cb == nullptr || scb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    setup_tempdir(server_cb, session_cb);
    return autoload_compile_modules(server_cb, session_cb, scb);
}

val_value_t *autoload_make_get_schema_input(const xmlChar *module, const xmlChar *revision,
                                            status_t *res) {
    qorv_module_t *mod = qorv_find_module(X(kMonitoring), nullptr);
    obj_template_t *rpc = mod != nullptr ? qorv_find_rpc(mod, X("get-schema")) : nullptr;
    obj_template_t *input = rpc != nullptr ? obj_find_child(rpc, nullptr, X("input")) : nullptr;
    obj_template_t *format =
        input != nullptr ? obj_find_child(input, nullptr, X("format")) : nullptr;
    if (format == nullptr) {
        *res = STATUS_DEFINITION_NOT_FOUND;
        return nullptr;
    }
    const xmlns_id_t nsid = obj_get_nsid(rpc);
    // The request's top node is the operation itself (<get-schema>), its children the
    // input parameters.
    val_value_t *top = val_new_value();
    if (top != nullptr) {
        val_init_from_template(top, rpc);
    }
    if (top == nullptr) {
        log_error("\nError allocating a new RPC request");
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    val_value_t *ident = xml_val_new_cstring(X("identifier"), nsid, module);
    val_value_t *version =
        xml_val_new_cstring(X("version"), nsid, revision != nullptr ? revision : X(""));
    // The bare "yang" under the element's default namespace (the monitoring one): a
    // server that resolves the identity and one that compares the text both accept it.
    val_value_t *fmt = xml_val_new_cstring(X("format"), nsid, X("yang"));
    if (ident == nullptr || version == nullptr || fmt == nullptr) {
        val_free_value(ident);
        val_free_value(version);
        val_free_value(fmt);
        val_free_value(top);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    val_add_child(ident, top);
    val_add_child(version, top);
    val_add_child(fmt, top);
    *res = STATUS_OK;
    return top;
}

bool autoload_get_data_text(const val_value_t *data, std::string *text) {
    text->clear();
    if (data->str != nullptr) {
        *text = C(data->str);
        return true;
    }
    bool found = false;
    for (val_value_t *child = val_get_first_child(data); child != nullptr;
         child = val_get_next_child(child)) {
        if ((child->flags & VAL_FL_TEXT) != 0 && child->str != nullptr) {
            *text += C(child->str);
            found = true;
        } else if ((child->flags & VAL_FL_COMMENT) == 0) {
            return false;   // markup, not a module text
        }
    }
    return found;
}

bool autoload_module_in_searchresult(session_cb_t *session_cb, const xmlChar *modname) {
    if (session_cb == nullptr || modname == nullptr) {
        return false;
    }
    return qorvmod_find_search_result(&session_cb->searchresultQ, modname, nullptr, nullptr) !=
           nullptr;
}

bool check_require_schemaserver_autoload(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (session_cb == nullptr || profile_is_schema_server(server_cb, session_cb)) {
        return false;
    }
    if (session_cb->get_schema_ok) {
        log_debug3("\nsession_retrieval_supported is true. No schemaserver needed.");
        return false;
    }
    const bool need = first_to_fetch(session_cb) != nullptr;
    if (need) {
        log_debug3("\nsession_retrieval_supported is false. A schemaserver is needed.");
    }
    return need;
}

void check_autoload_use_searchresultq(server_cb_t *server_cb, session_cb_t *session_cb,
                                      ses_cb_t *scb, const xmlChar *module_set_id) {
    if (server_cb == nullptr || session_cb == nullptr || scb == nullptr) {
        return;
    }
    autoload_start_deadline(session_cb);
    if (session_is_publisher(session_cb)) {
        // A publisher cannot be asked: its YANG library comes from the cache or not at
        // all, and nothing loaded is never reported as success.
        yanglib_cache_t *cache = nullptr;
        publisher_core = scb;
        status_t res = get_publisher_yanglib_cache(server_cb, session_cb, false, &cache);
        if (res != STATUS_OK) {
            log_info("\nautoload: get_yanglib_cache failed (%s)", get_error_string(res));
        } else if (cache == nullptr || cache->modules_state == nullptr) {
            res = STATUS_OPERATION_FAILED;
        } else {
            session_cb->yanglib_autoload = true;
            res = check_autoload_modules_state_reply(server_cb, session_cb, scb,
                                                     cache->modules_state, false, true);
        }
        free_yanglib_cache(cache);
        publisher_core = nullptr;
        if (session_cb->cur_publisher != nullptr) {
            session_cb->cur_publisher->autoload_res = res;
        }
        return;
    }
    if (!tessor_vars_get_autoload(session_cb)) {
        // Nothing of the server's is loaded: no YANG library request either; the
        // session gets the base module only.
        continue_with_list(server_cb, session_cb, scb);
        return;
    }
    if (session_cb->cur_rootcb == nullptr) {
        qorvmod_set_server_cb_t *set = get_saved_module_set(server_cb, session_cb);
        if (set != nullptr && set->module_set_id != nullptr && module_set_id != nullptr &&
            xml_strcmp(set->module_set_id, module_set_id) == 0 && session_cb->yanglib_autoload) {
            session_cb->yanglib_autoload = false;
            status_t res = process_saved_modset(server_cb, session_cb, scb, set);
            if (res == STATUS_OK) {
                check_module_capabilities(server_cb, session_cb, scb);
                continue_with_list(server_cb, session_cb, scb);
                return;
            }
            log_error("\nError: process saved modset failed (%s)", get_error_string(res));
        }
    }
    if (server_cb->with_yanglib_cache && module_set_id != nullptr) {
        yanglib_cache_t *cache = nullptr;
        status_t res = get_yanglib_cache(server_cb, session_cb, module_set_id, false, &cache);
        if (res != STATUS_OK) {
            log_debug("\nautoload: get_yanglib_cache failed (%s)", get_error_string(res));
        }
        if (cache != nullptr && cache->modules_state != nullptr) {
            session_cb->yanglib_autoload = true;
            session_cb->modules_state_pending = true;
            (void)check_autoload_modules_state_reply(server_cb, session_cb, scb,
                                                     cache->modules_state, false, true);
            free_yanglib_cache(cache);
            return;
        }
        free_yanglib_cache(cache);
    }
    if (session_cb->cur_rootcb == nullptr && scb->protocol == QORV_PROTO_RESTCONF) {
        // The bring-up read the library already (or found none): nothing to ask again.
        // It stays with the session: its schema URLs say where module texts are.
        if (val_value_t *record = session_cb->yanglib_data) {
            session_cb->yanglib_autoload = true;
            session_cb->modules_state_pending = true;
            (void)check_autoload_modules_state_reply(server_cb, session_cb, scb, record, false,
                                                     false);
            return;
        }
        if ((session_cb->yanglib_flags & YANGLIB_FL_NONE) != 0) {
            continue_with_list(server_cb, session_cb, scb);
            return;
        }
    }
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    if (session_cb->cur_rootcb == nullptr && qorv_protocol_is_netconf(scb->protocol) &&
        mscb != nullptr && mscb->yanglib_version == 2 &&
        (session_cb->yanglib_flags & YANGLIB_FL_TRIED_8525) == 0 &&
        autoload_run_internal(server_cb, session_cb, "sget target=/yang-library") == STATUS_OK) {
        // yang-library:1.1: the RFC 8525 library first; modules-state only when it fails.
        session_cb->yanglib_flags |= YANGLIB_FL_TRIED_8525 | YANGLIB_FL_ASKED_8525;
        session_cb->modules_state_pending = true;
        session_cb->yanglib_autoload = true;
        session_cb->command_mode = CMD_MODE_AUTOLOAD_MODULES_STATE;
        return;
    }
    bool direct = false;
    xmlChar *cmd = make_sm_get_schema_cmd(session_cb, &direct);
    session_cb->sm_yanglib_direct = direct;
    std::string line = cmd != nullptr ? C(cmd) : "sget target=/modules-state";
    free(cmd);
    if (autoload_run_internal(server_cb, session_cb, line.c_str()) == STATUS_OK) {
        session_cb->modules_state_pending = true;
        session_cb->yanglib_autoload = true;
        session_cb->command_mode = CMD_MODE_AUTOLOAD_MODULES_STATE;
        return;
    }
    continue_with_list(server_cb, session_cb, scb);
}

// The retrieval's deadline starts with the first run at connect (for RESTCONF with the
// bring-up's module-list request) and holds for the runs that follow it there (one per
// mount point); a run after connect starts its own.
void autoload_start_deadline(session_cb_t *session_cb) {
    if (session_cb == nullptr ||
        (session_cb->autoload_deadline_ms != 0 && !session_cb->post_connect[PC_SID_REQUESTED])) {
        return;
    }
    const session_vars_t *vars = session_settings(session_cb);
    const uint32_t timeout = vars != nullptr ? vars->timeout : 0;
    session_cb->autoload_deadline_ms = timeout != 0 ? now_ms() + int64_t{timeout} * 1000 : 0;
}

bool autoload_deadline_passed(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return false;
    }
    session_cb_t *client = client_of(session_cb);
    if (client->autoload_deadline_ms == 0) {
        return false;
    }
    if (client->autoload_deadline_ms > 0 && now_ms() < client->autoload_deadline_ms) {
        return false;
    }
    autoload_deadline_reached(session_cb);
    return true;
}

void autoload_deadline_reached(session_cb_t *session_cb) {
    session_cb_t *client = session_cb != nullptr ? client_of(session_cb) : nullptr;
    if (client == nullptr || client->autoload_deadline_ms <= 0) {
        return;
    }
    const session_vars_t *vars = session_settings(client);
    log_error("\nError: module retrieval did not finish within %u seconds (the timeout "
              "setting); the session goes on with the modules retrieved so far\n",
              vars != nullptr ? vars->timeout : 0);
    // Said once (-1): runs still to come at this connect end at their first request.
    client->autoload_deadline_ms = -1;
}

bool autoload_break_ended(void) {
    if (!mgr_break_requested()) {
        return false;
    }
    log_info("\nNote: module retrieval canceled; the session goes on with the modules "
             "retrieved so far\n");
    return true;
}

bool autoload_get_schema_timeout(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return false;
    }
    if (!autoload_break_ended()) {
        log_error("\nError: get_schemas timeout");
    }
    session_cb->get_schemas_pending = false;
    session_cb->command_mode = CMD_MODE_NONE;
    return true;
}

status_t autoload_get_modules_state_timeout(server_cb_t *server_cb, session_cb_t *session_cb,
                                            ses_cb_t *scb) {
    if (session_cb == nullptr) {
        return STATUS_OK;
    }
    if (!autoload_break_ended()) {
        log_error("\nError: get modules-state timeout");
    }
    session_cb->modules_state_pending = false;
    session_cb->yanglib_autoload = false;
    session_cb->command_mode = CMD_MODE_NONE;
    // A server that let the module list time out is not asked for a second list, which
    // would cost the user the whole time-out again: the time-out ends the retrieval, and
    // the modules the hello named are what the session gets.
    if (scb != nullptr && session_cb->cur_rootcb == nullptr &&
        dlq_empty(&session_cb->searchresultQ)) {
        check_module_capabilities(server_cb, session_cb, scb);
    }
    run_compile(server_cb, session_cb);
    return STATUS_TIMEOUT_OCCURRED;
}

status_t check_autoload_get_schemas(server_cb_t *server_cb, session_cb_t *session_cb, ses_cb_t *scb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    // Without a YANG library the hello's module capabilities are the session's list (the
    // bring-up skipped them when the server announced a module-set-id).
    if (scb != nullptr && session_cb->cur_rootcb == nullptr &&
        dlq_empty(&session_cb->searchresultQ)) {
        check_module_capabilities(server_cb, session_cb, scb);
    }
    status_t res = autoload_run_internal(server_cb, session_cb, "sget target=/netconf-state/schemas");
    if (res == STATUS_OK) {
        session_cb->get_schemas_pending = true;
        session_cb->command_mode = CMD_MODE_AUTOLOAD_GET_SCHEMA;
    } else {
        // Nothing more to ask: compile what there is.
        log_debug("\nautoload: netconf-state request not sent (%s)", get_error_string(res));
        run_compile(server_cb, session_cb);
    }
    return res;
}

void autoload_use_searchresultq(server_cb_t *server_cb, session_cb_t *session_cb, ses_cb_t *) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return;
    }
    if (session_cb->cur_rootcb == nullptr) {
        setup_tempdir(server_cb, session_cb);
    }
    adopt_fetched_copies(session_cb);
    if (profile_is_schema_server(server_cb, session_cb)) {
        return;
    }
    if (!tessor_vars_get_autoload(session_cb)) {
        log_debug("\nAutoload: Skipping module capabilities, autoload disabled");
        run_compile(server_cb, session_cb);
        return;
    }
    if (session_is_publisher(session_cb) || !tessor_vars_get_autoload_get(session_cb)) {
        // A publisher is never asked for modules, nor a server while autoload-get is
        // off: what is missing stays missing.
        bool skipped = false;
        for (qorvmod_search_result_t *sr = first_to_fetch(session_cb); sr != nullptr;
             sr = next_to_fetch(static_cast<qorvmod_search_result_t *>(dlq_nextEntry(sr)))) {
            log_debug("\nSkipping get-schema needed for '%s:%s'", C(sr->module),
                      text_or(sr->revision, "none"));
            skipped = true;
        }
        if (skipped) {
            log_warn("\nWarning: not all YANG modules available for autoload");
        }
    } else if (check_require_schemaserver_autoload(server_cb, session_cb) &&
               session_cb->schema_server_session == nullptr) {
        log_info("\nNo schema server is available for autoload.");
    } else if (qorvmod_search_result_t *sr = first_to_fetch(session_cb)) {
        status_t res = send_get_schema_to_server(server_cb, session_cb, sr->module, sr->revision);
        if (res == STATUS_OK) {
            mirror_mode(server_cb, session_cb, CMD_MODE_AUTOLOAD);
            session_cb->cur_searchresult = sr;
            return;
        }
        log_error("\nError: autoload get modules failed (%s)\n", get_error_string(res));
        run_compile(server_cb, session_cb);
        return;
    }
    check_autoload_get_submods(server_cb, session_cb);
}

namespace {

// The reply to "sget target=/yang-library" (NULL: refused): its library goes on as the
// modules-state record; without one modules-state is asked, then the netconf-state list.
status_t take_yang_library_reply(server_cb_t *server_cb, session_cb_t *session_cb,
                                 ses_cb_t *scb, val_value_t *reply) {
    val_value_t *data = reply != nullptr ? val_find_child(reply, nullptr, X("data")) : nullptr;
    val_value_t *library =
        data != nullptr ? val_find_descendant(data, nullptr, X("yang-library")) : nullptr;
    status_t res = STATUS_NOT_FOUND;
    val_value_t *record =
        library != nullptr ? yanglib_convert_to_modules_state(library, &res) : nullptr;
    if (record == nullptr) {
        log_debug("\nautoload: no usable yang-library (%s), asking modules-state",
                  get_error_string(res));
        if (autoload_run_internal(server_cb, session_cb, "sget target=/modules-state") ==
            STATUS_OK) {
            session_cb->modules_state_pending = true;
            session_cb->command_mode = CMD_MODE_AUTOLOAD_MODULES_STATE;
            return STATUS_OK;
        }
        session_cb->yanglib_autoload = false;
        (void)check_autoload_get_schemas(server_cb, session_cb, scb);
        return STATUS_OPERATION_FAILED;
    }
    // Cached like a modules-state reply, then read as one.
    const xmlChar *setid = nullptr;
    for (val_value_t *c = val_get_first_child(record); c != nullptr; c = val_get_next_child(c)) {
        if (val_name(c) != nullptr && xml_strcmp(val_name(c), X("module-set-id")) == 0) {
            setid = val_get_str(c);
        }
    }
    if (setid != nullptr) {
        (void)set_yanglib_cache(server_cb, session_cb, setid, record);
    }
    res = check_autoload_modules_state_reply(server_cb, session_cb, scb, record, false, true);
    val_free_value(record);
    return res;
}

}  // namespace

status_t check_autoload_modules_state_reply(server_cb_t *server_cb, session_cb_t *session_cb,
                                            ses_cb_t *scb, val_value_t *reply, bool errors,
                                            bool from_cache) {
    if (server_cb == nullptr || session_cb == nullptr || scb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    if (!from_cache && !session_cb->modules_state_pending) {
        return STATUS_OK;   // late: its time-out already moved on
    }
    session_cb->modules_state_pending = false;
    session_cb->command_mode = CMD_MODE_NONE;
    if ((session_cb->yanglib_flags & YANGLIB_FL_ASKED_8525) != 0 && !from_cache) {
        session_cb->yanglib_flags &= ~YANGLIB_FL_ASKED_8525;
        return take_yang_library_reply(server_cb, session_cb, scb, errors ? nullptr : reply);
    }
    if (errors || reply == nullptr) {
        // A server that refuses its YANG library still has a netconf-state list.
        session_cb->yanglib_autoload = false;
        (void)check_autoload_get_schemas(server_cb, session_cb, scb);
        return STATUS_OPERATION_FAILED;
    }
    qorv_sm_rootcb_t *root = session_cb->cur_rootcb;
    const bool restconf = scb->protocol == QORV_PROTO_RESTCONF;
    val_value_t *node = nullptr;
    val_value_t *holder = nullptr;   // where the list was looked for
    if (root != nullptr && session_cb->sm_yanglib_direct) {
        holder = reply;
        node = val_find_child(reply, nullptr, X("modules-state"));
    } else if (restconf || (root == nullptr && from_cache)) {
        node = reply;
    } else {
        holder = val_find_child(reply, nullptr, X("data"));
        node = holder != nullptr ? val_find_descendant(holder, nullptr, X("modules-state")) : nullptr;
    }
    if (node == nullptr || val_find_child(node, nullptr, X("module")) == nullptr) {
        if (node != nullptr) {
            log_warn("\nWarning: the server's modules-state lists no module\n");
        } else {
            report_missing_list(reply, holder, "modules-state");
        }
        session_cb->yanglib_autoload = false;
        (void)check_autoload_get_schemas(server_cb, session_cb, scb);
        return STATUS_OK;
    }
    log_debug("\nGot: autoload_modules_state_reply");
    status_t res = STATUS_OK;
    if (root != nullptr) {
        for (val_value_t *m = val_find_child(node, nullptr, X("module")); m != nullptr;
             m = val_child_next_same(m)) {
            if (root->caplist == nullptr && (root->caplist = cap_new_caplist()) == nullptr) {
                res = STATUS_INTERNAL_MEM;
                break;
            }
            status_t mres = STATUS_OK;
            xmlChar *uri = make_module_cap(m, &mres);
            if (uri != nullptr) {
                mres = cap_add_module_string_sorted(root->caplist, uri);
                if (mres == STATUS_SKIPPED) {
                    mres = STATUS_OPERATION_FAILED;
                }
                free(uri);
            }
            if (mres != STATUS_OK) {
                res = mres;
            }
        }
        if (res == STATUS_OK) {
            res = save_module_state_reply(server_cb, session_cb, scb, node, false);
        }
        check_module_capabilities(server_cb, session_cb, scb);
        autoload_use_searchresultq(server_cb, session_cb, scb);
        return res;
    }
    res = save_module_state_reply(server_cb, session_cb, scb, from_cache ? node : reply, from_cache);
    if (session_cb->yanglib_autoload) {
        session_cb->yanglib_autoload = false;
        check_module_capabilities(server_cb, session_cb, scb);
        continue_with_list(server_cb, session_cb, scb);
    }
    return res;
}

status_t check_autoload_get_schemas_reply(server_cb_t *server_cb, session_cb_t *session_cb,
                                          ses_cb_t *, val_value_t *reply, bool errors) {
    if (server_cb == nullptr || session_cb == nullptr || !session_cb->get_schemas_pending) {
        return STATUS_OK;
    }
    session_cb->get_schemas_pending = false;
    if (profile_is_schema_server(server_cb, session_cb)) {
        return STATUS_OK;   // the list would only feed fetches, and it is not fetched for
    }
    if (errors || reply == nullptr) {
        run_compile(server_cb, session_cb);
        return STATUS_OPERATION_FAILED;
    }
    val_value_t *data = val_find_child(reply, nullptr, X("data"));
    val_value_t *state = data != nullptr ? val_find_child(data, nullptr, X("netconf-state")) : nullptr;
    val_value_t *schemas = state != nullptr ? val_find_child(state, nullptr, X("schemas")) : nullptr;
    if (schemas == nullptr) {
        report_missing_list(reply, data, "netconf-state schemas");
        run_compile(server_cb, session_cb);
        return STATUS_DATA_MISSING;
    }
    bool queued = false;
    for (val_value_t *entry = val_find_child(schemas, nullptr, X("schema")); entry != nullptr;
         entry = val_child_next_same(entry)) {
        val_value_t *idv = val_find_child(entry, nullptr, X("identifier"));
        val_value_t *verv = val_find_child(entry, nullptr, X("version"));
        val_value_t *nsv = val_find_child(entry, nullptr, X("namespace"));
        const xmlChar *id = idv != nullptr ? val_get_str(idv) : nullptr;
        const xmlChar *ver = verv != nullptr ? val_get_str(verv) : nullptr;
        if (ver != nullptr && *ver == 0) {
            ver = nullptr;
        }
        const xmlChar *ns = nsv != nullptr ? val_get_str(nsv) : nullptr;
        log_debug4("\nautoload: check get schemas reply (%s:%s)", text_or(id, "none"),
                   text_or(ver, "none"));
        if (id == nullptr || !module_file_name_ok(id, ver)) {
            continue;
        }
        // One entry per format (yang, yin) and results the hello named already: each
        // identifier and version is queued once.
        // Fetched already on this connection (a mount point's run after the session's):
        // its file is in the session's folder.
        if (qorvmod_find_search_result(&session_cb->searchresultQ, id, ver, nullptr) != nullptr ||
            qorvmod_find_search_result(get_modlibQ(), id, ver, ns) != nullptr ||
            file_exists(temp_path(session_cb, id, ver, ".yang"))) {
            continue;
        }
        if (check_this_module_in_cache(id, ver) != nullptr) {
            copy_cached_to_tempdir(session_cb, id, ver);   // serves as a file
            continue;
        }
        qorvmod_search_result_t *sr = qorvmod_new_search_result_str(id, ver);
        if (sr == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        sr->islocal = false;
        dlq_enque(sr, &session_cb->searchresultQ);
        queued = true;
    }
    // Results the hello named that still need fetching are fetched here too, and kept for
    // the compile step with their new source.
    adopt_fetched_copies(session_cb);
    if (queued || first_to_fetch(session_cb) != nullptr) {
        setup_tempdir(server_cb, session_cb);
        status_t res = find_next_netconf_submod_to_get(server_cb, session_cb);
        if (res == STATUS_MODULE_NOT_FOUND) {
            run_compile(server_cb, session_cb);
            return STATUS_OK;
        }
        if (res != STATUS_OK) {
            run_compile(server_cb, session_cb);
        }
        return res;
    }
    run_compile(server_cb, session_cb);
    return STATUS_OK;
}

status_t autoload_handle_rpc_reply(server_cb_t *server_cb, session_cb_t *session_cb, ses_cb_t *,
                                   val_value_t *reply, bool errors) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    ReplySessions rs = reply_sessions(session_cb);
    status_t res = STATUS_OK;
    if (rs.sr != nullptr) {
        if (errors) {
            report_fetch_error(rs.sr->module, rs.sr->revision, reply);
            res = STATUS_OPERATION_FAILED;
        } else if (session_cb_get_scb(rs.client) != nullptr) {
            res = save_reply(rs.client, rs.sr->module, rs.sr->revision, reply);
        }
        if (res != STATUS_OK) {
            rs.sr->res = res;
        }
        qorvmod_search_result_t *next =
            next_to_fetch(static_cast<qorvmod_search_result_t *>(dlq_nextEntry(rs.sr)));
        if (next != nullptr) {
            status_t sres = send_get_schema_to_server(server_cb, rs.client, next->module,
                                                      next->revision);
            if (sres == STATUS_OK) {
                session_cb->command_mode = CMD_MODE_AUTOLOAD;
                rs.client->command_mode = CMD_MODE_AUTOLOAD;
                rs.client->cur_searchresult = next;
                return STATUS_OK;
            }
            log_error("\nError: autoload get modules failed (%s)\n", get_error_string(sres));
            run_compile(server_cb, rs.client);
            return sres;
        }
    }
    session_cb->command_mode = CMD_MODE_NONE;
    rs.client->command_mode = CMD_MODE_NONE;
    log_debug("\ntessor_autoload: modules are retrieved.");
    rebuild_cache_index();
    check_autoload_get_submods(server_cb, rs.client);
    return res;
}

status_t autoload_get_netconf_submodule_rpc_reply(server_cb_t *server_cb, session_cb_t *session_cb,
                                                  ses_cb_t *, val_value_t *reply, bool errors) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    ReplySessions rs = reply_sessions(session_cb);
    qorvmod_search_result_t *sr = rs.sr;
    status_t res = STATUS_OK;
    if (sr != nullptr) {
        if (errors) {
            report_fetch_error(sr->module, sr->revision, reply);
            res = STATUS_OPERATION_FAILED;
        } else {
            res = save_reply(rs.client, sr->module, sr->revision, reply);
        }
        rs.client->cur_searchresult = nullptr;
        if (sr->cap == nullptr) {
            // Named only by the list: it serves as a file (imports, includes) and is
            // not a module of the session.
            dlq_remove(sr);
            qorvmod_free_search_result(sr);
        } else {
            // Announced by the server: it stays with its new source for the compile
            // step; a failed one keeps its status and is left out.
            sr->res = res;
        }
    }
    status_t next = find_next_netconf_submod_to_get(server_cb, rs.client);
    if (next == STATUS_OK) {
        return STATUS_OK;
    }
    if (next == STATUS_MODULE_NOT_FOUND) {
        log_debug("\ntessor_autoload: All missing modules are retrieved.");
        rebuild_cache_index();
        next = STATUS_OK;
    }
    run_compile(server_cb, rs.client);
    return res != STATUS_OK ? res : next;
}

status_t autoload_submod_handle_rpc_reply(server_cb_t *server_cb, session_cb_t *session_cb,
                                          ses_cb_t *, val_value_t *reply, bool errors) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    session_cb->command_mode = CMD_MODE_NONE;
    session_cb_t *client = client_of(session_cb);
    sub_module_state_t *sub = client->cur_submodule;
    if (sub != nullptr) {
        if (errors) {
            report_fetch_error(sub->name, sub->revision, reply);
        } else {
            (void)save_reply(client, sub->name, sub->revision, reply);
        }
        sub->missing = false;
        client->cur_submodule = nullptr;
    }
    sub_module_state_t *next = find_missing_sub_module(server_cb, client);
    if (next == nullptr) {
        log_debug("\ntessor_autoload: All missing modules are retrieved.");
        rebuild_cache_index();
        run_compile(server_cb, client);
        return STATUS_OK;
    }
    status_t res = send_get_schema_to_server(server_cb, session_cb, next->name, next->revision);
    if (res != STATUS_OK) {
        run_compile(server_cb, session_cb);
        return res;
    }
    session_cb->command_mode = CMD_MODE_AUTOLOAD_SUBMODULE;
    client->command_mode = client == session_cb ? CMD_MODE_AUTOLOAD_SUBMODULE : CMD_MODE_NONE;
    client->cur_submodule = next;
    return STATUS_OK;
}

void autoload_clean_session_conn(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return;
    }
    session_cb->cur_searchresult = nullptr;
    session_cb->cur_submodule = nullptr;
    session_cb->get_schemas_pending = false;
    session_cb->yanglib_autoload = false;
    clean_cacheresultQ(session_cb);
    free(session_cb->module_set_id);
    session_cb->module_set_id = nullptr;
    free(session_cb->sm_module_set_id);
    session_cb->sm_module_set_id = nullptr;
    session_cb->cur_rootcb = nullptr;
    session_cb->sm_yanglib_direct = false;
    session_cb->autoload_deadline_ms = 0;
    session_cb->sm_reported = false;
    session_cb->sm_state = 0;
    if (dlq_is_header(&session_cb->rootcbQ)) {
        sm_clean_rootcbQ(&session_cb->rootcbQ);
    }
}
