// Shared fixture of the engine tests: a private HOME with its ~/.velorin folder, fresh
// settings and per-user file bookkeeping, and an empty server control block registry
// when the test ends.
#ifndef VELORIN_TESTS_ENGINE_FIXTURE_H
#define VELORIN_TESTS_ENGINE_FIXTURE_H

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"

namespace etest {

inline std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const std::filesystem::path &path, const std::string &text) {
    std::ofstream(path) << text;
}

// Give 'path' a modification time 'seconds' after 'base'.
inline void set_mtime(const std::filesystem::path &path, time_t when) {
    struct utimbuf times = {when, when};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// Point HOME at a new folder under /tmp (prefix 'stem'); *old_home keeps the old value.
inline std::filesystem::path enter_private_home(const char *stem, std::string *old_home) {
    const char *old = getenv("HOME");
    *old_home = old != nullptr ? old : "";
    std::string tmpl = std::string("/tmp/") + stem + "_XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        return {};
    }
    setenv("HOME", tmpl.c_str(), 1);
    return tmpl;
}

// A pseudo-terminal for a line editor: the test types on the master, the editor reads
// and writes the slave through 'in' and 'out'. The slave starts raw, so keys typed before
// the editor takes it over reach the editor unchanged.
struct RawPty {
    int master = -1;
    FILE *in = nullptr;
    FILE *out = nullptr;

    // 0 on success, -1 when a step failed.
    int open_pty(unsigned short columns) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            return -1;
        }
        const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0) {
            return -1;
        }
        struct termios tio = {};
        if (tcgetattr(slave, &tio) != 0) {
            ::close(slave);
            return -1;
        }
        cfmakeraw(&tio);
        in = fdopen(slave, "r");
        out = fdopen(dup(slave), "w");
        if (tcsetattr(slave, TCSANOW, &tio) != 0 || in == nullptr || out == nullptr) {
            return -1;
        }
        return set_columns(columns);
    }

    int set_columns(unsigned short columns) {
        struct winsize ws = {};
        ws.ws_row = 24;
        ws.ws_col = columns;
        return ioctl(master, TIOCSWINSZ, &ws);
    }

    void close_pty() {
        if (in != nullptr) {
            fclose(in);
        }
        if (out != nullptr) {
            fclose(out);
        }
        if (master >= 0) {
            ::close(master);
        }
        in = out = nullptr;
        master = -1;
    }
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = enter_private_home("engine_home", &old_home_);
        ASSERT_FALSE(home_.empty());
        std::filesystem::create_directories(velorin_dir());
        tessor_vars_init(PROG_MODE_CLIENT, false, false);
        reset_tessor_file_bookkeeping();
    }

    void TearDown() override {
        for (;;) {
            quib::Token first;
            {
                server_cb_view_t view = all_server_cbs();
                if (view.storage->empty()) {
                    break;
                }
                first = view.storage->begin()->first;
            }
            destroy_server_cb(first);
        }
        set_default_server_cb_id(quib::Token());
        tessor_vars_cleanup();
        std::filesystem::remove_all(home_);
        setenv("HOME", old_home_.c_str(), 1);
    }

    std::filesystem::path velorin_dir() const { return home_ / ".velorin"; }

    std::filesystem::path home_;
    std::string old_home_;
};

}  // namespace etest

#endif
