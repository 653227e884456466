// File helpers of the core library's tests: a fresh folder per test, whole-file reads
// and writes.
#ifndef VELORIN_TESTS_QORV_TEST_FILES_H
#define VELORIN_TESTS_QORV_TEST_FILES_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vtest {

inline std::string read_file(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::filesystem::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// A folder named after the running test, empty at the start and removed at the end.
class TempDir {
public:
    explicit TempDir(const std::string &tag)
        : dir_(std::filesystem::temp_directory_path() /
               (tag + "_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &dir() const { return dir_; }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    // The names in the folder, sorted: what a test expects to find there and no more.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(dir_)) {
            out.push_back(e.path().filename());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::filesystem::path dir_;
};

// Another client: a child process that runs `fn` and then waits to be killed. Returns
// once `fn` is done; end it with kill_client, as a crash would (SIGKILL).
inline pid_t start_client(const std::function<void()> &fn) {
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return -1;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        fn();
        char done = 1;
        (void)!::write(fds[1], &done, 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(fds[1]);
    char done = 0;
    EXPECT_EQ(::read(fds[0], &done, 1), 1);
    ::close(fds[0]);
    return pid;
}

inline void kill_client(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace vtest

#endif
