// The C interface's frame: per-thread outcomes, the entry orders' answers to NULL first
// arguments and Free of NULL, the exception frame, and the one engine of the process.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "c_api_frame.h"
#include "c_api_test_env.h"

using capitest::CApiTest;
using capitest::outcome;

namespace {

// Runs 'body' on a thread of its own and returns what it saw.
std::string onNewThread(const std::function<std::string()> &body) {
    // The lambda writes 'seen' by reference from the new thread. The join comes before the read,
    // so the string is complete and no longer shared when it is returned. An exception that leaves
    // 'body' would end the process, since nothing catches it on that thread.
    std::string seen;
    std::thread t([&] { seen = body(); });
    t.join();
    return seen;
}

}  // namespace

// The main thread's record, a fresh thread's empty one and two threads' overlapping outcomes are
// checked against each other. A record shared by the process would show up as the wrong code in at
// least one of them.
TEST(CApiRecord, EachThreadKeepsItsOwnOutcome) {
    // A thread that never recorded anything has no record.
    EXPECT_EQ(onNewThread([] { return outcome(); }), "0 ");
    // A code with a null text leaves an empty text, so the outcome is the code and a blank: "77 ".
    // It stays in place as the main thread's mark until the last line of the test.
    ySetError(77, nullptr);
    EXPECT_EQ(outcome(), "77 ");

    // Two threads: one fails, one succeeds; each reads its own outcome, after the other
    // has recorded.
    std::string failed, succeeded;
    std::mutex m;
    std::condition_variable cv;
    int recorded = 0;
    // A barrier for one use by exactly two threads. The first to arrive raises 'recorded' to 1 and
    // waits; the second raises it to 2, wakes the first and passes at once, its own condition
    // being true. The condition also covers spurious wakeups and a notification sent before the
    // wait began.
    auto wait_both = [&] {
        std::unique_lock<std::mutex> lock(m);
        ++recorded;
        cv.notify_all();
        cv.wait(lock, [&] { return recorded == 2; });
    };
    std::thread a([&] {
        ymoduleName(nullptr);
        wait_both();
        // Read only after the barrier, when the other thread has recorded its success. Each string
        // has one writer, and the main thread reads it after the joins.
        failed = outcome();
    });
    std::thread b([&] {
        ymoduleImportsFree(nullptr);
        wait_both();
        succeeded = outcome();
    });
    a.join();
    b.join();
    EXPECT_EQ(failed, "4 invalid NULL parameter");
    EXPECT_EQ(succeeded, "0 all is well");
    // Neither the failure in one thread nor the success in the other has replaced the main
    // thread's 77.
    EXPECT_EQ(outcome(), "77 ");
}

TEST(CApiRecord, ExceptionFrameRecordsCodeAndText) {
    // Not derived from std::exception, so there is no message to take and the fixed text "unknown
    // exception" is expected, as for the thrown int.
    struct not_std_t {};
    struct row_t {
        std::function<int()> body;
        std::string expected;
    };
    const std::vector<row_t> rows = {
        {[]() -> int { return 5; }, "0 all is well"},
        // The catalogue text of the status, not the exception's message.
        {[]() -> int { throw quib::StatusFailure("message", STATUS_INVALID_RANGE); },
         "248 invalid range"},
        {[]() -> int { throw std::runtime_error("broken here"); }, "18 broken here"},
        {[]() -> int { throw not_std_t{}; }, "18 unknown exception"},
        {[]() -> int { throw 42; }, "18 unknown exception"},
    };
    for (const auto &row : rows) {
        // -7 is the value to return when the body throws; it differs from the 5 of the succeeding
        // body, so the two paths can't be confused.
        int result = cframe::unguarded<int>(-7, row.body);
        EXPECT_EQ(outcome(), row.expected);
        // The first character of the expected outcome tells the path: "0 all is well" calls for
        // the body's 5, while "248 ..." and "18 ..." call for -7.
        EXPECT_EQ(result, row.expected[0] == '0' ? 5 : -7) << row.expected;
    }
}

