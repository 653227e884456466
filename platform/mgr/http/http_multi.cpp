// libcurl's multi interface inside our poll loop.
//
// libcurl tells us which sockets it wants watched (CURLMOPT_SOCKETFUNCTION) and when it
// wants to be called without input (CURLMOPT_TIMERFUNCTION); the loop polls those
// sockets next to the sessions' own and hands readiness back through
// curl_multi_socket_action. Finished transfers and stream events are delivered after
// libcurl returned, never from inside its callbacks.
//
// Requests share one multi handle, so over HTTP/2 a session's requests (and those of
// other sessions to the same server) are streams of one connection. An event stream
// gets a multi handle of its own: its connection pool is its alone, so no other
// request is ever put on the stream's connection, and ending the stream closes it.

#include <algorithm>
#include <chrono>
#include <list>
#include <map>
#include <set>

#include "http/http_session.h"
#include "qorv/log.h"

namespace mgr {

namespace {

using Clock = std::chrono::steady_clock;

// A multi handle with the sockets and the timer libcurl asked for.
struct Multi {
    CURLM *handle = nullptr;
    std::map<curl_socket_t, int> socks;  // socket -> CURL_POLL_* wanted
    bool timer = false;
    Clock::time_point deadline;
};

struct Driver {
    bool global = false;
    std::list<Multi> multis;  // the shared one first; a list keeps each record in place
    std::vector<Multi *> polled;  // per descriptor handed to the loop: its multi (NULL: freed since)
    std::set<Transfer *> live;
    std::vector<Transfer *> attention;
};

Driver &driver() {
    static Driver d;
    return d;
}

int on_socket(CURL *, curl_socket_t s, int what, void *userp, void *) {
    auto *m = static_cast<Multi *>(userp);
    if (what == CURL_POLL_REMOVE) {
        m->socks.erase(s);
    } else {
        m->socks[s] = what;
    }
    return 0;
}

int on_timer(CURLM *, long timeout_ms, void *userp) {
    auto *m = static_cast<Multi *>(userp);
    if (timeout_ms < 0) {
        m->timer = false;
    } else {
        m->timer = true;
        m->deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    }
    return 0;
}

Multi *new_multi() {
    Driver &d = driver();
    if (!d.global) return nullptr;
    CURLM *handle = curl_multi_init();
    if (handle == nullptr) return nullptr;
    Multi &m = d.multis.emplace_back();
    m.handle = handle;
    curl_multi_setopt(handle, CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_multi_setopt(handle, CURLMOPT_SOCKETDATA, &m);
    curl_multi_setopt(handle, CURLMOPT_TIMERFUNCTION, on_timer);
    curl_multi_setopt(handle, CURLMOPT_TIMERDATA, &m);
    return &m;
}

void free_multi(std::list<Multi>::iterator it) {
    Driver &d = driver();
    std::replace(d.polled.begin(), d.polled.end(), &*it, static_cast<Multi *>(nullptr));
    curl_multi_cleanup(it->handle);
    d.multis.erase(it);
}

// Stream openings, events and locally answered requests, in the order they came.
bool deliver_attention() {
    Driver &d = driver();
    bool work = false;
    while (!d.attention.empty()) {
        std::vector<Transfer *> batch;
        batch.swap(d.attention);
        for (Transfer *t : batch) {
            if (d.live.count(t) == 0) continue;  // gone with its session meanwhile
            t->owner->pump(t);
            work = true;
        }
    }
    return work;
}

bool process() {
    Driver &d = driver();
    bool work = deliver_attention();
    std::vector<std::pair<Transfer *, CURLcode>> finished;
    for (Multi &m : d.multis) {
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(m.handle, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer *t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char **>(&t));
            if (t != nullptr) finished.emplace_back(t, msg->data.result);
        }
    }
    for (auto &f : finished) {
        // An earlier reply callback may have freed this transfer's session.
        if (d.live.count(f.first) == 0) continue;
        f.first->owner->done(f.first, f.second);
        work = true;
    }
    work |= deliver_attention();
    return work;
}

}  // namespace

status_t http_global_init() {
    Driver &d = driver();
    if (d.global) return STATUS_OK;
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        log_error("\nError: the HTTP library could not be started");
        return STATUS_INTERNAL_VAL;
    }
    d.global = true;
    return STATUS_OK;
}

