// Runs the real vexa-app for a test: its own call record file, an optional failure
// injection, captured output, a time limit, and the exit status.
#ifndef VELORIN_TESTS_SUBAGENT_VEXA_RUNNER_H
#define VELORIN_TESTS_SUBAGENT_VEXA_RUNNER_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vtest {

// A scratch directory removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

class VexaRun {
public:
    // `fail` becomes VELORIN_STANDIN_FAIL when not empty; `env` ("NAME=value") is added to
    // the environment, replacing a variable of the same name.
    explicit VexaRun(std::vector<std::string> args, std::string fail = "",
                     std::vector<std::string> env = {});
    ~VexaRun();
    VexaRun(const VexaRun &) = delete;
    VexaRun &operator=(const VexaRun &) = delete;

    // Waits until a recorded line starts with `prefix`; false after the time limit.
    bool wait_for_line(const std::string &prefix,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));
    void send_signal(int signo);
    // Waits for the end; the exit code, or -1 (and a test failure) when the program was
    // killed by a signal or had to be stopped after the time limit.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));

    // The recorded calls, one line each, with the program's own path shown as "vexa-app".
    std::vector<std::string> calls() const;
    // Standard output and standard error of the program.
    std::string output() const;

private:
    TempDir dir_;
    std::string record_path_;
    std::string output_path_;
    pid_t pid_ = -1;
};

}  // namespace vtest

#endif
