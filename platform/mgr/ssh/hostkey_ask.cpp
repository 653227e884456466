// Open host-key questions and the engine's callback.

#include "ssh/hostkey_ask.h"

#include <cctype>
#include <cstring>
#include <map>

#include "mgr/mgr_hostkey.h"
#include "io/manager.h"
#include "ses/session.h"
#include "ssh/known_hosts.h"

namespace mgr {

namespace {

// Keeps a table of host-key questions still waiting for an answer, keyed by session id, and the
// callback that puts them to the user. hostkey_ask files a question and runs the callback; an
// answer, a drop or a forget takes it out. The question object is shared, so whoever called
// hostkey_ask can still read the result after the table lets go. Both maps are cleared together
// when a question leaves.
struct Asker {
    mgr_hostkey_fn_t fn = nullptr;
    void *cookie = nullptr;
    std::map<ses_id_t, std::shared_ptr<HostKeyAsk>> open;
    std::map<ses_id_t, std::string> other;   // of the open questions that have one
};

Asker &asker() {
    static Asker a;
    return a;
}

// A word for a shell line in a hint: quoted unless plainly safe.
std::string shell_word(const std::string &w) {
    // An empty word counts as not plain, so it comes out as '' and still holds its place as an
    // argument.
    bool plain = !w.empty();
    for (char c : w) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._-:/[]@%+", c) != nullptr)) plain = false;
    }
    if (plain) return w;
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
    // escaped quote and reopens: it's becomes 'it'\''s'.
    for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::string hostkey_refusal(const std::string &host, uint16_t port, const std::string &keytype,
                            const std::string &algorithm, const std::string &blob,
                            const std::string &fingerprint, const std::string &known_hosts,
                            const std::string &other) {
    const std::string file = known_hosts.empty() ? std::string("~/.ssh/known_hosts") : known_hosts;
    const std::string name = known_hosts_name(host, port);
    std::string text = other.empty()
        ? "Host key verification failed: no host key is known for " + name + " (" + keytype +
              " key fingerprint is " + fingerprint + "). "
        : "Host key verification failed: no " + keytype + " host key is known for " + name +
              " (its key fingerprint is " + fingerprint + "); " +
              "a host key of another type is known for " + name + ": " + other + ". ";
    // Port 0 marks a device that calls in; the hint then gives the finished known_hosts line
    // instead of a scan command.
    if (port == 0) {
        return text +
               "The device calls in, so ssh-keyscan cannot reach it: compare the fingerprint with "
               "the host key read on the device itself (at its console, for example), then add "
               "this line to " + file + ":\n" + name + " " + algorithm + " " + base64_encode(blob);
    }
    std::string scan = "ssh-keyscan";
    // Port 830 with key type ED25519 gives "ssh-keyscan -p 830 -t ed25519"; port 22 needs no -p.
    if (port != 22) scan += " -p " + std::to_string(port);
    std::string t = keytype;
    for (char &c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    scan += " -t " + t + " " + shell_word(host) + " >> " + shell_word(file);
    return text + "After checking the fingerprint with the server's administrator, add the key to " +
           file + ", e.g. with: " + scan;
}

// Check this before hostkey_ask, which calls the callback without testing it for null.
bool hostkey_can_ask() { return asker().fn != nullptr; }

std::shared_ptr<HostKeyAsk> hostkey_ask(mgr_hostkey_info_t &info, const std::string &other) {
    Asker &a = asker();
    auto q = std::make_shared<HostKeyAsk>();
    // Filed before the callback runs, so an answer given inside it finds the question; q keeps the
    // object alive once that answer erases the entry.
    a.open[info.sid] = q;
    if (!other.empty()) a.other[info.sid] = other;
    Session *s = manager().find(info.sid);
    info.session_cb = s != nullptr ? s->mscb()->session_cb : nullptr;
    a.fn(&info, a.cookie);  // may answer at once
    return q;
}

// Leaves the question unanswered for anyone still holding it; an unknown id does nothing.
void hostkey_forget(uint32_t sid) {
    asker().open.erase(sid);
    asker().other.erase(sid);
}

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
    // Written before the erase, which invalidates the iterator.
    it->second->answered = true;
    it->second->accept = accept;
    open.erase(it);  // the transport holds the answer until its next step
    mgr::asker().other.erase(sid);
    return STATUS_OK;
}

status_t mgr_ses_hostkey_drop(ses_id_t sid) {
    auto &open = mgr::asker().open;
    auto it = open.find(sid);
    if (it == open.end()) return STATUS_NOT_FOUND;
    // Set first, because the refusal below removes the entry.
    it->second->quiet = true;
    return mgr_ses_hostkey_answer(sid, false);
}

bool mgr_ses_hostkey_pending(ses_id_t sid) { return mgr::asker().open.count(sid) != 0; }

// The pointer is into the table's own string, so copy it if it must outlive the question. Null
// means no other key was recorded.
const char *mgr_ses_hostkey_other_key(ses_id_t sid) {
    const auto &other = mgr::asker().other;
    auto it = other.find(sid);
    return it != other.end() ? it->second.c_str() : nullptr;
}

}  // extern "C"
