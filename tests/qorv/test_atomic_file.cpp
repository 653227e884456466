// Atomic replacement of user files: modes, symbolic links, failures that must leave the
// old file and no temporary behind, and targets written in place.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qorv/atomic_file.h"
#include "qorv/conf.h"
#include "qorv/file_open.h"
#include "qorv/json_wr.h"
#include "qorv/val.h"
#include "qorv/xml_wr.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using vtest::read_file;
using vtest::write_file;

mode_t mode_of(const fs::path &p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Replaces `path` with `text` through the C interface; returns the commit's status.
status_t replace(const std::string &path, const std::string &text) {
    atomic_file_t *af = nullptr;
    status_t res = atomic_file_begin(path.c_str(), &af);
    if (res != STATUS_OK) return res;
    EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), atomic_file_fp(af)), text.size());
    return atomic_file_commit(af);
}

class AtomicFileTest : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return tmp_.path(name); }
    std::vector<std::string> names() const { return tmp_.names(); }
    vtest::TempDir tmp_{"qorv_atomic"};
    const fs::path &dir_ = tmp_.dir();
};

TEST_F(AtomicFileTest, ReplacedFileKeepsItsModeAndNewFilesArePrivate) {
    struct Case {
        const char *name;
        bool exists;
        mode_t before;
        mode_t after;
    };
    const Case cases[] = {
        {"new.txt", false, 0, 0600},
        {"shared.txt", true, 0644, 0644},
        {"group.txt", true, 0640, 0640},
        {"readonly.txt", true, 0400, 0400},
        {"exec.sh", true, 0755, 0755},
    };
    const mode_t old_umask = ::umask(022);  // a new file must not take 0644 from it
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = path(c.name);
        if (c.exists) {
            write_file(p, "old");
            ASSERT_EQ(::chmod(p.c_str(), c.before), 0);
        }
        ASSERT_EQ(replace(p, "new"), STATUS_OK);
        EXPECT_EQ(read_file(p), "new");
        EXPECT_EQ(mode_of(p), c.after);
    }
    ::umask(old_umask);
    EXPECT_EQ(names().size(), std::size(cases));  // no temporary left behind
}

// Files that hold passwords end private whatever mode they were found with, and
// whatever the umask (000 included).
TEST_F(AtomicFileTest, PrivateReplacementEndsAt0600) {
    const mode_t befores[] = {0644, 0666, 0640, 0755, 0400, 0600};
    for (mode_t mask : {mode_t{022}, mode_t{0}}) {
        const mode_t old_umask = ::umask(mask);
        for (mode_t before : befores) {
            SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask << " before " << before);
            std::string p = path("secret.conf");
            write_file(p, "old");
            ASSERT_EQ(::chmod(p.c_str(), before), 0);
            qorv::AtomicFile f;
            ASSERT_EQ(f.begin(p, true), STATUS_OK);
            ASSERT_TRUE(f.write("new"));
            ASSERT_EQ(f.commit(), STATUS_OK);
            EXPECT_EQ(read_file(p), "new");
            EXPECT_EQ(mode_of(p), 0600u);
        }
        std::string fresh = path("fresh.conf");
        qorv::AtomicFile f;
        ASSERT_EQ(f.begin(fresh, true), STATUS_OK);
        ASSERT_EQ(f.commit(), STATUS_OK);
        EXPECT_EQ(mode_of(fresh), 0600u);
        ::unlink(fresh.c_str());
        ::umask(old_umask);
    }
    EXPECT_EQ(names().size(), 1u);  // no temporary left behind
}

