// Reading a large ietf-interfaces reply (identityref, enumeration, counters, pattern-checked
// strings) and printing it as JSON, ours against libyang's, in the same run, two ways:
//
// - In memory: our XML reader into a value tree against libyang's lyd_parse_data_mem on the
//   same text with the same modules, then each tree printed as JSON into memory. Each side
//   runs in its own forked child, so the peak memory of one cannot hide in the other's: the
//   figure is the child's peak resident size (VmHWM, reset at the child's start) above its
//   size at the start, taken right after the read. Times are the child's processor time,
//   so that the time per entry can be compared across sizes on a loaded machine.
// - File to file against yanglint (libyang's own tool, when installed): the same XML file
//   read and written as indented JSON to a file, ours in a forked child (xml_parse_file,
//   json_wr_file2), yanglint as its own process with the same modules. yanglint also
//   validates what it reads; its start (loading the modules, reading a one-entry file) is
//   measured apart and taken off both its processor time and its peak, so the figures are
//   its read and print alone. Ours: processor time (the tree freed at the end included,
//   as yanglint frees its own) and peak above the child's start.
//   Processor times are compared, so a loaded machine does not skew the ratio.
//
// Sizes given as arguments (entries, default 100000 300000 1000000; about 480 bytes each,
// so 250000 is a 120 MB reply) show whether the time grows linearly. "--rounds N" (default
// 3) runs the pairs of both comparisons N times, interleaved, and gives the medians.
//
// Goals: reading plus printing at most 0.4 of yanglint's processor time and a peak of at
// most 0.6 of yanglint's; in memory, peak memory of the read at most libyang's, and time
// per entry the same from 100,000 to 1,000,000 entries.
#include <libyang/libyang.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_child.h"
#include "bench_rounds.h"
#include "qorv/dlq.h"
#include "qorv/json_wr.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/xml_rd.h"

