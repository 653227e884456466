// tessor_tab_fill on the engine connected in-process to the NETCONF test server, with the
// copy of running fetched: (line, cursor) -> the candidates in the order found.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "pemb/tessor_config.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_tab.h"
#include "sessions_fixture.h"

namespace {


class TabFill : public stest::SessionsTest {
protected:
    static constexpr int kAtEnd = INT_MIN;

    void SetUp() override {
        SessionsTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        start_server();
        ASSERT_NE(open_session(), nullptr);
        ASSERT_EQ(session_cb_->state, MGR_STATE_READY);
        ASSERT_EQ(start_autoconfig_retrieval(server_cb_, session_cb_), STATUS_OK);
        ASSERT_TRUE(run_until([&] { return session_cb_->config_tree != nullptr; }));
    }

    // Each candidate as the text it completes to: the typed word's rest and what follows.
    std::vector<std::string> fill(const std::string &line, int cursor = kAtEnd) {
        yangWordCompletion *list = tessor_tab_fill(
            server_cb_, line.c_str(), cursor == kAtEnd ? static_cast<int>(line.size()) : cursor);
        std::vector<std::string> out;
        if (list == nullptr) {
            out.push_back("<NULL>");
            return out;
        }
        for (uint32_t i = 0; i < list->count; ++i) {
            const yang_cpl_item_t &item = list->items[i];
            EXPECT_EQ(item.line, line.c_str()) << line;
            out.push_back(std::string(item.suffix != nullptr ? item.suffix : "") + item.cont_suffix);
        }
        yang_cpl_free(list);
        return out;
    }

    static bool has(const std::vector<std::string> &got, const std::string &want) {
        return std::find(got.begin(), got.end(), want) != got.end();
    }

    // (line, candidates that must be there, candidates that must not)
    struct Case {
        const char *line;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };

    void check(const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            const std::vector<std::string> got = fill(c.line);
            for (const std::string &want : c.present) {
                EXPECT_TRUE(has(got, want)) << c.line << " lacks " << want << ": "
                                            << ::testing::PrintToString(got);
            }
            for (const std::string &unwanted : c.absent) {
                EXPECT_FALSE(has(got, unwanted)) << c.line << " has " << unwanted;
            }
        }
    }
};

TEST_F(TabFill, CommandLines) {
    check({
        // Server commands carry "*" (the line editor drops it from a lone candidate).
        {"get-c", {"onfig* "}, {"onfig "}},
        {"sget-c", {"onfig "}, {"onfig* "}},
        // A typed "*" is not part of the word.
        {"get-con*", {"fig* "}, {}},
        {"sget ", {"target=", "with-defaults=", "depth="}, {}},
        {"sget target=/x ", {"depth="}, {"target=", "urltarget="}},
        {"sget with-defaults=re", {"port-all ", "port-all-tagged "}, {"trim "}},
        {"sget-config /", {"settings", "user"}, {"stats"}},
        {"sget /", {"settings", "stats"}, {}},
        {"get | ", {"begin ", "include ", "exclude ", "redirect ", "display "}, {}},
        {"get | display xml | ", {"include ", "begin "}, {"display "}},
        // The client module's configuration-mode keywords are no server commands.
        {"", {"get-config* ", "gotop ", "apply ", "return ", "no ", "do ", "config-commit "},
         {"gotop* ", "apply* ", "return* ", "no* ", "do* ", "config-commit* "}},
    });
}

// A parameter naming a datastore (a container holding a choice of empty leaves) offers
// those leaves by name; its other leaves (a URL) are no names to offer.
TEST_F(TabFill, DatastoreParameterValues) {
    check({
        {"sget-config source=", {"running ", "candidate ", "startup "}, {"url "}},
        {"sget-config source=ru", {"nning "}, {"ndidate "}},
        {"get-config source=", {"running "}, {"url "}},
        {"copy-config target=", {"running "}, {"url "}},
        {"lock target=", {"running "}, {}},
    });
    // Control: a parameter with a type still offers its type's values.
    EXPECT_TRUE(has(fill("sget with-defaults=tr"), "im "));
}

TEST_F(TabFill, HostCursorOutsideTheLineIsRefused) {
    EXPECT_EQ(fill("sget", 5), std::vector<std::string>{"<NULL>"});
    EXPECT_EQ(fill("sget", -2), std::vector<std::string>{"<NULL>"});
    EXPECT_FALSE(fill("sget", 4).empty());
    // Several "*": the cursor moves back by each removed before it, never past the copy.
    const std::vector<std::string> got = fill("g*et-con*");
    EXPECT_TRUE(has(got, "fig* ")) << got.size();
}

// show server-commands: only the commands that run on the server, on the help list.
TEST_F(TabFill, ServerCommandListing) {
    ASSERT_EQ(tessor_show_server_commands(server_cb_), STATUS_OK);
    const completion_state_t &state = server_cb_->completion_state;
    std::vector<std::string> names;
    for (auto *bp = static_cast<obj_backptr_t *>(dlq_firstEntry(&state.help_backptrQ));
         bp != nullptr; bp = static_cast<obj_backptr_t *>(dlq_nextEntry(bp))) {
        names.push_back(C(obj_get_name(bp->obj)));
        EXPECT_TRUE(obj_is_rpc(bp->obj)) << names.back();
    }
    EXPECT_TRUE(has(names, "get-config")) << ::testing::PrintToString(names);
    EXPECT_TRUE(has(names, "edit-config"));
    EXPECT_FALSE(has(names, "sget"));
    EXPECT_FALSE(has(names, "connect"));
    EXPECT_FALSE(has(names, "gotop"));
    EXPECT_FALSE(has(names, "apply"));
    EXPECT_FALSE(state.server_cmd_listing);
}

