// Runs the real vexa-app for a test.

#include "vexa_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Starts a program as a child process with a controlled environment and collects what it leaves
// behind in a scratch directory. The constructor forks and executes it, with both output streams
// sent to one file. The child's call record goes to a second file, which the waiting and reading
// methods open afresh on each call, so they work during the run and after it. The process id is
// the shared state: it is positive only while a child remains to be reaped.
extern char **environ;

namespace vtest {

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X characters in place, so the template must be a writable string.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vexa-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
    }
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

VexaRun::VexaRun(std::vector<std::string> args, std::string fail, std::vector<std::string> extra)
    : record_path_(dir_.path() + "/calls.log"), output_path_(dir_.path() + "/output.txt") {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string &x) {
            // Including the equals sign forces a whole-name match: HOME is replaced by "HOME=/x"
            // but not by "HOMEDIR=/x".
            return x.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (entry.rfind("VELORIN_STANDIN_", 0) != 0 && !replaced) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    env.push_back("VELORIN_STANDIN_LOG=" + record_path_);
    if (!fail.empty()) {
        env.push_back("VELORIN_STANDIN_FAIL=" + fail);
    }
    args.insert(args.begin(), VEXA_APP_PATH);

    // These arrays only borrow the strings' buffers, so args and env must not change from here
    // until execve.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const int out = ::open(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        ADD_FAILURE() << "cannot create " << output_path_;
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    if (pid_ < 0) {
        ADD_FAILURE() << "fork failed";
    }
}

VexaRun::~VexaRun() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool VexaRun::wait_for_line(const std::string &prefix, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // A zero limit returns false without reading the record.
    while (std::chrono::steady_clock::now() < end) {
        for (const std::string &line : calls()) {
            if (line.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void VexaRun::send_signal(int signo) {
    // kill treats zero and negative ids as groups of processes, so only a positive id may reach
    // it.
    ASSERT_GT(pid_, 0);
    ASSERT_EQ(::kill(pid_, signo), 0);
}

int VexaRun::wait_exit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) {
        ADD_FAILURE() << "vexa-app is not running";
        return -1;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        // WNOHANG gives 0 while the child runs. Polling before the deadline check means even a
        // zero limit notices a child that has already ended.
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            break;
        }
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            ADD_FAILURE() << "vexa-app did not end in time; output:\n" << output();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The child is reaped and its id may be reused, so clearing it keeps the destructor from
    // killing an unrelated process.
    pid_ = -1;
    if (!WIFEXITED(status)) {
        ADD_FAILURE() << "vexa-app ended by signal " << WTERMSIG(status) << "; output:\n"
                      << output();
        return -1;
    }
    return WEXITSTATUS(status);
}

// A record file that does not exist yet gives an empty list.
std::vector<std::string> VexaRun::calls() const {
    std::vector<std::string> lines;
    std::ifstream in(record_path_);
    std::string line;
    const std::string self = std::string("\t") + VEXA_APP_PATH;
    while (std::getline(in, line)) {
        if (line.rfind("fendra_init\t", 0) == 0) {
            const std::size_t at = line.find(self);
            if (at != std::string::npos) {
                line.replace(at, self.size(), "\tvexa-app");
            }
        }
        lines.push_back(line);
    }
    return lines;
}

std::string VexaRun::output() const {
    std::ifstream in(output_path_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vtest
