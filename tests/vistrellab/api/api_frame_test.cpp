// The frame around every entry point: one enter and one exit trace line, the
// help lines after the exit line, and the exception boundary that keeps C++
// exceptions from reaching a C caller.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "QXApi.h"
#include "api/QxApiFrame.h"
#include "api/QxHelpText.h"
#include "support/ApiTestSupport.h"

using namespace vxapitest;
using vxtest::LogCapture;
using vxtest::LogLine;

namespace {

// Calls entry points of the C API and compares the log lines and the status of each with what the
// frame promises. The captured log is drained right before a call and again right after it, so
// that a batch of lines belongs to one call; expectFramedLines then judges the batch. For the
// exception tests a hook set with SetCallHook throws from inside the call. The hook stays in force
// for later calls, so it has to be cleared before the next call that is expected to work.
int g_bogusObject;
void* const kBogus = &g_bogusObject;

// rfind with start position 0 can only match at the very beginning, so the text is not searched
// any further.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Holds the log capture and the function table for one test. The capture is made after the base
// class has started the library, because a start brings a new log and an earlier capture would
// listen to the old one.
class ApiFrame : public StartedLibrary {
protected:
    void SetUp() override {
        StartedLibrary::SetUp();
        m_capture = std::make_unique<LogCapture>(LogCapture::Mode::Join);
        ASSERT_EQ(CreateQXInternalFunc(&m_table), QX_SUCCESS);
    }
    void TearDown() override {
        m_capture.reset();
        // Must come before the release below: that call is guarded too, and a throwing hook left
        // behind by a test that ended early would make it fail.
        orvantis::api_test::SetCallHook(nullptr);
        EXPECT_EQ(ReleaseQXInternalFunc(&m_table), QX_SUCCESS);
        StartedLibrary::TearDown();
    }

    // Checks the lines one call wrote: "[Enter] name" first, exactly one exit
    // line, no other trace line of the frame, both at trace level, and the
    // registered help lines (if any) complete and after the exit line.
    void expectFramedLines(const std::vector<LogLine>& lines, const std::string& name, QX_STATUS status,
                           bool helpLines) {
        SCOPED_TRACE(name);
        // front() on an empty vector is undefined, so an empty batch ends the check here. The
        // ASSERT leaves only this function, and the calling test goes on.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().text, "[Enter] " + name);
        EXPECT_EQ(lines.front().level, spdlog::level::trace);
        size_t enters = 0;
        size_t exits = 0;
        size_t exitAt = lines.size();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (startsWith(lines[i].text, "[Enter] ")) ++enters;
            if (startsWith(lines[i].text, "[Exit ] ")) {
                ++exits;
                exitAt = i;
                EXPECT_EQ(lines[i].text, "[Exit ] " + name);
                EXPECT_EQ(lines[i].level, spdlog::level::trace);
            }
        }
        // A count of 2 would mean that one entry point reached another through its public, traced
        // form.
        EXPECT_EQ(enters, 1u);
        // Fatal because exitAt points to a real line only if an exit line was found; otherwise it
        // still equals lines.size().
        ASSERT_EQ(exits, 1u);

        // Help is looked up by entry point and status together, and success has none. With a null
        // result, the branch below demands that nothing follows the exit line.
        const QxHelpEntry* help = helpLines && status != 0 ? QxHelpTextFind(name.c_str(), status) : nullptr;
        std::vector<std::string> after;
        for (size_t i = exitAt + 1; i < lines.size(); ++i) after.push_back(lines[i].text);
        if (help == nullptr) {
            // after.front() is evaluated only when the expectation fails, that is, when the vector
            // has an element.
            EXPECT_TRUE(after.empty()) << "unexpected line after the exit line: " << after.front();
        } else {
            EXPECT_EQ(after, help->lines);
            ++m_helpChecked;
        }
    }

    std::unique_ptr<LogCapture> m_capture;
    QXInternalFunc* m_table = nullptr;
    // Counts the batches that were compared with a registered help text. Without it the help check
    // could pass while never having found a single entry.
    int m_helpChecked = 0;
};

