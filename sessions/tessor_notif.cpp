// Notification dispatch: the event-callback registry, the manager library's callback,
// the console echo, the event log and the capability-change handler.

#include "pemb/tessor_notif.h"

#include <libtecla.h>

#include <cassert>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_term.h"
#include "pemb/tessor_vars.h"
#include "pemb/tessor_zmq.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "qorv/xpath.h"
#include "qorv/xpath1.h"
#include "qorv/xpath_val.h"
#include "quib/detail/redirect.h"
#include "quib/session.h"

namespace {

dlq_hdrT event_cbQ;
bool event_cbQ_ready = false;
bool notif_initialised = false;

// Dispatches under way (a callback may let another notification in). While one runs, a
// removed entry stays linked, marked dead, so that the walk can step past it; the
// outermost dispatch frees the dead ones when it ends.
int walks = 0;
std::unordered_set<const event_cb_t *> dead;

void ensure_queue() {
    if (!event_cbQ_ready) {
        dlq_createSQue(&event_cbQ);
        event_cbQ_ready = true;
    }
}

void free_event_cb(event_cb_t *cb) {
    if (cb != nullptr) {
        free(cb->modname);
        free(cb->event);
        free(cb);
    }
}

// <0, 0, >0 as (module, event) of the entry sorts before, equal to, after the pair.
int compare_pair(const event_cb_t *cb, const xmlChar *modname, const xmlChar *event) {
    int c = strcmp(C(cb->modname), C(modname));
    return c != 0 ? c : strcmp(C(cb->event), C(event));
}

event_cb_t *first_entry() {
    ensure_queue();
    return static_cast<event_cb_t *>(dlq_firstEntry(&event_cbQ));
}

event_cb_t *next_entry(event_cb_t *cb) { return static_cast<event_cb_t *>(dlq_nextEntry(cb)); }

bool is_dead(const event_cb_t *cb) { return !dead.empty() && dead.count(cb) != 0; }

void free_all_entries() {
    while (!dlq_empty(&event_cbQ)) {
        free_event_cb(static_cast<event_cb_t *>(dlq_deque(&event_cbQ)));
    }
    dead.clear();
}

// After the outermost dispatch: unlink and free what the callbacks removed.
void sweep_dead() {
    for (event_cb_t *cb = first_entry(); cb != nullptr && !dead.empty();) {
        event_cb_t *next = next_entry(cb);
        if (dead.erase(cb) != 0) {
            dlq_remove(cb);
            free_event_cb(cb);
        }
        cb = next;
    }
    dead.clear();
}

// The name a notification is shown with: the collector's block stands for all UDP-Notif
// publishers and has no profile, so it is named as the collector, not as "default".
const xmlChar *session_name_of(const server_cb_t *server_cb, session_cb_t *session_cb) {
    if (session_cb != nullptr && session_cb == server_cb->collector_session) {
        return X("UDP-Notif collector");
    }
    return get_session_name(session_cb);
}

void normal_io(server_cb_t *server_cb, bool *done) {
    if (!*done && server_cb->cli_gl != nullptr) {
        gl_normal_io(server_cb->cli_gl);
    }
    *done = true;
}

bool is_revision_date(const std::string &s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') {
        return false;
    }
    for (size_t i = 0; i < s.size(); ++i) {
        if (i != 4 && i != 7 && !isdigit(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}

// "ietf-netconf" as a filter also selects the engine's own copy of it.
bool module_matches(const xmlChar *wanted, const xmlChar *have) {
    if (strcmp(C(wanted), C(have)) == 0) {
        return true;
    }
    return strcmp(C(wanted), "ietf-netconf") == 0 && strcmp(C(have), "quib-netconf") == 0;
}

// Time bounds: an entry before 'time1' is passed over; the walk ends at an entry after
// 'time2'. Entries without an eventTime are never skipped or ended on by a bound.
enum class TimeCheck { PASS, SKIP, END };

TimeCheck check_time(const mgr_not_msg_t *msg, const xmlChar *time1, const xmlChar *time2) {
    if (msg->event_time == nullptr) {
        return TimeCheck::PASS;
    }
    if (time1 != nullptr && strcmp(C(msg->event_time), C(time1)) < 0) {
        return TimeCheck::SKIP;
    }
    if (time2 != nullptr && strcmp(C(msg->event_time), C(time2)) > 0) {
        return TimeCheck::END;
    }
    return TimeCheck::PASS;
}

const xmlChar *event_modname(const mgr_not_msg_t *msg) {
    return msg->event != nullptr ? val_get_mod_name(msg->event) : nullptr;
}

const xmlChar *event_name(const mgr_not_msg_t *msg) {
    if (msg->event != nullptr && val_name(msg->event) != nullptr) {
        return val_name(msg->event);
    }
    return msg->event_name;
}

void restore_current(server_cb_t *server_cb, session_cb_t *saved, bool switched) {
    if (!switched) {
        return;
    }
    if (saved != nullptr) {
        set_cur_session_cb(server_cb, saved);
    } else {
        server_cb->cur_session_cb = nullptr;
    }
}

// A dump gathered whole, so that what a server sent can be shown safely in one piece.
thread_local std::string *dump_text = nullptr;

void gather_dump(const char *fmt, ...) {
    if (dump_text == nullptr || fmt == nullptr) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0) {
        const size_t old = dump_text->size();
        dump_text->resize(old + static_cast<size_t>(n) + 1);
        vsnprintf(&(*dump_text)[old], static_cast<size_t>(n) + 1, fmt, again);
        dump_text->resize(old + static_cast<size_t>(n));
    }
    va_end(again);
}

// The console echo of a notification: its text comes from the server, so control
// characters other than newline and tab are shown visibly (as terminal messages are).
void echo_value(const val_value_t *val, const session_vars_t &vars) {
    std::string text;
    dump_text = &text;
    val_dump_value_full2(val, 0, vars.defindent, vars.display_mode, false, false, false,
                         gather_dump, nullptr, nullptr);
    dump_text = nullptr;
    xmlChar *shown = term_msg_escape(X(text.c_str()));
    if (shown != nullptr) {
        log_write("%s", C(shown));
        free(shown);
    }
}

// The host program's handle of the session gets the notification: its callbacks, and a
// dump into its response file read back as one response.
void hand_to_host(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t sid,
                  const mgr_not_msg_t *msg, bool *normal_done) {
    try {
        quib::Session handle(sid, false);
        if (!handle.isOpen()) {
            return;
        }
        handle.sendNotificationMVal(handle.localSessionId(), msg->notification);
        handle.sendNotificationVal(msg->notification);
        bool dumped = false;
        {
            quib::detail::response_dump_t file(handle);
            dumped = file.active();
            file.dump(msg->notification, session_cb->session_vars.defindent,
                      session_cb->session_vars.display_mode);
        }
        // Read with the dump lock released: the host's response callback runs here.
        if (dumped) {
            handle._response.read(false, quib::xstring(""));
        }
    } catch (...) {
        normal_io(server_cb, normal_done);
        log_debug("\ntessor_notif: get session failed\n");
    }
}

}  // namespace

void tessor_notif_init(void) {
    ensure_queue();
    if (notif_initialised) {
        log_error("\nError: tessor_notif module already initialized\n");
    }
    notif_initialised = true;
    status_t res = register_notif_event_handler(X("ietf-netconf-notifications"),
                                                X("netconf-capability-change"),
                                                capability_change_handler);
    if (res != STATUS_OK) {
        log_error("\nError: tessor_notif init failed (%s)\n", get_error_string(res));
    }
}

void tessor_notif_cleanup(void) {
    if (!notif_initialised) {
        return;
    }
    ensure_queue();
    notif_initialised = false;
    if (walks > 0) {
        // A dispatch still stands on an entry: all go when it ends.
        for (event_cb_t *cb = first_entry(); cb != nullptr; cb = next_entry(cb)) {
            dead.insert(cb);
        }
        return;
    }
    free_all_entries();
}

status_t register_notif_event_handler(const xmlChar *modname, const xmlChar *event,
                                      tessor_notif_cbfn_t cbfn) {
    assert(modname != nullptr && event != nullptr && cbfn != nullptr);
    auto *cb = static_cast<event_cb_t *>(calloc(1, sizeof(event_cb_t)));
    if (cb == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    cb->modname = reinterpret_cast<xmlChar *>(strdup(C(modname)));
    cb->event = reinterpret_cast<xmlChar *>(strdup(C(event)));
    if (cb->modname == nullptr || cb->event == nullptr) {
        free_event_cb(cb);
        return STATUS_INTERNAL_MEM;
    }
    cb->cbfn = cbfn;
    // Ahead of every entry of an equal or later pair: the latest registration runs first.
    for (event_cb_t *cur = first_entry(); cur != nullptr; cur = next_entry(cur)) {
        if (compare_pair(cur, modname, event) >= 0) {
            dlq_insertAhead(cb, cur);
            return STATUS_OK;
        }
    }
    dlq_enque(cb, &event_cbQ);
    return STATUS_OK;
}

void unregister_notif_event_handler(const xmlChar *modname, const xmlChar *event,
                                    tessor_notif_cbfn_t cbfn) {
    if (modname == nullptr || event == nullptr) {
        return;
    }
    for (event_cb_t *cb = find_event_cb(modname, event, nullptr); cb != nullptr;
         cb = find_event_cb(modname, event, cb)) {
        if (cb->cbfn == cbfn) {
            if (walks > 0) {
                dead.insert(cb);   // a dispatch may stand on it or step to it next
            } else {
                dlq_remove(cb);
                free_event_cb(cb);
            }
            return;
        }
    }
}

event_cb_t *find_event_cb(const xmlChar *modname, const xmlChar *event, event_cb_t *curcb) {
    if (modname == nullptr || event == nullptr) {
        return nullptr;
    }
    for (event_cb_t *cb = curcb != nullptr ? next_entry(curcb) : first_entry(); cb != nullptr;
         cb = next_entry(cb)) {
        const int c = compare_pair(cb, modname, event);
        if (c == 0 && !is_dead(cb)) {
            return cb;
        }
        if (c > 0) {
            return nullptr;
        }
    }
    return nullptr;
}

void tessor_notification_handler(ses_cb_t *scb, mgr_not_msg_t *msg, bool *consumed) {
    assert(scb != nullptr && msg != nullptr && consumed != nullptr);
    *consumed = false;
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    auto *session_cb = static_cast<session_cb_t *>(mscb != nullptr ? mscb->session_cb : nullptr);
    // The block that owns the session: its current session, gateway flag and line
    // editor are the ones the dispatch works with. The lookup takes the registry's lock.
    server_cb_t *server_cb = nullptr;
    try {
        server_cb = find_server_cb_of_session(session_cb);
        if (server_cb == nullptr) {
            server_cb = get_default_server_cb();
        }
    } catch (...) {
        return;
    }
    if (server_cb == nullptr) {
        return;
    }
    if (session_cb == nullptr) {
        log_error("\nError: session no longer valid; dropping notification");
        return;
    }
    ++mscb->notifications;
    tessor_notif_dispatch(server_cb, session_cb, mscb->sid, msg, consumed);
}

void tessor_notif_dispatch(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t sid,
                           mgr_not_msg_t *msg, bool *consumed) {
    assert(server_cb != nullptr && session_cb != nullptr && msg != nullptr && consumed != nullptr);
    *consumed = false;
    const xmlChar *session_name = session_name_of(server_cb, session_cb);
    session_cb_t *saved = server_cb->cur_session_cb;
    const bool switched = saved != session_cb;
    // Every consumer sees the notification's session with its modules and settings.
    if (switched) {
        set_cur_session_cb(server_cb, session_cb);
    }
    if (msg->notification == nullptr) {
        restore_current(server_cb, saved, switched);
        return;
    }
    bool normal_done = false;
    if (session_cb->session_vars.with_term_msg) {
        normal_io(server_cb, &normal_done);
    }
    if (server_cb->gateway_mode) {
        pemb_zmq_publish_event(server_cb, session_cb, msg);
    }
    const xmlChar *modname = event_modname(msg);
    const xmlChar *event = event_name(msg);
    if (modname != nullptr && event != nullptr) {
        uint32_t number = 0;
        const xmlChar *event_time = msg->event_time != nullptr ? msg->event_time : X("none");
        // A callback may unregister any entry, itself included, or register one: removed
        // entries stay linked until the walk ends, so every step stands on a live link.
        // An entry registered meanwhile goes ahead of its pair and sees the next one.
        ++walks;
        for (event_cb_t *cb = find_event_cb(modname, event, nullptr); cb != nullptr;
             cb = find_event_cb(modname, event, cb)) {
            log_debug("\nDispatching <%s> notification (handler: %u)", C(event), ++number);
            cb->cbfn(session_cb, modname, event, event_time, msg->event);
        }
        if (--walks == 0) {
            sweep_dead();
        }
    }
    if (!server_cb->gateway_mode) {
        hand_to_host(server_cb, session_cb, sid, msg, &normal_done);
    }
    if (tessor_vars_get_program_mode() == PROG_MODE_CLIENT && !get_library_mode() &&
        !get_gateway_mode()) {
        const session_vars_t &vars = session_cb->session_vars;
        if (vars.echo_notifs && vars.echo_notif_loglevel <= log_get_log_level()) {
            normal_io(server_cb, &normal_done);
            log_write("\n\nIncoming notification for session %u [%s]:", sid,
                      C(session_name));
            echo_value(msg->notification, vars);
            log_write_append("\n\n");
        }
        dlq_enque(msg, &session_cb->notif_eventlogQ);
        *consumed = true;
    }
    restore_current(server_cb, saved, switched);
}

status_t tessor_notif_parse_added_cap(const xmlChar *captext, xmlChar **module,
                                      xmlChar **revision) {
    assert(module != nullptr && revision != nullptr);
    *module = nullptr;
    *revision = nullptr;
    const xmlChar *name = nullptr;
    const xmlChar *rev = nullptr;
    uint32_t namelen = 0;
    uint32_t revlen = 0;
    if (parse_added_cap_text(captext, &name, &namelen, &rev, &revlen) != STATUS_OK) {
        return STATUS_INVALID_VALUE;
    }
    const std::string mod(C(name), namelen);
    const std::string rev_text(C(rev), revlen);
    if (!qorv_valid_name2(X(mod.c_str())) || !is_revision_date(rev_text) ||
        (rev[revlen] != 0 && rev[revlen] != '&')) {
        log_debug("\nIgnoring capability '%s': not a module name and revision date", C(captext));
        return STATUS_INVALID_VALUE;
    }
    *module = reinterpret_cast<xmlChar *>(strdup(mod.c_str()));
    *revision = reinterpret_cast<xmlChar *>(strdup(rev_text.c_str()));
    if (*module == nullptr || *revision == nullptr) {
        free(*module);
        free(*revision);
        *module = nullptr;
        *revision = nullptr;
        return STATUS_INTERNAL_MEM;
    }
    return STATUS_OK;
}

void capability_change_handler(session_cb_t *session_cb, const xmlChar *modname,
                               const xmlChar *event, const xmlChar *event_time,
                               val_value_t *event_val) {
    // Only a session started from a saved profile: the default session's own profile
    // (an unnamed connect) counts as none.
    if (session_cb == nullptr || session_cb->session_cfg == nullptr ||
        (session_cb->is_default && session_cb->cfg_owned) || modname == nullptr ||
        event == nullptr || event_time == nullptr || event_val == nullptr) {
        return;
    }
    if (log_get_log_level() >= LOG_LEVEL_DEBUG) {
        val_dump_value(event_val, 0, LOG_LEVEL_DEBUG);
    }
    val_value_t *added = val_find_child(event_val, nullptr, X("added-capability"));
    xmlChar *module = nullptr;
    xmlChar *revision = nullptr;
    if (added == nullptr ||
        tessor_notif_parse_added_cap(val_get_str(added), &module, &revision) != STATUS_OK) {
        return;
    }
    qorvmod_search_result_t *sr = qorvmod_find_module(module, nullptr);
    if (sr != nullptr) {
        qorvmod_free_search_result(sr);
        const status_t res = call_do_mgrload(module, revision, nullptr);
        if (res != STATUS_OK) {
            log_warn("\nWarning: module '%s' of the capability change was not loaded (%s)",
                     C(module), get_error_string(res));
        }
    }
    free(module);
    free(revision);
}

status_t pemb_notif_search_eventlog(session_cb_t *session_cb, uint32_t start, uint32_t max,
                                    const xmlChar *time1, const xmlChar *time2,
                                    const xmlChar *modname, const xmlChar *event,
                                    val_value_t *xpath_val, tessor_notif_cbfn2_t cbfn,
                                    void *cookie1, void *cookie2) {
    assert(session_cb != nullptr && cbfn != nullptr);
    status_t res = STATUS_OK;
    uint32_t number = 0;
    uint32_t calls = 0;
    for (auto *msg = static_cast<mgr_not_msg_t *>(dlq_firstEntry(&session_cb->notif_eventlogQ));
         msg != nullptr; msg = static_cast<mgr_not_msg_t *>(dlq_nextEntry(msg))) {
        ++number;
        if (number < start) {
            continue;
        }
        const TimeCheck tc = check_time(msg, time1, time2);
        if (tc == TimeCheck::END) {
            break;
        }
        if (tc == TimeCheck::SKIP) {
            continue;
        }
        const xmlChar *have_mod = event_modname(msg);
        if (modname != nullptr && have_mod != nullptr && !module_matches(modname, have_mod)) {
            continue;
        }
        const xmlChar *have_event = event_name(msg);
        if (event != nullptr && have_event != nullptr && strcmp(C(event), C(have_event)) != 0) {
            continue;
        }
        if (xpath_val != nullptr) {
            xpath_pcb_t *pcb = val_get_xpathpcb(xpath_val);
            if (pcb == nullptr || pcb->parseres != STATUS_OK) {
                continue;
            }
            status_t xres = STATUS_OK;
            xpath_result_t *result =
                xpath1_eval_expr(pcb, msg->notification, msg->notification, false, false, &xres);
            if (result == nullptr) {
                return xres;
            }
            const bool keep = xpath_cvt_boolean(result);
            xpath_free_result(result);
            if (!keep) {
                continue;
            }
        }
        res = cbfn(session_cb, msg, number, cookie1, cookie2);
        ++calls;
        if (res != STATUS_OK || (max != 0 && calls >= max)) {
            break;
        }
    }
    return res;
}

void tessor_notif_clean_eventlog(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return;
    }
    while (!dlq_empty(&session_cb->notif_eventlogQ)) {
        mgr_not_free_msg(static_cast<mgr_not_msg_t *>(dlq_deque(&session_cb->notif_eventlogQ)));
    }
}
