// The client's own YANG modules, checked with libyang itself: each compiles without a
// warning, and every name the engine looks up in them (the local commands and their
// parameters, the program parameters, the profile-file containers, the test-suite file,
// the NETCONF operations) is there with the kind and default the engine relies on.

#include <gtest/gtest.h>

#include <libyang/libyang.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Global because libyang's callback gets no user pointer. It takes errors and warnings alike, and
// the fixture empties it before a test and inspects it afterwards.
std::vector<std::string> g_log;

// Any level other than error is labelled a warning, which fits because SetUp lets nothing below
// warnings through. An error "m" at "/a:b" becomes "error: m (/a:b)"; a null message leaves just
// the label.
void collect_log(LY_LOG_LEVEL level, const char *msg, const char *path) {
    std::string line = (level == LY_LLERR) ? "error: " : "warning: ";
    line += msg ? msg : "";
    if (path) {
        line += " (";
        line += path;
        line += ")";
    }
    g_log.push_back(line);
}

std::string yang_dir() {
    // A macro holding the folder's path as a string. It is not defined in this source, so the
    // build has to supply it.
    return VELORIN_YANG_DIR;
}

// Ends each line with a newline, the last one included, and gives an empty string for an empty
// list. It formats both the captured log and the lists of offending nodes in failure messages.
std::string join(const std::vector<std::string> &lines) {
    std::string out;
    for (const auto &l : lines) out += l + "\n";
    return out;
}

// One libyang context over yang/ with libyang's log captured. Every test starts with an
// empty log and fails on anything logged that it did not ask for.
class YangClient : public ::testing::Test {
protected:
    // The log is emptied and the callback installed before the context is created, so complaints
    // from the creation count as well. If the creation fails, the fatal failure keeps the test
    // body from running, while TearDown still runs.
    void SetUp() override {
        g_log.clear();
        ly_log_level(LY_LLWRN);
        // The context keeps just its last error, as the complete sequence is collected in g_log by
        // the callback.
        ly_log_options(LY_LOLOG | LY_LOSTORE_LAST);
        ly_set_log_clb(collect_log, 1);
        // With the current directory left out of the search, a module that happens to lie where
        // the test is started cannot take the place of the one in the YANG folder.
        ASSERT_EQ(ly_ctx_new(yang_dir().c_str(), LY_CTX_DISABLE_SEARCHDIR_CWD, &ctx_), LY_SUCCESS);
    }
    // The context is destroyed while the callback is still installed, so messages from that step
    // are caught too. The callback is then removed before the check, so that later code in this
    // process no longer writes to g_log. A test that provokes a message on purpose must clear
    // g_log before it ends.
    void TearDown() override {
        ly_ctx_destroy(ctx_);
        ly_set_log_clb(nullptr, 0);
        EXPECT_TRUE(g_log.empty()) << join(g_log);
    }

    // Loads with every feature on, as the client compiles its base modules.
    const lys_module *load(const char *name) {
        const char *all[] = {"*", nullptr};
        // No revision is given, so libyang takes the newest one it finds. On failure the result is
        // null and the reason is in g_log, which callers print with join.
        return ly_ctx_load_module(ctx_, name, nullptr, all);
    }

    // The path starts with a module name, as in "/tessor:connect/server". By default the input
    // side of an operation is searched; output switches to its reply. A failed lookup also logs an
    // error, so a test that expects null has to clear g_log or TearDown fails it.
    const lysc_node *find(const std::string &path, bool output = false) {
        return lys_find_path(ctx_, nullptr, path.c_str(), output ? 1 : 0);
    }

    // Must cover the modules of kOwnModules, because the callers look those up in the context
    // afterwards. A failing ASSERT here leaves only this helper and not the calling test, which is
    // one reason the callers check each module pointer again.
    void load_client_modules() {
        for (const char *m : {"quib-netconf", "tessor", "harvane-test", "harvane-attrs",
                              "harvane-term-msg", "harvane-yangmap", "quib-qorv", "harvane-system",
                              "harvane-nmda", "harvane-restconf", "harvane-yang-api",
                              "harvane-getbulk", "harvane-yang-cbor", "yang-attributes"}) {
            ASSERT_NE(load(m), nullptr) << m << "\n" << join(g_log);
        }
    }

    // Owned by the fixture from SetUp to TearDown. The module and node pointers the tests hold
    // point into it and end with it.
    ly_ctx *ctx_ = nullptr;
};

// The modules that the per-module checks loop over. A new one has to be added here and in
// load_client_modules; if its file name has one of the prefixes FileNamesMatchModulesAndRevisions
// looks for, that test fails until this is done.
const std::vector<const char *> kOwnModules = {"quib-netconf",     "tessor",
                                               "harvane-test",     "harvane-attrs",
                                               "harvane-term-msg", "harvane-yangmap",
                                               "quib-qorv",        "harvane-system",
                                               "harvane-nmda",     "harvane-restconf",
                                               "harvane-yang-api", "harvane-getbulk",
                                               "harvane-yang-cbor", "yang-attributes"};

// Each module compiles alone, from its own imports only, without a warning.
TEST_F(YangClient, EachModuleCompilesAloneWithoutWarnings) {
    for (const char *name : kOwnModules) {
        ly_ctx *alone = nullptr;
        // A context of its own for each module, since in a shared one an import that cannot be
        // resolved from the folder might be satisfied by something loaded earlier. The fixture's
        // own context stays unused in this test.
        ASSERT_EQ(ly_ctx_new(yang_dir().c_str(), LY_CTX_DISABLE_SEARCHDIR_CWD, &alone), LY_SUCCESS);
        const char *all[] = {"*", nullptr};
        const lys_module *mod = ly_ctx_load_module(alone, name, nullptr, all);
        EXPECT_NE(mod, nullptr) << name;
        // The EXPECT above does not stop the test, so a module that failed to load has to be kept
        // away from the dereferences here.
        if (mod) {
            EXPECT_TRUE(mod->implemented) << name;
            // The modules of this list share one revision, so moving a single module to a new one
            // fails here. The files, their names and this line change together.
            EXPECT_STREQ(mod->revision, "2026-12-12") << name;
        }
        ly_ctx_destroy(alone);
        // The log holds copies, so it can be read after the context is destroyed. Checking and
        // clearing it in each pass puts a message under the module that caused it and keeps
        // TearDown from reporting it again.
        EXPECT_TRUE(g_log.empty()) << name << ":\n" << join(g_log);
        g_log.clear();
    }
}

