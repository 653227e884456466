// Edit requests whose reply is awaited, and what the user is told when one ends without
// it: the server may have taken the edit all the same (a reply lost to a time-out or a
// break, a session or the program that ended after the request went out), so silence
// would leave a changed datastore unsaid. A commit and a copy to startup are edits too.

#include "pemb/tessor_edit_out.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "mgr/mgr_http.h"
#include "mgr/mgr_rpc.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/log.h"
#include "qorv/val.h"

namespace {

// Holds copies of the request's texts and no pointer to it, so an entry can still be printed once
// the request has left the manager's queue. sid and msgid together identify a request.
struct edit_out_t {
    ses_id_t sid;
    std::string msgid;
    std::string what;        // "<edit-config>", "PATCH /restconf/data"
    std::string datastore;   // the datastore the edit writes
};

// Per session, in the order sent (engine thread only).
std::unordered_map<const session_cb_t *, std::vector<edit_out_t>> g_out;

// req->msg_id must not be null, which edit_out_sent checks first. The datastore begins as
// "running" and changes just when the request data has a "target" with a child, so a <commit>
// without a target is reported against running.
edit_out_t describe(const mgr_rpc_req_t *req) {
    edit_out_t e{req->sid, reinterpret_cast<const char *>(req->msg_id), "", "running"};
    if (req->method != MGR_HTTP_METHOD_NONE) {
        // RESTCONF edits the running configuration (RFC 8040 section 1.4).
        e.what = std::string(mgr_http_method_name(req->method)) + " " +
                 (req->uri != nullptr ? reinterpret_cast<const char *>(req->uri) : "");
        return e;
    }
    e.what = std::string("<") + (req->name != nullptr ? C(req->name) : "edit-config") + ">";
    const val_value_t *target =
        req->data != nullptr ? val_find_child(req->data, nullptr, X("target")) : nullptr;
    // The datastore is the name of the element inside "target", not a value:
    // <target><candidate/></target> gives "candidate".
    const val_value_t *ds = target != nullptr ? val_get_first_child(target) : nullptr;
    if (ds != nullptr && val_name(ds) != nullptr) {
        e.datastore = C(val_name(ds));
    }
    return e;
}

// Tells whether the request still waits in the manager session's queue. A different mgr_sid means
// the entry belongs to an earlier session, so it counts as gone even if the current session uses
// the same message id.
bool queued(const session_cb_t *session_cb, const edit_out_t &e) {
    ses_cb_t *scb = session_cb_get_scb(const_cast<session_cb_t *>(session_cb));
    mgr_scb_t *mscb = scb != nullptr ? mgr_ses_get_mscb(scb) : nullptr;
    if (mscb == nullptr || session_cb->mgr_sid != e.sid) {
        return false;
    }
    for (auto *r = static_cast<const mgr_rpc_req_t *>(dlq_firstEntry(&mscb->reqQ)); r != nullptr;
         r = static_cast<const mgr_rpc_req_t *>(dlq_nextEntry(const_cast<mgr_rpc_req_t *>(r)))) {
        if (r->msg_id != nullptr && e.msgid == reinterpret_cast<const char *>(r->msg_id)) {
            return true;
        }
    }
    return false;
}

// Why an edit's reply will not come; the text after "<edit-config> ".
enum class given_up_t { timed_out, canceled, session_lost, program_end };

void say_given_up(const session_cb_t *session_cb, const edit_out_t &e, given_up_t why) {
    const char *how = why == given_up_t::program_end    ? "got no reply before tessor ended"
                      : why == given_up_t::session_lost ? "got no reply before the session ended"
                      : why == given_up_t::canceled     ? "was canceled before its reply"
                                                        : "got no reply in time";
    // After a lost session or at program end the user has to reconnect before checking, so the
    // hint gains "once connected again". A candidate edit also gets the advice to commit or
    // discard.
    const bool gone = why == given_up_t::program_end || why == given_up_t::session_lost;
    const bool candidate = e.datastore == "candidate";
    log_warn("\nWarning: session '%s': %s %s: the server may have applied it; %slook at its "
             "%s datastore ('sget-config source=%s')%s\n",
             C(get_session_name(session_cb)), e.what.c_str(), how,
             gone ? "once connected again, " : "", e.datastore.c_str(), e.datastore.c_str(),
             candidate ? ", then commit or discard-changes" : "");
}

}  // namespace

