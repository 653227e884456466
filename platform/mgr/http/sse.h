// Reader of a server-sent event stream (the HTML "text/event-stream" format that
// RFC 8040 section 6.4 uses for RESTCONF notifications).
//
// Bytes go in as they arrive, split anywhere; complete events come out as the text of
// their "data:" lines joined by newlines. Comment lines (":keep-alive") and the fields
// "event", "id" and "retry" carry nothing we use and are skipped. Lines may end in LF,
// CRLF or CR. A line or an event longer than the limit is a fault: the stream cannot be
// trusted after it.

#ifndef VELORIN_MGR_HTTP_SSE_H
#define VELORIN_MGR_HTTP_SSE_H

#include <cstddef>
#include <deque>
#include <string>

namespace mgr {

class SseReader {
public:
    explicit SseReader(size_t max_event = 64 * 1024 * 1024) : max_event_(max_event) {}

    // Reads more bytes; complete events are appended to 'events'. False once the
    // stream broke a limit (then nothing more is read).
    bool feed(const char *data, size_t len, std::deque<std::string> &events);
    bool failed() const { return failed_; }
    // Keep-alive comment lines seen so far.
    size_t comments() const { return comments_; }

private:
    void line_done(std::deque<std::string> &events);

    std::string line_;
    std::string data_;
    bool have_data_ = false;
    bool after_cr_ = false;
    bool failed_ = false;
    size_t comments_ = 0;
    size_t max_event_;
};

}  // namespace mgr

#endif