// Start-up loads these together, and a server's modules bring ietf-netconf beside
// quib-netconf; all of them must live in one context.
TEST_F(YangClient, StartupModulesLoadTogetherWithIetfNetconf) {
    // libyang rejects two modules with the same namespace in one context, so quib-netconf and
    // ietf-netconf can both load only if their namespaces differ. Sharing the prefix "nc" is no
    // obstacle, because a prefix has meaning only within the module that uses it.
    for (const char *m : {"quib-netconf", "tessor", "ietf-netconf-monitoring", "harvane-test",
                          "notifications", "nc-notifications", "ietf-netconf-notifications",
                          "harvane-attrs", "harvane-term-msg", "harvane-yangmap", "ietf-netconf",
                          "ietf-netconf-with-defaults", "yang-attributes"}) {
        EXPECT_NE(load(m), nullptr) << m << "\n" << join(g_log);
    }
}

// File names are <name>@<revision>.yang, matching the module or submodule inside, and
// every file of ours is reached from a module the client loads.
TEST_F(YangClient, FileNamesMatchModulesAndRevisions) {
    load_client_modules();
    // Built from what the loaded modules say about themselves, while the other set below is read
    // from the folder. Neither side is derived from the other, so a disagreement between them
    // shows.
    std::set<std::string> expected;
    for (const char *name : kOwnModules) {
        const lys_module *mod = ly_ctx_get_module_implemented(ctx_, name);
        ASSERT_NE(mod, nullptr) << name;
        expected.insert(std::string(mod->name) + "@" + mod->revision + ".yang");
        LY_ARRAY_COUNT_TYPE i;
        // Includes are read from the parsed module, because in the compiled tree the submodules
        // are already merged into their module and can no longer be told apart.
        LY_ARRAY_FOR(mod->parsed->includes, i) {
            const lysp_submodule *sub = mod->parsed->includes[i].submodule;
            ASSERT_NE(sub, nullptr);
            // The count is checked before element 0 is read, as a submodule may have no revision
            // statement. libyang keeps the newest revision first, so element 0 is the one the file
            // name must carry.
            ASSERT_GT(LY_ARRAY_COUNT(sub->revs), 0u) << sub->name;
            expected.insert(std::string(sub->name) + "@" + sub->revs[0].date + ".yang");
        }
    }
    std::set<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(yang_dir())) {
        const std::string file = entry.path().filename().string();
        // rfind with position 0 tests whether the name starts with the given text. Files such as
        // "ietf-ip@..." are left out, as they are not the client's own. The @ after
        // yang-attributes keeps a module with a longer name of the same beginning from being
        // counted.
        if (file.rfind("tessor", 0) == 0 || file.rfind("quib-", 0) == 0 ||
            file.rfind("harvane-", 0) == 0 || file.rfind("yang-attributes@", 0) == 0) {
            found.insert(file);
        }
    }
    // Equality works in both directions: a file that no loaded module accounts for fails, and so
    // does a module or submodule whose file has a different name or revision.
    EXPECT_EQ(found, expected);
}

// Careful YANG: every node we define says what it is for.
TEST_F(YangClient, EveryDefinedNodeHasADescription) {
    load_client_modules();
    // Collects results across all the modules walked. It is handed to the callback through the
    // void pointer, since a lambda that captures nothing is needed there.
    struct Walk {
        size_t visited = 0;
        std::vector<std::string> missing;
    } walk;
    // libyang takes a plain function pointer, and only a lambda without captures converts to one.
    // Returning LY_SUCCESS each time keeps the walk going, so one run lists all the nodes at
    // fault.
    auto check = [](struct lysc_node *node, void *data, ly_bool *) -> LY_ERR {
        auto *w = static_cast<Walk *>(data);
        ++w->visited;
        // Input and output are implicit, and so are shorthand cases.
        if (node->nodetype & (LYS_INPUT | LYS_OUTPUT | LYS_CASE)) return LY_SUCCESS;
        // A description that is there but empty counts as missing, just like none at all.
        if (!node->dsc || !*node->dsc) {
            // Given no buffer, lysc_path allocates the string and the caller has to free it. If it
            // returns null, the node's bare name is reported instead, and freeing null does
            // nothing.
            char *path = lysc_path(node, LYSC_PATH_LOG, nullptr, 0);
            w->missing.push_back(path ? path : node->name);
            std::free(path);
        }
        return LY_SUCCESS;
    };
    for (const char *name : kOwnModules) {
        const lys_module *mod = ly_ctx_get_module_implemented(ctx_, name);
        ASSERT_NE(mod, nullptr);
        // The full variant walks the operations and notifications as well as the data nodes, which
        // matters because the commands are RPCs.
        ASSERT_EQ(lysc_module_dfs_full(mod, check, &walk), LY_SUCCESS);
    }
    // Without a floor, a walk that visited nothing would leave the missing list empty and pass.
    EXPECT_GT(walk.visited, 1000u);  // the walk reached the commands' inputs
    EXPECT_TRUE(walk.missing.empty()) << join(walk.missing);
}

