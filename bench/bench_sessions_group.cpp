// Benchmark: 1,000 named sessions in one session group, on one event loop, against the
// NETCONF test server over plain TCP, next to 1,000 bare manager-library sessions doing
// the same in the same run:
//
//   bench_sessions_group [--sessions N] [--rounds N]
//
// Lines (defaults: 1,000 sessions, 3 rounds):
// - connect-all: the engine runs "group connect=all" over N saved session profiles; the
//   group starts one member at a time, the next when the one before finished its bring-up.
//   The bare side opens N manager sessions the same way, one after the other, each once
//   the one before is ready.
// - fan-out: the engine runs one "get-config source=running" on the current member; the
//   group sends a copy to every member and the line ends when every reply was shown. The
//   bare side sends the same <get-config> on each session and waits for all N replies.
// - memory: the resident size after connect-all above the size before it, per session;
//   the goal is under 50 MB per 100 sessions (512 KiB per session).
//
// Equal work: both sides open N NETCONF sessions over TCP with TCP_NODELAY (the manager
// library's sockets) to the same server, one after the other, and read N replies to the
// same <get-config> into value trees. The engine does what tessor does on top: a
// profile and a session record per session, the bring-up's capability report (module
// loading from the server is off, --autoload=false, as the bare side loads nothing), the
// request built from the schema and copied per member, each reply shown (stdout goes to
// /dev/null). Each side runs in a forked child of its own; the server stays up. The file
// descriptor limit is raised for the bench and the server it starts.
//
// Read: ratio = engine time / bare time (lower is better), for wall time and for the
// side's own processor time (the one to read on a loaded machine: the server's pace is in
// both wall times). Goals: connect-all and fan-out within 1.5 times the bare sessions;
// memory under 512 KiB per session. Medians of the rounds last.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_child.h"
#include "bench_engine.h"
#include "bench_rounds.h"
#include "mgr/mgr.h"
#include "mgr/mgr_io.h"
#include "mgr/mgr_rpc.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_connect.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_vars.h"
#include "qorv/qorvmod.h"
#include "test_netconf_server.h"

namespace {

using bench::median;

namespace fs = std::filesystem;
using bench::status_kb;
using Clock = std::chrono::steady_clock;

struct Options {
    int sessions = 1000;
    int rounds = 3;
};

struct Figures {
    int ok = 0;
    char error[160] = {};
    double connect_s = 0;
    double connect_cpu_s = 0;  // the side's own processor time in connect-all
    double fanout_s = 0;
    double fanout_cpu_s = 0;  // the side's own processor time in the fan-out
    long connect_kb = 0;    // resident size after connect-all above the size before
    long whole_kb = 0;      // the child's whole peak
    int replies = 0;
};

struct Server {
    int port = 0;
    std::string user, password;
};

void fail(Figures &f, const std::string &why) {
    std::snprintf(f.error, sizeof f.error, "%s", why.c_str());
    f.ok = 0;
}

double cpu_s() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

template <typename Fn>
Figures in_child(Fn fn) {
    Figures f;
    if (!bench::in_child(
            [&] {
                Figures c = fn();
                c.whole_kb = bench::whole_peak();
                return c;
            },
            &f)) {
        fail(f, "the child ended without figures");
    }
    return f;
}

using bench_engine::Folder;

// Steps the manager loop until 'done' holds; false after 'seconds'.
template <typename Pred>
bool step_until(Pred done, int seconds) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > end) {
            return false;
        }
        mgr_io_step_t step = {};
        mgr_io_run_one(true, &step);
    }
    return true;
}

// The test server takes a new session into its polling only after a pause of its own:
// both sides wait after connecting (untimed), so neither fan-out pays for it.
void settle() {
    auto end = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < end) {
        mgr_io_step_t step = {};
        mgr_io_run_one(true, &step);
    }
}

// ---- the engine side ----

