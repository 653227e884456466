// The module retrieval machine driven by real replies of the NETCONF test server's lab
// (modules the client does not have), one server behaviour per case: a good YANG library,
// a refused one, none at all, a module whose <get-schema> fails, one whose text is
// garbage, and a <get-schema> answered only after the session's time-out. Each run must
// end in command mode 1 with the session ready, the modules that could be had loaded, the
// others listed as failed, and the requests and cached files to match.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pemb/tessor_autoload.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_module_set.h"
#include "pemb/tessor_schema_servers.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_util.h"
#include "qorv/xml_rd.h"
#include "sessions_fixture.h"

namespace stest {
namespace {

namespace fs = std::filesystem;

struct RunCase {
    const char *name;
    std::vector<std::string> server_args;
    uint32_t timeout;                       // the session's request time-out (s)
    std::vector<std::string> loaded;        // modules of the session afterwards
    std::vector<std::string> not_loaded;
    std::vector<std::string> failed;        // listed in failedQ
    std::vector<std::string> cached;        // files in the module cache
    std::vector<std::string> not_cached;
    int yang_library;                       // YANG-library requests the server counted
    std::vector<std::string> errors;        // error lines the run logs
};

class Autoload : public SessionsTest {
protected:
    std::map<std::string, int> counters() const {
        std::map<std::string, int> out;
        std::ifstream in(counter_file_);
        std::string key;
        int value = 0;
        while (in >> key >> value) {
            out[key] = value;
        }
        return out;
    }
    bool loaded(const std::string &name) {
        for (auto *mp = static_cast<modptr_t *>(dlq_firstEntry(get_modptrQ(session_cb_)));
             mp != nullptr; mp = static_cast<modptr_t *>(dlq_nextEntry(mp))) {
            if (name == C(mp->mod->name)) {
                return true;
            }
        }
        return false;
    }
    bool failed(const std::string &name) {
        for (auto *fp = static_cast<failedptr_t *>(dlq_firstEntry(&session_cb_->failedQ));
             fp != nullptr; fp = static_cast<failedptr_t *>(dlq_nextEntry(fp))) {
            if (name == C(fp->modname)) {
                return true;
            }
        }
        return false;
    }
    fs::path cache_dir() const { return root_ / "home" / ".velorin" / ".tessor_cache"; }

    // The lab server on 'port' (0: a free one) with its counters from zero; its port.
    int start_lab(int port, const std::vector<std::string> &args) {
        server_.stop();
        counter_file_ = (root_ / ("counters-" + std::to_string(++runs_))).string();
        velorin::testing::NetconfServerOptions opts;
        opts.ssh = false;
        opts.tcp = port == 0;
        opts.extra_args = {"--lab", "--counter-file=" + counter_file_};
        if (port != 0) {
            opts.extra_args.push_back("--tcp");
            opts.extra_args.push_back("127.0.0.1:" + std::to_string(port));
        }
        opts.extra_args.insert(opts.extra_args.end(), args.begin(), args.end());
        std::string err;
        EXPECT_TRUE(server_.start(opts, &err)) << err;
        return server_.tcp_port();
    }
    // Connect, wait for the end of the retrieval, and close again.
    void connect_and_close() {
        ASSERT_NE(open_session(), nullptr);
        EXPECT_EQ(session_cb_->command_mode, CMD_MODE_NONE);
        mgr_ses_free_session(session_cb_->mgr_sid);
        clear_server_cb_session(server_cb_, session_cb_, STATUS_OK);
    }
    int runs_ = 0;