// Mixes exported calls, calls through the table and a successful call. QXLibVersion appears with
// both outcomes, to show that the same entry point gets the frame either way and help only by its
// status.
TEST_F(ApiFrame, EachCallTracesOnceAndItsHelpFollowsTheExitLine) {
    uint32_t u = 0;
    unsigned char buffer[8];
    QX_VERSION_INFO v{};
    QX_DEV_HANDLE dh = nullptr;
    struct Call {
        const char* name;
        std::function<QX_STATUS()> call;
        QX_STATUS expected;
    };
    const std::vector<Call> calls = {
        {"QXGetInterfaceNumber", [&] { return QXGetInterfaceNumber(nullptr); }, QX_ERR_NULL_POINTER},
        {"QXGetDeviceList", [&] { return QXGetDeviceList(kBogus, nullptr, 1, &u); }, QX_ERR_NULL_POINTER},
        {"QXGetInt", [&] { return QXGetInt(kBogus, 1, 2, nullptr); }, QX_ERR_NULL_POINTER},
        {"QXEnqueueBuffer", [&] { return QXEnqueueBuffer(kBogus, buffer, 0); }, QX_ERR_WRONG_SIZE},
        {"QXOpenDeviceWithIP", [&] { return QXOpenDeviceWithIP(kBogus, "::1", &dh); }, QX_ERR_INVALID_PARAMETER},
        {"QXLibVersion", [&] { return QXLibVersion(&v); }, QX_SUCCESS},
        {"QXLibVersion", [&] { return QXLibVersion(nullptr); }, QX_ERR_NULL_POINTER},
        {"_QXInitLib", [&] { return _QXInitLib(); }, QX_ERR_ERROR},
        {"QXReadRegister", [&] { return m_table->QXReadRegister(kBogus, 0, nullptr, 4); }, QX_ERR_NULL_POINTER},
        {"QXGetDeviceDescriptor",
         [&] { return m_table->QXGetDeviceDescriptor(kBogus, reinterpret_cast<char*>(buffer), 0); }, QX_ERR_WRONG_SIZE},
        {"ReleaseQXInternalFunc", [&] { return ReleaseQXInternalFunc(nullptr); }, QX_ERR_NULL_POINTER},
    };
    for (const Call& c : calls) {
        // Throws away lines left over from earlier work, such as the table creation in SetUp, so
        // the next drain holds only this call's lines.
        m_capture->drain();
        EXPECT_EQ(c.call(), c.expected) << c.name;
        expectFramedLines(m_capture->drain(), c.name, c.expected, true);
    }
    // Several of these pairs have registered help texts.
    EXPECT_GE(m_helpChecked, 3);
}

TEST_F(ApiFrame, ErrorStringIsTracedWithoutHelpAndCreateIsNotTraced) {
    m_capture->drain();
    EXPECT_STREQ(QXErrorString(-1020), "null pointer");
    // The last argument turns the help lookup off, so the status passed here has no effect and any
    // line after the exit line is an error.
    expectFramedLines(m_capture->drain(), "QXErrorString", QX_ERR_NULL_POINTER, false);

    QXInternalFunc* other = nullptr;
    EXPECT_EQ(CreateQXInternalFunc(&other), QX_SUCCESS);
    EXPECT_EQ(CreateQXInternalFunc(nullptr), QX_ERR_NULL_POINTER);
    // Neither the successful nor the failing creation may write a line. The release follows only
    // after this check, because it is traced itself.
    EXPECT_TRUE(m_capture->drain().empty());
    EXPECT_EQ(ReleaseQXInternalFunc(&other), QX_SUCCESS);
}

// ---- Exception boundary -------------------------------------------------------

std::vector<std::string> g_hookNames;

// Keeps the name in a global list because a plain function used as a hook has no state of its own.
// The name is stored before the throw, so it survives the exception.
void recordAndThrowBadAlloc(const char* name) {
    g_hookNames.push_back(name);
    throw std::bad_alloc();
}
void throwRuntimeError(const char*) { throw std::runtime_error("context exploded"); }
// An int does not derive from std::exception, so only a catch-all handler can stop it.
void throwInt(const char*) { throw 42; }