void http_global_cleanup() {
    Driver &d = driver();
    // Sessions are gone by now; whatever is left is not reachable any more.
    while (!d.live.empty()) (*d.live.begin())->owner->shutdown();
    while (!d.multis.empty()) free_multi(d.multis.begin());
    d.polled.clear();
    d.attention.clear();
    if (d.global) curl_global_cleanup();
    d.global = false;
}

CURLM *http_multi() {
    Driver &d = driver();
    if (!d.multis.empty()) return d.multis.front().handle;
    Multi *m = new_multi();
    return m != nullptr ? m->handle : nullptr;
}

CURLM *http_multi_own() {
    http_multi();  // the shared one stays first
    Multi *m = new_multi();
    return m != nullptr ? m->handle : nullptr;
}

void http_multi_free(CURLM *multi) {
    Driver &d = driver();
    if (multi == nullptr || d.multis.empty() || d.multis.front().handle == multi) return;
    auto it = std::find_if(d.multis.begin(), d.multis.end(), [multi](const Multi &m) { return m.handle == multi; });
    if (it != d.multis.end()) free_multi(it);
}

void http_register(Transfer *t) { driver().live.insert(t); }

void http_unregister(Transfer *t) {
    Driver &d = driver();
    d.live.erase(t);
    d.attention.erase(std::remove(d.attention.begin(), d.attention.end(), t), d.attention.end());
}

void http_attention(Transfer *t) {
    Driver &d = driver();
    if (std::find(d.attention.begin(), d.attention.end(), t) == d.attention.end()) {
        d.attention.push_back(t);
    }
}

void http_add_fds(std::vector<pollfd> &fds, int &timeout_ms) {
    Driver &d = driver();
    d.polled.clear();
    if (!d.attention.empty()) timeout_ms = 0;
    for (Multi &m : d.multis) {
        for (const auto &s : m.socks) {
            short ev = 0;
            if (s.second & CURL_POLL_IN) ev |= POLLIN;
            if (s.second & CURL_POLL_OUT) ev |= POLLOUT;
            fds.push_back({s.first, ev, 0});
            d.polled.push_back(&m);
        }
        if (m.timer) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m.deadline - Clock::now()).count();
            if (left < timeout_ms) timeout_ms = left < 0 ? 0 : static_cast<int>(left);
        }
    }
}

bool http_after_poll(const pollfd *fds, size_t count) {
    Driver &d = driver();
    if (d.multis.empty()) return false;
    bool work = false;
    int running = 0;
    // A session served before us in this pass may have ended a stream and freed its
    // multi: its descriptors are skipped (polled holds NULL for them).
    for (size_t i = 0; i < count && i < d.polled.size(); ++i) {
        Multi *m = d.polled[i];
        if (fds[i].revents == 0 || m == nullptr) continue;
        int mask = 0;
        if (fds[i].revents & (POLLIN | POLLHUP)) mask |= CURL_CSELECT_IN;
        if (fds[i].revents & POLLOUT) mask |= CURL_CSELECT_OUT;
        if (fds[i].revents & (POLLERR | POLLNVAL)) mask |= CURL_CSELECT_ERR;
        curl_multi_socket_action(m->handle, fds[i].fd, mask, &running);
        work = true;
    }
    d.polled.clear();
    const Clock::time_point now = Clock::now();
    for (Multi &m : d.multis) {
        if (m.timer && now >= m.deadline) {
            m.timer = false;
            curl_multi_socket_action(m.handle, CURL_SOCKET_TIMEOUT, 0, &running);
        }
    }
    work |= process();
    return work;
}

}  // namespace mgr