Figures engine_side(const Options &o, const Server &srv, const std::string &out) {
    Figures f;
    char tmpl[] = "/tmp/bench_group_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        fail(f, "mkdtemp failed");
        return f;
    }
    const Folder folder{tmpl};
    setenv("VELORIN_SOURCE_DIR", VELORIN_SOURCE_DIR_TEXT, 1);
    std::fflush(stdout);
    FILE *sink = std::freopen(out.c_str(), "w", stdout);
    if (sink == nullptr ||
        bench_engine::init_engine(folder.path / "home", "tessor", PROG_MODE_CLIENT,
                                  {"--autoload=false"}, LOG_LEVEL_INFO) != STATUS_OK) {
        fail(f, "the engine did not start");
        return f;
    }
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr || server_cb->cur_session_cb == nullptr) {
        fail(f, "no default session");
        return f;
    }
    // The profiles (plain TCP to the server) and the group of them, from a sessions file.
    const std::string file = (folder.path / "sessions.conf").string();
    {
        std::ofstream text(file);
        text << "saved-sessions {\n";
        for (int i = 0; i < o.sessions; ++i) {
            text << "  session s" << i << " {\n    user " << srv.user << "\n    password "
                 << srv.password << "\n    server 127.0.0.1\n    ncport " << srv.port
                 << "\n    transport tcp\n  }\n";
        }
        text << "  group all {\n";
        for (int i = 0; i < o.sessions; ++i) {
            text << "    session s" << i << "\n";
        }
        text << "  }\n}\n";
    }
    if (load_sessions(server_cb, X(file.c_str()), true) != STATUS_OK) {
        fail(f, "the sessions file did not load");
        return f;
    }
    // The file says "tcp", read as the direct TCP transport: plain NETCONF over TCP here.
    for (session_cfg_t *cfg = get_first_session_cfg(server_cb); cfg != nullptr;
         cfg = get_next_session_cfg(cfg)) {
        cfg->device_cfg->transport = TESSOR_TRANSPORT_TCP;
    }
    group_session_t *group = find_group_for_this_name(server_cb, X("all"));
    if (group == nullptr || group->session_count != static_cast<uint32_t>(o.sessions)) {
        fail(f, "the group was not loaded");
        return f;
    }
    auto run = [&](const char *text) {
        std::vector<xmlChar> line(text, text + std::strlen(text) + 1);
        return tessor_run_line(server_cb, server_cb->cur_session_cb, line.data(), false);
    };

    malloc_trim(0);
    const long before = status_kb("VmRSS:");
    double cpu = cpu_s();
    auto t = Clock::now();
    // The group's chain ends when its last member is up (or when one failed): each pass
    // looks at the flag only, as the bare side looks at its session's state.
    if (run("group connect=all") != STATUS_OK ||
        !step_until([&] { return !group->connecting; }, 600) ||
        get_group_connect_status(server_cb, group) != 2) {
        fail(f, "connect-all failed (" + std::to_string(group->connected_count) + " connected)");
        return f;
    }
    f.connect_s = since(t);
    f.connect_cpu_s = cpu_s() - cpu;
    f.connect_kb = status_kb("VmRSS:") - before;
    settle();

    // The fan-out ends when every member is back from its reply. A member is back once
    // in a round, so the check resumes where it stopped: no walk over all members after
    // each pass (the bare side's check is a counter too).
    session_cb_t *waiting = nullptr;
    auto all_idle = [&] {
        for (; waiting != nullptr; waiting = static_cast<session_cb_t *>(dlq_nextEntry(waiting))) {
            if (waiting->session_cfg != nullptr && waiting->state != MGR_STATE_READY) {
                return false;
            }
        }
        return true;
    };
    auto from_first = [&] {
        waiting = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
        return true;
    };
    from_first();
    step_until(all_idle, 60);
    cpu = cpu_s();
    t = Clock::now();
    if (run("get-config source=running") != STATUS_OK || !from_first() ||
        !step_until(all_idle, 600)) {
        fail(f, "the fan-out failed");
        return f;
    }
    f.fanout_s = since(t);
    f.fanout_cpu_s = cpu_s() - cpu;
    std::fflush(stdout);
    f.ok = 1;
    return f;
}

// ---- the bare side ----