    std::string counter_file_;
};

TEST_F(Autoload, RetrievalMachineUnderEachServerBehaviour) {
    const std::vector<std::string> lab = {"velorin-lab-base", "velorin-lab-plain"};
    const RunCase cases[] = {
        {"good YANG library", {"--yang-library=8525"}, 30, lab, {}, {},
         {"velorin-lab-base@2026-11-02.yang", "velorin-lab-base-ports@2026-11-02.yang",
          "velorin-lab-types@2026-11-02.yang", "velorin-lab-plain.yang"},
         {}, 1, {}},
        // The netconf-state list and the hello's modules stand in.
        {"YANG library refused", {"--yang-library=7895", "--yanglib-error"}, 30,
         {"velorin-lab-plain"}, {}, {}, {"velorin-lab-plain.yang"}, {}, 1, {}},
        {"no YANG library", {"--yang-library=none"}, 30, {"velorin-lab-plain"}, {}, {},
         {"velorin-lab-plain.yang"}, {}, 1, {}},
        {"get-schema refused", {"--get-schema-fail=velorin-lab-plain"}, 30,
         {"velorin-lab-base"}, {"velorin-lab-plain"}, {"velorin-lab-plain"},
         {"velorin-lab-base@2026-11-02.yang"}, {"velorin-lab-plain.yang"}, 1,
         {"<get-schema> for module 'velorin-lab-plain'"}},
        {"garbage module text", {"--get-schema-garbage=velorin-lab-plain"}, 30,
         {"velorin-lab-base"}, {"velorin-lab-plain"}, {"velorin-lab-plain"},
         {"velorin-lab-base@2026-11-02.yang"}, {"velorin-lab-plain.yang"}, 1,
         // Refused when it comes: it is kept nowhere, so nothing fails to load later.
         {"the text fetched for module 'velorin-lab-plain' is no YANG module; not saved",
          "save <get-schema> content  for module 'velorin-lab-plain'"}},
        // The first <get-schema> is still out when the retrieval's one deadline (the
        // time-out, counted from its start) passes: what was gathered is compiled, the
        // late reply changes nothing.
        {"late after the time-out", {"--get-schema-delay-ms=3000"}, 2, {}, lab, {}, {}, {}, 1,
         {"module retrieval did not finish within 2 seconds"}},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        server_.stop();
        fs::remove_all(cache_dir());
        fs::create_directories(cache_dir());
        dlq_hdrT *index = get_modsavedcacheQ();
        qorvmod_clean_search_result_queue(index);
        tessor_vars_get_cfgvars()->autoload_cache = true;
        counter_file_ = (root_ / (std::string("counters-") + std::to_string(&c - cases))).string();
        velorin::testing::NetconfServerOptions opts;
        opts.ssh = false;
        opts.tcp = true;
        // Each case is another server: a port the system hands out again must not make
        // the client reuse the module set it saved from the case before.
        opts.extra_args = {"--lab", "--counter-file=" + counter_file_,
                           "--module-set-id=case-" + std::to_string(&c - cases)};
        opts.extra_args.insert(opts.extra_args.end(), c.server_args.begin(), c.server_args.end());
        std::string err;
        ASSERT_TRUE(server_.start(opts, &err)) << err;
        session_cb_->session_vars.timeout = c.timeout;
        tessor_vars_get_cfgvars()->session_vars.timeout = c.timeout;
        for (const std::string &e : c.errors) {
            vtest::expect_logged_error(e);
        }
        ASSERT_NE(open_session(), nullptr);
        EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));
        EXPECT_EQ(session_cb_->command_mode, CMD_MODE_NONE);
        EXPECT_TRUE(session_cb_->ready);
        EXPECT_TRUE(dlq_empty(&session_cb_->searchresultQ));
        EXPECT_TRUE(loaded("quib-netconf"));
        for (const std::string &m : c.loaded) {
            EXPECT_TRUE(loaded(m)) << m;
        }
        for (const std::string &m : c.not_loaded) {
            EXPECT_FALSE(loaded(m)) << m;
        }
        for (const std::string &m : c.failed) {
            EXPECT_TRUE(failed(m)) << m;
        }
        for (const std::string &f : c.cached) {
            EXPECT_TRUE(fs::exists(cache_dir() / f)) << f;
        }
        for (const std::string &f : c.not_cached) {
            EXPECT_FALSE(fs::exists(cache_dir() / f)) << f;
        }
        std::map<std::string, int> counts = counters();
        EXPECT_EQ(counts["yang-library"], c.yang_library);
        // (a request still delayed at the server is not counted yet)
        EXPECT_GE(counts["get-schema"], c.cached.empty() ? 0 : 1);
        // The session takes commands (and a late reply, if any, is swallowed quietly).
        EXPECT_EQ(run("get-config source=running"), STATUS_OK);
        EXPECT_TRUE(run_until([&] {
            return session_cb_->state == MGR_STATE_READY && session_cb_->command_mode == CMD_MODE_NONE;
        }));
        vtest::clear_logged_text();
        mgr_ses_free_session(session_cb_->mgr_sid);
        clear_server_cb_session(server_cb_, session_cb_, STATUS_OK);
    }
}

