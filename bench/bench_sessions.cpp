// Benchmark: the tessor engine's retrieval and edits over plain TCP against a raw client,
// in the same run, on the same NETCONF test server:
//
//   bench_sessions [--rounds N] [--merges N] [--reply-mb N]
//
// Two lines (defaults: 5 rounds, 1,000 merges, a 10 MB reply):
// - sget: "sget target=/bulk", whose reply carries about 10 MB of the server's filler state
//   data (velorin-test:bulk, items of about 1 KiB);
// - merges: 1,000 times "merge target=/interfaces/interface[name='eth0']/description
//   value=...", one after the other (each waits for its reply, as at the prompt).
//
// Equal work: both sides send the same requests, byte for byte, over one TCP connection
// with TCP_NODELAY, and wait for each reply before the next request.
// - engine: the whole engine in this program (as tessor runs it, the terminal aside:
//   `connect ... transport=tcp`, then each command line through the line dispatcher and the
//   manager loop); each reply is read, parsed against the modules and shown in the default
//   display mode on stdout, which goes to /dev/null;
// - raw: a plain socket that sends the engine's own requests, taken from the server's
//   request log and framed as the manager library frames them (one chunk per message),
//   and reads each reply's chunks into memory without looking at the XML. It is the floor:
//   the server's own time plus the wire.
// Connecting (hello included) and a pause after it (settle()) are outside the times. A first round, untimed, checks that the
// engine shows the data reply and every merge's OK, and captures its requests; each timed
// engine round must send the same bytes again.
//
// Peak memory: each side runs in its own forked child, so neither hides in the other; the
// figure is the child's peak resident size during the line (VmHWM, reset when the line
// starts) above its size at the start of the line, plus the child's whole peak (the
// highest VmHWM, the one before each reset included).
// The raw client keeps each whole reply in a buffer sized beforehand (the first round gave
// the size), so its figure is the reply's size: the least a client that keeps it needs.
// A child's whole peak includes the pages it shares with the bench program (the engine's
// libraries are loaded in both children), so compare the whole peaks only with care.
//
// Read: ratio = engine time / raw time (lower is better; 1 is the floor) and the peak
// memory of the engine next to the reply's size; the medians of the rounds are printed last
// (a ratio's median is that of the rounds' ratios). Both times hold the server's work, which
// is most of them; each side's own processor time in the line (cpu) shows the client's part.
// On a busy machine single rounds vary by tens of percent: read the medians.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_child.h"
#include "bench_engine.h"
#include "mgr/mgr.h"
#include "mgr/mgr_io.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_vars.h"
#include "qorv/qorvmod.h"
#include "test_netconf_server.h"

