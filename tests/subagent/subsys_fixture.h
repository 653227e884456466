// Shared set-up of the transport tests: a clean environment per case, a unique server-root
// id with its map file and its local socket under /tmp, the management-server test peer
// listening there (and on a loopback TCP port), and readers for the trace and the peer.
#ifndef VELORIN_TESTS_SUBAGENT_SUBSYS_FIXTURE_H
#define VELORIN_TESTS_SUBAGENT_SUBSYS_FIXTURE_H

#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "subagent/subsys.h"
#include "test_mgmt_socket.h"
#include "vexa_runner.h"

namespace stest {

using velorin::testing::MgmtSocketOptions;
using velorin::testing::MgmtSocketPeer;
using velorin::testing::PeerConnection;

// Sets variables for the life of the object and puts the old values back after; every
// variable the transport reads starts unset.
class EnvGuard {
public:
    EnvGuard();
    ~EnvGuard();
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;
    void set(const std::string &name, const std::string &value);
    void set_all(const std::vector<std::pair<std::string, std::string>> &vars);
    void unset(const std::string &name);

private:
    void remember(const std::string &name);  // the value to put back, on first touch
    std::map<std::string, std::optional<std::string>> saved_;
};

// Peer options for a mode, with the reply (mode answer) or byte count (send, reset).
MgmtSocketOptions peer_mode(const std::string &mode, const std::string &reply = "",
                            size_t count = 0);

// A server-root id no other test or process uses.
std::string unique_srid();

// One management server as the transport finds it: map file "* * <srid>" (named by
// SERVER_ROOT_MAPFILE through `env`), the peer on "/tmp/qorvserver.<srid>.sock" and a TCP port.
class PeerWorld {
public:
    explicit PeerWorld(EnvGuard &env, MgmtSocketOptions opts = {});
    const std::string &srid() const { return srid_; }
    const std::string &dir() const { return dir_.path(); }
    MgmtSocketPeer &peer() { return peer_; }
    std::string trace_path() const { return dir_.path() + "/trace.log"; }

private:
    vtest::TempDir dir_;
    std::string srid_;
    MgmtSocketPeer peer_;
};

// Arguments that turn the trace on at `level` into `path`.
class TraceArgs {
public:
    TraceArgs(const std::string &path, int level);
    int argc() const { return static_cast<int>(ptrs_.size()) - 1; }
    char **argv() { return ptrs_.data(); }

private:
    std::vector<std::string> args_;
    std::vector<char *> ptrs_;
};

// A forked child's exit code; -1 when a signal ended it or it was killed after 20 s.
int wait_exit(pid_t pid);

std::string read_file(const std::string &path);
size_t count_of(const std::string &text, const std::string &what);
// FNV-1a 64 as the peer reports it: "<bytes> <hex>".
std::string fnv_text(const std::string &data);

}  // namespace stest

#endif
