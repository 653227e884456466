// Two clients on one home: each adds, changes or deletes aliases, global variables,
// saved profiles, test suites and history lines, then they quit one after the other, in
// both orders, with and without files there before. Nothing one client saved is lost to
// the other's save; where both changed one entry, the later save wins and says so.
//
// Client B is the engine in a child process; client A is the engine of this process, so
// that what A says at its exit can be read.

#include <gtest/gtest.h>
#include <libtecla.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine_started.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_control.h"
#include "test_support/log_check.h"

namespace fs = std::filesystem;

namespace {

// Each line as if typed at the prompt: into the history, then run. FALSE when one failed.
bool type_lines(const std::vector<std::string> &lines) {
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) {
        return false;
    }
    bool ok = true;
    for (const std::string &text : lines) {
        if (server_cb->cli_gl != nullptr) {
            gl_append_history(server_cb->cli_gl, text.c_str());
        }
        std::vector<xmlChar> line(text.begin(), text.end());
        line.push_back(0);
        ok = tessor_run_line(server_cb, server_cb->cur_session_cb, line.data(), false) ==
                 STATUS_OK &&
             ok;
    }
    return ok;
}

// Client B: an engine in a child process on the same home. It starts at once, types
// its lines when told, and quits when told.
class OtherClient {
public:
    explicit OtherClient(const std::vector<std::string> &lines) {
        int ready[2];
        int go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]);
            _exit(child(lines, ready[1], go[0]));
        }
        close(ready[1]);
        close(go[0]);
        ready_ = ready[0];
        go_ = go[1];
    }

    ~OtherClient() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(ready_);
        close(go_);
    }

    // TRUE once the child started.
    bool started() { return answer(); }
    // TRUE once the child ran every line.
    bool type() { return tell('t') && answer(); }

    // Quit and wait for the end: the child's exit status (0: its lines and its exit ran).
    int quit() {
        int status = -1;
        if (!tell('q') || waitpid(pid_, &status, 0) != pid_) {
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static int child(const std::vector<std::string> &lines, int ready, int go) {
        const auto say = [ready](bool ok) {
            const char c = ok ? 'y' : 'n';
            return write(ready, &c, 1) == 1;
        };
        const auto heard = [go]() {
            char c = 0;
            return read(go, &c, 1) == 1 ? c : 0;
        };
        bool ok = etest::start_engine(false) == STATUS_OK;
        if (!say(ok) || heard() != 't') {
            _exit(3);
        }
        ok = type_lines(lines) && ok;
        if (!say(ok) || heard() != 'q') {
            _exit(3);
        }
        tessor_cleanup();
        return ok ? 0 : 1;
    }
    bool tell(char c) { return pid_ > 0 && write(go_, &c, 1) == 1; }
    bool answer() {
        char c = 0;
        return pid_ > 0 && read(ready_, &c, 1) == 1 && c == 'y';
    }

    pid_t pid_ = -1;
    int ready_ = -1;
    int go_ = -1;
};

bool has(const std::string &text, const std::string &what) {
    return text.find(what) != std::string::npos;
}

class SharedHome : public ::testing::Test {
protected:
    void SetUp() override { etest::enter_engine_home(&root_, &old_home_); }

    void TearDown() override {
        if (a_running_) {
            tessor_cleanup();
        }
        fs::remove_all(root_);
        setenv("HOME", old_home_.c_str(), 1);
    }

    fs::path dir() const { return root_ / "home" / ".velorin"; }
    std::string file(const char *name) const { return etest::read_file(dir() / name); }
    void put(const char *name, const std::string &text) const {
        etest::write_file(dir() / name, text);
    }

    // Client A, in this process.
    void start_a() {
        ASSERT_EQ(etest::start_engine(false), STATUS_OK);
        a_running_ = true;
    }
    void quit_a() {
        a_running_ = false;
        tessor_cleanup();
    }

    // Both clients start (each reads the files), B types its lines, A types its own;
    // then they quit in the order asked.
    void run_both(const std::vector<std::string> &a, const std::vector<std::string> &b,
                  bool a_quits_first) {
        OtherClient other(b);
        ASSERT_TRUE(other.started());
        start_a();
        ASSERT_TRUE(other.type());
        ASSERT_TRUE(type_lines(a));
        if (a_quits_first) {
            quit_a();
        }
        EXPECT_EQ(other.quit(), 0);
        if (!a_quits_first) {
            quit_a();
        }
    }

    void clear_home() const {
        fs::remove_all(dir());
        fs::create_directories(dir());
    }

    fs::path root_;
    std::string old_home_;
    bool a_running_ = false;
};

const std::vector<std::string> kLinesA = {
    "alias a1=get-config",
    "$$ga = from-a",
    "user-cfg create=ua user-name=alice no-password",
    "device-cfg create=da server=10.0.0.1",
    "schema-server-cfg create=sa user-id=ua device-id=da",
    "event-handler-cfg create=ha module-name=m event-name=e shell-script=/bin/true",
};
const std::vector<std::string> kLinesB = {
    "alias b1=sget",
    "$$gb = from-b",
    "user-cfg create=ub user-name=bob no-password",
    "device-cfg create=db server=10.0.0.2",
    "schema-server-cfg create=sb user-id=ub device-id=db",
    "event-handler-cfg create=hb module-name=m event-name=e shell-script=/bin/true",
};

}  // namespace