TEST_F(AtomicFileTest, SymbolicLinksAreFollowedAndKept) {
    fs::create_directories(dir_ / "real");
    write_file(dir_ / "real" / "conf", "old");
    ::chmod(path("real/conf").c_str(), 0640);
    fs::create_symlink("real/conf", dir_ / "rel");          // relative to its folder
    fs::create_symlink(path("rel"), dir_ / "chain");          // a link to a link
    fs::create_symlink("real/later", dir_ / "dangling");     // names a file not made yet

    ASSERT_EQ(replace(path("chain"), "via chain"), STATUS_OK);
    EXPECT_TRUE(fs::is_symlink(dir_ / "chain"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "rel"));
    EXPECT_EQ(read_file(dir_ / "real" / "conf"), "via chain");
    EXPECT_EQ(mode_of(dir_ / "real" / "conf"), 0640u);

    qorv::AtomicFile f;
    ASSERT_EQ(f.begin(path("dangling")), STATUS_OK);
    EXPECT_EQ(std::string(f.target()), path("real/later"));
    EXPECT_EQ(std::string(f.write_path()).rfind(path("real/later.tmp"), 0), 0u);
    ASSERT_TRUE(f.write("made"));
    ASSERT_EQ(f.commit(), STATUS_OK);
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
    EXPECT_EQ(read_file(dir_ / "real" / "later"), "made");
    EXPECT_EQ(mode_of(dir_ / "real" / "later"), 0600u);

    fs::create_symlink("loop2", dir_ / "loop1");
    fs::create_symlink("loop1", dir_ / "loop2");
    EXPECT_NE(replace(path("loop1"), "x"), STATUS_OK);

    std::vector<std::string> want = {"chain", "dangling", "loop1", "loop2", "real", "rel"};
    EXPECT_EQ(names(), want);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 2);
}

TEST_F(AtomicFileTest, FailuresLeaveTheOldFileAndNoTemporary) {
    const std::string p = path("data.conf");
    write_file(p, "old");

    {  // Dropped explicitly, and by the RAII owner going out of scope.
        atomic_file_t *af = nullptr;
        ASSERT_EQ(atomic_file_begin(p.c_str(), &af), STATUS_OK);
        std::fputs("half", atomic_file_fp(af));
        atomic_file_abort(af);
        qorv::AtomicFile f;
        ASSERT_EQ(f.begin(p), STATUS_OK);
        ASSERT_TRUE(f.write("half"));
    }
    EXPECT_EQ(read_file(p), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"data.conf"});

    {  // The disk fills up mid-write (file size limit): the flush before the rename fails.
        struct rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        auto prev = std::signal(SIGXFSZ, SIG_IGN);
        qorv::AtomicFile f;
        ASSERT_EQ(f.begin(p), STATUS_OK);
        struct rlimit small = old;
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        f.write(std::string(64 * 1024, 'x'));
        status_t res = f.commit();
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, prev);
        EXPECT_NE(res, STATUS_OK);
    }
    EXPECT_EQ(read_file(p), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"data.conf"});

    {  // The rename fails: the target became a folder that is not empty meanwhile.
        const std::string d = path("taken");
        qorv::AtomicFile f;
        ASSERT_EQ(f.begin(d), STATUS_OK);
        ASSERT_TRUE(f.write("new"));
        fs::create_directories(fs::path(d) / "inside");
        EXPECT_NE(f.commit(), STATUS_OK);
        EXPECT_TRUE(fs::is_directory(fs::path(d) / "inside"));
        fs::remove_all(d);
    }
    EXPECT_EQ(names(), std::vector<std::string>{"data.conf"});

    // Nothing to start: the folder is missing, the target is a folder, no name at all.
    errno = 0;
    atomic_file_t *af = reinterpret_cast<atomic_file_t *>(1);
    EXPECT_NE(atomic_file_begin(path("missing/f.conf").c_str(), &af), STATUS_OK);
    EXPECT_EQ(errno, ENOENT);  // callers name the system's reason
    EXPECT_EQ(af, nullptr);
    EXPECT_NE(atomic_file_begin(dir_.c_str(), &af), STATUS_OK);
    EXPECT_EQ(atomic_file_begin("", &af), STATUS_INTERNAL_PTR);
    EXPECT_EQ(atomic_file_begin(nullptr, &af), STATUS_INTERNAL_PTR);
    EXPECT_EQ(atomic_file_commit(nullptr), STATUS_INTERNAL_PTR);
    atomic_file_abort(nullptr);
    EXPECT_EQ(names(), std::vector<std::string>{"data.conf"});
}

