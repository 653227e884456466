// Figures of a bench line taken in a process of its own: memory from /proc/self (Linux)
// and a forked child that hands its figures back through a pipe.
#ifndef VELORIN_BENCH_BENCH_CHILD_H
#define VELORIN_BENCH_BENCH_CHILD_H

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace bench {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when missing.
inline long status_kb(const char *field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    size_t n = std::strlen(field);
    while (std::getline(f, line)) {
        if (line.compare(0, n, field) == 0) {
            return std::atol(line.c_str() + n + 1);
        }
    }
    return -1;
}

// The highest peak resident size seen before a reset_peak() of this process, in KiB.
inline long &peak_before_resets() {
    static long kb = 0;
    return kb;
}

// Peak resident size (VmHWM) := current; returns the current size (VmRSS) in KiB. The peak
// so far is kept first, for whole_peak(): the reset lowers getrusage's ru_maxrss as well.
inline long reset_peak() {
    const long hwm = status_kb("VmHWM:");
    if (hwm > peak_before_resets()) {
        peak_before_resets() = hwm;
    }
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_kb("VmRSS:");
}

// The process's whole peak resident size in KiB, resets by reset_peak() included.
inline long whole_peak() {
    const long hwm = status_kb("VmHWM:");
    return hwm > peak_before_resets() ? hwm : peak_before_resets();
}

// Runs 'fn' in a forked child and copies the plain struct it returns into '*out'; false
// when the child gave none. The child gives the parent's free heap back first, so what it
// allocates is its own pages and shows in its resident size, and it ends with _exit: what
// the parent owns (servers, temporary folders) stays the parent's to clean up.
template <typename T, typename Fn>
bool in_child(Fn fn, T *out) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        malloc_trim(0);
        T f = fn();
        ssize_t w = write(fds[1], &f, sizeof f);
        _exit(w == static_cast<ssize_t>(sizeof f) ? 0 : 1);
    }
    close(fds[1]);
    bool ok = read(fds[0], out, sizeof *out) == static_cast<ssize_t>(sizeof *out);
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return ok;
}

}  // namespace bench

#endif