void edit_out_sent(session_cb_t *session_cb, const mgr_rpc_req_t *req) {
    if (session_cb == nullptr || req == nullptr || req->msg_id == nullptr) {
        return;
    }
    // operator[] makes the session's list on its first edit. A session has a key here just while
    // it has entries, which edit_out_pending relies on.
    g_out[session_cb].push_back(describe(req));
}

// 'before' is the queue length the caller took before sending. With before 2 and a count of 3 the
// last entry is the new request and gets recorded; with the count still 2 nothing was queued and
// nothing is recorded.
void edit_out_sent_last(session_cb_t *session_cb, uint32_t before) {
    ses_cb_t *scb = session_cb != nullptr ? session_cb_get_scb(session_cb) : nullptr;
    mgr_scb_t *mscb = scb != nullptr ? mgr_ses_get_mscb(scb) : nullptr;
    if (mscb != nullptr && mscb->reqQ_count > before) {
        edit_out_sent(session_cb, static_cast<const mgr_rpc_req_t *>(dlq_lastEntry(&mscb->reqQ)));
    }
}

void edit_out_answered(const session_cb_t *session_cb, const mgr_rpc_req_t *req) {
    auto it = g_out.find(session_cb);
    if (it == g_out.end() || req == nullptr || req->msg_id == nullptr) {
        return;
    }
    std::vector<edit_out_t> &out = it->second;
    for (auto e = out.begin(); e != out.end(); ++e) {
        if (e->sid == req->sid && e->msgid == reinterpret_cast<const char *>(req->msg_id)) {
            out.erase(e);
            // erase invalidates the iterator, so the loop has to stop here.
            break;
        }
    }
    // An empty list must not stay behind, because edit_out_pending tests for the key alone.
    if (out.empty()) {
        g_out.erase(it);
    }
}

void edit_out_given_up(session_cb_t *session_cb, bool canceled, bool lost) {
    auto it = g_out.find(session_cb);
    if (it == g_out.end()) {
        return;
    }
    std::vector<edit_out_t> kept;
    for (const edit_out_t &e : it->second) {
        // Once the session is lost the queue is not asked, and every entry is reported. Otherwise
        // entries still queued are kept in their order, since their replies may yet come.
        if (!lost && queued(session_cb, e)) {
            kept.push_back(e);
        } else {
            say_given_up(session_cb, e,
                         lost       ? given_up_t::session_lost
                         : canceled ? given_up_t::canceled
                                    : given_up_t::timed_out);
        }
    }
    if (kept.empty()) {
        g_out.erase(session_cb);
    } else {
        it->second = std::move(kept);
    }
}

bool edit_out_pending(const session_cb_t *session_cb) { return g_out.count(session_cb) != 0; }

// Returns true if at least one edit was reported. The list is cleared afterwards, so a second call
// says nothing and returns false.
bool edit_out_program_end(void) {
    if (g_out.empty()) {
        return false;
    }
    for (const auto &[session_cb, out] : g_out) {
        for (const edit_out_t &e : out) {
            say_given_up(session_cb, e, given_up_t::program_end);
        }
    }
    g_out.clear();
    return true;
}

// Drops the entries without a message. The map is keyed by the control block's address and
// edit_out_program_end reads the session's name through it, so a block must be forgotten before it
// is freed.
void edit_out_forget(const session_cb_t *session_cb) { g_out.erase(session_cb); }
