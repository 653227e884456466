// Faults, event-stream subscribers and control commands; see hub.h.
#include "hub.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "store.h"

namespace rcs {

namespace {

// Accepts a whole decimal number from 0 to 1000000 and throws std::invalid_argument otherwise.
// "12x" fails because strtol stops at the x. Input too large for a long comes back as LONG_MAX and
// fails the upper limit, which also keeps the cast to int lossless.
int to_int(const std::string &s, const char *what) {
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || v < 0 || v > 1000000) throw std::invalid_argument(std::string("bad ") + what + " '" + s + "'");
    return static_cast<int>(v);
}

// Seconds may be fractional, such as "0.5". Negative values and values above 3600 throw, so one
// parameter cannot request a wait of more than an hour.
double to_seconds(const std::string &s, const char *what) {
    char *end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end || v < 0 || v > 3600) throw std::invalid_argument(std::string("bad ") + what + " '" + s + "'");
    return v;
}

std::string param(const std::map<std::string, std::string> &p, const char *k, const char *dflt) {
    auto it = p.find(k);
    return it == p.end() ? dflt : it->second;
}

// UTC time with six fractional digits: dividing tv_nsec by 1000 truncates to microseconds, so
// 1234567 ns prints as .001234. tm counts years from 1900 and months from 0, hence the two
// additions.
std::string now_text() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t;
    gmtime_r(&ts.tv_sec, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, ts.tv_nsec / 1000);
    return buf;
}

}  // namespace

// Throws on an unknown mode before anything is built. arg is a pointer so that a missing argument
// (null, has_arg not set here) stays distinct from an empty one.
Fault make_fault(const std::string &mode, const std::string *arg, int times, const std::string &match) {
    static const char *modes[] = {"none", "slow", "bad-status", "malformed-body", "close-mid-body"};
    if (std::find(std::begin(modes), std::end(modes), mode) == std::end(modes)) {
        throw std::invalid_argument("unknown fault mode '" + mode + "'");
    }
    Fault f;
    f.mode = mode;
    if (arg) {
        f.has_arg = true;
        f.arg = *arg;
    }
    f.times = times;
    f.match = match;
    return f;
}

void Hub::set_fault(const Fault &f) {
    std::lock_guard<std::mutex> g(mu_);
    fault_ = f;
}

// Matches and counts down under one lock, so two connections cannot both use up the last remaining
// shot. An empty match applies to every path; otherwise it is a plain substring test.
bool Hub::take_fault(const std::string &path, Fault *out) {
    std::lock_guard<std::mutex> g(mu_);
    if (fault_.mode == "none" || (!fault_.match.empty() && path.find(fault_.match) == std::string::npos)) return false;
    *out = fault_;
    // times 0 means no limit and skips the countdown. With times 2, the first matching request
    // leaves 1, and the second reaches 0 and clears the fault. Requests that don't match use
    // nothing up.
    if (fault_.times && --fault_.times == 0) fault_ = Fault();
    return true;
}

// Stores the bare pointer without taking ownership, so the subscriber must stay alive until
// unsubscribe() has returned. Items kept while nobody listened all go to this first subscriber, in
// order, and are then cleared. The notification also wakes wait-streams.
void Hub::subscribe(Subscriber *s) {
    std::lock_guard<std::mutex> g(mu_);
    subs_.push_back(s);
    for (const StreamItem &i : pending_) s->queue.push_back(i);
    pending_.clear();
    changed_.notify_all();
}

void Hub::unsubscribe(Subscriber *s) {
    std::lock_guard<std::mutex> g(mu_);
    subs_.erase(std::remove(subs_.begin(), subs_.end(), s), subs_.end());
    changed_.notify_all();
}