// The command table: every command is an RPC of "tessor".
TEST_F(YangClient, EveryCommandOfTheTableIsAnRpc) {
    ASSERT_NE(load("tessor"), nullptr);
    // Checked in one direction: a name listed here must be an RPC, but an RPC of the module that
    // is not listed goes unnoticed. A new command therefore needs its own entry.
    const char *commands[] = {
        "action", "alias", "aliases", "auto-test", "cache", "callhome-server", "callhome-user",
        "cd", "clear", "collector", "config", "connect", "create", "delete", "delete-all",
        "device-cfg", "devices-cfg", "elif", "else", "enable", "enable-password", "end", "eval",
        "event-handler-cfg", "event-handlers-cfg", "eventlog", "exit", "fill", "get-locks",
        "get-walk", "group", "help", "history", "if", "insert", "list", "log-debug", "log-error",
        "log-info", "log-warn", "merge", "mgrload", "nvsave", "pwd", "quit", "rawrpc", "recall",
        "record-test", "refresh-library", "release-locks", "remove", "remove-all", "replace",
        "run", "run-shell", "save", "schema-server-cfg", "schema-servers-cfg", "session",
        "session-cfg", "sessions-cfg", "sget", "sget-config", "sget-data", "show", "sleep",
        "start-rpc-timing", "start-session", "start-timer", "stop-rpc-timing", "stop-session",
        "stop-timer", "subscribe", "terminal", "test-suite", "unset", "unsubscribe",
        "update-config", "user-cfg", "users-cfg", "uservars", "while", "xget", "xget-config",
        "xget-data", "yanglib-cache",
        // The configuration-mode keywords that start-up looks up.
        "do", "config-commit", "gotop", "no", "apply", "return"};
    for (const char *cmd : commands) {
        const lysc_node *rpc = find(std::string("/tessor:") + cmd);
        // Guards the dereference below, so the first command not found ends the test.
        ASSERT_NE(rpc, nullptr) << cmd;
        // Finding the path is not enough, because a container or leaf with this name would be
        // found as well.
        EXPECT_EQ(rpc->nodetype, LYS_RPC) << cmd;
    }
}

// The parameters each handler reads from its input, by name.
TEST_F(YangClient, CommandParametersTheHandlersRead) {
    ASSERT_NE(load("tessor"), nullptr);
    // These lists hold parameters that several commands share. They are appended to the rows of
    // the table further down, so a shared name is written once.
    const std::vector<std::string> content = {"varref", "target", "urltarget", "value",
                                              "timeout", "optional", "nofill", "match-names",
                                              "alt-names"};
    const std::vector<std::string> retrieval = {"timeout", "optional", "nofill", "with-defaults",
                                                "depth", "match-names", "alt-names",
                                                "with-owners", "with-last-modified", "with-etag"};
    const std::vector<std::string> nmda = {"datastore", "config-filter", "origin-filter",
                                           "negated-origin-filter", "with-origin"};
    const std::vector<std::string> script = {"script", "P1", "P2", "P3", "P4", "P5",
                                             "P6", "P7", "P8", "P9"};
    // Rows give what is specific to a command. Some commands, such as "merge" and "xget", have no
    // row here; the loops below create theirs, as operator[] adds an empty one on first use.
    std::map<std::string, std::vector<std::string>> table = {
        {"alias", {"var"}},
        {"aliases", {"show", "clear", "load", "save"}},
        {"unset", {"name"}},
        {"uservars", {"clear", "load", "save"}},
        {"run", script},
        {"run-shell", script},
        {"if", {"expr", "docroot"}},
        {"elif", {"expr", "docroot"}},
        {"while", {"expr", "docroot", "maxloops"}},
        {"eval", {"expr", "docroot"}},
        {"history", {"show", "clear", "load", "save", "brief", "full"}},
        {"recall", {"index"}},
        {"eventlog", {"show", "start", "clear", "brief", "full"}},
        {"log-error", {"msg"}},
        {"log-warn", {"msg"}},
        {"log-info", {"msg"}},
        {"log-debug", {"msg"}},
        {"help", {"command", "commands", "type", "object", "notification", "brief", "full"}},
        {"cd", {"dir"}},
        {"mgrload", {"module", "revision", "deviation"}},
        {"sleep", {"seconds"}},
        {"terminal", {"length"}},
        {"start-rpc-timing", {"statfile", "append"}},
        {"start-timer", {"id", "restart-ok"}},
        {"stop-timer", {"id", "echo"}},
        {"fill", {"target", "value", "optional"}},
        {"collector", {"start", "collector-address", "collector-port", "restart-ok", "stop",
                       "status"}},
        {"callhome-server", {"start", "callhome-address", "callhome-port", "callhome-tls-port",
                             "restart-ok", "stop"}},
        {"callhome-user", {"add", "remove"}},
        {"subscribe", {"stream", "filter", "data", "datastore", "refresh-rate", "on-change",
                       "description", "encoding"}},
        {"unsubscribe", {"stream", "filter", "data", "datastore", "id"}},
        {"connect", {"session-name", "user", "server", "password", "no-password", "ncport",
                     "public-key", "private-key", "ssl-fallback-ok", "ssl-certificate",
                     "ssl-key", "ssl-trust-store", "entry-point", "protocols", "transport",
                     "encoding", "timeout", "keepalive-interval", "auto-reconnect-interval",
                     "auto-reconnect-max"}},
        {"insert", {"order", "operation", "edit-target"}},
        {"rawrpc", {"rpc"}},
        {"get-locks", {"lock-timeout", "retry-interval", "cleanup"}},
        {"session", {"set-current"}},
        {"start-session", {"name"}},
        {"stop-session", {"name"}},
        {"session-cfg", {"delete", "save", "use-event-handler", "show", "brief", "full"}},
        {"sessions-cfg", {"clear", "load", "save", "brief", "full"}},
        {"user-cfg", {"delete", "save", "create", "user-name", "password", "no-password", "show",
                      "brief", "full"}},
        {"users-cfg", {"clear", "load", "save", "brief", "full"}},
        {"device-cfg", {"delete", "save", "create", "server", "protocols", "transport",
                        "entry-point", "show", "brief", "full"}},
        {"devices-cfg", {"clear", "load", "save", "show", "brief", "full"}},
        {"schema-server-cfg", {"delete", "save", "create", "user-id", "device-id", "show",
                               "brief", "full"}},
        {"schema-servers-cfg", {"clear", "load", "save", "brief", "full"}},
        {"event-handler-cfg", {"delete", "save", "create", "module-name", "event-name",
                               "script", "shell-script", "show", "brief", "full"}},
        {"event-handlers-cfg", {"clear", "load", "save", "brief", "full"}},
        {"group", {"add", "connect", "create", "delete", "list", "remove", "show", "session",
                   "brief", "normal", "full", "reconnect-interval", "reconnect-tries",
                   "lost-ok", "missing-ok", "missing-connect-ok"}},
        {"config", {"term"}},
        {"enable", {"password", "no-password"}},
        {"enable-password", {"password"}},
        {"show", {"cli", "cache", "callhome", "search-path-module", "server-commands",
                  "modules-state", "connected", "running", "edit", "diff", "local", "locals",
                  "objects", "global", "globals", "group-vars", "session", "session-vars",
                  "subscriptions", "system", "terminal", "var", "vars", "module", "modules",
                  "version", "yanglib-cache", "select", "brief", "full"}},
        {"list", {"brief", "full", "module", "commands", "files", "objects", "oids", "modules",
                  "scripts"}},
        {"cache", {"clear", "delete", "revision"}},
        {"yanglib-cache", {"clear", "delete"}},
        {"test-suite", {"load", "save", "delete", "delete-test", "suite-name", "test-name",
                        "run-all", "start", "log", "export", "export-file", "show", "brief",
                        "full"}},
        {"record-test", {"start", "suite-name", "test-name", "pause", "resume", "cancel",
                         "finish"}},
        {"auto-test", {"target", "session-name", "count", "iterations"}},
    };
    for (const char *cmd : {"merge", "replace", "create", "delete", "remove", "delete-all",
                            "remove-all", "insert", "action", "sget", "sget-config", "sget-data"}) {
        // Held by reference, so the insert changes the table itself. "insert" starts with three
        // names of its own and ends with twelve, while "merge" starts from nothing and ends with
        // nine.
        auto &parms = table[cmd];
        parms.insert(parms.end(), content.begin(), content.end());
    }
    // The three sget commands are in both loops and get both lists. Names on both, such as
    // "timeout", are then looked up twice, which does no harm.
    for (const char *cmd : {"xget", "xget-config", "xget-data", "sget", "sget-config",
                            "sget-data"}) {
        auto &parms = table[cmd];
        parms.insert(parms.end(), retrieval.begin(), retrieval.end());
    }
    for (const char *cmd : {"xget", "xget-config", "xget-data"}) {
        for (const char *p : {"select", "urltarget", "varref"}) table[cmd].push_back(p);
    }
    // The two -data commands are left out here and get the datastore parameters further down
    // instead.
    for (const char *cmd : {"xget", "xget-config", "sget", "sget-config"}) {
        table[cmd].push_back("module-tag");
    }
    for (const char *cmd : {"xget-config", "sget-config"}) {
        // A child may itself be a path, as it is simply appended to the command's. With these two,
        // xget-config has sixteen names: ten shared retrieval ones, three for selection,
        // module-tag, source and source/running.
        table[cmd].push_back("source");
        table[cmd].push_back("source/running");
    }
    for (const char *cmd : {"xget-data", "sget-data"}) {
        table[cmd].insert(table[cmd].end(), nmda.begin(), nmda.end());
    }

    // A row "xget" with "depth" is looked up as "/tessor:xget/depth". The EXPECT lets the loops
    // finish, so one run shows the names that are not found across all commands.
    for (const auto &[cmd, parms] : table) {
        for (const auto &parm : parms) {
            EXPECT_NE(find("/tessor:" + cmd + "/" + parm), nullptr) << cmd << " " << parm;
        }
    }
    // stop-timer hands its result to an assignment through the output leaf "delta".
    const lysc_node *delta = find("/tessor:stop-timer/delta", true);
    // The lookup above asks for the output side; without that flag it would search the command's
    // input, where "id" and "echo" are.
    ASSERT_NE(delta, nullptr);
    EXPECT_EQ(delta->nodetype, LYS_LEAF);
}

