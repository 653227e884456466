// The request log; see request_log.h.
#include "request_log.h"

#include <cstdio>
#include <mutex>

namespace vts {

namespace {

// Appends received messages to one shared file, with a mutex around each record so that messages
// from different threads do not mix.
std::mutex g_mu;
std::FILE *g_file = nullptr;

}  // namespace

bool request_log_open(const std::string &path) {
    std::lock_guard<std::mutex> g(g_mu);
    g_file = std::fopen(path.c_str(), "a");
    if (g_file) {
        // Runs with g_mu held, which cannot deadlock with the tap's own lock because this call
        // just sets an atomic flag.
        request_tap_enable();
    }
    return g_file != nullptr;
}

bool request_log_enabled() {
    std::lock_guard<std::mutex> g(g_mu);
    return g_file != nullptr;
}

void request_log_write(uint32_t connection, const char *message, size_t len) {
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_file) {
        return;
    }
    std::fprintf(g_file, "<!-- request connection=%u -->\n", connection);
    std::fwrite(message, 1, len, g_file);
    std::fputc('\n', g_file);
    std::fflush(g_file);
}

}  // namespace vts
