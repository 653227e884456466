// Benchmark: the controller's fan-out request, one remote <get> sent to 50 sessions at once,
// next to the same 50 <get>s sent one after another over one session, in the same run:
//
//   bench_controller_fanout [--sessions N] [--rounds N]
//
// The engine runs in controller mode (program mode 3) in this program, as a controlling
// program links it; N sessions (default 50) are opened over plain TCP to one NETCONF test
// server the way such a program opens them (connect_tarqserver_session).
// - fan-out: one remote request ("ietf-netconf" get, no filter) naming every session,
//   queued as a task; the line ends at its completion callback, when every reply is in.
// - one after another: N remote requests of the same <get>, each naming the first session
//   alone, each queued once the one before completed; the line ends at the last callback.
//
// Equal work: both lines send N identical <get> requests through the same task queue and
// remote-request code to the same server, and each reply is matched, parsed and copied
// into its target's record the same way. Only the order differs: all N out at once on N
// sessions against N round trips in a row on one. Every reply must come back with data.
//
// Read: ratio = fan-out time / one-after-another time (lower is better; under 1 the fan-out
// wins by sending in parallel). Medians of the rounds last.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench_engine.h"
#include "bench_rounds.h"
#include "mgr/mgr.h"
#include "mgr/mgr_io.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_connect.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_session_cmds.h"
#include "pemb/tessor_devices.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_tarqserver.h"
#include "pemb/tessor_vars.h"
#include "qorv/dlq.h"
#include "qorv/qorv_core.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/xml_val.h"
#include "test_netconf_server.h"

namespace {

using bench::median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    int sessions = 50;
    int rounds = 5;
};

// What a request's completion saw.
struct Outcome {
    bool done = false;
    int targets = 0;
    int answered = 0;  // targets whose reply came with data
    bool timed_out = false;
};

void on_complete(server_cb_t *, tessor_remote_req_t *req) {
    auto *o = *static_cast<Outcome **>(req->caller_data);
    if (req->received_count < req->sent_count && !req->timed_out) {
        return;  // the call right after sending; the completion follows
    }
    o->done = true;
    o->timed_out = req->timed_out;
    o->targets = 0;
    o->answered = 0;
    for (auto *rec = static_cast<tarqserver_remote_reply_t *>(dlq_firstEntry(&req->replyQ));
         rec != nullptr; rec = static_cast<tarqserver_remote_reply_t *>(dlq_nextEntry(rec))) {
        ++o->targets;
        if (rec->reply_status == STATUS_OK && rec->data != nullptr) {
            ++o->answered;
        }
    }
}

template <typename Pred>
bool step_until(Pred done, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > end) {
            return false;
        }
        mgr_io_step_t step = {};
        mgr_io_run_one(true, &step);
    }
    return true;
}

// Queues a remote <get> to 'targets' (none: every connected session); the completion
// fills 'o'.
bool queue_get(server_cb_t *server_cb, Outcome *o, const std::vector<std::string> &targets) {
    tessor_remote_req_t *req = new_tarqserver_remote_req();
    if (req == nullptr) {
        return false;
    }
    req->module_name = xml_strdup(X("ietf-netconf"));
    req->rpc_name = xml_strdup(X("get"));
    req->timeout = 120;
    req->start_time = time(nullptr);
    req->callback = on_complete;
    auto **slot = static_cast<Outcome **>(malloc(sizeof(Outcome *)));
    *slot = o;
    req->caller_data = slot;
    for (const std::string &t : targets) {
        dlq_enque(xml_val_new_cstring(X("target"), 0, X(t.c_str())), &req->targetQ);
    }
    return add_tarqserver_request_task(server_cb, X("get"), tarqserver_send_rpc, req) == STATUS_OK;
}