// The program parameters: children of the top-level container "tessor".
TEST_F(YangClient, ProgramParametersAreChildrenOfTheTessorContainer) {
    ASSERT_NE(load("tessor"), nullptr);
    // Module and container have the same name: the part before the colon is the module, the part
    // after it the node.
    const lysc_node *top = find("/tessor:tessor");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->nodetype, LYS_CONTAINER);
    // Only the presence of each name is tested here. Defaults of some of these leaves are pinned
    // in DefaultsTheEngineDependsOn.
    const char *parms[] = {
        // Applied by the engine, in its order.
        "server", "return-status", "protocols", "encoding", "autoaliases", "aliases-file",
        "break-key-mode", "prompt", "prompt-name", "autocomp", "ask-password", "autoconfig",
        "autoconfig-conf-mode", "leaflist-multi-line", "autohistory", "autoload", "autoload-get",
        "autoload-cache", "autoload-save-cache", "auto-keepalive", "auto-discard-changes",
        "auto-reconnect", "config-autosave", "autonotif", "autodevices", "autoschemaservers",
        "autonvsave", "autosessions", "autousers", "autotest", "autouservars", "bad-data",
        "batch-mode", "callhome-address",
        "callhome-enabled", "callhome-port", "callhome-tls-port", "callhome-user",
        "check-output", "check-output-error", "check-replies", "check-replies-error",
        "collector-address", "collector-enabled", "collector-port", "config-commit-mode",
        "allow-shell", "default-module", "display-mode", "echo-notif-loglevel", "echo-notifs",
        "echo-replies", "script-input", "time-rpcs", "time-rpcs-stats", "time-rpcs-stats-file",
        "fixorder", "help", "brief", "full", "confirm-data-retries", "help-width",
        "history-file", "indent", "message-indent", "password", "no-password", "ncport",
        "entry-point", "private-key", "public-key", "shell-command", "python-command",
        "ssl-fallback-ok", "ssl-certificate", "ssl-key", "ssl-trust-store", "term-length",
        "transport", "run-script", "run-command", "timeout", "keepalive-interval",
        "auto-reconnect-interval", "auto-reconnect-max", "user", "version", "match-names",
        "match-names-exec-mode", "alt-names", "force-target", "ignore-missing-vars",
        "fill-optional", "optional", "save-session-vars", "use-data-templates", "use-rawxml",
        "use-traceid", "use-session-vars", "use-xmlheader", "config-edit-mode", "no-aliases",
        "server-commands", "uservars-file", "test-suite-file", "with-term-msg", "yangmap",
        "with-notif-commands", "handle-bad-reply", "zmqapi-gateway-id",
        "zmqapi-responder-endpoint", "zmqapi-publisher-endpoint", "tarqshell-exec-ok",
        "show-headers", "show-builtin", "show-data", "show-datastore", "show-table",
        "show-table-force", "show-table-max-colsize", "with-yanglib-cache",
        // Read at start-up by other steps.
        "config", "no-config", "deviation", "module", "custom-command",
        // The disable lists (tessor_cli_util) and the shell's restrictions.
        "disable-command", "hide-command", "with-enable-mode", "restrict-edit-mode",
        // Read by the core library's common parameter groups.
        "home", "log", "log-append", "log-level", "modpath", "datapath", "runpath", "subdirs",
        "feature-enable-default", "feature-enable", "feature-disable", "with-ocpattern",
        "json-metadata", "binary-display-maxlen", "tcp-connect-timeout", "warn-idlen",
        "warn-linelen", "warn-off"};
    for (const char *p : parms) {
        EXPECT_NE(find(std::string("/tessor:tessor/") + p), nullptr) << p;
    }
    // Set only through its $$ variable, never from the command line.
    EXPECT_EQ(find("/tessor:tessor/autoeventhandlers"), nullptr);
    // This empties the whole log, not just the entry of the last lookup. Parameters not found in
    // the loop above have already failed through their own EXPECT.
    g_log.clear();  // the failed lookup was logged on purpose
}

