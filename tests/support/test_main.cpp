// main() of every test executable: GoogleTest plus the log check of log_check.h.
#include <gtest/gtest.h>

namespace vtest {
void install_log_check();
}

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vtest::install_log_check();
    return RUN_ALL_TESTS();
}
