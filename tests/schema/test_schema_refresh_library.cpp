// The refresh-library command: the session's module list rebuilt from the search path
// as it is now, the program-wide module library left as it was, the log level restored.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine_fixture.h"
#include "pemb/tessor.h"
#include "pemb/tessor_refresh_library.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/log.h"
#include "qorv/qorvmod.h"
#include "test_support/log_check.h"

namespace {


// Turns a result queue into one string of "module@revision=source " pieces in queue order, so two
// states can be compared as text. The "@" stays when there is no revision: rl-beta begins as
// "rl-beta@", which is what the test below searches for. Without a source the "=" part is dropped.
std::string listing(dlq_hdrT *q) {
    std::string out;
    for (auto *sr = static_cast<qorvmod_search_result_t *>(dlq_firstEntry(q)); sr != nullptr;
         sr = static_cast<qorvmod_search_result_t *>(dlq_nextEntry(sr))) {
        out += std::string(C(sr->module)) + "@" + (sr->revision != nullptr ? C(sr->revision) : "") +
               (sr->source != nullptr ? std::string("=") + C(sr->source) : "") + " ";
    }
    return out;
}

// Fixture that points the module search path at an empty folder of its own and gives the command a
// session and a server record. Search path and log level are process-wide, so TearDown puts the
// path back and sets the level to info.
class RefreshLibraryTest : public etest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        mods_ = home_ / "mods";
        std::filesystem::create_directories(mods_);
        // Copied as text before the path is replaced, so it does not depend on the engine's own
        // string. A path that was not set is kept as "" and handed back as null.
        saved_modpath_ = qorvmod_get_modpath() != nullptr ? C(qorvmod_get_modpath()) : "";
        ASSERT_EQ(qorvmod_set_modpath(X(mods_.c_str())), STATUS_OK);
        session_ = new_session_cb(nullptr, nullptr);
        ASSERT_NE(session_, nullptr);
        server_cb_ = get_server_cb(create_server_cb(X("default"), false), false);
        ASSERT_NE(server_cb_, nullptr);
    }
    void TearDown() override {
        free_session_cb(session_);
        (void)qorvmod_set_modpath(saved_modpath_.empty() ? nullptr : X(saved_modpath_.c_str()));
        // ReportAndLevelPerLogLevel ends with debug4 set, which would otherwise carry over into
        // later tests.
        log_set_log_level(LOG_LEVEL_INFO);
        EngineTest::TearDown();
    }
    // Writes a minimal module under the matching file name, such as rl-alpha@2024-01-01.yang, or
    // rl-beta.yang for a null revision. The namespace is "urn:example:" plus the name, which the
    // debug4 listing is checked for. The prefix is the name's first two characters.
    void add_module(const std::string &name, const char *revision) {
        std::string file = name + (revision != nullptr ? std::string("@") + revision : "") + ".yang";
        etest::write_file(mods_ / file,
                          "module " + name + " {\n  namespace \"urn:example:" + name +
                              "\";\n  prefix " + name.substr(0, 2) + ";\n" +
                              (revision != nullptr
                                   ? std::string("  revision ") + revision + ";\n"
                                   : std::string()) +
                              "}\n");
    }
    status_t refresh() { return do_refresh_library(server_cb_, session_, nullptr, nullptr, 0); }

    std::filesystem::path mods_;
    std::string saved_modpath_;
    session_cb_t *session_ = nullptr;
    server_cb_t *server_cb_ = nullptr;
};

TEST_F(RefreshLibraryTest, SessionListFollowsTheFolderAndLibraryStays) {
    add_module("rl-alpha", "2024-01-01");
    ASSERT_EQ(refresh(), STATUS_OK);
    const std::string first = listing(&session_->searchresultQ);
    EXPECT_NE(first.find("rl-alpha@2024-01-01"), std::string::npos) << first;
    EXPECT_EQ(first.find("rl-beta"), std::string::npos) << first;

    // The library is recorded just before the folder changes, as text and as a count, to show that
    // the next refresh touches only the session's list.
    const std::string library_before = listing(get_modlibQ());
    const uint32_t library_count = dlq_count(get_modlibQ());
    add_module("rl-beta", nullptr);
    // One file is added and another removed before a single refresh, so that refresh has to handle
    // both changes.
    std::filesystem::remove(mods_ / "rl-alpha@2024-01-01.yang");
    ASSERT_EQ(refresh(), STATUS_OK);
    const std::string second = listing(&session_->searchresultQ);
    // Emptied first, then refilled: the removed file's entry is gone, not kept twice.
    EXPECT_EQ(second.find("rl-alpha"), std::string::npos) << second;
    EXPECT_NE(second.find("rl-beta@"), std::string::npos) << second;
    EXPECT_EQ(listing(get_modlibQ()), library_before);
    EXPECT_EQ(dlq_count(get_modlibQ()), library_count);
}

// The two reports exclude each other: debug2 and debug3 give the "Updated" line, debug4 gives the
// listing instead, and info gives neither. The OK line appears at all four levels.
TEST_F(RefreshLibraryTest, ReportAndLevelPerLogLevel) {
    add_module("rl-gamma", nullptr);
    struct Case {
        log_debug_t level;
        bool listing;   // the debug4 listing
        bool updated;   // the debug2/debug3 line
    } cases[] = {{LOG_LEVEL_INFO, false, false},
                 {LOG_LEVEL_DEBUG2, false, true},
                 {LOG_LEVEL_DEBUG3, false, true},
                 {LOG_LEVEL_DEBUG4, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        log_set_log_level(c.level);
        // Created anew in each round, so the text holds only the output of this level's refresh.
        vtest::LogCapture capture;
        ASSERT_EQ(refresh(), STATUS_OK);
        // The level must be the same after the command as before it, whatever the command does to
        // it while it runs.
        EXPECT_EQ(log_get_log_level(), c.level);
        const std::string &out = capture.text();
        EXPECT_NE(out.find("\n   OK\n"), std::string::npos) << out;
        // Comparing "was found" with the expected flag checks both directions: the text must be
        // there in the debug4 row and absent in the other three.
        EXPECT_EQ(out.find("Module search Q:") != std::string::npos, c.listing) << out;
        // A module without revision is listed with "none".
        EXPECT_EQ(out.find("\nrl-gamma, rev: none, ns: urn:example:rl-gamma, source: ") !=
                      std::string::npos,
                  c.listing)
            << out;
        EXPECT_EQ(out.find("Updated the session_cb->searchresultQ") != std::string::npos,
                  c.updated)
            << out;
    }
}

TEST_F(RefreshLibraryTest, EmptySearchPathStillOk) {
    add_module("rl-delta", nullptr);
    ASSERT_EQ(refresh(), STATUS_OK);
    ASSERT_FALSE(dlq_empty(&session_->searchresultQ));   // positive control
    // This was the only module file the test put into the folder, so the second refresh searches a
    // folder without modules.
    std::filesystem::remove(mods_ / "rl-delta.yang");
    vtest::LogCapture capture;
    ASSERT_EQ(refresh(), STATUS_OK);
    EXPECT_NE(capture.text().find("\n   OK\n"), std::string::npos);
    // Only the rl-delta entry has to be gone. The list is not required to be empty.
    EXPECT_EQ(listing(&session_->searchresultQ).find("rl-delta"), std::string::npos);
}

}  // namespace
