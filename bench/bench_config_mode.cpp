// Benchmark: configuration mode's lines and its <edit-config> payload, against building
// the same payload directly with the core library, in the same run:
//
//   bench_config_mode [--lines N] [--rounds N]
//
// Engine: the whole engine in this program, connected over plain TCP to the NETCONF test
// server; configuration mode in "manual" edit mode; N lines (default 1,000) of the form
// "user bNNNN uid NNNN role operator" (a list entry with two leaves each) go through
// handle_config_input one by one (each becomes a pending edit), then "apply" builds the
// payload from the pending edits and hands the request to the manager library.
// Reference: the same <config> tree (N user entries, each with its key, uid and role)
// built directly with the core library's value calls.
//
// Equal work for the payload: both sides end with one <config> value tree holding the same
// N entries. The engine's payload time runs from "apply" to the moment process_apply
// hands the finished tree on to be sent (config_set_payload_hook); besides building the
// tree it checks each pending edit against the client's copy of running, as it must (from
// the second round on the copy holds every entry with an older uid: each edit is found,
// compared, and still counts), and copies each edit, so that an edit stays queued until
// its request went out. Both sides start on a heap with the pages already there (see
// run). The send (the <edit-config> request written out) is timed apart, as "apply
// (all)"; the reply is waited for outside the times. The lines have no reference: their
// time per line is printed on its own.
//
// Read: "ratio payload/direct" (lower is better; the goal is at most 3), "ratio
// apply/direct" for the whole apply, and the time per line and of all lines (the goal:
// everything under 1 s). Medians of the rounds. Where the machine offers the
// instruction counter, "instructions" gives the payload/direct ratio by instructions run
// in user space, which the machine's load does not change.
#include <linux/perf_event.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mgr/mgr.h"
#include "mgr/mgr_io.h"
#include "pemb/tessor.h"
#include "pemb/tessor_config.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_vars.h"
#include "qorv/obj.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/val_util.h"
#include "qorv/xml_val.h"
#include "qorv/xmlns.h"
#include "bench_engine.h"
#include "bench_rounds.h"
#include "test_netconf_server.h"

namespace {

using bench::median;

using bench_engine::connect_line;
using bench_engine::Engine;
using bench_engine::Folder;
using bench_engine::start_engine;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Instructions this thread ran in user space, or -1 where the counter cannot be opened
// (then only the times are printed). A count does not depend on the machine's load.
class InstructionCounter {
public:
    InstructionCounter() {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
        if (fd_ >= 0) {
            ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
        }
    }
    ~InstructionCounter() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    InstructionCounter(const InstructionCounter &) = delete;
    InstructionCounter &operator=(const InstructionCounter &) = delete;
    long long read_count() const {
        long long value = 0;
        if (fd_ < 0 || read(fd_, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) {
            return -1;
        }
        return value;
    }

private:
    int fd_ = -1;
};

InstructionCounter *g_counter = nullptr;

// When process_apply handed its payload on (set by the hook).
Clock::time_point g_payload_done;

long g_payload_faults = 0;
long long g_payload_instructions = 0;

long minor_faults();

void on_payload(const val_value_t *) {
    g_payload_done = Clock::now();
    g_payload_instructions = g_counter->read_count();
    g_payload_faults = minor_faults();
}

// Minor page faults of this process so far.
long minor_faults() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

// Every round names the same entries with new uids: from the second round on each edit is
// found in the client's copy of running (configuration mode keeps one) and compared with
// it, and still every edit changes something, so every round sends all of them. The copy
// stays the same size from round to round.
int uid_of(int round, int i) { return 1000 + round * 10000 + i; }

std::string user_line(int round, int i) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "user b%04d uid %d role operator", i, uid_of(round, i));
    return buf;
}

// The reference: the same payload with the core library's value calls.
val_value_t *direct_payload(obj_template_t *user, int round, int lines) {
    val_value_t *config = xml_val_new_root(X("config"), xmlns_nc_id());
    obj_template_t *name = obj_find_child(user, nullptr, X("name"));
    obj_template_t *uid = obj_find_child(user, nullptr, X("uid"));
    obj_template_t *role = obj_find_child(user, nullptr, X("role"));
    for (int i = 0; i < lines; ++i) {
        val_value_t *entry = val_new_value();
        val_init_from_template(entry, user);
        char key[32];
        std::snprintf(key, sizeof key, "b%04d", i);
        status_t res = STATUS_OK;
        val_add_child(val_make_simval_obj(name, X(key), &res), entry);
        val_add_child(val_make_simval_obj(uid, X(std::to_string(uid_of(round, i)).c_str()), &res),
                      entry);
        val_add_child(val_make_simval_obj(role, X("operator"), &res), entry);
        (void)val_gen_index_chain(user, entry);
        val_add_child(entry, config);
    }
    return config;
}

// The same allocations as one payload, made and freed untimed before each timed side, so
// that both build on a heap that already has the pages.
void warm_heap(obj_template_t *user, int round, int lines) {
    val_free_value(direct_payload(user, round, lines));
}