TEST_F(CApiTest, NullFirstArgumentsGiveFailureValuesAndCode4) {
    struct row_t {
        const char *call;
        // True when the call returned its failure value, which depends on the return type: null
        // for pointers, false for bool, -1 for sizes and 0 for the base type.
        std::function<bool()> failedAsExpected;
    };
    const std::vector<row_t> rows = {
        {"ylibraryAvailableModuleNames", [] { return ylibraryAvailableModuleNames(nullptr) == nullptr; }},
        {"ylibraryAvailableModuleIdentifiers", [] { return ylibraryAvailableModuleIdentifiers(nullptr) == nullptr; }},
        {"ylibraryLoad", [] { return ylibraryLoad(nullptr, "apiv") == nullptr; }},
        {"ylibraryFind", [] { return ylibraryFind(nullptr, "apiv") == nullptr; }},
        {"ymoduleName", [] { return ymoduleName(nullptr) == nullptr; }},
        {"ymoduleReference", [] { return ymoduleReference(nullptr) == nullptr; }},
        {"ymoduleIsMod", [] { return !ymoduleIsMod(nullptr); }},
        {"ymoduleObjects", [] { return ymoduleObjects(nullptr) == nullptr; }},
        {"ymoduleTypedefs", [] { return ymoduleTypedefs(nullptr) == nullptr; }},
        {"ymoduleImports", [] { return ymoduleImports(nullptr) == nullptr; }},
        {"ymoduleFeatureIfFeatures", [] { return ymoduleFeatureIfFeatures(nullptr) == nullptr; }},
        {"ymoduleIdentitiesSize", [] { return ymoduleIdentitiesSize(nullptr) == -1; }},
        {"ymoduleRevisionsGetItem", [] { return ymoduleRevisionsGetItem(nullptr, 0) == nullptr; }},
        {"ymoduleExtensionArgYinElement", [] { return ymoduleExtensionArgYinElement(nullptr) == nullptr; }},
        {"yobjectsSize", [] { return yobjectsSize(nullptr) == -1; }},
        {"yobjectChildObjects", [] { return yobjectChildObjects(nullptr) == nullptr; }},
        {"yobjectModuleRevision", [] { return yobjectModuleRevision(nullptr) == nullptr; }},
        {"ytypeBaseType", [] { return ytypeBaseType(nullptr) == 0; }},
        {"ytypesGetItem", [] { return ytypesGetItem(nullptr, 0) == nullptr; }},
        {"ygroupingName", [] { return ygroupingName(nullptr) == nullptr; }},
        {"ygroupingsSize", [] { return ygroupingsSize(nullptr) == -1; }},
        {"vudevirAutoLoad", [] { return !vudevirAutoLoad(nullptr, true); }},
        {"vudevirTimeout", [] { return !vudevirTimeout(nullptr, 5); }},
    };
    for (const auto &row : rows) {
        // Resets the record before each call, so that a 4 left by the row before can't pass for
        // this row's result.
        ySetError(0, "before");
        EXPECT_TRUE(row.failedAsExpected()) << row.call;
        EXPECT_EQ(outcome(), "4 invalid NULL parameter") << row.call;
    }
}

TEST_F(CApiTest, FreeOfNullSucceedsAndModuleFreeRecordsNothing) {
    const std::vector<std::function<bool()>> frees = {
        [] { return ymoduleImportsFree(nullptr); },    [] { return ymoduleIncludesFree(nullptr); },
        [] { return ymoduleRevisionsFree(nullptr); },  [] { return ymoduleExtensionsFree(nullptr); },
        [] { return ymoduleFeaturesFree(nullptr); },   [] { return ymoduleIfFeaturesFree(nullptr); },
        [] { return ymoduleIdentitiesFree(nullptr); }, [] { return yobjectsFree(nullptr); },
        [] { return ytypesFree(nullptr); },            [] { return ygroupingsFree(nullptr); },
        [] { return vudevirDeinitialize(nullptr); },
    };
    for (size_t i = 0; i < frees.size(); ++i) {
        // An earlier failure is planted, so the expected 0 must have been recorded by the free
        // itself.
        ySetError(99, "earlier");
        EXPECT_TRUE(frees[i]()) << i;
        EXPECT_EQ(outcome(), "0 all is well") << i;
    }

    ylibrary_type *lib = capitest::keep(ylibraryCreate(apitest::data_dir("views").c_str()));
    ASSERT_NE(lib, nullptr) << outcome();
    ymodule_type *mod = ylibraryLoad(lib, "apiv");
    ASSERT_NE(mod, nullptr) << outcome();
    // Unlike the other frees, ymoduleFree leaves the record as it was, for a real handle and for
    // null alike. The planted 99 would turn into 0 if it recorded its success.
    ySetError(99, "earlier");
    ymoduleFree(mod);
    EXPECT_EQ(outcome(), "99 earlier");
    ymoduleFree(nullptr);
    EXPECT_EQ(outcome(), "99 earlier");
}

TEST_F(CApiTest, OneEngineAtATime) {
    // The fixture already holds the engine in engine_, so a second one is refused with null and
    // code 12.
    EXPECT_EQ(vudevirInitialize(), nullptr);
    EXPECT_EQ(outcome(), "12 too many entries");
    // The first engine is untouched.
    EXPECT_TRUE(vudevirTimeout(engine_, 44)) << outcome();
    // The value set through the C handle is read back from the C++ side, which shows that both
    // reach the same engine.
    EXPECT_EQ(quib::VudeVIR::get().timeout(), 44u);

    // After the engine is gone: no engine (7) for a scan, a new engine works.
    ASSERT_TRUE(vudevirDeinitialize(engine_));
    // Cleared at once, so the member holds no handle of a destroyed engine if an assertion below
    // ends the test early.
    engine_ = nullptr;
    EXPECT_EQ(ylibraryCreate(apitest::data_dir("views").c_str()), nullptr);
    EXPECT_EQ(outcome(), "7 wrong init sequence");
    engine_ = vudevirInitialize();
    ASSERT_NE(engine_, nullptr) << outcome();
    EXPECT_EQ(outcome(), "0 all is well");
    EXPECT_NE(capitest::keep(ylibraryCreate(apitest::data_dir("views").c_str())), nullptr)
        << outcome();
}
