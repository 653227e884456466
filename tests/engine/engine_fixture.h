// Shared fixture of the engine tests: a private HOME with its ~/.velorin folder, fresh
// settings and per-user file bookkeeping, and an empty server control block registry
// when the test ends.
#ifndef VELORIN_TESTS_ENGINE_FIXTURE_H
#define VELORIN_TESTS_ENGINE_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/qorvmod.h"

namespace etest {

inline const xmlChar *X(const char *text) { return reinterpret_cast<const xmlChar *>(text); }
inline const char *C(const xmlChar *text) { return reinterpret_cast<const char *>(text); }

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

// A whole engine started in this process with --no-config under a private HOME; the
// default server control block and its default session are at hand.
class StartedEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = enter_private_home("engine_run", &old_home_);
        ASSERT_FALSE(home_.empty());
        ASSERT_EQ(qorvmod_setup_quibdir_force(X((home_ / ".velorin").c_str())), STATUS_OK);
        char arg0[] = "tessor";
        char arg1[] = "--no-config";
        char *argv[] = {arg0, arg1, nullptr};
        bool quick_exit = false;
        ASSERT_EQ(tessor_init(2, argv, PROG_MODE_CLIENT, &quick_exit, false, LOG_LEVEL_INFO,
                              nullptr),
                  STATUS_OK);
        server_cb_ = get_default_server_cb();
        ASSERT_NE(server_cb_, nullptr);
        default_session_ = server_cb_->cur_session_cb;
    }

    void TearDown() override {
        tessor_cleanup();
        std::filesystem::remove_all(home_);
        setenv("HOME", old_home_.c_str(), 1);
    }

    std::filesystem::path home_;
    std::string old_home_;
    server_cb_t *server_cb_ = nullptr;
    session_cb_t *default_session_ = nullptr;
};

}  // namespace etest

#endif
