// Call recording and failure injection for the sub-agent libraries.

#include "standin_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace standin {

namespace {

// Writes calls as escaped, tab-separated lines to a log file and looks up the status that should
// make a named call fail. Both are steered by environment variables read on every call, and do
// nothing while these are unset. Escaping keeps a tab or newline inside a field from passing for a
// separator. Logging errors are dropped, so the recorded call goes on regardless.
void append_escaped(std::string &out, std::string_view field) {
    for (unsigned char c : field) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            // Bytes from 0x80 up pass unchanged, which keeps UTF-8 intact. Byte 0x01 becomes the
            // four characters \x01, which with the terminator fill hex.
            if (c < 0x20 || c == 0x7f) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

}  // namespace

void record(const std::vector<std::string> &fields) {
    const char *path = std::getenv("VELORIN_STANDIN_LOG");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::string line;
    bool first = true;
    for (const std::string &f : fields) {
        if (!first) {
            line += '\t';
        }
        first = false;
        append_escaped(line, f);
    }
    line += '\n';

    // One write per line with O_APPEND keeps lines whole when both libraries record.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    const char *p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        // A write may take only part of the line, so the loop goes on from the first unwritten
        // byte.
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

status_t injected_failure(std::string_view name) {
    const char *list = std::getenv("VELORIN_STANDIN_FAIL");
    if (list == nullptr) {
        return STATUS_OK;
    }
    std::string_view rest(list);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        // Without a comma, substr takes all that remains and rest becomes empty, ending the loop.
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);

        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos || item.substr(0, eq) != name) {
            continue;
        }
        unsigned long value = 0;
        bool digits = eq + 1 < item.size();
        for (char c : item.substr(eq + 1)) {
            // Testing before the multiplication keeps value from overflowing: 700000 stops at its
            // sixth digit, when value is already 70000.
            if (c < '0' || c > '9' || value > 65535) {
                digits = false;
                break;
            }
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        // Catches 70000, whose last digit passes the loop's test, and 0, which would mean success.
        // A refused entry does not end the search: "a=0,a=7" gives 7 for a.
        if (digits && value >= 1 && value <= 65535) {
            return static_cast<status_t>(value);
        }
    }
    return STATUS_OK;
}

std::string status_text(status_t res) {
    // Resolved at load time from the host program, which exports the status catalogue.
    return get_error_string(res);
}

}  // namespace standin