using bench_engine::Folder;

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!bench::parse_count_rounds(argc, argv, "--sessions", &o.sessions, &o.rounds) ||
        o.sessions > 500) {
        std::fprintf(stderr, "usage: %s [--sessions N (1..500)] [--rounds N]\n", argv[0]);
        return 2;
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
    char tmpl[] = "/tmp/bench_controller_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        return 1;
    }
    const Folder folder{tmpl};
    // The engine's printing goes to /dev/null, the report to a copy of standard output.
    std::fflush(stdout);
    FILE *report = fdopen(dup(STDOUT_FILENO), "w");
    if (report == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) {
        return 1;
    }
    if (bench_engine::init_engine(folder.path / "home", "tarq-controller", PROG_MODE_CONTROLLER,
                                  {"--autoload=false"}, LOG_LEVEL_WARN) != STATUS_OK) {
        std::fprintf(report, "the engine did not start\n");
        return 1;
    }
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) {
        std::fprintf(report, "no server record\n");
        return 1;
    }

    std::vector<session_cb_t *> sessions;
    for (int i = 0; i < o.sessions; ++i) {
        const std::string name = "s" + std::to_string(i);
        status_t res = STATUS_OK;
        session_cfg_t *cfg = new_session_cfg_cli(
            X(name.c_str()), X("127.0.0.1"), X(server.user().c_str()),
            X(server.password().c_str()), nullptr, nullptr, true, nullptr, nullptr, nullptr,
            static_cast<uint16_t>(server.tcp_port()), 0, nullptr, &res);
        if (cfg == nullptr) {
            std::fprintf(report, "profile %s: %s\n", name.c_str(), get_error_string(res));
            return 1;
        }
        cfg->device_cfg->transport = TESSOR_TRANSPORT_TCP;
        dlq_enque(cfg, &server_cb->session_cfgQ);
        session_cb_t *scb = nullptr;
        if (connect_tarqserver_session(server_cb, cfg) != STATUS_OK ||
            (scb = find_session_cb(server_cb, X(name.c_str()))) == nullptr ||
            !step_until([&] { return session_connected(scb) && scb->ready; }, 120)) {
            std::fprintf(report, "session %s did not connect\n", name.c_str());
            return 1;
        }
        sessions.push_back(scb);
    }
    // The test server takes a new session into its polling after a pause of its own: one
    // untimed request over every session first, so neither line pays for it.
    {
        Outcome warm;
        if (!queue_get(server_cb, &warm, {}) || !step_until([&] { return warm.done; }, 300) ||
            warm.answered != o.sessions) {
            std::fprintf(report, "the warm-up request did not reach every session (%d of %d)\n",
                         warm.answered, o.sessions);
            return 1;
        }
    }

    auto fan_out = [&](double *seconds) {
        Outcome all;
        const auto t = Clock::now();
        if (!queue_get(server_cb, &all, {}) || !step_until([&] { return all.done; }, 300)) {
            return false;
        }
        *seconds = std::chrono::duration<double>(Clock::now() - t).count();
        if (all.timed_out || all.targets != o.sessions || all.answered != o.sessions) {
            std::fprintf(report, "fan-out: %d of %d targets answered\n", all.answered, o.sessions);
            return false;
        }
        return true;
    };
    auto one_after_another = [&](double *seconds) {
        const auto t = Clock::now();
        for (int i = 0; i < o.sessions; ++i) {
            Outcome one;
            if (!queue_get(server_cb, &one, {"s0"}) || !step_until([&] { return one.done; }, 300)) {
                return false;
            }
            if (one.timed_out || one.answered != 1) {
                std::fprintf(report, "one after another: request %d not answered\n", i + 1);
                return false;
            }
        }
        *seconds = std::chrono::duration<double>(Clock::now() - t).count();
        return true;
    };

    std::fprintf(report, "%d sessions, %d rounds (fan-out first in odd rounds)\n", o.sessions,
                 o.rounds);
    std::fprintf(report, "%5s | %10s %10s %7s\n", "round", "fan-out s", "serial s", "ratio");
    std::vector<double> ratios, fans, serials;
    for (int round = 1; round <= o.rounds; ++round) {
        double fan = 0, serial = 0;
        const bool ok = round % 2 == 1 ? fan_out(&fan) && one_after_another(&serial)
                                       : one_after_another(&serial) && fan_out(&fan);
        if (!ok) {
            std::fprintf(report, "round %d failed\n", round);
            return 1;
        }
        fans.push_back(fan);
        serials.push_back(serial);
        ratios.push_back(fan / serial);
        std::fprintf(report, "%5d | %10.4f %10.4f %7.3f\n", round, fan, serial, ratios.back());
        std::fflush(report);
    }
    std::fprintf(report,
                 "\nmedian: fan-out %.4f s, one after another %.4f s; ratio fan-out/serial %.3f "
                 "(lower is better)\n",
                 median(fans), median(serials), median(ratios));
    std::fclose(report);
    tessor_cleanup();
    qorv_cleanup();
    server.stop();
    return 0;
}
