// The "cache" command on a started engine: the delete walk by revision, and clear.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine_started.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cache.h"
#include "pemb/tessor_vars.h"
#include "qorv/qorvmod.h"
#include "test_support/log_check.h"

namespace {

namespace fs = std::filesystem;

// Fixture that starts with two cached copies, "a" with a revision and "b" without, so both kinds
// of lookup can be tried through the command. Both come from one source file.
class CacheCommand : public etest::EngineStarted {
protected:
    void SetUp() override {
        EngineStarted::SetUp();
        tessor_vars_get_cfgvars()->autoload_cache = true;
        tessor_vars_get_cfgvars()->batchmode = true;   // no prompts on this terminal
        src_ = root_ / "src.yang";
        std::ofstream(src_) << "module x { namespace \"urn:x\"; prefix x; }\n";
        dir_ = C(qorvmod_get_modcache_dir());
        ASSERT_EQ(copy_module_to_cache(X("a"), X("2020-01-01"), X(src_.c_str())), STATUS_OK);
        ASSERT_EQ(copy_module_to_cache(X("b"), nullptr, X(src_.c_str())), STATUS_OK);
    }
    fs::path src_;
    fs::path dir_;
};

// The rows share one cache and depend on their order. The first three must delete nothing, not
// even "a" when its revision is left out or differs. The last two then remove one copy each, which
// is why the index is empty at the end.
TEST_F(CacheCommand, DeleteWalk) {
    struct Case {
        const char *line;
        status_t res;
        const char *gone;      // file removed, nullptr: none
        const char *logged;    // error text expected, nullptr: none
    } cases[] = {
        {"cache delete=a", STATUS_NOT_FOUND, nullptr, "not deleted from cache"},
        {"cache delete=a revision=2021-01-01", STATUS_NOT_FOUND, nullptr, "not deleted from cache"},
        {"cache delete=nothere", STATUS_NOT_FOUND, nullptr, "not deleted from cache"},
        {"cache delete=a revision=2020-01-01", STATUS_OK, "a@2020-01-01.yang", nullptr},
        {"cache delete=b", STATUS_OK, "b.yang", nullptr},
    };
    for (const Case &c : cases) {
        if (c.logged != nullptr) {
            // The expected error is announced before the command runs, as the text is logged
            // during the run.
            vtest::expect_logged_error(c.logged);
        }
        EXPECT_EQ(run(c.line), c.res) << c.line;
        if (c.gone != nullptr) {
            EXPECT_FALSE(fs::exists(dir_ / c.gone)) << c.line;
        }
    }
    EXPECT_TRUE(dlq_empty(get_modsavedcacheQ()));
}

// SetUp's two copies are what gets cleared, so an empty folder and index are a real change here.
TEST_F(CacheCommand, ClearEmptiesFolderAndIndex) {
    EXPECT_EQ(run("cache clear"), STATUS_OK);
    EXPECT_TRUE(fs::is_empty(dir_));
    EXPECT_TRUE(dlq_empty(get_modsavedcacheQ()));
}

}  // namespace