// Leaves whose default (or lack of one) the engine's logic depends on.
TEST_F(YangClient, DefaultsTheEngineDependsOn) {
    load_client_modules();
    struct Case {
        const char *path;
        const char *dflt;  // nullptr: must have no default
    };
    // The text is the canonical form of the value, so a number is written as plain decimal digits.
    // Changing a default in a module means changing its row here, after looking at the logic that
    // the row's comment describes.
    const Case cases[] = {
        // "holds the YANG default" decides the RESTCONF transport.
        {"/tessor:tessor/transport", "ssh"},
        {"/tessor:connect/transport", nullptr},
        // "filled in by its YANG default" means the default port applies.
        {"/tessor:tessor/ncport", "830"},
        {"/tessor:connect/ncport", "830"},
        {"/tessor:connect/public-key", "$HOME/.ssh/id_rsa.pub"},
        {"/tessor:connect/private-key", "$HOME/.ssh/id_rsa"},
        // Absent protocols and encoding are handled by the engine.
        {"/tessor:connect/protocols", nullptr},
        {"/tessor:connect/encoding", nullptr},
        {"/tessor:tessor/protocols", nullptr},
        // A connect without a timeout keeps the session's own.
        {"/tessor:connect/timeout", nullptr},
        {"/tessor:tessor/timeout", "30"},
        {"/tessor:tessor/keepalive-interval", "30"},
        {"/tessor:tessor/auto-reconnect-interval", "10"},
        {"/tessor:tessor/auto-reconnect-max", "5"},
        // Only explicit values count for these.
        {"/tessor:tessor/echo-replies", nullptr},
        {"/tessor:tessor/echo-notif-loglevel", nullptr},
        {"/tessor:tessor/echo-notifs", "true"},
        {"/tessor:tessor/test-suite-file", "~/.velorin/tessor_tests.conf"},
        {"/tessor:tessor/aliases-file", "~/.velorin/.tessor_aliases"},
        {"/tessor:tessor/uservars-file", "~/.velorin/tessor_uservars.xml"},
        {"/tessor:tessor/history-file", "~/.velorin/.tessor_history"},
        {"/tessor:tessor/time-rpcs-stats-file", "~/tessor_rpc_stats.txt"},
        // Match the code defaults of the settings record and control block.
        {"/tessor:tessor/bad-data", "check"},
        {"/tessor:tessor/display-mode", "plain"},
        {"/tessor:tessor/indent", "2"},
        {"/tessor:tessor/message-indent", nullptr},
        // The host program's log level stays unless one is given.
        {"/tessor:tessor/log-level", nullptr},
        {"/tessor:tessor/match-names", "exact"},
        {"/tessor:tessor/default-operation", "merge"},
        {"/tessor:tessor/test-option", "none"},
        {"/tessor:tessor/error-option", "none"},
        {"/tessor:tessor/with-defaults", "none"},
        {"/tessor:tessor/config-edit-mode", "level"},
        {"/tessor:tessor/break-key-mode", "program"},
        {"/tessor:tessor/confirm-data-retries", "3"},
        {"/tessor:tessor/show-table-force", "skipped"},
        {"/tessor:tessor/show-table-max-colsize", "30"},
        {"/tessor:tessor/show-builtin", "true"},
        {"/tessor:tessor/with-yanglib-cache", "true"},
        {"/tessor:tessor/server-commands", "true"},
        {"/tessor:tessor/zmqapi-responder-endpoint", "tcp://127.0.0.1:5555"},
        {"/tessor:tessor/zmqapi-publisher-endpoint", "tcp://127.0.0.1:5556"},
        // A depth left at its default is never sent.
        {"/tessor:xget/depth", "unbounded"},
        {"/tessor:sget/depth", "unbounded"},
        {"/tessor:xget-data/datastore", "operational"},
        // "came from its YANG default" decides whether a missing file is an error.
        {"/tessor:aliases/load", ""},
        {"/tessor:uservars/save", ""},
        {"/tessor:sessions-cfg/load", ""},
        {"/tessor:test-suite/load", ""},
        {"/tessor:test-suite/show", ""},
        {"/tessor:history/show", "25"},
        {"/tessor:while/maxloops", "65535"},
        {"/tessor:insert/order", "last"},
        {"/tessor:insert/operation", "merge"},
        {"/tessor:get-locks/cleanup", "true"},
        {"/tessor:get-locks/lock-timeout", nullptr},
        {"/tessor:subscribe/refresh-rate", "1000"},
        {"/tessor:subscribe/on-change", "true"},
        {"/tessor:auto-test/count", "1"},
        {"/tessor:auto-test/iterations", "1"},
        {"/tessor:group/reconnect-interval", "30"},
        {"/tessor:group/reconnect-tries", "5"},
        {"/tessor:saved-users/userid/ssl-fallback-ok", "true"},
        {"/tessor:saved-sessions/session/ssl-fallback-ok", "true"},
        {"/harvane-test:test-suites/test-suite/message-indent", "2"},
        {"/harvane-test:test-suites/test-suite/test/step/result-data-type", "any-data"},
        {"/harvane-yangmap:yangmap/nodemap/auto-map", "true"},
    };
    for (const auto &c : cases) {
        const lysc_node *node = find(c.path);
        ASSERT_NE(node, nullptr) << c.path;
        // Also what makes the cast below valid: other node kinds have a different layout after the
        // common part, so the default may be read this way for a leaf only.
        ASSERT_EQ(node->nodetype, LYS_LEAF) << c.path;
        // The compiled node structures begin with the same fields as lysc_node, and the pointer is
        // cast to the leaf's own type to get at the rest. The dflt field is null if the leaf has
        // no default, and a default taken over from the leaf's typedef counts as one.
        const lyd_value *dflt = reinterpret_cast<const lysc_node_leaf *>(node)->dflt;
        // A null expectation demands that the leaf has no default, so adding one to the module
        // fails here as surely as changing one does.
        if (!c.dflt) {
            EXPECT_EQ(dflt, nullptr) << c.path;
        } else {
            ASSERT_NE(dflt, nullptr) << c.path;
            // The value is stored in the form of its type, so it is turned into canonical text
            // before comparing. The default of "/tessor:tessor/ncport", for instance, is compared
            // as the string "830".
            EXPECT_STREQ(lyd_value_get_canonical(ctx_, dflt), c.dflt) << c.path;
        }
    }
}

