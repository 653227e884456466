// libcurl's multi interface inside our poll loop.
//
// libcurl tells us which sockets it wants watched (CURLMOPT_SOCKETFUNCTION) and when it
// wants to be called without input (CURLMOPT_TIMERFUNCTION); the loop polls those
// sockets next to the sessions' own and hands readiness back through
// curl_multi_socket_action. Finished transfers and stream events are delivered after
// libcurl returned, never from inside its callbacks.

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "http/http_session.h"
#include "qorv/log.h"

namespace mgr {

namespace {

using Clock = std::chrono::steady_clock;

struct Driver {
    bool global = false;
    CURLM *multi = nullptr;
    std::map<curl_socket_t, int> socks;  // socket -> CURL_POLL_* wanted
    bool timer = false;
    Clock::time_point deadline;
    std::set<Transfer *> live;
    std::vector<Transfer *> attention;
};

Driver &driver() {
    static Driver d;
    return d;
}

int on_socket(CURL *, curl_socket_t s, int what, void *, void *) {
    Driver &d = driver();
    if (what == CURL_POLL_REMOVE) {
        d.socks.erase(s);
    } else {
        d.socks[s] = what;
    }
    return 0;
}

int on_timer(CURLM *, long timeout_ms, void *) {
    Driver &d = driver();
    if (timeout_ms < 0) {
        d.timer = false;
    } else {
        d.timer = true;
        d.deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    }
    return 0;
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
    int left = 0;
    while (CURLMsg *m = curl_multi_info_read(d.multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        Transfer *t = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char **>(&t));
        if (t != nullptr) finished.emplace_back(t, m->data.result);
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
    if (d.multi != nullptr) curl_multi_cleanup(d.multi);
    d.multi = nullptr;
    d.socks.clear();
    d.timer = false;
    d.attention.clear();
    if (d.global) curl_global_cleanup();
    d.global = false;
}

CURLM *http_multi() {
    Driver &d = driver();
    if (d.multi == nullptr && d.global) {
        d.multi = curl_multi_init();
        if (d.multi != nullptr) {
            curl_multi_setopt(d.multi, CURLMOPT_SOCKETFUNCTION, on_socket);
            curl_multi_setopt(d.multi, CURLMOPT_TIMERFUNCTION, on_timer);
        }
    }
    return d.multi;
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
    if (d.multi == nullptr) return;
    for (const auto &s : d.socks) {
        short ev = 0;
        if (s.second & CURL_POLL_IN) ev |= POLLIN;
        if (s.second & CURL_POLL_OUT) ev |= POLLOUT;
        fds.push_back({s.first, ev, 0});
    }
    if (!d.attention.empty()) timeout_ms = 0;
    if (d.timer) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(d.deadline - Clock::now()).count();
        if (left < timeout_ms) timeout_ms = left < 0 ? 0 : static_cast<int>(left);
    }
}

bool http_after_poll(const pollfd *fds, size_t count) {
    Driver &d = driver();
    if (d.multi == nullptr) return false;
    bool work = false;
    int running = 0;
    for (size_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        int mask = 0;
        if (fds[i].revents & (POLLIN | POLLHUP)) mask |= CURL_CSELECT_IN;
        if (fds[i].revents & POLLOUT) mask |= CURL_CSELECT_OUT;
        if (fds[i].revents & (POLLERR | POLLNVAL)) mask |= CURL_CSELECT_ERR;
        curl_multi_socket_action(d.multi, fds[i].fd, mask, &running);
        work = true;
    }
    if (d.timer && Clock::now() >= d.deadline) {
        d.timer = false;
        curl_multi_socket_action(d.multi, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    work |= process();
    return work;
}

}  // namespace mgr
