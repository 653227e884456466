// Saving a per-user file two clients share: the three-way merge of named entries, the
// lock the savers take turns on, and the history file that keeps both clients' lines in
// time order.

#include <gtest/gtest.h>
#include <libtecla.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "pemb/tessor_file_merge.h"
#include "pemb/tessor_history.h"
#include "pemb/tessor_util.h"
#include "test_support/log_check.h"

using etest::read_file;
using etest::write_file;

namespace {

tessor_file_entries_t entries(std::initializer_list<std::pair<const char *, const char *>> list) {
    tessor_file_entries_t out;
    for (const auto &[name, text] : list) {
        out.push_back({"alias", name, text, nullptr});
    }
    return out;
}

std::string key(const char *name) { return std::string("alias") + '\0' + name; }

// "name=text" of each entry written, in order.
std::string shown(const std::vector<const tessor_file_entry_t *> &out) {
    std::string text;
    for (const auto *e : out) {
        text += (text.empty() ? "" : " ") + e->name + "=" + e->text;
    }
    return text;
}

}  // namespace

// Every way an entry can stand: unchanged, changed or deleted on either side, added by
// either, both changed alike or not. The baseline holds a..h as "0".
TEST(FileMerge, EachEntryAsTheClientsLeftIt) {
    tessor_file_baseline_t base;
    for (const char *name : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
        base.disk[key(name)] = "0";
        base.mine[key(name)] = "0";
    }
    const tessor_file_entries_t mine = entries({
        {"a", "0"},       // untouched here
        {"b", "mine"},    // changed here only
        {"d", "0"},       // deleted there only (c deleted here only)
        {"e", "mine"},    // changed on both sides, differently: the later save wins
        {"f", "same"},    // changed on both sides alike
        {"g", "mine"},    // changed here, deleted there
        {"n", "new"},     // added here
        {"x", "mine"},    // added on both sides, differently
    });                   // h deleted here, changed there: kept
    const tessor_file_entries_t disk = entries({
        {"a", "theirs"}, {"b", "0"}, {"c", "0"}, {"e", "theirs"}, {"f", "same"},
        {"h", "theirs"}, {"o", "other"}, {"x", "theirs"},
    });
    std::vector<tessor_file_conflict_t> conflicts;
    const auto out = tessor_file_merge(base, mine, disk, &conflicts);
    EXPECT_EQ(shown(out), "a=theirs b=mine e=mine f=same g=mine n=new x=mine h=theirs o=other");
    ASSERT_EQ(conflicts.size(), 4u);
    const struct {
        const char *name;
        tessor_merge_conflict_t kind;
    } want[] = {{"e", TESSOR_MERGE_BOTH_CHANGED},
                {"g", TESSOR_MERGE_DELETED_THERE},
                {"x", TESSOR_MERGE_BOTH_CHANGED},
                {"h", TESSOR_MERGE_CHANGED_THERE}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(conflicts[i].entry->name, want[i].name);
        EXPECT_EQ(conflicts[i].kind, want[i].kind) << want[i].name;
    }
}

// Without a baseline (the file was never read, or did not exist) nothing of either side
// is lost; the same name in two kinds of entry (a session and a group) are two entries.
TEST(FileMerge, NoBaselineKeepsBothSides) {
    tessor_file_entries_t mine = entries({{"a", "mine"}, {"b", "mine"}});
    mine.push_back({"group", "a", "g", nullptr});
    const tessor_file_entries_t disk = entries({{"c", "theirs"}, {"b", "mine"}, {"c", "twice"}});
    std::vector<tessor_file_conflict_t> conflicts;
    EXPECT_EQ(shown(tessor_file_merge({}, mine, disk, &conflicts)),
              "a=mine b=mine a=g c=theirs c=twice");
    EXPECT_TRUE(conflicts.empty());
}