namespace {

using lines_t = std::vector<std::string>;

// One kind of shared file for a reload: the file before; the file another program left
// once this client started (empty: none) and what this client types then; the file B's
// save left; the line that reloads the file; the file C's save left when C changed p and
// when C deleted it; what A changes instead of p; how the file shows C's p, any p and
// A's change; how a warning about p starts.
struct reload_case_t {
    const char *kind;
    const char *file;
    std::string before;
    std::string first;
    lines_t a_first;
    std::string b_saved;
    std::string reload;
    std::string c_changed;
    std::string c_deleted;
    lines_t a_other;
    std::string c_text;
    std::string p_text;
    std::string a_text;
    std::string warned;
};

std::string vars_file(const char *name, const char *value) {
    return std::string("<vars xmlns=\"urn:velorin:params:xml:ns:yang:tessor\"><var><name>") +
           name + "</name><value>" + value + "</value></var></vars>\n";
}

std::string suite_text(const std::string &name, const std::string &value) {
    return "  test-suite " + name + " {\n    run-test t\n    test t {\n      step s {\n"
           "        command \"$x = " + value + "\"\n      }\n    }\n  }\n";
}

std::string suites_file(const std::string &name, const std::string &value) {
    return "test-suites {\n" + suite_text(name, value) + "}\n";
}

}  // namespace

// Each client's additions are in every file after both quit, whichever quits first,
// whether the files were there before (their entries stay) or not.
TEST_F(SharedHome, BothClientsAdditionsStay) {
    for (const bool files_before : {false, true}) {
        for (const bool a_first : {true, false}) {
            SCOPED_TRACE(std::string(files_before ? "files before" : "no files") +
                         (a_first ? ", A quits first" : ", B quits first"));
            clear_home();
            if (files_before) {
                put(".tessor_aliases", "p=get\n");
                put("tessor_uservars.xml",
                    "<vars xmlns=\"urn:velorin:params:xml:ns:yang:tessor\"><var><name>gp</name>"
                    "<value>pre</value></var></vars>\n");
                put(".tessor_users.conf", "saved-users {\n  userid up {\n    user pat\n"
                                          "    no-password\n  }\n}\n");
                put(".tessor_devices.conf",
                    "saved-devices {\n  device dp {\n    server 10.0.0.9\n  }\n}\n");
                put(".tessor_history", "# 20200101000000 0\nold line\n");
            }
            run_both(kLinesA, kLinesB, a_first);
            const struct {
                const char *file;
                std::vector<const char *> texts;
                const char *before;
            } want[] = {
                {".tessor_aliases", {"a1=get-config\n", "b1=sget\n"}, "p=get\n"},
                {"tessor_uservars.xml", {"from-a", "from-b"}, "<name>gp</name>"},
                {".tessor_users.conf", {"userid ua", "userid ub"}, "userid up"},
                {".tessor_devices.conf", {"device da", "device db"}, "device dp"},
                {".tessor_schema_servers.conf", {"schema-server-id sa", "schema-server-id sb"},
                 nullptr},
                {".tessor_event_handlers.conf", {"eventid ha", "eventid hb"}, nullptr},
                {".tessor_history", {"alias a1=get-config\n", "alias b1=sget\n"}, "old line\n"},
            };
            for (const auto &w : want) {
                const std::string text = file(w.file);
                for (const char *what : w.texts) {
                    EXPECT_TRUE(has(text, what)) << w.file << " lacks " << what << "\n" << text;
                }
                if (w.before != nullptr) {
                    EXPECT_EQ(has(text, w.before), files_before) << w.file << "\n" << text;
                }
            }
        }
    }
}

