// Matching a connection's peer address against configured server names (see
// tessor_peer_addr.h).
//
// A host name's lookup runs on a detached helper thread that shares one Lookup record
// with the cache; the caller waits on the record's condition until the answer or the
// bound, whichever comes first. A late answer still lands in the cache.

#include "pemb/tessor_peer_addr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Addr = std::array<unsigned char, 16>;   // IPv4 as IPv4-mapped IPv6

// How long an answer (or the lack of one) is trusted.
constexpr auto kAnswerLife = std::chrono::seconds(30);

// The literal address of 'text' ("[...]" and "%zone" tolerated), or none.
std::optional<Addr> parse_literal(const char *text) {
    if (text == nullptr || *text == 0) {
        return std::nullopt;
    }
    std::string s = text;
    if (s.size() > 2 && s.front() == '[' && s.back() == ']') {
        s = s.substr(1, s.size() - 2);
    }
    if (const size_t pct = s.find('%'); pct != std::string::npos) {
        s.resize(pct);
    }
    Addr a{};
    in_addr v4{};
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
        a[10] = 0xff;
        a[11] = 0xff;
        memcpy(&a[12], &v4, 4);
        return a;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
        memcpy(a.data(), &v6, 16);
        return a;
    }
    return std::nullopt;
}

bool system_resolve(const std::string &name, std::vector<std::string> *out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) {
        return false;
    }
    for (addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
        char text[INET6_ADDRSTRLEN] = "";
        const void *src = nullptr;
        if (ai->ai_family == AF_INET) {
            src = &reinterpret_cast<sockaddr_in *>(ai->ai_addr)->sin_addr;
        } else if (ai->ai_family == AF_INET6) {
            src = &reinterpret_cast<sockaddr_in6 *>(ai->ai_addr)->sin6_addr;
        }
        if (src != nullptr && inet_ntop(ai->ai_family, src, text, sizeof text) != nullptr) {
            out->push_back(text);
        }
    }
    freeaddrinfo(res);
    return !out->empty();
}

// One lookup, shared by the cache and its helper thread.
struct Lookup {
    bool done = false;
    std::vector<Addr> addrs;
    Clock::time_point expires;
};

struct Resolver {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, std::shared_ptr<Lookup>> cache;
    peer_addr_resolve_fn_t fn = system_resolve;
};

Resolver &resolver() {
    // Never destroyed: a helper thread may still finish after exit has begun.
    static Resolver *r = new Resolver;
    return *r;
}

// The cached or started lookup of 'name'; the resolver's lock is held.
std::shared_ptr<Lookup> lookup_locked(Resolver &r, const std::string &name) {
    auto it = r.cache.find(name);
    if (it != r.cache.end() && (!it->second->done || Clock::now() < it->second->expires)) {
        return it->second;
    }
    auto lookup = std::make_shared<Lookup>();
    r.cache[name] = lookup;
    peer_addr_resolve_fn_t fn = r.fn;
    std::thread([lookup, name, fn] {
        std::vector<std::string> texts;
        std::vector<Addr> addrs;
        if (fn(name, &texts)) {
            for (const std::string &t : texts) {
                if (std::optional<Addr> a = parse_literal(t.c_str())) {
                    addrs.push_back(*a);
                }
            }
        }
        Resolver &res = resolver();
        std::lock_guard<std::mutex> lock(res.mu);
        lookup->addrs = std::move(addrs);
        lookup->expires = Clock::now() + kAnswerLife;
        lookup->done = true;
        res.cv.notify_all();
    }).detach();
    return lookup;
}

}  // namespace

bool peer_addr_is_literal(const char *text) { return parse_literal(text).has_value(); }

bool peer_addr_same(const char *a, const char *b) {
    std::optional<Addr> x = parse_literal(a);
    std::optional<Addr> y = parse_literal(b);
    return x && y && *x == *y;
}

int peer_addr_find(const std::vector<std::string> &configured, const char *peer,
                   int budget_ms) {
    if (peer == nullptr || *peer == 0) {
        return -1;
    }
    std::optional<Addr> peer_addr = parse_literal(peer);
    // Literal addresses (and the peer's own text) first: no lookup can beat them.
    for (size_t i = 0; i < configured.size(); ++i) {
        const std::string &c = configured[i];
        if (c == peer || (peer_addr && parse_literal(c.c_str()) == peer_addr)) {
            return static_cast<int>(i);
        }
    }
    if (!peer_addr) {
        return -1;
    }
    Resolver &r = resolver();
    std::unique_lock<std::mutex> lock(r.mu);
    std::vector<std::shared_ptr<Lookup>> lookups(configured.size());
    for (size_t i = 0; i < configured.size(); ++i) {
        if (!configured[i].empty() && !peer_addr_is_literal(configured[i].c_str())) {
            lookups[i] = lookup_locked(r, configured[i]);
        }
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(budget_ms > 0 ? budget_ms : 0);
    for (size_t i = 0; i < configured.size(); ++i) {
        const std::shared_ptr<Lookup> &l = lookups[i];
        if (l == nullptr) {
            continue;
        }
        // In order: an earlier name decides before a later one, as far as the bound lets.
        r.cv.wait_until(lock, deadline, [&] { return l->done; });
        if (!l->done) {
            continue;
        }
        for (const Addr &a : l->addrs) {
            if (a == *peer_addr) {
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

void peer_addr_set_resolver(peer_addr_resolve_fn_t fn) {
    Resolver &r = resolver();
    std::lock_guard<std::mutex> lock(r.mu);
    r.fn = fn != nullptr ? fn : system_resolve;
}

void peer_addr_clear_cache(void) {
    Resolver &r = resolver();
    std::lock_guard<std::mutex> lock(r.mu);
    r.cache.clear();
}
