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

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"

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

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *old = getenv("HOME");
        old_home_ = old != nullptr ? old : "";
        char tmpl[] = "/tmp/engine_home_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        setenv("HOME", home_.c_str(), 1);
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