// What one client deletes is gone after both quit, in both orders; the other client's
// additions stay.
TEST_F(SharedHome, DeletionsStick) {
    for (const bool a_first : {true, false}) {
        SCOPED_TRACE(a_first ? "A quits first" : "B quits first");
        clear_home();
        put(".tessor_aliases", "p=get\nq=sget\n");
        put(".tessor_sessions.conf",
            "saved-sessions {\n  session sp {\n    user u\n    no-password\n    server h\n  }\n"
            "  session sq {\n    user u\n    no-password\n    server h\n  }\n}\n");
        run_both({"unset p", "session-cfg delete=sp"}, {"alias b1=sget"}, a_first);
        const std::string aliases = file(".tessor_aliases");
        EXPECT_FALSE(has(aliases, "p=")) << aliases;
        EXPECT_TRUE(has(aliases, "q=sget\n")) << aliases;
        EXPECT_TRUE(has(aliases, "b1=sget\n")) << aliases;
        const std::string sessions = file(".tessor_sessions.conf");
        EXPECT_FALSE(has(sessions, "session sp")) << sessions;
        EXPECT_TRUE(has(sessions, "session sq")) << sessions;
    }
}

// Both change one alias and one global differently: the later save wins and says so;
// entries only one of them changed keep that change.
TEST_F(SharedHome, TheLaterWriteWinsAndSaysSo) {
    put(".tessor_aliases", "p=get\nq=get\n");
    put("tessor_uservars.xml",
        "<vars xmlns=\"urn:velorin:params:xml:ns:yang:tessor\"><var><name>gp</name>"
        "<value>pre</value></var></vars>\n");
    run_both({"alias p=get-config", "$$gp = by-a"}, {"alias p=sget", "alias q=sget", "$$gp = by-b"},
             false);
    EXPECT_EQ(file(".tessor_aliases"), "p=get-config\nq=sget\n");
    const std::string vars = file("tessor_uservars.xml");
    EXPECT_TRUE(has(vars, "by-a")) << vars;
    EXPECT_FALSE(has(vars, "by-b")) << vars;
    const std::string said = vtest::logged_text();
    EXPECT_TRUE(has(said, "alias 'p' was also changed by another client; this client's version "
                          "is saved in '" + (dir() / ".tessor_aliases").string() + "'"))
        << said;
    EXPECT_TRUE(has(said, "global variable 'gp' was also changed by another client")) << said;
    EXPECT_FALSE(has(said, "'q'")) << said;
}

