// Open host-key questions: an SSH transport that meets a key known_hosts does not hold
// asks the engine's callback and waits for mgr_ses_hostkey_answer, which may come from
// inside the callback or on a later pass.
//
// Not for: checking or recording keys (known_hosts.h).

#ifndef VELORIN_MGR_SSH_HOSTKEY_ASK_H
#define VELORIN_MGR_SSH_HOSTKEY_ASK_H

#include <memory>

#include "mgr/mgr_ses.h"

namespace mgr {

// One question; shared by the transport that waits and the table of open questions.
struct HostKeyAsk {
    bool answered = false;
    bool accept = false;
};

// True when a callback is installed (else unknown keys are refused at once).
bool hostkey_can_ask();

// Opens the question of info->sid and calls the callback; the returned question may
// already be answered when the callback answered at once.
std::shared_ptr<HostKeyAsk> hostkey_ask(mgr_hostkey_info_t &info);

// Closes the question of 'sid' (answered, or the transport went away).
void hostkey_forget(uint32_t sid);

}  // namespace mgr

#endif
