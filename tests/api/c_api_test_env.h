// Shared set-up of the C interface tests: an engine of vudevirInitialize with a private
// HOME, the view modules on the search path, and a check of the thread's outcome.
#ifndef VELORIN_TESTS_API_C_API_TEST_ENV_H
#define VELORIN_TESTS_API_C_API_TEST_ENV_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "api_test_env.h"
#include "pemb/c_api_vudevir.h"

namespace capitest {

// A folder of the test's own, removed with the object.
class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "capi-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// The thread's recorded outcome as one comparable text: "code text".
inline std::string outcome() { return std::to_string(yError()) + " " + yErrorString(); }

inline std::string text(const yutf8_type *t) {
    return t == nullptr ? std::string("(null)") : std::string(reinterpret_cast<const char *>(t));
}

// Library handles live until the process ends (nothing frees them); kept reachable.
inline ylibrary_type *keep(ylibrary_type *lib) {
    // Never destroyed: the leak checker at exit still finds them.
    static auto *kept = new std::vector<ylibrary_type *>;
    if (lib != nullptr) kept->push_back(lib);
    return lib;
}

class CApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The module-view tests keep their C++ engine for the whole process.
        apitest::ApiEngine::stop();
        setenv("HOME", home_.path().c_str(), 1);
        engine_ = vudevirInitialize();
        ASSERT_NE(engine_, nullptr) << outcome();
        qorvmod_set_modpath(X(apitest::data_dir("views")));
    }
    void TearDown() override {
        qorvmod_set_modpath(nullptr);
        vudevirDeinitialize(engine_);
    }

    TempFolder home_;
    vudevir_type *engine_ = nullptr;
};

}  // namespace capitest

#endif