namespace {

std::string make_reply(long entries) {
    std::string x;
    x.reserve(static_cast<size_t>(entries) * 420 + 256);
    x = "<interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\"\n"
        "            xmlns:ianaift=\"urn:ietf:params:xml:ns:yang:iana-if-type\">\n";
    const char *types[] = {"ianaift:ethernetCsmacd", "ianaift:softwareLoopback",
                           "ianaift:ieee8023adLag", "ianaift:l2vlan"};
    char mac[32];
    for (long i = 0; i < entries; ++i) {
        std::string n = std::to_string(i);
        std::snprintf(mac, sizeof mac, "02:00:%02lx:%02lx:%02lx:%02lx", (i >> 24) & 0xff,
                      (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff);
        x += "  <interface>\n    <name>eth" + n + "</name>\n    <description>port " + n +
             " of the bench reply</description>\n    <type>" + types[i % 4] +
             "</type>\n    <enabled>" + (i % 3 ? "true" : "false") +
             "</enabled>\n    <oper-status>" + (i % 5 ? "up" : "down") +
             "</oper-status>\n    <phys-address>" + mac +
             "</phys-address>\n    <speed>1000000000</speed>\n    <statistics>\n"
             "      <discontinuity-time>2026-12-12T10:00:00Z</discontinuity-time>\n"
             "      <in-octets>" + std::to_string(i * 1517) + "</in-octets>\n      <out-octets>" +
             std::to_string(i * 907) + "</out-octets>\n    </statistics>\n  </interface>\n";
    }
    x += "</interfaces>\n";
    return x;
}

using bench::reset_peak;
using bench::status_kb;

struct Figures {
    double read_s = 0;
    double print_s = 0;
    long peak_kb = 0;
    long out_bytes = 0;
    int ok = 0;
};

double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// The median of each figure over rounds.
Figures medians(const std::vector<Figures> &rs) {
    std::vector<double> read, print, peak;
    for (const Figures &f : rs) {
        read.push_back(f.read_s);
        print.push_back(f.print_s);
        peak.push_back(static_cast<double>(f.peak_kb));
    }
    Figures m;
    m.read_s = bench::median(read);
    m.print_s = bench::median(print);
    m.peak_kb = static_cast<long>(bench::median(peak));
    m.out_bytes = rs.empty() ? 0 : rs.front().out_bytes;
    m.ok = !rs.empty();
    return m;
}

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// 'fn' (given the child's size at its start) in a child of its own.
template <typename Fn>
Figures in_child(Fn fn) {
    Figures f;
    if (!bench::in_child([&] { return fn(reset_peak()); }, &f)) {
        f.ok = 0;
    }
    return f;
}

Figures ours(const std::string &xml, long base) {
    Figures f;
    double t = cpu_now();
    status_t res;
    val_value_t *v = xml_parse_buffer_one(xml.data(), xml.size(), nullptr, &res);
    f.read_s = cpu_now() - t;
    f.peak_kb = status_kb("VmHWM:") - base;
    if (!v || res != 0) {
        return f;
    }
    t = cpu_now();
    xmlChar *buf = nullptr;
    uint32_t len = 0;
    json_wr_buff(v, 0, 2, true, false, &buf, &len);
    f.print_s = cpu_now() - t;
    f.out_bytes = len;
    f.ok = buf != nullptr;
    return f;
}

Figures theirs(ly_ctx *ctx, const std::string &xml, long base) {
    Figures f;
    double t = cpu_now();
    lyd_node *tree = nullptr;
    LY_ERR e = lyd_parse_data_mem(ctx, xml.c_str(), LYD_XML, LYD_PARSE_ONLY, 0, &tree);
    f.read_s = cpu_now() - t;
    f.peak_kb = status_kb("VmHWM:") - base;
    if (e != LY_SUCCESS) {
        return f;
    }
    t = cpu_now();
    char *buf = nullptr;
    lyd_print_mem(&buf, tree, LYD_JSON, LYD_PRINT_WITHSIBLINGS);
    f.print_s = cpu_now() - t;
    f.out_bytes = buf ? static_cast<long>(std::strlen(buf)) : 0;
    f.ok = buf != nullptr;
    return f;
}

// Whole read and print, file to file.
struct FileFigures {
    double cpu_s = 0;
    double wall_s = 0;
    long peak_kb = 0;
    int ok = 0;
};

FileFigures ours_file(const std::string &in, const std::string &out, long base) {
    FileFigures f;
    const double c = cpu_now();
    auto t = Clock::now();
    status_t res;
    val_value_t *v = xml_parse_file(X(in.c_str()), nullptr, &res);
    if (!v || res != 0) {
        return f;
    }
    f.ok = json_wr_file2(X(out.c_str()), v, 0, 2, false) == 0;
    val_free_value(v);   // yanglint frees its tree before it ends: the same work
    f.cpu_s = cpu_now() - c;
    f.wall_s = since(t);
    f.peak_kb = status_kb("VmHWM:") - base;
    return f;
}

// yanglint reading 'in' into 'out' as JSON, in a process of its own: processor time and
// peak resident size from its rusage.
FileFigures yanglint(const std::string &in, const std::string &out) {
    FileFigures f;
    std::fflush(stdout);
    auto t = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execlp("yanglint", "yanglint", "-t", "get", "-f", "json", "-o", out.c_str(), "-p", VELORIN_YANG_DIR,
               VELORIN_YANG_DIR "/ietf-interfaces@2018-02-20.yang",
               VELORIN_YANG_DIR "/iana-if-type@2014-05-08.yang",
               in.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int st = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &st, 0, &ru) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        return f;
    }
    f.wall_s = since(t);
    f.cpu_s = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
              ru.ru_stime.tv_usec / 1e6;
    f.peak_kb = ru.ru_maxrss;
    f.ok = 1;
    return f;
}

bool write_file(const std::string &path, const std::string &text) {
    FILE *fp = std::fopen(path.c_str(), "wb");
    bool ok = fp && std::fwrite(text.data(), 1, text.size(), fp) == text.size();
    return fp && std::fclose(fp) == 0 && ok;
}

// The file-to-file comparison of 'n' entries; false when yanglint is not there.
bool against_yanglint(const std::vector<long> &sizes, int rounds) {
    char tmpl[] = "/tmp/velorin-large-reply-XXXXXX";
    if (!mkdtemp(tmpl)) {
        return false;
    }
    const std::string dir = tmpl;
    const std::string in = dir + "/reply.xml", out = dir + "/reply.json";
    bool ok = true;
    // yanglint's start: the modules and a one-entry file.
    FileFigures start;
    if (!write_file(in, make_reply(1)) || !(start = yanglint(in, out)).ok) {
        std::printf("\n(yanglint not found or failing: no file-to-file comparison)\n");
        ok = false;
    } else {
        std::printf("\nfile to file, processor time (yanglint's start taken off: %.3f s, %.1f MB)\n",
                    start.cpu_s, start.peak_kb / 1024.0);
        std::printf("%9s %8s | %9s %9s %9s | %9s %9s %9s | %6s %6s\n", "entries", "MB",
                    "our cpu", "wall", "peak MB", "yl cpu", "wall", "peak MB", "cpu", "mem");
    }
    for (size_t i = 0; ok && i < sizes.size(); ++i) {
        const long n = sizes[i];
        size_t bytes = 0;
        {
            std::string xml = make_reply(n);
            bytes = xml.size();
            if (!write_file(in, xml)) {
                ok = false;
                break;
            }
        }
        malloc_trim(0);
        std::vector<double> acpu, awall, apeak, bcpu, bwall, bpeak;
        for (int r = 0; ok && r < rounds; ++r) {
            FileFigures a;
            if (!bench::in_child([&] { return ours_file(in, out, reset_peak()); }, &a) || !a.ok) {
                std::fprintf(stderr, "our file-to-file run failed\n");
                ok = false;
                break;
            }
            FileFigures b = yanglint(in, out);
            if (!b.ok) {
                std::fprintf(stderr, "yanglint failed on %ld entries\n", n);
                ok = false;
                break;
            }
            acpu.push_back(a.cpu_s);
            awall.push_back(a.wall_s);
            apeak.push_back(a.peak_kb / 1024.0);
            bcpu.push_back(b.cpu_s - start.cpu_s);
            bwall.push_back(b.wall_s);
            bpeak.push_back((b.peak_kb - start.peak_kb) / 1024.0);
        }
        if (!ok) {
            break;
        }
        using bench::median;
        std::printf("%9ld %8.1f | %9.3f %9.3f %9.1f | %9.3f %9.3f %9.1f | %6.2f %6.2f\n", n,
                    bytes / 1e6, median(acpu), median(awall), median(apeak), median(bcpu),
                    median(bwall), median(bpeak), median(acpu) / median(bcpu),
                    median(apeak) / median(bpeak));
        std::fflush(stdout);
    }
    unlink(in.c_str());
    unlink(out.c_str());
    rmdir(dir.c_str());
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<long> sizes;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            sizes.push_back(std::atol(argv[i]));
        }
    }
    if (sizes.empty()) {
        sizes = {100000, 300000, 1000000};
    }
    log_set_log_level(LOG_LEVEL_ERROR);
    qorvmod_init();
    qorvmod_set_modpath(X(VELORIN_YANG_DIR));
    dlq_hdrT modQ, devQ;
    dlq_createSQue(&modQ);
    dlq_createSQue(&devQ);
    qorv_set_session_modQ(&modQ);
    qorv_module_t *mod = nullptr;
    if (qorvmod_autoload_module(X("ietf-interfaces"), nullptr, &devQ, &modQ, nullptr, &mod) != 0 ||
        qorvmod_autoload_module(X("iana-if-type"), nullptr, &devQ, &modQ, nullptr, &mod) != 0) {
        std::fprintf(stderr, "loading ietf-interfaces failed\n");
        return 1;
    }
    ly_ctx *ctx = nullptr;
    if (ly_ctx_new(VELORIN_YANG_DIR, 0, &ctx) != LY_SUCCESS ||
        !ly_ctx_load_module(ctx, "ietf-interfaces", nullptr, nullptr) ||
        !ly_ctx_load_module(ctx, "iana-if-type", nullptr, nullptr)) {
        std::fprintf(stderr, "libyang could not load ietf-interfaces\n");
        return 1;
    }
    std::printf("%9s %8s | %9s %9s %9s %9s | %9s %9s %9s %9s | %6s %6s %6s\n", "entries",
                "MB", "our read", "print", "peak MB", "us/entry", "ly read", "print", "peak MB",
                "us/entry", "t(r+p)", "t(r)", "mem");
    for (long n : sizes) {
        std::string xml = make_reply(n);
        // Rounds interleaved; each figure is the median of its rounds.
        std::vector<Figures> ra, rb;
        for (int r = 0; r < rounds; ++r) {
            ra.push_back(in_child([&](long base) { return ours(xml, base); }));
            rb.push_back(in_child([&](long base) { return theirs(ctx, xml, base); }));
            if (!ra.back().ok || !rb.back().ok) {
                std::fprintf(stderr, "a read failed (ours %d, libyang %d)\n", ra.back().ok,
                             rb.back().ok);
                return 1;
            }
        }
        const Figures a = medians(ra), b = medians(rb);
        double ta = a.read_s + a.print_s, tb = b.read_s + b.print_s;
        std::printf("%9ld %8.1f | %9.3f %9.3f %9.1f %9.2f | %9.3f %9.3f %9.1f %9.2f | %6.2f %6.2f "
                    "%6.2f\n",
                    n, xml.size() / 1e6, a.read_s, a.print_s, a.peak_kb / 1024.0, ta * 1e6 / n,
                    b.read_s, b.print_s, b.peak_kb / 1024.0, tb * 1e6 / n, ta / tb,
                    a.read_s / b.read_s, static_cast<double>(a.peak_kb) / b.peak_kb);
        std::fflush(stdout);
    }
    ly_ctx_destroy(ctx);
    against_yanglint(sizes, rounds);
    return 0;
}