// A <get-schema> reply without "data" (272) or with an rpc-error: the module is listed as
// failed, nothing of it is saved, and the run still ends in the compile step, idle.
TEST_F(Autoload, GetSchemaRepliesWithoutText) {
    start_server();
    session_cb_->session_vars.autoload = false;   // the session only; the run is scripted
    ses_cb_t *scb = open_session();
    ASSERT_NE(scb, nullptr);
    struct Case {
        const char *module;
        const char *reply;
        bool errors;
        status_t res;
    } cases[] = {
        {"no-data", "<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><ok/></rpc-reply>",
         false, STATUS_DATA_MISSING},
        {"refused", "<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><rpc-error>"
                    "<error-tag>operation-failed</error-tag></rpc-error></rpc-reply>",
         true, STATUS_OPERATION_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.module);
        qorvmod_search_result_t *sr = qorvmod_new_search_result_str(X(c.module), nullptr);
        ASSERT_NE(sr, nullptr);
        dlq_enque(sr, &session_cb_->searchresultQ);
        session_cb_->cur_searchresult = sr;
        session_cb_->command_mode = CMD_MODE_AUTOLOAD;
        status_t res = STATUS_OK;
        val_value_t *reply = xml_parse_buffer_one(c.reply, strlen(c.reply), nullptr, &res);
        ASSERT_NE(reply, nullptr);
        vtest::expect_logged_error(c.errors ? "<get-schema> for module" : "save <get-schema> content");
        EXPECT_EQ(autoload_handle_rpc_reply(server_cb_, session_cb_, scb, reply, c.errors), c.res);
        val_free_value(reply);
        EXPECT_EQ(session_cb_->command_mode, CMD_MODE_NONE);
        EXPECT_EQ(session_cb_->cur_searchresult, nullptr);
        EXPECT_TRUE(dlq_empty(&session_cb_->searchresultQ));
        EXPECT_TRUE(failed(c.module));
        EXPECT_TRUE(loaded("quib-netconf"));
        EXPECT_FALSE(fs::exists(cache_dir() / (std::string(c.module) + ".yang")));
    }
}

