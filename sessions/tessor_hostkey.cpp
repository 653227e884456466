// Unknown SSH host keys: the question to an interactive user, the refusal elsewhere.
//
// A question is about one host's key, not about one connection: every connection that
// meets the same key while it is open waits for the same answer, so a device that dials
// in again (it gave up waiting, or keeps calling) is not asked twice. Questions are asked
// in turn, each as soon as the user is at the prompt: the line editor's idle pass ends
// the command line being read (tessor_hostkey_question_waiting) and the next session
// handler pass reads the answer.

#include "pemb/tessor_hostkey.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_gl.h"
#include "pemb/tessor_vars.h"
#include "mgr/mgr.h"
#include "mgr/mgr_hostkey.h"
#include "qorv/log.h"
#include "qorv/runstack.h"

namespace {

struct question_t {
    std::string key;              // host as known_hosts names it, algorithm, fingerprint
    bool callhome = false;        // the host dials in (its key is known by address)
    std::vector<ses_id_t> sids;   // the connections waiting for the answer
    std::string name;
    std::string keytype;
    std::string fingerprint;
    std::string known_hosts;
    std::string other_key;        // where a key of another type of the host is recorded
};

std::deque<question_t> questions;   // the first is the one being asked
bool asking = false;                // the terminal is being read (the loop runs inside)
// Call home: the answer given to a key in this run. A device calls again after a refusal
// (or after a key that could not be recorded) and is not asked again. Only a typed answer
// counts: Ctrl-C or the end of input leaves the key to be asked about at the next call.
std::map<std::string, bool> callhome_answers;
// Refused keys whose later calls were said to be dropped: a device keeps calling every
// few seconds, and a line each time would bury the prompt.
std::set<std::string> drops_told;
// Call-home keys refused at once (nobody could be asked): the refusal is said at the first
// call; the device's redials every second or two are dropped as after a typed no. Not an
// answer: a later call at the prompt is asked.
std::set<std::string> refusals_told;
// Call-home connections that met an unknown key and were not let past it (yet): they end
// before any login was tried. True: dropped quietly (a key refused before).
std::map<ses_id_t, bool> stopped_at_key;

std::string trim(const char *text) {
    std::string s = text;
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string lower(std::string text) {
    for (char &c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

const char *T(const char *text) { return text != nullptr ? text : ""; }

// Nobody can be asked: batch runs, scripts, library and gateway hosts, no terminal.
bool can_ask(server_cb_t *server_cb) {
    if (server_cb == nullptr || server_cb->cli_gl == nullptr) {
        return false;
    }
    if (tessor_vars_get_cfgvars()->batchmode || get_library_mode() || get_gateway_mode() ||
        server_cb->program_mode != PROG_MODE_CLIENT) {
        return false;
    }
    // A reconnect runs unattended, and may start while the line editor reads a line.
    if (server_cb->reconnect_in_progress) {
        return false;
    }
    if (server_cb->runstack_context != nullptr &&
        runstack_level(server_cb->runstack_context) > 0) {
        return false;
    }
    return isatty(STDIN_FILENO) != 0;
}

void answer(ses_id_t sid, bool accept) {
    if (accept) {
        stopped_at_key.erase(sid);
    }
    (void)mgr_ses_hostkey_answer(sid, accept);
}

// Drops the connections that no longer wait (closed, timed out, freed); true when one is
// left.
bool prune(question_t &q) {
    q.sids.erase(std::remove_if(q.sids.begin(), q.sids.end(),
                                [](ses_id_t sid) { return !mgr_ses_hostkey_pending(sid); }),
                 q.sids.end());
    return !q.sids.empty();
}

// Questions not yet shown whose connections are all gone are dropped: the next call
// asks afresh.
void prune_unasked() {
    for (auto it = questions.begin(); it != questions.end();) {
        const bool shown = asking && it == questions.begin();
        it = shown || prune(*it) ? it + 1 : questions.erase(it);
    }
}

void show_question(const question_t &q) {
    log_stdout("\nThe authenticity of host '%s' can't be established.", q.name.c_str());
    log_stdout("\n%s key fingerprint is %s.", q.keytype.c_str(), q.fingerprint.c_str());
    if (!q.other_key.empty()) {
        // As OpenSSH: the host is not new, but no key of this type is recorded for it.
        log_stdout("\nA host key of another type is known for %s: %s.", q.name.c_str(),
                   q.other_key.c_str());
    }
    if (q.callhome) {
        // ssh-keyscan cannot reach a device that dials in: its own console can.
        log_stdout("\nThis device called in: compare the fingerprint with the host key read "
                   "on the device itself (at its console, for example). Yes records the key "
                   "in %s.",
                   q.known_hosts.c_str());
    }
    log_stdout("\n");
}

// Reads the answer to the first question; the line editor serves the other sessions
// while the user thinks.
hostkey_answer_t read_answer(server_cb_t *server_cb, question_t &q) {
    const char *prompt = "Are you sure you want to continue connecting (yes/no/[fingerprint])? ";
    for (;;) {
        char *line = pemb_gl_get_line(server_cb->cli_gl, prompt, nullptr, -1);
        if (line == nullptr) {
            // The idle pass ended the read (output to show, a session closed): the
            // question is still open. Ctrl-C and the end of input cancel it.
            if (gl_return_status(server_cb->cli_gl) != GLR_TIMEOUT) {
                mgr_clear_break();
                return HOSTKEY_ANSWER_CANCEL;
            }
        } else {
            hostkey_answer_t a = tessor_hostkey_parse_answer(line, q.fingerprint.c_str());
            if (a != HOSTKEY_ANSWER_AGAIN) {
                return a;
            }
            prompt = "Please type 'yes', 'no' or the fingerprint: ";
        }
        // A connect of ours that ended meanwhile leaves nothing to answer; a device that
        // hung up will call again and gets this answer then.
        if (!prune(q) && !q.callhome) {
            return HOSTKEY_ANSWER_CANCEL;
        }
    }
}

// Drops a call whose key was refused before, without the manager library's error line.
void drop_call(ses_id_t sid) {
    stopped_at_key[sid] = true;
    (void)mgr_ses_hostkey_drop(sid);
}

// The same for a refusal said already: at debug level only.
void drop_told(const mgr_hostkey_info_t *info) {
    log_debug("\nCall from %s dropped: its %s host key was refused earlier in this run\n",
              T(info->known_hosts_name), T(info->keytype));
    drop_call(info->sid);
}

void refuse_at_once(const mgr_hostkey_info_t *info) {
    log_error("\nError: %s\n", T(info->refusal));
    if (info->port == 0) {
        stopped_at_key[info->sid] = false;
    }
    answer(info->sid, false);
    tessor_set_batch_failure(STATUS_CONNECT_FAILED);
}

}  // namespace

hostkey_answer_t tessor_hostkey_parse_answer(const char *text, const char *fingerprint) {
    if (text == nullptr) {
        return HOSTKEY_ANSWER_REFUSE;
    }
    std::string answer = trim(text);
    std::string word = lower(answer);
    if (word == "yes") {
        return HOSTKEY_ANSWER_ACCEPT;
    }
    if (word == "no") {
        return HOSTKEY_ANSWER_REFUSE;
    }
    // The fingerprint itself, as printed (its base64 is case-sensitive).
    if (fingerprint != nullptr && !answer.empty() && answer == fingerprint) {
        return HOSTKEY_ANSWER_ACCEPT;
    }
    return HOSTKEY_ANSWER_AGAIN;
}

bool tessor_hostkey_question_open(void) { return !questions.empty(); }

bool tessor_hostkey_question_waiting(void) {
    if (asking) {
        return false;
    }
    prune_unasked();
    return !questions.empty();
}

bool tessor_hostkey_stopped_at_key(ses_id_t sid, bool *quiet) {
    auto it = stopped_at_key.find(sid);
    if (quiet != nullptr) {
        *quiet = it != stopped_at_key.end() && it->second;
    }
    if (it == stopped_at_key.end()) {
        return false;
    }
    stopped_at_key.erase(it);
    return true;
}

void tessor_hostkey_callback(const mgr_hostkey_info_t *info, void *) {
    if (info == nullptr) {
        return;
    }
    const bool callhome = info->port == 0;
    const std::string key = std::string(T(info->known_hosts_name)) + " " + T(info->algorithm) +
                            " " + T(info->fingerprint);
    if (callhome) {
        auto it = callhome_answers.find(key);
        if (it != callhome_answers.end() && it->second) {
            answer(info->sid, true);
            return;
        }
        if (it != callhome_answers.end()) {
            // Said once per key; each call after that only at debug level.
            if (drops_told.insert(key).second) {
                log_info("\nThe %s host key of %s was refused earlier in this run: its calls "
                         "are dropped from now on\n",
                         T(info->keytype), T(info->known_hosts_name));
                // The drop itself redraws nothing: the prompt comes back under this line.
                if (server_cb_t *server_cb = get_default_server_cb()) {
                    server_cb->redisplay = true;
                }
                drop_call(info->sid);
            } else {
                drop_told(info);
            }
            return;
        }
    }
    if (!can_ask(get_default_server_cb())) {
        if (callhome && !refusals_told.insert(key).second) {
            drop_told(info);
        } else {
            refuse_at_once(info);
        }
        return;
    }
    if (callhome) {
        stopped_at_key[info->sid] = false;
    }
    for (question_t &q : questions) {
        if (q.key == key) {
            prune(q);
            q.sids.push_back(info->sid);
            return;
        }
    }
    question_t q;
    q.key = key;
    q.callhome = callhome;
    q.sids.push_back(info->sid);
    q.name = T(info->known_hosts_name);
    q.keytype = T(info->keytype);
    q.fingerprint = T(info->fingerprint);
    q.known_hosts = T(info->known_hosts);
    q.other_key = T(mgr_ses_hostkey_other_key(info->sid));
    questions.push_back(std::move(q));
}

void tessor_hostkey_ask_pending(server_cb_t *server_cb) {
    if (asking || server_cb == nullptr || server_cb->cli_gl == nullptr) {
        return;
    }
    prune_unasked();
    while (!questions.empty()) {
        asking = true;
        // A deque keeps its elements in place while more questions join at its end.
        question_t &q = questions.front();
        show_question(q);
        const hostkey_answer_t given = read_answer(server_cb, q);
        const bool accept = given == HOSTKEY_ANSWER_ACCEPT;
        // The manager library says what became of the key: recorded, or refused as the
        // connect's failure.
        prune(q);
        for (ses_id_t sid : q.sids) {
            answer(sid, accept);
        }
        if (q.callhome && given != HOSTKEY_ANSWER_CANCEL) {
            callhome_answers[q.key] = accept;
            if (q.sids.empty()) {
                log_info("\nNo call from %s waits now: its next call is %s\n", q.name.c_str(),
                         accept ? "accepted" : "refused");
            }
        }
        questions.pop_front();
        asking = false;
        prune_unasked();
    }
}

void tessor_hostkey_init(bool install) {
    mgr_ses_set_hostkey_fn(install ? tessor_hostkey_callback : nullptr, nullptr);
    questions.clear();
    asking = false;
    callhome_answers.clear();
    drops_told.clear();
    refusals_told.clear();
    stopped_at_key.clear();
}
