/*
 * Checks a script context that takes function source text, keeps the functions by name and calls
 * them with typed arguments, turning each result into an int, float or bool. A call reports
 * through its return value and an optional status, and the two have to be read together because a
 * failed call still returns an ordinary number. The tests define functions first, then invoke
 * them, and often end with one more working call to show that a failure left the context usable.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "feature/JSRunContext.h"

using namespace orvantis;

namespace {

// gtest builds a new fixture object for each test, so functions defined in one test and the heap
// they use never carry over into another.
class JSRunContextTest : public ::testing::Test {
protected:
    JSRunContext js;
};

TEST_F(JSRunContextTest, CallsWithTypedArgumentsAndReadsEachResultKind) {
    ASSERT_EQ(0, js.addJSFunctionDefine("function f(a, b) { return a + b; }"));
    // Starts at 1 so that the 0 checked below proves the call stored a success status.
    int st = 1;
    EXPECT_EQ(5, js.invokeJSFunctionInt("f", {int2js(2), int2js(3)}, &st));
    EXPECT_EQ(0, st);
    EXPECT_FLOAT_EQ(2.75f, js.invokeJSFunctionFloat("f", {float2js(1.5f), float2js(1.25f)}, &st));
    EXPECT_EQ(0, st);
    EXPECT_FALSE(js.invokeJSFunctionBool("f", {int2js(0), int2js(0)}, &st));
    EXPECT_EQ(0, st);
    EXPECT_TRUE(js.invokeJSFunctionBool("f", {int2js(0), int2js(1)}, &st));

    ASSERT_EQ(0, js.addJSFunctionDefine("function s(t, b) { return t.length + (b ? 100 : 0); }"));
    // Five characters plus 100 for a true flag gives 105, so a lost string or a flag passed as
    // false would show in the sum.
    EXPECT_EQ(105, js.invokeJSFunctionInt("s", {string2js("hello"), bool2js(true)}));
    ASSERT_EQ(0, js.addJSFunctionDefine("function t() { return true; }"));
    EXPECT_EQ(1, js.invokeJSFunctionInt("t", {}));
    EXPECT_FLOAT_EQ(1.0f, js.invokeJSFunctionFloat("t", {}));
}

TEST_F(JSRunContextTest, IntegerResultsAreTruncatedAndClamped) {
    const struct {
        const char* expr;
        int want;
    } cases[] = {
        {"3.9", 3}, {"-3.9", -3}, {"1e12", INT_MAX}, {"-1e12", INT_MIN}, {"NaN", 0}, {"Infinity", INT_MAX},
    };
    // Each round defines g again, so this also relies on a later definition replacing the earlier
    // one of the same name.
    for (const auto& c : cases) {
        ASSERT_EQ(0, js.addJSFunctionDefine(std::string("function g() { return ") + c.expr + "; }"));
        int st = 1;
        EXPECT_EQ(c.want, js.invokeJSFunctionInt("g", {}, &st)) << c.expr;
        EXPECT_EQ(0, st) << c.expr;
    }
}

TEST_F(JSRunContextTest, MissingThrowingOrWrongTypedFunctionsReportAFailureStatus) {
    ASSERT_EQ(0, js.addJSFunctionDefine("function thrower() { throw new Error('x'); }\n"
                                        "function text() { return 'abc'; }"));
    int st = 0;
    // The value returned on failure depends on the call: -1 here, 0.0 for the float call on a
    // missing name, -1.0 for a text result. A script may return the same numbers, so only the
    // status tells failure apart.
    EXPECT_EQ(-1, js.invokeJSFunctionInt("nope", {}, &st));
    EXPECT_EQ(JSRunContext::kInvokeNotAFunction, st);
    EXPECT_EQ(0.0f, js.invokeJSFunctionFloat("nope", {}, &st));
    EXPECT_NE(0, st);
    EXPECT_FALSE(js.invokeJSFunctionBool("nope", {}, &st));
    EXPECT_NE(0, st);

    EXPECT_EQ(-1, js.invokeJSFunctionInt("thrower", {}, &st));
    EXPECT_EQ(JSRunContext::kInvokeFailed, st);
    EXPECT_EQ(-1.0f, js.invokeJSFunctionFloat("text", {}, &st));
    EXPECT_EQ(JSRunContext::kInvokeFailed, st);

    // Failed calls leave nothing behind: many of them do not grow the heap.
    const size_t before = js.heapBytes();
    // This makes 2000 failing calls against an allowance of 65536 bytes, so a steady loss of 33
    // bytes per call would already break the bound.
    for (int i = 0; i < 1000; ++i) {
        js.invokeJSFunctionInt("nope", {});
        js.invokeJSFunctionInt("thrower", {});
    }
    EXPECT_LT(js.heapBytes(), before + 64 * 1024);
    ASSERT_EQ(0, js.addJSFunctionDefine("function ok() { return 9; }"));
    EXPECT_EQ(9, js.invokeJSFunctionInt("ok", {}));
}

TEST_F(JSRunContextTest, ASyntaxErrorDefinesNothingAndKeepsEarlierFunctions) {
    ASSERT_EQ(0, js.addJSFunctionDefine("function keep() { return 1; }"));
    EXPECT_EQ(-1, js.addJSFunctionDefine("function broken( { return 1; }"));
    EXPECT_FALSE(js.hasFunction("broken"));
    EXPECT_EQ(1, js.invokeJSFunctionInt("keep", {}));
}

TEST_F(JSRunContextTest, DefineFunctionRunsNothingOfItsText) {
    // Text after the function (as a formula could smuggle in) is not run and
    // defines nothing.
    ASSERT_EQ(0, js.defineFunction("f0", "function f0()\n{\nreturn 1;} function g() { return 2; }\n"));
    EXPECT_EQ(1, js.invokeJSFunctionInt("f0", {}));
    EXPECT_FALSE(js.hasFunction("g"));
    EXPECT_EQ(-1, js.defineFunction("h0", "function h0(\n{\nreturn 1;\n}\n"));
    EXPECT_FALSE(js.hasFunction("h0"));
}

TEST_F(JSRunContextTest, AScriptCannotTakeMoreThanTheHeapLimit) {
    // The string doubles on each turn and the loop has no exit of its own, so the call can only
    // end when an allocation is refused.
    ASSERT_EQ(0, js.addJSFunctionDefine("function big() { var s = 'x'; while (true) { s = s + s; } }"));
    int st = 0;
    EXPECT_EQ(-1, js.invokeJSFunctionInt("big", {}, &st));
    EXPECT_EQ(JSRunContext::kInvokeFailed, st);
    EXPECT_LE(js.heapBytes(), JSRunContext::kHeapLimit);
    ASSERT_EQ(0, js.addJSFunctionDefine("function after() { return 3; }"));
    EXPECT_EQ(3, js.invokeJSFunctionInt("after", {}));
}

// Bytes from 0x80 up must stay positive: 0xFF has to arrive as 255, not as the -1 a signed char
// would give. A length of zero yields no arguments.
TEST(JSArguments, BytesBecomeUnsignedIntegers) {
    const unsigned char bytes[] = {0x00, 0x7F, 0xFF};
    std::vector<JS_DATA_DESC> a = bin2js(bytes, sizeof bytes);
    ASSERT_EQ(3u, a.size());
    EXPECT_EQ(1, a[0].kind);
    EXPECT_EQ(0, a[0].value.i);
    EXPECT_EQ(127, a[1].value.i);
    EXPECT_EQ(255, a[2].value.i);
    EXPECT_TRUE(bin2js(bytes, 0).empty());
    EXPECT_EQ(1, bool2js(true).value.i);
    EXPECT_EQ(3, float2js(1.0f).kind);
}

}  // namespace