// The profile files, the user-variables file and the pipe options.
TEST_F(YangClient, ProfileContainersAndTheirNodes) {
    ASSERT_NE(load("tessor"), nullptr);
    // The base path must lead to a node of the given kind, and each child is a path relative to
    // it. The kind uses libyang's node type constants.
    struct Case {
        std::string base;
        uint16_t kind;
        std::vector<std::string> children;
    };
    // A child may reach several levels down, as "vars/var/name" does. Where the child list is
    // empty, only the node itself and its kind are checked.
    const std::vector<Case> cases = {
        {"/tessor:saved-sessions/session", LYS_LIST,
         {"name", "device", "userid", "user", "no-password", "password", "public-key",
          "private-key", "ssl-fallback-ok", "ssl-certificate", "ssl-key", "ssl-trust-store",
          "server", "ncport", "protocols", "transport", "entry-point", "start-commands",
          "start-commands/string", "vars", "vars/var/name", "vars/var/value", "comment",
          "use-event-handler"}},
        {"/tessor:saved-sessions/group", LYS_LIST,
         {"name", "missing-connect-ok", "missing-ok", "lost-ok", "reconnect-interval",
          "reconnect-tries", "session"}},
        {"/tessor:saved-users/userid", LYS_LIST,
         {"name", "user", "no-password", "password", "public-key", "private-key",
          "ssl-fallback-ok", "ssl-trust-store", "ssl-key", "ssl-certificate", "comment"}},
        {"/tessor:saved-devices/device", LYS_LIST,
         {"name", "devicetype", "server", "ncport", "entry-point", "protocols", "transport",
          "comment"}},
        {"/tessor:saved-schema-servers/schema-server-id", LYS_LIST,
         {"name", "user-id", "device-id"}},
        {"/tessor:saved-event-handlers/eventid", LYS_LIST,
         {"name", "module-name", "event-name", "script", "shell-script"}},
        {"/tessor:vars/var", LYS_LIST, {"name", "vartype", "value"}},
        {"/tessor:pipe", LYS_CONTAINER, {"begin", "include", "exclude", "redirect", "display"}},
        {"/tessor:xml", LYS_CONTAINER, {}},
        {"/tessor:json", LYS_CONTAINER, {}},
    };
    for (const auto &c : cases) {
        const lysc_node *node = find(c.base);
        ASSERT_NE(node, nullptr) << c.base;
        EXPECT_EQ(node->nodetype, c.kind) << c.base;
        if (c.kind == LYS_LIST) {
            // Profiles are keyed by name and kept in the order the client holds them.
            const lysc_node *key = lysc_node_child(node);
            // libyang places a list's keys before its other children, so the first child is the
            // first key wherever the module's text puts it.
            ASSERT_NE(key, nullptr) << c.base;
            EXPECT_STREQ(key->name, "name") << c.base;
            EXPECT_TRUE(key->flags & LYS_KEY) << c.base;
            // The flag stands for "ordered-by user": entries keep the order they were given in,
            // and libyang does not sort them.
            EXPECT_TRUE(node->flags & LYS_ORDBY_USER) << c.base;
        }
        for (const auto &child : c.children) {
            EXPECT_NE(find(c.base + "/" + child), nullptr) << c.base << "/" << child;
        }
    }
    // Repeated start-up lines must load: the line list is not configuration data,
    // whose leaf-list values would have to be unique.
    const lysc_node *lines = find("/tessor:saved-sessions/session/start-commands/string");
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->nodetype, LYS_LEAFLIST);
    // LYS_CONFIG_R is the flag for "config false". Turning the list into configuration would make
    // a file with the same line twice invalid.
    EXPECT_TRUE(lines->flags & LYS_CONFIG_R);
    EXPECT_TRUE(lines->flags & LYS_ORDBY_USER);
}