// The YANG library cache is keyed by address and port and checked by module-set-id; the
// saved module sets are keyed the same way, so two servers on one host keep their own.
TEST_F(Autoload, YanglibCacheAndSavedSetsPerServer) {
    server_cb_->with_yanglib_cache = true;
    const int port = start_lab(0, {"--module-set-id=id-a"});
    connect_and_close();
    EXPECT_EQ(counters()["yang-library"], 1);
    const fs::path dir = root_ / "home" / ".velorin" / ".yanglib_cache" /
                         ("127.0.0.1@" + std::to_string(port));
    ASSERT_TRUE(fs::exists(dir / "modstate.xml"));
    // Same server, same id: the cached library is used.
    start_lab(port, {"--module-set-id=id-a"});
    connect_and_close();
    EXPECT_EQ(counters()["yang-library"], 0);
    // A new id asks again; the files of the old id do not stay.
    { std::ofstream(dir / "sidinfo.xml") << "<output/>"; }
    start_lab(port, {"--module-set-id=id-b"});
    connect_and_close();
    EXPECT_EQ(counters()["yang-library"], 1);
    std::ifstream in(dir / "modstate.xml");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("id-b"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "sidinfo.xml"));
    // Another server on the same host: a set of its own next to the first one's. The old
    // port stays taken meanwhile (a listening socket on it), so the system cannot hand it
    // out again.
    server_.stop();
    const int hold = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(hold, 0);
    const int one = 1;
    setsockopt(hold, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(hold, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
    ASSERT_EQ(listen(hold, 1), 0);
    EXPECT_NE(start_lab(0, {"--module-set-id=id-a"}), port);
    close(hold);
    connect_and_close();
    EXPECT_EQ(dlq_count(get_module_setQ(server_cb_)), 2u);
}

// A session whose profile is a schema server's serves the fetches of other sessions:
// nothing is fetched or compiled for it, by either module list (YANG library or the
// netconf-state list), and it ends idle and ready, so a client waiting on it is not held
// up. The same profile while it is no schema server's fetches and loads the lab's modules.
TEST_F(Autoload, SchemaServerSessionIsNotFetchedFor) {
    struct Row {
        const char *name;
        const char *library;
        bool schema_server;
    };
    const Row rows[] = {
        {"ordinary profile, YANG library", "--yang-library=8525", false},
        {"schema server, YANG library", "--yang-library=8525", true},
        {"ordinary profile, netconf-state list", "--yang-library=none", false},
        {"schema server, netconf-state list", "--yang-library=none", true},
    };
    status_t res = STATUS_OK;
    session_cfg_t *profile = new_session_cfg_cli(X("ss-lab"), X("127.0.0.1"), X("u"), nullptr,
                                                 nullptr, nullptr, true, nullptr, nullptr,
                                                 nullptr, 0, 0, nullptr, &res);
    ASSERT_NE(profile, nullptr);
    dlq_enque(profile, &server_cb_->session_cfgQ);   // the block's saved sessions own it
    session_cb_->session_cfg = profile;
    tessor_vars_get_cfgvars()->autoload_cache = true;
    int run_no = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(cache_dir());
        fs::create_directories(cache_dir());
        qorvmod_clean_search_result_queue(get_modsavedcacheQ());
        if (r.schema_server) {
            schema_server_cfg_t *cfg =
                create_schema_server_config(X("ss-lab"), X("u"), X("d"), &res);
            ASSERT_NE(cfg, nullptr);
            dlq_enque(cfg, &server_cb_->schema_server_cfgQ);
        }
        start_lab(0, {r.library, "--module-set-id=ss-" + std::to_string(++run_no)});
        ASSERT_NE(open_session(), nullptr);
        EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));
        EXPECT_EQ(session_cb_->command_mode, CMD_MODE_NONE);
        EXPECT_TRUE(session_cb_->ready);
        const int fetched = counters()["get-schema"];
        EXPECT_EQ(loaded("velorin-lab-plain"), !r.schema_server);
        if (r.schema_server) {
            EXPECT_EQ(fetched, 0);
            EXPECT_TRUE(dlq_empty(&session_cb_->failedQ));
            EXPECT_EQ(session_cb_->schema_server_session, nullptr);
            // Its modules are still missing, yet it needs no schema server of its own,
            // even when its server could not hand them out.
            session_cb_->get_schema_ok = false;
            EXPECT_FALSE(check_require_schemaserver_autoload(server_cb_, session_cb_));
            clean_schema_server_cfgQ(server_cb_);
            EXPECT_TRUE(check_require_schemaserver_autoload(server_cb_, session_cb_));
        } else {
            EXPECT_GE(fetched, 1);
        }
        EXPECT_EQ(run("get-config source=running"), STATUS_OK);
        EXPECT_TRUE(run_until([&] {
            return session_cb_->state == MGR_STATE_READY &&
                   session_cb_->command_mode == CMD_MODE_NONE;
        }));
        mgr_ses_free_session(session_cb_->mgr_sid);
        clear_server_cb_session(server_cb_, session_cb_, STATUS_OK);
    }
    session_cb_->session_cfg = nullptr;
}

}  // namespace
}  // namespace stest