int run(int lines, int rounds) {
    // Freed memory stays in the heap (and warm_heap runs before each side): otherwise
    // whichever side runs on a heap just trimmed or full pays a page fault per new page
    // (30-60 us each on a paravirtualised test machine), and that, not the work, decides the
    // ratio. Faults are counted and printed for both sides.
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    char tmpl[] = "/tmp/bench_config_mode_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const Folder folder{tmpl};
    const std::string log = (folder.path / "requests.log").string();
    velorin::testing::NetconfServer server;
    velorin::testing::NetconfServerOptions so;
    so.ssh = false;
    so.tcp = true;
    so.extra_args = {"--request-log", log};
    std::string err;
    if (!server.start(so, &err)) {
        std::fprintf(stderr, "cannot start the test server: %s\n", err.c_str());
        return 1;
    }
    Engine e;
    FILE *report = start_engine(folder, &e);
    if (report == nullptr) {
        return 1;
    }
    const std::string connect = connect_line(server);
    if (e.session_cb == nullptr || e.run(connect) != STATUS_OK || !e.wait_idle()) {
        std::fprintf(report, "connect failed\n");
        return 1;
    }
    obj_template_t *user = find_top_obj(e.session_cb, X("user"));
    if (user == nullptr || e.run("$$config-edit-mode = manual") != STATUS_OK ||
        e.run("config term") != STATUS_OK) {
        std::fprintf(report, "configuration mode did not start\n");
        return 1;
    }
    InstructionCounter counter;
    g_counter = &counter;
    config_set_payload_hook(on_payload);
    std::vector<double> line_s, apply_s, payload_s, direct_s, apply_faults, direct_faults;
    std::vector<double> payload_ins, direct_ins;
    for (int r = 0; r < rounds; ++r) {
        auto t = Clock::now();
        for (int i = 0; i < lines; ++i) {
            const std::string text = user_line(r, i);
            if (handle_config_input(e.server_cb, e.session_cb, X(text.c_str())) != STATUS_OK) {
                std::fprintf(report, "line %d failed\n", i + 1);
                return 1;
            }
        }
        line_s.push_back(since(t));
        if (dlq_count(&e.session_cb->config_editQ) != static_cast<uint32_t>(lines)) {
            std::fprintf(report, "expected %d pending edits, have %u\n", lines,
                         dlq_count(&e.session_cb->config_editQ));
            return 1;
        }
        warm_heap(user, r, lines);
        long faults = minor_faults();
        long long ins = counter.read_count();
        t = Clock::now();
        if (handle_config_input(e.server_cb, e.session_cb, X("apply")) != STATUS_OK) {
            std::fprintf(report, "apply failed\n");
            return 1;
        }
        apply_s.push_back(since(t));
        apply_faults.push_back(static_cast<double>(g_payload_faults - faults));
        payload_s.push_back(std::chrono::duration<double>(g_payload_done - t).count());
        payload_ins.push_back(static_cast<double>(g_payload_instructions - ins));
        if (!e.wait_idle()) {
            std::fprintf(report, "no reply to the edit\n");
            return 1;
        }
        warm_heap(user, r, lines);
        faults = minor_faults();
        ins = counter.read_count();
        t = Clock::now();
        val_value_t *direct = direct_payload(user, r, lines);
        direct_s.push_back(since(t));
        direct_ins.push_back(static_cast<double>(counter.read_count() - ins));
        direct_faults.push_back(static_cast<double>(minor_faults() - faults));
        val_free_value(direct);
    }
    // The payload went out whole: one <edit-config> with every entry.
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const size_t edit = all.rfind("<edit-config");
    size_t entries = 0;
    for (size_t p = all.find("<user ", edit); edit != std::string::npos && p != std::string::npos;
         p = all.find("<user ", p + 1)) {
        ++entries;
    }
    std::fprintf(report, "lines: %d per round, %d rounds; last <edit-config> holds %zu entries\n",
                 lines, rounds, entries);
    const double lm = median(line_s), am = median(apply_s), pm = median(payload_s),
                 dm = median(direct_s);
    std::fprintf(report, "lines (all): %.4f s, per line %.1f us\n", lm, lm * 1e6 / lines);
    std::fprintf(report, "apply (all: payload and send): %.4f s\n", am);
    std::fprintf(report, "apply's payload build: %.4f s\n", pm);
    std::fprintf(report, "direct payload build: %.4f s\n", dm);
    std::fprintf(report, "minor page faults: payload %.0f, direct %.0f\n", median(apply_faults),
                 median(direct_faults));
    if (counter.read_count() >= 0) {
        const double pi = median(payload_ins), di = median(direct_ins);
        std::fprintf(report, "instructions: payload %.0f, direct %.0f, ratio %.2f\n", pi, di,
                     di > 0 ? pi / di : 0.0);
    }
    std::fprintf(report, "ratio payload/direct: %.2f\n", dm > 0 ? pm / dm : 0.0);
    std::fprintf(report, "ratio apply/direct: %.2f\n", dm > 0 ? am / dm : 0.0);
    std::fprintf(report, "lines + apply: %.4f s\n", lm + am);
    std::fflush(report);
    tessor_cleanup();
    return entries == static_cast<size_t>(lines) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    int lines = 1000;
    int rounds = 5;
    if (!bench::parse_count_rounds(argc, argv, "--lines", &lines, &rounds)) {
        std::fprintf(stderr, "usage: %s [--lines N] [--rounds N]\n", argv[0]);
        return 2;
    }
    return run(lines, rounds);
}
