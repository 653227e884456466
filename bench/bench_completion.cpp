// Benchmark: TAB completion against a large copy of running, compared in the same run with
// a plain walk of that copy:
//
//   bench_completion [--interfaces N] [--rounds N]
//
// Engine: the whole engine in this program, connected over plain TCP to the NETCONF test
// server started with a generated initial configuration (default 3,000 interfaces, 2,000
// users and 1,000 routes: about 33,000 lines of configuration text), the client's copy of
// running fetched (autoconfig). Timed: one tessor_tab_fill per case, in configuration
// mode for "interfaces interface ", a partial key "interfaces interface eth1" and
// "settings uplink " (a leafref over the copy), and in command mode for "show running
// interfaces interface e" and "sget /interfaces/interface/".
// Reference: a plain walk of the same copy of running: every node visited once, the key
// of each list entry printed and compared with the typed prefix ("eth1").
//
// Equal work: both sides read the whole copy (the completion of list keys visits every
// entry of the list and prints its key; the walk visits every node); the completion adds
// its line analysis and candidate list, the walk its visits of non-key nodes.
//
// Read: for each case the median time per fill and "ratio fill/walk" (the goal: every
// fill under 100 ms). Medians of the rounds.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_rounds.h"
#include "mgr/mgr.h"
#include "mgr/mgr_io.h"
#include "pemb/tessor.h"
#include "pemb/tessor_config.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_tab.h"
#include "pemb/tessor_vars.h"
#include "qorv/obj.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "bench_engine.h"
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

// The initial configuration; *lines gets its size as configuration text (one line per
// leaf, plus the opening and closing line of each entry).
std::string make_config(int interfaces, int *lines) {
    const int users = interfaces * 2 / 3;
    const int routes = interfaces / 3;
    std::string xml = "<interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\""
                      " xmlns:ianaift=\"urn:ietf:params:xml:ns:yang:iana-if-type\">";
    char buf[256];
    for (int i = 0; i < interfaces; ++i) {
        std::snprintf(buf, sizeof buf,
                      "<interface><name>eth%d</name><type>ianaift:ethernetCsmacd</type>"
                      "<description>port %d</description><enabled>true</enabled></interface>",
                      i, i);
        xml += buf;
    }
    xml += "</interfaces><settings xmlns=\"urn:velorin:params:xml:ns:yang:velorin-test\">"
           "<hostname>bench</hostname><uplink>eth0</uplink></settings>";
    for (int i = 0; i < users; ++i) {
        std::snprintf(buf, sizeof buf,
                      "<user xmlns=\"urn:velorin:params:xml:ns:yang:velorin-test\"><name>u%d</name>"
                      "<full-name>User %d</full-name><uid>%d</uid><role>operator</role></user>",
                      i, i, 1000 + i);
        xml += buf;
    }
    for (int i = 0; i < routes; ++i) {
        std::snprintf(buf, sizeof buf,
                      "<route xmlns=\"urn:velorin:params:xml:ns:yang:velorin-test\">"
                      "<prefix>10.%d.%d.0/24</prefix><next-hop>192.0.2.1</next-hop>"
                      "<metric>%d</metric></route>",
                      i / 256, i % 256, i);
        xml += buf;
    }
    *lines = interfaces * 5 + users * 6 + routes * 5 + 4;
    return xml;
}

// The reference: every node once; each list entry's first key printed and compared.
size_t walk(const val_value_t *node, const char *prefix, size_t prefix_len) {
    size_t matches = 0;
    for (val_value_t *child = val_get_first_child(node); child != nullptr;
         child = val_get_next_child(child)) {
        if (child->obj != nullptr && obj_is_list(child->obj)) {
            obj_key_t *key = obj_first_key(child->obj);
            val_value_t *leaf = key != nullptr ? val_find_child(child, obj_get_mod_name(key->keyobj),
                                                                obj_get_name(key->keyobj))
                                               : nullptr;
            if (leaf != nullptr) {
                xmlChar *text = val_make_sprintf_string(leaf);
                if (text != nullptr &&
                    strncmp(reinterpret_cast<const char *>(text), prefix, prefix_len) == 0) {
                    ++matches;
                }
                free(text);
            }
        }
        matches += walk(child, prefix, prefix_len);
    }
    return matches;
}

