// File helpers of the core library's tests: a fresh folder per test, whole-file reads
// and writes.
#ifndef VELORIN_TESTS_QORV_TEST_FILES_H
#define VELORIN_TESTS_QORV_TEST_FILES_H

#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace vtest

#endif