TEST_F(TabFill, ConfigurationMode) {
    start_config_mode(server_cb_, session_cb_);
    ASSERT_TRUE(session_cb_->config_mode);
    check({
        {"", {"interfaces ", "settings ", "exit ", "return ", "no ", "do ", "gotop "},
         {"apply ", "saved-devices "}},
        {"interfaces interface ", {"eth0 ", "lo0 "}, {}},
        {"interfaces interface e", {"th0 "}, {"lo0 "}},
        {"settings uplink ", {"eth0 ", "lo0 "}, {}},
        {"settings logging level ", {"debug ", "info ", "warning ", "error "}, {}},
        {"no settings hostname ", {}, {"velorin-test "}},
        // A typed quote is completed and closed; the bare rest would not end it.
        {"settings hostname \"ve", {"lorin-test\" "}, {"lorin-test "}},
        {"interfaces interface \"", {"eth0\" ", "lo0\" "}, {"eth0 "}},
        {"interfaces interface \"e", {"th0\" "}, {"lo0\" "}},
        {"settings mtu 1500 ", {}, {"exit "}},
    });
    // The current value first.
    const std::vector<std::string> hostname = fill("settings hostname ");
    ASSERT_FALSE(hostname.empty());
    EXPECT_EQ(hostname.front(), "velorin-test ");
    // ... and only there, also when the type's values hold it again (a leafref).
    const std::vector<std::string> uplink = fill("settings uplink ");
    ASSERT_FALSE(uplink.empty());
    EXPECT_EQ(uplink.front(), "eth0 ");
    EXPECT_EQ(std::count(uplink.begin(), uplink.end(), "eth0 "), 1);
    exit_config_mode(server_cb_, session_cb_);
}

// A data path completes in the forms the manual writes it: as a parameter's value, after
// a key predicate, and inside one with the keys of the entries running holds.
TEST_F(TabFill, DataPathsInEveryForm) {
    check({
        {"sget target=/in", {"terfaces"}, {}},
        {"merge target=/interfaces/in", {"terface"}, {}},
        {"sget-config target=/", {"interfaces", "settings"}, {"stats"}},
        {"sget /interfaces/interface[name='eth0']/", {"type", "enabled"}, {}},
        {"sget /interfaces/interface[name='eth0']/ty", {"pe"}, {}},
        {"sget /interfaces/interface[name=\"eth0\"]/ty", {"pe"}, {}},
        {"sget /interfaces/interface[name=", {"'eth0']", "'lo0']"}, {}},
        {"sget /interfaces/interface[name='", {"eth0']", "lo0']"}, {}},
        {"sget /interfaces/interface[name='e", {"th0']"}, {"o0']"}},
        {"sget /interfaces/interface[name=\"l", {"o0\"]"}, {"o0']"}},
        // An unquoted start cannot take the quote it needs.
        {"sget /interfaces/interface[name=e", {}, {"th0']", "th0"}},
        {"sget /interfaces/interface[name='eth0']", {}, {"/"}},
        // A path given alone fills its parameter: the others are offered.
        {"sget /interfaces ", {"depth=", "with-defaults="}, {"target=", "urltarget="}},
        // A file name is no data path.
        {"run script=/", {}, {"interfaces", "settings"}},
    });
}

// One rule for an identity typed without its module: the one the type accepts among the
// session's modules. Completion offers it so; the type's base is no value.
TEST_F(TabFill, BareIdentities) {
    start_config_mode(server_cb_, session_cb_);
    ASSERT_TRUE(session_cb_->config_mode);
    check({
        {"interfaces interface eth0 type ethernetC", {"smacd "}, {}},
        {"interfaces interface eth0 type softwareL", {"oopback "}, {}},
        {"interfaces interface eth0 type inter", {}, {"face-type "}},
        // The identity above every IANA type only groups them: no value to offer.
        {"interfaces interface eth0 type iana-", {}, {"interface-type "}},
        // A typed module prefix is kept: the identities of that module follow it.
        {"interfaces interface eth0 type ianaift:", {"ethernetCsmacd "}, {"iana-interface-type "}},
        {"interfaces interface eth0 type ianaift:ethernetC", {"smacd "}, {}},
    });
    exit_config_mode(server_cb_, session_cb_);
    obj_template_t *top = find_top_obj(session_cb_, X("interfaces"));
    obj_template_t *list = top != nullptr ? find_child_obj(session_cb_, top, X("interface"), nullptr)
                                          : nullptr;
    obj_template_t *type = list != nullptr ? find_child_obj(session_cb_, list, X("type"), nullptr)
                                           : nullptr;
    ASSERT_NE(type, nullptr);
    // What is offered bare parses back to the identity offered, in the module that has it.
    status_t res = STATUS_OK;
    val_value_t *val = val_make_simval_obj(type, X("ethernetCsmacd"), &res);
    ASSERT_NE(val, nullptr);
    EXPECT_EQ(res, STATUS_OK);
    EXPECT_STREQ(C(xmlns_get_module(val->idref_nsid)), "iana-if-type");
    val_free_value(val);
    val = val_make_simval_obj(type, X("interface-type"), &res);
    EXPECT_NE(res, STATUS_OK);
    val_free_value(val);
}

}  // namespace
