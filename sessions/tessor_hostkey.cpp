// Unknown SSH host keys: the question to an interactive user, the refusal elsewhere.

#include "pemb/tessor_hostkey.h"

#include <unistd.h>

#include <cctype>
#include <string>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_gl.h"
#include "pemb/tessor_vars.h"
#include "mgr/mgr.h"
#include "qorv/log.h"
#include "qorv/runstack.h"

namespace {

// The one open question (the library asks for one session at a time per connect; a
// second question waits until the first is answered).
struct question_t {
    bool open = false;
    bool asking = false;     // the terminal is being read (the loop runs inside)
    ses_id_t sid = 0;
    std::string name;        // as known_hosts names the host
    std::string host;
    uint16_t port = 0;
    std::string keytype;
    std::string fingerprint;
    std::string known_hosts;
};

question_t pending;

std::string lower(std::string text) {
    for (char &c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string trim(const char *text) {
    std::string s = text;
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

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

void refuse_at_once(const mgr_hostkey_info_t *info) {
    std::string file = info->known_hosts != nullptr && info->known_hosts[0] != 0
                           ? info->known_hosts
                           : "~/.ssh/known_hosts";
    std::string scan = "ssh-keyscan";
    if (info->port != 0 && info->port != 22) {
        scan += " -p " + std::to_string(info->port);
    }
    scan += " -t " + lower(info->keytype) + " " + info->host + " >> " + file;
    log_error("\nError: Host key verification failed: no host key is known for %s (%s key "
              "fingerprint is %s). After checking the fingerprint with the server's "
              "administrator, add the key to %s, e.g. with: %s\n",
              info->known_hosts_name, info->keytype, info->fingerprint, file.c_str(),
              scan.c_str());
    (void)mgr_ses_hostkey_answer(info->sid, false);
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

bool tessor_hostkey_question_open(void) { return pending.open; }

void tessor_hostkey_callback(const mgr_hostkey_info_t *info, void *) {
    if (info == nullptr) {
        return;
    }
    server_cb_t *server_cb = get_default_server_cb();
    if (!can_ask(server_cb) || pending.open) {
        refuse_at_once(info);
        return;
    }
    pending.open = true;
    pending.sid = info->sid;
    pending.name = info->known_hosts_name != nullptr ? info->known_hosts_name : "";
    pending.host = info->host != nullptr ? info->host : "";
    pending.port = info->port;
    pending.keytype = info->keytype != nullptr ? info->keytype : "";
    pending.fingerprint = info->fingerprint != nullptr ? info->fingerprint : "";
    pending.known_hosts = info->known_hosts != nullptr ? info->known_hosts : "";
}

void tessor_hostkey_ask_pending(server_cb_t *server_cb) {
    if (!pending.open || pending.asking || server_cb == nullptr || server_cb->cli_gl == nullptr) {
        return;
    }
    if (!mgr_ses_hostkey_pending(pending.sid)) {
        // The connect ended meanwhile (its time-out, the server left).
        pending = question_t();
        return;
    }
    pending.asking = true;
    log_stdout("\nThe authenticity of host '%s' can't be established.", pending.name.c_str());
    log_stdout("\n%s key fingerprint is %s.\n", pending.keytype.c_str(),
               pending.fingerprint.c_str());
    const char *prompt = "Are you sure you want to continue connecting (yes/no/[fingerprint])? ";
    hostkey_answer_t answer = HOSTKEY_ANSWER_AGAIN;
    while (answer == HOSTKEY_ANSWER_AGAIN) {
        // The line editor serves the other sessions while the user thinks; Ctrl-C and
        // the end of input give no line.
        char *line = pemb_gl_get_line(server_cb->cli_gl, prompt, nullptr, -1);
        answer = tessor_hostkey_parse_answer(line, pending.fingerprint.c_str());
        if (line == nullptr) {
            mgr_clear_break();
        }
        prompt = "Please type 'yes', 'no' or the fingerprint: ";
        if (!mgr_ses_hostkey_pending(pending.sid)) {
            break;
        }
    }
    if (mgr_ses_hostkey_pending(pending.sid)) {
        // The manager library says what became of the key: recorded, or refused as the
        // connect's failure.
        (void)mgr_ses_hostkey_answer(pending.sid, answer == HOSTKEY_ANSWER_ACCEPT);
    }
    pending = question_t();
}

void tessor_hostkey_init(bool install) {
    mgr_ses_set_hostkey_fn(install ? tessor_hostkey_callback : nullptr, nullptr);
    pending = question_t();
}