struct Case {
    const char *line;
    bool config_mode;
    uint32_t min_candidates;
};

int run(int interfaces, int rounds) {
    char tmpl[] = "/tmp/bench_completion_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const Folder folder{tmpl};
    int lines = 0;
    velorin::testing::NetconfServer server;
    velorin::testing::NetconfServerOptions so;
    so.ssh = false;
    so.tcp = true;
    so.init_config_xml = make_config(interfaces, &lines);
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
    if (e.session_cb == nullptr || e.run("$$autoconfig = true") != STATUS_OK ||
        e.run(connect) != STATUS_OK || !e.step_until([&] { return e.idle(); })) {
        std::fprintf(report, "connect failed\n");
        return 1;
    }
    if (e.session_cb->config_tree == nullptr &&
        start_autoconfig_retrieval(e.server_cb, e.session_cb) != STATUS_OK) {
        std::fprintf(report, "the copy of running was not asked for\n");
        return 1;
    }
    if (!e.step_until([&] { return e.session_cb->config_tree != nullptr && e.idle(); })) {
        std::fprintf(report, "no copy of running\n");
        return 1;
    }
    const Case cases[] = {
        {"interfaces interface ", true, static_cast<uint32_t>(interfaces)},
        {"interfaces interface eth1", true, 1},
        {"settings uplink ", true, static_cast<uint32_t>(interfaces)},
        {"show running interfaces interface e", false, 1},
        {"sget /interfaces/interface/", false, 1},
    };
    std::fprintf(report, "copy of running: %d interfaces, %d users, %d routes (%d lines of "
                         "configuration text); %d rounds\n",
                 interfaces, interfaces * 2 / 3, interfaces / 3, lines, rounds);
    int failures = 0;
    for (const Case &c : cases) {
        if (c.config_mode != e.session_cb->config_mode) {
            if (c.config_mode) {
                start_config_mode(e.server_cb, e.session_cb);
            } else {
                exit_config_mode(e.server_cb, e.session_cb);
            }
        }
        std::vector<double> fill_s, walk_s;
        uint32_t count = 0;
        for (int r = 0; r < rounds; ++r) {
            auto t = Clock::now();
            yangWordCompletion *list = tessor_tab_fill(e.server_cb, c.line,
                                                       static_cast<int>(strlen(c.line)));
            fill_s.push_back(since(t));
            count = list != nullptr ? list->count : 0;
            yang_cpl_free(list);
            t = Clock::now();
            volatile size_t matches = walk(e.session_cb->config_tree, "eth1", 4);
            (void)matches;
            walk_s.push_back(since(t));
        }
        const double fm = median(fill_s), wm = median(walk_s);
        std::fprintf(report, "%-38s %6u candidates  fill %8.3f ms  walk %8.3f ms  ratio fill/walk %.2f%s\n",
                     c.line, count, fm * 1e3, wm * 1e3, wm > 0 ? fm / wm : 0.0,
                     fm < 0.1 ? "" : "  (over 100 ms)");
        if (count < c.min_candidates) {
            std::fprintf(report, "  expected at least %u candidates\n", c.min_candidates);
            ++failures;
        }
    }
    std::fflush(report);
    if (e.session_cb->config_mode) {
        exit_config_mode(e.server_cb, e.session_cb);
    }
    tessor_cleanup();
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    int interfaces = 3000;
    int rounds = 11;
    if (!bench::parse_count_rounds(argc, argv, "--interfaces", &interfaces, &rounds)) {
        std::fprintf(stderr, "usage: %s [--interfaces N] [--rounds N]\n", argv[0]);
        return 2;
    }
    return run(interfaces, rounds);
}