// Two savers of one file take turns: the second waits until the first lets go.
TEST(FileMerge, SaversTakeTurnsOnTheLock) {
    std::string home;
    const auto dir = etest::enter_private_home("merge_lock", &home);
    const std::string path = (dir / "file").string();
    std::atomic<bool> second_held{false};
    std::thread second;
    {
        TessorFileLock first(path);
        ASSERT_TRUE(first.held());
        struct stat st = {};
        ASSERT_EQ(stat((path + ".lock").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        second = std::thread([&] {
            TessorFileLock lock(path);
            second_held = lock.held();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(second_held.load());
    }
    second.join();
    EXPECT_TRUE(second_held.load());
    std::filesystem::remove_all(dir);
    setenv("HOME", home.c_str(), 1);
}

namespace {

// "# YYYYMMDDhhmmss 0" for a time 'delta' seconds from now, as the line editor writes it.
std::string head(long delta) {
    const time_t when = time(nullptr) + delta;
    struct tm tm = {};
    localtime_r(&when, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    return std::string("# ") + stamp + " 0\n";
}

// The command lines of a history file, without their heads.
std::string lines_of(const std::string &text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end - pos);
        if (line.rfind("#", 0) != 0) {
            out += (out.empty() ? "" : " ") + line;
        }
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

}  // namespace

class HistoryFile : public etest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        gl_ = new_GetLine(1024, 5000);
        ASSERT_NE(gl_, nullptr);
        path_ = (velorin_dir() / ".tessor_history").string();
    }
    void TearDown() override {
        del_GetLine(gl_);
        EngineTest::TearDown();
    }
    status_t load() { return tessor_history_load(gl_, X(path_.c_str())); }
    status_t save() { return tessor_history_save(gl_, X("~/.velorin/.tessor_history")); }

    GetLine *gl_ = nullptr;
    std::string path_;
};

// Client A read the file; B saved lines since, one typed before A's and one after. A's
// save keeps B's lines and puts its own at its place in time; the line editor loads
// the result. A second save adds nothing twice.
TEST_F(HistoryFile, BothClientsLinesInTimeOrder) {
    write_file(path_, head(-3600) + "old\n");
    ASSERT_EQ(load(), STATUS_OK);
    ASSERT_EQ(gl_append_history(gl_, "mine"), 0);
    write_file(path_, head(-3600) + "old\n" + head(-60) + "b before\n" + head(3600) + "b after\n");
    ASSERT_EQ(save(), STATUS_OK);
    EXPECT_EQ(lines_of(read_file(path_)), "old b before mine b after");
    ASSERT_EQ(save(), STATUS_OK);
    EXPECT_EQ(lines_of(read_file(path_)), "old b before mine b after");

    GetLine *fresh = new_GetLine(1024, 5000);
    ASSERT_EQ(gl_load_history(fresh, path_.c_str(), "#"), 0);
    GlHistoryRange range = {};
    gl_range_of_history(fresh, &range);
    EXPECT_EQ(range.nlines, 4);
    GlHistoryLine line = {};
    ASSERT_EQ(gl_lookup_history(fresh, range.newest - 1, &line), 1);
    EXPECT_STREQ(line.line, "mine");
    del_GetLine(fresh);
}

// Without an earlier file, or one made by the other client after this one started,
// both clients' lines are there.
TEST_F(HistoryFile, NoFileBefore) {
    ASSERT_EQ(load(), STATUS_OK);  // no file yet
    ASSERT_EQ(gl_append_history(gl_, "mine"), 0);
    write_file(path_, head(-60) + "theirs\n");
    ASSERT_EQ(save(), STATUS_OK);
    EXPECT_EQ(lines_of(read_file(path_)), "theirs mine");
}

// The file keeps no more than the editor's history holds: the newest lines.
TEST_F(HistoryFile, TheNewestThatFitTheEditorStay) {
    constexpr size_t kBuffer = 100;
    del_GetLine(gl_);
    gl_ = new_GetLine(1024, kBuffer);
    ASSERT_EQ(load(), STATUS_OK);
    ASSERT_EQ(gl_append_history(gl_, "mine"), 0);
    std::string theirs;
    for (int i = 10; i < 50; ++i) {
        theirs += head(-3600 + i) + "theirs " + std::to_string(i) + "\n";
    }
    write_file(path_, theirs);
    ASSERT_EQ(save(), STATUS_OK);
    const std::string lines = lines_of(read_file(path_));
    EXPECT_NE(lines.find("theirs 49 mine"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("theirs 10"), std::string::npos) << lines;
    GlHistorySize size = {};
    gl_size_of_history(gl_, &size);
    EXPECT_LE(lines.size() + 1, size.size) << lines;  // each line and its end
}

// "history clear" drops the lines the file held when this client read it, not those
// another client saved since.
TEST_F(HistoryFile, ClearDropsWhatThisClientRead) {
    write_file(path_, head(-3600) + "old\n");
    ASSERT_EQ(load(), STATUS_OK);
    gl_clear_history(gl_, 1);
    tessor_history_cleared();
    ASSERT_EQ(gl_append_history(gl_, "mine"), 0);
    write_file(path_, head(-3600) + "old\n" + head(-60) + "theirs\n");
    ASSERT_EQ(save(), STATUS_OK);
    EXPECT_EQ(lines_of(read_file(path_)), "theirs mine");
}

namespace {

// "# <the time of the editor's newest line> 0\n", as the line editor writes it.
std::string head_of_newest(GetLine *gl) {
    GlHistoryRange range = {};
    gl_range_of_history(gl, &range);
    GlHistoryLine typed = {};
    struct tm tm = {};
    char stamp[32] = "";
    if (range.nlines > 0 && gl_lookup_history(gl, range.newest, &typed) == 1 &&
        localtime_r(&typed.timestamp, &tm) != nullptr) {
        strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    }
    return std::string("# ") + stamp + " 0\n";
}

}  // namespace

// Two clients typed the same line in the same second; the other one saved first. This
// client's save keeps both lines (they are counted, not matched as a set), and a second
// save adds none.
TEST_F(HistoryFile, TheSameLineInTheSameSecondFromTwoClients) {
    ASSERT_EQ(load(), STATUS_OK);  // no file yet
    ASSERT_EQ(gl_append_history(gl_, "history save"), 0);
    write_file(path_, head_of_newest(gl_) + "history save\n");
    for (int save_count = 1; save_count <= 2; ++save_count) {
        SCOPED_TRACE(save_count);
        ASSERT_EQ(save(), STATUS_OK);
        EXPECT_EQ(lines_of(read_file(path_)), "history save history save");
    }
}

// This client's save read another client's line; then this client typed the same line
// in the same second: its next save adds it beside the other's. The line typed must
// fall in the second of the other's, which a second's turn between the two can miss:
// then the case is set up again.
TEST_F(HistoryFile, AnotherClientsLineReadInASaveIsNotThisClientsLine) {
    bool same_second = false;
    for (int attempt = 0; attempt < 5 && !same_second; ++attempt) {
        std::filesystem::remove(path_);
        gl_clear_history(gl_, 1);
        ASSERT_EQ(load(), STATUS_OK);
        ASSERT_EQ(gl_append_history(gl_, "probe"), 0);
        const std::string theirs = head_of_newest(gl_) + "quit\n";
        gl_clear_history(gl_, 1);
        ASSERT_EQ(load(), STATUS_OK);
        write_file(path_, theirs);
        ASSERT_EQ(save(), STATUS_OK);  // reads the other's line, has nothing of its own
        ASSERT_EQ(gl_append_history(gl_, "quit"), 0);
        same_second = head_of_newest(gl_) + "quit\n" == theirs;
    }
    ASSERT_TRUE(same_second);
    ASSERT_EQ(save(), STATUS_OK);
    EXPECT_EQ(lines_of(read_file(path_)), "quit quit");
}
