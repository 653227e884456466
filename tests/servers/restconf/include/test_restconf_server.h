// Launcher of the RESTCONF test server (velorin-restconf-test-server, tests/servers/restconf)
// for C++ tests.
//
// What it is for: a GoogleTest program starts the server as a child process on a
// free loopback port, learns the port from its "ready <port>" line, steers it through
// control lines on its stdin (faults, notifications, datastore reset and dump) and stops
// it with SIGTERM. The server ends by itself when this process dies (end of its stdin), so
// a crashed test leaves nothing running. What it is not: an HTTP client; tests talk
// RESTCONF through the manager library (or their own sockets).
//
// Link the CMake target `velorin_restconf_test_server` to get this header and the
// server's path (VELORIN_RESTCONF_SERVER, compiled in), so the server is found from the
// build alone.
//
// Control lines (answered by one "ok ..." or "error ..." line), see src/main.cpp:
//   fault mode=none|slow|bad-status|malformed-body|close-mid-body [arg=A] [times=N] [match=S]
//   notify [count=N] [interval=SECONDS] [message=TEXT] [end=1]
//   drop-streams | wait-streams [count=N] [timeout=SECONDS] | reset | dump
//
// start() ignores SIGPIPE in the whole process: a write to a server that died must fail
// with EPIPE rather than kill the test (libcurl wants the same).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace velorin_test {

// Runs a program (looked up on PATH) with stdin, stdout and stderr on /dev/null and waits
// for it; returns its exit status, or -1 when it could not run or ended by a signal.
inline int run_quiet(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes a self-signed certificate for 127.0.0.1 (and "localhost") and its key in 'dir'
// with openssl; the certificate doubles as the CA file a client trusts.
inline bool make_test_certificate(const std::string &dir, std::string *cert, std::string *key) {
  std::string c = dir + "/restconf-cert.pem", k = dir + "/restconf-key.pem";
  int rc = run_quiet({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                      "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", k, "-out", c,
                      "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                      "subjectAltName=IP:127.0.0.1,DNS:localhost"});
  if (rc != 0) return false;
  if (cert) *cert = c;
  if (key) *key = k;
  return true;
}

// Path of the server binary.
inline std::string restconf_server_binary() { return VELORIN_RESTCONF_SERVER; }

class RestconfServer {
 public:
  RestconfServer() = default;
  ~RestconfServer() { stop(); }
  RestconfServer(const RestconfServer &) = delete;
  RestconfServer &operator=(const RestconfServer &) = delete;

  // Starts the server with the given options, e.g. {"--user", "u", "--password", "p",
  // "--datastore", file, "--tls-cert", cert, "--tls-key", key}. Waits for the ready line;
  // false (with 'error' set when given) when the server did not come up in time. The
  // wait is long: a whole test suite on a loaded machine starts many programs at once,
  // and a server that dies says so at once (its stdout closes).
  bool start(const std::vector<std::string> &options, std::string *error = nullptr,
             int timeout_ms = 120000) {
    if (pid_ > 0) return fail(error, "already started");
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return fail(error, "pipe failed");
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return fail(error, "pipe failed");
    }
    std::vector<std::string> argv = {restconf_server_binary(), "--stdin-control"};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      close_pipes();
      return fail(error, "cannot run " + argv[0]);
    }
    std::string line;
    if (!read_line(&line, timeout_ms) || line.rfind("ready ", 0) != 0) {
      stop();
      return fail(error, "server did not start: '" + line + "'");
    }
    port_ = std::atoi(line.c_str() + 6);
    return true;
  }

  int port() const { return port_; }
  bool running() const { return pid_ > 0 && kill(pid_, 0) == 0; }

  // Sends one control line and returns the answer ("ok ..." or "error ..."), or "" when
  // the server is gone or silent for 'timeout_ms'.
  std::string control(const std::string &line, int timeout_ms = 15000) {
    if (to_child_ < 0) return "";
    std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(to_child_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return "";
      done += static_cast<size_t>(n);
    }
    std::string answer;
    return read_line(&answer, timeout_ms) ? answer : "";
  }

  // SIGTERM, then up to 10 s for a clean exit (SIGKILL after that). Returns the exit
  // status (0: clean), 128 + signal when killed, -1 when nothing was running.
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t got = 0;
    while ((got = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (got == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    port_ = 0;
    close_pipes();
    if (got < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  static bool fail(std::string *error, const std::string &text) {
    if (error) *error = text;
    return false;
  }

  void close_pipes() {
    if (to_child_ >= 0) close(to_child_);
    if (from_child_ >= 0) close(from_child_);
    to_child_ = from_child_ = -1;
    buffer_.clear();
  }

  // One line from the server's stdout, without its newline.
  bool read_line(std::string *line, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        *line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return false;
      pollfd p = {from_child_, POLLIN, 0};
      int rc = poll(&p, 1, static_cast<int>(left));
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) return false;
      char chunk[4096];
      ssize_t n = read(from_child_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *line = buffer_;
        return false;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int port_ = 0;
  std::string buffer_;
};

}  // namespace velorin_test
