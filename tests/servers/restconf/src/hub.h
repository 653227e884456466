// What the tests steer in the RESTCONF test server: the injected fault, the event-stream
// subscribers with their queues, and the control commands that reach both (from stdin
// lines or /test-control/ requests). What it is not: HTTP; http.cpp asks this for the
// fault of each request and feeds each stream from a subscriber's queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rc_common.h"

namespace rcs {

class Store;

// An injected fault: applies to the next 'times' requests (0: until cleared) whose path
// holds 'match'. Modes: none, slow, bad-status, malformed-body, close-mid-body.
struct Fault {
    std::string mode = "none";
    bool has_arg = false;
    std::string arg;
    int times = 0;
    std::string match;
};

// Throws std::invalid_argument for an unknown mode.
Fault make_fault(const std::string &mode, const std::string *arg, int times, const std::string &match);

struct StreamItem {
    enum Kind { keepalive, event, end, drop } kind = keepalive;
    unsigned sequence = 0;
    std::string message;
    std::string time;
};

struct Subscriber {
    std::deque<StreamItem> queue;
};

class Hub {
public:
    explicit Hub(Store &store) : store_(store) {}

    void set_fault(const Fault &f);
    // The fault for a request to 'path' (counting it down), false when none applies.
    bool take_fault(const std::string &path, Fault *out);

    void subscribe(Subscriber *s);
    void unsubscribe(Subscriber *s);
    // Next item of 's'; false after 'timeout_s' without one. Once the server stops every
    // subscriber gets 'drop'.
    bool pop(Subscriber *s, double timeout_s, StreamItem *out);

    // One control command; returns the answer after "ok ", throws std::invalid_argument
    // with the text after "error ".
    std::string control(const std::string &command, const std::map<std::string, std::string> &params);
    void stop();

private:
    size_t broadcast(const StreamItem &item, bool keep);

    Store &store_;
    std::mutex mu_;
    std::condition_variable changed_;
    Fault fault_;
    std::vector<Subscriber *> subs_;
    std::deque<StreamItem> pending_;  // items waiting for the first subscriber
    unsigned sequence_ = 0;
    bool stopping_ = false;
};

// "ok"/"error" control line "<command> k=v 'k=two words'" split as a shell would.
bool split_words(const std::string &line, std::vector<std::string> *words);

// Notification of the test module as SSE "data:" lines (RFC 8040, section 6.4).
std::string event_text(const Store &store, const StreamItem &item, Enc enc);

}  // namespace rcs
