// Open host-key questions: an SSH transport that meets a key known_hosts does not hold
// asks the engine's callback and waits for mgr_ses_hostkey_answer, which may come from
// inside the callback or on a later pass. Also the refusal's text where nobody can be
// asked, which says how to trust the key on purpose.
//
// Not for: checking or recording keys (known_hosts.h).

#ifndef VELORIN_MGR_SSH_HOSTKEY_ASK_H
#define VELORIN_MGR_SSH_HOSTKEY_ASK_H

#include <memory>
#include <string>

#include "mgr/mgr_ses.h"

namespace mgr {

// One question; shared by the transport that waits and the table of open questions.
struct HostKeyAsk {
    bool answered = false;
    bool accept = false;
    bool quiet = false;   // refused without an error line (the engine said why before)
};

// True when a callback is installed (else unknown keys are refused at once).
bool hostkey_can_ask();

// Opens the question of info->sid and calls the callback; the returned question may
// already be answered when the callback answered at once. 'other' (may be empty): where
// a key of another type of the host is recorded (mgr_ses_hostkey_other_key).
std::shared_ptr<HostKeyAsk> hostkey_ask(mgr_hostkey_info_t &info, const std::string &other);

// Closes the question of 'sid' (answered, or the transport went away).
void hostkey_forget(uint32_t sid);

// The refusal of an unknown key nobody was asked about: the host as known_hosts names it,
// the key's fingerprint, and how to trust the key on purpose. A server we connect to is
// read with ssh-keyscan; a device that calls in (port 0) cannot be reached that way, so
// its known_hosts line is given, to add once the fingerprint was checked on the device.
// 'other' (may be empty) says where a key of another type of the host is recorded.
std::string hostkey_refusal(const std::string &host, uint16_t port, const std::string &keytype,
                            const std::string &algorithm, const std::string &blob,
                            const std::string &fingerprint, const std::string &known_hosts,
                            const std::string &other = std::string());

}  // namespace mgr

#endif
