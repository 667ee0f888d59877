// Library start and stop, version, status texts and the lifetime of the
// internal-function table, all through the public C API.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QXApi.h"

namespace {

// Returned for a code with no text of its own, and for every listed code as long as the process
// has not yet started the library.
const char* const kUnknown = "QXErrorString called with invalid error id.";

struct CodeText {
    int code;
    const char* text;
};

// Texts are not unique: -1006 and -22 both read "invalid parameter", so a code cannot be recovered
// from its text.
const CodeText kStatusTexts[] = {
    {0, "no error"},
    {-1001, "some error"},
    {-1002, "not initialized"},
    {-1003, "not implemented"},
    {-1004, "not permitted"},
    {-1005, "device error"},
    {-1006, "invalid parameter"},
    {-1007, "invalid device handle"},
    {-1008, "invalid component"},
    {-1009, "invalid feature"},
    {-1010, "wrong type"},
    {-1011, "wrong size"},
    {-1012, "out of memory"},
    {-1013, "out of range"},
    {-1014, "timeout"},
    {-1015, "wrong mode"},
    {-1016, "system busy"},
    {-1017, "system idle"},
    {-1018, "no data"},
    {-1019, "no enqueue buffer"},
    {-1020, "null pointer"},
    {-1021, "read only feature"},
    {-1022, "invalid descriptor"},
    {-1024, "firmware init error"},
    {-1, "operation not permitted"},
    {-5, "I/O err"},
    {-12, "not enough memory"},
    {-16, "device is busy"},
    {-22, "invalid parameter"},
};

// Codes without a text, including the interface code -1023.
const int kCodesWithoutText[] = {-1023, 1, -2, -1000, -1025, -2001, INT_MIN, INT_MAX};

// Passes only after a start in this process; before one, the first loop would meet the fallback
// for every row. The trace adds the failing code to the message.
void expectAllTexts() {
    for (const CodeText& row : kStatusTexts) {
        SCOPED_TRACE(row.code);
        EXPECT_STREQ(QXErrorString(row.code), row.text);
    }
    for (int code : kCodesWithoutText) {
        SCOPED_TRACE(code);
        EXPECT_STREQ(QXErrorString(code), kUnknown);
    }
}

// Runs in a fresh process (threadsafe death-test style re-executes the test
// binary), so the library has never been started there.
TEST(ApiStatusTextDeathTest, EveryCodeGivesTheFallbackBeforeTheFirstStart) {
    // The default style forks the running process, and the child would inherit a library that an
    // earlier test had already started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child can report only through its exit code: 0 if every text was the fallback, 1 if one
    // differed. std::_Exit leaves without running static destructors or exit handlers.
    EXPECT_EXIT(
        {
            bool ok = true;
            for (const CodeText& row : kStatusTexts) ok = ok && std::strcmp(QXErrorString(row.code), kUnknown) == 0;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ApiStatusText, TextsAppearWithTheStartAndStayAfterTheStop) {
    ASSERT_EQ(QXInitLib(), QX_SUCCESS);
    QXSetLogLevel(7);
    expectAllTexts();
    ASSERT_EQ(QXDeinitLib(), QX_SUCCESS);
    expectAllTexts();
    // The returned texts are constants: the same address every time.
    EXPECT_EQ(QXErrorString(-1002), QXErrorString(-1002));
}

TEST(ApiLifecycle, StopWithoutStartReturnsZero) {
    EXPECT_EQ(QXDeinitLib(), QX_SUCCESS);
    EXPECT_EQ(QXDeinitLib(), QX_SUCCESS);
    uint32_t n = 0;
    EXPECT_EQ(QXGetInterfaceNumber(&n), QX_ERR_NOT_INITIALIZED);
}

TEST(ApiLifecycle, SecondStartFailsAndKeepsTheRunningLibrary) {
    // Both start calls share one state: after this one succeeds, each of them is refused with
    // QX_ERR_ERROR.
    ASSERT_EQ(_QXInitLib(), QX_SUCCESS);
    EXPECT_EQ(QXSetLogLevel(7), QX_SUCCESS);
    EXPECT_EQ(_QXInitLib(), QX_ERR_ERROR);
    EXPECT_EQ(QXInitLib(), QX_ERR_ERROR);
    EXPECT_EQ(QXSetLogLevel(7), QX_SUCCESS);  // still started
    // Starts are not counted. One success and two refusals need a single stop, after which the
    // next call already reports "not initialized".
    EXPECT_EQ(QXDeinitLib(), QX_SUCCESS);
    EXPECT_EQ(QXSetLogLevel(7), QX_ERR_NOT_INITIALIZED);
}

TEST(ApiLifecycle, StartStopStartAgain) {
    // Round 0 is a plain start; rounds 1 and 2 start a library that has been stopped before.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(QXInitLib(), QX_SUCCESS);
        EXPECT_EQ(QXSetLogLevel(7), QX_SUCCESS);
        ASSERT_EQ(QXDeinitLib(), QX_SUCCESS);
        EXPECT_EQ(QXSetLogLevel(7), QX_ERR_NOT_INITIALIZED);
    }
}

TEST(ApiLifecycle, VersionWithAndWithoutTheLibraryStarted) {
    // Library state is shared by all tests of the process. A stop succeeds even when nothing runs,
    // so it serves to reach the stopped state.
    ASSERT_EQ(QXDeinitLib(), QX_SUCCESS);
    EXPECT_EQ(QXLibVersion(nullptr), QX_ERR_NULL_POINTER);

    // Starting values differ from the expected ones, so a field the call leaves untouched is
    // noticed.
    QX_VERSION_INFO v{-1, -1, -1, 0};
    ASSERT_EQ(QXLibVersion(&v), QX_SUCCESS);
    EXPECT_EQ(v.major, 3);
    EXPECT_EQ(v.minor, 6);
    EXPECT_EQ(v.patch, 76);
    EXPECT_EQ(v.build, 0xF7EFC9C5u);

    ASSERT_EQ(QXInitLib(), QX_SUCCESS);
    QXSetLogLevel(7);
    EXPECT_EQ(QXLibVersion(nullptr), QX_ERR_NULL_POINTER);
    QX_VERSION_INFO w{};
    EXPECT_EQ(QXLibVersion(&w), QX_SUCCESS);
    // v was filled while stopped and w while started; equal bytes show that the start changes no
    // part of the version.
    EXPECT_EQ(std::memcmp(&v, &w, sizeof v), 0);
    EXPECT_EQ(QXDeinitLib(), QX_SUCCESS);
}

TEST(ApiInternalFunc, CreatedBeforeTheStartReleasedOnlyAfterIt) {
    ASSERT_EQ(QXDeinitLib(), QX_SUCCESS);
    EXPECT_EQ(CreateQXInternalFunc(nullptr), QX_ERR_NULL_POINTER);

    QXInternalFunc* table = nullptr;
    ASSERT_EQ(CreateQXInternalFunc(&table), QX_SUCCESS);
    ASSERT_NE(table, nullptr);

    // Not started: the release is refused and the table stays usable.
    QXInternalFunc* const before = table;
    // A refused release must leave the caller's pointer alone, or the table could not be released
    // after the start further down.
    EXPECT_EQ(ReleaseQXInternalFunc(&table), QX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(table, before);
    char buf[8];
    // The missing start is reported here, although the handle is null as well.
    EXPECT_EQ(table->QXGetDeviceDescriptor(nullptr, buf, sizeof buf), QX_ERR_NOT_INITIALIZED);

    ASSERT_EQ(QXInitLib(), QX_SUCCESS);
    QXSetLogLevel(7);
    EXPECT_EQ(ReleaseQXInternalFunc(nullptr), QX_ERR_NULL_POINTER);
    EXPECT_EQ(ReleaseQXInternalFunc(&table), QX_SUCCESS);
    EXPECT_EQ(table, nullptr);
    // The successful release set the pointer to null, so a repeated release ends in the null check
    // and does not reach the old table.
    EXPECT_EQ(ReleaseQXInternalFunc(&table), QX_ERR_NULL_POINTER);
    EXPECT_EQ(QXDeinitLib(), QX_SUCCESS);
}

TEST(ApiInternalFunc, TableOutlivesAStopAndStart) {
    ASSERT_EQ(QXInitLib(), QX_SUCCESS);
    QXSetLogLevel(7);
    QXInternalFunc* table = nullptr;
    ASSERT_EQ(CreateQXInternalFunc(&table), QX_SUCCESS);
    ASSERT_EQ(QXDeinitLib(), QX_SUCCESS);
    ASSERT_EQ(QXInitLib(), QX_SUCCESS);
    QXSetLogLevel(7);
    char buf[8];
    // Size 0 is answered with "wrong size" rather than "not initialized": the table made before
    // the stop reaches the library that was started anew.
    EXPECT_EQ(table->QXGetDeviceDescriptor(nullptr, buf, 0), QX_ERR_WRONG_SIZE);
    EXPECT_EQ(ReleaseQXInternalFunc(&table), QX_SUCCESS);
    EXPECT_EQ(QXDeinitLib(), QX_SUCCESS);
}

}  // namespace
