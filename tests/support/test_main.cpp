// main() of every test executable: GoogleTest plus the log check of log_check.h.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vtest {
void install_log_check();
}

namespace {

std::string g_home;
pid_t g_home_owner = 0;

// Also on exit() from inside a test; a forked child leaves the folder to its parent.
void remove_home() {
    if (!g_home.empty() && getpid() == g_home_owner) {
        std::error_code ec;
        std::filesystem::remove_all(g_home, ec);
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Each test program gets a HOME of its own: ctest runs many of them side by side, and
    // a folder or file a test makes in the home without a fixture's private one must
    // neither meet another program's nor land in the user's real home.
    std::error_code ec;
    std::string home = (std::filesystem::temp_directory_path(ec) / "vtest-home-XXXXXX").string();
    if (!ec && mkdtemp(home.data()) != nullptr) {
        g_home = home;
        g_home_owner = getpid();
        setenv("HOME", home.c_str(), 1);
        std::atexit(remove_home);
    }
    ::testing::InitGoogleTest(&argc, argv);
    vtest::install_log_check();
    return RUN_ALL_TESTS();
}