TEST_F(AtomicFileTest, DevicesAreWrittenInPlace) {
    qorv::AtomicFile f;
    ASSERT_EQ(f.begin("/dev/null"), STATUS_OK);
    EXPECT_STREQ(f.write_path(), "/dev/null");
    ASSERT_TRUE(f.write("discarded"));
    EXPECT_EQ(f.commit(), STATUS_OK);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // A link to a device is written through, the link stays.
    fs::create_symlink("/dev/null", dir_ / "sink");
    EXPECT_EQ(replace(path("sink"), "gone"), STATUS_OK);
    EXPECT_TRUE(fs::is_symlink(dir_ / "sink"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(names(), std::vector<std::string>{"sink"});
}

// A FIFO named as a file blocks a plain open until its other end comes, maybe never.
// Every kind of path is opened at once or refused with a reason, under either rule.
TEST_F(AtomicFileTest, SpecialFilesAreOpenedWithoutWaitingOrRefused) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    write_file(dir_ / "plain", "text");
    fs::create_directory(dir_ / "folder");
    const struct {
        std::string path;
        int flags;
        qorv_file_accept_t accept;
        int err;  // 0: opened
    } cases[] = {
        {path("plain"), O_RDONLY, QORV_FILE_REGULAR, 0},
        {path("new"), O_WRONLY | O_CREAT, QORV_FILE_REGULAR, 0},
        {path("fifo"), O_RDONLY, QORV_FILE_REGULAR, QORV_ENOTREG},
        {path("fifo"), O_WRONLY, QORV_FILE_REGULAR, QORV_ENOTREG},
        {path("folder"), O_RDONLY, QORV_FILE_REGULAR, QORV_ENOTREG},
        {"/dev/null", O_RDONLY, QORV_FILE_REGULAR, QORV_ENOTREG},
        {path("missing/x"), O_RDONLY, QORV_FILE_REGULAR, ENOENT},
        // No reader: refused, not waited for.
        {path("fifo"), O_WRONLY, QORV_FILE_STREAM, ENXIO},
        {"/dev/null", O_WRONLY, QORV_FILE_STREAM, 0},
        {path("folder"), O_WRONLY, QORV_FILE_STREAM, QORV_ENOTREG},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path + " flags " + std::to_string(c.flags));
        errno = 0;
        const int fd = qorv_file_open(c.path.c_str(), c.flags, 0600, c.accept);
        if (c.err == 0) {
            ASSERT_GE(fd, 0) << qorv_file_strerror(errno);
            // Handed back blocking, so that a reader that is there gets every byte.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            ::close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.err) << qorv_file_strerror(errno);
        }
    }
    EXPECT_STREQ(qorv_file_strerror(QORV_ENOTREG), "not a regular file");
    EXPECT_STREQ(qorv_file_strerror(ENXIO), "no reader on the pipe");
    EXPECT_EQ(qorv_file_check(path("fifo").c_str(), QORV_FILE_STREAM), 0);
    EXPECT_EQ(qorv_file_check(path("fifo").c_str(), QORV_FILE_REGULAR), QORV_ENOTREG);

    // With a reader the FIFO takes what is written, as a redirect to a pipe should.
    const int reader = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    FILE *fp = qorv_file_fopen(path("fifo").c_str(), "w", QORV_FILE_STREAM);
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(std::fputs("piped", fp), 1);
    ASSERT_EQ(std::fclose(fp), 0);
    char buf[16] = {};
    EXPECT_EQ(::read(reader, buf, sizeof buf - 1), 5);
    EXPECT_STREQ(buf, "piped");
    ::close(reader);
}

