// The transport control block: zeroing, freeing, the trace options and the trace file.
//
// The trace file is a fixed name under /tmp by default, so it is opened without following
// a link, created owner-only, and used only when it is a regular file of our own user;
// anything else leaves tracing silent rather than writing into someone else's file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "subsys_internal.h"

namespace {

FILE *open_trace_file(const std::string &path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return nullptr;
    }
    FILE *f = ::fdopen(fd, "a");
    if (f == nullptr) {
        ::close(fd);
    }
    return f;
}

const char *session_banner(int protocol) {
    switch (protocol) {
    case SUBSYS_PROTO_YANGAPI:
        return "\n*** New YANG-API Session Started ***\n";
    case SUBSYS_PROTO_CLI:
        return "\n*** New CLI Session Started ***\n";
    case SUBSYS_PROTO_RESTCONF:
        return "\n*** New RESTCONF Session Started ***\n";
    default:
        return "\n*** New NETCONF Session Started ***\n";
    }
}

// A trace level as decimal text; anything unreadable or negative is 0.
int32_t read_level(const char *text) {
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || v < 0) {
        return 0;
    }
    return v > 100 ? 100 : static_cast<int32_t>(v);
}

}  // namespace

void subsys_trace(const subsys_cb_t *cb, int level, const char *fmt, ...) {
    if (cb == nullptr || cb->trace_file == nullptr || cb->trace_level < level) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(cb->trace_file, fmt, ap);
    va_end(ap);
    std::fflush(cb->trace_file);
}

extern "C" {

SUBSYS_EXPORT void init_subsys_cb(subsys_cb_t *cb) {
    if (cb != nullptr) {
        std::memset(static_cast<void *>(cb), 0, sizeof *cb);
    }
}

SUBSYS_EXPORT void clean_subsys_cb(subsys_cb_t *cb) {
    if (cb == nullptr) {
        return;
    }
    for (char **owned : {&cb->map_file, &cb->srid, &cb->client_address, &cb->server_port,
                         &cb->server_address}) {
        std::free(*owned);
        *owned = nullptr;
    }
    if (cb->trace_file != nullptr) {
        std::fclose(cb->trace_file);
        cb->trace_file = nullptr;
    }
}

SUBSYS_EXPORT void configure_cli_parms(subsys_cb_t *cb, int argc, char **argv) {
    if (cb == nullptr || argv == nullptr) {
        return;
    }
    const char *filename = nullptr;
    if (argc > 2) {
        int i = 1;
        while (i + 1 < argc && argv[i] != nullptr && argv[i + 1] != nullptr) {
            const char *opt = argv[i];
            const char *value = argv[i + 1];
            if (std::strcmp(opt, "-filename") == 0 || std::strcmp(opt, "-f") == 0) {
                filename = value;
                if (cb->trace_level == 0) {
                    cb->trace_level = 1;
                }
            } else if (std::strcmp(opt, "-trace") == 0 || std::strcmp(opt, "-t") == 0) {
                cb->trace_level = read_level(value);
            } else if (std::strcmp(opt, "-protocol") == 0 || std::strcmp(opt, "-p") == 0) {
                if (std::strcmp(value, "restapi") == 0) {
                    cb->protocol = SUBSYS_PROTO_YANGAPI;
                } else if (std::strcmp(value, "cli") == 0) {
                    cb->protocol = SUBSYS_PROTO_CLI;
                } else if (std::strcmp(value, "restconf") == 0) {
                    cb->protocol = SUBSYS_PROTO_RESTCONF;
                }
            } else {
                ++i;  // not an option: skipped alone
                continue;
            }
            i += 2;
        }
    }
    if (cb->trace_level <= 0 || cb->trace_file != nullptr) {
        return;
    }
    const std::string path = filename != nullptr
                                  ? std::string(filename)
                                  : "/tmp/subsys-err." + std::to_string(::getpid()) + ".log";
    cb->trace_file = open_trace_file(path);
    subsys_trace(cb, 1, "%s", session_banner(cb->protocol));
}

}  // extern "C"