// Test suites each client saved to the test-suites file are both there, with the suite
// the file had before, in both orders.
TEST_F(SharedHome, BothClientsTestSuitesStay) {
    const auto suite = [](const std::string &name) { return suite_text(name, "1"); };
    for (const bool a_first : {true, false}) {
        SCOPED_TRACE(a_first ? "A quits first" : "B quits first");
        clear_home();
        put("tessor_tests.conf", "test-suites {\n" + suite("pre") + "}\n");
        const fs::path a = root_ / "a.conf";
        const fs::path b = root_ / "b.conf";
        etest::write_file(a, "test-suites {\n" + suite("sa") + "}\n");
        etest::write_file(b, "test-suites {\n" + suite("sb") + "}\n");
        run_both({"test-suite load=" + a.string(), "test-suite save"},
                 {"test-suite load=" + b.string(), "test-suite save"}, a_first);
        const std::string text = file("tessor_tests.conf");
        for (const char *name : {"test-suite pre", "test-suite sa", "test-suite sb"}) {
            EXPECT_TRUE(has(text, name)) << name << "\n" << text;
        }
    }
}

// One client alone: a devices file that loads only up to a bad entry keeps that entry and
// the ones after it through an explicit save (they are the file's, not deleted here).
TEST_F(SharedHome, AnExplicitSaveKeepsWhatTheLoadDidNotTake) {
    put(".tessor_devices.conf", "saved-devices {\n  device d1 {\n    server 10.0.0.1\n  }\n"
                                "  device d2 {\n    ncport 830\n  }\n"
                                "  device d3 {\n    server 10.0.0.3\n  }\n}\n");
    vtest::expect_logged_error("saved device missing 'server' element");
    vtest::expect_logged_error("device 'd2' not loaded");
    vtest::expect_logged_error("load configured devices file failed");
    start_a();
    ASSERT_TRUE(type_lines({"device-cfg create=d4 server=10.0.0.4", "devices-cfg save"}));
    const std::string text = file(".tessor_devices.conf");
    for (const char *name : {"device d1", "device d2", "device d3", "device d4"}) {
        EXPECT_TRUE(has(text, name)) << name << "\n" << text;
    }
}

// A name the file holds on two lines: the later line is the one loaded, and a save (here
// at quit, after another alias was added) keeps it rather than the earlier one.
TEST_F(SharedHome, AnAliasOnTwoLinesKeepsTheLaterOne) {
    put(".tessor_aliases", "x=get\nx=sget\n");
    start_a();
    ASSERT_TRUE(type_lines({"alias y=get"}));
    quit_a();
    EXPECT_EQ(file(".tessor_aliases"), "x=sget\ny=get\n");
}

// A default file that does not parse now is not written over by a save: what it holds
// may be another client's, or the user's own mending.
TEST_F(SharedHome, AFileThatDoesNotParseIsNotWrittenOver) {
    const std::string broken = "saved-users {\n  userid u1 {\n    user alice\n";
    put(".tessor_users.conf", broken);
    // The load at start-up, then the save: the parser names the file each time.
    vtest::expect_logged_error("missing '}'");
    vtest::expect_logged_error("not loaded");
    vtest::expect_logged_error("load configured users file failed");
    start_a();
    ASSERT_TRUE(type_lines({"user-cfg create=u9 user-name=zed no-password"}));
    vtest::expect_logged_error("missing '}'");
    vtest::expect_logged_error("cannot be read (");
    vtest::expect_logged_error("Save users to");
    vtest::expect_logged_error("");  // the list command's own line end
    EXPECT_FALSE(type_lines({"users-cfg save"}));
    EXPECT_EQ(file(".tessor_users.conf"), broken);
}

