// One JavaScript heap (Duktape) in which a camera's descriptor formulas or
// constraint rules live as global functions, and the typed arguments they are
// called with.
//
// Scripts come from the device, so they are bounded: the heap holds at most
// kHeapLimit bytes, every engine entry is a protected call, and every script
// run has a deadline (see Evaluation), so a script that loops for ever fails
// its call with kInvokeTimedOut and one log line.
//
// A context has no lock: the camera serialises every call into it with its
// feature lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct duk_hthread;

namespace orvantis {

// One script argument. kind: 0 boolean, 1 signed integer, 2 unsigned
// integer, 3 float, 4 text. Kinds 0 to 3 keep their 4-byte value in `value`;
// kind 4 keeps a pointer to a zero-terminated text that the argument does not
// own and that must outlive the call that receives the argument.
struct JS_DATA_DESC {
    int32_t kind = 0;
    union {
        int32_t i;
        uint32_t u;
        float f;
        const char* text;
    } value{};
};

JS_DATA_DESC bool2js(bool v);
JS_DATA_DESC int2js(int v);
JS_DATA_DESC float2js(float v);
JS_DATA_DESC string2js(const char* text);
// One kind-1 argument per byte, each the unsigned byte value.
std::vector<JS_DATA_DESC> bin2js(const void* data, unsigned long size);

class JSRunContext {
public:
    // Status of the last invoke: 0 when the function ran and returned a
    // number or a boolean.
    enum InvokeStatus : int {
        kInvokeOk = 0,
        kInvokeNotAFunction = -1003,  // no global function of that name
        kInvokeFailed = -1001,        // it threw, or returned another type
        kInvokeTimedOut = -1014,      // its evaluation ran out of time (the SDK's time-out status)
    };

    // Memory one heap may hold; an allocation beyond it fails inside the
    // script (a RangeError), so a descriptor cannot exhaust the process.
    static constexpr size_t kHeapLimit = 64u * 1024u * 1024u;
    // The engine takes at most this many values on its stack: a call with
    // more arguments fails. Builders of argument lists stop one beyond it.
    static constexpr size_t kMaxArguments = 1000000;

    // Run time one script run may take: far beyond what a real formula or
    // rule needs (microseconds), short enough that a script which never ends
    // fails the open that runs it instead of hanging it.
    static constexpr std::chrono::milliseconds kTimeLimit{300};

    // The time source of the deadlines, process-wide; null restores the
    // steady clock. Tests step it so a runaway script is stopped without
    // waiting for time to pass.
    using Clock = std::chrono::steady_clock::time_point (*)();
    static void setClock(Clock clock);

    // One evaluation: the script runs that make one result (a query of a
    // feature's state, value or range with every formula node it runs, also
    // those its nodes' parameters run; or a single call of the methods
    // below, which opens one of its own when none is open). Every script
    // run (each call into the engine) gets the deadline "clock now plus the
    // time limit"; the engine checks it every so many instructions. A run
    // past its deadline is stopped (no script handler can catch that) and
    // the evaluation is expired: every later call inside it fails with
    // kInvokeTimedOut at once, without running anything, until the
    // outermost evaluation ends. The first failed call logs one error line;
    // the others log nothing. So a runaway script costs its evaluation one
    // time limit, however many formulas the evaluation still has to run.
    class Evaluation {
    public:
        explicit Evaluation(JSRunContext& context);
        ~Evaluation();
        Evaluation(const Evaluation&) = delete;
        Evaluation& operator=(const Evaluation&) = delete;
        bool expired() const { return m_context.m_expired; }

    private:
        JSRunContext& m_context;
    };

    JSRunContext();
    ~JSRunContext();
    JSRunContext(const JSRunContext&) = delete;
    JSRunContext& operator=(const JSRunContext&) = delete;

    // Evaluates `text` in the global scope (a function declaration defines or
    // redefines a global function). 0; -1 after "Script error: %s\n" on the
    // standard output; kInvokeTimedOut when the text ran out of time.
    int addJSFunctionDefine(const std::string& text);

    // Compiles `text`, which must be one function, and stores it as the global
    // `name`. Nothing of the text runs. 0, -1 after "Script error: %s\n", or
    // kInvokeTimedOut.
    int defineFunction(const std::string& name, const std::string& text);

    // True when the global `name` is a function (false when looking it up ran
    // out of time).
    bool hasFunction(const std::string& name);

    // Call the global function `name` with `args`. The value that comes back
    // for a missing function or a failed call is false, -1 and 0.0f
    // (-1.0f for a failed float call); `status` (when given) tells them apart
    // from a real result.
    //
    // A Boolean result is read as a truth value: a boolean as it is, a
    // number as true when it is not 0 (0.5 and -1 are true, 0 and -0 false)
    // and NaN as false, as the script language itself tests a number.
    bool invokeJSFunctionBool(const std::string& name, const std::vector<JS_DATA_DESC>& args, int* status = nullptr);
    int invokeJSFunctionInt(const std::string& name, const std::vector<JS_DATA_DESC>& args, int* status = nullptr);
    float invokeJSFunctionFloat(const std::string& name, const std::vector<JS_DATA_DESC>& args, int* status = nullptr);

    // Bytes the heap holds now (for tests and diagnostics).
    size_t heapBytes() const { return m_heapBytes; }
    // Evaluations of this context that ran out of time so far.
    unsigned long timeouts() const { return m_timeouts; }

    // The engine's time-out check (called by the engine's executor with the
    // heap's user data, this context): true once the running script is past
    // its deadline, and from then on until its evaluation has ended.
    static bool deadlinePassed(void* heapUserData);

private:
    struct CallResult {
        int status = kInvokeOk;
        bool isBool = false;
        bool boolValue = false;
        double number = 0.0;
    };
    CallResult invoke(const std::string& name, const std::vector<JS_DATA_DESC>& args);
    // While alive, script code may run in the engine, up to its deadline.
    class ScriptRun {
    public:
        explicit ScriptRun(JSRunContext& context);
        ~ScriptRun();
        ScriptRun(const ScriptRun&) = delete;
        ScriptRun& operator=(const ScriptRun&) = delete;

    private:
        JSRunContext& m_context;
        bool m_owner = false;
    };
    // Runs one definition step of addJSFunctionDefine / defineFunction.
    int define(const std::string* name, const std::string& text);
    // The one log line of an expired evaluation (only its first failed call
    // logs).
    void reportTimeout(const std::string& subject);

    static void* heapAlloc(void* udata, size_t size);
    static void* heapRealloc(void* udata, void* ptr, size_t size);
    static void heapFree(void* udata, void* ptr);
    static void heapFatal(void* udata, const char* msg);

    // All state below is guarded by the owner's lock (the camera's feature
    // lock), which serialises every call into the context.
    duk_hthread* m_ctx = nullptr;                        // guarded by the owner's lock
    size_t m_heapBytes = 0;                              // guarded by the owner's lock
    bool m_running = false;                              // guarded by the owner's lock
    int m_evaluationDepth = 0;                           // guarded by the owner's lock
    std::chrono::steady_clock::time_point m_deadline{};  // guarded by the owner's lock
    bool m_expired = false;                              // guarded by the owner's lock
    bool m_timeoutLogged = false;                        // guarded by the owner's lock
    unsigned long m_timeouts = 0;                        // guarded by the owner's lock
};

}  // namespace orvantis