// Follows the file's nesting from suite to test to step, with one loop for each level. Apart from
// the set-up lines at the end, the checks cover presence and not the kind of node.
TEST_F(YangClient, TestSuitesFileNodes) {
    ASSERT_NE(load("harvane-test"), nullptr);
    const std::string suite = "/harvane-test:test-suites/test-suite";
    for (const char *p : {"name", "description", "setup/string", "cleanup/string", "run-test",
                          "message-indent", "test"}) {
        EXPECT_NE(find(suite + "/" + p), nullptr) << p;
    }
    for (const char *p : {"name", "description", "must-pass", "step"}) {
        EXPECT_NE(find(suite + "/test/" + p), nullptr) << p;
    }
    for (const char *p : {"name", "description", "session-name", "result-type",
                          "result-error-tag", "result-error-apptag", "result-error-info",
                          "result-data-type", "rpc-reply-data", "command"}) {
        EXPECT_NE(find(suite + "/test/step/" + p), nullptr) << p;
    }
    // Set-up and clean-up lines may repeat, like a session's start commands.
    const lysc_node *setup = find(suite + "/setup/string");
    ASSERT_NE(setup, nullptr);
    // Only the set-up list is tested for its flag; for the clean-up list, the first loop above
    // tests that it exists.
    EXPECT_TRUE(setup->flags & LYS_CONFIG_R);
}

// quib-netconf: the NETCONF operations with the nodes the request builders fill in.
TEST_F(YangClient, NetconfOperationsAndTheNodesTheBuildersUse) {
    // The module pointer is kept because the prefix and the features are read from the module
    // itself, not from its nodes.
    const lys_module *nc = load("quib-netconf");
    ASSERT_NE(nc, nullptr);
    // The server-commands rule keeps the RPCs of the module whose prefix is "nc".
    EXPECT_STREQ(nc->prefix, "nc");
    for (const char *rpc : {"get-config", "edit-config", "copy-config", "delete-config", "lock",
                            "unlock", "get", "close-session", "kill-session", "commit",
                            "discard-changes", "cancel-commit", "validate"}) {
        const lysc_node *node = find(std::string("/quib-netconf:") + rpc);
        ASSERT_NE(node, nullptr) << rpc;
        EXPECT_EQ(node->nodetype, LYS_RPC) << rpc;
    }
    // Paths below the module's top level. Most belong to the inputs of operations; the rpc-error
    // ones are for reading a server's error replies and do not sit under an operation.
    for (const char *path : {"edit-config/target/candidate", "edit-config/target/running",
                             "edit-config/default-operation", "edit-config/test-option",
                             "edit-config/error-option", "edit-config/config",
                             "copy-config/target/startup", "copy-config/source/running",
                             "get/filter", "get/with-defaults", "get-config/source/running",
                             "get-config/filter", "get-config/with-defaults",
                             "lock/target/running", "unlock/target/candidate",
                             "kill-session/session-id", "commit/confirmed",
                             "rpc-error/error-tag", "rpc-error/error-app-tag",
                             "rpc-error/error-info", "rpc-error/error-severity"}) {
        EXPECT_NE(find(std::string("/quib-netconf:") + path), nullptr) << path;
    }
    // Features set from the server's capabilities, named as in ietf-netconf.
    for (const char *feature : {"writable-running", "candidate", "confirmed-commit",
                                "rollback-on-error", "validate", "startup", "url", "xpath"}) {
        // The result is LY_SUCCESS only for a feature that exists and is enabled. As load turns on
        // whatever features the module has, a failure here means that the module does not define
        // one by this name.
        EXPECT_EQ(lys_feature_value(nc, feature), LY_SUCCESS) << feature;
    }
}

// Covers three small modules in turn: the notification and its data node, the mapping nodes, and
// the annotations, which have to be read in a different way.
TEST_F(YangClient, StartupHelperModules) {
    ASSERT_NE(load("harvane-term-msg"), nullptr);
    ASSERT_NE(load("harvane-yangmap"), nullptr);
    const lys_module *attrs = load("harvane-attrs");
    ASSERT_NE(attrs, nullptr);

    const lysc_node *msg = find("/harvane-term-msg:term-msg");
    ASSERT_NE(msg, nullptr);
    // The kind matters as well as the name, since a container called term-msg would also be found
    // by the lookup.
    EXPECT_EQ(msg->nodetype, LYS_NOTIF);
    EXPECT_NE(find("/harvane-term-msg:term-msg/data"), nullptr);

    // The common beginning of the paths below, which go down as far as
    // "nodemap/target-keys/keymap/key-node".
    const std::string map = "/harvane-yangmap:yangmap";
    for (const char *p : {"source-module", "target-module", "nodemap/source-node",
                          "nodemap/target-node", "nodemap/auto-map",
                          "nodemap/target-keys/keymap/key-node",
                          "nodemap/target-keys/keymap/source-node",
                          "nodemap/target-keys/keymap/source-constant",
                          "nodemap/childmap/source-child", "nodemap/childmap/target-node"}) {
        EXPECT_NE(find(map + "/" + p), nullptr) << p;
    }

    // Three metadata annotations for the with-meta retrieval parameters.
    std::set<std::string> names;
    LY_ARRAY_COUNT_TYPE i;
    // Annotations are extension instances on the module and not schema nodes, so find cannot reach
    // them. The argument of each instance is the annotation's name.
    LY_ARRAY_FOR(attrs->compiled->exts, i) {
        names.insert(attrs->compiled->exts[i].argument);
    }
    // Any other extension used at the module's top level would add its argument to the set and
    // fail this comparison.
    EXPECT_EQ(names, (std::set<std::string>{"etag", "last-modified", "owner"}));
}