// A read p, B saved p since, A reloaded the file, then C changed (or deleted) p, and A
// saves after a change of another entry: C's change stays, and A says nothing of p. The
// reload's values are what A's save compares with, not those of A's first read. B and C
// are the files their saves leave. A test suite loads only when this client holds none
// of the file's names, so A reads p in its own save (after a delete), not holding it,
// and reloads it from there.
TEST_F(SharedHome, AReloadIsTheBaselineOfTheNextSave) {
    const fs::path q = root_ / "q.conf";
    etest::write_file(q, suites_file("q", "mine"));
    const reload_case_t cases[] = {
        {"aliases", ".tessor_aliases", "p=get\n", "", {}, "p=sget\n", "aliases load",
         "p=xget\n", "", {"alias z=get"}, "p=xget\n", "p=", "z=get\n", "alias 'p'"},
        {"global variables", "tessor_uservars.xml", vars_file("gp", "get"), "", {},
         vars_file("gp", "sget"), "uservars load", vars_file("gp", "xget"),
         "<vars xmlns=\"urn:velorin:params:xml:ns:yang:tessor\"></vars>\n", {"$$gz = mine"},
         "<value>xget</value>", "<name>gp</name>", "<value>mine</value>",
         "global variable 'gp'"},
        {"test suites", "tessor_tests.conf", suites_file("s", "get"),
         "test-suites {\n" + suite_text("s", "get") + suite_text("p", "get") + "}\n",
         {"test-suite delete suite-name=s"}, suites_file("p", "sget"), "test-suite load",
         suites_file("p", "xget"), "test-suites {\n}\n",
         {"test-suite load=" + q.string(), "test-suite save"}, "$x = xget", "test-suite p",
         "test-suite q", "test-suite 'p'"},
    };
    for (const auto &c : cases) {
        for (const bool c_deletes : {false, true}) {
            SCOPED_TRACE(std::string(c.kind) + (c_deletes ? ", C deletes p" : ", C changes p"));
            clear_home();
            put(c.file, c.before);
            start_a();
            if (!c.first.empty()) {
                put(c.file, c.first);
            }
            ASSERT_TRUE(type_lines(c.a_first));
            put(c.file, c.b_saved);
            ASSERT_TRUE(type_lines({c.reload}));
            put(c.file, c_deletes ? c.c_deleted : c.c_changed);
            const size_t said_before = vtest::logged_text().size();
            ASSERT_TRUE(type_lines(c.a_other));
            quit_a();
            const std::string text = file(c.file);
            EXPECT_TRUE(has(text, c.a_text)) << text;
            if (c_deletes) {
                EXPECT_FALSE(has(text, c.p_text)) << text;
            } else {
                EXPECT_TRUE(has(text, c.c_text)) << text;
            }
            const std::string said = vtest::logged_text().substr(said_before);
            EXPECT_FALSE(has(said, c.warned)) << said;
        }
    }
}

// A load takes its values and the next save's baseline from one read of the file: a
// second read could see another client's save that the values do not hold.
TEST_F(SharedHome, ALoadReadsTheFileOnce) {
    start_a();
    put(".tessor_aliases", "p=get\n");
    put("tessor_uservars.xml", vars_file("gp", "get"));
    put("tessor_tests.conf", suites_file("p", "get"));
    put(".tessor_history", "# 20200101000000 0\nold line\n");
    const struct {
        const char *file;
        const char *line;
    } loads[] = {
        {".tessor_aliases", "aliases load"},
        {"tessor_uservars.xml", "uservars load"},
        {"tessor_tests.conf", "test-suite load"},
        {".tessor_history", "history load"},
    };
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const auto &load : loads) {
        SCOPED_TRACE(load.line);
        // With the reads and closes watched too, two reads are two opens: the kernel
        // merges only events alike that follow each other.
        const int wd = inotify_add_watch(fd, (dir() / load.file).c_str(),
                                         IN_OPEN | IN_ACCESS | IN_CLOSE);
        ASSERT_GE(wd, 0);
        ASSERT_TRUE(type_lines({load.line}));
        // The kernel queued each open as it happened; the command has returned.
        int opens = 0;
        alignas(struct inotify_event) char buf[4096];
        ssize_t got = 0;
        while ((got = read(fd, buf, sizeof buf)) > 0) {
            for (char *p = buf; p < buf + got;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(p);
                opens += event->wd == wd && (event->mask & IN_OPEN) != 0 ? 1 : 0;
                p += sizeof(struct inotify_event) + event->len;
            }
        }
        EXPECT_EQ(opens, 1);
        inotify_rm_watch(fd, wd);
    }
    close(fd);
}