// Runs the whole list of guarded calls once for each kind of exception. The name list is emptied
// for each kind and compared in order, so a call that was skipped, ran twice or reported a wrong
// name is noticed.
TEST_F(ApiFrame, ExceptionsBecomeStatusCodesOnEveryGuardedCall) {
    const std::vector<EntryCall> calls = guardedEntryCalls(m_table);
    struct Kind {
        orvantis::api_test::CallHook hook;
        QX_STATUS expected;
    };
    for (const Kind& kind : {Kind{recordAndThrowBadAlloc, QX_ERR_OUT_OF_MEMORY}, Kind{throwRuntimeError, QX_ERR_ERROR},
                             Kind{throwInt, QX_ERR_ERROR}}) {
        g_hookNames.clear();
        orvantis::api_test::SetCallHook(kind.hook);
        for (const EntryCall& entry : calls) {
            SCOPED_TRACE(entry.name);
            EXPECT_EQ(entry.call(), kind.expected);
        }
        // Cleared before the ASSERT below, which could leave the test early with the hook still
        // set.
        orvantis::api_test::SetCallHook(nullptr);
        if (kind.hook == recordAndThrowBadAlloc) {
            // Every call reached its body under its own name.
            ASSERT_EQ(g_hookNames.size(), calls.size());
            for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(g_hookNames[i], calls[i].name);
        }
    }
    // The library is still fine afterwards.
    uint32_t n = 0;
    EXPECT_EQ(QXGetInterfaceNumber(nullptr), QX_ERR_NULL_POINTER);
    EXPECT_NE(QXGetInterfaceNumber(&n), QX_ERR_ERROR);
}

TEST_F(ApiFrame, AnExceptionIsLoggedInsideTheFrame) {
    m_capture->drain();
    orvantis::api_test::SetCallHook(throwRuntimeError);
    int32_t value = 0;
    EXPECT_EQ(QXGetInt(kBogus, 1, 2, &value), QX_ERR_ERROR);
    orvantis::api_test::SetCallHook(nullptr);

    const std::vector<LogLine> lines = m_capture->drain();
    // The three indexes below need three lines. More are allowed, since help lines may follow the
    // exit line.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "[Enter] QXGetInt");
    EXPECT_EQ(lines[1].level, spdlog::level::err);
    EXPECT_NE(lines[1].text.find("QXGetInt"), std::string::npos) << lines[1].text;
    EXPECT_NE(lines[1].text.find("context exploded"), std::string::npos) << lines[1].text;
    EXPECT_EQ(lines[2].text, "[Exit ] QXGetInt");
}

TEST_F(ApiFrame, FailedStartAndStopLeaveTheStateAsItWas) {
    // A start that throws leaves the library stopped.
    ASSERT_EQ(QXDeinitLib(), QX_SUCCESS);
    m_capture.reset();  // the next start brings a new log
    orvantis::api_test::SetCallHook(recordAndThrowBadAlloc);
    EXPECT_EQ(_QXInitLib(), QX_ERR_OUT_OF_MEMORY);
    orvantis::api_test::SetCallHook(nullptr);
    // QXSetLogLevel serves as a probe of the library state: QX_ERR_NOT_INITIALIZED means stopped,
    // QX_SUCCESS means started.
    EXPECT_EQ(QXSetLogLevel(7), QX_ERR_NOT_INITIALIZED);

    // A stop that throws leaves the library started.
    ASSERT_EQ(QXInitLib(), QX_SUCCESS);
    QXSetLogLevel(7);
    orvantis::api_test::SetCallHook(throwRuntimeError);
    EXPECT_EQ(QXDeinitLib(), QX_ERR_ERROR);
    orvantis::api_test::SetCallHook(nullptr);
    // The library has to be running here for TearDown too, whose table release would fail on a
    // stopped one.
    EXPECT_EQ(QXSetLogLevel(7), QX_SUCCESS);
}

TEST(ApiFrameDirect, TheBoundaryTemplateMapsExceptionKinds) {
    using orvantis::apiCall;
    // std::bad_array_new_length derives from std::bad_alloc, so it must land in the out-of-memory
    // branch and not in the general one.
    EXPECT_EQ(apiCall("t", 0u, []() -> QX_STATUS { throw std::bad_array_new_length(); }), QX_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(apiCall("t", 0u, []() -> QX_STATUS { throw std::logic_error("x"); }), QX_ERR_ERROR);
    EXPECT_EQ(apiCall("t", 0u, []() -> QX_STATUS { throw "text"; }), QX_ERR_ERROR);
    // Without an exception the body's own status comes back unchanged, even a value such as -7.
    EXPECT_EQ(apiCall("t", 0u, []() -> QX_STATUS { return -7; }), -7);
}

}  // namespace