// The extension module: every flag the core library reads is defined there, with the
// argument the core takes for the text ones.
TEST_F(YangClient, ExtensionModuleDefinesTheCoreFlags) {
    const lys_module *ext = load("quib-qorv");
    ASSERT_NE(ext, nullptr);
    std::map<std::string, std::string> found;
    LY_ARRAY_COUNT_TYPE i;
    // This array holds the extensions the module defines. The compiled exts arrays read in other
    // tests hold the places where an extension is used.
    LY_ARRAY_FOR(ext->parsed->extensions, i) {
        const lysp_ext &e = ext->parsed->extensions[i];
        EXPECT_TRUE(e.dsc && *e.dsc) << e.name;
        // An extension without an argument has a null name, stored as an empty string so that it
        // can be compared. "help" is stored with "text" and "hidden" with an empty string.
        found[e.name] = e.argname ? e.argname : "";
    }
    const std::map<std::string, std::string> expected = {
        {"password", ""},   {"confirm-data", ""},       {"hidden", ""},
        {"hidden-from-cli", ""}, {"abstract", ""},      {"root", ""},
        {"no-table", ""},   {"force-table", ""},        {"help", "text"},
        {"info", "text"},   {"alt-description", "text"}, {"alt-name", "name"},
        {"main-parameter", "name"}};
    // Compares names and arguments in both directions, so an extension added to the module needs a
    // row above.
    EXPECT_EQ(found, expected);
}

// Tells whether the node itself carries the extension; one on its parent does not count. The
// defining module's full name is compared and not a prefix, since each importing module may choose
// its own. A node without extensions skips the loop and gives false.
bool has_ext(const lysc_node *node, const char *module, const char *name) {
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(node->exts, i) {
        const lysc_ext *def = node->exts[i].def;
        if (def && def->module && std::string(def->module->name) == module &&
            std::string(def->name) == name) {
            return true;
        }
    }
    return false;
}

// Secrets are marked, so the core never echoes, logs or prints them: each password
// leaf of the client's modules carries quib-qorv:password, and nothing else does.
TEST_F(YangClient, EveryPasswordLeafIsMarked) {
    load_client_modules();
    // The marked set takes nodes of any name or kind, while the unmarked list takes only leaves
    // called "password". Together they show both a missing mark and one in an unexpected place.
    struct Walk {
        std::set<std::string> marked;
        std::vector<std::string> unmarked;
    } walk;
    auto check = [](struct lysc_node *node, void *data, ly_bool *) -> LY_ERR {
        auto *w = static_cast<Walk *>(data);
        // The data form of the path leaves out input, output, choice and case steps. The password
        // in connect's input thus comes out as "/tessor:connect/password", the form used in the
        // expected set.
        char *path = lysc_path(node, LYSC_PATH_DATA, nullptr, 0);
        // Copied before the buffer from lysc_path is freed, with the node's bare name as the
        // fallback.
        std::string p = path ? path : node->name;
        std::free(path);
        // The mark is tested first, so a marked leaf goes into the set whatever its name. The name
        // decides only for nodes without the mark.
        if (has_ext(node, "quib-qorv", "password")) {
            w->marked.insert(p);
        } else if (node->nodetype == LYS_LEAF && std::string(node->name) == "password") {
            w->unmarked.push_back(p);
        }
        return LY_SUCCESS;
    };
    for (const char *name : kOwnModules) {
        const lys_module *mod = ly_ctx_get_module_implemented(ctx_, name);
        ASSERT_NE(mod, nullptr) << name;
        ASSERT_EQ(lysc_module_dfs_full(mod, check, &walk), LY_SUCCESS);
    }
    // Checked apart from the set below, so that a password leaf without its mark is reported by
    // path.
    EXPECT_TRUE(walk.unmarked.empty()) << join(walk.unmarked);
    const std::set<std::string> expected = {
        "/tessor:tessor/password",
        "/tessor:connect/password",
        "/tessor:enable/password",
        "/tessor:enable-password/password",
        "/tessor:user-cfg/password",
        "/tessor:saved-sessions/session/password",
        "/tessor:saved-users/userid/password",
    };
    // A new password leaf has to be marked in its module and listed above. Marking a leaf that is
    // not listed fails as well.
    EXPECT_EQ(walk.marked, expected);
    // The enable password is confirmed by the engine itself ("Re-enter password"), so
    // its leaf must not ask a second time through confirm-data.
    const lysc_node *enable = find("/tessor:enable-password/password");
    ASSERT_NE(enable, nullptr);
    EXPECT_FALSE(has_ext(enable, "quib-qorv", "confirm-data"));
}

// The commands users type with a nameless first word name their main parameter, and
// the parameter exists in the command's input.
TEST_F(YangClient, CommandsNameTheirMainParameter) {
    load_client_modules();
    // Each row pairs a command with the parameter its main-parameter extension has to name.
    const struct {
        const char *rpc;
        const char *parm;
    } cases[] = {
        {"connect", "server"},     {"sget", "target"},        {"sget-config", "target"},
        {"sget-data", "target"},   {"xget", "select"},        {"xget-config", "select"},
        {"xget-data", "select"},   {"merge", "target"},       {"replace", "target"},
        {"create", "target"},      {"delete", "target"},      {"remove", "target"},
        {"delete-all", "target"},  {"remove-all", "target"},  {"insert", "target"},
        {"action", "target"},      {"help", "command"},       {"auto-test", "target"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rpc);
        const lysc_node *rpc = find(std::string("/tessor:") + c.rpc);
        ASSERT_NE(rpc, nullptr);
        // Stays empty if the command has no main-parameter extension, so the comparison below
        // fails and shows the name that was expected.
        std::string arg;
        LY_ARRAY_COUNT_TYPE i;
        // The search is written out here because has_ext only answers yes or no, and this test
        // needs the extension's argument. Comparing the module name keeps out an extension of the
        // same name from elsewhere.
        LY_ARRAY_FOR(rpc->exts, i) {
            const lysc_ext *def = rpc->exts[i].def;
            if (def && def->module && std::string(def->module->name) == "quib-qorv" &&
                std::string(def->name) == "main-parameter" && rpc->exts[i].argument) {
                arg = rpc->exts[i].argument;
            }
        }
        EXPECT_EQ(arg, c.parm);
        // To libyang the argument is plain text and is not checked against the command's input, so
        // a parameter renamed in the module would leave it pointing at nothing. This lookup
        // catches that.
        const lysc_node *parm = find(std::string("/tessor:") + c.rpc + "/" + c.parm);
        EXPECT_NE(parm, nullptr) << "no input parameter " << c.parm;
    }
}

}  // namespace
