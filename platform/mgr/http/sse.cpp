// Server-sent events: lines in, events out.

#include "http/sse.h"

namespace mgr {

bool SseReader::feed(const char *data, size_t len, std::deque<std::string> &events) {
    if (failed_) return false;
    for (size_t i = 0; i < len; ++i) {
        char c = data[i];
        // The CR already ended the line, so its LF is dropped even when it arrives in the next
        // call; otherwise a CRLF would add a blank line and end the event early.
        if (after_cr_) {
            after_cr_ = false;
            if (c == '\n') continue;  // the LF of a CRLF
        }
        if (c == '\r' || c == '\n') {
            after_cr_ = c == '\r';
            line_done(events);
            if (failed_) return false;
            continue;
        }
        line_ += c;
        // Counting the unfinished line with the gathered data bounds memory even if no line end
        // comes.
        if (line_.size() + data_.size() > max_event_) {
            failed_ = true;
            return false;
        }
    }
    return true;
}

void SseReader::line_done(std::deque<std::string> &events) {
    std::string line;
    line.swap(line_);
    if (line.empty()) {
        // A blank line ends the event; one without data lines is nothing.
        if (have_data_) events.push_back(std::move(data_));
        // A moved-from string has unspecified content, hence the clear.
        data_.clear();
        have_data_ = false;
        return;
    }
    if (line[0] == ':') {
        ++comments_;
        return;
    }
    size_t colon = line.find(':');
    std::string field = line.substr(0, colon);
    std::string value;
    if (colon != std::string::npos) {
        value = line.substr(colon + 1);
        // One space goes at most: "data:  x" gives " x".
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    }
    if (field != "data") return;
    // Tests the flag, not data_, so an empty "data:" line before "data:a" still yields its
    // newline.
    if (have_data_) data_ += '\n';
    data_ += value;
    have_data_ = true;
    if (data_.size() > max_event_) failed_ = true;
}

}  // namespace mgr