// Returns false only on timeout. The deadline is fixed once, so wakeups meant for other
// subscribers don't extend the wait.
bool Hub::pop(Subscriber *s, double timeout_s, StreamItem *out) {
    std::unique_lock<std::mutex> g(mu_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (s->queue.empty() && !stopping_) {
        if (changed_.wait_until(g, deadline) == std::cv_status::timeout && s->queue.empty()) return false;
    }
    // Stopping takes priority over queued items: the caller gets a drop at once and whatever is
    // still queued is not delivered.
    if (stopping_) {
        out->kind = StreamItem::drop;
        return true;
    }
    *out = s->queue.front();
    s->queue.pop_front();
    return true;
}

// Every subscriber gets its own copy. With no subscribers the item is held for the next one if
// keep is set, and the result is still 0.
size_t Hub::broadcast(const StreamItem &item, bool keep) {
    std::lock_guard<std::mutex> g(mu_);
    for (Subscriber *s : subs_) s->queue.push_back(item);
    if (subs_.empty() && keep) pending_.push_back(item);
    changed_.notify_all();
    return subs_.size();
}

void Hub::stop() {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
    changed_.notify_all();
}

// Runs one command in the calling thread and returns its reply text. Bad parameters and unknown
// commands throw std::invalid_argument. notify and wait-streams can block for as long as their
// parameters allow.
std::string Hub::control(const std::string &command, const std::map<std::string, std::string> &params) {
    if (command == "fault") {
        auto a = params.find("arg");
        Fault f = make_fault(param(params, "mode", "none"), a == params.end() ? nullptr : &a->second,
                             to_int(param(params, "times", "0"), "times"), param(params, "match", ""));
        set_fault(f);
        return "fault " + f.mode;
    }
    if (command == "notify") {
        int count = to_int(param(params, "count", "1"), "count");
        double interval = to_seconds(param(params, "interval", "0"), "interval");
        std::string message = param(params, "message", "test event");
        size_t delivered = 0;
        for (int i = 0; i < count; ++i) {
            if (i) {
                // Keep-alive comments between events, as a quiet server sends them.
                StreamItem k;
                // Sent only between events: count=3 gives event, comment, event, comment, event.
                // The sleep below runs without the mutex, so streams can pop and subscribe
                // meanwhile.
                broadcast(k, true);
                if (interval > 0) std::this_thread::sleep_for(std::chrono::duration<double>(interval));
            }
            StreamItem e;
            e.kind = StreamItem::event;
            {
                // The inner scope releases the mutex before broadcast() locks it again; std::mutex
                // is not recursive, so holding it across that call would deadlock.
                std::lock_guard<std::mutex> g(mu_);
                e.sequence = ++sequence_;
            }
            e.message = message;
            e.time = now_text();
            // Overwritten on each pass, so the reply reports the subscribers reached by the last
            // event, not a sum.
            delivered = broadcast(e, true);
        }
        std::string end = param(params, "end", "");
        if (end == "1" || end == "true") {
            StreamItem e;
            e.kind = StreamItem::end;
            broadcast(e, true);
        }
        return "notify " + std::to_string(count) + " subscribers=" + std::to_string(delivered);
    }
    if (command == "drop-streams") {
        StreamItem d;
        d.kind = StreamItem::drop;
        // Not kept when nobody listens, since a pending drop would cut off the next client to
        // connect.
        return "drop-streams " + std::to_string(broadcast(d, false));
    }
    if (command == "wait-streams") {
        size_t count = static_cast<size_t>(to_int(param(params, "count", "1"), "count"));
        // max=N: wait until no more than N streams are open (a client closed its own).
        bool at_most = params.count("max") != 0;
        size_t max = at_most ? static_cast<size_t>(to_int(param(params, "max", "0"), "max")) : 0;
        double timeout = to_seconds(param(params, "timeout", "10"), "timeout");
        std::unique_lock<std::mutex> g(mu_);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        // When max is given, count plays no part. Evaluated only with the mutex held, because it
        // reads subs_.
        auto met = [&] { return at_most ? subs_.size() <= max : subs_.size() >= count; };
        while (!met()) {
            if (changed_.wait_until(g, deadline) == std::cv_status::timeout && !met()) {
                throw std::invalid_argument("still " + std::to_string(subs_.size()) + " stream(s)");
            }
        }
        return "wait-streams " + std::to_string(subs_.size());
    }
    if (command == "reset") {
        // Done before the Hub mutex is taken. Open subscribers and the sequence counter are left
        // alone, so event numbers continue after a reset.
        store_.reset();
        std::lock_guard<std::mutex> g(mu_);
        fault_ = Fault();
        pending_.clear();
        return "reset";
    }
    if (command == "dump") return store_.dump();
    throw std::invalid_argument("unknown command '" + command + "'");
}

// Splits much like a shell: a 'b c' "" gives three words, the last one empty. in_word is what lets
// an empty quoted word count. Returns false on an unclosed quote, with the words finished so far
// left in the output.
bool split_words(const std::string &line, std::vector<std::string> *words) {
    words->clear();
    std::string cur;
    bool in_word = false;
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quote) {
            if (c == quote) {
                // Closing a quote doesn't end the word, so a'b'c becomes abc. Backslash escapes
                // work inside double quotes but stay literal inside single ones.
                quote = 0;
            } else if (c == '\\' && quote == '"' && i + 1 < line.size()) {
                cur += line[++i];
            } else {
                cur += c;
            }
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            cur += line[++i];
            in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (in_word) words->push_back(cur);
            cur.clear();
            in_word = false;
        } else {
            cur += c;
            in_word = true;
        }
    }
    if (quote) return false;
    if (in_word) words->push_back(cur);
    return true;
}

std::string event_text(const Store &store, const StreamItem &item, Enc enc) {
    ly_ctx *ctx = store.ctx();
    lyd_node *n = nullptr;
    std::string seq = std::to_string(item.sequence);
    lyd_new_path(nullptr, ctx, "/rctest:test-event/sequence", seq.c_str(), 0, &n);
    if (n) lyd_new_path(n, ctx, "/rctest:test-event/message", item.message.c_str(), 0, nullptr);
    char *s = nullptr;
    if (n) lyd_print_mem(&s, n, enc == Enc::json ? LYD_JSON : LYD_XML, 0);
    std::string inner = s ? s : "";
    std::free(s);
    lyd_free_all(n);
    std::string text;
    if (enc == Enc::json) {
        // Strips the outermost braces of the printed JSON, so that its member can sit beside
        // eventTime in the notification object.
        size_t b = inner.find('{'), e = inner.rfind('}');
        inner = (b != std::string::npos && e != std::string::npos && e > b) ? inner.substr(b + 1, e - b - 1) : "";
        while (!inner.empty() && (inner.back() == '\n' || inner.back() == ' ')) inner.pop_back();
        text = "{\n  \"ietf-restconf:notification\": {\n    \"eventTime\": \"" + item.time + "\"," + inner + "\n  }\n}";
    } else {
        while (!inner.empty() && inner.back() == '\n') inner.pop_back();
        text = "<notification xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\">\n  <eventTime>" + item.time +
               "</eventTime>\n" + inner + "\n</notification>";
    }
    std::string out;
    size_t start = 0;
    for (;;) {
        // Server-sent events need the data: prefix on every line of a multi-line payload; the
        // blank line added at the end completes the event.
        size_t nl = text.find('\n', start);
        out += "data: " + text.substr(start, nl == std::string::npos ? std::string::npos : nl - start) + "\n";
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out + "\n";
}

}  // namespace rcs