// The atomic writer's in-place write of a FIFO does not wait for a reader, and per-user
// files (ATOMIC_FILE_REGULAR) refuse anything but a regular file, leaving it as it was.
TEST_F(AtomicFileTest, FifoTargetsAreRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_symlink(path("fifo"), dir_ / "link");
    const struct {
        const char *name;
        unsigned options;
        int err;
    } cases[] = {
        {"fifo", 0, ENXIO},
        {"link", 0, ENXIO},
        {"fifo", ATOMIC_FILE_REGULAR, QORV_ENOTREG},
        {"link", ATOMIC_FILE_REGULAR | ATOMIC_FILE_PRIVATE, QORV_ENOTREG},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " options " + std::to_string(c.options));
        qorv::AtomicFile f;
        errno = 0;
        EXPECT_NE(f.begin(path(c.name), c.options), STATUS_OK);
        EXPECT_EQ(errno, c.err);
    }
    qorv::AtomicFile dev;
    EXPECT_NE(dev.begin("/dev/null", ATOMIC_FILE_REGULAR), STATUS_OK);
    EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
    EXPECT_EQ(names(), (std::vector<std::string>{"fifo", "link"}));
}

// The library's writers of user files all replace through it: behind a link, with the
// mode kept, and /dev/null stays a device (replacing it would break the whole machine).
TEST_F(AtomicFileTest, UserFileWritersReplaceThroughIt) {
    val_value_t *v = val_new_value();
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(val_set_name(v, reinterpret_cast<const xmlChar *>("note")), STATUS_OK);
    v->btyp = QORV_BT_STRING;
    ASSERT_EQ(val_set_string(v, reinterpret_cast<const xmlChar *>("hello")), STATUS_OK);
    auto X = [](const std::string &p) { return reinterpret_cast<const xmlChar *>(p.c_str()); };
    struct Writer {
        const char *name;
        std::function<status_t(const std::string &)> write;
    };
    const Writer writers[] = {
        {"xml", [&](const std::string &p) {
             return xml_wr_file(X(p), v, nullptr, false, true, true, false, false, 0, 2);
         }},
        {"json", [&](const std::string &p) { return json_wr_file2(X(p), v, 0, 2, false); }},
        {"conf", [&](const std::string &p) { return conf_write_val_file(X(p), v, 2); }},
    };
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.name);
        const std::string real = path(std::string(w.name) + ".real");
        const std::string link = path(std::string(w.name) + ".link");
        write_file(real, "old");
        ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
        fs::create_symlink(real, link);
        EXPECT_EQ(w.write(link), STATUS_OK);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_NE(read_file(real).find("hello"), std::string::npos) << read_file(real);
        EXPECT_EQ(mode_of(real), 0640u);
        EXPECT_EQ(w.write("/dev/null"), STATUS_OK);
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
    EXPECT_EQ(names().size(), 2 * std::size(writers));  // no temporary left behind
    val_free_value(v);
}

// A save killed with -9 leaves its temporary file beside the target; the next start
// removes it, but never the temporary file of a save still running in another client,
// nor a file that only looks like one.
TEST_F(AtomicFileTest, TemporaryFilesOfDeadWritersAreRemoved) {
    const std::string target = path(".tessor_sessions.conf");
    write_file(target, "old");
    pid_t client = vtest::start_client([&] {
        atomic_file_t *af = nullptr;
        if (atomic_file_begin(target.c_str(), &af) == STATUS_OK) {
            std::fputs("half of it", atomic_file_fp(af));
            std::fflush(atomic_file_fp(af));
        }
    });
    ASSERT_EQ(names().size(), 2u);
    EXPECT_EQ(atomic_file_clean_stale(target.c_str()), 0);  // its writer still runs
    vtest::kill_client(client);

    atomic_file_t *live = nullptr;
    ASSERT_EQ(atomic_file_begin(target.c_str(), &live), STATUS_OK);
    write_file(path(".tessor_sessions.conf.tmp12345"), "x");
    write_file(path(".tessor_users.conf.tmpABCDEF"), "x");
    fs::create_symlink(target, path(".tessor_sessions.conf.tmpLINKED"));
    ASSERT_EQ(names().size(), 6u);
    EXPECT_EQ(atomic_file_clean_stale(target.c_str()), 1);
    EXPECT_EQ(names().size(), 5u);

    std::fputs("new", atomic_file_fp(live));
    EXPECT_EQ(atomic_file_commit(live), STATUS_OK);
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(atomic_file_clean_stale(nullptr), 0);
}

}  // namespace