int g_replies = 0;
int g_failed = 0;  // error replies, time-outs and dropped sessions: a member that did not answer

bool on_reply(ses_cb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    if (rpy != nullptr && rpy->kind != MGR_RPY_ERROR) {
        ++g_replies;
    } else {
        ++g_failed;
    }
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    return true;
}

Figures bare_side(const Options &o, const Server &srv) {
    Figures f;
    if (mgr_init() != 0) {
        fail(f, "mgr_init failed");
        return f;
    }
    qorvmod_set_modpath(X(VELORIN_BENCH_YANG_DIRS));
    for (const char *name : {"quib-netconf", "ietf-netconf-monitoring", "nc-notifications"}) {
        qorv_module_t *mod = nullptr;
        if (qorvmod_load_module(X(name), nullptr, nullptr, &mod) != 0 || mod == nullptr) {
            fail(f, std::string("cannot load ") + name);
            return f;
        }
    }
    std::vector<ses_cb_t *> sessions;
    malloc_trim(0);
    const long before = status_kb("VmRSS:");
    double cpu = cpu_s();
    auto t = Clock::now();
    for (int i = 0; i < o.sessions; ++i) {
        ses_id_t sid = 0;
        ses_cb_t *scb = nullptr;
        if (mgr_ses_new_session(X(srv.user.c_str()), X(srv.password.c_str()), nullptr, nullptr,
                                true, nullptr, nullptr, nullptr, X("127.0.0.1"),
                                static_cast<uint16_t>(srv.port), SES_TRANSPORT_TCP, 1, nullptr,
                                &sid, nullptr, nullptr, 0, nullptr, false, false, -1, &scb) != 0 ||
            !step_until([&] { return scb->state == SES_STATE_READY || scb->state == SES_STATE_CLOSED; },
                        60) ||
            scb->state != SES_STATE_READY) {
            fail(f, "bare session " + std::to_string(i) + " did not connect");
            return f;
        }
        sessions.push_back(scb);
    }
    f.connect_s = since(t);
    f.connect_cpu_s = cpu_s() - cpu;
    f.connect_kb = status_kb("VmRSS:") - before;
    settle();
    cpu = cpu_s();
    t = Clock::now();
    for (ses_cb_t *scb : sessions) {
        mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
        req->raw_xml = reinterpret_cast<xmlChar *>(
            strdup("<get-config><source><running/></source></get-config>"));
        req->timeout = 60;
        if (mgr_rpc_send_request(scb, req, on_reply) != 0) {
            fail(f, "a bare send failed");
            return f;
        }
    }
    // Every member must answer. A lost reply is never answered (the manager drops a
    // timed-out request without its callback): a ceiling far above any round ends the wait.
    if (!step_until([&] { return g_replies + g_failed == o.sessions; }, 120) || g_failed != 0) {
        fail(f, "bare replies missing: " + std::to_string(o.sessions - g_replies) + " of " +
                    std::to_string(o.sessions) + " members did not answer");
        return f;
    }
    f.fanout_s = since(t);
    f.fanout_cpu_s = cpu_s() - cpu;
    f.replies = g_replies;
    f.ok = 1;
    return f;
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++n;
    }
    return n;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!bench::parse_count_rounds(argc, argv, "--sessions", &o.sessions, &o.rounds) ||
        o.sessions > 1000) {
        std::fprintf(stderr, "usage: %s [--sessions N (1..1000)] [--rounds N]\n", argv[0]);
        return 2;
    }
    // Each session is a socket on both ends (the server is started from here).
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    const rlim_t want = static_cast<rlim_t>(o.sessions) * 2 + 256;
    if (lim.rlim_cur < want) {
        lim.rlim_cur = std::min(want, lim.rlim_max);
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur < want) {
        std::fprintf(stderr, "the file descriptor limit (%lu) is too low for %d sessions\n",
                     static_cast<unsigned long>(lim.rlim_cur), o.sessions);
        return 1;
    }
    velorin::testing::NetconfServer server;
    velorin::testing::NetconfServerOptions so;
    so.ssh = false;
    so.tcp = true;
    std::string err;
    if (!server.start(so, &err)) {
        std::fprintf(stderr, "cannot start the test server: %s\n", err.c_str());
        return 1;
    }
    const Server srv{server.tcp_port(), server.user(), server.password()};
    char tmpl[] = "/tmp/bench_group_run_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        return 1;
    }
    const Folder folder{tmpl};
    const std::string shown = (folder.path / "shown.txt").string();

    std::printf("%d sessions, %d rounds (engine first in odd rounds)\n", o.sessions, o.rounds);
    std::printf("time: wall seconds; cpu: the side's own processor seconds in connect-all and "
                "in the fan-out; KiB/s: resident KiB per session after connect-all\n");
    std::printf("%5s | %8s %8s %7s | %7s %7s %7s | %8s %8s %7s | %7s %7s | %9s %9s\n", "round",
                "conn eng", "conn bare", "e/bare", "cpu eng", "cpu bare", "e/bare", "fan eng",
                "fan bare", "e/bare", "cpu eng", "cpu bare", "KiB/s eng", "KiB/s bare");
    std::vector<double> conn_ratio, conn_cpu_ratio, fan_ratio, kb_e, kb_b;
    for (int round = 1; round <= o.rounds; ++round) {
        Figures e, b;
        if (round % 2 == 1) {
            e = in_child([&] { return engine_side(o, srv, shown); });
            b = in_child([&] { return bare_side(o, srv); });
        } else {
            b = in_child([&] { return bare_side(o, srv); });
            e = in_child([&] { return engine_side(o, srv, shown); });
        }
        if (!e.ok || !b.ok) {
            std::fprintf(stderr, "round %d: engine: %s; bare: %s\n", round,
                         e.ok ? "ok" : e.error, b.ok ? "ok" : b.error);
            return 1;
        }
        // Every member's reply was shown.
        std::ifstream in(shown);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t shown_replies = count_of(text, "RPC Data Reply");
        if (shown_replies != static_cast<size_t>(o.sessions)) {
            // Kept for a look at what the others got (time-outs, errors).
            const std::string kept = std::string(tmpl) + ".shown";
            std::error_code ec;
            fs::copy_file(shown, kept, fs::copy_options::overwrite_existing, ec);
            std::fprintf(stderr, "round %d: the engine showed %zu replies, not %d (its output: %s)\n",
                         round, shown_replies, o.sessions, ec ? "not kept" : kept.c_str());
            return 1;
        }
        const double per_e = static_cast<double>(e.connect_kb) / o.sessions;
        const double per_b = static_cast<double>(b.connect_kb) / o.sessions;
        conn_ratio.push_back(e.connect_s / b.connect_s);
        conn_cpu_ratio.push_back(e.connect_cpu_s / b.connect_cpu_s);
        fan_ratio.push_back(e.fanout_s / b.fanout_s);
        kb_e.push_back(per_e);
        kb_b.push_back(per_b);
        std::printf("%5d | %8.3f %8.3f %7.2f | %7.3f %7.3f %7.2f | %8.3f %8.3f %7.2f | %7.3f "
                    "%7.3f | %9.1f %9.1f\n",
                    round, e.connect_s, b.connect_s, conn_ratio.back(), e.connect_cpu_s,
                    b.connect_cpu_s, conn_cpu_ratio.back(), e.fanout_s, b.fanout_s,
                    fan_ratio.back(), e.fanout_cpu_s, b.fanout_cpu_s, per_e, per_b);
        std::fflush(stdout);
    }
    const double mem = median(kb_e);
    std::printf("\nmedian: connect-all ratio %.2f, processor %.2f (goal <= 1.5); fan-out ratio "
                "%.2f (goal <= 1.5); engine %.1f KiB per session, %.1f MB per 100 sessions "
                "(goal < 50); bare %.1f KiB per session\n",
                median(conn_ratio), median(conn_cpu_ratio), median(fan_ratio), mem,
                mem * 100 / 1024, median(kb_b));
    return 0;
}