namespace {

namespace fs = std::filesystem;
using bench::reset_peak;
using bench::status_kb;
using Clock = std::chrono::steady_clock;

struct Options {
    int rounds = 5;
    int merges = 1000;
    size_t reply_bytes = 10u * 1000 * 1000;
};

// What a child brings back through its pipe (plain data).
struct Figures {
    int ok = 0;
    char error[160] = {};
    double sget_s = 0;
    double merges_s = 0;
    long sget_peak_kb = 0;    // above the size at the line's start
    long merges_peak_kb = 0;
    long max_rss_kb = 0;      // the child's whole peak
    double sget_cpu_s = 0;    // the child's own processor time (user and system) in the line
    double merges_cpu_s = 0;
    uint64_t sget_bytes = 0;  // received during the sget line, framing included
    int merges_ok = 0;        // raw side: replies holding <ok/>
    // Request-log sizes: before connect, connected, after the sget, after the merges.
    long log_at[4] = {0, 0, 0, 0};
};

void fail(Figures &f, const std::string &why) {
    std::snprintf(f.error, sizeof f.error, "%s", why.c_str());
    f.ok = 0;
}

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

double cpu_s() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Not getrusage's ru_maxrss: the lines reset the peak, and that lowers it too.
long max_rss_kb() { return bench::whole_peak(); }

long file_size(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// 'fn' in a child of its own, with the child's whole peak.
template <typename Fn>
Figures in_child(Fn fn) {
    Figures f;
    if (!bench::in_child(
            [&] {
                Figures c = fn();
                c.max_rss_kb = max_rss_kb();
                return c;
            },
            &f)) {
        fail(f, "the child ended without figures");
    }
    return f;
}

// The test server takes a new session into its polling only after a pause of its own
// (up to about 0.1 s): both sides wait after connecting, so neither line pays for it.
void settle() { usleep(200 * 1000); }

// ---- the engine side ----

using bench_engine::Folder;

struct Engine : bench_engine::Engine {
    // close-session, so the server sees an orderly end (untimed).
    void close() {
        if (run("close-session") != STATUS_OK) {
            return;
        }
        auto end = Clock::now() + std::chrono::seconds(10);
        while (session_cb->state > MGR_STATE_IDLE && Clock::now() < end) {
            mgr_io_step_t step = {};
            mgr_io_run_one(true, &step);
        }
    }

    // One command line and its reply, as at the prompt; false when nothing was sent or
    // the session did not come back.
    bool command(const std::string &line) {
        if (run(line) != STATUS_OK || session_cb->state != MGR_STATE_WAIT_REPLY) {
            return false;
        }
        return wait_idle();
    }
};

std::string merge_line(int i) {
    // Two values in turn: every merge changes the candidate, which keeps its size.
    return std::string("merge target=/interfaces/interface[name='eth0']/description value=") +
           (i % 2 ? "bench-odd" : "bench-even");
}

// The server as both sides reach it.
struct Server {
    int port = 0;
    std::string user, password;
    std::string log;  // its request log
};

Figures engine_side(const Options &o, const Server &srv, const std::string &out) {
    const std::string &log = srv.log;
    Figures f;
    char tmpl[] = "/tmp/bench_sessions_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        fail(f, "mkdtemp failed");
        return f;
    }
    const Folder folder{tmpl};  // the engine's HOME
    setenv("VELORIN_SOURCE_DIR", VELORIN_SOURCE_DIR_TEXT, 1);
    // What the engine shows goes where the caller said (a user's terminal: here /dev/null).
    std::fflush(stdout);
    FILE *sink = std::freopen(out.c_str(), "w", stdout);
    Engine e;
    if (sink == nullptr ||
        bench_engine::init_engine(folder.path / "home", "tessor", PROG_MODE_CLIENT,
                                  bench_engine::kTestModules, LOG_LEVEL_INFO) != STATUS_OK) {
        fail(f, "the engine did not start");
        return f;
    }
    e.server_cb = get_default_server_cb();
    e.session_cb = e.server_cb != nullptr ? e.server_cb->cur_session_cb : nullptr;
    if (e.session_cb == nullptr) {
        fail(f, "no default session");
        return f;
    }

    f.log_at[0] = file_size(log);
    const std::string connect = "connect server=127.0.0.1 user=" + srv.user +
                                " password=" + srv.password + " ncport=" +
                                std::to_string(srv.port) + " transport=tcp";
    if (e.run(connect) != STATUS_OK || !e.wait_idle()) {
        fail(f, "connect failed");
        return f;
    }
    f.log_at[1] = file_size(log);
    settle();
    ses_cb_t *scb = session_cb_get_scb(e.session_cb);
    const uint64_t in_before = scb != nullptr ? scb->in_bytes : 0;

    long base = reset_peak();
    double cpu = cpu_s();
    auto t = Clock::now();
    if (!e.command("sget target=/bulk")) {
        fail(f, "sget failed");
        return f;
    }
    f.sget_s = since(t);
    f.sget_cpu_s = cpu_s() - cpu;
    f.sget_peak_kb = status_kb("VmHWM:") - base;
    scb = session_cb_get_scb(e.session_cb);
    f.sget_bytes = scb != nullptr ? scb->in_bytes - in_before : 0;
    f.log_at[2] = file_size(log);

    base = reset_peak();
    cpu = cpu_s();
    t = Clock::now();
    for (int i = 0; i < o.merges; ++i) {
        if (!e.command(merge_line(i))) {
            fail(f, "merge " + std::to_string(i + 1) + " failed");
            return f;
        }
    }
    f.merges_s = since(t);
    f.merges_cpu_s = cpu_s() - cpu;
    f.merges_peak_kb = status_kb("VmHWM:") - base;
    f.log_at[3] = file_size(log);
    e.close();
    std::fflush(stdout);
    f.ok = 1;
    return f;
}

// ---- the raw side ----

// The requests of one engine run, as the server's request log holds them.
struct Requests {
    std::string hello;
    std::vector<std::string> sget;
    std::vector<std::string> merges;
};

// The messages logged between two offsets: each record is a marker line, the message,
// and a newline.
std::vector<std::string> logged_messages(const std::string &log, long from, long to) {
    static const std::string kMarker = "<!-- request connection=";
    std::vector<std::string> out;
    if (from < 0 || to < from || static_cast<size_t>(to) > log.size()) {
        return out;
    }
    std::string text = log.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
    size_t pos = text.find(kMarker);
    while (pos != std::string::npos) {
        size_t body = text.find('\n', pos);
        if (body == std::string::npos) {
            break;
        }
        ++body;
        size_t next = text.find("\n" + kMarker, body);
        size_t end = next == std::string::npos ? text.size() - 1 : next;  // drop the record's '\n'
        out.push_back(text.substr(body, end - body));
        pos = next == std::string::npos ? next : next + 1;
    }
    return out;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool take_requests(const std::string &log_path, const Figures &f, Requests *r) {
    std::string log = read_file(log_path);
    std::vector<std::string> up = logged_messages(log, f.log_at[0], f.log_at[1]);
    if (up.empty()) {
        return false;
    }
    r->hello = up.front();
    r->sget = logged_messages(log, f.log_at[1], f.log_at[2]);
    r->merges = logged_messages(log, f.log_at[2], f.log_at[3]);
    return true;
}

std::string chunked(const std::string &msg) {
    return "\n#" + std::to_string(msg.size()) + "\n" + msg + "\n##\n";
}

// A blocking reader of one connection's replies.
class RawConn {
public:
    explicit RawConn(int fd) : fd_(fd), buf_(256 * 1024) {}

    bool send_all(const std::string &bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // The server's hello: up to the end-of-message marker.
    bool read_hello() {
        std::string seen;
        while (seen.find("]]>]]>") == std::string::npos) {
            if (!fill()) {
                return false;
            }
            size_t n = end_ - start_;
            seen.append(&buf_[start_], n);
            start_ = end_;
        }
        // What followed the marker stays for the next reply.
        size_t after = seen.find("]]>]]>") + 6;
        std::string rest = seen.substr(after);
        std::copy(rest.begin(), rest.end(), buf_.begin());
        start_ = 0;
        end_ = rest.size();
        return true;
    }

    // One chunked reply into 'msg' (chunk data only); false on a framing error or EOF.
    bool read_reply(std::string *msg) {
        msg->clear();
        for (;;) {
            // A chunk header: "\n#<size>\n" or the end "\n##\n".
            char head[24];
            size_t len = 0;
            for (;;) {
                if (start_ == end_ && !fill()) {
                    return false;
                }
                char c = buf_[start_++];
                if (len >= sizeof head) {
                    return false;
                }
                head[len++] = c;
                if (len >= 3 && c == '\n') {
                    break;
                }
            }
            if (head[0] != '\n' || head[1] != '#') {
                return false;
            }
            if (len == 4 && head[2] == '#') {
                return true;
            }
            size_t size = std::strtoul(head + 2, nullptr, 10);
            while (size > 0) {
                if (start_ == end_ && !fill()) {
                    return false;
                }
                size_t take = std::min(size, end_ - start_);
                msg->append(&buf_[start_], take);
                start_ += take;
                size -= take;
            }
        }
    }

    uint64_t received() const { return received_; }

private:
    bool fill() {
        ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
        if (n <= 0) {
            return false;
        }
        start_ = 0;
        end_ = static_cast<size_t>(n);
        received_ += static_cast<uint64_t>(n);
        return true;
    }

    int fd_;
    std::vector<char> buf_;
    size_t start_ = 0, end_ = 0;
    uint64_t received_ = 0;
};

Figures raw_side(int port, const Requests &r, size_t reply_size) {
    Figures f;
    // Framed before the clock starts: the raw side is the floor.
    std::vector<std::string> sget, merges;
    for (const std::string &m : r.sget) {
        sget.push_back(chunked(m));
    }
    for (const std::string &m : r.merges) {
        merges.push_back(chunked(m));
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;  // as the manager library's TCP sockets
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        fail(f, "raw connect failed");
        return f;
    }
    RawConn c(fd);
    if (!c.send_all(r.hello + "]]>]]>") || !c.read_hello()) {
        fail(f, "raw hello failed");
        return f;
    }
    std::string reply;
    settle();

    long base = reset_peak();
    reply.reserve(reply_size);
    uint64_t in_before = c.received();
    double cpu = cpu_s();
    auto t = Clock::now();
    for (const std::string &req : sget) {
        if (!c.send_all(req) || !c.read_reply(&reply)) {
            fail(f, "raw sget failed");
            return f;
        }
    }
    f.sget_s = since(t);
    f.sget_cpu_s = cpu_s() - cpu;
    f.sget_peak_kb = status_kb("VmHWM:") - base;
    f.sget_bytes = c.received() - in_before;

    reply = std::string();
    reply.shrink_to_fit();
    base = reset_peak();
    cpu = cpu_s();
    t = Clock::now();
    for (const std::string &req : merges) {
        if (!c.send_all(req) || !c.read_reply(&reply)) {
            fail(f, "raw merge failed");
            return f;
        }
        f.merges_ok += reply.find("<ok/>") != std::string::npos;
    }
    f.merges_s = since(t);
    f.merges_cpu_s = cpu_s() - cpu;
    f.merges_peak_kb = status_kb("VmHWM:") - base;
    // An orderly end for the server (untimed).
    if (c.send_all(chunked("<rpc xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" "
                           "message-id=\"close\"><close-session/></rpc>"))) {
        c.read_reply(&reply);
    }
    close(fd);
    f.ok = 1;
    return f;
}

// ---- the run ----

size_t count_of(const std::string &text, const std::string &word) {
    size_t n = 0;
    for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) {
        ++n;
    }
    return n;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool parse_options(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        long v = std::atol(argv[++i]);
        if (v <= 0) {
            return false;
        }
        if (a == "--rounds") {
            o->rounds = static_cast<int>(v);
        } else if (a == "--merges") {
            o->merges = static_cast<int>(v);
        } else if (a == "--reply-mb") {
            o->reply_bytes = static_cast<size_t>(v) * 1000 * 1000;
        } else {
            return false;
        }
    }
    return true;
}

int run_bench(const Options &o) {
    char tmpl[] = "/tmp/bench_sessions_run_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const Folder folder{tmpl};
    const fs::path &dir = folder.path;
    const std::string log = (dir / "requests.log").string();
    velorin::testing::NetconfServer server;
    velorin::testing::NetconfServerOptions so;
    so.ssh = false;
    so.tcp = true;
    so.bulk_bytes = o.reply_bytes;
    so.extra_args = {"--request-log", log};
    std::string err;
    if (!server.start(so, &err)) {
        std::fprintf(stderr, "cannot start the test server: %s\n", err.c_str());
        return 1;
    }
    const Server srv{server.tcp_port(), server.user(), server.password(), log};

    // The untimed first round: what the engine shows, and the requests it sends.
    const std::string shown = (dir / "shown.txt").string();
    Figures first = in_child([&] { return engine_side(o, srv, shown); });
    std::string text = read_file(shown);
    Requests req;
    if (!first.ok) {
        std::fprintf(stderr, "engine: %s\n", first.error);
        return 1;
    }
    if (count_of(text, "RPC Data Reply") != 1 || count_of(text, "item ") == 0 ||
        count_of(text, "RPC OK Reply") != static_cast<size_t>(o.merges) + 1 ||  // and close-session
        !take_requests(log, first, &req) || req.sget.size() != 1 ||
        req.merges.size() != static_cast<size_t>(o.merges)) {
        std::fprintf(stderr,
                     "the first round did not show the replies or send the requests expected "
                     "(%zu data, %zu OK replies; %zu and %zu requests)\n",
                     count_of(text, "RPC Data Reply"), count_of(text, "RPC OK Reply"),
                     req.sget.size(), req.merges.size());
        return 1;
    }
    text = std::string();

    std::printf("sget reply: %.2f MB on the wire; %d merges; %d rounds (engine side first in "
                "odd rounds)\n",
                static_cast<double>(first.sget_bytes) / 1e6, o.merges, o.rounds);
    std::printf("time: wall seconds of the line; cpu: the side's own processor seconds in it; "
                "MiB: peak resident size above the line's start, and the child's whole peak\n\n");
    std::printf("%5s | %24s | %24s | %11s %11s | %11s %11s | %15s\n", "", "sget time",
                "merges time", "sget cpu", "merges cpu", "sget MiB", "merges MiB",
                "whole peak MiB");
    std::printf("%5s | %7s %7s %8s | %7s %7s %8s | %5s %5s | %5s %5s | %5s %5s | %5s %5s | "
                "%7s %7s\n",
                "round", "engine", "raw", "e/raw", "engine", "raw", "e/raw", "eng", "raw", "eng",
                "raw", "eng", "raw", "eng", "raw", "engine", "raw");
    std::vector<double> sget_ratio, merge_ratio, sget_e, sget_r, merge_e, merge_r, sget_cpu_e,
        merge_cpu_e, peak_e, peak_r, whole_e;
    for (int round = 1; round <= o.rounds; ++round) {
        Figures e, r;
        // Alternate which side goes first, so drift of the machine falls on both.
        auto engine = [&] { e = in_child([&] { return engine_side(o, srv, "/dev/null"); }); };
        auto raw = [&] { r = in_child([&] { return raw_side(srv.port, req, first.sget_bytes); }); };
        if (round % 2) {
            engine();
            raw();
        } else {
            raw();
            engine();
        }
        if (!e.ok || !r.ok) {
            std::fprintf(stderr, "round %d: engine %s, raw %s\n", round, e.ok ? "ok" : e.error,
                         r.ok ? "ok" : r.error);
            return 1;
        }
        Requests again;
        if (!take_requests(log, e, &again) || again.sget != req.sget ||
            again.merges != req.merges) {
            std::fprintf(stderr, "round %d: the engine sent other requests than the first round\n",
                         round);
            return 1;
        }
        if (r.merges_ok != o.merges || r.sget_bytes != e.sget_bytes) {
            std::fprintf(stderr, "round %d: the raw client got %d OK replies and %llu bytes "
                         "(engine: %llu)\n", round, r.merges_ok,
                         static_cast<unsigned long long>(r.sget_bytes),
                         static_cast<unsigned long long>(e.sget_bytes));
            return 1;
        }
        sget_e.push_back(e.sget_s);
        sget_r.push_back(r.sget_s);
        merge_e.push_back(e.merges_s);
        merge_r.push_back(r.merges_s);
        sget_ratio.push_back(e.sget_s / r.sget_s);
        merge_ratio.push_back(e.merges_s / r.merges_s);
        sget_cpu_e.push_back(e.sget_cpu_s);
        merge_cpu_e.push_back(e.merges_cpu_s);
        peak_e.push_back(e.sget_peak_kb / 1024.0);
        peak_r.push_back(r.sget_peak_kb / 1024.0);
        whole_e.push_back(e.max_rss_kb / 1024.0);
        std::printf("%5d | %7.3f %7.3f %8.2f | %7.3f %7.3f %8.2f | %5.2f %5.2f | %5.2f %5.2f | "
                    "%5.1f %5.1f | %5.1f %5.1f | %7.1f %7.1f\n",
                    round, e.sget_s, r.sget_s, e.sget_s / r.sget_s, e.merges_s, r.merges_s,
                    e.merges_s / r.merges_s, e.sget_cpu_s, r.sget_cpu_s, e.merges_cpu_s,
                    r.merges_cpu_s, e.sget_peak_kb / 1024.0, r.sget_peak_kb / 1024.0,
                    e.merges_peak_kb / 1024.0, r.merges_peak_kb / 1024.0, e.max_rss_kb / 1024.0,
                    r.max_rss_kb / 1024.0);
        std::fflush(stdout);
    }
    std::printf("\nmedian of %d rounds:\n"
                "  sget:   engine %.3f s, raw %.3f s, ratio %.2f (engine cpu %.3f s)\n"
                "  merges: engine %.3f s (%.0f us each), raw %.3f s, ratio %.2f "
                "(engine cpu %.3f s)\n"
                "  memory: sget peak engine %.1f MiB, raw %.1f MiB (ratio %.2f); engine whole peak "
                "%.1f MiB\n",
                o.rounds, median(sget_e), median(sget_r), median(sget_ratio), median(sget_cpu_e),
                median(merge_e), median(merge_e) * 1e6 / o.merges, median(merge_r),
                median(merge_ratio), median(merge_cpu_e), median(peak_e), median(peak_r),
                median(peak_e) / median(peak_r), median(whole_e));
    server.stop();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse_options(argc, argv, &o)) {
        std::fprintf(stderr, "usage: %s [--rounds N] [--merges N] [--reply-mb N]\n", argv[0]);
        return 2;
    }
    return run_bench(o);
}
