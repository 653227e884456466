// Help output: what each help function shows in each mode, and unknown modules.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qorv/help.h"
#include "test_conf_env.h"
#include "test_support/log_check.h"


namespace {

// Runs the help functions and looks for telling pieces of what they write. Help goes to the log,
// so capture() empties the logged text, runs the call and returns what was logged since; has()
// then searches that text. The checks pin which details a mode adds or leaves out, not the layout,
// and print the captured text when they fail.
class Help : public conftest::ConfTest {
protected:
    std::string capture(const std::function<void()> &fn) {
        vtest::clear_logged_text();
        fn();
        return vtest::logged_text();
    }
};

bool has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(Help, ObjectHelpByMode) {
    std::string brief = capture([&] { help_object(rpc, HELP_MODE_BRIEF); });
    EXPECT_TRUE(has(brief, "rpc do-it")) << brief;
    EXPECT_TRUE(has(brief, "leaf target")) << brief;
    EXPECT_FALSE(has(brief, "units:")) << brief;
    std::string full = capture([&] { help_object(top, HELP_MODE_FULL); });
    EXPECT_TRUE(has(full, "container tessor")) << full;
    EXPECT_TRUE(has(full, "units: percent")) << full;
    EXPECT_TRUE(has(full, "Share of the load.")) << full;
    // Marks the depth: FULL goes down to this leaf, while NORMAL below stops before it.
    EXPECT_TRUE(has(full, "leaf level")) << "full mode shows the whole subtree\n" << full;
    std::string normal = capture([&] { help_object(top, HELP_MODE_NORMAL); });
    EXPECT_FALSE(has(normal, "leaf level")) << normal;
    // A choice is no level of the data: its members show where it does.
    EXPECT_TRUE(has(normal, "case ssh")) << normal;
    EXPECT_TRUE(has(normal, "leaf tls-port")) << normal;
}

TEST_F(Help, ModuleAndProgramHelp) {
    std::string mod_brief = capture([&] { help_data_module(mod, HELP_MODE_BRIEF); });
    EXPECT_TRUE(has(mod_brief, "module: tq-conf")) << mod_brief;
    EXPECT_TRUE(has(mod_brief, "do-nothing")) << mod_brief;
    // The namespace line tells the modes apart: BRIEF leaves it out and FULL below shows it.
    EXPECT_FALSE(has(mod_brief, "namespace:")) << mod_brief;
    std::string mod_full = capture([&] { help_data_module(mod, HELP_MODE_FULL); });
    EXPECT_TRUE(has(mod_full, "namespace: urn:velorin:test:tq-conf")) << mod_full;
    EXPECT_TRUE(has(mod_full, "percent")) << mod_full;

    std::string prog;
    // The status is checked inside the lambda because capture() hands back only the text.
    prog = capture([&] { EXPECT_EQ(help_program_module(X("tq-conf"), HELP_MODE_NORMAL), 0); });
    EXPECT_TRUE(has(prog, "Command Line Parameters")) << prog;
    EXPECT_TRUE(has(prog, "leaf log-file")) << prog;
    EXPECT_TRUE(has(prog, "Where the log goes.")) << prog;
    EXPECT_TRUE(has(prog, "Commands")) << prog;
    EXPECT_EQ(help_program_module(X("no-such-module"), HELP_MODE_BRIEF), STATUS_MODULE_NOT_FOUND);
}

TEST_F(Help, TypeHelpAndModeNames) {
    typ_template_t *typ = qorv_find_type(mod, X("percent"));
    ASSERT_NE(typ, nullptr);
    std::string full = capture([&] { help_type(typ, HELP_MODE_FULL); });
    EXPECT_TRUE(has(full, "type percent")) << full;
    EXPECT_TRUE(has(full, "base type: uint8")) << full;
    EXPECT_TRUE(has(full, "range: 0..100")) << full;
    EXPECT_TRUE(has(full, "A share of a whole.")) << full;
    // Modes run from 1 for brief to 3 for full, with normal as 2. A number outside them, such as
    // 9, gives an empty string and not null, which EXPECT_STREQ would tell apart; an unknown name
    // gives 0, which is none of the three.
    EXPECT_STREQ(reinterpret_cast<const char *>(help_cvt_enum(1)), "brief");
    EXPECT_STREQ(reinterpret_cast<const char *>(help_cvt_enum(3)), "full");
    EXPECT_STREQ(reinterpret_cast<const char *>(help_cvt_enum(9)), "");
    EXPECT_EQ(help_cvt_str(X("normal")), 2u);
    EXPECT_EQ(help_cvt_str(X("verbose")), 0u);
}
