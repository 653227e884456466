// Open host-key questions and the engine's callback.

#include "ssh/hostkey_ask.h"

#include <map>

#include "io/manager.h"
#include "ses/session.h"

namespace mgr {

namespace {

struct Asker {
    mgr_hostkey_fn_t fn = nullptr;
    void *cookie = nullptr;
    std::map<ses_id_t, std::shared_ptr<HostKeyAsk>> open;
};

Asker &asker() {
    static Asker a;
    return a;
}

}  // namespace

bool hostkey_can_ask() { return asker().fn != nullptr; }

std::shared_ptr<HostKeyAsk> hostkey_ask(mgr_hostkey_info_t &info) {
    Asker &a = asker();
    auto q = std::make_shared<HostKeyAsk>();
    a.open[info.sid] = q;
    Session *s = manager().find(info.sid);
    info.session_cb = s != nullptr ? s->mscb()->session_cb : nullptr;
    a.fn(&info, a.cookie);  // may answer at once
    return q;
}

void hostkey_forget(uint32_t sid) { asker().open.erase(sid); }

}  // namespace mgr

extern "C" {

void mgr_ses_set_hostkey_fn(mgr_hostkey_fn_t fn, void *cookie) {
    mgr::asker().fn = fn;
    mgr::asker().cookie = cookie;
}

status_t mgr_ses_hostkey_answer(ses_id_t sid, bool accept) {
    auto &open = mgr::asker().open;
    auto it = open.find(sid);
    if (it == open.end()) return STATUS_NOT_FOUND;  // answered questions leave the table
    it->second->answered = true;
    it->second->accept = accept;
    open.erase(it);  // the transport holds the answer until its next step
    return STATUS_OK;
}

bool mgr_ses_hostkey_pending(ses_id_t sid) { return mgr::asker().open.count(sid) != 0; }

}  // extern "C"
