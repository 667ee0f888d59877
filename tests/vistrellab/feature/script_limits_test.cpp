// Scripts that never end, and what rules return: a runaway formula or rule
// fails its call with the time-out status and exactly one log line, and the
// context, the camera and its feature lock go on; a rule's number result is
// true when it is not 0.
//
// The script clock is stepped: each read moves it on a quarter of the time
// limit. The engine reads it when a script starts and every so many
// instructions while it runs, so a script that never ends is past its
// deadline after four checks, one that ends sooner never is, and no test
// waits for time to pass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "LogCapture.h"
#include "feature/JSRunContext.h"
#include "support/MemoryCamera.h"

using namespace orvantis;

namespace {

std::atomic<int64_t> g_clockReads{0};

std::chrono::steady_clock::time_point steppingClock() {
    return std::chrono::steady_clock::time_point(JSRunContext::kTimeLimit / 4 * ++g_clockReads);
}

int stoppedLines(vxtest::LogCapture& log) {
    int n = 0;
    for (const std::string& l : log.lines()) {
        n += l.find("Script stopped") != std::string::npos ? 1 : 0;
    }
    return n;
}

// True when another thread can take the camera's feature lock now.
bool featureLockIsFree(vxtest::MemoryCamera& cam) {
    bool taken = false;
    std::thread([&] {
        taken = cam.featureMutex().try_lock();
        if (taken) {
            cam.featureMutex().unlock();
        }
    }).join();
    return taken;
}

class SteppedScriptClock : public ::testing::Test {
protected:
    void SetUp() override { JSRunContext::setClock(&steppingClock); }
    void TearDown() override { JSRunContext::setClock(nullptr); }
};

// ---------------------------------------------------------------------------
// The script context

using ScriptTimeLimit = SteppedScriptClock;

TEST_F(ScriptTimeLimit, RunawayCallsFailWithOneLogLineAndTheContextGoesOn) {
    const struct {
        const char* what;
        const char* script;
    } cases[] = {
        {"plain loop", "function f() { for (;;) {} }"},
        {"loop that catches the stop", "function f() { for (;;) { try { for (;;) {} } catch (e) {} } }"},
        {"loop in a finally block", "function f() { try { for (;;) {} } finally { for (;;) {} } }"},
        {"loop in a callback", "function f() { [1, 2].forEach(function () { while (true) {} }); }"},
        {"loop in eval", "function f() { eval('do {} while (true)'); }"},
        {"loop in a getter",
         "function f() { var o = {}; Object.defineProperty(o, 'x', "
         "{ get: function () { for (;;) {} } }); return o.x; }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JSRunContext js;
        ASSERT_EQ(0, js.addJSFunctionDefine(c.script));
        ASSERT_EQ(0, js.addJSFunctionDefine("function g() { return 4; }"));
        vxtest::LogCapture log;
        int st = 0;
        EXPECT_EQ(-1, js.invokeJSFunctionInt("f", {}, &st));
        EXPECT_EQ(JSRunContext::kInvokeTimedOut, st);
        EXPECT_EQ(1, stoppedLines(log));
        EXPECT_EQ(1u, js.timeouts());
        // The same heap serves the next call.
        EXPECT_EQ(4, js.invokeJSFunctionInt("g", {}, &st));
        EXPECT_EQ(0, st);
    }
}

TEST_F(ScriptTimeLimit, EveryEntryIntoTheEngineIsBounded) {
    JSRunContext js;
    vxtest::LogCapture log;
    int st = 0;
    // Global code that never ends, through a definition.
    EXPECT_EQ(JSRunContext::kInvokeTimedOut, js.addJSFunctionDefine("function h() { return 1; } for (;;) {}"));
    // A global whose lookup never ends.
    ASSERT_EQ(0, js.addJSFunctionDefine("Object.defineProperty(this, 'k', { get: function () { for (;;) {} } });"));
    EXPECT_FALSE(js.hasFunction("k"));
    // Each result kind gives its failure value.
    ASSERT_EQ(0, js.addJSFunctionDefine("function spin() { for (;;) {} }"));
    EXPECT_FALSE(js.invokeJSFunctionBool("spin", {}, &st));
    EXPECT_EQ(JSRunContext::kInvokeTimedOut, st);
    EXPECT_EQ(-1.0f, js.invokeJSFunctionFloat("spin", {}, &st));
    EXPECT_EQ(JSRunContext::kInvokeTimedOut, st);
    EXPECT_EQ(4, stoppedLines(log));
    EXPECT_EQ(4u, js.timeouts());
    // A finalizer that never ends does not keep the heap from going away:
    // the context is destroyed at the end of this test.
    ASSERT_EQ(0, js.addJSFunctionDefine("var keep = {}; Duktape.fin(keep, function () { for (;;) {} });"));
}

TEST_F(ScriptTimeLimit, AnExpiredEvaluationRunsNothingMoreAndLogsOnce) {
    JSRunContext js;
    ASSERT_EQ(0, js.addJSFunctionDefine("function spin() { for (;;) {} }\nfunction g() { return 4; }"));
    vxtest::LogCapture log;
    int st = 0;
    {
        JSRunContext::Evaluation evaluation(js);
        EXPECT_EQ(-1, js.invokeJSFunctionInt("spin", {}, &st));
        EXPECT_TRUE(evaluation.expired());
        // A call that would succeed fails too while the evaluation lasts.
        EXPECT_EQ(-1, js.invokeJSFunctionInt("g", {}, &st));
        EXPECT_EQ(JSRunContext::kInvokeTimedOut, st);
        EXPECT_EQ(JSRunContext::kInvokeTimedOut, js.addJSFunctionDefine("function q() { return 1; }"));
        EXPECT_FALSE(js.hasFunction("q"));
    }
    EXPECT_EQ(1, stoppedLines(log));
    EXPECT_EQ(1u, js.timeouts());
    EXPECT_EQ(4, js.invokeJSFunctionInt("g", {}, &st));
    EXPECT_EQ(0, st);
}

// ---------------------------------------------------------------------------
// Descriptors

std::string spinNode(const char* name) {
    return std::string("<IntSwissKnife Name='") + name + "'><Formula>(function () { for (;;) {} })()</Formula>" +
           "</IntSwissKnife>";
}

using DescriptorScriptLimitThreaded = SteppedScriptClock;

// Scripts the parse runs: a formula of the derived-feature step's
// availability tests, and a rule script's top-level code. The parse fails
// with the time-out status and one log line; the camera keeps the model it
// had, its feature lock is free, and a good descriptor parses afterwards.
TEST_F(DescriptorScriptLimitThreaded, ARunawayScriptFailsTheParse) {
    const struct {
        const char* what;
        std::string xml;
    } cases[] = {
        {"formula of an availability test",
         "<d>" + spinNode("Spin") +
             "<component id='0x10000' name='c'>"
             "<feature id='0x1003' name='intrinsic width' rw='1'>640<pIsAvailable>Spin</pIsAvailable></feature>"
             "</component></d>"},
        {"top-level code of a rule script",
         "<d><component id='0x10000' name='c'><feature id='0x1010' name='L' rw='3'>1</feature></component>"
         "<constraint id='1' name='c'><rules id='1'><parameter id='0x00011010'/>"
         "<script>FunctionCheck(a) { return true; } for (;;) {}</script></rules></constraint></d>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vxtest::MemoryCamera cam;
        ASSERT_EQ(0, cam.parseDesc(vxtest::readDescriptor("sample.xml")));
        vxtest::LogCapture log;
        EXPECT_EQ(QX_ERR_TIMEOUT, cam.parseDesc(c.xml));
        EXPECT_EQ(1, stoppedLines(log));
        EXPECT_TRUE(featureLockIsFree(cam));
        // The model of the earlier parse is still the camera's.
        int32_t level = 0;
        EXPECT_EQ(0, cam.readAs(0x00011010, level));
        EXPECT_EQ(50, level);
        EXPECT_EQ(0, cam.parseDesc(vxtest::readDescriptor("full.xml")));
    }
}

// Scripts run by feature access: a value formula whose parameter's own
// formula never ends fails the read (one line for the whole evaluation), and
// a rule function that never ends refuses the write. The camera goes on.
TEST_F(DescriptorScriptLimitThreaded, ARunawayScriptFailsTheFeatureAccess) {
    vxtest::MemoryCamera cam;
    const std::string xml =
        "<d>" + spinNode("Spin") +
        "<IntSwissKnife Name='Outer'><pVariable id='0x00011002'>b</pVariable><Formula>b + 1</Formula>"
        "</IntSwissKnife>"
        "<component id='0x10000' name='c'>"
        "<feature id='0x1001' name='A' rw='1' volatile='1'><pValue>Outer</pValue></feature>"
        "<feature id='0x1002' name='B' rw='1' volatile='1'><pValue>Spin</pValue></feature>"
        "<feature id='0x1003' name='W' rw='3'>5</feature>"
        "<feature id='0x1004' name='N' rw='3'>6</feature>"
        "</component>"
        "<constraint id='1' name='c'><rules id='1' msg='refused'><parameter id='0x00011003'/>"
        "<script>FunctionCheck(w) { while (w) {} return true; }</script></rules></constraint></d>";
    ASSERT_EQ(0, cam.parseDesc(xml));

    for (int round = 0; round < 2; ++round) {
        vxtest::LogCapture log;
        int32_t v = 0;
        EXPECT_EQ(QX_ERR_TIMEOUT, cam.readAs(0x00011001, v));
        EXPECT_EQ(1, stoppedLines(log)) << "one line per evaluation";
        EXPECT_TRUE(featureLockIsFree(cam));
    }

    vxtest::LogCapture log;
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, cam.writeAs<int32_t>(0x00011003, 9));
    EXPECT_EQ(1, stoppedLines(log));
    EXPECT_TRUE(log.contains("refused"));
    EXPECT_EQ(0, cam.writes[0x00011003]);
    EXPECT_TRUE(featureLockIsFree(cam));

    EXPECT_EQ(0, cam.writeAs<int32_t>(0x00011004, 7));
    int32_t n = 0;
    EXPECT_EQ(0, cam.readAs(0x00011004, n));
    EXPECT_EQ(7, n);
}

// ---------------------------------------------------------------------------
// Rule results

// A rule allows a write when its result is true: a boolean as it is, a
// number when it is not 0 (NaN counts as 0, as in the script language);
// anything else refuses.
TEST(RuleResults, ANumberIsTrueWhenItIsNotZero) {
    const struct {
        const char* result;
        bool allowed;
    } cases[] = {
        {"0.5", true}, {"-1", true},    {"1e-300", true},     {"Infinity", true}, {"0", false},
        {"-0", false}, {"NaN", false},  {"true", true},       {"false", false},   {"'yes'", false},
        {"''", false}, {"null", false}, {"undefined", false}, {"({})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        vxtest::MemoryCamera cam;
        const std::string xml = std::string("<d><component id='0x10000' name='c'>") +
                                "<feature id='0x1010' name='L' rw='3'>1</feature></component>"
                                "<constraint id='1' name='c'><rules id='1' msg='rule refused'>"
                                "<parameter id='0x00011010'/><script>FunctionCheck(a) { return " +
                                c.result + "; }</script></rules></constraint></d>";
        ASSERT_EQ(0, cam.parseDesc(xml));
        EXPECT_EQ(c.allowed ? 0 : QX_ERR_INVALID_PARAMETER, cam.writeAs<int32_t>(0x00011010, 7));
        EXPECT_EQ(c.allowed ? 1 : 0, cam.writes[0x00011010]);
    }
}

}  // namespace
